#include "challenge_scene.h"

namespace kv::test {

std::string asset(const std::string& relative) { return "./assets/images/" + relative; }

cv::Rect label_box(int level) { return {620 + 260 * ((level - 1) % 4), 520, 70, 60}; }

namespace {

cv::Rect portrait_box(int k) { return {50 + 165 * (k % 3), 190 + 170 * (k / 3), 128, 128}; }

void setup_screen(ScriptedGame& g, const std::string& id, const std::string& start, const std::string& popup,
                  const ChaosWeek& week) {
    auto s = g.screen(id);
    s.image(asset("forgottenhall/team1.png"), {600, 580, 240, 170})
        .image(asset("forgottenhall/team2.png"), {600, 780, 240, 170})
        .image(asset("forgottenhall/reset.png"), {1500, 450, 150, 64})
        .image(asset("forgottenhall/switch.png"), {1700, 450, 150, 64})
        .image(asset(start), {1590, 966, 260, 54})
        .text("角色列表", {50, 128, 130, 35})
        .text("等级", {440, 132, 60, 30});
    for (std::size_t page = 0; page < week.pages.size(); ++page)
        for (std::size_t k = 0; k < week.pages[page].size(); ++k)
            s.image(asset("share/character/" + week.pages[page][k] + ".png"), portrait_box(static_cast<int>(k)))
                .only_if([page](const ScriptedGame& game) { return game.value("page") == static_cast<int>(page); });
    const int last_page = static_cast<int>(week.pages.size()) - 1;
    g.on_wheel(id, -1, 19).then([last_page](ScriptedGame& game) {
        game.state["page"] = std::min(game.value("page") + 1, last_page);
    });
    g.on_wheel(id, 1, 19).then([](ScriptedGame& game) { game.state["page"] = std::max(game.value("page") - 1, 0); });
    g.on_click(id, asset("forgottenhall/switch.png")).then([](ScriptedGame& game) { ++game.state["switched"]; });
    g.on_click(id, asset(start)).to(popup);
}

// A fight that ends 30 s after it starts: won while wins come first, then lost while losses
// remain, else won.
void fight_screen(ScriptedGame& g, const std::string& id, const std::string& won, const std::string& lost) {
    g.screen(id)
        .image(asset("share/base/not_auto.png"), {24, 920, 96, 80})
        .only_if([](const ScriptedGame& game) { return !game.flag("auto"); })
        .text("86", {265, 940, 60, 35})
        .text("100", {487, 940, 70, 35})
        .text("72", {715, 940, 60, 35})
        .text("93", {940, 942, 60, 35});
    g.on_key(id, "v").then([](ScriptedGame& game) { game.state["auto"] = 1; });
    auto loses = [](const ScriptedGame& game) { return game.value("wins_first") <= 0 && game.value("losses") > 0; };
    g.after(id, 30).when(loses).to(lost).then([](ScriptedGame& game) {
        --game.state["losses"];
        game.state["auto"] = 0;
    });
    g.after(id, 30).when([loses](const ScriptedGame& game) { return !loses(game); }).to(won).then([](ScriptedGame& game) {
        if (game.value("wins_first") > 0) --game.state["wins_first"];
        game.state["auto"] = 0;
    });
}

void end_pages(ScriptedGame& g, const std::string& prefix, const std::string& back_to) {
    g.screen(prefix + "_end").image(asset("forgottenhall/back.png"), {820, 860, 280, 80});
    g.on_click(prefix + "_end", asset("forgottenhall/back.png")).to(back_to);
    g.screen(prefix + "_lost")
        .image(asset("forgottenhall/back.png"), {820, 860, 280, 80})
        .image(asset("forgottenhall/again.png"), {1200, 860, 280, 80});
    g.on_click(prefix + "_lost", asset("forgottenhall/back.png")).to(back_to);
    g.screen(prefix + "_popup").text("点击空白处关闭", {460, 860, 1000, 40});
}

}  // namespace

void build_chaos_week(ScriptedGame& g, const ChaosWeek& week) {
    g.state["losses"] = week.losses;
    g.state["wins_first"] = week.wins_first;
    g.state["rewards"] = week.rewards;
    auto pane = [](const ScriptedGame& game) { return game.flag("pane"); };
    auto guide = g.screen("guide4");
    guide.text("忘却之庭", {300, 470, 150, 40});
    guide.text("混沌回忆", {760, 330, 200, 50}).only_if(pane);
    if (!week.star_line.empty()) guide.text(week.star_line, {860, 424, 200, 45}).only_if(pane);
    guide.text("传送", {760, 610, 100, 40}).only_if(pane);
    g.on_click("guide4", "忘却之庭").then([](ScriptedGame& game) { game.state["pane"] = 1; });
    g.on_click("guide4", "传送").to("memory_of_chaos").then([](ScriptedGame& game) { game.state["pane"] = 0; });

    auto page = g.screen("memory_of_chaos");
    for (const auto& [level, stars] : week.stars) {
        char label[3];
        std::snprintf(label, sizeof label, "%02d", level);
        const cv::Rect box = label_box(level);
        page.text(label, box);
        if (week.first_below > 0 && level >= week.first_below)
            page.only_if([](const ScriptedGame& game) { return game.flag("scrolled_down"); });
        page.count(asset("forgottenhall/star.png"), stars, {box.x, box.y + 60, 120, 50});
        g.on_click("memory_of_chaos", label).to("moc_setup").then([level](ScriptedGame& game) {
            game.state["level"] = level;
            game.state["page"] = 0;
        });
    }
    g.on_wheel("memory_of_chaos", -1, 2).then([](ScriptedGame& game) { game.state["scrolled_down"] = 1; });
    g.on_wheel("memory_of_chaos", 1, 2).then([](ScriptedGame& game) { game.state["scrolled_down"] = 0; });
    if (week.red_mark) page.image(asset("share/base/RedExclamationMark.png"), {1800, 920, 70, 70});
    g.on_click("memory_of_chaos", asset("share/base/RedExclamationMark.png")).to("moc_rewards");
    g.screen("moc_rewards")
        .image(asset("forgottenhall/receive.png"), {1380, 320, 170, 64})
        .only_if([](const ScriptedGame& game) { return game.value("rewards") > 0; });
    g.on_click("moc_rewards", asset("forgottenhall/receive.png")).to("moc_reward_popup").then([](ScriptedGame& game) {
        --game.state["rewards"];
    });
    g.screen("moc_reward_popup").image(asset("zh_CN/base/click_close.png"), {860, 900, 200, 60});
    g.on_click("moc_reward_popup", asset("zh_CN/base/click_close.png")).to("moc_rewards");
    g.on_key("moc_rewards", "esc").to("memory_of_chaos");

    setup_screen(g, "moc_setup", "forgottenhall/start.png", "moc_popup", week);
    end_pages(g, "moc", "memory_of_chaos");
    g.on_key("moc_popup", "esc").to("moc_room1");
    fight_screen(g, "moc_room1", "moc_prepare", "moc_lost");
    g.screen("moc_prepare").image(asset("purefiction/prepare_fight.png"), {40, 40, 200, 90});
    g.on_click_at("moc_prepare", {0, 0, 1920, 1080}).to("moc_room2");
    fight_screen(g, "moc_room2", "moc_end", "moc_lost");
}

void build_memory_one(ScriptedGame& g, const ChaosWeek& week) {
    g.state["losses"] = week.losses;
    g.state["wins_first"] = week.wins_first;
    // Level 01 is at the top of the page, which opens scrolled away from it: 30 notches up bring it.
    g.screen("memory").text("01", label_box(1)).only_if([](const ScriptedGame& game) { return game.flag("at_top"); });
    g.on_wheel("memory", 1, 30).then([](ScriptedGame& game) { game.state["at_top"] = 1; });
    g.on_click("memory", "01").to("memory_setup").then([](ScriptedGame& game) {
        game.state["page"] = 0;
        game.state["at_top"] = 0;
    });
    setup_screen(g, "memory_setup", "forgottenhall/start2.png", "memory_popup", week);
    end_pages(g, "memory", "memory");
    g.on_key("memory_popup", "esc").to("memory_fight");
    fight_screen(g, "memory_fight", "memory_end", "memory_lost");
}

}  // namespace kv::test
