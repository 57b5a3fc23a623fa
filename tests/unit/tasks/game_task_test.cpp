/*
 * Runs the game task's start, login, stop, loop wait and launcher updates against fakes, on a
 * clock that moves without real waiting. The fixture holds the shared state: a test sets fields,
 * scripted screens and config values, context() turns them into clients and callbacks, and the
 * task's actions come back as recorded strings, counters and clock sleeps. The callbacks read the
 * fixture when they are called, so a field must be set before the attempt that should see it.
 * Failures arrive as a process status from status_of, with the message in last_error. Several
 * tests play more than one scenario in a row, so they reset counters and lists or take a baseline
 * first.
 */
#include "tasks/game/game.h"

#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "main/runner.h"
#include "module/config/config.h"
#include "module/game/game_controller_base.h"
#include "module/game/wrong_resolution.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/fake_clock.h"
#include "platform/fake_power_actions.h"
#include "platform/files.h"
#include "support/scratch_config.h"
#include "support/connection_dialogs.h"
#include "support/scripted_game.h"
#include "support/temp_dir.h"
#include "tasks/game/game_ports.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using platform::PowerAction;

// Tests override single keys with set_value, so these values decide what a test leaves unsaid: the
// local client, resolution and auto battle settings written, no launcher update between attempts,
// and two hours as the limit for a game update.
const char* kGameTaskDefaults = R"(refresh_hour: 4
cloud_game_enable: false
start_game_timeout: 5
update_via_launcher: false
auto_set_resolution_enable: true
auto_battle_detect_enable: true
auto_set_game_path_enable: true
game_process_name: StarRail.exe
game_path: ""
after_finish: None
play_audio: false
loop_mode: power
power_limit: 240
scheduled_time: "04:00"
launcher_path: ""
launcher_process_name: launcher.exe
launcher_title_name: 米哈游启动器
update_game_timeout: 2
script_path: ""
notify_template:
  ContinueTime: "继续于 {time}"
  FullTime: "开拓力 {power}，回满于 {time}"
)";

// The local client of one attempt, recording what the start asks of it.
struct FakeLocal final : LocalClient {
    // Refers to the fixture's list because a client lives for one attempt; the record has to
    // outlast it so that counts such as three "stop" calls can run across attempts.
    std::vector<std::string>& calls;
    // Set from the fixture when the client is made. A start opens the window in this object alone,
    // so the next attempt begins again with the fixture's value.
    bool window_open = false;
    // When false, a start still reports success but switch_to_game keeps returning false, which is
    // how a window that never appears is played.
    bool window_comes_up = true;
    bool start_ok = true;
    // The window keeps this size; the check gives up on it as the real one does.
    std::optional<std::pair<int, int>> window_size;
    // Must be set before check_resolution meets a wrong size, since the check sleeps through this
    // pointer; context() sets it on the clients it makes.
    platform::FakeClock* clock = nullptr;
    explicit FakeLocal(std::vector<std::string>& c) : calls(c) {}
    bool switch_to_game() override {
        calls.push_back("switch");
        return window_open;
    }
    void check_resolution(int w, int h) override {
        calls.push_back("check " + std::to_string(w) + "x" + std::to_string(h));
        // With no size set the check passes at once, so tests that don't care about the resolution
        // need no set-up.
        if (!window_size || *window_size == std::pair{w, h}) return;
        // Five checks have four pauses between them, so i runs from 1 to 4 and 40 s pass on the
        // fake clock before the throw.
        for (int i = 1; i < 5; ++i) clock->sleep(10);
        throw WrongResolution("游戏分辨率不正确：游戏窗口为 " + std::to_string(window_size->first) + "x" +
                              std::to_string(window_size->second) + "，需要 " + std::to_string(w) + "x" +
                              std::to_string(h) + "（已检查 5 次）");
    }
    void change_resolution(int, int) override { calls.push_back("change_resolution"); }
    void change_auto_hdr(const std::string& s) override { calls.push_back("hdr " + s); }
    void restore_resolution() override { calls.push_back("restore_resolution"); }
    void restore_auto_hdr() override { calls.push_back("restore_hdr"); }
    void change_auto_battle(bool) override { calls.push_back("auto_battle"); }
    bool start_game_process() override {
        calls.push_back("start");
        // Both flags are needed: a failed start opens nothing, and a good start opens the window
        // only if it is meant to come up.
        if (start_ok && window_comes_up) window_open = true;
        return start_ok;
    }
    bool stop_game() override {
        calls.push_back("stop");
        window_open = false;
        return true;
    }
};

// The fixture owns one instance and hands it out by reference, so unlike the local client its
// stops add up over the attempts of a test.
struct FakeCloud final : CloudClient {
    bool start_ok = true, in_game = false, enter_ok = true;
    int stops = 0;
    bool start_game_process() override { return start_ok; }
    bool is_in_game() override { return in_game; }
    bool enter_cloud_game() override { return enter_ok; }
    bool stop_game() override { return ++stops, true; }
};

// The scripted game reports a click on an image by this same path, so the helper serves both to
// place an element on a screen and to name the expected click.
std::string img(const std::string& name) {
    return "./assets/images/screen/" + name;
}

// The active front end: a real base class on a fake clock and recording power actions.
struct TestFrontEnd final : GameControllerBase {
    int stops = 0;
    TestFrontEnd(platform::FakeClock& clock, platform::RecordingPowerActions& power, const std::string& script)
        : GameControllerBase(desktop(clock, power), script) {}
    // Static because it runs while the base class is still being constructed. The lambdas keep
    // references to the clock and the power actions, so both must outlive the front end.
    static GameDesktop desktop(platform::FakeClock& clock, platform::RecordingPowerActions& power) {
        GameDesktop d;
        d.clock = [&clock]() -> platform::Clock& { return clock; };
        d.power = [&power]() -> platform::PowerActions& { return power; };
        return d;
    }
    // Counts the request in place of closing a game; the after-finish table compares the count
    // with its game_stops column.
    bool stop_game() override { return ++stops, true; }
};

