// Median times of the OCR engine: a single-line crop and a full 1920x1080 screen, on 1 and 4
// threads. Run with --benchmark_repetitions=N --benchmark_report_aggregates_only=true.
#include <benchmark/benchmark.h>

#include "module/ocr/ppocr_engine.h"
#include "support/ocr_test_set.h"

namespace {

const kv::PpOcrPaths kPaths{std::string(KV_DIST_DIR) + "/libonnxruntime.so.1",
                            std::string(KV_DIST_DIR) + "/assets/model/ocr"};

kv::PpOcrEngine& engine(int threads) {
    static kv::PpOcrEngine one(kv::OcrEngineSettings{.threads = 1}, kPaths);
    static kv::PpOcrEngine four(kv::OcrEngineSettings{.threads = 4}, kPaths);
    return threads == 1 ? one : four;
}

void BM_SingleLineCrop(benchmark::State& state) {
    kv::test::TextStyle style;
    style.pixel_size = 32;
    const cv::Mat crop = kv::test::render_line("每日实训 500/500", style);
    auto& e = engine(static_cast<int>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(e.run(crop));
}

void BM_FullScreen(benchmark::State& state) {
    static const auto screens = kv::test::make_screen_cases(4);
    auto& e = engine(static_cast<int>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(e.run(screens[i++ % screens.size()].image));
}

BENCHMARK(BM_SingleLineCrop)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinWarmUpTime(0.5);
BENCHMARK(BM_FullScreen)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->MinWarmUpTime(2);

}  // namespace

BENCHMARK_MAIN();
