// Start-up of the launcher as a user sees it: the built program from a temporary installation on a
// private X server with a window manager, its window watched from outside through the X server's
// own events. Before the program starts, the bench listens for windows made on the screen; the
// moment the launcher's window is mapped it starts reading the window's pixels. Per start:
// "map_ms": from the start to the window's map; "first_paint_ms": to the first picture of the
// window that is not all black (the splash or the frame with its content); "home_ms": to the first
// picture from which on the window stays as it looks at rest (the home page laid out, no later
// jump); "changes_after_paint": how often the picture changed between the first paint and rest;
// "rest_rss_mb": the program's resident memory 6 s after the start. The wall time of a
// repetition is home_ms.
// KORVELL_BENCH_LAUNCHER names another build of the launcher to measure in its place (a
// comparison with an earlier build); KORVELL_BENCH_FRAMES names a folder that receives every
// distinct picture of each start (start-N/) as PNG, named by its time in ms, for a reviewer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/config/config.h"

#include <nlohmann/json.hpp>
#include "platform/process.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/xvfb_session.h"
#include "launcher_bench.h"
#include "utils/image_codec.h"

// Last: the X11 headers' macros (None, Status, ...) break headers included after them.
#include "x_window_watch.h"

namespace {

using kv::bench::WindowWatch;
using kv::bench::Clock;
using kv::bench::ms_since;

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

void BM_LauncherStartup(benchmark::State& state) {
    if (!std::filesystem::exists(kv::test::dist_dir() / "Korvell Launcher")) {
        state.SkipWithError("the launcher is built only with Qt");
        return;
    }
    const std::filesystem::path frames_dir = kv::bench::next_frames_folder();
    const bool save_frames = !frames_dir.empty();
    for (auto _ : state) {
        kv::test::RunnerFolder folder("korvell-launcher-startup");
        const auto env = kv::bench::prepare_launcher(folder);
        WindowWatch watch(kv::bench::launcher_session()->display(), "Korvell Rurodavir");
        if (!watch.open()) {
            state.SkipWithError("the X server cannot be opened");
            return;
        }
        const Clock::time_point t0 = Clock::now();
        auto proc = folder.start_program("Korvell Launcher", {}, env);
        std::optional<double> mapped;
        std::optional<double> first_paint;
        std::vector<Frame> frames;
        while (ms_since(t0) < 6000) {
            if (watch.poll()) {
                if (!mapped) mapped = ms_since(t0);
                const double at = ms_since(t0);
                const cv::Mat grey = watch.grey();
                if (!grey.empty()) {
                    double lo = 0, hi = 0;
                    cv::minMaxLoc(grey, &lo, &hi);
                    if (!first_paint && hi > 40) first_paint = at;
                    cv::Mat small;
                    cv::resize(grey, small, {}, 0.25, 0.25, cv::INTER_AREA);
                    const bool changed = frames.empty() || frames.back().small.size() != small.size() ||
                                         cv::norm(frames.back().small, small, cv::NORM_L1) > 0;
                    if (changed) {
                        frames.push_back({at, small});
                        if (save_frames) {
                            char name[32];
                            std::snprintf(name, sizeof name, "%06.1f.png", at);
                            kv::ImageCodec::write(frames_dir / name, grey);
                        }
                    }
                }
                // A pause between pictures leaves the processors to the program being watched.
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            } else {
                // Waiting for the map: the events are what is watched; a short pause between polls.
                std::this_thread::sleep_for(std::chrono::microseconds(500));
            }
        }
        const double rest_rss = rss_mb(proc->pid());
        proc->kill_tree(1.0);
        if (!first_paint || frames.empty()) {
            state.SkipWithError("the launcher's window never showed");
            return;
        }
        // The home page: the first picture from which every later one looks like the resting one.
        const cv::Mat& rest = frames.back().small;
        double home = frames.back().at_ms;
        int changes = 0;
        for (std::size_t i = frames.size(); i-- > 0;) {
            if (frames[i].small.size() != rest.size()) break;
            cv::Mat diff;
            cv::absdiff(frames[i].small, rest, diff);
            if (cv::mean(diff)[0] > 1.0) break;
            home = frames[i].at_ms;
        }
        for (const Frame& f : frames)
            if (f.at_ms > *first_paint && f.at_ms <= home) ++changes;
        state.SetIterationTime(home / 1000.0);
        state.counters["map_ms"] = *mapped;
        state.counters["first_paint_ms"] = *first_paint;
        state.counters["home_ms"] = home;
        state.counters["changes_after_paint"] = changes;
        state.counters["rest_rss_mb"] = rest_rss;
    }
}
BENCHMARK(BM_LauncherStartup)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
