// Capture of a 1920 x 1080 client area on a private Xvfb: the bare XShm grab (XShmGetImage and
// nothing else), the grab copied out as a pixel buffer, the window's own content through
// Composite (background capture), and the whole Screenshot path (window lookup, grab, one
// conversion into the BGR frame the facade stores; its RGB image is made only when asked for)
// and, apart, its window lookup, its grab into the BGR frame and the RGB image made from a frame;
// "ratio" is a path's time over the bare grab's.
#include <benchmark/benchmark.h>

#include <memory>

#include <opencv2/imgcodecs.hpp>

#include "module/automation/screenshot.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "platform/process.h"
#include "platform/x11_screen_capture.h"
#include "platform/x11_window_system.h"
#include "support/scene_render.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/xvfb_session.h"
#include "bench_ratio.h"

namespace {

struct Desktop {
    kv::test::XvfbSession session{kv::test::XvfbSession::Options{2560, 1440, false}};
    kv::test::TempDir dir{"korvell-bench"};
    std::unique_ptr<kv::platform::Process> window;
    std::unique_ptr<kv::platform::X11WindowSystem> windows;
    std::unique_ptr<kv::platform::X11ScreenCapture> capture;
    kv::platform::Rect client;
    kv::platform::WindowId id = 0;

    Desktop() {
        cv::imwrite((dir / "game.png").string(), kv::test::render_scene(1920, 1080, 5));
        window = session.start_test_window(dir / "game.png", "崩坏：星穹铁道", dir / "events.log", 100, 100);
        windows = std::make_unique<kv::platform::X11WindowSystem>(session.display());
        capture = std::make_unique<kv::platform::X11ScreenCapture>(session.display());
        for (const auto& w : windows->list_windows())
            if (w.title == "崩坏：星穹铁道") client = w.client, id = w.id;
    }
};

Desktop& desktop() {
    static Desktop d;
    return d;
}

// A Screenshot on the test desktop with a configuration and a logger of its own.
struct Shot {
    kv::test::TempDir cfg_dir;
    kv::test::ScratchConfig scratch{cfg_dir.path()};
    kv::Logger logger;
    kv::Screenshot shot{scratch.get(), *desktop().windows, *desktop().capture, nullptr, logger};
};

void BM_BareXShmGetImage1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    kv::bench::LoopTimer timer;
    for (auto _ : state)
        d.capture->view_screen(d.client, [](const kv::platform::PixelView& v) { benchmark::DoNotOptimize(v.bgrx); });
    timer.finish(state, "bare");
    state.counters["shm"] = d.capture->uses_shm();
}
BENCHMARK(BM_BareXShmGetImage1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_XShmGrab1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        auto px = d.capture->capture_screen(d.client);
        benchmark::DoNotOptimize(px.bgrx.data());
    }
    timer.finish(state, "buffer", "bare");
    state.counters["shm"] = d.capture->uses_shm();
}
BENCHMARK(BM_XShmGrab1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_BackgroundCapture1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    d.capture->capture_window(d.id);  // the first capture redirects the window and waits for its repaint
    for (auto _ : state) {
        auto px = d.capture->capture_window(d.id);
        if (!px || px->width != 1920) state.SkipWithError("no background capture");
        benchmark::DoNotOptimize(px);
    }
}
BENCHMARK(BM_BackgroundCapture1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_TakeScreenshot1920x1080(benchmark::State& state) {
    Shot s;
    auto& shot = s.shot;
    const auto quick_before = desktop().windows->remembered_lookups();
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
        if (!r || r->bgr.cols != 1920 || r->bgr.rows != 1080) state.SkipWithError("no capture");
        benchmark::DoNotOptimize(r);
    }
    timer.finish(state, "screenshot", "bare");
    // The share of lookups answered by the remembered window in one round trip.
    if (state.iterations())
        state.counters["remembered"] = static_cast<double>(desktop().windows->remembered_lookups() - quick_before) /
                                       static_cast<double>(state.iterations());
}
BENCHMARK(BM_TakeScreenshot1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

// The two parts of the Screenshot path besides the grab: finding the window by its title, and
// the grab converted into a BGR frame.
void BM_FindWindow(benchmark::State& state) {
    auto& d = desktop();
    Shot s;
    auto& shot = s.shot;
    kv::bench::LoopTimer timer;
    for (auto _ : state)
        if (shot.get_window("崩坏：星穹铁道") != d.id) state.SkipWithError("test window not found");
    timer.finish(state, "find", "bare");
}
BENCHMARK(BM_FindWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

void BM_GrabIntoBgrFrame1920x1080(benchmark::State& state) {
    auto& d = desktop();
    Shot s;
    auto& shot = s.shot;
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        const cv::Mat bgr = shot.capture_screen_bgr(d.client);
        if (bgr.cols != 1920) state.SkipWithError("no capture");
        benchmark::DoNotOptimize(bgr.data);
    }
    timer.finish(state, "bgr", "bare");
}
BENCHMARK(BM_GrabIntoBgrFrame1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

// What a caller that asks for the RGB image pays on top of the capture.
void BM_RgbImageOfAFrame1920x1080(benchmark::State& state) {
    Shot s;
    const auto r = s.shot.take_screenshot("崩坏：星穹铁道", {}, false);
    if (!r || r->bgr.cols != 1920) {
        state.SkipWithError("no capture");
        return;
    }
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        kv::CaptureSnapshot held;
        held.bgr = r->bgr;
        benchmark::DoNotOptimize(held.image().data);
    }
    timer.finish(state, "rgb", "bare");
}
BENCHMARK(BM_RgbImageOfAFrame1920x1080)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
