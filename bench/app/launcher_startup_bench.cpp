// Start-up of the launcher as a user sees it: the built program from a temporary installation on a
// private X server with a window manager, its window watched from outside. Per start:
// "first_paint_ms": from the start to the first capture of the window that is not all black
// (the splash or the frame with its content); "home_ms": to the first capture from which on the
// window stays as it looks at rest (the home page laid out, no later jump); "rest_rss_mb": the
// program's resident memory 6 s after the start. The wall time of a repetition is home_ms.
// KORVELL_BENCH_LAUNCHER names another build of the launcher to measure in its place (a
// comparison with an earlier build).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"

#include <nlohmann/json.hpp>
#include "platform/process.h"
#include "platform/x11_window_system.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/x11_desk.h"
#include "support/xvfb_session.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

double rss_mb(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

struct Frame {
    double at_ms;
    cv::Mat small;  // a quarter of the size, grey
};

// One X server for all repetitions, stopped when the program ends.
kv::test::XvfbSession* session() {
    static const std::unique_ptr<kv::test::XvfbSession> s = [] {
        kv::test::XvfbSession::Options options;
        options.width = 1920;
        options.height = 1080;
        return std::make_unique<kv::test::XvfbSession>(options);
    }();
    return s.get();
}

void BM_LauncherStartup(benchmark::State& state) {
    if (!std::filesystem::exists(kv::test::dist_dir() / "Korvell Launcher")) {
        state.SkipWithError("the launcher is built only with Qt");
        return;
    }
    kv::test::X11Desk desk(session()->display(), kv::test::test_bin_dir() / "launcher_startup_bench");
    for (auto _ : state) {
        kv::test::RunnerFolder folder("korvell-launcher-startup");
        folder.cfg().set_value("check_update", false);
        if (const char* other = std::getenv("KORVELL_BENCH_LAUNCHER"); other && *other)
            std::filesystem::copy_file(other, folder.path() / "Korvell Launcher",
                                       std::filesystem::copy_options::overwrite_existing);
        const std::string runtime = (folder.path() / "runtime").string();
        std::filesystem::create_directory(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const std::map<std::string, std::optional<std::string>> env = {{"DISPLAY", session()->display()},
                                                                       {"QT_QPA_PLATFORM", "xcb"},
                                                                       {"XDG_RUNTIME_DIR", runtime},
                                                                       {"KORVELL_CLOUD_GAME_ENABLE", "false"}};
        const Clock::time_point t0 = Clock::now();
        auto proc = folder.start_program("Korvell Launcher", {}, env);
        std::optional<kv::platform::WindowInfo> window;
        std::optional<double> first_paint;
        std::vector<Frame> frames;
        while (ms_since(t0) < 6000) {
            if (!window) {
                for (const auto& w : desk.windows().list_windows())
                    if (w.title.find("Korvell Rurodavir") == 0 && w.visible && w.client.width > 100) window = w;
            }
            if (window) {
                const cv::Mat shot = desk.shot(*window, "");
                const double at = ms_since(t0);
                if (!shot.empty()) {
                    cv::Mat grey, small;
                    cv::cvtColor(shot, grey, cv::COLOR_BGR2GRAY);
                    double lo = 0, hi = 0;
                    cv::minMaxLoc(grey, &lo, &hi);
                    if (!first_paint && hi > 40) first_paint = at;
                    cv::resize(grey, small, {}, 0.25, 0.25, cv::INTER_AREA);
                    frames.push_back({at, small});
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const double rest_rss = rss_mb(proc->pid());
        proc->kill_tree(1.0);
        if (!first_paint || frames.empty()) {
            state.SkipWithError("the launcher's window never showed");
            return;
        }
        // The home page: the first frame from which every later one looks like the resting one.
        const cv::Mat& rest = frames.back().small;
        double home = frames.back().at_ms;
        for (std::size_t i = frames.size(); i-- > 0;) {
            if (frames[i].small.size() != rest.size()) break;
            cv::Mat diff;
            cv::absdiff(frames[i].small, rest, diff);
            if (cv::mean(diff)[0] > 1.0) break;
            home = frames[i].at_ms;
        }
        state.SetIterationTime(home / 1000.0);
        state.counters["first_paint_ms"] = *first_paint;
        state.counters["home_ms"] = home;
        state.counters["rest_rss_mb"] = rest_rss;
    }
}
BENCHMARK(BM_LauncherStartup)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