struct FakeLauncher final : LauncherClient {
    std::vector<std::string>& calls;
    bool window = true;
    explicit FakeLauncher(std::vector<std::string>& c) : calls(c) {}
    // The comma expression records the call first and then yields the result, so the list keeps
    // the order in which the launcher was used.
    bool start_game_process(const std::string& arg) override { return calls.push_back("start " + arg), true; }
    bool switch_to_game() override { return calls.push_back("switch"), window; }
    bool stop_game() override { return calls.push_back("stop"), true; }
};

// The launcher's screens: texts on show; a click moves to the next set, "after" probes later.
struct FakeLauncherEyes final : LauncherEyes {
    // The texts and the click map belong to the fixture. A click therefore changes what the
    // fixture holds, and eyes made later carry on from the screen the earlier ones left.
    std::set<std::string>& texts;
    std::map<std::string, std::set<std::string>>& on_click;
    std::vector<std::string>& clicks;
    FakeLauncherEyes(std::set<std::string>& t, std::map<std::string, std::set<std::string>>& o,
                     std::vector<std::string>& c)
        : texts(t), on_click(o), clicks(c) {}
    // A text that is not on show returns false and is not recorded, so the click list holds
    // successful clicks and not the probes that found nothing.
    bool click_text(const std::string& t) override {
        if (!texts.count(t)) return false;
        clicks.push_back(t);
        // A text without an entry leaves the screen as it is. With {"重试", {"开始游戏"}} in the map,
        // clicking "重试" replaces the whole set by "开始游戏".
        if (auto it = on_click.find(t); it != on_click.end()) texts = it->second;
        return true;
    }
    bool find_text(const std::string& t) override { return texts.count(t) > 0; }
    // Has to be a non-empty picture, because the notify callback in context() expects one.
    cv::Mat screenshot() override { return cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)); }
};

class GameTaskTest : public ::testing::Test {
protected:
    // front takes references to clock and power and a path under dir, which works because those
    // members are declared before it: members are built in declaration order, not in the order
    // written here.
    GameTaskTest() : config(dir / "config", kGameTaskDefaults), front(clock, power, (dir / "after.sh").string()) {
        std::ofstream(dir / "after.sh") << "#!/bin/sh\nexit 0\n";
        // The execute permission is needed for the RunScript action to run the file as a program
        // on a POSIX system.
        fs::permissions(dir / "after.sh", fs::perms::owner_all);
    }

    // Wires the task to the fixture through lambdas that capture this, so a context must not
    // outlive the test. Ports such as play_sound and close_connection_dialog are not set here;
    // tests that need them add them to their own copy.
    GameTaskContext context() {
        GameTaskContext c{config.get(), logger, clock, game_screen};
        // Makes a new client per call and copies the fixture's flags into it, so attempts counts
        // how often the start was tried.
        c.make_local = [this] {
            auto local = std::make_unique<FakeLocal>(local_calls);
            local->window_open = window_open;
            local->window_comes_up = window_comes_up;
            local->window_size = window_size;
            local->clock = &clock;
            ++attempts;
            return local;
        };
        c.cloud = [this]() -> CloudClient& { return cloud; };
        c.active = [this]() -> GameControllerBase& { return front; };
        // Counting the probes lets a test show that the screen was polled during a wait and not
        // looked at just once.
        c.current_screen = [this] {
            ++screen_probes;
            return known_screen;
        };
        c.read_stamina = [this] { return stamina; };
        c.stored_credentials = [this] { return credentials; };
        c.find_game_executable = [this](const std::string& name) -> std::optional<std::string> {
            // An empty name finds nothing even when running_exe is set, which keeps the configured
            // path from being replaced by some other process's.
            if (name.empty()) return std::nullopt;
            return running_exe;
        };
        c.flush_batch = [this](const std::string& extra, const std::string& level) {
            flushes.emplace_back(extra, level);
        };
        // Message and level are joined as "message|level", so one string comparison covers both.
        c.notify_with_image = [this](const std::string& m, const std::string& level, const cv::Mat& image) {
            EXPECT_FALSE(image.empty());
            notices.push_back(m + "|" + level);
        };
        c.exit_ocr = [this] { ++ocr_releases; };
        c.reload_config = [this] { ++reloads; };
        c.pause_on_success = [this] { ++pauses; };
        c.gui_started = [this] { return gui; };
        // Records the creation first, with path, process and title, so a list that stays empty
        // proves that no launcher was even made.
        c.make_launcher = [this](const std::string& path, const std::string& process, const std::string& title) {
            launcher_calls.push_back("new " + path + " " + process + " " + title);
            auto l = std::make_unique<FakeLauncher>(launcher_calls);
            l->window = launcher_window;
            return l;
        };
        c.make_launcher_eyes = [this](const std::string&) {
            return std::make_unique<FakeLauncherEyes>(launcher_texts, launcher_on_click, launcher_clicks);
        };
        c.registry_launcher_path = [this] { return registry_launcher; };
        return c;
    }
    // Returns a new task on the same fixture, so config values, screens and the clock carry over
    // from one call to the next.
    Game game() { return Game(context()); }
    Config& cfg() { return config.get(); }
    // What was clicked, by element name (or point), in order.
    std::vector<std::string> clicks() const {
        std::vector<std::string> out;
        // rfind with position 0 is a prefix test, and substr(6) drops "click " with its blank:
        // "click 登录" gives "登录".
        for (const auto& i : game_screen.inputs())
            if (i.rfind("click ", 0) == 0) out.push_back(i.substr(6));
        return out;
    }
    std::vector<std::string> typed() const {
        std::vector<std::string> out;
        for (const auto& i : game_screen.inputs())
            if (i.rfind("write ", 0) == 0) out.push_back(i.substr(6));
        return out;
    }
    // Searches the whole log file, so a line written by an earlier scenario of the same test still
    // matches, and a negative check covers everything logged up to that point.
    bool logged(const std::string& text) {
        return platform::read_file(logger.file_path()).find(text) != std::string::npos;
    }
    // Sums the sleeps recorded since the fixture was made; a second scenario has to subtract the
    // value taken before it.
    double slept() {
        double sum = 0;
        for (double s : clock.sleeps()) sum += s;
        return sum;
    }
    // Runs `f` and gives the process's status: the ExitRequest's, 1 for an error, -1 when it returned.
    template <class F>
    int status_of(F f) {
        // last_error is written in the std::exception branch alone, so after a return or an
        // ExitRequest it still holds the text of an earlier failure.
        try {
            f();
            return -1;
        } catch (const ExitRequest& e) {
            return e.status;
        } catch (const std::exception& e) {
            last_error = e.what();
            return 1;
        }
    }

