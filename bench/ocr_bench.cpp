// Median times of the OCR engine: a single-line crop and a full 1920x1080 screen, on 1 and 4
// threads, low and wide crops (a long title, a strip of labels). BM_FullScreen: arg 0 the plain
// alternative (4 threads, the lines read one after another), 1 and 4 threads with the lines read at
// once; an iteration reads the 4 screens of the set (Time and CPU, of all threads, cover the 4),
// "ratio" is the time over the 1-thread median, "vs_plain" over the plain alternative's. "exact" is
// the share of lines read exactly over the whole screen set.
// Run with --benchmark_repetitions=N --benchmark_report_aggregates_only=true. The warm-up runs only
// for benchmarks that set their own minimum time as well (the library ignores it otherwise).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

#include "module/ocr/ppocr_engine.h"
#include "support/ocr_test_set.h"
#include "support/test_paths.h"
#include "bench_ratio.h"

namespace {

const kv::PpOcrPaths kPaths{kv::test::dist_dir().string() + "/libonnxruntime.so.1",
                            kv::test::dist_dir().string() + "/assets/model/ocr"};

kv::PpOcrEngine& engine(int threads) {
    static kv::PpOcrEngine one(kv::OcrEngineSettings{.threads = 1}, kPaths);
    static kv::PpOcrEngine four(kv::OcrEngineSettings{.threads = 4}, kPaths);
    static kv::PpOcrEngine four_in_turn(kv::OcrEngineSettings{.threads = 4}, kPaths,
                                        kv::PpOcrOptions{.concurrent_lines = false});
    return threads == 1 ? one : threads == 4 ? four : four_in_turn;
}

cv::Rect bounds(const kv::TextQuad& q) {
    float x0 = q[0].x, x1 = q[0].x, y0 = q[0].y, y1 = q[0].y;
    for (const auto& p : q) x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
    return cv::Rect(cv::Point(int(x0), int(y0)), cv::Point(int(x1), int(y1)));
}

// Lines of the screen read exactly.
int exact_lines(const kv::test::ScreenCase& s, const kv::OcrEngineResult& r) {
    if (!r) return 0;
    std::vector<kv::test::FoundLine> found;
    for (const auto& e : *r) found.push_back({e.txt, bounds(e.box)});
    int exact = 0;
    for (const auto& line : s.lines) {
        const int i = kv::test::match_line(found, line.rect);
        exact += i >= 0 && kv::test::fold_text(found[i].text) == kv::test::fold_text(line.text);
    }
    return exact;
}

void BM_SingleLineCrop(benchmark::State& state) {
    kv::test::TextStyle style;
    style.pixel_size = 32;
    const cv::Mat crop = kv::test::render_line("每日实训 500/500", style);
    auto& e = engine(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(e.run(crop));
}

// Low, wide crops: arg 0 a long title on one line, arg 1 five labels side by side (a strip).
void BM_LowWideCrop(benchmark::State& state) {
    std::vector<kv::test::PlacedText> texts;
    kv::test::TextStyle style;
    style.pixel_size = 30;
    style.bold = true;
    if (state.range(0) == 0) {
        texts.push_back({"晨钟之蕾 · 拟造花萼（金）", 12, 12, style, {}});
    } else {
        for (int i = 0; i < 5; ++i) texts.push_back({"0" + std::to_string(4 + i), 650 + 125 * i, 30, style, {}});
    }
    const cv::Mat crop = state.range(0) == 0 ? kv::test::render_screen(texts, 735, 53)
                                             : kv::test::render_screen(texts, 1376, 100);
    auto& e = engine(4);
    for (auto _ : state) benchmark::DoNotOptimize(e.run(crop));
    state.SetLabel(state.range(0) == 0 ? "735x53 title" : "1376x100 strip");
}

// Every iteration reads the whole screen set, so the 1- and 4-thread runs time the same work
// whatever their iteration counts; "screen_ms" is the wall time per screen.
void BM_FullScreen(benchmark::State& state) {
    static const auto screens = kv::test::make_screen_cases(4);
    const int threads = static_cast<int>(state.range(0));
    auto& e = engine(threads);
    std::vector<int> exact(screens.size());
    kv::bench::LoopTimer timer;
    for (auto _ : state)
        for (std::size_t k = 0; k < screens.size(); ++k) exact[k] = exact_lines(screens[k], e.run(screens[k].image));
    const double per = timer.finish(state, "screen/" + std::to_string(threads), threads == 0 ? "" : "screen/1");
    state.counters["screen_ms"] = 1000 * per / static_cast<double>(screens.size());
    if (threads == 4)
        if (const auto plain = kv::bench::recorded_time("screen/0"); plain && *plain > 0)
            state.counters["vs_plain"] = per / *plain;
    std::size_t lines = 0, read = 0;
    for (std::size_t k = 0; k < screens.size(); ++k) {
        lines += screens[k].lines.size();
        read += static_cast<std::size_t>(exact[k]);
    }
    state.counters["exact"] = lines ? static_cast<double>(read) / static_cast<double>(lines) : 0;
    state.SetLabel(threads == 0 ? "4 threads, lines in turn" : std::to_string(threads) + " threads, lines at once");
}

BENCHMARK(BM_SingleLineCrop)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.5);
BENCHMARK(BM_LowWideCrop)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(0.5)->MinWarmUpTime(0.5);
BENCHMARK(BM_FullScreen)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->MinTime(0.5)
    ->MinWarmUpTime(2);

}  // namespace

BENCHMARK_MAIN();
