// Capture of a 1920 x 1080 client area on a private Xvfb (no window manager, so the window has no
// frame and the screen's size is not asked for; it is measured apart below): the bare XShm grab
// (XShmGetImage on a connection and segment of its own, nothing else), the same grab through the
// capture class, the grab copied out as a pixel buffer, the window's own content through
// Composite (background capture), the lookup and the grab one after the other against the whole
// path (alternating), and the whole Screenshot path (window lookup sent with the grab of the window's last place, in
// bands, one conversion into the BGR frame the facade stores; its RGB image is made only when asked for) and, apart,
// its window lookup, its grab into the BGR frame (and, apart, that grab's two steps and the conversion alone; the grab
// in bands against the grab in one piece) and the RGB image made from a frame; "ratio" is a repetition's time over the
// median of the bare grab's repetitions.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "bench_ratio.h"
#include "module/automation/frame_memory.h"
#include "module/automation/pixel_conversion.h"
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
#include "utils/image_codec.h"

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
        kv::ImageCodec::write(dir / "game.png", kv::test::render_scene(1920, 1080, 5));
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

// The middle value of `v` (the upper one of the two for an even count); `v` is not empty.
double median(std::vector<double> v) {
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The bare grab's repetitions (iterations, time per iteration); the other paths are reported
// against their median. The library's shorter runs that size the loop are left out.
std::vector<std::pair<benchmark::IterationCount, double>>& bare_times() {
    static std::vector<std::pair<benchmark::IterationCount, double>> times;
    return times;
}

void report_ratio(benchmark::State& state, double per) {
    const auto& runs = bare_times();
    if (runs.empty()) return;
    benchmark::IterationCount most = 0;
    for (const auto& r : runs) most = std::max(most, r.first);
    std::vector<double> times;
    for (const auto& r : runs)
        if (r.first == most) times.push_back(r.second);
    const double base = median(std::move(times));
    if (base > 0) state.counters["ratio"] = per / base;
}

// XShmGetImage of the client rectangle into a segment attached for it, on a connection of its own.
struct BareGrab {
    Display* display = nullptr;
    XShmSegmentInfo info{};
    XImage* image = nullptr;

    explicit BareGrab(const kv::platform::Rect& r) {
        display = XOpenDisplay(desktop().session.display().c_str());
        if (!display || !XShmQueryExtension(display)) return;
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen),
                                static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, nullptr, &info,
                                static_cast<unsigned>(r.width), static_cast<unsigned>(r.height));
        if (!image) return;
        info.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * r.height, IPC_CREAT | 0600);
        info.shmaddr = image->data = static_cast<char*>(shmat(info.shmid, nullptr, 0));
        info.readOnly = False;
        XShmAttach(display, &info);
        XSync(display, False);
        shmctl(info.shmid, IPC_RMID, nullptr);
    }
    ~BareGrab() {
        if (image) {
            XShmDetach(display, &info);
            XSync(display, False);
            XDestroyImage(image);
            shmdt(info.shmaddr);
        }
        if (display) XCloseDisplay(display);
    }
    bool grab(const kv::platform::Rect& r) {
        return XShmGetImage(display, DefaultRootWindow(display), image, r.left, r.top, AllPlanes);
    }
};

