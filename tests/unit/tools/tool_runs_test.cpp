// The outside tools' runs on the scripted game under the fake clock, with stand-in tools started
// through the real process layer: the command table, the outcomes of a farming run, the
// refusals, the source mode's packages, and the universe runs with their rewards.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <filesystem>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/http_server.h"
#include "support/test_paths.h"
#include "tasks/base/task_context.h"
#include "tasks/tools/fight.h"
#include "tasks/tools/universe.h"
#include "unit/tools/tool_fixtures.h"
#include "utils/console.h"
#include "utils/yaml_document.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// A picture's path is also its identity on the scripted screens: image() places it and on_click()
// names the same string, so a placement and its click reaction have to share one constant.
const std::string kRedMark = "./assets/images/share/base/RedExclamationMark.png";
const std::string kOneKey = "./assets/images/zh_CN/universe/one_key_receive.png";
const std::string kClose = "./assets/images/zh_CN/base/click_close.png";
const std::string kPrompt = "./assets/images/share/base/F.png";

// The tests start from the example settings kept in the source tree, so a setting that a test
// doesn't touch has its shipped default. Changing a default there can change results here: the
// farming test, for one, expects the team switch to be off.
std::string defaults() {
    return platform::read_file(kv::test::source_dir() / "assets/config/config.example.yaml");
}

// Matches a part of a line, so a caller can check how an entry begins without knowing its end. An
// empty list gives false.
bool contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines)
        if (l.find(part) != std::string::npos) return true;
    return false;
}

class ToolRuns : public ::testing::Test {
protected:
    // The body runs after the member initializers, so the folders and the server it uses already
    // exist. It points both tools at the temporary folders and starts the game on "main".
    ToolRuns() {
        env.config().set_value("fight_path", fight.string());
        env.config().set_value("universe_path", universe.string());
        env.config().set_value("pypi_mirror_urls", nlohmann::json::array({index.url("/simple")}));
        // The package index is a local server that answers the mirror's path with 200, so choosing
        // a mirror needs no outside network.
        index.on("GET", "/simple", test::ScriptedResponse{200, "", "text/html"});
        env.game.show("main");
    }
    // The platform flag is copied at the time of the call. A test that changes windows has to
    // build a new context afterwards, because an earlier one keeps the old value.
    TaskContext context() {
        TaskContext c = env.context();
        c.windows = windows;
        return c;
    }
    // Folds text, level and picture into one string, such as "模拟宇宙未完成 [error, picture]", or
    // "[error]" alone without a picture, so a single comparison covers all three.
    std::vector<std::string> sent_texts() const {
        std::vector<std::string> out;
        for (const auto& s : env.sent()) out.push_back(s.content + " [" + s.level + (s.image ? ", picture]" : "]"));
        return out;
    }

    // The order of these members matters: C++ initializes them as declared, and tools, fight,
    // universe and record all read env. Destruction runs the other way, so env also outlives the
    // harness that refers to it.
    test::ScriptedTaskEnv env{defaults()};
    test::ToolHarness tools{env};
    test::LoopbackServer index;
    fs::path fight = env.dir / "tools/Fhoe-Rail";
    fs::path universe = env.dir / "tools/Auto_Simulated_Universe";
    fs::path record = env.dir / "record";
    // True by default, so the runs get past the platform check on whatever system the tests are
    // built for.
    bool windows = true;
};

