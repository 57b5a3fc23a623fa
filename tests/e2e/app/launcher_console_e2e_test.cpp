// The built launcher runs the real runner in its task console: "game -e" under Xvfb against the
// headless cloud edition of the simulated game; the window, captured and read by OCR, shows the
// finished status, and the launcher quits with 0 five seconds after the task's end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_window_system.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

// OCR's text without blanks, full-width colons and commas as ASCII.
std::string plain(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ' ') continue;
        if (text.compare(i, 3, "：") == 0) {
            out += ':';
            i += 2;
        } else if (text.compare(i, 3, "，") == 0) {
            out += ',';
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// The time of the last "YYYY-MM-DD HH:MM:SS,mmm" line of a log (local time).
std::optional<std::chrono::system_clock::time_point> last_log_time(const std::string& log) {
    std::optional<std::chrono::system_clock::time_point> last;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        std::tm tm{};
        int ms = 0;
        if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d,%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                        &tm.tm_min, &tm.tm_sec, &ms) != 7)
            continue;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        tm.tm_isdst = -1;
        last = std::chrono::system_clock::from_time_t(std::mktime(&tm)) + std::chrono::milliseconds(ms);
    }
    return last;
}

// Disabled: in two of six runs the console stopped receiving the runner's output right after
// "进入云游戏成功" (the runner's own log shows the task ended normally) and the launcher never saw the
// end; the cause is not found yet. Run it with --gtest_also_run_disabled_tests.
TEST(LauncherConsoleE2E, DISABLED_GameTaskWithTheRealRunnerEndsDoneAndTheLauncherQuits) {
    if (!fs::exists(fs::path(KV_DIST_DIR) / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession::Options options;
    options.width = 1920;
    options.height = 1080;
    test::XvfbSession session(options);
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-launcher-console");
    test::use_sim_cloud(folder.cfg(), server.cloud_url(), free_loopback_port());
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(session.display(), fs::path(KV_TEST_BIN_DIR) / "launcher_captures");

    // The cloud edition takes turns with the other cloud runs; this test's own limits start now.
    folder.hold_cloud_lock();
    auto launcher = folder.start_program(
        "Korvell Launcher", {"game", "-e"},
        {{"DISPLAY", session.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", runtime.string()}});

    std::optional<platform::WindowInfo> window;
    ASSERT_TRUE(test::eventually([&] { return (window = desk.window("Korvell Rurodavir", 400)).has_value(); }, 60))
        << desk.listed();
    // The console's status (top of the window) reads "任务完成" once the runner ended with 0; then
    // the whole window is read once.
    std::vector<std::string> texts;
    ASSERT_TRUE(test::eventually(
        [&] {
            const auto now = desk.windows().window_info(window->id);
            if (!now) return false;
            const cv::Mat shot = desk.shot(*now, "");
            texts = test::read_texts(ocr, shot(cv::Rect(0, 0, shot.cols, std::min(shot.rows, 160))), 2.0);
            if (!test::has_text(texts, "任务完成")) return false;
            texts = test::read_texts(ocr, desk.shot(*now, "console_game_done"), 2.0);
            return true;
        },
        240, 0.5))
        << test::joined(texts) << "\n"
        << folder.log_text();
    const std::string seen = plain(test::joined(texts));
    // The view shows its last lines; the digit of the end line is left to the exit status below.
    for (const char* line : {"进入云游戏成功", "已关闭所有后台浏览器", "任务完成,退出码:"})
        EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;

    const auto status = launcher->wait(30);
    ASSERT_TRUE(status.has_value()) << "the launcher did not quit";
    const auto quit_at = std::chrono::system_clock::now();
    EXPECT_EQ(*status, 0);
    // The quit comes about 5 s after the runner's last line (the end of the task).
    const std::string log = folder.log_text();
    const auto runner_end = last_log_time(log);
    ASSERT_TRUE(runner_end.has_value()) << log;
    const double after = std::chrono::duration<double>(quit_at - *runner_end).count();
    EXPECT_GE(after, 4.5) << log;
    EXPECT_LE(after, 12.0) << log;
}

}  // namespace
}  // namespace kv
