// The daily routine on scripted screens: the training page reader, the 500-point pass, the
// gates of the routine and the divergent runs by count.
#include "tasks/daily/daily.h"

#include <ctime>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "main/runner.h"
#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "support/scripted_task_env.h"
#include "tasks/daily/daily_tasks.h"
#include "tasks/daily/himeko_try.h"
#include "tasks/daily/photo.h"
#include "tasks/task_not_built.h"

namespace kv {
namespace {

using G = test::ScriptedGame;

// Plays the daily routine, its training page reader and the himeko_try trial on a scripted game,
// then compares recorded calls, log lines, inputs and stored settings with the expected ones. Each
// test builds its environment from these YAML defaults; changed keys are appended, so the later
// entry of a repeated key has to win. Where a Daily is built, a Recorder supplies the functions it
// calls in place of the real tasks. The helpers share the game states daily_page and photo: wheel,
// camera key and stamina call change them, and the drawn elements depend on them.
const char* kDailyDefaults = R"(refresh_hour: 4
daily_enable: true
last_run_timestamp: 0
daily_tasks: []
reward_enable: true
reward_redemption_code_enable: false
build_target_enable: false
power_enable: true
echo_of_war_enable: false
echo_of_war_timestamp: 0
echo_of_war_start_day_of_week: 1
asset_manager_enable: false
asset_self_molding_resin_enable: false
asset_self_molding_resin_timestamp: 0
asset_lc3_star_superimpose_enable: false
currencywars_enable: false
currencywars_timestamp: 0
weekly_divergent_enable: false
weekly_divergent_timestamp: 0
fight_enable: false
fight_timestamp: 0
universe_enable: false
universe_frequency: weekly
universe_category: divergent
universe_count: 0
universe_timestamp: 0
forgottenhall_enable: false
forgottenhall_timestamp: 0
purefiction_enable: false
purefiction_timestamp: 0
apocalyptic_enable: false
apocalyptic_timestamp: 0
daily_himeko_try_enable: true
hotkey_technique: e
)";

// Local time of a day of December 2026 (the 14th is a Monday).
double local(int day, int hour) {
    // mktime reads these fields as local time, so the gates, which work with local hours and
    // weekdays, see the intended day in whatever time zone the test runs. tm_year counts from 1900
    // and tm_mon from 0, so 11 is December. A tm_isdst of -1 lets the library decide about summer
    // time.
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Every call of the routine recorded by name; results by name (true when not given).
struct Recorder {
    // One entry per call in the order made, with the argument in the text where there is one, such
    // as "reward quest" or "count weekly". Tests compare the whole vector, so it checks order and
    // absence as well as presence.
    std::vector<std::string> calls;
    std::map<std::string, bool> results;
    // Consumed from the front, one per run; once it is empty, further runs succeed.
    std::vector<bool> divergent_runs;  // results of successive divergent runs
    // Stands in for the game's own run counter: a test sets the starting value and each successful
    // divergent run adds one.
    int recorded_runs = 0;
    // What the stamina spending does to the game (it leaves the training page).
    std::function<void()> power_effect;

    // Looks up with find rather than operator[], which would insert false for an unknown name and
    // turn the default of success into failure.
    bool result(const std::string& name) {
        auto it = results.find(name);
        return it == results.end() || it->second;
    }
    // The functions capture this, so the Recorder must stay alive and in place while a Daily uses
    // them. Results, power_effect and the run list are read when a call happens, so a test may
    // still set them after calling all().
    DailyCalls all() {
        DailyCalls c;
        // Makes a function that records its name and returns the configured result. The name is
        // captured by copy because the parameter is gone by the time the function is called.
        auto b = [this](const std::string& name) {
            return [this, name] {
                calls.push_back(name);
                return result(name);
            };
        };
        auto v = [this](const std::string& name) { return [this, name] { calls.push_back(name); }; };
        c.redemption_get = b("redemption");
        c.init_build_targets = v("build_target");
        c.activities = v("activities");
        // Succeeds regardless of the results map; an entry for "echo" there would have no effect.
        c.echo_of_war = [this]() -> std::optional<bool> {
            calls.push_back("echo");
            return true;
        };
        c.power_run = [this] {
            calls.push_back("power");
            if (power_effect) power_effect();
            return true;
        };
        c.reward_start = v("reward");
        c.reward_specific = [this](const std::string& type) {
            calls.push_back("reward " + type);
            return result("reward " + type);
        };
        c.self_molding_resin = b("resin");
        c.lc3star_superimpose = b("lc3");
        c.material = b("material");
        c.ember_exchange = b("ember");
        c.check_currency_wars_score = b("cw score");
        c.currency_wars_start = v("cw start");
        // Takes the next planned result and counts the run only if it succeeded. With
        // recorded_runs at 1 and the plan {true, false}, the first run raises the count to 2 and
        // the second leaves it there, which is what get_recorded_run_count then reports.
        c.divergent_start = [this] {
            calls.push_back("divergent");
            const bool ok = divergent_runs.empty() || divergent_runs.front();
            if (!divergent_runs.empty()) divergent_runs.erase(divergent_runs.begin());
            if (ok) ++recorded_runs;
            return ok;
        };
        c.check_divergent_universe_score = b("divergent score");
        c.get_recorded_run_count = [this](const std::string& cycle) {
            calls.push_back("count " + cycle);
            return recorded_runs;
        };
        c.challenge_start = [this](const std::string& mode) { calls.push_back("challenge " + mode); };
        // The count goes into the recorded text but not into the result key: a call with 2 is
        // recorded as "memory one 2", while its result is looked up under "memory one".
        c.start_memory_one = [this](int count) {
            calls.push_back("memory one " + std::to_string(count));
            return result("memory one");
        };
        c.fight_start = b("fight");
        c.universe_start = b("universe");
        c.universe_run_daily = b("universe daily");
        return c;
    }
    // Matches the whole entry, so called("reward") is not satisfied by "reward quest".
    bool called(const std::string& name) const { return std::find(calls.begin(), calls.end(), name) != calls.end(); }
};

// One goal column of the training list: its text and its progress line.
struct Column {
    std::string text;
    std::string progress;
};

// "guide2" with the activity marker and the goal columns of two pages; the wheel over the
// list (40 notches) shows the second page. Text boxes are as wide as OCR reads them.
void training_page(test::ScriptedTaskEnv& env, const std::vector<Column>& page1,
                   const std::vector<Column>& page2 = {}) {
    // Goals are laid out so that the reader's column split works on them: columns start 340 apart
    // and goal texts are 200 wide, which leaves 140 between them, more than the 100 that still
    // counts as one column. The progress line starts at the same x but lower, so it is joined
    // after its goal text.
    G& g = env.game;
    auto s = g.screen("guide2");
    s.image(Tasks::ACTIVITY_MARKER, {440, 400, 60, 40});
    for (int page = 1; page <= 2; ++page) {
        const auto& columns = page == 1 ? page1 : page2;
        for (std::size_t i = 0; i < columns.size(); ++i) {
            const int x = 270 + static_cast<int>(i) * 340;
            // Page 1 shows while daily_page is 0 and page 2 while it is 1. The page number is
            // captured by value because the condition is evaluated long after this loop has ended.
            auto on_page = [page](const G& game) { return game.value("daily_page") == page - 1; };
            s.text(columns[i].text, {x, 420, 200, 36}).only_if(on_page);
            s.text(columns[i].progress, {x, 800, 70, 36}).only_if(on_page);
        }
    }
    // Sets the second page instead of toggling, so scrolling again stays there. Nothing here
    // scrolls back; a test that reads the list a second time from its top has to reset daily_page,
    // as leaves_the_page does.
    g.on_wheel("guide2", -1, 40).then([](G& game) { game.state["daily_page"] = 1; });
    // Starts away from the training page, so the code under test has to open it itself.
    g.show("main");
}

// The stamina spending leaves the game on the main screen, the training list back at its top.
std::function<void()> leaves_the_page(test::ScriptedTaskEnv& env) {
    // Holds a reference to the environment, so the function must not be called after the
    // environment is gone. Without the reset of daily_page, the pass after the stamina spending
    // would find the list on its second page.
    return [&env] {
        env.game.show("main");
        env.game.state["daily_page"] = 0;
    };
}

// The camera: "f" shows the photo preview when `preview` is set.
void camera(test::ScriptedTaskEnv& env, bool preview) {
    // The preview depends on the photo flag, so the flag serves both as the trigger for the
    // picture and as the proof a test reads afterwards that a photo was taken.
    env.game.screen("camera").image(Photo::PREVIEW, {700, 300, 500, 400}).only_if([](const G& g) {
        return g.flag("photo");
    });
    // Without this rule the key is still recorded as an input but changes nothing, which lets a
    // test count the attempts of a photo that never succeeds.
    if (preview) env.game.on_key("camera", "f").then([](G& g) { g.state["photo"] = 1; });
}

// Corners run clockwise from the top left, and the height is fixed at 30, so a case only varies
// the left edge, top and width that splitting and ordering depend on.
OcrLine line(const std::string& text, float left, float top, float width) {
    OcrLine l;
    l.box = {cv::Point2f(left, top), cv::Point2f(left + width, top), cv::Point2f(left + width, top + 30),
             cv::Point2f(left, top + 30)};
    l.text = text;
    return l;
}

TEST(DailyTrainingPage, ColumnsSplitAtGapsOfMoreThanAHundredPixels) {
    test::ScriptedTaskEnv env(kDailyDefaults);
    auto ctx = env.context();
    Tasks tasks(ctx, Daily::MAPPING_PATH);
    // The gap runs from the right edge of one line to the left edge of the next: A ends at 100, so
    // B at 200 leaves 100 and joins it, while B at 201 leaves 101 and starts a column. Inside a
    // column the tops decide: 20, 200 and 380 join as goal, "+100" and "0/1", giving "+1000/1" at
    // the end with no separator.
    struct Case {
        const char* name;
        std::vector<OcrLine> lines;
        std::vector<std::string> columns;
    } cases[] = {
        {"gap of exactly 100 stays in the column", {line("A", 0, 0, 100), line("B", 200, 40, 50)}, {"AB"}},
        {"gap of 101 starts a column", {line("A", 0, 0, 100), line("B", 201, 40, 50)}, {"A", "B"}},
        {"lines of a column ordered by top",
         {line("0/1", 300, 380, 60), line("拍照1次", 290, 20, 100), line("+100", 310, 200, 60)},
         {"拍照1次+1000/1"}},
        {"columns ordered left to right",
         {line("分解任意1件遗器", 700, 20, 200), line("0/1", 700, 380, 60), line("登录游戏", 270, 20, 120),
          line("1/1", 270, 380, 60)},
         {"登录游戏1/1", "分解任意1件遗器0/1"}},
        {"no lines, no columns", {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tasks._merge_ocr_blocks(c.lines), c.columns);
    }
    // The cases share one environment, and this line belongs to the last one, the only case
    // without any OCR lines.
    EXPECT_TRUE(env.logged("每日实训未识别到任何文本"));
}

TEST(DailyTrainingPage, ProgressStates) {
    // Done means equal numbers on both sides of the slash, half or full width and with or without
    // spaces, or the claimed text. "01/1" and "2/20" guard the number boundaries: the first ends
    // in "1/1" yet is open, so a plain substring search would be wrong. A goal with no progress
    // text counts as open.
    struct Case {
        const char* text;
        bool done;
    } cases[] = {
        {"拍照1次1/1", true},
        {"拍照1次1／1", true},
        {"拍照1次0/1", false},
        {"拍照1次已领取", true},
        {"拍照1次01/1", false},
        {"拍照1次1 / 1", true},
        {"累计消灭20个敌人20/20", true},
        {"累计消灭20个敌人2/20", false},
        {"拍照1次", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Tasks::is_done(c.text), c.done);
    }
}

TEST(DailyTrainingPage, ReadsBothPagesThroughTheKeywordTable) {
    test::ScriptedTaskEnv env(kDailyDefaults);
    training_page(env, {{"登录游戏", "1/1"}, {"拍照1次", "0/1"}, {"每日签到奇遇", "0/1"}},
                  {{"累计消耗120点开拓力", "已领取"}, {"拍照1次", "1/1"}});
    Recorder r;
    auto ctx = env.context();
    // Only lookup() is called, because a full run() empties daily_tasks at the end and the stored
    // map could no longer be examined.
    Daily(ctx, r.all()).lookup();
    // The stored value tells whether a goal is still open, not whether it is done: "1/1" and the
    // claimed text both become false. The photo goal is first read as 0/1, thus true, and then as
    // 1/1, so false is what remains.
    const nlohmann::json stored = env.config().get_value("daily_tasks");
    // A goal seen on both pages keeps the second reading; a text outside the table is dropped
    // only when no keyword matches it.
    EXPECT_EQ(stored, nlohmann::json({{"登录游戏", false}, {"拍照1次", false}, {"累计消耗120点开拓力", false}}));
    // The whole move to the second page has to be a single scroll of 40 notches, the amount the
    // scripted wheel answers to.
    EXPECT_EQ(env.game.count_inputs("scroll -1 x40"), 1) << testing::PrintToString(env.game.inputs());
}

TEST(DailyTrainingPage, DayFullOnTheFirstReadingOrAfterTheScroll) {
    for (const bool first : {true, false}) {
        SCOPED_TRACE(first ? "first reading" : "after the scroll");
        test::ScriptedTaskEnv env(kDailyDefaults);
        training_page(env, {{"拍照1次", "0/1"}});
        // Puts the full-day prompt either on the page from the start or only after the wheel has
        // set daily_page.
        env.game.screen("guide2").text("本日活跃度已满", {700, 600, 300, 40}).only_if([first](const G& g) {
            return first || g.flag("daily_page");
        });
        Recorder r;
        auto ctx = env.context();
        Daily(ctx, r.all()).lookup();
        EXPECT_TRUE(env.logged("检测到本日活跃度已满提示，跳过后续任务检测"));
        // A prompt on the first reading ends the lookup before any goal is stored, so the map is
        // empty and nothing is scrolled. When it appears after the scroll, the goals of the first
        // page are already in the map, and the open photo goal stays true.
        const nlohmann::json expected = first ? nlohmann::json::object() : nlohmann::json({{"拍照1次", true}});
        EXPECT_EQ(env.config().get_value("daily_tasks"), expected);
        EXPECT_EQ(env.game.count_inputs("scroll -1 x40"), first ? 0 : 1);
    }
}

TEST(DailyTrainingPage, ADayFullAtOnceCollectsTheRewardAndStoresTheTime) {
    test::ScriptedTaskEnv env(kDailyDefaults);
    training_page(env, {});
    env.game.screen("guide2").text("本日活跃度已满", {700, 600, 300, 40});
    Recorder r;
    auto ctx = env.context();
    Daily(ctx, r.all()).run();
    // No goal is played on a full day; collecting the quest reward is the only call, and the time
    // is stored as after a pass that reached the target.
    EXPECT_EQ(r.calls, std::vector<std::string>{"reward quest"});
    EXPECT_DOUBLE_EQ(env.config().get_double("last_run_timestamp"), env.clock.now());
}

TEST(DailyTrainingPage, MissingOrMalformedKeywordTablesNameTheFile) {
    test::ScriptedTaskEnv env(kDailyDefaults);
    auto ctx = env.context();
    const auto missing = (env.dir / "none.json").string();
    // FAIL returns from the test function, so a constructor that does not throw ends the test here
    // instead of running into the catch block.
    try {
        Tasks tasks(ctx, missing);
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "配置文件不存在：" + missing);
    }
    // Three ways to be unusable: JSON cut off in the middle, an array in place of an object, and a
    // value that is not a string. Only the path is looked for in the message, so its remaining
    // wording may change without breaking the test.
    for (const char* content : {"{\"拍照\": ", "[\"拍照\"]", "{\"拍照\": 1}"}) {
        SCOPED_TRACE(content);
        env.dir.write("bad.json", content);
        const auto bad = (env.dir / "bad.json").string();
        try {
            Tasks tasks(ctx, bad);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(bad), std::string::npos) << e.what();
        }
    }
}

TEST(DailyTrainingPass, ReachesFiveHundredAndCollectsAtTheNextRow) {
    test::ScriptedTaskEnv env(kDailyDefaults);
    // Done: 100 + 200; open: dispatch (100), photo (100), technique (200, after the target).
    training_page(env,
                  {{"登录游戏", "1/1"}, {"累计消耗120点开拓力", "120/120"}, {"派遣委托", "0/1"}, {"拍照1次", "0/1"}},
                  {{"累计施放2次秘技", "0/2"}});
    camera(env, true);
    Recorder r;
    auto ctx = env.context();
    Daily(ctx, r.all()).run();
    // The photo is played on the scripted camera and not through a recorded call, so it appears in
    // the flag below rather than in this list. The reward comes last, once the score has reached
    // the target.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"reward dispatch", "reward quest"}));
    EXPECT_TRUE(env.game.flag("photo"));
    EXPECT_EQ(env.game.count_inputs("key e"), 0);  // the technique goal was not played
    // Login gives 100 and stamina 200, so the pass starts at 300; dispatch takes it to 400 and the
    // photo to 500.
    EXPECT_TRUE(env.logged("当前累计分数：300/500"));
    // The page shows only a short form of this goal. The log carries the longer name from the
    // keyword table, so this also checks that a partial text is mapped to its full goal.
    EXPECT_TRUE(env.logged("完成任务: 派遣委托或收取1次委托奖励 (+100分)，当前分数: 400/500"));
    EXPECT_TRUE(env.logged("完成任务: 拍照1次 (+100分)，当前分数: 500/500"));
    EXPECT_TRUE(env.logged("实训分数已达标"));
    EXPECT_TRUE(env.logged("登录游戏: 已完成 (+100分)"));
    EXPECT_TRUE(env.logged("累计施放2次秘技: 待完成"));
    // The count is of goals, not points: two of the five read from both pages were done before the
    // pass began.
    EXPECT_TRUE(env.logged("已完成：2/5"));
    EXPECT_DOUBLE_EQ(env.config().get_double("last_run_timestamp"), env.clock.now());
    // The pass replaces the goal map with an empty array, the same value the defaults hold;
    // APassShortOfTheTarget expects this even when the target is missed.
    EXPECT_EQ(env.config().get_value("daily_tasks"), nlohmann::json::array());
}

TEST(DailyTrainingPass, APassShortOfTheTargetLeavesTheTimestamp) {
    test::ScriptedTaskEnv env(kDailyDefaults);
    training_page(env,
                  {{"登录游戏", "0/1"}, {"拍照1次", "0/1"}, {"分解任意1件遗器", "0/1"}, {"累计消灭20个敌人", "0/20"}});
    camera(env, false);  // the preview never shows
    Recorder r;
    // Makes the one goal that goes through a recorded call fail; without it, the default result
    // would be success.
    r.results["memory one"] = false;
    auto ctx = env.context();
    Daily(ctx, r.all()).run();
    // The login goal read 0/1, yet it is credited without any recorded call. It is the only one
    // that succeeds, so the score ends at 100 and neither the quest reward nor the timestamp may
    // follow.
    EXPECT_TRUE(env.logged("完成任务: 登录游戏 (+100分)，当前分数: 100/500"));
    EXPECT_TRUE(env.logged("任务无法完成: 分解任意1件遗器"));
    EXPECT_TRUE(env.logged("任务无法完成: 累计消灭20个敌人"));
    EXPECT_TRUE(env.logged("任务无法完成: 拍照1次"));
    EXPECT_FALSE(env.logged("拍照完成"));
    // The photo is given up after ten key presses, which bounds the wait when the preview does not
    // appear.
    EXPECT_EQ(env.game.count_inputs("key f"), 10);
    EXPECT_EQ(r.calls, std::vector<std::string>{"memory one 2"});
    EXPECT_EQ(env.config().get_double("last_run_timestamp"), 0);
    EXPECT_EQ(env.config().get_value("daily_tasks"), nlohmann::json::array());
}

TEST(DailyTrainingPass, OpenGoalOfAnEmptySlotRaisesNotBuilt) {
    test::ScriptedTaskEnv env(kDailyDefaults);
    training_page(env, {{"使用1次「万能合成机」", "0/1"}});
    Recorder r;
    DailyCalls calls = r.all();
    // Empties one slot in a copy of the functions, leaving the rest usable. The error must leave
    // run() rather than be logged as a goal that could not be completed, and its text names the
    // slot.
    calls.material = nullptr;
    auto ctx = env.context();
    try {
        Daily(ctx, calls).run();
        FAIL() << "no error";
    } catch (const TaskNotBuilt& e) {
        EXPECT_EQ(std::string(e.what()), "任务 Synthesis.material 尚未实现");
    }
}

TEST(HimekoTrial, TechniqueAndObjectsPlayTheTrialOnlyWithTheirSwitch) {
    for (const bool on : {true, false}) {
        SCOPED_TRACE(on ? "on" : "off");
        // The technique key is changed from the default e to q, so the key count below shows that
        // the setting is read and not a fixed key.
        test::ScriptedTaskEnv env(std::string(kDailyDefaults) + "daily_himeko_try_enable: " + (on ? "true" : "false") +
                                  "\nhotkey_technique: q\n");
        env.game.show("main");
        auto ctx = env.context();
        HimekoTry trial(ctx);
        // With the switch off the result is nullopt, which keeps "not attempted" apart from a
        // trial that was played and failed.
        EXPECT_EQ(trial.technique(), on ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(env.game.count_inputs("key q"), on ? 2 : 0);
        EXPECT_EQ(env.game.shown(), on ? "himeko_try" : "main");
        // Follows technique() in the same environment, so with the switch on it begins with the
        // trial already on screen.
        EXPECT_EQ(trial.item(), on ? std::optional<bool>(true) : std::nullopt);
        EXPECT_EQ(env.game.count_inputs("key w 6"), on ? 1 : 0) << testing::PrintToString(env.game.inputs());
        EXPECT_EQ(env.game.shown(), on ? "himeko_try" : "main");
    }
}

// Each line of the routine's gates: switch first for some, gate first for others.
TEST(DailyRoutine, GateOrderPerTask) {
    // An off switch combined with a closed gate shows which is checked first: fight reports that
    // it is off, while memory of chaos reports that it has not refreshed. An empty line or call
    // means that part is not checked; in the "resin off" case the asset manager still goes on to
    // the ember exchange.
    struct Case {
        const char* name;
        std::string settings;  // YAML laid over the defaults
        const char* line;
        const char* call;  // the call made, or "" for none
    } cases[] = {
        {"fight off, gate closed", "fight_timestamp: NOW\n", "锄大地未开启", ""},
        {"fight on, gate closed", "fight_enable: true\nfight_timestamp: NOW\n", "锄大地尚未刷新", ""},
        {"fight on, gate open", "fight_enable: true\n", "", "fight"},
        {"memory of chaos off, gate closed", "forgottenhall_timestamp: NOW\n", "忘却之庭尚未刷新", ""},
        {"memory of chaos off, gate open", "", "忘却之庭未开启", ""},
        {"memory of chaos on, gate open", "forgottenhall_enable: true\n", "", "challenge memoryofchaos"},
        {"pure fiction off, gate closed", "purefiction_timestamp: NOW\n", "虚构叙事尚未刷新", ""},
        {"apocalyptic on, gate open", "apocalyptic_enable: true\n", "", "challenge apocalyptic"},
        {"apocalyptic off, gate open", "", "末日幻影未开启", ""},
        {"universe off, gate closed", "universe_timestamp: NOW\n", "模拟宇宙/差分宇宙尚未刷新", ""},
        {"universe off, gate open", "", "模拟宇宙/差分宇宙未开启", ""},
        {"universe on, simulated", "universe_enable: true\nuniverse_category: universe\n", "", "universe"},
        {"universe daily, gate closed", "universe_frequency: daily\nuniverse_timestamp: NOW\n",
         "模拟宇宙/差分宇宙尚未刷新", ""},
        {"currency wars off, gate closed", "currencywars_timestamp: NOW\n", "「货币战争」积分奖励未开启", ""},
        {"currency wars on, gate closed", "currencywars_enable: true\ncurrencywars_timestamp: NOW\n",
         "「货币战争」积分奖励尚未刷新", ""},
        {"currency wars on, gate open", "currencywars_enable: true\n", "", "cw score"},
        {"divergent off", "", "「差分宇宙」积分奖励未开启", ""},
        {"divergent on, gate closed", "weekly_divergent_enable: true\nweekly_divergent_timestamp: NOW\n",
         "「差分宇宙」积分奖励尚未刷新", ""},
        {"resin off", "asset_manager_enable: true\n", "自塑尘脂自动合成未开启", "ember"},
        {"resin on, gate closed",
         "asset_manager_enable: true\nasset_self_molding_resin_enable: true\nasset_self_molding_resin_timestamp: NOW\n",
         "自塑尘脂自动合成尚未刷新", ""},
        {"resin on, gate open", "asset_manager_enable: true\nasset_self_molding_resin_enable: true\n", "", "resin"},
        {"light cones off", "asset_manager_enable: true\n", "3星光锥自动合成未开启", ""},
        {"daily training off", "daily_enable: false\n", "每日实训未开启", ""},
        {"daily training done", "last_run_timestamp: NOW\n", "每日实训尚未刷新", ""},
        {"stamina off", "power_enable: false\n", "清体力未开启，跳过历战余响和清体力", ""},
        {"echo off", "", "历战余响未开启", "power"},
        {"echo on, gate closed", "echo_of_war_enable: true\necho_of_war_timestamp: NOW\n", "历战余响尚未刷新", ""},
    };
    // At noon the stamps of a minute earlier fall after the refresh hour of 4 on the same day, so
    // they close daily and weekly gates alike.
    const double now = local(16, 12);  // a Wednesday
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string settings = c.settings;
        // Each NOW becomes a time 60 seconds before the test clock. std::to_string writes a double
        // in plain decimal notation without an exponent, and the digits contain no NOW, so the
        // loop ends.
        for (auto pos = settings.find("NOW"); pos != std::string::npos; pos = settings.find("NOW"))
            settings.replace(pos, 3, std::to_string(now - 60));
        test::ScriptedTaskEnv env(std::string(kDailyDefaults) + settings);
        env.clock.set_now(now);
        training_page(env, {{"登录游戏", "1/1"}});
        // A full day ends the training part at once, so the cases need no playable goals and the
        // calls come from the gates under test.
        env.game.screen("guide2").text("本日活跃度已满", {700, 600, 300, 40});
        Recorder r;
        auto ctx = env.context();
        Daily(ctx, r.all()).start();
        if (*c.line) {
            EXPECT_TRUE(env.logged(c.line)) << env.log_text();
        }
        if (*c.call) {
            EXPECT_TRUE(r.called(c.call)) << testing::PrintToString(r.calls);
        }
        // A closed or switched-off task makes no call of its own.
        if (!*c.call) {
            // The defaults switch these tasks off, so a case that expects no call can demand that
            // none of them ran, not just the one it is named after.
            for (const char* own : {"fight", "challenge memoryofchaos", "universe", "cw score", "resin", "lc3"})
                EXPECT_FALSE(r.called(own)) << own;
        }
    }
}

TEST(DailyRoutine, EchoOfWarWaitsForItsStartDay) {
    // Start day 3 is Wednesday. Monday the 14th and Tuesday the 15th are too early, the 16th is
    // the first day that runs, and Sunday the 20th still runs because it counts as day 7, not 0.
    struct Case {
        int day;  // of December 2026
        bool runs;
    } cases[] = {{14, false}, {15, false}, {16, true}, {20, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.day);
        test::ScriptedTaskEnv env(std::string(kDailyDefaults) +
                                  "echo_of_war_enable: true\necho_of_war_start_day_of_week: 3\n"
                                  "daily_enable: false\n");
        env.clock.set_now(local(c.day, 12));
        Recorder r;
        auto ctx = env.context();
        Daily(ctx, r.all()).prepare_daily();
        EXPECT_EQ(r.called("echo"), c.runs);
        if (!c.runs) {
            const std::string today = c.day == 14 ? "1" : "2";
            EXPECT_TRUE(env.logged("历战余响设置周3后开始执行，当前为周" + today + ", 跳过执行"));
        }
        // The wait holds back only the echo; stamina is spent on every one of these days.
        EXPECT_TRUE(r.called("power"));
    }
}

TEST(DailyRoutine, FirstHalfOrderWithEverySwitchOn) {
    test::ScriptedTaskEnv env(
        std::string(kDailyDefaults) +
        "reward_redemption_code_enable: true\nbuild_target_enable: true\necho_of_war_enable: true\n");
    training_page(env, {{"登录游戏", "1/1"}, {"拍照1次", "0/1"}});
    camera(env, true);
    Recorder r;
    // Needed because the pass follows the stamina call: it must find the game off the training
    // page and the list back at its top.
    r.power_effect = leaves_the_page(env);
    auto ctx = env.context();
    Daily(ctx, r.all()).prepare_daily();
    // No quest reward appears, since login and photo together give only 200 points.
    EXPECT_EQ(r.calls, (std::vector<std::string>{"redemption", "build_target", "activities", "echo", "power"}));
    // Lookup before the stamina (support borrowing reads the map), the pass after it.
    EXPECT_TRUE(env.game.flag("photo"));
}

TEST(DailyRoutine, RoutineActionIgnoresClosedDailyGates) {
    const double now = local(16, 12);
    // Both stamps are a minute old, which would close these gates in start(). The routine action
    // still performs the echo and plays the open dispatch goal.
    test::ScriptedTaskEnv env(std::string(kDailyDefaults) +
                              "echo_of_war_enable: true\nlast_run_timestamp: " + std::to_string(now - 60) +
                              "\necho_of_war_timestamp: " + std::to_string(now - 60) + "\nfight_enable: true\n");
    env.clock.set_now(now);
    training_page(env, {{"登录游戏", "1/1"}, {"派遣委托", "0/1"}});
    Recorder r;
    r.power_effect = leaves_the_page(env);
    auto ctx = env.context();
    Daily(ctx, r.all()).routine();
    // The general "reward" call closes the action even though the goals reach only 200 points, too
    // few for "reward quest".
    EXPECT_EQ(r.calls, (std::vector<std::string>{"activities", "echo", "power", "reward dispatch", "reward"}));
    EXPECT_FALSE(env.logged("每日实训尚未刷新"));
    EXPECT_FALSE(env.logged("锄大地"));  // the second half is not part of the routine action
}

TEST(DailyRoutine, DivergentRunsByCount) {
    // The count is read before each run and again after a success. From 1 towards 3, the two runs
    // give the readings 1, 2 and 3. When the second run fails, the loop stops without another
    // reading and reports 2/3. Target 0 does not read the count at all, but still stamps the round
    // as finished.
    struct Case {
        const char* name;
        int target;
        int recorded;
        std::vector<bool> runs;
        std::vector<std::string> calls;
        bool stamped;
        const char* line;
    } cases[] = {
        {"target 0", 0, 0, {}, {}, true, "差分宇宙固定次数为 0，跳过执行并记录本轮时间"},
        {"already done", 2, 2, {}, {"count weekly"}, true, "差分宇宙固定次数（本周）已完成 2/2，跳过执行"},
        {"two more",
         3,
         1,
         {true, true},
         {"count weekly", "divergent", "count weekly", "divergent", "count weekly"},
         true,
         "差分宇宙固定次数已全部完成，记录本轮执行时间"},
        {"a failed run stops",
         3,
         1,
         {true, false},
         {"count weekly", "divergent", "count weekly", "divergent"},
         false,
         "差分宇宙本轮未完成，不计入固定次数，下次将从 本周 2/3 继续"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedTaskEnv env(std::string(kDailyDefaults) + "universe_count: " + std::to_string(c.target) + "\n");
        Recorder r;
        r.recorded_runs = c.recorded;
        r.divergent_runs = c.runs;
        auto ctx = env.context();
        // Called directly, so the universe switch, which is off in the defaults, plays no part.
        Daily(ctx, r.all())._run_scheduled_divergent_universe();
        EXPECT_EQ(r.calls, c.calls);
        EXPECT_TRUE(env.logged(c.line)) << env.log_text();
        // The stamp starts at 0, so a value above 0 means this round was marked done. The failed
        // case must leave it at 0 so that the remaining runs can be resumed.
        EXPECT_EQ(env.config().get_double("universe_timestamp") > 0, c.stamped);
    }
}

TEST(DailyRoutine, DivergentScoreStopsWhenCompleteOrAfterThreeRuns) {
    for (const bool complete : {true, false}) {
        SCOPED_TRACE(complete ? "complete" : "never complete");
        test::ScriptedTaskEnv env(std::string(kDailyDefaults) + "weekly_divergent_enable: true\n");
        env.game.show("main");
        Recorder r;
        r.results["divergent score"] = complete;
        auto ctx = env.context();
        Daily(ctx, r.all()).start();
        // The score is checked before the first run, so a completed score needs none. The universe
        // task is off here, which means all three runs come from the score loop and its limit.
        EXPECT_EQ(std::count(r.calls.begin(), r.calls.end(), "divergent"), complete ? 0 : 3);
        EXPECT_EQ(env.logged("尝试运行了多轮差分宇宙，但积分奖励仍未完成"), !complete);
    }
}

TEST(DailyRoutine, SettingsThatAreNoWholeNumberNameTheirKey) {
    // A word, a fraction and a weekday name: none may be rounded or replaced by a default, and the
    // message must name the key the user has to correct.
    struct Case {
        const char* settings;
        const char* key;
        std::function<void(Daily&)> call;
    } cases[] = {
        {"universe_count: many\n", "universe_count", [](Daily& d) { d._run_scheduled_divergent_universe(); }},
        {"universe_count: 1.5\n", "universe_count", [](Daily& d) { d._run_scheduled_divergent_universe(); }},
        {"echo_of_war_enable: true\necho_of_war_start_day_of_week: \"周三\"\n", "echo_of_war_start_day_of_week",
         [](Daily& d) { d.prepare_daily(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.settings);
        test::ScriptedTaskEnv env(std::string(kDailyDefaults) + c.settings + "daily_enable: false\n");
        Recorder r;
        auto ctx = env.context();
        Daily daily(ctx, r.all());
        try {
            c.call(daily);
            FAIL() << "no error";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
        }
        // The error must come before any effect: no round is stamped as done and no echo is
        // started.
        EXPECT_EQ(env.config().get_double("universe_timestamp"), 0);
        EXPECT_FALSE(r.called("echo"));
    }
}

// A switch on whose mode is not built: the routine's error reaches the runner's error path.
TEST(DailyRoutine, ASwitchOnAnEmptySlotEndsTheRunWithStatusOne) {
    test::ScriptedTaskEnv env(std::string(kDailyDefaults) +
                              "weekly_divergent_enable: true\ndaily_enable: false\n"
                              "auto_update: true\nexit_after_failure: false\n");
    env.game.show("main");
    Recorder r;
    DailyCalls calls = r.all();
    // Both slots are emptied, but the message expected below names the score check, because that
    // is asked before a run is started.
    calls.divergent_start = nullptr;
    calls.check_divergent_universe_score = nullptr;
    auto ctx = env.context();
    RunnerActions actions;
    actions.version_notice = [] {};
    actions.game_start = [] {};
    actions.reward_start = [] {};
    // A run that got this far would leave with status 0, so the expected 1 can only come from the
    // runner's error path.
    actions.game_stop_loop = [] { throw ExitRequest{0}; };
    actions.daily_start = [&] { Daily(ctx, calls).start(); };
    std::istringstream in("\n");
    std::ostringstream out;
    Runner runner(env.config(), env.logger, actions, in, out);
    EXPECT_EQ(runner.main(CommandLine{"main"}), 1);
    EXPECT_TRUE(env.logged("任务 DivergentUniverse.check_divergent_universe_score 尚未实现")) << env.log_text();
    EXPECT_FALSE(r.called("fight"));
}

}  // namespace
}  // namespace kv
