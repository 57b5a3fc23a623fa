// The game front ends on fake desktops: window lookup, foreground switching, after-finish
// actions (always through the recording power actions), the user's script and ending the game
// by name on real child processes.
#include "module/game/local_game_controller.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "module/automation/cloud_capture_source.h"
#include "module/automation/game_backends.h"
#include "module/automation/input_base.h"
#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/game/game_controller.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/fake_clipboard.h"
#include "platform/fake_clock.h"
#include "platform/fake_desktop_input.h"
#include "platform/fake_power_actions.h"
#include "platform/fake_window_system.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/env_guard.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/eventually.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using platform::PowerAction;
using platform::WindowInfo;

// Serves both as the configured title and as the title of the fake windows, so a window made with
// it matches unless its class differs.
const std::string kTitle = "崩坏：星穹铁道";

// Polls outside processes in real time, bounded.
using test::eventually;

// A file that doesn't exist yet gives an empty list, because reading from the unopened stream
// stops at once. Callers can thus poll it before a script has written anything.
std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Makes a visible window that isn't marked minimised; a test that needs another state changes the
// result before putting it in a list.
WindowInfo window(platform::WindowId id, const std::string& title, const std::string& wm_class,
                  platform::Rect client = {0, 0, 1920, 1080}) {
    WindowInfo w;
    w.id = id;
    w.title = title;
    w.wm_class = wm_class;
    w.visible = true;
    w.client = client;
    return w;
}

// A window manager that takes `answer_after` questions before it reports the activation, and
// never when `never` is set.
class SlowWindowManager final : public platform::WindowSystem {
public:
    std::vector<WindowInfo> windows;
    // Counts down with each `active_window` query made after an activation. With 3, the next three
    // queries return 0 and the fourth returns the requested window.
    int answer_after = 0;
    bool never = false;
    int activations = 0;
    // Stays 0 until `activate` is called. Queries before that return 0 without using up
    // `answer_after`.
    platform::WindowId asked = 0;

    std::vector<WindowInfo> list_windows() override { return windows; }
    std::optional<WindowInfo> window_info(platform::WindowId id) override {
        for (const auto& w : windows)
            if (w.id == id) return w;
        return std::nullopt;
    }
    platform::Size primary_screen_size() override { return {1920, 1080}; }
    bool restore(platform::WindowId) override { return true; }
    // Accepts any id and reports success at once, whatever `active_window` says later. This is
    // what makes the caller check the result instead of relying on the return value.
    bool activate(platform::WindowId id) override {
        ++activations;
        asked = id;
        return true;
    }
    platform::WindowId active_window() override {
        if (never || asked == 0) return 0;
        return answer_after-- > 0 ? 0 : asked;
    }
};

// Holds a scratch configuration, a log and the fakes that the controllers under test act on. Tests
// set options through `cfg()`, build a controller with `desktop()` and then look at what the fakes
// and the log recorded. Since the desktop refers to the fakes and does not copy them, the fixture
// must outlive its controllers.
class GameControllerTest : public ::testing::Test {
protected:
    GameControllerTest()
        : config(dir / "config", "game_path: \"\"\ngame_process_name: \"\"\ngame_title_name: " + kTitle +
                                     "\nscript_path: \"\"\ncloud_game_enable: false\n") {
        // `shutdown` also ends the game by process name, so the name must match nothing real. The
        // pid keeps it distinct from other processes and from parallel test runs.
        absent_game = "kv-absent-game-" + std::to_string(::getpid());
        cfg().set_value("game_process_name", absent_game);
    }

    Config& cfg() { return config.get(); }
    GameDesktop desktop(platform::WindowSystem* ws = nullptr) {
        GameDesktop d;
        // The choice is made here and the raw pointer captured by value, so the window system
        // passed in must live as long as the desktop made from it. Null selects the fixture's own
        // fake.
        platform::WindowSystem* target = ws ? ws : &windows;
        d.windows = [target]() -> platform::WindowSystem& { return *target; };
        d.clipboard = [this]() -> platform::Clipboard& { return clipboard; };
        d.input = [this]() -> platform::DesktopInput& { return input; };
        d.clock = [this]() -> platform::Clock& { return clock; };
        d.power = [this]() -> platform::PowerActions& { return power; };
        return d;
    }
    // Reads the file afresh at every call, so lines written since the last check are included.
    std::string logged() { return platform::read_file(logger.file_path()); }
    bool logged(const std::string& text) { return logged().find(text) != std::string::npos; }