    // Comes first because the config, the front end's script and the log directory build their
    // paths from it. It is also destroyed last, after the members that use those paths.
    test::TempDir dir{"korvell-gametask"};
    test::ScratchConfig config;
    Logger logger{"DEBUG", 30, dir / "logs"};
    platform::FakeClock clock;
    platform::RecordingPowerActions power;
    TestFrontEnd front;
    // Bound to the clock declared above it, so the order of these two members matters.
    test::ScriptedGame game_screen{clock};
    FakeCloud cloud;

    std::vector<std::string> local_calls, launcher_calls, launcher_clicks, notices;
    std::set<std::string> launcher_texts;
    std::map<std::string, std::set<std::string>> launcher_on_click;
    std::optional<std::string> registry_launcher;
    bool launcher_window = true;
    bool window_open = false, window_comes_up = true, known_screen = true, gui = false;
    // Left unset, the resolution check passes without comparing anything.
    std::optional<std::pair<int, int>> window_size;
    int attempts = 0, screen_probes = 0, ocr_releases = 0, reloads = 0, pauses = 0, stamina = 0;
    std::pair<std::optional<std::string>, std::optional<std::string>> credentials;
    std::optional<std::string> running_exe;
    std::vector<std::pair<std::string, std::string>> flushes;
    std::string last_error;
};

// ---- start ----

TEST_F(GameTaskTest, AWrongWindowSizeEndsTheStartAtOnceNamingBothSizes) {
    // The game's window is there but one pixel short each way; no later start changes that.
    for (bool open_before : {true, false}) {
        // An open window goes straight to the size check, while a closed one goes through the
        // launch first; both ways have to end in the same error after one attempt.
        window_open = open_before;
        window_size = std::pair{1919, 1079};
        attempts = 0;
        // The second round adds to the first round's sleeps, so the limit is checked on the
        // difference: 40 s for the check plus 20 s for the launch make 60.
        const double before = slept();
        EXPECT_EQ(status_of([&] { game().start_game(); }), 1);
        EXPECT_EQ(attempts, 1) << "the start was tried again for a size it cannot change";
        EXPECT_NE(last_error.find("1919x1079"), std::string::npos) << last_error;
        EXPECT_NE(last_error.find("1920x1080"), std::string::npos) << last_error;
        // One check's 40 s (and the launch's two 10 s pauses), not minutes of retries.
        EXPECT_LE(slept() - before, 60) << open_before;
    }
}

TEST_F(GameTaskTest, NoKnownScreenGivesUpAfterThreeAttemptsOfSixMinutesAsAnError) {
    window_open = true;  // the window is there, but the screen never becomes one we know
    known_screen = false;
    EXPECT_EQ(status_of([&] { game().start_game(); }), 1);
    EXPECT_EQ(attempts, 3);
    // One stop per attempt, the last one included, so a start that gives up does not leave the
    // game running.
    EXPECT_EQ(std::count(local_calls.begin(), local_calls.end(), "stop"), 3);
    // Each attempt waits 360 s probing once a second (plus the 1 s pause of the open window).
    EXPECT_NEAR(slept(), 3 * (360 + 1), 3);
    // Three attempts of about 360 probes each; 359 leaves room for one probe fewer at the edge of
    // the time-out, so at least 1077 are expected.
    EXPECT_GE(screen_probes, 3 * 359);
    EXPECT_TRUE(logged("获取当前界面超时"));

    // Through the runner's error path, the "game" action ends with status 1.
    RunnerActions actions;
    Game g = game();
    // The exception thrown by start() has to pass through the runner, which turns it into the
    // returned status.
    actions.game_start = [&] { g.start(); };
    std::istringstream in("\n\n");
    std::ostringstream out;
    Runner runner(cfg(), logger, actions, in, out);
    cfg().set_value("auto_update", true);
    CommandLine args;
    args.task = "game";
    EXPECT_EQ(runner.main(args), 1);
}

