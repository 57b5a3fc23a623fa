/*
 * Simulates a currency wars match on the scripted game, from the stage selection through planning,
 * fights and results back to the homepage. build() registers the screens once; their conditions
 * and handlers then read and change the scene's own fields, while money, level and experience live
 * in the game's state. What happens is written to `events`, whose exact wording the tests compare.
 * Set offers, stages, characters, the popup and the limit panel before build(), because their
 * texts are registered there.
 */
#include "cw_scene.h"

#include <cstdio>
#include <cstdlib>

namespace kv::test {

namespace {

const std::string kImages = "./assets/images/";
// Globals in one source file are initialised from top to bottom, so kImages has to stay above the
// paths built from it.
const std::string kExit = kImages + "screen/currency_wars/exit.png";
const std::string kPosForward = kImages + "screen/currency_wars/pos_forward.png";
const std::string kPosBackward = kImages + "screen/currency_wars/pos_backward.png";
const std::string kLevel1 = kImages + "screen/currency_wars/level_1.png";
const std::string kNotAuto = kImages + "share/base/not_auto.png";
const std::string kAglaea3 = kImages + "share/aglaea/aglaea3.png";
const std::string kSeele3 = kImages + "share/aglaea/seele3.png";

// The order of the rectangles is the order of the names in `front`, `back` and `bench`: the same
// index means the same slot.
const std::vector<cv::Rect> kFront = {{684, 324, 123, 145}, {825, 328, 125, 139}, {967, 326, 127, 142},
                                      {1109, 327, 129, 140}};
const std::vector<cv::Rect> kBack = {{543, 594, 124, 148}, {686, 594, 125, 147}, {824, 598, 127, 141},
                                     {967, 598, 128, 141}, {1105, 599, 134, 140}, {1246, 598, 139, 140}};
const std::vector<cv::Rect> kBench = {{382, 846, 115, 134},  {508, 844, 113, 137},  {631, 845, 117, 137},
                                      {755, 844, 119, 137},  {880, 844, 116, 136},  {1004, 844, 118, 137},
                                      {1129, 843, 119, 135}, {1254, 842, 118, 138}, {1377, 842, 119, 138}};

}  // namespace

const std::vector<cv::Rect>& cw_slots(int zone) {
    // Zone 0 is the front and 1 the back; any other number gives the bench.
    return zone == 0 ? kFront : zone == 1 ? kBack : kBench;
}

CwScene::CwScene(ScriptedGame& g) : game(g) {}

// Looks the name up afresh on each call, so the panel follows the board: after a drag it shows
// whoever now stands in the selected slot. No selection, an empty slot and an index past the list
// all give "".
std::string CwScene::occupant() const {
    if (!panel) return "";
    const auto& list = panel->first == 0 ? front : panel->first == 1 ? back : bench;
    return panel->second < static_cast<int>(list.size()) ? list[panel->second] : "";
}

std::optional<std::pair<int, int>> CwScene::slot_at(cv::Point p) const {
    for (int z = 0; z < 3; ++z)
        for (int i = 0; i < static_cast<int>(cw_slots(z).size()); ++i)
            if (cw_slots(z)[i].contains(p)) return std::make_pair(z, i);
    // The point lies between slots or off the board, and on_drag_done() then moves nobody.
    return std::nullopt;
}

void CwScene::on_drag_done() {
    const auto inputs = game.inputs();
    // Searches from the newest input back and stops at the first drag, even if it missed the
    // slots; otherwise an older drag would be carried out again.
    for (auto it = inputs.rbegin(); it != inputs.rend(); ++it) {
        int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
        if (std::sscanf(it->c_str(), "drag %d,%d -> %d,%d", &x1, &y1, &x2, &y2) != 4) continue;
        const auto a = slot_at({x1, y1});
        const auto b = slot_at({x2, y2});
        if (a && b) {
            // A swap also covers a move to an empty slot, which leaves "" behind. Bench 0 dragged
            // to front 0 is logged as "drag 2:0 -> 0:0".
            std::swap(zone(a->first)[a->second], zone(b->first)[b->second]);
            events.push_back("drag " + std::to_string(a->first) + ":" + std::to_string(a->second) + " -> " +
                             std::to_string(b->first) + ":" + std::to_string(b->second));
        }
        return;
    }
}

void CwScene::build() {
    // Gives `bought` the same shape as `offers`, all unsold. The shop's conditions index it by row
    // and card without a check, so `offers` must not change shape after this.
    bought.assign(offers.size(), {});
    for (std::size_t r = 0; r < offers.size(); ++r) bought[r].assign(offers[r].size(), false);
    add_board();
    add_shop();
    add_match_flow();
    game.show("currency_wars_homepage");
}

void CwScene::add_board() {
    auto s = game.screen("cw_planning");
    s.image(kExit, {20, 45, 60, 40});
    // One text per stage, of which only the current one shows. An empty name puts up no text for
    // that stage.
    for (int k = 0; k < static_cast<int>(stages.size()); ++k)
        if (!stages[k].empty())
            s.text(stages[k], {420, 60, 100, 36}).only_if([this, k](const ScriptedGame&) { return stage == k; });
    s.colour({1306, 154, 285, 329}, true).only_if([this](const ScriptedGame&) { return !rewards; });
    s.text("Lv.{level}", {240, 885, 100, 40});
    s.text("{exp}/{exp_need}", {240, 935, 110, 28});
    s.text("满级", {255, 845, 90, 30}).only_if([](const ScriptedGame& g) { return g.value("level") >= 10; });
    s.text("{money}", {1570, 895, 100, 50});
    if (!limit_panel.empty()) s.text(limit_panel, {860, 220, 200, 50});
    // The title and its button go together once "popup_done" is set. Nothing here sets it back, so
    // the popup doesn't return in a later stage or match.
    if (!popup.empty())
        s.text(popup, {950, 60, 190, 36}).only_if([](const ScriptedGame& g) { return !g.flag("popup_done"); });
    game.on_click(std::string("cw_planning"), "确认选择").then([](ScriptedGame& g) { g.state["popup_done"] = 1; });
    if (!popup.empty()) s.text("确认选择", {1440, 545, 100, 36}).only_if([](const ScriptedGame& g) { return !g.flag("popup_done"); });

    // Bench slots of the empty colour.
    for (int i = 0; i < 9; ++i)
        s.colour(kBench[i], true).only_if([this, i](const ScriptedGame&) { return bench[i].empty(); });
    // The panel of the slot clicked last.
    for (const auto& [name, info] : characters) {
        // The conditions run long after this loop, so each holds its own copy of the name. A
        // character placed on the board without an entry in `characters` gets no name, position or
        // cost in the panel, yet can still be sold.
        const std::string n = name;
        s.text(n, {1500, 215, 250, 26}).only_if([this, n](const ScriptedGame&) { return occupant() == n; });
        // Any other position, such as "all", shows neither picture.
        if (info.pos == "forward")
            s.image(kPosForward, {1496, 252, 30, 34}).only_if([this, n](const ScriptedGame&) { return occupant() == n; });
        if (info.pos == "backward")
            s.image(kPosBackward, {1496, 252, 30, 34}).only_if([this, n](const ScriptedGame&) { return occupant() == n; });
        if (!info.cost.empty())
            s.text(info.cost, {1835, 192, 28, 34}).only_if([this, n](const ScriptedGame&) { return occupant() == n; });
    }
    s.text("出售", {1710, 900, 110, 30}).only_if([this](const ScriptedGame&) { return !occupant().empty(); });
    s.text("装备推荐", {1410, 795, 160, 45}).only_if([this](const ScriptedGame&) {
        return recommend_button && !occupant().empty();
    });
    // `recommend_done` isn't reset when another slot is selected, so `recommend_clicks` is a total
    // for the whole scene, not a number per character.
    s.text("合成", {1000, 770, 80, 30}).only_if([this](const ScriptedGame& g) {
        return g.flag("recommending") && recommend_done < recommend_clicks;
    });
    s.text("出战", {1760, 720, 120, 50});

    for (int z = 0; z < 3; ++z)
        for (int i = 0; i < static_cast<int>(cw_slots(z).size()); ++i)
            game.on_click_at("cw_planning", cw_slots(z)[i]).then([this, z, i](ScriptedGame& g) {
                // An empty slot can be selected too; occupant() is then "" and the panel shows
                // nothing.
                panel = std::make_pair(z, i);
                g.state["recommending"] = 0;
            });
    game.on_click_at("cw_planning", {6, 5, 12, 14}).then([this](ScriptedGame& g) {
        panel.reset();
        g.state["recommending"] = 0;
    });
    game.on_click("cw_planning", "出售").then([this](ScriptedGame&) {
        // `panel` is read without a check because the sell text is up only while a selected slot
        // is occupied. The name is logged before it is cleared, and a sale pays no money back.
        auto& list = zone(panel->first);
        events.push_back("sell " + list[panel->second]);
        list[panel->second].clear();
        panel.reset();
    });
    game.on_click("cw_planning", "装备推荐").then([](ScriptedGame& g) { g.state["recommending"] = 1; });
    game.on_click("cw_planning", "合成").then([this](ScriptedGame&) { ++recommend_done; });
    game.on_drag("cw_planning", {0, 0, 1920, 1080}, {0, 0, 1920, 1080}).then([this](ScriptedGame&) { on_drag_done(); });
    // Experience: 4 money for 4 points; the first `refused_presses` presses buy nothing.
    game.on_key("cw_planning", "f").when([](const ScriptedGame& g) { return g.value("money") >= 4; })
        .then([this](ScriptedGame& g) {
            // Only presses with at least 4 money reach this point, so a press without money
            // doesn't use up a refusal.
            if (refused_done < refused_presses) {
                ++refused_done;
                return;
            }
            g.state["money"] -= 4;
            g.state["exp"] += 4;
            // Surplus points carry over: with 4 of 6 points, a press makes 8, which gives one
            // level and leaves 2. `exp_need` stays the same at each level, and a press raises the
            // level by one at most. At level 10 the points only pile up.
            if (g.value("exp") >= g.value("exp_need") && g.value("level") < 10) {
                g.state["exp"] -= g.value("exp_need");
                ++g.state["level"];
            }
        });
}

void CwScene::add_shop() {
    auto s = game.screen("cw_planning");
    game.on_click_at("cw_planning", {1591, 958, 66, 46}).then([this](ScriptedGame&) {
        // The same button opens and closes the shop, so an extra click reverses the state.
        shop_open = !shop_open;
        events.push_back(shop_open ? "shop open" : "shop closed");
    });
    for (int r = 0; r < static_cast<int>(offers.size()); ++r)
        for (int c = 0; c < static_cast<int>(offers[r].size()); ++c) {
            // A card shows only in the current row and until it is bought. Rows before and after
            // stay hidden, which is how a refresh brings new cards.
            auto shown = [this, r, c](const ScriptedGame&) { return shop_open && offer_row == r && !bought[r][c]; };
            s.text(offers[r][c].name, card(c)).only_if(shown);
            if (offers[r][c].three_star) {
                // Any three-star name other than 希儿 gets the 阿格莱雅 picture.
                const std::string tpl = offers[r][c].name == "希儿" ? kSeele3 : kAglaea3;
                s.image(tpl, {card(c).x, 160, 80, 80}).only_if(shown);
            }
        }
    for (int c = 0; c < 5; ++c)
        game.on_click_at("cw_planning", card(c)).when([this](const ScriptedGame&) { return shop_open; })
            .then([this, c](ScriptedGame& g) {
                // The five card areas are registered whatever the row holds, so a click may hit a
                // card that doesn't exist or is already sold. Neither costs money nor leaves an
                // event.
                if (offer_row >= static_cast<int>(offers.size()) || c >= static_cast<int>(offers[offer_row].size()) ||
                    bought[offer_row][c])
                    return;
                bought[offer_row][c] = true;
                const std::string name = offers[offer_row][c].name;
                const auto it = characters.find(name);
                // A name without an entry in `characters` costs 1, and an entry with an empty cost
                // is free, as atoi gives 0. Money isn't checked, so stopping in time is up to the
                // strategy under test.
                g.state["money"] -= it == characters.end() ? 1 : std::atoi(it->second.cost.c_str());
                events.push_back("buy " + name);
                // Takes the first free bench slot. On a full bench the purchase is still paid and
                // logged, but the character lands nowhere.
                for (auto& slot : bench)
                    if (slot.empty()) {
                        slot = name;
                        break;
                    }
            });
    game.on_key("cw_planning", "d").when([this](const ScriptedGame&) { return shop_open; }).then([this](ScriptedGame& g) {
        // With 5 money, a card for 1, a refresh and another card for 1 leave 5 - 1 - 2 - 1 = 1.
        g.state["money"] -= 2;
        // Past the last row the refresh still costs 2 and is logged, but the same row stays,
        // without the cards already bought.
        if (offer_row + 1 < static_cast<int>(offers.size())) ++offer_row;
        events.push_back("refresh");
    });
}

void CwScene::add_match_flow() {
    // The variant selection, with a match left open.
    game.screen("currency_wars_mode_select").text("结束并结算", {1300, 940, 180, 50}).only_if([this](const ScriptedGame&) {
        return open_match;
    });
    game.on_click("currency_wars_mode_select", "结束并结算").to("cw_abandon");
    game.screen("cw_abandon").text("放弃并结算", {800, 720, 300, 40});
    game.on_click("cw_abandon", "放弃并结算").to("cw_result1").then([this](ScriptedGame&) {
        open_match = false;
        events.push_back("settled");
    });

    // The stage selections.
    for (const char* id : {"currency_wars_mode_select_normal", "currency_wars_mode_select_overclock"}) {
        auto s = game.screen(id);
        s.text("开始对局", {1500, 960, 200, 50}).only_if([this](const ScriptedGame&) { return start_button; });
        s.text("返回最高职级", {1330, 950, 130, 30}).only_if([this](const ScriptedGame&) {
            return highest_clicks < highest_buttons;
        });
        // A negative `difficulty_clicks_needed` keeps the picture away for good; 0 shows it from
        // the start.
        s.image(kLevel1, {450, 900, 100, 50}).only_if([this](const ScriptedGame&) {
            return difficulty_clicks_needed >= 0 && difficulty_clicks >= difficulty_clicks_needed;
        });
        game.on_click(id, "返回最高职级").then([this](ScriptedGame&) { ++highest_clicks; });
        game.on_click_at(id, {936, 830, 45, 31}).then([this](ScriptedGame&) { ++difficulty_clicks; });
        game.on_click(id, "开始对局").to("cw_planning").then([this](ScriptedGame&) {
            // Only the stage starts over. The board, money, shop row and sold cards carry over
            // into the next match unless `on_start` changes them.
            stage = 0;
            events.push_back("match");
            // Runs last, so the hook sees the match as already begun and can alter the scene for
            // it or for the next one, for example by taking the start button away.
            if (on_start) on_start(*this);
        });
    }

    // Giving up: esc, then "放弃并结算".
    game.on_key("cw_planning", "esc").to("cw_pause");
    game.screen("cw_pause").text("放弃并结算", {800, 600, 300, 40});
    game.on_click("cw_pause", "放弃并结算").to("cw_result1").then([this](ScriptedGame&) {
        // Stays false for later matches as well, unless a test sets it again.
        win = false;
        events.push_back("gave up");
    });

    // The fight, the continue screen, the results and the way home.
    game.on_click("cw_planning", "出战").to("cw_battle").then([this](ScriptedGame& g) {
        // Each fight begins with auto battle off, so the picture is back until v is pressed again.
        g.state["auto"] = 0;
        // "?" stands in when there is no stage name at this index, as with an empty `stages`.
        events.push_back("fight " + (stage < static_cast<int>(stages.size()) ? stages[stage] : std::string("?")));
    });
    game.screen("cw_battle").image(kNotAuto, {20, 920, 60, 60}).only_if([](const ScriptedGame& g) {
        return !g.flag("auto");
    });
    game.on_key("cw_battle", "v").then([](ScriptedGame& g) { g.state["auto"] = 1; });
    // The fight ends by itself, whether or not auto battle was turned on.
    game.after("cw_battle", 5).to("cw_continue");
    game.screen("cw_continue").text("点击空白处继续", {800, 950, 300, 40});
    // With two stages, the click at stage 0 returns to planning as stage 1. At stage 1 the
    // condition fails (1 + 1 < 2), which leaves the rule below to lead to the results. With no
    // stages, the first fight is also the last.
    game.on_click("cw_continue", "点击空白处继续").when([this](const ScriptedGame&) {
        return stage + 1 < static_cast<int>(stages.size());
    }).to("cw_planning").then([this](ScriptedGame&) { ++stage; });
    game.on_click("cw_continue", "点击空白处继续").to("cw_result1");
    game.screen("cw_result1")
        .text("对局胜利", {800, 300, 300, 60})
        .only_if([this](const ScriptedGame&) { return win; })
        .text("对局未完成", {800, 300, 300, 60})
        .only_if([this](const ScriptedGame&) { return !win; })
        .text("下一页", {850, 950, 200, 40});
    game.on_click("cw_result1", "下一页").to("cw_result2");
    game.screen("cw_result2").text("返回货币战争", {800, 880, 300, 50});
    game.on_click("cw_result2", "返回货币战争").to("currency_wars_homepage").then([this](ScriptedGame&) {
        events.push_back("home");
    });
}

}  // namespace kv::test