    // Must stay ahead of `config` and `logger`, which build their paths from it while being
    // initialised. Destruction runs in reverse, so both are gone before the directory object is.
    test::TempDir dir{"korvell-game"};
    test::ScratchConfig config;
    Logger logger{"DEBUG", 30, dir / "logs"};
    platform::FakeWindowSystem windows;
    platform::FakeClipboard clipboard;
    platform::FakeDesktopInput input;
    platform::FakeClock clock;
    platform::RecordingPowerActions power;
    std::string absent_game;
};

TEST_F(GameControllerTest, FindsTheWindowByClassAndExactTitle) {
    // Window 1 has the right title but the wrong class, window 2 the right class but a longer
    // title. Only window 3 satisfies both, and it comes last, so taking the first partial match
    // would fail.
    windows.windows = {window(1, kTitle, "chromium"), window(2, kTitle + " 助手", "UnityWndClass"),
                       window(3, kTitle, "UnityWndClass", {100, 50, 1600, 900})};
    LocalGameController game(cfg(), desktop(), &logger);
    EXPECT_EQ(game.window_class(), "UnityWndClass");
    EXPECT_EQ(game.get_window_handle(), 3u);
    EXPECT_TRUE(game.is_game_running());
    EXPECT_EQ(game.get_resolution(), (GameControllerBase::Size{1600, 900}));

    // Takes away window 3, the only match. The same controller must now report nothing, so neither
    // handle nor size may be remembered from the calls above.
    windows.windows.pop_back();
    EXPECT_EQ(game.get_window_handle(), 0u);
    EXPECT_FALSE(game.is_game_running());
    EXPECT_EQ(game.get_resolution(), std::nullopt);
    EXPECT_TRUE(logged("游戏窗口未找到"));

    // No display at all: not running, and switching reports the error instead of raising.
    GameDesktop broken = desktop();
    // The callback throws only when it is called, so building the controller succeeds and the
    // error first appears inside its methods.
    broken.windows = []() -> platform::WindowSystem& { throw std::runtime_error("no display"); };
    LocalGameController headless(cfg(), broken, &logger);
    EXPECT_FALSE(headless.is_game_running());
    EXPECT_FALSE(headless.switch_to_game());
    EXPECT_TRUE(logged("激活窗口时发生错误：no display"));
}

TEST_F(GameControllerTest, SwitchToGameRestoresAndActivatesOrReportsWhy) {
    LocalGameController game(cfg(), desktop(), &logger);
    EXPECT_FALSE(game.switch_to_game());
    EXPECT_TRUE(logged("窗口未找到"));
    // A missing window is an ordinary result with its own message, kept apart from the message for
    // exceptions raised while switching.
    EXPECT_FALSE(logged("激活窗口时发生错误"));
    EXPECT_TRUE(windows.activated.empty());

    auto minimised = window(9, kTitle, "UnityWndClass");
    minimised.minimized = true;
    // Another window is listed first and active at the start, so the switch has to both pick the
    // right one and change the active window.
    windows.windows = {window(4, "其他", "xterm"), minimised};
    windows.active = 4;
    EXPECT_TRUE(game.switch_to_game());
    // Comparing the whole list shows that the game window was restored exactly once and the other
    // one was left alone.
    EXPECT_EQ(windows.restored, std::vector<platform::WindowId>{9});
    EXPECT_EQ(windows.active, 9u);
    // Waits go to the fake clock, which records them in seconds, so the pause can be checked
    // without parsing logs or timing the test.
    EXPECT_EQ(clock.sleeps().front(), 0.1);
    EXPECT_TRUE(logged("窗口已切换到前台"));
}