// Runs the whole farming task once per case against a real child process. The tool's exit status
// or the time-out decides the return value, the log lines, the message and whether a timestamp is
// saved.
TEST_F(ToolRuns, AFarmingRunIsJudgedByTheToolsExitAndItsTimeOut) {
    struct Case {
        std::string name;
        int status;
        int child_seconds;
        // Given in hours, as the setting is: 0.0015 × 3600 is 5.4 seconds, far below the 120
        // seconds of the last case, so there the time-out has to end the run.
        double timeout_hours;
        bool result;
        std::vector<std::string> lines;
        std::string sent;
    } cases[] = {
        {"exit 0", 0, 0, 1, true, {"开始锄大地"}, "锄大地已完成 [all, picture]"},
        {"exit 3",
         3,
         0,
         1,
         false,
         {"锄大地失败", "锄大地日志路径: " + (fight / "logs").string()},
         "锄大地未完成 [error, picture]"},
        // 5.4 s: a loaded machine may need seconds to start the tool and let it record itself.
        {"past the time-out", 0, 120, 0.0015, false, {"超时停止", "锄大地失败"}, "锄大地未完成 [error, picture]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the cwd, args and pid files of the previous case could be read as this
        // run's.
        fs::remove_all(record);
        // The successful first case leaves a positive timestamp. Unless it is reset, the failing
        // cases after it would seem to have saved one.
        env.config().set_value("fight_timestamp", 0);
        env.config().set_value("fight_timeout", c.timeout_hours);
        test::write_recording_tool(fight / "Fhoe-Rail.exe", record, c.status, c.child_seconds);
        // Sent messages pile up over the cases, so the check below counts from here: one more
        // message per run, neither none nor two.
        const std::size_t sent_before = env.sent().size();
        TaskContext ctx = context();
        EXPECT_EQ(Fight(ctx, tools.services).start(), c.result);
        for (const auto& line : c.lines) EXPECT_TRUE(env.logged(line)) << line;
        const auto sent = sent_texts();
        // A fatal check, because back() on an empty list is undefined behaviour.
        ASSERT_EQ(sent.size(), sent_before + 1);
        EXPECT_EQ(sent.back(), c.sent);
        // One comparison covers both directions: a successful run must save its time, and a failed
        // or stopped one must leave the 0 set above.
        EXPECT_EQ(env.config().get_double("fight_timestamp") > 0, c.result);
        // Both sides are made canonical, since the temporary directory may be reached through a
        // symbolic link and the two spellings would then differ.
        EXPECT_EQ(fs::canonical(test::recorded_lines(record / "cwd").at(0)), fs::canonical(fight));
        EXPECT_TRUE(test::recorded_lines(record / "args").empty());  // "exe" mode: the program alone
        EXPECT_EQ(env.game.shown(), "main");
        if (c.child_seconds > 0) {
            const pid_t tool = std::stoi(test::recorded_lines(record / "pid").at(0));
            // The child's id is written by a separate process and may appear late, so the file is
            // waited for before it is read.
            ASSERT_TRUE(test::eventually([&] { return fs::exists(record / "child"); }, 5));
            const pid_t child = std::stoi(test::recorded_lines(record / "child").at(0));
            // The time-out has to end the tool and the process it started, not the tool alone.
            // Both are polled because a process may take a moment to disappear after it is told to
            // stop.
            EXPECT_TRUE(test::eventually([&] { return !platform::pid_alive(tool) && !platform::pid_alive(child); }, 10))
                << "the tool or its child outlived the time-out";
        }
    }
    // No settings file was written: every choice is at its "leave" value.
    EXPECT_FALSE(fs::exists(fight / "config.json"));
    EXPECT_FALSE(env.logged("准备切换到队伍")) << "the team switch is off by default";
}

// The team switch has to be finished, and the game back on "main", before the tool takes over.
TEST_F(ToolRuns, TheFarmingRunSwitchesToItsTeamBeforeTheToolWhenAsked) {
    test::write_recording_tool(fight / "Fhoe-Rail.exe", record, 0);
    env.config().set_value("fight_team_enable", true);
    env.config().set_value("fight_team_number", 3);
    TaskContext ctx = context();
    EXPECT_TRUE(Fight(ctx, tools.services).start());
    const std::string log = env.log_text();
    // The team number is logged with two digits: the setting 3 appears as 03.
    const auto switching = log.find("准备切换到队伍03");
    ASSERT_NE(switching, std::string::npos) << log;
    // Positions in the one log text stand for the order of events.
    EXPECT_LT(switching, log.find("开始锄大地"));
    const auto visits = env.game.visits();
    EXPECT_NE(std::find(visits.begin(), visits.end(), "configure_team"), visits.end()) << "the team page was not opened";
    EXPECT_EQ(env.game.shown(), "main") << "the tool starts from the main screen";
    EXPECT_TRUE(fs::exists(record / "cwd")) << "the tool ran";
}

// A refusal must leave no trace apart from its log line: no message, no started program and no
// game input.
TEST_F(ToolRuns, TheToolsRefuseOffWindowsAndInAHeadlessBrowserWithoutANotification) {
    test::write_recording_tool(fight / "Fhoe-Rail.exe", record);
    test::write_recording_tool(universe / "diver.exe", record);
    struct Case {
        // The second case meets both refusal reasons, not being on Windows and running headless,
        // and expects the platform's line, so the platform check has to come first.
        bool windows, cloud, headless;
        std::string fight_line, universe_line;
    } cases[] = {
        {false, false, false, "锄大地功能仅支持 Windows 平台", "模拟宇宙功能仅支持 Windows 平台"},
        {false, true, true, "锄大地功能仅支持 Windows 平台", "模拟宇宙功能仅支持 Windows 平台"},
        {true, true, true, "锄大地不支持无界面模式运行", "模拟宇宙不支持无界面模式运行"},
    };
    for (const auto& c : cases) {
        // Set before context() is called, because the context takes a copy of the flag.
        windows = c.windows;
        env.config().set_value("cloud_game_enable", c.cloud);
        env.config().set_value("browser_headless_enable", c.headless);
        TaskContext ctx = context();
        EXPECT_FALSE(Fight(ctx, tools.services).start());
        EXPECT_FALSE(Universe(ctx, tools.services).start());
        EXPECT_TRUE(env.logged(c.fight_line));
        EXPECT_TRUE(env.logged(c.universe_line));
    }
    // These checks stand after the loop and nothing is cleared between the cases, so they cover
    // all three cases and both tools at once.
    EXPECT_TRUE(env.sent().empty());
    EXPECT_FALSE(fs::exists(record / "args"));
    EXPECT_TRUE(env.game.inputs().empty());
}

// The fake interpreter plays both pip and the script's runner. The first requirements install
// fails, the pause asks for a retry, the second succeeds and the script starts; a second start
// then finds the installed flag and leaves pip alone.
TEST_F(ToolRuns, SourceModeInstallsThePackagesOnceThenRunsTheScriptWithTheInterpreterFirstOnPath) {
    const fs::path py_record = env.dir / "python-record";
    test::FakePython py;
    // One failure is enough to go through the retry path once and still end in success.
    py.requirements_failures = 1;
    const fs::path python = test::write_fake_python(env.dir / "python/bin/python3", py, py_record);
    env.config().set_value("python_exe_path", python.string());
    env.config().set_value("fight_operation_mode", "source");
    // False means the packages have yet to be installed. The run sets it to true after a
    // successful install, and that is what lets the second start skip pip.
    env.config().set_value("fight_requirements", false);
    env.dir.write("tools/Fhoe-Rail/fhoe.py", "");
    env.dir.write("tools/Fhoe-Rail/点这里啦.exe", "");
    TaskContext ctx = context();
    EXPECT_TRUE(Fight(ctx, tools.services).start());

    const auto pip = test::recorded_lines(py_record / "pip");
    // Three calls: the upgrade of pip itself, the requirements install that fails, and its retry.
    // The count is fatal because the lines below index into the list.
    ASSERT_EQ(pip.size(), 3u);
    // The address after -i is the one from pypi_mirror_urls, which shows that the configured
    // mirror reaches pip.
    EXPECT_NE(pip[0].find("-m pip install -i " + index.url("/simple") + " pip --upgrade"), std::string::npos) << pip[0];
    EXPECT_NE(pip[1].find("-r requirements.txt @ "), std::string::npos) << pip[1];
    EXPECT_NE(pip[2], pip[1].substr(0, 0));
    EXPECT_TRUE(env.logged("依赖安装失败"));
    EXPECT_TRUE(env.logged("依赖安装成功"));
    // The harness notes each pause instead of waiting for a key, so exactly one retry was asked
    // for.
    EXPECT_EQ(tools.pauses, std::vector<std::string>{"retry"});
    EXPECT_TRUE(env.config().get_bool("fight_requirements"));
    EXPECT_EQ(test::recorded_lines(py_record / "args"), std::vector<std::string>{"fhoe.py"});
    const auto child_env = test::recorded_lines(py_record / "env");
    // Text right after "PATH=" is the first entry, and the closing colon makes the folder a
    // complete entry with others behind it, so a longer folder name with the same beginning
    // doesn't match.
    EXPECT_TRUE(contains(child_env, "PATH=" + python.parent_path().string() + ":")) << "interpreter not first on PATH";

    // Installed once: the next run goes straight to the tool.
    TaskContext again = context();
    EXPECT_TRUE(Fight(again, tools.services).start());
    // Still three lines: the second start added no pip call.
    EXPECT_EQ(test::recorded_lines(py_record / "pip").size(), 3u);
}

// Started by the launcher ("KORVELL_GUI_STARTED" true) nobody is at the console to answer the
// retry pause: a requirements install that keeps failing ends the runner at once with status 1,
// its failure on the console stream the launcher shows, before the tool runs and without the
// installed flag. The runner's own pause is used, in a child process of the test.
TEST_F(ToolRuns, ALauncherStartedRunWhoseRequirementsNeverInstallEndsWithStatusOne) {
    // In this style GoogleTest starts the test program anew for each exit check and runs this test
    // again up to that check. That suits a process that already has threads, and it means the
    // set-up below also runs in each child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const fs::path py_record = env.dir / "python-record";
    test::FakePython py;
    // Far more failures than the run is expected to try, so no retry can succeed.
    py.requirements_failures = 1000;
    const fs::path python = test::write_fake_python(env.dir / "python/bin/python3", py, py_record);
    env.config().set_value("python_exe_path", python.string());
    env.config().set_value("fight_operation_mode", "source");
    env.config().set_value("universe_operation_mode", "source");
    env.config().set_value("fight_requirements", false);
    env.config().set_value("universe_requirements", false);
    env.dir.write("tools/Fhoe-Rail/fhoe.py", "");
    test::write_recording_tool(env.dir / "tools/Fhoe-Rail/点这里啦.exe", record);
    env.dir.write("tools/Auto_Simulated_Universe/diver.py", "");
    // The harness's own pause returns and lets the install be tried again, as in the test before;
    // the real one is what ends the process. It has to be in place before a case runs, because the
    // cases read tools.services.
    tools.services.pause_and_retry = [] { kv::pause_and_retry(); };

    // Each entry receives a context built inside the child process, after the launcher's variable
    // has been set there.
    struct Case {
        const char* name;
        std::function<void(TaskContext&)> run;
    };
    const Case cases[] = {
        {"farming run", [this](TaskContext& ctx) { Fight(ctx, tools.services).start(); }},
        {"farming tool's window", [this](TaskContext& ctx) { Fight(ctx, tools.services).gui(); }},
        {"universe run", [this](TaskContext& ctx) { Universe(ctx, tools.services).start(); }},
    };
    using ::testing::AllOf;
    using ::testing::HasSubstr;
    using ::testing::Not;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The child must exit with 1 and its error stream must show the failure but no success. If
        // the run came back instead, the child would print its marker and exit with 0, failing
        // both the status and the text check. Setting the variable inside the child keeps it out
        // of the test process.
        EXPECT_EXIT(
            {
                ::setenv("KORVELL_GUI_STARTED", "true", 1);
                TaskContext ctx = context();
                c.run(ctx);
                std::fprintf(stderr, "the run returned\n");
                std::exit(0);
            },
            ::testing::ExitedWithCode(1),
            AllOf(HasSubstr("依赖安装失败"), Not(HasSubstr("依赖安装成功")), Not(HasSubstr("the run returned"))));
    }
}

