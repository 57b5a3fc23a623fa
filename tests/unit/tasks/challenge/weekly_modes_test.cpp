// Pure fiction and apocalyptic shadow on the scripted game: their fight watches, the entry's
// highest-unlocked prompt and the node regions of apocalyptic shadow; every challenge's fight
// watch under a connection dialog.
#include <algorithm>
#include <functional>
#include <map>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "challenge_scene.h"
#include "module/config/config.h"
#include "support/connection_dialogs.h"
#include "support/scaled_client.h"
#include "support/scripted_task_env.h"
#include "tasks/challenge/apocalyptic.h"
#include "tasks/challenge/memory_of_chaos.h"
#include "tasks/challenge/pure_fiction.h"

namespace kv {
namespace {

using test::asset;

// Both level ranges start out as [1, 4]. The entry test reads them back after prepare() and
// expects the same array, so a change here has to be made there as well.
const char* kWeeklyDefaults = R"(
apocalyptic_level: [1, 4]
purefiction_level: [1, 4]
hotkey_technique: e
hotkey_auto_battle: v
auto_battle_detect_enable: true
)";

// Every member is paired with the number 0, and the four keep the order of the arguments. The
// fight-watch and level-loop tests pass {} instead, because they enter no team.
challenge::ChallengeTeam team(const std::string& a, const std::string& b, const std::string& c, const std::string& d) {
    return {{{a, 0}, {b, 0}, {c, 0}, {d, 0}}};
}

// One screen for check_fight and what must come of it, shared by the pure fiction and the
// apocalyptic test. The images are paths that asset() completes.
struct Watch {
    const char* name;
    std::vector<std::string> images;
    std::vector<std::string> texts;
    bool result;
    // Images or texts that must have been clicked. The pure fiction test passes every entry
    // through asset(), so its cases may name images only; the apocalyptic test tells the two apart
    // by ".png".
    std::vector<std::string> clicked;
};

// Draws the case's images and texts on one screen, "fight", and shows it. No click on it is
// scripted to lead anywhere, so a button is still there after it was clicked.
void show_fight(test::ScriptedTaskEnv& env, const Watch& c) {
    auto s = env.game.screen("fight");
    int i = 0;
    for (const auto& path : c.images) {
        // The counter moves on only for images other than prepare_fight.png, since the conditional
        // operator evaluates just one branch. In "next node lost" the three images start at x =
        // 400, 700 and 1000; at a width of 250 they do not overlap.
        const cv::Rect box = path == "purefiction/prepare_fight.png" ? cv::Rect{40, 40, 200, 90}
                                                                     : cv::Rect{400 + 300 * i++, 860, 250, 80};
        s.image(asset(path), box);
    }
    // All texts would share this box, so a case with two of them needs separate places first. No
    // case has more than one now.
    for (const auto& t : c.texts) s.text(t, {800, 400, 200, 50});
    env.game.show("fight");
}

TEST(PureFiction, FightWatchOutcomes) {
    const Watch cases[] = {
        {"room cleared", {"purefiction/prepare_fight.png"}, {}, true, {}},
        {"end page", {"purefiction/back.png"}, {}, true, {"purefiction/back.png"}},
        {"lost", {"purefiction/back.png", "purefiction/fail.png"}, {}, false, {"purefiction/back.png"}},
        {"never ends", {}, {}, false, {}},
    };
    // Each case gets an environment of its own. The click counts and the log therefore hold that
    // case alone, and an exact count of 1 can be asked for.
    for (const Watch& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kWeeklyDefaults);
        show_fight(env, c);
        TaskContext ctx = env.context();
        // Only check_fight is called here, so empty teams and the single level 1 are enough.
        challenge::PureFiction mode(ctx, {}, {}, {1, 1});
        // With back.png alone the fight counts as won; fail.png beside it turns the result to
        // false, though back.png is clicked in both cases. The case without images also returns
        // false, but by way of the time-out.
        EXPECT_EQ(mode.check_fight(1800), c.result);
        for (const auto& path : c.clicked) EXPECT_EQ(env.game.count_inputs("click " + asset(path)), 1) << path;
        // Compared in both directions: the one case without images must log the time-out, and the
        // three with images must not, so a right result that came only from running out of time
        // would still fail.
        EXPECT_EQ(env.logged("战斗超时"), c.images.empty());
    }
}