TEST_F(GameControllerTest, ForegroundRetryWaitsForTheWindowManagerAndGivesUpBounded) {
    // 0 is the empty id, and 77 is an id that no window in the fake has. Both must throw with the
    // id in the message; the `ADD_FAILURE` line is reached only when nothing was thrown.
    for (platform::WindowId bad : {platform::WindowId{0}, platform::WindowId{77}}) {
        try {
            GameControllerBase::set_foreground_window_with_retry(windows, clock, bad);
            ADD_FAILURE() << bad;
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Invalid window handle: " + std::to_string(bad));
        }
    }

    SlowWindowManager slow;
    slow.windows = {window(5, kTitle, "UnityWndClass")};
    // The first three queries answer 0 and the fourth names the window. A single activation at the
    // end shows that the caller keeps asking during that time instead of activating again.
    slow.answer_after = 3;
    GameControllerBase::set_foreground_window_with_retry(slow, clock, 5);
    EXPECT_EQ(slow.activations, 1);

    SlowWindowManager refusing;
    refusing.windows = slow.windows;
    refusing.never = true;
    // A separate clock, because the shared one already holds the waits of the calls above and
    // would spoil the sum below.
    platform::FakeClock fresh;
    try {
        GameControllerBase::set_foreground_window_with_retry(refusing, fresh, 5);
        ADD_FAILURE();
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Failed to set window foreground after multiple attempts");
    }
    // Giving up takes two activation attempts, and all their waits together must stay below two
    // seconds, so a stubborn window manager can't hang the caller.
    EXPECT_EQ(refusing.activations, 2);
    double waited = 0;
    for (double s : fresh.sleeps()) waited += s;
    EXPECT_LT(waited, 2.0);

    // The same refusal, now through the controller: the exception must not escape `switch_to_game`
    // but turn into false and a log line.
    LocalGameController game(cfg(), desktop(&refusing), &logger);
    EXPECT_FALSE(game.switch_to_game());
    EXPECT_TRUE(logged("激活窗口时发生错误：Failed to set window foreground after multiple attempts"));
}

TEST_F(GameControllerTest, AfterFinishActionsGoThroughThePowerActions) {
    // One row per action: the power actions expected on the fake, and whether the wait before a
    // system action applies. Exit, Loop and None expect neither a wait nor a power action, yet
    // still return true.
    struct Case {
        std::string action;
        std::vector<PowerAction> performed;
        bool waits;
    };
    for (const Case& c : {Case{"Shutdown", {PowerAction::Shutdown}, true}, Case{"Sleep", {PowerAction::Sleep}, true},
                          Case{"Hibernate", {PowerAction::Hibernate}, true},
                          Case{"Restart", {PowerAction::Restart}, true}, Case{"Logoff", {PowerAction::Logoff}, true},
                          Case{"TurnOffDisplay", {PowerAction::TurnOffDisplay}, true}, Case{"Exit", {}, false},
                          Case{"Loop", {}, false}, Case{"None", {}, false}}) {
        // Clears the actions recorded by the previous row; otherwise the exact comparison below
        // would also see those.
        power = {};
        platform::FakeClock fresh;
        GameDesktop d = desktop();
        // Replaces just the clock callback, so each row starts with no recorded waits while the
        // other fakes stay those of the fixture.
        d.clock = [&fresh]() -> platform::Clock& { return fresh; };
        LocalGameController game(cfg(), d, &logger);
        EXPECT_TRUE(game.shutdown(c.action)) << c.action;
        EXPECT_EQ(power.performed, c.performed) << c.action;
        // The braces make a list with the single value 60, not sixty elements. A waiting action
        // must therefore sleep once for the default 60 seconds, and the others not at all.
        EXPECT_EQ(fresh.sleeps(), c.waits ? std::vector<double>{60} : std::vector<double>{}) << c.action;
        EXPECT_TRUE(logged("游戏终止：" + absent_game));
        if (c.waits) {
            EXPECT_TRUE(logged("将在60秒后开始执行系统操作：" + c.action)) << c.action;
            EXPECT_TRUE(logged("执行系统操作：" + c.action)) << c.action;
        }
    }

    power = {};
    // Makes the fake refuse, so the test covers an action that fails after the wait: false is
    // returned and the log names both the action and the error text.
    power.fail_with = "systemctl: not found";
    LocalGameController game(cfg(), desktop(), &logger);
    // The second argument replaces the default wait; the logged announcement must show 5 seconds
    // rather than 60.
    EXPECT_FALSE(game.shutdown("Restart", 5));
    EXPECT_TRUE(logged("将在5秒后开始执行系统操作：Restart"));
    EXPECT_TRUE(logged("执行系统操作时发生错误：Restart, 错误：systemctl: not found"));

    // An unsupported script is a failed action, found after the full wait.
    cfg().set_value("script_path", dir.write("notes.txt", "hello\n").string());
    power = {};
    platform::FakeClock script_clock;
    GameDesktop d = desktop();
    d.clock = [&script_clock]() -> platform::Clock& { return script_clock; };
    LocalGameController scripted(cfg(), d, &logger);
    EXPECT_FALSE(scripted.shutdown("RunScript"));
    EXPECT_TRUE(power.performed.empty());
    EXPECT_EQ(script_clock.sleeps(), std::vector<double>{60});
    EXPECT_TRUE(logged("不支持的文件类型：.txt"));
}