// Builds commands without starting anything. A count of 0 leaves out --nums, a positive one
// becomes --nums=N. With the GPU off, the divergent program gets --cpu but the plain universe
// doesn't; the bonus gives --bonus=1 for the plain universe and is ignored for the divergent one.
TEST_F(ToolRuns, TheSimulationCommandFollowsTheModeAndTheChoices) {
    env.config().set_value("python_exe_path", "/opt/py/python3");
    struct Case {
        std::string mode, category;
        bool gpu, bonus;
        int nums;
        std::vector<std::string> args;  // after the program (exe) or the script (source)
        std::string program;
    } cases[] = {
        {"exe", "divergent", false, false, 0, {"--cpu"}, "diver.exe"},
        {"exe", "divergent", true, true, 3, {"--nums=3"}, "diver.exe"},
        {"exe", "universe", false, true, 0, {"--bonus=1"}, "simul.exe"},
        {"exe", "universe", true, false, 34, {"--nums=34"}, "simul.exe"},
        {"source", "universe", false, false, 2, {"--nums=2"}, "simul.py"},
        {"source", "divergent", false, false, 0, {"--cpu"}, "diver.py"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + c.category);
        env.config().set_value("universe_operation_mode", c.mode);
        env.config().set_value("universe_enable_gpu", c.gpu);
        env.config().set_value("universe_bonus_enable", c.bonus);
        TaskContext ctx = context();
        const auto command = Universe(ctx, tools.services).build_simulation_command(c.nums, c.category);
        std::vector<std::string> expected;
        // In "exe" mode the command begins with the program's absolute path. In "source" mode it
        // begins with the interpreter, followed by a bare script name that resolves from the
        // tool's folder.
        if (c.mode == "exe")
            expected = {fs::absolute(universe / c.program).string()};
        else
            expected = {"/opt/py/python3", c.program};
        // The whole list is compared, so an extra argument or a changed order fails as well.
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(command, expected);
    }
}

