/*
 * Plays the item bar by turning drags recorded by the scripted game into changes of `bar` and
 * `carry`. build() registers images whose conditions read `bar` at the time of asking, so later
 * changes show up without another build. A drag goes to dropped(), which decides by the drop
 * point, and a token leads on to a choice that add() puts into the bar.
 */
#include "cw_items.h"

#include <algorithm>
#include <cstdio>

namespace kv::test {

namespace {

const std::string kItems = "./assets/images/share/aglaea/";
const cv::Rect kBar{1386, 93, 514, 610};
const cv::Rect kOptions{534, 247, 1129, 45};

// Matches "e" plus one character, so the default result "e7" counts as basic too.
bool is_basic(const std::string& item) {
    return item.size() == 2 && item[0] == 'e';
}

}  // namespace

CwItems::CwItems(ScriptedGame& g) : game(g) {}

std::string CwItems::item_of(const std::string& option) {
    static const std::map<std::string, std::string> items = {{"反重力皮靴", "boots"},     {"轮滑鞋", "shoe"},
                                                             {"火力风暴潮", "firestorm"}, {"高周波电锯", "chainsaw"},
                                                             {"螺旋桨", "propeller"},     {"幸运星", "e1"}};
    const auto it = items.find(option);
    // An option without an entry gives "e3", so a test may use any option name.
    return it == items.end() ? "e3" : it->second;
}

void CwItems::add(const std::string& item) {
    for (auto& p : bar)
        if (p.empty()) {
            p = item;
            return;
        }
    bar.push_back(item);
}

int CwItems::count(const std::string& item) const {
    return static_cast<int>(std::count(bar.begin(), bar.end(), item));
}

void CwItems::dropped(int from, cv::Point at) {
    // Drags are registered for all 20 places, filled or not, so a drag from an empty one must do
    // nothing.
    if (from >= static_cast<int>(bar.size()) || bar[from].empty()) return;
    // A copy, since the place is cleared before the name is used.
    const std::string item = bar[from];
    if (carry_slot().contains(at)) {
        // Cleared, not erased: the other items keep their places.
        bar[from].clear();
        if (item == "token") {
            ++tokens_used;
            game.state["token_open"] = 1;
            return;
        }
        // The wrench itself still goes onto the carry below: {"shoe", "e1"} becomes {"e1",
        // "wrench"}.
        if (item == "wrench") std::erase_if(carry, [](const std::string& c) { return c == "shoe" || c == "boots"; });
        carry.push_back(item);
        if (after_drag) after_drag(*this, item);
        return;
    }
    for (int i = 0; i < static_cast<int>(bar.size()); ++i)
        if (i != from && place(i).contains(at) && item == "stove" && is_basic(bar[i])) {
            smelted.push_back(bar[i]);
            bar[i] = smelts_into;
            bar[from].clear();
            return;
        }
}

void CwItems::build() {
    auto s = game.screen("cw_planning");
    // Enough places for every item the test and the token may bring.
    for (int i = 0; i < 20; ++i) {
        for (const char* item : {"shoe", "boots", "propeller", "wrench", "stove", "token", "projector", "projector2",
                                 "firestorm", "chainsaw", "e1", "e2", "e3", "e4", "e5", "e6", "e7"}) {
            const std::string name = item;
            // The index is checked because `bar` may be shorter than 20 and may grow later.
            s.image(kItems + name + ".png", place(i)).only_if([this, i, name](const ScriptedGame&) {
                return i < static_cast<int>(bar.size()) && bar[i] == name;
            });
        }
        game.on_drag("cw_planning", place(i), {0, 0, 1920, 1080}).then([this, i](ScriptedGame& g) {
            const auto in = g.inputs();
            int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
            // The drag being handled is taken to be the last recorded input; its end point decides
            // the outcome.
            if (std::sscanf(in.back().c_str(), "drag %d,%d -> %d,%d", &x1, &y1, &x2, &y2) == 4) dropped(i, {x2, y2});
        });
    }
    // The token's choices.
    for (int k = 0; k < static_cast<int>(token_options.size()); ++k) {
        // Options start at x = 544 and step by 280, so the fourth begins at 1384.
        const cv::Rect box{kOptions.x + 10 + k * 280, kOptions.y + 5, 150, 35};
        s.text(token_options[k], box).only_if([](const ScriptedGame& g) { return g.flag("token_open"); });
        const std::string item = item_of(token_options[k]);
        game.on_click_at("cw_planning", box)
            .when([](const ScriptedGame& g) { return g.flag("token_open"); })
            .then([this, item](ScriptedGame& g) {
                g.state["token_open"] = 0;
                add(item);
            });
    }
    game.show("cw_planning");
}

}  // namespace kv::test