TEST_F(GameControllerTest, RunScriptTakesShellCharactersInThePathLiterally) {
    test::EnvGuard env;
    // The log sits outside the script folder and reaches the script through the environment, so
    // its path never has to pass through the odd folder name.
    const fs::path marks = dir / "runs.log";
    env.set("KV_SCRIPT_MARK", marks.string());
    // Were this path ever pasted into a shell command, the parts after the semicolon and inside $(
    // ) would run and leave files named injected or injected2. Passed as a plain argument it is
    // just a folder name.
    const fs::path folder = dir / "my scripts; touch injected & $(touch injected2)";
    fs::create_directories(folder);
    // The script notes its folder; run with KV_SCRIPT_TAG it notes the tag instead.
    const std::string body = "#!/bin/sh\nprintf '%s\\n' \"${KV_SCRIPT_TAG:-$(pwd)}\" >> \"$KV_SCRIPT_MARK\"\n";
    // Kept to show that the script gets its own working folder without the test process changing
    // its own.
    const fs::path cwd_before = fs::current_path();

    struct Case {
        std::string name;
        bool executable;
        std::string started;
    };
    // The first script has no execute permission and an upper-case extension, so it must be
    // recognised as a shell script whatever the case. The second has no such extension but is
    // executable and starts directly. Both names carry their own `touch` commands.
    for (const Case& c : {Case{"run me; $(touch x) & y.SH", false, "已启动Shell脚本："},
                          Case{"go & $(touch x); `touch z`", true, "已启动可执行文件："}}) {
        // Clears the notes of the previous case, so the lines compared below come from this script
        // alone.
        fs::remove(marks);
        fs::path script = folder / c.name;
        std::ofstream(script) << body;
        if (c.executable) fs::permissions(script, fs::perms::owner_all);
        cfg().set_value("script_path", script.string());
        LocalGameController game(cfg(), desktop(), &logger);
        ASSERT_TRUE(game.run_script()) << c.name;
        EXPECT_TRUE(logged(c.started + script.string())) << c.name;
        // `run_script` may return before the script has written its line, so the test polls for it
        // instead of reading once.
        ASSERT_TRUE(eventually([&] { return !lines_of(marks).empty(); })) << c.name;
        // A run of the test's own, after run_script returned, marks the end: a second start by
        // run_script would have noted its folder before it.
        platform::ProcessSpec after{"/bin/sh", {script.string()}};
        after.env["KV_SCRIPT_TAG"] = "after";
        ASSERT_EQ(platform::run_process(after, 10).exit_code, 0);
        // Exactly two lines in this order: the script's folder, then the tag. `canonical` resolves
        // symbolic links, so a temporary directory reached through a link still compares equal to
        // what `pwd` printed.
        EXPECT_EQ(lines_of(marks), (std::vector<std::string>{fs::canonical(folder).string(), "after"})) << c.name;
    }
    EXPECT_EQ(fs::current_path(), cwd_before);
    // These names are the targets of the `touch` commands hidden in the paths. One such file
    // anywhere below the temporary directory means that a shell interpreted the path.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path()))
        for (const char* planted : {"injected", "injected2", "x", "z"})
            EXPECT_NE(entry.path().filename(), planted) << entry.path();
    // Injected commands could also have run in the test's own folder, so it is checked as well, by
    // direct lookup and not by walking the whole tree.
    for (const char* planted : {"injected", "injected2", "x", "z"}) EXPECT_FALSE(fs::exists(cwd_before / planted));

    cfg().set_value("script_path", (dir / "missing.sh").string());
    LocalGameController missing(cfg(), desktop(), &logger);
    EXPECT_FALSE(missing.run_script());
    EXPECT_TRUE(logged("指定的路径无效或不存在：" + (dir / "missing.sh").string()));
    cfg().set_value("script_path", "");
    LocalGameController none(cfg(), desktop(), &logger);
    // A blank setting means that there is no script, which differs from the missing file above:
    // `script_path` is empty and `run_script` simply returns false.
    EXPECT_EQ(none.script_path(), std::nullopt);
    EXPECT_FALSE(none.run_script());
}