TEST(Apocalyptic, FightWatchOutcomes) {
    const Watch cases[] = {
        {"next node", {"apocalyptic/next_node.png"}, {}, true, {"apocalyptic/next_node.png"}},
        {"next node lost", {"apocalyptic/next_node.png", "purefiction/fail.png", "apocalyptic/back.png"}, {}, false,
         {"apocalyptic/back.png"}},
        {"end of the level", {"apocalyptic/back.png"}, {"挑战结束"}, true, {"挑战结束", "apocalyptic/back.png"}},
        {"end lost", {"apocalyptic/back.png", "purefiction/fail.png"}, {}, false, {"apocalyptic/back.png"}},
        {"never ends", {}, {}, false, {}},
    };
    // fail.png outweighs the other images: "next node" is won, but with fail.png and back.png
    // added the result is false and back.png is the click asked for. The same holds for the end
    // page, which is won without fail.png and lost with it.
    for (const Watch& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kWeeklyDefaults);
        show_fight(env, c);
        TaskContext ctx = env.context();
        challenge::Apocalyptic mode(ctx, {}, {}, {1, 1});
        const double start = env.clock.monotonic();
        EXPECT_EQ(mode.check_fight(1800), c.result);
        for (const auto& what : c.clicked) {
            // The input log writes an image click with the full asset path and a text click with
            // the bare text, so the entry to look for depends on which of the two the case names.
            const std::string entry = what.find(".png") != std::string::npos ? "click " + asset(what) : "click " + what;
            // At least one click is asked for, not exactly one as in pure fiction. The buttons
            // stay on the screen after a click, so a repeated click is accepted here.
            EXPECT_GE(env.game.count_inputs(entry), 1) << what;
        }
        if (c.images.empty()) {
            EXPECT_TRUE(env.logged("战斗超时"));
            // The watch may return no earlier than 5 s after its limit: 1800 + 5 = 1805 on the
            // environment's clock.
            EXPECT_GE(env.clock.monotonic() - start, 1805);
        }
    }
}