TEST_F(GameTaskTest, OpenWindowSkipsSettingsLaunchAndLoginButFollowsTheRunningGamesPath) {
    window_open = true;
    running_exe = "/games/sr/StarRail.exe";
    game().start_game();
    // The exact list also proves what did not happen: no settings written, no process started and
    // nothing to restore.
    EXPECT_EQ(local_calls, (std::vector<std::string>{"switch", "check 1920x1080"}));
    EXPECT_EQ(cfg().get_string("game_path"), "/games/sr/StarRail.exe");
    EXPECT_TRUE(logged("游戏路径更新成功：/games/sr/StarRail.exe"));
    EXPECT_TRUE(game_screen.inputs().empty());

    // An empty process name matches nothing: the path stays.
    cfg().set_value("game_process_name", "");
    // The process is now elsewhere, so a path that changed would show that the empty name had been
    // matched after all.
    running_exe = "/elsewhere/StarRail.exe";
    local_calls.clear();
    game().start_game();
    EXPECT_EQ(cfg().get_string("game_path"), "/games/sr/StarRail.exe");
}

TEST_F(GameTaskTest, LocalStartWritesSettingsLaunchesRestoresAndEntersTheGame) {
    game_screen.screen("door").image(img("click_enter.png"), {860, 900, 200, 60});
    game_screen.show("door");
    game().start_game();
    // Settings are changed before the client starts, as it has to come up with them, and put back
    // once the second switch finds the window. The size checks follow the restore.
    EXPECT_EQ(local_calls,
              (std::vector<std::string>{"switch", "change_resolution", "hdr disable", "auto_battle", "start", "switch",
                                        "restore_resolution", "restore_hdr", "check 1920x1080", "check 1920x1080"}));
    // The enter button, then the mouse pressed where the pointer rests (on the button).
    EXPECT_EQ(clicks(), (std::vector<std::string>{img("click_enter.png"), img("click_enter.png")}));
    // 10 s after the launch, 10 s after the window, 10 s after the enter button.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{10, 10, 10}));

    // With the settings switched off nothing is written; a window that never comes up puts back
    // what was changed and the attempt fails with the time-out.
    cfg().set_value("auto_set_resolution_enable", false);
    cfg().set_value("auto_battle_detect_enable", false);
    local_calls.clear();
    window_comes_up = false;
    EXPECT_EQ(status_of([&] { game().start_game(); }), 1);
    // The error names the window that was looked for.
    EXPECT_EQ(last_error, "切换到游戏超时：没有找到标题为 " + cfg().get_string("game_title_name") + " 的游戏窗口");
    EXPECT_EQ(std::count(local_calls.begin(), local_calls.end(), "change_resolution"), 0);
    // The restore runs in each of the three failed attempts although nothing was changed with the
    // setting off, so a client must accept a restore without a change before it.
    EXPECT_EQ(std::count(local_calls.begin(), local_calls.end(), "restore_resolution"), 3);
}

TEST_F(GameTaskTest, ExpiredLoginWithASavedAccountLogsInAndWithoutOneIsAnError) {
    // The login form: account and password, conditions, enter; then the welcome and the door.
    auto& g = game_screen;
    // The five screens form a chain in which a click leads to the next, so reaching "welcome"
    // proves that the login steps were done in order.
    g.screen("login").image(img("account_and_password.png"), {800, 500, 300, 60});
    g.screen("form")
        .image(img("account_field.png"), {800, 400, 300, 50})
        .image(img("password_field.png"), {800, 480, 300, 50});
    g.screen("conditions").image(img("agree_conditions.png"), {700, 700, 40, 40});
    g.screen("enter").image(img("enter_game.png"), {860, 800, 200, 60});
    g.screen("welcome")
        .image(img("welcome.png"), {760, 300, 400, 80})
        .image(img("click_enter.png"), {860, 900, 200, 60});
    g.on_click("login", img("account_and_password.png")).to("form");
    // Clicking the password field is what moves the form on, so the account has to be typed before
    // it. With form_frozen set the condition fails and the form stays on show.
    g.on_click("form", img("password_field.png")).to("conditions").when([](const test::ScriptedGame& s) {
        return !s.flag("form_frozen");
    });
    g.on_click("conditions", img("agree_conditions.png")).to("enter");
    g.on_click("enter", img("enter_game.png")).to("welcome");
    g.show("login");
    credentials = {"player@example.com", "s3cret-pass"};
    game().start_game();
    EXPECT_TRUE(logged("检测到登录过期，尝试自动登录"));
    // Account first, then password; the order shows that each went into its own field.
    EXPECT_EQ(typed(), (std::vector<std::string>{"player@example.com", "s3cret-pass"}));
    EXPECT_EQ(clicks().back(), img("click_enter.png"));
    // No transition is scripted for the welcome screen, so it stays on show after the enter button
    // is clicked.
    EXPECT_EQ(g.shown(), "welcome");
    // The password is typed into the game but must not reach the log, whatever the log level; the
    // fixture logs at DEBUG.
    EXPECT_FALSE(logged("s3cret-pass"));

    // No saved account: every attempt fails with "账号登录过期" and the third one rises.
    g.show("login");
    // Clears both halves of the pair, so neither an account nor a password is on offer.
    credentials = {};
    attempts = 0;
    EXPECT_EQ(status_of([&] { game().start_game(); }), 1);
    EXPECT_EQ(last_error, "账号登录过期");
    EXPECT_EQ(attempts, 3);
    EXPECT_TRUE(logged("尝试启动游戏时发生错误：账号登录过期"));

    // A form that stops answering halfway is a failed login.
    g.state["form_frozen"] = 1;
    g.show("login");
    credentials = {"player@example.com", "s3cret-pass"};
    // Calls auto_login directly, so the failure is seen without the retries of start_game and
    // under its own message.
    EXPECT_EQ(status_of([&] { game().auto_login(); }), 1);
    EXPECT_EQ(last_error, "尝试自动登录失败");
}