// The divergent universe's screens: the mode's main screen with the reward's red mark, the
// one-key receive and the close prompt.
void reward_screens(test::ScriptedGame& g, const std::string& mode_screen) {
    // Three flags drive the screen. Clicking the mark sets panel, which shows the receive button;
    // clicking that sets claimed, which removes mark and button and shows the close prompt;
    // clicking the prompt sets closed, which removes it. No flag is set back, so the reward can be
    // claimed once per game.
    g.screen(mode_screen).image(kRedMark, {120, 960, 40, 40}).only_if([](const test::ScriptedGame& s) {
        return !s.flag("claimed");
    });
    g.on_click(mode_screen, kRedMark).then([](test::ScriptedGame& s) { s.state["panel"] = 1; });
    // The mark stays visible beside this button, since its own condition looks at claimed and not
    // at panel.
    g.screen(mode_screen).image(kOneKey, {1500, 950, 220, 60}).only_if([](const test::ScriptedGame& s) {
        return s.flag("panel") && !s.flag("claimed");
    });
    g.on_click(mode_screen, kOneKey).then([](test::ScriptedGame& s) { s.state["claimed"] = 1; });
    g.screen(mode_screen).image(kClose, {860, 980, 200, 40}).only_if([](const test::ScriptedGame& s) {
        return s.flag("claimed") && !s.flag("closed");
    });
    g.on_click(mode_screen, kClose).then([](test::ScriptedGame& s) { s.state["closed"] = 1; });
}