// A connection dialog over a challenge's fight as the watch begins: after "retry" the game
// reconnects and the fight's end is seen; after "relogin" the fight is gone and counts as lost at
// once, not after the 1800 s time-out.
TEST(ChallengeFightWatch, ConnectionDialogsDuringTheFight) {
    // The three modes are separate classes, so each is wrapped in a function of one signature that
    // builds a fresh object and runs its watch with the same 1800 s limit. All six runs, three
    // modes by two dialogs, can then share one body.
    struct Mode {
        const char* name;
        std::string end;  // what ends the fight, won
        std::function<bool(TaskContext&)> watch;
    } modes[] = {
        {"memory of chaos", "purefiction/prepare_fight.png",
         [](TaskContext& ctx) { return challenge::MemoryOfChaos(ctx, {}, {}, {1, 1}).check_fight(1800); }},
        {"pure fiction", "purefiction/prepare_fight.png",
         [](TaskContext& ctx) { return challenge::PureFiction(ctx, {}, {}, {1, 1}).check_fight(1800); }},
        {"apocalyptic shadow", "apocalyptic/next_node.png",
         [](TaskContext& ctx) { return challenge::Apocalyptic(ctx, {}, {}, {1, 1}).check_fight(1800); }},
    };
    for (const Mode& m : modes) {
        for (const test::Dialog dialog : {test::Dialog::retry, test::Dialog::relogin}) {
            // This flag serves as the expected result too: a retry leads to a won fight, a relogin
            // to a lost one.
            const bool retry = dialog == test::Dialog::retry;
            SCOPED_TRACE(std::string(m.name) + (retry ? ", retry" : ", relogin"));
            test::ScriptedTaskEnv env(kWeeklyDefaults);
            // The fight ends once the game is back.
            env.game.screen("fight").image(asset(m.end), {40, 40, 200, 90}).only_if([](const test::ScriptedGame& g) {
                // The flag is set after a relogin as well, as the count of 1 checked below for
                // both dialogs shows. What makes the relogin a loss is thus that the fight screen
                // is gone, not that its end stays hidden.
                return g.flag("dialogs_confirmed");
            });
            test::connection_dialogs(env.game, "fight");
            env.game.show(test::dialog_over("fight", dialog));
            TaskContext ctx = env.context();
            const double start = env.clock.monotonic();
            EXPECT_EQ(m.watch(ctx), retry) << env.log_text();
            // One confirmation for either dialog: a second click on it would raise the value to 2,
            // and an ignored dialog would leave it at 0.
            EXPECT_EQ(env.game.value("dialogs_confirmed"), 1);
            EXPECT_EQ(env.logged("登录状态已失效，本次战斗按失败处理"), !retry);
            EXPECT_FALSE(env.logged("战斗超时"));
            // Far below the 1800 s limit, so neither outcome can have come from waiting the fight
            // out. The bound holds for the retry too, where the end shows up after the
            // reconnection.
            EXPECT_LT(env.clock.monotonic() - start, 300);
        }
    }
}

// guide4's entry and pane for a weekly mode, then the mode page with the prompt.
void entry(test::ScriptedGame& g, const std::string& entry_text, const std::string& pane_title, const std::string& screen,
           bool three) {
    // The right-hand pane exists only after the entry was clicked. A mode that looked for the pane
    // title or "传送" without selecting the entry first would find nothing, and the mode page would
    // not open.
    auto pane = [](const test::ScriptedGame& game) { return game.flag("pane"); };
    g.screen("guide4").text(entry_text, {300, 570, 150, 40});
    g.screen("guide4").text(pane_title, {760, 330, 200, 50}).only_if(pane);
    g.screen("guide4").text("3/12", {860, 424, 200, 45}).only_if(pane);
    g.screen("guide4").text("传送", {1000, 610, 100, 40}).only_if(pane);
    g.on_click("guide4", entry_text).then([](test::ScriptedGame& game) { game.state["pane"] = 1; });
    // The click on "传送" is the one scripted way from the guide to the mode page, where the prompt
    // is already showing.
    g.on_click("guide4", "传送").to(screen);
    g.screen(screen).text("选择最高解锁关卡", {700, 200, 400, 50}).text(pane_title, {100, 60, 200, 50});
    // Without this label the prompt is still there but offers no level 3, which is the situation
    // in the two cases that expect no click.
    if (three) g.screen(screen).text("03", {900, 500, 60, 40});
    // The label's top-left corner, where the game takes the choice.
    g.on_click_at(screen, {896, 496, 8, 8}).then([](test::ScriptedGame& game) { ++game.state["corner"]; });
}