TEST_F(GameTaskTest, ClientTooOldUpdatesThroughTheLauncherBetweenAttempts) {
    // The line contains the text the probe looks for.
    game_screen.screen("too_old").text("请前往启动器下载最新客户端", {700, 500, 520, 40});
    game_screen.show("too_old");
    cfg().set_value("update_via_launcher", true);
    // launcher_path is empty in the defaults, so the path has to come from the registry callback.
    registry_launcher = "/opt/launcher/launcher.exe";
    // The launcher already offers to start the game, so its visit ends with nothing to update. The
    // game still shows the too-old screen, and the next attempt fails the same way.
    launcher_texts = {"开始游戏"};
    EXPECT_EQ(status_of([&] { game().start_game(); }), 1);
    EXPECT_EQ(last_error, "检测到游戏客户端版本过低，请前往启动器下载最新客户端");
    EXPECT_EQ(attempts, 3);
    // Between the attempts, not after the last one.
    EXPECT_EQ(std::count(launcher_calls.begin(), launcher_calls.end(), "start --game=hkrpg_cn"), 2);

    // The second run turns the setting off; an empty list then shows that the retries alone never
    // open the launcher.
    launcher_calls.clear();
    cfg().set_value("update_via_launcher", false);
    EXPECT_EQ(status_of([&] { game().start_game(); }), 1);
    EXPECT_TRUE(launcher_calls.empty());
}

TEST_F(GameTaskTest, LoginProbeClearsNoticesAndBilibiliScreens) {
    game_screen.screen("notices")
        .image("./assets/images/zh_CN/base/confirm.png", {1000, 700, 200, 60})
        .image(img("agree_update.png"), {700, 700, 200, 60})
        .text("登录记录", {800, 300, 200, 40})
        .text("登录", {900, 800, 100, 40});
    game_screen.show("notices");
    // False because no enter button is on this screen: the probe clears what is in the way and
    // leaves it to a later probe to enter the game.
    EXPECT_FALSE(game().local_login_probe());
    // No clicks are scripted to change the screen, so a single probe is seen to work through three
    // elements in this order.
    EXPECT_EQ(clicks(),
              (std::vector<std::string>{"./assets/images/zh_CN/base/confirm.png", img("agree_update.png"), "登录"}));
    game_screen.clear_inputs();
    game_screen.screen("bilibili")
        .text("bilibili游戏隐私政策提示", {700, 200, 500, 40})
        .text("同意", {1000, 800, 100, 40})
        .image(img("bilibili_login.png"), {700, 400, 400, 200});
    game_screen.show("bilibili");
    EXPECT_FALSE(game().local_login_probe());
    // The login picture is on the same screen but is not clicked: agreeing to the notice is the
    // only input of this probe.
    EXPECT_EQ(clicks(), std::vector<std::string>{"同意"});
}

TEST_F(GameTaskTest, CloudStart) {
    cfg().set_value("cloud_game_enable", true);
    auto& g = game_screen;
    // Clicking the authorize button changes nothing here, so the text below it is still there for
    // the second click, which is the one that leads on.
    g.screen("authorize")
        .image(img("cloud/agree_to_authorize.png"), {800, 600, 300, 60})
        .text("每次访问时都充许", {800, 700, 300, 40});
    g.screen("next").text("下一步", {900, 800, 120, 40});
    g.screen("got_it").text("我知道了", {900, 800, 120, 40});
    g.screen("door").image(img("click_enter.png"), {860, 900, 200, 60});
    g.on_click("authorize", "每次访问时都充许").to("next");
    g.on_click("next", "下一步").to("got_it");
    g.on_click("got_it", "我知道了").to("door");
    g.show("authorize");
    game().start_game();
    // Five clicks over four screens, and the enter button once, where the local start clicks it
    // twice.
    EXPECT_EQ(clicks(), (std::vector<std::string>{img("cloud/agree_to_authorize.png"), "每次访问时都充许", "下一步",
                                                  "我知道了", img("click_enter.png")}));
    EXPECT_EQ(cloud.stops, 0);

    // Already in the game: no login probe at all.
    cloud.in_game = true;
    // Drops the clicks of the first start, so that an empty list speaks for the second start
    // alone.
    g.clear_inputs();
    game().start_game();
    EXPECT_TRUE(g.inputs().empty());

    // A browser that cannot be started fails every attempt with the game stopped each time.
    cloud.start_ok = false;
    // in_game is still true from the step before, so this also shows that the browser start is
    // tested before the question whether the game is already entered.
    EXPECT_EQ(status_of([&] { game().start_game(); }), 1);
    EXPECT_EQ(last_error, "启动或连接浏览器失败");
    EXPECT_EQ(cloud.stops, 3);
}

// A connection dialog over the cloud game on the way to its door, as the screen graph's recovery
// meets it: the start confirms it as the recovery does and goes on to the door, in one attempt.
TEST_F(GameTaskTest, TheCloudStartConfirmsAConnectionDialogOnItsWayToTheDoor) {
    // A real screen graph on the same scripted game and clock, so the click that confirms the
    // dialog lands in the same input list as the task's own clicks.
    Screen graph("./assets/config/screens.json", logger, cfg(), game_screen.screen_driver(), clock);
    cfg().set_value("cloud_game_enable", true);
    game_screen.screen("door").image(img("click_enter.png"), {860, 900, 200, 60});
    test::connection_dialogs(game_screen, "door");
    game_screen.show(test::dialog_over("door", test::Dialog::retry));
    GameTaskContext c = context();
    // Captures the graph by reference, so the graph must live until the start has returned.
    c.close_connection_dialog = [&graph] { graph.close_connection_dialog(); };
    Game(c).start_game();
    EXPECT_EQ(clicks(), (std::vector<std::string>{"./assets/images/zh_CN/base/confirm.png", img("click_enter.png")}));
    // Exactly one confirmation: a second one would mean that the start and the recovery had both
    // dealt with the same dialog.
    EXPECT_EQ(game_screen.value("dialogs_confirmed"), 1);
    EXPECT_EQ(cloud.stops, 0);
}