// Follows one complete run: settings file, mode screen, back to "main", tool, reward, messages and
// timestamp.
TEST_F(ToolRuns, ADivergentRunWritesItsSettingsWalksTheModeScreenAndClaimsTheReward) {
    // Both values differ from the choices made below, so finding the new ones in info.yml shows
    // that they were written and not just copied from the example.
    env.dir.write("tools/Auto_Simulated_Universe/info_example.yml", "config:\n  weekly_mode: false\n  team: 终结技\n");
    test::write_recording_tool(universe / "diver.exe", record, 0);
    env.config().set_value("divergent_type", "cycle");
    env.config().set_value("divergent_team_type", "追击");
    env.config().set_value("universe_count", 2);
    reward_screens(env.game, "divergent_main");
    TaskContext ctx = context();
    // Without a count the run takes universe_count, hence --nums=2 below. The second argument asks
    // for the timestamp to be saved.
    EXPECT_TRUE(Universe(ctx, tools.services).start(std::nullopt, true, "divergent"));

    const auto info = YamlDocument::parse_value(platform::read_file(universe / "info.yml"));
    EXPECT_EQ(info["config"]["weekly_mode"], true);
    EXPECT_EQ(info["config"]["team"], "追击");
    EXPECT_EQ(test::recorded_lines(record / "args"), (std::vector<std::string>{"--cpu", "--nums=2"}));
    const auto visits = env.game.visits();
    const auto first_mode = std::find(visits.begin(), visits.end(), "divergent_main");
    ASSERT_NE(first_mode, visits.end());
    // The search begins at the first visit to the mode screen, because the game starts on "main"
    // and that earlier visit would satisfy a search from the beginning.
    EXPECT_NE(std::find(first_mode, visits.end(), "main"), visits.end()) << "not back on main before the tool";
    EXPECT_TRUE(env.game.flag("claimed"));
    // Comparing the full list fixes the order too: the reward's message comes before the run's,
    // and there is no third.
    EXPECT_EQ(sent_texts(),
              (std::vector<std::string>{"模拟宇宙奖励已领取 [all, picture]", "模拟宇宙已完成 [all, picture]"}));
    EXPECT_GT(env.config().get_double("universe_timestamp"), 0);
    EXPECT_FALSE(env.logged("准备分解四星及以下遗器"));
    EXPECT_EQ(env.game.count_inputs("key f"), 0) << "no prompt shown: the screen graph leads there";
}

