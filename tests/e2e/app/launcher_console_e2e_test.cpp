// The built launcher runs the real runner in its task console: "game -e" under Xvfb against the
// headless cloud edition of the simulated game; the window, captured and read by OCR, shows the
// finished status, and the launcher quits with 0 five seconds after the task's end.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "platform/x11_window_system.h"
#include "sim/sim_app.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/eventually.h"
#include "support/run_folder_ocr.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"
#include "support/time_scale.h"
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

// What the launcher and its children are doing, for a failure message: each process of the tree
// with its state and, per thread, the kernel function it waits in.
std::string tree_report(pid_t root);

// A colour sequence left in the shown text, with or without its escape character.
bool has_colour_code(const std::vector<std::string>& texts) {
    static const std::regex code(R"(\x1b|\[[0-9]{1,3}(;[0-9]{1,3})*m)");
    for (const auto& t : texts)
        if (std::regex_search(t, code)) return true;
    return false;
}

TEST(LauncherConsoleE2E, GameTaskWithTheRealRunnerEndsDoneAndTheLauncherQuits) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession::Options options;
    options.width = 1920;
    options.height = 1080;
    test::XvfbSession session(options);
    test::SimServer server{test::SimServer::default_scene()};
    server.cloud().set(
        {.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true, .game_start = "enter"});
    test::RunnerFolder folder("korvell-launcher-console");
    test::use_sim_cloud(folder.cfg(), server.cloud_url(), free_loopback_port());
    // A tall window: the console's view holds the task's first lines while the runner works.
    folder.cfg().set_value("window_width", 1280);
    folder.cfg().set_value("window_height", 1040);
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(session.display(), kv::test::test_bin_dir() / "launcher_captures");

    // The cloud edition takes turns with the other cloud runs; this test's own limits start now.
    folder.hold_cloud_lock();
    auto launcher = folder.start_program(
        "Korvell Launcher", {"game", "-e"},
        {{"DISPLAY", session.display()}, {"QT_QPA_PLATFORM", "xcb"}, {"XDG_RUNTIME_DIR", runtime.string()}});
    // The launcher's exit and its moment, taken by a watcher of its own: the test's OCR reads take
    // seconds on a loaded machine and must not count as the launcher's delay.
    std::optional<int> exit_status;
    std::chrono::system_clock::time_point exit_at;
    std::atomic<bool> exited{false}, watching{true};
    std::thread watcher([&] {
        while (watching) {
            if (const auto s = launcher->wait(kv::test::scaled(0.05))) {
                exit_status = s;
                exit_at = std::chrono::system_clock::now();
                exited = true;
                return;
            }
        }
    });
    struct Join {
        std::atomic<bool>& watching;
        std::thread& thread;
        ~Join() {
            watching = false;
            thread.join();
        }
    } join{watching, watcher};

    std::optional<platform::WindowInfo> window;
    ASSERT_TRUE(test::eventually([&] { return (window = desk.window("Korvell Rurodavir", 400)).has_value(); }, 60))
        << desk.listed();
    // While the runner works, the console already shows the start line, the command and the
    // runner's own lines, without their colour codes.
    std::vector<std::string> texts;
    std::chrono::system_clock::time_point early_shot_at;
    auto has_line = [&](const std::string& start, const std::string& part, const std::string& end) {
        return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) {
            const std::string p = plain(t);
            return p.rfind(start, 0) == 0 && p.find(part) != std::string::npos && p.size() >= end.size() &&
                   p.compare(p.size() - end.size(), end.size(), end) == 0;
        });
    };
    ASSERT_TRUE(test::eventually(
        [&] {
            auto now = desk.windows().window_info(window->id);
            if (!now && (window = desk.window("Korvell Rurodavir", 400))) now = desk.windows().window_info(window->id);
            if (!now) return false;
            early_shot_at = std::chrono::system_clock::now();
            texts = test::read_texts(ocr, desk.shot(*now, "console_game_running"), 2.0);
            const std::string seen = plain(test::joined(texts));
            // OCR may read "令" as "合" and the "O" of "INFO" as a zero.
            return seen.find("开始任务:启动游戏") != std::string::npos && has_line("命", "Korvell", "game") &&
                   has_line("", "INF", "");
        },
        120, 0.2))
        << test::joined(texts) << "\n"
        << tree_report(launcher->pid());
    EXPECT_FALSE(has_colour_code(texts)) << test::joined(texts);

    // The console's status (top of the window) reads "任务完成" once the runner ended with 0; then
    // the whole window is read once.
    ASSERT_TRUE(test::eventually(
        [&] {
            auto now = desk.windows().window_info(window->id);
            // A window made anew (another X id) is found again by its title.
            if (!now && (window = desk.window("Korvell Rurodavir", 400))) now = desk.windows().window_info(window->id);
            if (!now) return false;
            const cv::Mat shot = desk.shot(*now, "");
            texts = test::read_texts(ocr, shot(cv::Rect(0, 0, shot.cols, std::min(shot.rows, 160))), 2.0);
            if (!test::has_text(texts, "任务完成")) return false;
            texts = test::read_texts(ocr, desk.shot(*now, "console_game_done"), 2.0);
            return true;
        },
        240, 0.5))
        << test::joined(texts) << "\n"
        << desk.listed() << "\n"
        << tree_report(launcher->pid()) << folder.log_text();
    const std::string seen = plain(test::joined(texts));
    // The view shows its last lines; the digit of the end line is left to the exit status below.
    for (const char* line : {"进入云游戏成功", "已关闭所有后台浏览器", "任务完成,退出码:"})
        EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
    EXPECT_FALSE(has_colour_code(texts)) << seen;

    ASSERT_TRUE(test::eventually([&] { return exited.load(); }, 30, 0.1)) << "the launcher did not quit";
    EXPECT_EQ(exit_status, 0);
    const auto quit_at = exit_at;
    // The quit comes about 5 s after the runner's last line (the end of the task).
    const std::string log = folder.log_text();
    const auto runner_end = last_log_time(log);
    ASSERT_TRUE(runner_end.has_value()) << log;
    // The capture that showed the runner's first lines was taken before its last line.
    EXPECT_LT(early_shot_at, *runner_end) << log;
    const double after = std::chrono::duration<double>(quit_at - *runner_end).count();
    EXPECT_GE(after, 4.5) << log;
    EXPECT_LE(after, 12.0) << log;
}