// The local client's login probe meets a connection dialog that its own login click brought up
// (the session timed out): it confirms the dialog as the screen recovery does, saying which one,
// and the next probe enters the game.
TEST_F(GameTaskTest, TheLocalStartConfirmsAConnectionDialogOnItsWayToTheDoor) {
    Screen graph("./assets/config/screens.json", logger, cfg(), game_screen.screen_driver(), clock);
    game_screen.screen("door").image(img("click_enter.png"), {860, 900, 200, 60});
    game_screen.screen("login").text("登录记录", {800, 300, 200, 40}).text("登录", {900, 800, 100, 40});
    test::connection_dialogs(game_screen, "door");
    // The dialog appears as a result of the login click, so the probe that clicked is the first to
    // have a chance of meeting it.
    game_screen.on_click("login", "登录").to(test::dialog_over("door", test::Dialog::retry));
    game_screen.show("login");
    GameTaskContext c = context();
    c.close_connection_dialog = [&graph] { graph.close_connection_dialog(); };
    Game(c).start_game();
    EXPECT_TRUE(logged("检测到游戏连接提示，点击确认：网络连接超时，请点击确认重试"));
    EXPECT_EQ(game_screen.value("dialogs_confirmed"), 1);
    // Login, confirm, then the enter button twice, as in the plain local start.
    EXPECT_EQ(clicks(), (std::vector<std::string>{"登录", "./assets/images/zh_CN/base/confirm.png", img("click_enter.png"),
                                                  img("click_enter.png")}));
}

TEST(GameWaitUntil, CallsUntilTrueOrTimeOutOnTheMonotonicClock) {
    platform::FakeClock clock;
    int calls = 0;
    EXPECT_TRUE(Game::wait_until(
        clock, [&] { return ++calls == 4; }, 10));
    EXPECT_EQ(calls, 4);
    calls = 0;
    // The condition is never true. With a limit of 10 s and a step of 2 s it is called at 0, 2, 4,
    // 6 and 8 s, which makes the five calls expected below.
    EXPECT_FALSE(Game::wait_until(
        clock, [&] { return ++calls < 0; }, 10, 2));
    EXPECT_EQ(calls, 5);
}

// ---- stop and loop wait ----

// A local 03:00 on a fixed day, so the wait to the 04:00 refresh is one hour.
double local_time(int hour, int minute) {
    std::tm tm{};
    // tm_year counts from 1900 and tm_mon from 0, so these fields stand for 6 January 2026.
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 0;
    tm.tm_mday = 6;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    // A negative value lets mktime work out whether daylight saving time applies in the zone of
    // the machine.
    tm.tm_isdst = -1;
    return static_cast<double>(std::mktime(&tm));
}

