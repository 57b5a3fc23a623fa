/*
 * Scripts the game's side of an instance run as screens joined by click, key, wheel and timer
 * rules that share one map of integer state. A run goes from the guide through the arrival and
 * team screens to a fight, then to a result or a defeat, and back to "main"; a branch salvages
 * relics to lift a full-bag refusal. The support list and the ornament presets are added to the
 * "team" and "arrival" screens by calls of their own. For one event the first fitting rule is
 * used, so guarded rules stand before plain ones, and a test overrides a transition by registering
 * its own before the scene.
 */
#include "instance_scene.h"

namespace kv::test {

namespace {

const std::string kGuidePower = "./assets/images/screen/guide/power.png";
const std::string kPlus = "./assets/images/screen/guide/plus.png";
const std::string kConfirm = "./assets/images/zh_CN/base/confirm.png";
const std::string kClose = "./assets/images/zh_CN/base/click_close.png";
const std::string kAgain = "./assets/images/zh_CN/fight/fight_again.png";
const std::string kFail = "./assets/images/zh_CN/fight/fight_fail.png";
const std::string kExit = "./assets/images/zh_CN/fight/fight_exit.png";
const std::string kNotAuto = "./assets/images/share/base/not_auto.png";
const std::string kPrepare = "./assets/images/purefiction/prepare_fight.png";
// A folder prefix: the salvage rules append the file name to it.
const std::string kRelic = "./assets/images/zh_CN/relicset/";
const std::string kEmptySlot = "./assets/images/share/universe/empty_character_slot.png";
const char* kBagFull = "背包内遗器持有数量已达上限，请先清理背包";

using G = ScriptedGame;

}  // namespace

// The position in this list is the value of the `type` state. The conditions on 1, 2 and 4 in this
// file and on 5 in the tests rely on the order, so a new entry goes at the end or those numbers
// change with it. The cost is stamina per attempt.
const std::vector<SceneInstance>& scene_instances() {
    static const std::vector<SceneInstance> list = {
        {"拟造花萼（金）", "晨钟之蕾", 10}, {"拟造花萼（赤）", "灼痕之蕾", 10}, {"凝滞虚影", "雾隐之形", 30},
        {"侵蚀隧洞", "潮汐之径", 40},       {"饰品提取", "星砂回廊", 40},       {"历战余响", "残响的尽头", 30},
    };
    return list;
}

void instance_scene(ScriptedGame& g) {
    const auto& list = scene_instances();
    // The braces are filled from the state: stamina 240 reads as "240/300".
    g.screen("map").text("{stamina}/300", {1600, 45, 150, 36});
    auto guide = g.screen("guide3");
    guide.text("{immersifier}/12", {1640, 48, 120, 36}).image(kGuidePower, {700, 200, 40, 40});
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const int page = i / 3;
        guide.text(list[i].type, {300, 400 + 60 * (i % 3), 240, 40}).only_if([page](const G& s) {
            return s.value("page") == page;
        });
        // Types 0 and 3 share a place on the two pages, as do 1 and 4, and 2 and 5, so both the
        // text and the click depend on the page. Index 4, for example, is page 1, second row, y =
        // 460.
        g.on_click("guide3", list[i].type).when([page](const G& s) { return s.value("page") == page; }).then([i](G& s) {
            s.state["type"] = i;
        });
        // The red calyx's rows have their button right of and above the name.
        const int top = list[i].type == "拟造花萼（赤）" ? 380 : 330;
        // The "传送" button is at y = 350: 20 below a name at 330, but 30 above the red calyx's name
        // at 380.
        guide.text(list[i].name, {720, top, 240, 40}).only_if([i](const G& s) { return s.value("type") == i; });
    }
    // Every other instance row has its travel button right of and below its name; the shadows'
    // and the red calyxes' pages also list a locked instance.
    guide.text("传送", {1400, 350, 100, 40});
    // The locked rows keep their page's reading direction: here "追踪" is 20 below the name (450
    // against 430), on the red calyx's page 50 above it (480 against 530).
    guide.text("锁住之地", {720, 430, 240, 40}).only_if([](const G& s) { return s.value("type") == 2; });
    guide.text("追踪", {1400, 450, 100, 40}).only_if([](const G& s) { return s.value("type") == 2; });
    guide.text("寒枝之蕾", {720, 530, 240, 40}).only_if([](const G& s) { return s.value("type") == 1; });
    guide.text("追踪", {1400, 480, 100, 40}).only_if([](const G& s) { return s.value("type") == 1; });
    // Scrolling changes only the types on show; the selected type and its instance rows stay until
    // another type is clicked.
    g.on_wheel("guide3", -1, 12).then([](G& s) { s.state["page"] = 1; });
    g.on_wheel("guide3", 1, 12).then([](G& s) { s.state["page"] = 0; });
    g.on_click("guide3", "追踪").to("tracking");
    // Two steps back: the tracking page, then its map.
    g.on_key("tracking", "esc").to("tracking_map");
    g.on_key("tracking_map", "esc").to("guide3");
    // Each arrival starts again at one attempt, so three attempts take two clicks on "+".
    g.on_click("guide3", "传送").to("arrival").then([](G& s) { s.state["attempts"] = 1; });