// The process group of `pid` (field 5 of /proc/PID/stat), or none when it is gone.
std::optional<pid_t> process_group(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    long ppid = 0, pgrp = 0;
    if (!(rest >> state >> ppid >> pgrp) || state == "Z") return std::nullopt;
    return static_cast<pid_t>(pgrp);
}

std::string tree_report(pid_t root) {
    std::string report;
    for (pid_t pid : test::process_tree(root)) {
        const auto info = platform::process_info(pid);
        report += std::to_string(pid) + " " + (info ? info->name : std::string("?")) + ":";
        std::error_code ec;
        for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
            std::ifstream wchan(task.path() / "wchan");
            std::string at;
            std::getline(wchan, at);
            report += " " + task.path().filename().string() + "=" + (at.empty() ? "-" : at);
        }
        report += "\n";
    }
    return report;
}

// The processes of `group`, or of `tree`, still alive.
std::vector<pid_t> left_of(pid_t group, const std::vector<pid_t>& tree) {
    std::vector<pid_t> left;
    for (const auto& p : platform::process_table())
        if (process_group(p.pid) == group) left.push_back(p.pid);
    for (pid_t pid : tree)
        if (process_group(pid) && std::find(left.begin(), left.end(), pid) == left.end()) left.push_back(pid);
    return left;
}

const OcrLine* find_plain_line(const std::vector<OcrLine>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (plain(l.text).find(text) != std::string::npos) return &l;
    return nullptr;
}