// Starts with a scripted launcher: the first `failures` launches throw.
class ScriptedStart final : public LocalGameController {
public:
    using LocalGameController::LocalGameController;
    // Tested before it is decremented, so 2 makes two launches throw and a third would succeed.
    int failures = 0;
    std::vector<platform::ProcessSpec> launches;

protected:
    pid_t launch(const platform::ProcessSpec& spec) override {
        // Stored ahead of the throw so that a failed launch is counted and its folder can still be
        // checked.
        launches.push_back(spec);
        if (failures-- > 0) throw std::runtime_error("boom");
        return 4242;
    }
};

TEST_F(GameControllerTest, StartsDetachedInTheGameFolderThenFromTheCallersFolder) {
    cfg().set_value("game_path", (dir / "nowhere/StarRail.exe").string());
    ScriptedStart absent(cfg(), desktop(), &logger);
    EXPECT_FALSE(absent.start_game_process());
    // The existence check comes before any launch, so nothing is recorded for a missing file.
    EXPECT_TRUE(absent.launches.empty());
    EXPECT_TRUE(logged("游戏路径不存在：" + (dir / "nowhere/StarRail.exe").string()));

    // The "./" in the middle lets the check of `game_path` show that the stored path is
    // normalised, not used as typed.
    fs::path exe = dir.write("Star Rail/Game/./StarRail.exe", "");
    cfg().set_value("game_path", exe.string());
    // With 0 failures one launch is enough; with 1 the retry succeeds; with 2 both attempts fail
    // and the result is false. There is no third attempt, hence the launch count of two in both
    // failing cases.
    for (int failures : {0, 1, 2}) {
        ScriptedStart game(cfg(), desktop(), &logger);
        EXPECT_EQ(game.game_path(), (dir / "Star Rail/Game/StarRail.exe").string());
        game.failures = failures;
        EXPECT_EQ(game.start_game_process(), failures < 2) << failures;
        ASSERT_EQ(game.launches.size(), failures == 0 ? 1u : 2u);
        EXPECT_EQ(game.launches[0].program, game.game_path());
        EXPECT_TRUE(game.launches[0].args.empty());
        EXPECT_EQ(game.launches[0].cwd, dir / "Star Rail/Game");
        if (failures > 0) {
            // Only the retry drops the game folder; the first attempt above always carries it.
            EXPECT_TRUE(game.launches[1].cwd.empty());
        }
    }
    EXPECT_TRUE(logged("游戏启动：" + (dir / "Star Rail/Game/StarRail.exe").string()));
    EXPECT_TRUE(logged("启动游戏时发生错误：boom"));
}

TEST_F(GameControllerTest, CopyAndInputActOnTheDesktop) {
    LocalGameController game(cfg(), desktop(), &logger);
    game.copy("兑换码ABC");
    EXPECT_EQ(clipboard.content, "兑换码ABC");
    auto handler = game.get_input_handler();
    ASSERT_TRUE(handler);
    handler->mouse_click(30, 40);
    ASSERT_FALSE(input.events.empty());
    // The pointer is moved to the target before anything else happens, so the first recorded event
    // is the move to 30, 40.
    EXPECT_EQ(input.events.front(), "move 30 40");
    // The base class offers no input back end, so a front end that doesn't supply one gives null.
    EXPECT_FALSE(GameControllerBase(desktop()).get_input_handler());
}

TEST_F(GameControllerTest, TheSelectorFollowsTheStoreAtEveryCall) {
    // A bare front end without behaviour of its own; the test only compares its address to see
    // which one was selected.
    struct Cloud final : GameControllerBase {
        using GameControllerBase::GameControllerBase;
    } cloud(desktop());
    CloudGameSource source = [&cloud]() -> GameControllerBase& { return cloud; };
    LocalGameController local(cfg(), desktop(), &logger);

    EXPECT_EQ(&select_game_controller(cfg(), local, source), &local);
    cfg().set_value("game_title_name", "星穹铁道 2");
    // The path contains "..", and the value expected below has it folded away:
    // /opt/after/../tools/run.sh becomes /opt/tools/run.sh.
    cfg().set_value("script_path", "/opt/after/../tools/run.sh");
    EXPECT_EQ(&select_game_controller(cfg(), local, source), &local);
    // `local` was built before these settings changed, yet it shows the new title and script after
    // the selection, so a long-lived controller needs no rebuilding.
    EXPECT_EQ(local.window_name(), "星穹铁道 2");
    EXPECT_EQ(local.script_path(), "/opt/tools/run.sh");

    cfg().set_value("cloud_game_enable", true);
    EXPECT_EQ(&select_game_controller(cfg(), local, source), &cloud);
    EXPECT_EQ(&select_game_controller(cfg(), local, source), &cloud);
    // With the cloud edition switched on and no source given, the selector must throw. Falling
    // back to the local game would act on the wrong window.
    EXPECT_THROW(select_game_controller(cfg(), local, {}), std::runtime_error);

    cfg().set_value("cloud_game_enable", false);
    test::EnvGuard env;
    // The store says false at this point, so getting the cloud front end shows that the
    // environment variable takes precedence.
    env.set("KORVELL_CLOUD_GAME_ENABLE", "true");
    EXPECT_EQ(&select_game_controller(cfg(), local, source), &cloud);
}

