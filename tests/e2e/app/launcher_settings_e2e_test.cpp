// The built launcher under Xvfb: the settings page opened from the navigation bar, a tab of its
// tab row chosen, a switch turned on with the mouse; the store the runner reads then holds it. A
// second start that builds every page and stays idle leaves config.yaml as the first left it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "support/eventually.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The switch label ("开"/"关") on the row of `title`: the rightmost such text at its height.
const OcrLine* switch_of(const std::vector<OcrLine>& lines, const OcrLine& title, const std::string& state) {
    // The result points into `lines`, so it is valid only until that vector is refilled. It is
    // nullptr when no line on the row reads exactly `state`.
    const OcrLine* best = nullptr;
    for (const auto& l : lines) {
        // Centres may differ by up to 25 pixels in height: a title centred at y 300 accepts labels
        // from 275 to 325. The text must match exactly, so a longer line that merely contains the
        // state is passed over.
        if (l.text != state || std::abs(test::centre(l).y - test::centre(title).y) > 25) continue;
        if (!best || test::centre(l).x > test::centre(*best).x) best = &l;
    }
    return best;
}

// Text recognition on window shots locates what to click. The result is then checked twice, in the
// stored configuration and in the label the window shows afterwards.
TEST(LauncherSettingsE2E, ATabAndASwitchChosenWithTheMouseReachTheRunnersStore) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession::Options options;
    options.width = 1920;
    options.height = 1080;
    test::XvfbSession xvfb(options);
    test::RunnerFolder folder("korvell-settings");
    folder.cfg().set_value("check_update", false);
    // The click on the window's corner at the end has to end the process, since the test then
    // waits for exit status 0.
    folder.cfg().set_value("close_window_action", "close");
    // A loopback address keeps this request on the machine.
    folder.cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
    // The switch must start off: the test looks for the "关" label, and a value already true would
    // let the later store check pass without any click.
    ASSERT_EQ(folder.cfg().get_value("cloud_game_fullscreen_enable"), false);
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    auto launcher = folder.start_program("Korvell Launcher", {},
                                         {{"DISPLAY", xvfb.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()},
                                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                          {"KORVELL_CLOUD_GAME_ENABLE", "false"}});
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(xvfb.display(), kv::test::test_bin_dir() / "launcher_captures");
    std::vector<OcrLine> lines;
    std::optional<platform::WindowInfo> w;
    // Waits until the window shows `text`, then clicks it.
    auto click_text = [&](const std::string& text, const std::string& shot) {
        std::optional<cv::Point> at;
        const bool seen = test::eventually(
            [&] {
                // The window is looked up only until it is found. `w` outlives the lambda, so
                // later steps may dereference it once a call has returned true.
                if (!w) w = desk.window("Korvell Rurodavir", 100);
                if (!w) return false;
                const cv::Mat seen_now = desk.shot(*w, shot);
                lines = test::read_lines(ocr, seen_now);
                const OcrLine* found = test::find_line(lines, text);
                // A recognised line can hold more than the wanted text, so the click goes to the
                // text's own point and not to the line's centre. Without a point the attempt
                // counts as not seen and is repeated.
                at = found ? test::text_point(ocr, seen_now, *found, text) : std::nullopt;
                return at.has_value();
            },
            30, 0.2);
        if (!seen) return false;
        desk.click(*w, at->x, at->y);
        return true;
    };

    ASSERT_TRUE(click_text("设置", "settings_nav")) << desk.listed() << test::joined(lines) << launcher->read_some(0.5);
    ASSERT_TRUE(click_text("云游戏", "settings_tabs")) << test::joined(lines);
    // Both pointers refer to elements of `lines`, and each new reading replaces that vector, so
    // they are set again straight after every reading.
    const OcrLine* title = nullptr;
    const OcrLine* off = nullptr;
    ASSERT_TRUE(test::eventually(
        [&] {
            lines = test::read_lines(ocr, desk.shot(*w, "settings_cloud_tab"));
            title = test::find_line(lines, "全屏运行");
            off = title ? switch_of(lines, *title, "关") : nullptr;
            return off != nullptr;
        },
        15, 0.2))
        << test::joined(lines);
    // The point is copied out here because the next reading of `lines` would leave `off` dangling.
    const cv::Point at = test::centre(*off);
    desk.click(*w, at.x, at.y);

    // The runner's store, reading the file afresh, holds the new value.
    EXPECT_TRUE(test::eventually(
        [&] {
            // The launcher is another process and writes the file itself, so this Config object
            // has to reload it on each attempt or it would keep answering with its old value.
            folder.cfg().load_config({}, false);
            return folder.cfg().get_bool("cloud_game_fullscreen_enable") == true;
        },
        10, 0.2));
    EXPECT_TRUE(test::eventually(
        [&] {
            lines = test::read_lines(ocr, desk.shot(*w, "settings_cloud_switched"));
            title = test::find_line(lines, "全屏运行");
            return title && switch_of(lines, *title, "开");
        },
        10, 0.2))
        << test::joined(lines);

    // The position is counted from the right edge, so it follows the window's width: a client 1200
    // wide gives x 1177.
    desk.click(*w, w->client.width - 23, 16);
    // No status means the launcher did not end in time. The -1 then fails the expectation, and the
    // kill below keeps the process from outliving the test.
    const std::optional<int> status = launcher->wait(kv::test::scaled(15));
    EXPECT_EQ(status.value_or(-1), 0);
    if (!status) launcher->kill_tree(1.0);
}