    // Arrival: the title, "+" and "挑战" (ornaments: their own layout and start button).
    auto arrival = g.screen("arrival");
    for (int i = 0; i < static_cast<int>(list.size()); ++i) {
        const cv::Rect title = i == 4 ? cv::Rect(700, 200, 300, 40) : cv::Rect(1300, 100, 400, 40);
        arrival.text(list[i].name + "·一", title).only_if([i](const G& s) { return s.value("type") == i; });
    }
    arrival.image(kPlus, {1700, 820, 40, 40});
    arrival.text("挑战", {1600, 980, 120, 40}).only_if([](const G& s) { return s.value("type") != 4; });
    arrival.text("支援", {650, 875, 80, 40}).only_if([](const G& s) { return s.value("type") == 4; });
    arrival.text("开始挑战", {1650, 965, 160, 36}).only_if([](const G& s) { return s.value("type") == 4; });
    g.on_click("arrival", kPlus).then([](G& s) { ++s.state["attempts"]; });
    g.on_click("arrival", "挑战").to("team");

    // Counts and charges a fight when the start is clicked, from the type and attempts of that
    // moment: a golden calyx with 3 attempts costs 10 * 3 = 30. A start refused for a full bag
    // changes no counter. Ornaments are charged in stamina too; `immersifier` is only displayed.
    // The list is captured by copy, so the stored rules don't depend on this call's locals.
    auto start_fight = [list](G& s) {
        if (s.flag("bag_full_start")) return;
        ++s.state["fights"];
        s.state["spent"] += list[s.value("type")].cost * s.value("attempts");
        s.state["stamina"] -= list[s.value("type")].cost * s.value("attempts");
    };
    auto team = g.screen("team");
    team.text("支援", {1000, 965, 80, 40}).text("开始挑战", {1600, 970, 160, 40});
    // Has to precede the plain rule for the same click, which would otherwise start the fight
    // despite the full bag.
    g.on_click("team", "开始挑战").when([](const G& s) { return s.flag("bag_full_start"); }).to("bag_full");
    g.on_click("team", "开始挑战").to("fight").then(start_fight);
    g.on_click("arrival", "开始挑战").when([](const G& s) { return s.flag("bag_full_start"); }).to("bag_full");
    // Ornaments are counted and charged here, before the walk from "prepare", so the key rule that
    // enters the fight adds nothing.
    g.on_click("arrival", "开始挑战").to("prepare").then(start_fight);
    g.screen("prepare").image(kPrepare, {50, 50, 100, 100});
    g.on_key("prepare", "w", 3).to("fight");

    g.screen("bag_full").text(kBagFull, {600, 450, 700, 40}).image(kConfirm, {1000, 700, 200, 60});
    // Confirming leaves `bag_full_start` set: every further start is refused until a salvage
    // clears it.
    g.on_click("bag_full", kConfirm).to("main");

