// The local front end against a real X server: a stand-in game (the test window program under
// a game-like executable name) is started, found by class and title, brought to the front and
// ended by name.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <fstream>

#include <opencv2/imgcodecs.hpp>

#include "module/config/config.h"
#include "module/game/local_game_controller.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/fake_power_actions.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/scene_render.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// Fixes the last argument of test::eventually at 0.05, so a call here gives a predicate and, where
// 10 seconds does not fit, its own limit.
template <typename Pred>
bool game_eventually(Pred pred, double timeout_s = 10.0) {
    return test::eventually(pred, timeout_s, 0.05);
}

// Compares whole names with case, against the process table as read at the moment of the call.
bool process_named(const std::string& name) {
    for (const auto& p : platform::process_table())
        if (p.name == name) return true;
    return false;
}

TEST(LocalGameE2E, StartsFindsRaisesAndStopsTheGame) {
    test::XvfbSession session;
    test::TempDir dir("korvell-local-game");
    platform::X11WindowSystem windows(session.display());
    platform::SystemClock clock;
    platform::RecordingPowerActions power;

    // The game folder: the stand-in under a name of its own, started by a script that records
    // the folder it was started in.
    const fs::path folder = dir / "Star Rail/Game";
    fs::create_directories(folder);
    // The process id keeps the name apart from other runs on the same machine: process 4321 gets
    // StarRail-4321.exe.
    const std::string exe_name = "StarRail-" + std::to_string(::getpid()) + ".exe";
    fs::copy_file(kv::test::test_bin_dir() / "kv_test_window", folder / exe_name);
    fs::permissions(folder / exe_name, fs::perms::owner_all);
    // Both branches give a picture 640 wide and 360 high, which the resolution check below relies
    // on; cv::Mat takes rows first, hence 360, 640.
    cv::Mat image = test::can_render_scenes() ? test::render_scene(640, 360, 7)
                                              : cv::Mat(360, 640, CV_8UC3, cv::Scalar(40, 90, 160));
    cv::imwrite((folder / "screen.png").string(), image);
    // The paths in the script are relative, so it works only when started in the game folder. exec
    // puts the game in the shell's place, leaving no shell behind. The temporary stream closes at
    // the end of the statement, so the script is complete before it is run.
    std::ofstream(folder / "start game") << "#!/bin/sh\npwd > started-in.txt\nDISPLAY='" << session.display()
                                         << "' exec './" << exe_name << "' --image screen.png --title '"
                                         << test::kGameTitle << "' --log events.log --x 200 --y 150\n";
    fs::permissions(folder / "start game", fs::perms::owner_all);

    test::ScratchConfig config(dir / "config", "game_path: \"\"\ngame_process_name: \"\"\ngame_title_name: \"\"\n");
    config.get().set_value("game_path", (folder / "start game").string());
    // Lower case and without .exe, unlike the file's name, so the controller has to find the
    // process despite both differences.
    config.get().set_value("game_process_name", "starrail-" + std::to_string(::getpid()));
    config.get().set_value("game_title_name", test::kGameTitle);
    Logger logger("DEBUG", 30, dir / "logs");
    GameDesktop desktop;
    // These lambdas hand out references to locals, which must be declared before the controller so
    // that they outlive it.
    desktop.windows = [&]() -> platform::WindowSystem& { return windows; };
    desktop.clock = [&]() -> platform::Clock& { return clock; };
    desktop.power = [&]() -> platform::PowerActions& { return power; };
    LocalGameController game(config.get(), desktop, &logger);

    // Another window holds the focus when the game comes up.
    cv::imwrite((dir / "other.png").string(), cv::Mat(200, 300, CV_8UC3, cv::Scalar(200, 200, 200)));
    auto other = session.start_test_window(dir / "other.png", "记事本", dir / "other.log", 900, 600);

    EXPECT_FALSE(game.is_game_running());
    ASSERT_TRUE(game.start_game_process());
    ASSERT_TRUE(game_eventually([&] { return game.is_game_running(); }));
    // A process can be running before its window exists, so the first logged event is awaited
    // before the handle is asked for.
    ASSERT_TRUE(game_eventually([&] { return test::read_event_log(folder / "events.log").size() > 0; }));
    // pwd ends its output with a newline, and canonical resolves symbolic links in the temporary
    // path.
    EXPECT_EQ(platform::read_file(folder / "started-in.txt"), fs::canonical(folder).string() + "\n");
    platform::WindowId id = game.get_window_handle();
    auto info = windows.window_info(id);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->wm_class, "UnityWndClass");
    EXPECT_EQ(info->title, test::kGameTitle);
    EXPECT_EQ(game.get_resolution(), (GameControllerBase::Size{640, 360}));

    platform::WindowId other_id = 0;
    for (const auto& w : windows.list_windows())
        if (w.title == "记事本") other_id = w.id;
    ASSERT_NE(other_id, 0u);
    windows.activate(other_id);
    // Without this wait the game might still be the active window, and the switch below would
    // prove nothing.
    ASSERT_TRUE(game_eventually([&] { return windows.active_window() == other_id; }));

    EXPECT_TRUE(game.switch_to_game());
    // Read once without polling, so switch_to_game must not return before the game is active.
    EXPECT_EQ(windows.active_window(), id);

    EXPECT_TRUE(game.stop_game());
    // Also read once: the process has to be gone when stop_game returns.
    EXPECT_FALSE(process_named(exe_name));
    EXPECT_TRUE(game_eventually([&] { return !game.is_game_running(); }));
    EXPECT_TRUE(other->running());
    EXPECT_TRUE(power.performed.empty());
    other->kill_tree(1.0);
}

}  // namespace
}  // namespace kv