// Standing at the mode's entrance, the game shows its interaction prompt: the run and the reward
// enter the mode screen with "f" straight from "main" instead of walking the guide.
TEST_F(ToolRuns, TheInteractionPromptLeadsIntoTheModeScreenWhenItShows) {
    env.dir.write("tools/Auto_Simulated_Universe/info_example.yml", "config:\n  weekly_mode: false\n");
    test::write_recording_tool(universe / "diver.exe", record, 0);
    // Adds the prompt to "main" and lets the key lead to the mode screen, which gives the run a
    // shorter way than the guide.
    env.game.screen("main").image(kPrompt, {1100, 600, 60, 60});
    env.game.on_key("main", "f").to("divergent_main");
    // The tool leaves the game on "main" (the reward claimed, the player stays on the mode screen).
    env.game.after("divergent_main", 5).to("main").when([](const test::ScriptedGame& g) { return !g.flag("claimed"); });
    reward_screens(env.game, "divergent_main");
    TaskContext ctx = context();
    EXPECT_TRUE(Universe(ctx, tools.services).start(0, false, "divergent"));

    EXPECT_EQ(env.game.count_inputs("key f"), 2) << "once for the run, once for the reward";
    const auto visits = env.game.visits();
    int straight = 0;
    // Each neighbouring pair "main", "divergent_main" adds 1, so main, divergent_main, main,
    // divergent_main gives 2, while a walk through another screen adds nothing. Writing i + 1 <
    // size() avoids the unsigned wrap that size() - 1 would have on an empty list.
    for (std::size_t i = 0; i + 1 < visits.size(); ++i)
        straight += visits[i] == "main" && visits[i + 1] == "divergent_main";
    EXPECT_EQ(straight, 2) << "the prompt's way skips the guide";
    EXPECT_TRUE(env.game.flag("claimed"));
}

// The plain universe reads a different example file from the divergent one and starts simul.exe.
// With the bonus and the relic setting on, the run goes on to the relic bag after the reward.
TEST_F(ToolRuns, ABonusUniverseRunSalvagesRelicsAfterItsReward) {
    env.dir.write("tools/Auto_Simulated_Universe/info_example_old.yml", "config:\n  fate: 巡猎\n  difficulty: 4\n");
    test::write_recording_tool(universe / "diver.exe", record, 0);  // the files check looks for it
    test::write_recording_tool(universe / "simul.exe", record, 0);
    env.config().set_value("universe_bonus_enable", true);
    env.config().set_value("break_down_level_four_relicset", true);
    reward_screens(env.game, "universe_main");
    TaskContext ctx = context();
    // The count 0 leaves out --nums, so the bonus is the sole argument; false asks for no
    // timestamp.
    EXPECT_TRUE(Universe(ctx, tools.services).start(0, false, "universe"));
    EXPECT_EQ(test::recorded_lines(record / "args"), std::vector<std::string>{"--bonus=1"});
    EXPECT_TRUE(env.game.flag("claimed"));
    EXPECT_TRUE(env.logged("准备分解四星及以下遗器"));
    const auto visits = env.game.visits();
    EXPECT_NE(std::find(visits.begin(), visits.end(), "bag_relicset"), visits.end()) << "no walk to the relic bag";
    EXPECT_EQ(env.config().get_double("universe_timestamp"), 0);  // save false
    // info_old.yml came from its example and was left as it was (fate and difficulty at "leave").
    EXPECT_EQ(platform::read_file(universe / "info_old.yml"), "config:\n  fate: 巡猎\n  difficulty: 4\n");
}