// Plays one stop per row from 03:00 local time and compares status, time slept, power action and
// counters. With detect_loop false "Loop" ends like "Exit": the game is stopped, the pause is
// called and the status is 0.
TEST_F(GameTaskTest, AfterFinishTable) {
    struct Case {
        std::string action;
        bool detect_loop;
        std::string loop_mode;
        // Feeds the power wait. At 200 of 240 the missing 40 points take 40 x 360 = 14400 s, more
        // than the 3630 s to the refresh, so the shorter wait wins; at 240 nothing is missing and
        // there is no wait.
        int stamina;
        bool gui;
        int status;   // -1: returned for the next pass
        // Scheduled rows wait from 03:00 to 08:30, which is 5.5 hours or 19800 s. The known system
        // actions and the script sleep 60 s first.
        double wait;  // seconds slept
        std::optional<PowerAction> power;
        int game_stops;
        int pauses;
        std::string flushed;  // start of the last flushed text
        // An empty level means that no flush is expected at all, while an empty text with a level
        // accepts any text at that level.
        std::string flush_level;
    } cases[] = {
        {"None", true, "power", 100, false, 0, 0, std::nullopt, 0, 1, "开拓力 100，回满于", "all"},
        {"None", false, "power", 100, false, 0, 0, std::nullopt, 0, 1, "", ""},
        {"Exit", true, "power", 100, false, 0, 0, std::nullopt, 1, 1, "开拓力 100", "all"},
        {"Loop", false, "power", 100, false, 0, 0, std::nullopt, 1, 1, "", ""},
        {"Shutdown", true, "power", 100, false, 0, 60, PowerAction::Shutdown, 1, 0, "开拓力 100", "all"},
        {"Sleep", false, "power", 0, false, 0, 60, PowerAction::Sleep, 1, 0, "", ""},
        {"Hibernate", false, "power", 0, true, 0, 60, PowerAction::Hibernate, 1, 0, "", ""},
        {"Restart", false, "power", 0, false, 0, 60, PowerAction::Restart, 1, 0, "", ""},
        {"Logoff", false, "power", 0, false, 0, 60, PowerAction::Logoff, 1, 0, "", ""},
        {"TurnOffDisplay", false, "power", 0, false, 0, 60, PowerAction::TurnOffDisplay, 1, 0, "", ""},
        {"RunScript", false, "power", 0, false, 0, 60, std::nullopt, 1, 0, "", ""},
        {"Whatever", false, "power", 0, false, 0, 0, std::nullopt, 0, 1, "", ""},
        // Loop: min(40 x 360 s, one hour to 04:00 + 30 s).
        {"Loop", true, "power", 200, false, -1, 3630, std::nullopt, 1, 0, "继续于 今天4时0分", "all"},
        // Enough stamina: the next pass at once, game running, no launcher check.
        {"Loop", true, "power", 240, true, -1, 0, std::nullopt, 0, 0, "", "all"},
        {"Loop", true, "power", 200, true, 0, 0, std::nullopt, 1, 0, "通过图形界面启动", "error"},
        {"Loop", true, "scheduled", 0, false, -1, 5 * 3600 + 30 * 60, std::nullopt, 1, 0, "继续于 今天8时30分", "all"},
        {"Loop", true, "anything", 0, true, 0, 0, std::nullopt, 1, 0, "通过图形界面启动", "error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " loop=" + std::to_string(c.detect_loop) + " " + c.loop_mode +
                     " gui=" + std::to_string(c.gui) + " stamina=" + std::to_string(c.stamina));
        // A waiting row moves the clock by hours, so it is put back to 03:00 for each row;
        // otherwise the expected waits would depend on the row order.
        clock.set_now(local_time(3, 0));
        // The list of sleeps keeps growing over the rows, so the check at the end of the loop
        // starts from this index.
        const std::size_t sleeps_before = clock.sleeps().size();
        power.performed.clear();
        front.stops = 0;
        cfg().set_value("after_finish", c.action);
        cfg().set_value("loop_mode", c.loop_mode);
        // Matters to the "scheduled" rows; the "power" rows wait for refresh_hour, which stays at
        // 4.
        cfg().set_value("scheduled_time", "08:30");
        stamina = c.stamina;
        gui = c.gui;
        pauses = reloads = ocr_releases = 0;
        flushes.clear();
        Game g = game();
        const double start = clock.now();
        EXPECT_EQ(status_of([&] { g.stop(c.detect_loop); }), c.status) << last_error;
        EXPECT_NEAR(clock.now() - start, c.wait, 1);
        if (c.power) {
            EXPECT_EQ(power.performed, std::vector<PowerAction>{*c.power});
        } else {
            EXPECT_TRUE(power.performed.empty());
        }
        EXPECT_EQ(front.stops, c.game_stops);
        EXPECT_EQ(pauses, c.pauses);
        if (c.flush_level.empty()) {
            EXPECT_TRUE(flushes.empty());
        } else {
            // ASSERT and not EXPECT, because back() on an empty vector is undefined and the row
            // must stop here.
            ASSERT_FALSE(flushes.empty());
            EXPECT_EQ(flushes.back().first.rfind(c.flushed, 0), 0u) << flushes.back().first;
            EXPECT_EQ(flushes.back().second, c.flush_level);
        }
        // A wait that happened releases the OCR engine before it and rereads the settings after.
        EXPECT_EQ(reloads, c.status == -1 && c.wait > 0 ? 1 : 0);
        // The row with full stamina also returns -1 but waits 0 s, so it is left out: there was no
        // wait to release the engine for.
        if (c.status == -1 && c.wait > 0) {
            EXPECT_EQ(ocr_releases, 1);
        }
        // No single sleep of the loop wait is longer than a minute.
        const auto sleeps = clock.sleeps();
        // Long waits have to be cut into slices, so 3630 s need at least 61 sleeps.
        for (std::size_t i = sleeps_before; i < sleeps.size(); ++i) EXPECT_LE(sleeps[i], 60.0);
    }
}

TEST_F(GameTaskTest, FailingAfterFinishActionsAndBadScheduledTimeAreErrors) {
    cfg().set_value("after_finish", "RunScript");
    cfg().set_value("script_path", (dir / "missing.sh").string());
    // A separate front end is needed because the fixture's own one was built with a script that
    // exists.
    TestFrontEnd missing(clock, power, (dir / "missing.sh").string());
    GameTaskContext ctx = context();
    ctx.active = [&]() -> GameControllerBase& { return missing; };
    EXPECT_EQ(status_of([&] { Game(ctx).stop(); }), 1);
    EXPECT_EQ(last_error, "执行系统操作失败：RunScript");

    cfg().set_value("after_finish", "Shutdown");
    // Makes the recorded power action fail, so the stop has to pass the failure on as status 1 and
    // not end as a success.
    power.fail_with = "systemctl missing";
    EXPECT_EQ(status_of([&] { game().stop(); }), 1);

    front.stops = 0;
    cfg().set_value("after_finish", "Loop");
    cfg().set_value("loop_mode", "scheduled");
    // Neither the hour nor the minute is in range. The message must quote the value, so that a
    // user can find it in the settings.
    cfg().set_value("scheduled_time", "25:99");
    EXPECT_EQ(status_of([&] { game().stop(true); }), 1);
    EXPECT_NE(last_error.find("25:99"), std::string::npos);
    EXPECT_EQ(front.stops, 0);  // rejected before the game is closed
}

TEST_F(GameTaskTest, SoundFailureIsLoggedAndIgnored) {
    cfg().set_value("play_audio", true);
    GameTaskContext ctx = context();
    ctx.play_sound = [] { throw std::runtime_error("no audio device"); };
    // after_finish is "None" here, so status 0 is the normal end: the exception from the sound
    // stays inside stop().
    EXPECT_EQ(status_of([&] { Game(ctx).stop(); }), 0);
    EXPECT_TRUE(logged("播放音频时发生错误：no audio device"));
}

// ---- the maker's launcher ----