    // The fight ends 60 s after it starts, won unless fights are left to lose.
    auto fight = g.screen("fight");
    fight.image(kNotAuto, {20, 920, 60, 60}).only_if([](const G& s) { return !s.flag("auto"); });
    // A full bag announced 10 s into the fight.
    fight.text(kBagFull, {600, 450, 700, 40}).only_if([](const G& s) { return s.flag("bag_notice"); });
    fight.image(kConfirm, {1000, 700, 200, 60}).only_if([](const G& s) { return s.flag("bag_notice"); });
    // Clearing `bag_full_fight` as the notice appears limits it to one fight.
    g.after("fight", 10).when([](const G& s) { return s.flag("bag_full_fight"); }).then([](G& s) {
        s.state["bag_full_fight"] = 0;
        s.state["bag_notice"] = 1;
    });
    // Nothing in the scene resets `auto`, so the indicator stays away in later fights as well.
    g.on_key("fight", "v").then([](G& s) { s.state["auto"] = 1; });
    // Leaves the fight without a result; it stays counted and paid for.
    g.on_click("fight", kConfirm).when([](const G& s) { return s.flag("bag_notice"); }).to("main").then([](G& s) {
        s.state["bag_notice"] = 0;
    });
    // An unset `lose_at` reads as 0 and matches no fight begun through start_fight, which counts
    // from 1. A test that shows "fight" directly has `fights` at 0, so this rule fits at 60 s and
    // the fight is lost.
    g.after("fight", 60)
        .when([](const G& s) { return !s.flag("never_end") && s.value("fights") == s.value("lose_at"); })
        .to("failed");
    // The notice holds back the win, so the fight stays on screen until the notice is confirmed.
    g.after("fight", 60).when([](const G& s) { return !s.flag("never_end") && !s.flag("bag_notice"); }).to("result");
    g.screen("result").image(kAgain, {1100, 950, 200, 60}).image(kExit, {700, 950, 200, 60});
    // Repeats with the same attempts and charges again, going straight to the fight even for
    // ornaments.
    g.on_click("result", kAgain).to("fight").then(start_fight);
    g.on_click("result", kExit).to("leaving");
    g.on_key("leaving", "esc").to("main");
    g.screen("failed").image(kFail, {800, 500, 300, 100});
    // A defeat ends on "main", so playing on means passing the guide again. With `lose_at` 2 and
    // three wins wanted, fights 1, 3 and 4 are won: four in all.
    g.on_click("failed", kFail).to("main");

    // Relic salvage from the relic bag.
    g.screen("bag_relicset").image(kRelic + "enter_break.png", {1700, 950, 100, 60});
    g.on_click("bag_relicset", kRelic + "enter_break.png").to("salvage");
    auto salvage = g.screen("salvage");
    salvage.image(kRelic + "screen.png", {100, 50, 100, 50}).image(kRelic + "select.png", {300, 950, 60, 60});
    // "break" needs both a confirmed filter and relics left, so with `relics` at 0 a full bag
    // can't be emptied.
    salvage.image(kRelic + "break.png", {1500, 950, 100, 60}).only_if([](const G& s) {
        return s.flag("filtered") && s.value("relics") > 0;
    });
    g.on_click("salvage", kRelic + "select.png").to("filter");
    g.screen("filter").image(kRelic + "level_four.png", {800, 400, 100, 60}).text("4星及以下", {820, 480, 140, 40});
    g.screen("filter").image(kConfirm, {1000, 800, 200, 60});
    g.on_click("filter", "4星及以下").then([](G& s) { s.state["four_stars"] = 1; });
    // Confirming without having chosen "4星及以下" copies 0, and "break" stays hidden.
    g.on_click("filter", kConfirm).to("salvage").then([](G& s) { s.state["filtered"] = s.value("four_stars"); });
    g.on_click("salvage", kRelic + "break.png").to("break_confirm");
    g.screen("break_confirm").image(kConfirm, {1000, 800, 200, 60});
    // The only place that clears `bag_full_start`: after it the next start leads to a fight.
    g.on_click("break_confirm", kConfirm).to("salvaged").then([](G& s) {
        s.state["relics"] = 0;
        s.state["bag_full_start"] = 0;
        ++s.state["salvages"];
    });
    g.screen("salvaged").image(kClose, {900, 950, 120, 40});
    g.on_click("salvaged", kClose).to("salvage");
    g.on_key("salvage", "esc").to("bag_relicset").then([](G& s) { s.state["filtered"] = 0; });
}