// The local client's "game" task under the launcher: the stop button, clicked by XTest while the
// runner waits at the game, ends the runner with everything it started.
TEST(LauncherConsoleE2E, StopButtonEndsTheLocalGameTaskAndEverythingItStarted) {
    if (!fs::exists(kv::test::dist_dir() / "Korvell Launcher")) GTEST_SKIP() << "the launcher is built only with Qt";
    test::XvfbSession::Options options;
    options.width = 1920;
    options.height = 1080;
    test::XvfbSession session(options);
    test::SimServer server{test::SimServer::default_scene()};
    test::RunnerFolder folder("korvell-launcher-stop");
    // A screen without a way in: the runner keeps looking for the login for minutes.
    const test::SimApp game = test::install_local_game(folder, server, "mail");
    test::EndApp end_game{game.profile};
    const fs::path runtime = folder.path() / "runtime";
    fs::create_directory(runtime);
    ::chmod(runtime.c_str(), 0700);
    test::RunFolderOcrHost host;
    OCR ocr(host, platform::clock(), OcrReplacements{});
    test::X11Desk desk(session.display(), kv::test::test_bin_dir() / "launcher_captures");

    auto launcher = folder.start_program("Korvell Launcher", {"game"},
                                         {{"KORVELL_CLOUD_GAME_ENABLE", "false"},
                                          {"DISPLAY", session.display()},
                                          {"QT_QPA_PLATFORM", "xcb"},
                                          {"XDG_RUNTIME_DIR", runtime.string()}});
    std::optional<platform::WindowInfo> window;
    ASSERT_TRUE(test::eventually([&] { return (window = desk.window("Korvell Rurodavir", 400)).has_value(); }, 60))
        << desk.listed();

    // The runner has started the game and waits at it.
    std::optional<pid_t> runner;
    ASSERT_TRUE(test::eventually(
        [&] {
            for (pid_t pid : test::process_tree(launcher->pid()))
                if (auto info = platform::process_info(pid); info && info->name == "Korvell Rurodavir") runner = pid;
            return runner && desk.window("崩坏：星穹铁道").has_value();
        },
        90, 0.2))
        << desk.listed() << "\n"
        << folder.log_text();

    std::vector<OcrLine> lines;
    const OcrLine* stop = nullptr;
    ASSERT_TRUE(test::eventually(
        [&] {
            window = desk.window("Korvell Rurodavir", 400);
            if (!window) return false;
            // The game window came up over the launcher's.
            desk.windows().activate(window->id);
            lines = test::read_lines(ocr, desk.shot(*window, "console_stop_before"));
            stop = find_plain_line(lines, "停止任务");
            return stop != nullptr;
        },
        30, 0.2))
        << test::joined(lines);
    // The game itself runs detached (a session of its own); what is below the runner now must go.
    const std::vector<pid_t> tree = test::process_tree(*runner);
    // The click goes to the launcher only once it is the active window again (the game's window
    // overlaps it).
    desk.windows().activate(window->id);
    ASSERT_TRUE(test::eventually([&] { return desk.windows().active_window() == window->id; }, 10, 0.05));
    const cv::Point at = test::centre(*stop);
    desk.click(*window, at.x, at.y);

    // The runner, asked to stop, cleans up and ends by itself: a normal exit with status 1, after
    // its own line saying it was stopped.
    const std::vector<std::string> expected = {"用户请求停止任务", "已终止进程树(PID:" + std::to_string(*runner),
                                               "发生错误:手动强制停止", "任务完成,退出码:1",
                                               "任务已停止"};
    std::string seen;
    EXPECT_TRUE(test::eventually(
        [&] {
            desk.windows().activate(window->id);
            lines = test::read_lines(ocr, desk.shot(*window, "console_stopped"));
            seen.clear();
            for (const auto& l : lines) seen += plain(l.text) + "\n";
            // OCR may read the full-width brackets as ASCII ones.
            for (auto* from : {"（", "）"})
                for (auto at = seen.find(from); at != std::string::npos; at = seen.find(from))
                    seen.replace(at, 3, std::string(1, std::string(from) == "（" ? '(' : ')'));
            return std::all_of(expected.begin(), expected.end(),
                               [&](const std::string& e) { return seen.find(e) != std::string::npos; });
        },
        30, 0.3))
        << seen;

    // Nothing of the runner's group or tree is left.
    std::vector<pid_t> left;
    EXPECT_TRUE(test::eventually([&] { return (left = left_of(*runner, tree)).empty(); }, 10, 0.1))
        << left.size() << " left, the first " << (left.empty() ? 0 : left.front());
    EXPECT_TRUE(launcher->running());
}

}  // namespace
}  // namespace kv