void BM_BareXShmGetImage1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    BareGrab bare(d.client);
    if (!bare.image) state.SkipWithError("no shared-memory image");
    // The first benchmark of the run: the display and the test window settle first, so that the
    // paths measured after it are not compared with a slow start.
    for (int i = 0; i < 200 && bare.image; ++i) bare.grab(d.client);
    kv::bench::LoopTimer timer;
    for (auto _ : state)
        if (!bare.grab(d.client)) state.SkipWithError("XShmGetImage failed");
    bare_times().emplace_back(state.iterations(), timer.finish(state, "bare"));
}
BENCHMARK(BM_BareXShmGetImage1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The same grab through the capture class (its lock, its format check), the pixels left unread.
void BM_ViewScreen1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    kv::bench::LoopTimer timer;
    for (auto _ : state)
        d.capture->view_screen(d.client, [](const kv::platform::PixelView& v) { benchmark::DoNotOptimize(v.bgrx); });
    report_ratio(state, timer.finish(state, "view"));
    state.counters["shm"] = d.capture->uses_shm();
}
BENCHMARK(BM_ViewScreen1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_XShmGrab1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        auto px = d.capture->capture_screen(d.client);
        benchmark::DoNotOptimize(px.bgrx.data());
    }
    report_ratio(state, timer.finish(state, "buffer"));
    state.counters["shm"] = d.capture->uses_shm();
}
BENCHMARK(BM_XShmGrab1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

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
BENCHMARK(BM_BackgroundCapture1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The capture's steps one after the other, as the path took them before (the window's lookup
// answered, then the grab converted into the BGR frame), against the whole path, alternating
// capture by capture so that both meet the same load; medians in ms, "vs_lookup_then_grab" is
// the path's median over the other's, "ratio" the path's median over the bare grab's.
void BM_TakeScreenshotAgainstLookupThenGrab1920x1080(benchmark::State& state) {
    auto& d = desktop();
    Shot s;
    auto& shot = s.shot;
    std::vector<double> times[2];
    int i = 0;
    for (auto _ : state) {
        const bool whole = i++ % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        if (whole) {
            const auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
            if (!r || r->bgr.cols != 1920) state.SkipWithError("no capture");
        } else {
            const auto w = d.windows->find_window("崩坏：星穹铁道");
            if (!w) state.SkipWithError("test window not found");
            const cv::Mat bgr = shot.capture_screen_bgr(w ? w->client : d.client);
            if (bgr.cols != 1920) state.SkipWithError("no capture");
        }
        times[whole ? 0 : 1].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (times[0].empty() || times[1].empty()) return;
    const double whole = median(times[0]), steps = median(times[1]);
    state.counters["take_ms"] = whole * 1e3;
    state.counters["lookup_then_grab_ms"] = steps * 1e3;
    state.counters["vs_lookup_then_grab"] = whole / steps;
    report_ratio(state, whole);
}
BENCHMARK(BM_TakeScreenshotAgainstLookupThenGrab1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_TakeScreenshot1920x1080(benchmark::State& state) {
    Shot s;
    auto& shot = s.shot;
    const auto quick_before = desktop().windows->remembered_lookups();
    const auto watched_before = desktop().windows->watched_lookups();
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
        if (!r || r->bgr.cols != 1920 || r->bgr.rows != 1080) state.SkipWithError("no capture");
        benchmark::DoNotOptimize(r);
    }
    report_ratio(state, timer.finish(state, "screenshot"));
    if (state.iterations()) {
        const auto n = static_cast<double>(state.iterations());
        // The share of lookups answered by the remembered window in one round trip (of them, by its
        // place and state alone: "watched"), and of captures that kept the grab sent together with the
        // lookup (all but the first).
        state.counters["remembered"] = static_cast<double>(desktop().windows->remembered_lookups() - quick_before) / n;
        state.counters["watched"] = static_cast<double>(desktop().windows->watched_lookups() - watched_before) / n;
        state.counters["ahead"] = static_cast<double>(shot.grabs_kept_ahead()) / n;
    }
}
BENCHMARK(BM_TakeScreenshot1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The two parts of the Screenshot path besides the grab: finding the window by its title, and
// the grab converted into a BGR frame.
void BM_FindWindow(benchmark::State& state) {
    auto& d = desktop();
    Shot s;
    auto& shot = s.shot;
    kv::bench::LoopTimer timer;
    for (auto _ : state)
        if (shot.get_window("崩坏：星穹铁道") != d.id) state.SkipWithError("test window not found");
    report_ratio(state, timer.finish(state, "find"));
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
    report_ratio(state, timer.finish(state, "bgr"));
}
BENCHMARK(BM_GrabIntoBgrFrame1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// Where the time between the bare grab and the grab into the BGR frame goes. The grab and the
// conversion of each capture are timed apart ("grab_ms", "convert_ms": medians): once the pixels
// are read after every grab, the display's copy into the segment is slower than the unread grab
// above, and the conversion right after a grab is slower than the conversion of pixels that were
// read before (BM_ConversionOnly).
void BM_GrabAndConversionApart1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    cv::Mat frame = kv::huge_page_frame(d.client.height, d.client.width, CV_8UC3);  // as the frame pool's
    std::vector<double> grab, convert;
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        d.capture->view_screen(d.client, [&](const kv::platform::PixelView& v) {
            const auto got = std::chrono::steady_clock::now();
            const cv::Mat bgrx(v.height, v.width, CV_8UC4, const_cast<std::uint8_t*>(v.bgrx), v.stride);
            kv::bgrx_to_bgr(bgrx, frame);
            grab.push_back(std::chrono::duration<double>(got - start).count());
            convert.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - got).count());
        });
    }
    if (grab.size() != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a grab was not handed out");
    report_ratio(state, timer.finish(state, "apart"));
    if (grab.empty()) return;
    state.counters["grab_ms"] = median(grab) * 1e3;
    state.counters["convert_ms"] = median(convert) * 1e3;
}
BENCHMARK(BM_GrabAndConversionApart1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The grab handed out in bands, each converted while the display copies the next (the path's own
// grab into the BGR frame), against the grab in one piece converted after it, alternating capture
// by capture so that both meet the same load; medians in ms, "vs_whole_grab" the first over the
// second, "bands" how many bands the grab came in.
void BM_GrabInBandsAgainstWholeGrab1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    Shot s;
    auto& shot = s.shot;
    cv::Mat frame = kv::huge_page_frame(d.client.height, d.client.width, CV_8UC3);  // as the frame pool's
    int bands = 0;
    d.capture->view_screen_in_bands(d.client, [&](const kv::platform::PixelView&, int, int count) { bands = count; });
    std::vector<double> times[2];
    int i = 0;
    for (auto _ : state) {
        const bool in_bands = i++ % 2 == 0;
        const auto start = std::chrono::steady_clock::now();
        if (in_bands) {
            const cv::Mat bgr = shot.capture_screen_bgr(d.client);
            if (bgr.cols != 1920) state.SkipWithError("no capture");
        } else {
            d.capture->view_screen(d.client, [&](const kv::platform::PixelView& v) {
                const cv::Mat bgrx(v.height, v.width, CV_8UC4, const_cast<std::uint8_t*>(v.bgrx), v.stride);
                kv::bgrx_to_bgr(bgrx, frame);
            });
        }
        times[in_bands ? 0 : 1].push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    if (times[0].empty() || times[1].empty()) return;
    const double banded = median(times[0]), whole = median(times[1]);
    state.counters["bands_ms"] = banded * 1e3;
    state.counters["whole_grab_ms"] = whole * 1e3;
    state.counters["vs_whole_grab"] = banded / whole;
    state.counters["bands"] = bands;
    report_ratio(state, banded);
}
BENCHMARK(BM_GrabInBandsAgainstWholeGrab1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// The same conversion of one grab's pixels, copied out once, again and again with no grab between.
void BM_ConversionOnly1920x1080(benchmark::State& state) {
    auto& d = desktop();
    if (d.client.width != 1920) state.SkipWithError("test window not found");
    const auto pixels = d.capture->capture_screen(d.client);
    const cv::Mat bgrx(pixels.height, pixels.width, CV_8UC4, const_cast<std::uint8_t*>(pixels.bgrx.data()));
    cv::Mat frame = kv::huge_page_frame(pixels.height, pixels.width, CV_8UC3);
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        kv::bgrx_to_bgr(bgrx, frame);
        benchmark::DoNotOptimize(frame.data);
    }
    report_ratio(state, timer.finish(state, "convert"));
}
BENCHMARK(BM_ConversionOnly1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

// The screen's size, which a capture of a framed window (under a window manager) asks for each
// time: the plain XRandR sequence (primary output, output list, output, CRTC: four round trips)
// on a connection of its own, then the window system's, answered by the remembered output and
// CRTC in one round trip.
void BM_PlainScreenSize(benchmark::State& state) {
    Display* dpy = XOpenDisplay(desktop().session.display().c_str());
    if (!dpy) {
        state.SkipWithError("no display");
        return;
    }
    const Window root = DefaultRootWindow(dpy);
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        int width = 0;
        RROutput primary = XRRGetOutputPrimary(dpy, root);
        if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(dpy, root)) {
            const RROutput chosen = primary ? primary : (res->noutput > 0 ? res->outputs[0] : 0);
            if (XRROutputInfo* out = chosen ? XRRGetOutputInfo(dpy, res, chosen) : nullptr) {
                if (XRRCrtcInfo* crtc = out->crtc ? XRRGetCrtcInfo(dpy, res, out->crtc) : nullptr) {
                    width = static_cast<int>(crtc->width);
                    XRRFreeCrtcInfo(crtc);
                }
                XRRFreeOutputInfo(out);
            }
            XRRFreeScreenResources(res);
        }
        if (width != 2560) state.SkipWithError("no CRTC of the screen's width");
    }
    timer.finish(state, "plain_size");
    XCloseDisplay(dpy);
}
BENCHMARK(BM_PlainScreenSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

void BM_PrimaryScreenSize(benchmark::State& state) {
    auto& windows = *desktop().windows;
    const auto quick_before = windows.remembered_outputs();
    kv::bench::LoopTimer timer;
    for (auto _ : state)
        if (windows.primary_screen_size().width != 2560) state.SkipWithError("wrong screen size");
    timer.finish(state, "size", "plain_size", "vs_plain");
    if (state.iterations())
        state.counters["remembered"] =
            static_cast<double>(windows.remembered_outputs() - quick_before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PrimaryScreenSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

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
    report_ratio(state, timer.finish(state, "rgb"));
}
BENCHMARK(BM_RgbImageOfAFrame1920x1080)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(10)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