// Reads the file unchanged, line ends included, so that comparing two results compares bytes. A
// file that cannot be opened gives an empty string.
std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Both starts share one folder and one environment, so the second meets exactly the configuration
// that the first left at its exit.
TEST(LauncherSettingsE2E, ASecondStartThatBuildsEveryPageWritesNothing) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession::Options options;
    options.width = 1920;
    options.height = 1080;
    test::XvfbSession xvfb(options);
    test::RunnerFolder folder("korvell-settings-twice");
    folder.cfg().set_value("check_update", false);
    folder.cfg().set_value("close_window_action", "close");
    folder.cfg().set_value("announcement_url", "http://127.0.0.1:1/announcement.json");
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    const std::map<std::string, std::optional<std::string>> env{{"DISPLAY", xvfb.display()},
                                                                {"QT_QPA_PLATFORM", "xcb"},
                                                                {"XDG_RUNTIME_DIR", runtime.string()},
                                                                {"DBUS_SESSION_BUS_ADDRESS", std::nullopt},
                                                                {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
    test::X11Desk desk(xvfb.display(), kv::test::test_bin_dir() / "launcher_captures");
    // Filled at the end of the first pass and compared in the second, while the launcher is
    // running and again after it has quit.
    std::string first;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start == 0 ? "first start" : "second start");
        auto launcher = folder.start_program("Korvell Launcher", {}, env);
        // Declared inside the loop because each start opens a new window, and the handle from the
        // first is of no use to the second.
        std::optional<platform::WindowInfo> w;
        ASSERT_TRUE(test::eventually([&] { return (w = desk.window("Korvell Rurodavir", 100)).has_value(); }, 30))
            << desk.listed() << launcher->read_some(0.5);
        // Every page is built when first shown: each page's navigation item is clicked (the
        // help, gacha, tools and workflow items under the home item, the settings item at the
        // bottom); then idle for 5 s.
        for (int item = 1; item <= 4; ++item) desk.click(*w, 60, 62 + 40 * item);
        // This item is placed from the bottom edge, unlike the four above: a client 800 high gives
        // y 774.
        desk.click(*w, 60, w->client.height - 26);
        platform::clock().sleep(5);
        ASSERT_TRUE(launcher->running()) << launcher->read_some(0.5);
        // Compared before the window is closed, so that a write caused by building pages or idling
        // is not mixed up with what the launcher stores when it quits.
        if (start == 1) {
            EXPECT_EQ(bytes_of(folder.path() / "config.yaml"), first);
        }
        desk.click(*w, w->client.width - 23, 16);
        const std::optional<int> status = launcher->wait(kv::test::scaled(15));
        EXPECT_EQ(status.value_or(-1), 0);
        if (!status) launcher->kill_tree(1.0);
        // Taken only after the process has ended, so it includes whatever was written during the
        // quit.
        if (start == 0) first = bytes_of(folder.path() / "config.yaml");
    }
    EXPECT_EQ(bytes_of(folder.path() / "config.yaml"), first) << "the second quit stores what the first stored";
}

}  // namespace
}  // namespace kv
