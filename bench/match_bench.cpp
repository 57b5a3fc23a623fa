// Template matching of a 120 x 120 colour template over a 1920 x 1080 frame: the plain OpenCV
// search (on one thread, and in bands of rows on eight) and the fast search, on one thread; "ratio" is the fast search's time over the plain
// one's. Each run first checks that both give the same place and score. The fast search keeps the
// last template's transforms, as when a task searches capture after capture for one button;
// BM_FastMatchAlternating changes template on every call, so it makes them every time.
#include <benchmark/benchmark.h>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "support/scene_render.h"
#include "utils/image_utils.h"
#include "bench_ratio.h"

namespace {

struct Frame {
    cv::Mat scene = kv::test::render_scene(1920, 1080, 9);
    cv::Mat hit = scene(cv::Rect(1021, 533, 120, 120)).clone();
    cv::Mat blended;  // the same place with another render blended in: a weaker best match
    Frame() {
        cv::Mat other = kv::test::render_scene(1920, 1080, 19);
        cv::addWeighted(hit, 0.6, other(cv::Rect(1021, 533, 120, 120)), 0.4, 0, blended);
    }
};

const Frame& frame() {
    static Frame f;
    return f;
}

const cv::Mat& pick(int which) { return which == 0 ? frame().hit : frame().blended; }

bool same(const kv::ImageUtils::Match& a, const kv::ImageUtils::Match& b) {
    return a.second == b.second && std::abs(a.first - b.first) < 1e-4;
}

void BM_PlainMatch(benchmark::State& state) {
    cv::setNumThreads(static_cast<int>(state.range(1)));
    const auto& t = pick(static_cast<int>(state.range(0)));
    kv::ImageUtils::Match m;
    kv::bench::LoopTimer timer;
    for (auto _ : state) m = kv::ImageUtils::best_match_plain(frame().scene, t);
    if (state.range(1) > 1)
        timer.finish(state, "plain/" + std::to_string(state.range(0)) + "/banded", "plain/" + std::to_string(state.range(0)));
    else
        timer.finish(state, "plain/" + std::to_string(state.range(0)));
    state.counters["score"] = m.first;
}
// The second argument: OpenCV's threads, so the bands of rows the plain search is cut into.
BENCHMARK(BM_PlainMatch)->Args({0, 1})->Args({1, 1})->Args({0, 8})->Args({1, 8})->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FastMatch(benchmark::State& state) {
    cv::setNumThreads(1);
    const auto& t = pick(static_cast<int>(state.range(0)));
    if (!same(kv::ImageUtils::best_match(frame().scene, t), kv::ImageUtils::best_match_plain(frame().scene, t)))
        state.SkipWithError("fast search differs from the plain search");
    kv::ImageUtils::Match m;
    kv::bench::LoopTimer timer;
    for (auto _ : state) m = kv::ImageUtils::best_match(frame().scene, t);
    timer.finish(state, "fast/" + std::to_string(state.range(0)), "plain/" + std::to_string(state.range(0)));
    state.counters["score"] = m.first;
}
BENCHMARK(BM_FastMatch)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

void BM_FastMatchAlternating(benchmark::State& state) {
    cv::setNumThreads(1);
    kv::ImageUtils::Match m;
    int which = 0;
    kv::bench::LoopTimer timer;
    for (auto _ : state) {
        m = kv::ImageUtils::best_match(frame().scene, pick(which));
        which = 1 - which;
    }
    timer.finish(state, "fast/alternating", "plain/0");
    state.counters["score"] = m.first;
}
BENCHMARK(BM_FastMatchAlternating)->Unit(benchmark::kMillisecond)->Repetitions(10)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