TEST_F(GameTaskTest, UpdateViaLauncherClicksThroughSelfUpdateAndGameUpdateWithRetry) {
    const fs::path exe = dir / "launcher.exe";
    // Gives launcher_path a file that exists; the other launcher tests leave the setting empty and
    // use the registry.
    std::ofstream(exe) << "x";
    cfg().set_value("launcher_path", exe.string());
    launcher_texts = {"立即更新"};
    // The self-update ends showing the game update; that one asks for a retry once.
    launcher_on_click = {{"立即更新", {"更新游戏"}}, {"更新游戏", {"重试"}}, {"重试", {"开始游戏"}}};
    EXPECT_TRUE(game().update_via_launcher());
    // The launcher is stopped at the end, also after a successful update, and one launcher serves
    // both the self-update and the game update.
    EXPECT_EQ(launcher_calls, (std::vector<std::string>{"new " + exe.string() + " launcher.exe 米哈游启动器",
                                                        "start --game=hkrpg_cn", "switch", "stop"}));
    EXPECT_EQ(launcher_clicks, (std::vector<std::string>{"立即更新", "更新游戏", "重试"}));
    // One notice for the launcher's own update and one for the game's; the retry click sends no
    // further notice.
    EXPECT_EQ(notices,
              (std::vector<std::string>{"检测到启动器可更新已开始下载|all", "检测到游戏可更新已开始下载|all"}));
    EXPECT_TRUE(logged("检测到重试按钮，正在点击..."));
    EXPECT_TRUE(logged("游戏更新完成"));

    // A game update that never ends gives up after update_game_timeout hours.
    launcher_calls.clear();
    // "稍后" puts off the launcher's own update and leads to the game's button. That one ends at
    // "下载中", from which no click leads on, so the time-out has to end the wait.
    launcher_texts = {"稍后", "更新游戏"};
    launcher_on_click = {{"稍后", {"更新游戏"}}, {"更新游戏", {"下载中"}}};
    const double before = clock.monotonic();
    EXPECT_FALSE(game().update_via_launcher());
    // Two hours are 7200 s, and the three pauses add 20 s, which gives 7220. The tolerance of 61 s
    // leaves room for a last wait of up to a minute beyond the limit.
    EXPECT_NEAR(clock.monotonic() - before, 2 * 3600 + 10 + 5 + 5, 61);
    EXPECT_TRUE(logged("等待游戏更新超时"));
    EXPECT_EQ(launcher_calls.back(), "stop");
}

// A launcher that cannot be used is a failure of the task, with its reason at error level; the
// launcher started is stopped again.
TEST_F(GameTaskTest, LauncherMissingWithoutWindowOrStuckInItsOwnUpdateIsAFailure) {
    // Neither the config nor the registry gives a path, so the task fails before a launcher is
    // made and there is nothing to stop.
    EXPECT_FALSE(game().update_via_launcher());
    EXPECT_TRUE(logged("未找到米哈游启动器路径"));
    EXPECT_TRUE(launcher_calls.empty());

    registry_launcher = "/opt/launcher/launcher.exe";
    launcher_window = false;
    EXPECT_FALSE(game().pre_download_via_launcher());
    EXPECT_TRUE(logged("未找到米哈游启动器窗口"));
    // The launcher was started before its window was looked for, so the failure has to stop it
    // again.
    EXPECT_EQ(launcher_calls.back(), "stop");
    EXPECT_TRUE(launcher_clicks.empty());

    // Its own update never ends: neither task goes on to the game's buttons.
    launcher_window = true;
    // "下载中" has no way on, so the self-update never finishes and the game's buttons never come on
    // show.
    launcher_on_click = {{"立即更新", {"下载中"}}};
    for (bool pre_download : {false, true}) {
        SCOPED_TRACE(pre_download ? "pre-download" : "update");
        launcher_calls.clear();
        launcher_clicks.clear();
        // Needed in both rounds: the click replaces the fixture's set, so the second round would
        // otherwise begin at "下载中".
        launcher_texts = {"立即更新"};
        EXPECT_FALSE(pre_download ? game().pre_download_via_launcher() : game().update_via_launcher());
        EXPECT_TRUE(logged("等待启动器更新超时"));
        // A single click over the whole wait shows that the update button is not pressed again and
        // that nothing after it is tried.
        EXPECT_EQ(launcher_clicks, std::vector<std::string>{"立即更新"});
        EXPECT_EQ(launcher_calls.back(), "stop");
    }
}

TEST_F(GameTaskTest, PreDownloadLeavesTheLauncherRunningOnlyWhenTheDownloadStarted) {
    registry_launcher = "/opt/launcher/launcher.exe";
    launcher_texts = {"预下载"};
    // Two clicks are needed: the first opens the confirmation, and the download begins with the
    // second.
    launcher_on_click = {{"预下载", {"确认下载"}}};
    EXPECT_TRUE(game().pre_download_via_launcher());
    EXPECT_EQ(launcher_clicks, (std::vector<std::string>{"预下载", "确认下载"}));
    // The launcher does the downloading, so stopping it here would break off what was just
    // started.
    EXPECT_NE(launcher_calls.back(), "stop");
    EXPECT_EQ(notices, std::vector<std::string>{"检测到预下载已开始下载|all"});

    launcher_calls.clear();
    launcher_texts = {"开始游戏"};
    // Without the button there is nothing to download, which counts as success; with no download
    // to protect, the launcher is stopped.
    EXPECT_TRUE(game().pre_download_via_launcher());
    EXPECT_EQ(launcher_calls.back(), "stop");
    EXPECT_TRUE(logged("未找到预下载按钮，可能已是最新版本"));
}

}  // namespace
}  // namespace kv