// Relies on instance_scene for the "支援" buttons that open the list. Joining and Esc both lead to
// "team", whichever screen the list was opened from.
void support_list(ScriptedGame& g, const std::string& character, const std::string& owner, int page, bool full,
                  bool cancel) {
    const std::string portrait = "./assets/images/share/character/" + character + ".png";
    for (const char* from : {"team", "arrival"})
        g.on_click(from, "支援").to("support").then([](G& s) { s.state["page2"] = 0; });
    auto list = g.screen("support");
    // `title_unread` hides the title alone, which lets a test open a list that can't be recognised
    // by it.
    list.text("支援列表", {200, 40, 200, 40}).only_if([](const G& s) { return !s.flag("title_unread"); });
    list.text("等级 80", {60, 330, 120, 30});
    // Another friend's copy of a different character on both pages, the wanted one on its page.
    list.image("./assets/images/share/character/other.png", {40, 200, 100, 100});
    list.text("路人", {150, 205, 200, 36});
    // No rule scrolls back up, so a character on page 0 is gone after the scroll until the list is
    // reopened, which resets `page2`.
    list.image(portrait, {40, 400, 100, 100}).only_if([page](const G& s) { return s.value("page2") == page; });
    list.text(owner, {150, 405, 200, 36}).only_if([page](const G& s) { return s.value("page2") == page; });
    list.text("入队", {1600, 975, 100, 36});
    list.text("已满", {900, 150, 100, 40}).only_if([](const G& s) { return s.flag("full_notice"); });
    g.on_wheel("support", -1, 23).then([](G& s) { s.state["page2"] = 1; });
    g.on_click("support", portrait).then([](G& s) { s.state["picked"] = 1; });
    // Only a click on the owner's name raises the full notice; a click on the portrait just picks.
    g.on_click("support", owner).then([full](G& s) {
        s.state["picked"] = 1;
        if (full && !s.flag("full_seen")) s.state["full_notice"] = 1;
    });
    // Dismissing the notice also drops the pick, so the character must be picked again;
    // `full_seen` keeps the notice from returning.
    g.on_click_at("support", {1654, 506, 106, 108}).then([](G& s) {
        s.state["full_notice"] = 0;
        s.state["full_seen"] = 1;
        s.state["picked"] = 0;
    });
    // Without a pick the click on "入队" does nothing.
    g.on_click("support", "入队")
        .when([](const G& s) { return s.flag("picked"); })
        .to(cancel ? "support_cancel" : "team")
        .then([cancel](G& s) {
            if (!cancel) s.state["supported"] = 1;
        });
    g.screen("support_cancel").text("取消", {800, 700, 100, 40});
    // Back on the list with the pick cleared but the page kept, so each new try has to pick again.
    g.on_click("support_cancel", "取消").to("support").then([](G& s) { s.state["picked"] = 0; });
    g.screen("team").text("解除支援", {1000, 900, 140, 36}).only_if([](const G& s) { return s.flag("supported"); });
    g.on_key("support", "esc").to("team");
}

void ornament_slots(ScriptedGame& g) {
    // Shared by the slot count and the clickable slot, so both vanish together once the preset is
    // taken.
    auto empty = [](const G& s) { return s.value("type") == 4 && !s.flag("preset"); };
    g.screen("arrival").count(kEmptySlot, 3, {640, 780, 240, 70}).only_if(empty);
    g.screen("arrival").image(kEmptySlot, {650, 790, 60, 60}).only_if(empty);
    g.on_click("arrival", kEmptySlot).to("presets");
    g.screen("presets").text("预设编队", {40, 40, 160, 40});
    // The choice leaves the presets open; Esc is still needed to get back to the entry.
    g.on_click_at("presets", {150, 150, 220, 50}).then([](G& s) { s.state["preset"] = 1; });
    g.on_key("presets", "esc").to("arrival");
}

}  // namespace kv::test