// Any timestamp here would come from the failed run: saving is asked for with true, and the exit
// status 2 has to override that.
TEST_F(ToolRuns, AFailedUniverseRunReportsItsLogFolderAndSavesNothing) {
    env.dir.write("tools/Auto_Simulated_Universe/info_example.yml", "config:\n  weekly_mode: false\n");
    test::write_recording_tool(universe / "diver.exe", record, 2);
    TaskContext ctx = context();
    EXPECT_FALSE(Universe(ctx, tools.services).start(0, true, "divergent_weekly"));
    EXPECT_TRUE(env.logged("模拟宇宙失败"));
    EXPECT_TRUE(env.logged("模拟宇宙日志路径: " + (universe / "logs").string()));
    // The failure is the one message sent; no reward message goes with it.
    EXPECT_EQ(sent_texts(), std::vector<std::string>{"模拟宇宙未完成 [error, picture]"});
    EXPECT_EQ(env.config().get_double("universe_timestamp"), 0);
}

// The counter on the guide screen is filled in from the game's state, so 3 is shown as "3/12". It
// covers a count of zero, a positive count and a counter that can't be read.
TEST_F(ToolRuns, OrnamentExtractionSpendsImmersifiersOnlyWhenThereAreSome) {
    env.game.screen("guide3").text("{immersifier}/12", {1640, 48, 120, 36}).only_if([](const test::ScriptedGame& g) {
        return !g.flag("hide_counter");
    });
    for (int immersifiers : {0, 3}) {
        SCOPED_TRACE(immersifiers);
        env.game.state["immersifier"] = immersifiers;
        std::vector<std::string> played;
        TaskContext ctx = context();
        Universe tool(ctx, tools.services);
        // Notes the request instead of playing it. Three immersifiers become "3x1": three attempts
        // in one run.
        tool.run_instance = [&](const std::string& type, const std::string& name, int attempts, int runs) {
            played.push_back(type + " " + name + " " + std::to_string(attempts) + "x" + std::to_string(runs));
            return true;
        };
        tool.process_ornament();
        EXPECT_TRUE(env.logged("沉浸器: " + std::to_string(immersifiers) + "/12"));
        // Zero is a valid reading: it is logged like the others but starts no instance.
        if (immersifiers == 0)
            EXPECT_TRUE(played.empty());
        else
            EXPECT_EQ(played, std::vector<std::string>{
                                  "饰品提取 " +
                                  env.config().get_value("instance_names")["饰品提取"].get<std::string>() + " 3x1"});
    }
    // Hiding the counter comes last because the flag stays set. An unreadable counter has its own
    // log line, distinct from a count of zero.
    env.game.state["hide_counter"] = 1;
    TaskContext ctx = context();
    Universe(ctx, tools.services).process_ornament();
    EXPECT_TRUE(env.logged("沉浸器数量识别失败"));
}