TEST(WeeklyEntries, TheHighestUnlockedPrompt) {
    // A mode, whether "03" is on the prompt, the range expected after prepare(), and whether the
    // label gets its click. Apocalyptic shadow narrows its range when "03" is there; pure fiction
    // clicks the same label and leaves its range alone.
    struct Case {
        const char* name;
        bool apocalyptic, three;
        challenge::LevelRange range;
        bool corner_clicked;
    } cases[] = {
        {"apocalyptic with 03: levels below 3 left out", true, true, {3, 4}, true},
        {"apocalyptic without 03", true, false, {1, 4}, false},
        {"pure fiction keeps its range", false, true, {1, 4}, true},
        {"pure fiction without 03 clicks nothing there", false, false, {1, 4}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kWeeklyDefaults);
        if (c.apocalyptic) entry(env.game, "末日幻影", "末日幻影", "apocalyptic", c.three);
        else entry(env.game, "虚构叙事", "虚构叙事", "purefiction", c.three);
        // The run starts on the main screen, so prepare() has to find its own way to the guide
        // before the scripted entry comes into play.
        env.game.show("main");
        TaskContext ctx = env.context();
        // Both modes are driven through their common base, so prepare() and level_range() are
        // tested as a caller would use them.
        std::unique_ptr<challenge::WeeklyChallenge> mode;
        // The mode is given {1, 4} in every case. A range of {3, 4} afterwards can therefore come
        // only from prepare().
        if (c.apocalyptic) mode = std::make_unique<challenge::Apocalyptic>(ctx, team("a", "b", "c", "d"), team("e", "f", "g", "h"), challenge::LevelRange{1, 4});
        else mode = std::make_unique<challenge::PureFiction>(ctx, team("a", "b", "c", "d"), team("e", "f", "g", "h"), challenge::LevelRange{1, 4});
        EXPECT_TRUE(mode->prepare()) << env.log_text();
        EXPECT_EQ(mode->level_range(), c.range);
        // The input log counts clicks on the label by its text, wherever on the label they land;
        // the place is checked separately by the next line.
        EXPECT_EQ(env.game.count_inputs("click 03"), c.corner_clicked ? 1 : 0);
        // The label spans (900, 500) to (960, 540). The spot that counts runs from (896, 496) to
        // (904, 504), so a click on the centre at (930, 520) would be logged as "click 03" and
        // still leave this value at 0.
        EXPECT_EQ(env.game.value("corner"), c.corner_clicked ? 1 : 0) << "the corner, not the centre";
        // The narrowed range belongs to the mode object. Were it written back, a later run would
        // start from level 3 instead of the configured level 1.
        const auto configured = env.config().get_value(c.apocalyptic ? "apocalyptic_level" : "purefiction_level");
        EXPECT_EQ(configured, nlohmann::json::array({1, 4})) << "the configuration keeps its range";
    }
}

// The level loop of apocalyptic shadow with each level cleared at once: what the loop itself does
// around the levels.
class ClearedAtOnce final : public challenge::Apocalyptic {
public:
    // Keeps a reference to the game without owning it, so the game must outlive this object. In
    // the test it does: the environment is declared first and destroyed last.
    ClearedAtOnce(TaskContext& ctx, challenge::LevelRange range, test::ScriptedGame& game)
        : Apocalyptic(ctx, {}, {}, range), game_(game) {}
    // Stands in for the fight of one level: it notes the level, puts the cleared page up and
    // reports success. The loop under test, start_challenges(), then has to get back to the mode
    // page before it can go on.
    bool start_challenge(int level) override {
        cleared.push_back(level);
        game_.show("apoc_cleared");
        return true;
    }
    std::vector<int> cleared;

private:
    test::ScriptedGame& game_;
};

