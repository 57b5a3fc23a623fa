// The built launcher under Xvfb with a help document missing from its installation: the help page,
// opened from the navigation, shows a placeholder instead, the day's log names the file and the
// launcher runs on.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/process.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"

namespace fs = std::filesystem;

namespace kv {
namespace {

TEST(LauncherHelpE2E, MissingQuestionsDocumentLeavesTheLauncherRunning) {
    const fs::path dist = kv::test::dist_dir();
    if (!fs::exists(dist / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession xvfb(test::XvfbSession::Options{1280, 800, true});
    test::RunnerFolder folder("korvell-help");
    folder.cfg().set_value("check_update", false);
    // The installation's own assets: the build's, but a docs folder without FAQ.md.
    fs::remove(folder.path() / "assets");
    fs::create_directory(folder.path() / "assets");
    for (const auto& entry : fs::directory_iterator(dist / "assets"))
        if (entry.path().filename() != "docs")
            fs::create_directory_symlink(entry.path(), folder.path() / "assets" / entry.path().filename());
    fs::copy(dist / "assets/docs", folder.path() / "assets/docs");
    ASSERT_TRUE(fs::remove(folder.path() / "assets/docs/FAQ.md"));

    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const auto started = std::chrono::steady_clock::now();
    auto launcher = folder.start_program("Korvell Launcher", {},
                                         {{"DISPLAY", xvfb.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});
    std::string output;
    auto drain = [&] { output += launcher->read_some(0.05); };

    test::X11Desk desk(xvfb.display(), kv::test::test_bin_dir() / "launcher_captures");
    std::optional<platform::WindowInfo> window;
    ASSERT_TRUE(test::eventually(
        [&] {
            drain();
            window = desk.window("Korvell Rurodavir", 100);
            return window.has_value();
        },
        30))
        << "no launcher window\n"
        << output;
    // The help page is built when it is first shown: its item, the second of the navigation, is
    // clicked (again while the window may still be starting) until the log names the file.
    EXPECT_TRUE(test::eventually(
        [&] {
            desk.click(*window, 60, 102);
            return folder.log_text().find("assets/docs/FAQ.md") != std::string::npos;
        },
        15, 0.5))
        << folder.log_text();
    // Ten seconds after its start the launcher still runs.
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(10) && launcher->running()) drain();
    EXPECT_TRUE(launcher->running()) << output;
    launcher->kill_tree(2.0);
}

}  // namespace
}  // namespace kv