TEST(GameControllerSelector, TheProcessWideFrontEndsNeedNoDisplay) {
    test::EnvGuard env;
    // Without DISPLAY, creating the shared front end and reading its names must still work; the
    // display may only be needed once a window is looked up.
    env.unset("KORVELL_CLOUD_GAME_ENABLE").unset("DISPLAY");
    EXPECT_EQ(&get_game_controller(), &local_game());
    EXPECT_EQ(local_game().window_name(), "崩坏：星穹铁道");
    EXPECT_EQ(local_game().window_class(), "UnityWndClass");

    struct Cloud final : GameControllerBase {
        using GameControllerBase::GameControllerBase;
    } cloud(GameDesktop::system());
    set_cloud_game_source([&cloud]() -> GameControllerBase& { return cloud; });
    env.set("KORVELL_CLOUD_GAME_ENABLE", "true");
    EXPECT_EQ(&get_game_controller(), &cloud);
    // The stored callback refers to `cloud`, a local of this test, while the source is
    // process-wide. It has to be cleared before the function ends, or later tests could call into
    // a destroyed object.
    set_cloud_game_source({});
}

// A program that never wired its game front ends (the launcher did not) leaves every facade
// without back ends: its screenshot tool failed with "游戏的输入方式尚未接入". After the wiring,
// each edition's back ends are reachable: no page capture for the local client, the cloud front
// end's page capture for the cloud edition.
TEST(GameControllerSelector, TheProgramsWiringGivesTheFacadesTheChosenFrontEnd) {
    // The back ends are shared by the whole process. Whatever was wired before is kept here and
    // put back at the end; if nothing was, the lookup throws and this stays empty.
    std::optional<GameBackends> previous;
    try {
        previous = game_backends();
    } catch (const std::runtime_error&) {
    }
    test::EnvGuard env;
    env.unset("DISPLAY");
    // Both registrations are emptied first, so the error for missing wiring appears whichever
    // tests ran earlier in the same process.
    set_game_backends({});
    set_cloud_game_source({});
    try {
        game_backends();
        ADD_FAILURE() << "back ends without any wiring";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "游戏的输入方式尚未接入");
    }

    wire_game_front_ends();
    struct Row {
        const char* cloud;
        bool page_capture;
    };
    // The wiring is done once, before the loop, while the variable changes in it. Both rows pass
    // only if the edition is decided at each lookup and not when wiring.
    for (const Row row : {Row{"false", false}, Row{"true", true}}) {
        SCOPED_TRACE(row.cloud);
        env.set("KORVELL_CLOUD_GAME_ENABLE", row.cloud);
        GameBackends backends;
        ASSERT_NO_THROW(backends = game_backends());
        EXPECT_TRUE(static_cast<bool>(backends.make_input));
        // The callback itself exists for both editions. For the local client it returns null, so
        // callers must check the returned pointer and not just the callback.
        ASSERT_TRUE(static_cast<bool>(backends.page_capture));
        CloudCaptureSource* page = backends.page_capture();
        EXPECT_EQ(page != nullptr, row.page_capture);
        if (row.page_capture) {
            // It must be the very object behind `cloud_game()`, not another capture source, so
            // that page capture and game control share one front end.
            EXPECT_EQ(page, dynamic_cast<CloudCaptureSource*>(&cloud_game()));
        }
    }
    set_cloud_game_source({});
    // Puts the earlier wiring back, or an empty set if there was none, so that tests running later
    // don't inherit this one's.
    set_game_backends(previous.value_or(GameBackends{}));
}

}  // namespace
}  // namespace kv