TEST(Apocalyptic, LevelLoopAroundTheLevels) {
    struct Case {
        const char* name;
        // Stars already earned, by level. The page is laid out from this map, and the same numbers
        // are what the loop must read back and log.
        std::map<int, int> stars;
        challenge::LevelRange range;
        bool all_stars_prompt;  // after a clear: "3星通关所有", confirmed and closed with "esc"
        // The levels handed to start_challenge, in order. A level with three stars is not among
        // them.
        std::vector<int> cleared;
    } cases[] = {
        // The page shows level 02 once 01 is selected: a full level is clicked before the next is looked for.
        {"a full level is clicked", {{1, 3}, {2, 3}}, {1, 2}, false, {}},
        {"the all-stars prompt is closed", {{1, 0}}, {1, 1}, true, {1}},
        {"a cleared level without the prompt", {{1, 0}}, {1, 1}, false, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(kWeeklyDefaults);
        auto page = env.game.screen("apocalyptic");
        for (const auto& [level, stars] : c.stars) {
            // Level 1 stands at x = 600 and level 2 at x = 1000. The stars of a level are placed
            // in a 278 pixel wide box from its label, so those of level 1 end at 878 and cannot be
            // counted for level 2.
            const cv::Rect label{600 + 400 * (level - 1), 300, 70, 60};
            const std::string text = "0" + std::to_string(level);
            page.text(text, label);
            if (level > 1) {
                // The name is built outside the condition and captured by value, because the
                // condition is evaluated later, when this loop's variables are gone.
                const std::string before = "selected_" + std::to_string(level - 1);
                page.only_if([before](const test::ScriptedGame& g) { return g.flag(before); });
            }
            page.count(asset("purefiction/star.png"), stars, {label.x, label.y, 278, 123});
            env.game.on_click("apocalyptic", text).then([level](test::ScriptedGame& g) {
                g.state["selected_" + std::to_string(level)] = 1;
            });
        }
        if (c.all_stars_prompt) {
            env.game.screen("apoc_cleared").text("已3星通关所有关卡", {700, 400, 500, 50}).text("确认", {1000, 700, 120, 50});
            env.game.on_click("apoc_cleared", "确认").then([](test::ScriptedGame& g) { g.state["confirmed"] = 1; });
            // The key leads back only once "确认" was clicked. Pressing "esc" first would leave the
            // cleared page up, so the order of the two steps is tested as well.
            env.game.on_key("apoc_cleared", "esc").when([](const test::ScriptedGame& g) { return g.flag("confirmed"); })
                .to("apocalyptic");
        } else {
            // Without the prompt the page goes back with no input, which is why the case expects
            // neither a click on "确认" nor "esc".
            env.game.after("apoc_cleared", 1).to("apocalyptic");
        }
        env.game.show("apocalyptic");
        TaskContext ctx = env.context();
        ClearedAtOnce mode(ctx, c.range, env.game);
        EXPECT_TRUE(mode.start_challenges());
        EXPECT_EQ(mode.cleared, c.cleared);
        for (const auto& [level, stars] : c.stars) {
            const std::string text = "0" + std::to_string(level);
            EXPECT_TRUE(env.logged("第" + text + "层星数" + std::to_string(stars))) << text;
            // A full level is clicked once to move the selection on. A level that is to be played
            // gets no click here, as the overridden start_challenge makes none.
            EXPECT_EQ(env.game.count_inputs("click " + text), stars == 3 ? 1 : 0) << text;
        }
        EXPECT_EQ(env.game.count_inputs("click 确认"), c.all_stars_prompt ? 1 : 0);
        EXPECT_EQ(env.game.count_inputs("key esc"), c.all_stars_prompt ? 1 : 0);
        EXPECT_EQ(env.game.shown(), "apocalyptic");
        EXPECT_FALSE(env.logged("超时")) << "the mode page came back by itself";
    }
}

TEST(Apocalyptic, TeamsGoToTheirNodesRegion) {
    struct Case {
        const char* name;
        std::string team_name;
        // Node two's region runs from (900, 500) to (1692, 754). The icon at (1300, 560) lies
        // inside; one at x = 1750 is past the right edge and one at y = 820 below the bottom, so
        // both must be left alone.
        cv::Rect team_icon;  // where team.png shows
        bool found;  // team.png found in the node's region
        // The character list's pages (26 notches each); the team is p0 to p3.
        std::vector<std::vector<std::string>> pages = {{"p0", "p1", "p2", "p3"}};
        int scrolls = 0;  // down 26 notches, and as many back up when the portrait was there
        bool portraits = true;  // every portrait found
    } cases[] = {
        {"node two's icon inside its region", "team2", {1300, 560, 80, 60}, true},
        {"node one's icon inside its region", "team1", {1300, 300, 80, 60}, true},
        {"an icon right of the region", "team2", {1750, 560, 80, 60}, false},
        {"an icon below the region", "team2", {1300, 820, 80, 60}, false},
        {"p3 one page down", "team1", {1300, 300, 80, 60}, true, {{"p0", "p1", "p2"}, {"p3"}}, 1},
        {"p3 two pages down: missing after one scroll", "team1", {1300, 300, 80, 60}, true,
         {{"p0", "p1", "p2"}, {}, {"p3"}}, 1, false},
    };
    // The same cases on a client at the base size and on one 2560 / 1920 = 4/3 as large, offset by
    // (300, 40). A region or click that ignored scale or origin would fail on the second.
    const std::pair<cv::Size, cv::Point> clients[] = {{{1920, 1080}, {0, 0}}, {{2560, 1440}, {300, 40}}};
    for (const auto& [size, origin] : clients)
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " on " + std::to_string(size.width));
        test::ScriptedTaskEnv env(kWeeklyDefaults);
        // Node corners: 节点一 at (900, 250), 节点二 at (900, 500); regions 792 x 254 from there.
        env.game.screen("nodes")
            .text("节点一", {900, 250, 120, 40})
            .text("节点二", {900, 500, 120, 40})
            .text("等级", {440, 132, 60, 30})
            .text("角色列表", {50, 128, 130, 35})
            .image(asset("apocalyptic/team.png"), c.team_icon);
        // A portrait shows only while its page is the current one. Three fit in a row, so on a
        // full page p3 starts the second row at (50, 360); an empty page shows no portrait.
        for (std::size_t page = 0; page < c.pages.size(); ++page)
            for (std::size_t k = 0; k < c.pages[page].size(); ++k)
                env.game.screen("nodes")
                    .image(asset("share/character/" + c.pages[page][k] + ".png"),
                           {50 + 165 * static_cast<int>(k % 3), 190 + 170 * static_cast<int>(k / 3), 128, 128})
                    .only_if([page](const test::ScriptedGame& g) { return g.value("page") == static_cast<int>(page); });
        const int last_page = static_cast<int>(c.pages.size()) - 1;
        // Stops at the last page, as a list that cannot scroll further. A turn of any other number
        // of notches does not match this handler.
        env.game.on_wheel("nodes", -1, 26).then([last_page](test::ScriptedGame& g) {
            g.state["page"] = std::min(g.value("page") + 1, last_page);
        });
        env.game.on_wheel("nodes", 1, 26).then([](test::ScriptedGame& g) {
            g.state["page"] = std::max(g.value("page") - 1, 0);
        });
        env.game.show("nodes");
        test::ScaledClient client(env.game, size, origin);
        // Built by hand so that the mode works through the scaled client, while the inputs are
        // still counted in the game behind it.
        TaskContext ctx{client, *env.screen, env.config(), env.logger, env.clock, env.hub};
        challenge::Apocalyptic mode(ctx, {}, {}, {1, 1});
        // Both conditions are needed: the team icon inside the region, and each of the four
        // portraits found.
        EXPECT_EQ(mode.select_characters(team("p0", "p1", "p2", "p3"), c.team_name), c.found && c.portraits);
        EXPECT_EQ(env.game.count_inputs("click " + asset("apocalyptic/team.png")), c.found ? 1 : 0);
        EXPECT_EQ(env.game.count_inputs("scroll -1 x26"), c.scrolls);
        // Scrolling back up belongs to a successful search. When p3 is still missing after the one
        // scroll, the list is left where it is.
        EXPECT_EQ(env.game.count_inputs("scroll 1 x26"), c.portraits ? c.scrolls : 0);
        if (c.found) {
            EXPECT_EQ(env.game.count_inputs("click " + asset("share/character/p3.png")), c.portraits ? 1 : 0);
            // The portrait is searched for after the icon was found, so the two cases without an
            // icon are left out of these checks.
            EXPECT_EQ(env.logged("没有找到角色p3"), !c.portraits);
        }
    }
}

}  // namespace
}  // namespace kv