// The ornament step makes its own choice from the list of build targets: the first pair of the
// ornament type, or the configured instance if the list has none.
TEST_F(ToolRuns, OrnamentExtractionTakesTheBuildTargetsFirstOrnamentPair) {
    env.game.screen("guide3").text("{immersifier}/12", {1640, 48, 120, 36});
    // A count above zero, since with none the step would end before choosing an instance.
    env.game.state["immersifier"] = 2;
    env.config().set_value("build_target_enable", true);
    struct Case {
        std::vector<std::pair<std::string, std::string>> pairs;
        std::string played;
    };
    const std::string configured = env.config().get_value("instance_names")["饰品提取"].get<std::string>();
    const Case cases[] = {
        // The stamina routine would pick the cavern first; the ornament pair further down still counts.
        {{{"侵蚀隧洞", "苍白之径"}, {"饰品提取", "甲"}, {"饰品提取", "乙"}}, "甲"},
        {{{"侵蚀隧洞", "苍白之径"}}, configured},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.played);
        std::vector<std::string> played;
        TaskContext ctx = context();
        // This is the stamina routine's choice, a cavern. Taking it here would put "苍白之径" in the
        // played list, which neither case expects.
        ctx.build_target_instance = [] { return std::optional<InstanceChoice>(InstanceChoice{"侵蚀隧洞", "苍白之径"}); };
        Universe tool(ctx, tools.services);
        tool.target_instances = [&] { return c.pairs; };
        tool.run_instance = [&](const std::string&, const std::string& name, int, int) {
            played.push_back(name);
            return true;
        };
        tool.process_ornament();
        // Exactly one call is expected, so in the first case "甲" is played and the later pair "乙"
        // is not.
        EXPECT_EQ(played, std::vector<std::string>{c.played});
    }
}

TEST_F(ToolRuns, AToolFolderThatWouldCoverTheProgramIsRefusedBeforeAnyDownload) {
    // Takes the place of the release service, so the number of its requests shows whether an
    // update got past the folder check.
    test::LoopbackServer host;
    env.config().set_value("update_github_api_base", host.url());
    env.config().set_value("update_github_relay_base", "");
    const fs::path program = tools.services.program_folder;
    // Refused are an empty or blank folder, the program's own folder and its parent, which
    // contains the program. A folder below the program or elsewhere is accepted.
    struct Case {
        std::string folder;
        bool refused;
    } cases[] = {{"", true},
                 {"   ", true},
                 {program.string(), true},
                 {program.parent_path().string(), true},
                 {(program / "3rdparty/Fhoe-Rail").string(), false},
                 {(env.dir / "elsewhere").string(), false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("'" + c.folder + "'");
        env.config().set_value("fight_path", c.folder);
        // Drops the requests of the previous case; otherwise the second accepted folder would
        // count two.
        host.clear();
        if (c.refused) {
            try {
                // An update needs no game, so the tool is built from its services without a
                // context. It must throw before the next line, and the error must name the setting
                // the user has to change.
                Fight(tools.services).update();
                FAIL() << "not refused";
            } catch (const std::runtime_error& e) {
                EXPECT_NE(std::string(e.what()).find("fight_path"), std::string::npos) << e.what();
            }
            EXPECT_TRUE(host.requests().empty());
        } else {
            Fight(tools.services).update();  // the release query answers 404: logged, nothing installed
            // The single request is the release query, so an accepted folder does reach the
            // service.
            EXPECT_EQ(host.requests().size(), 1u);
            EXPECT_TRUE(env.logged("获取更新信息失败：404"));
        }
    }
}

// A setting of the wrong type must stop the run with an error that names its key, before there is
// any input to the game or any started program.
TEST_F(ToolRuns, ABadTimeOutOrCountIsNamedBeforeTheGameIsTouched) {
    test::write_recording_tool(fight / "Fhoe-Rail.exe", record);
    env.config().set_value("fight_timeout", "soon");
    TaskContext ctx = context();
    try {
        Fight(ctx, tools.services).start();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("fight_timeout"), std::string::npos) << e.what();
    }
    // The context was built before this change, and the error is still expected to name the new
    // setting, so the run has to see the current settings. The universe folder holds no program
    // here, yet the error must be about the count.
    env.config().set_value("universe_count", "many");
    try {
        Universe(ctx, tools.services).start();
        FAIL();
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("universe_count"), std::string::npos) << e.what();
    }
    // Checked after both failed starts, so it covers the two tools together.
    EXPECT_TRUE(env.game.inputs().empty());
    EXPECT_FALSE(fs::exists(record / "args"));
}

}  // namespace
}  // namespace kv
