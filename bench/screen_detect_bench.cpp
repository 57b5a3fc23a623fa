// Detection of the current screen among all screens of screens.json on one 1920x1080 capture of
// the simulated game, with the worker pool and without. The plain alternative, registered first:
// the facade-style finder (cv::matchTemplate per template, last arg 0); then detection's own
// matcher (last arg 1), whose "ratio" counter is its time over the plain one's on the same
// capture and pool. Captures: the first screen of the file, one in the middle, the last one, and
// a screen that none of them matches (every template is searched). Each capture is first checked
// against a plain full-frame search of every template. BM_Remembered: the check of the
// remembered screen on a capture that still shows it, against the facade's find of its images.
// Run under `taskset -c 0,1` and on all cores for 2 and 8 cores.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "module/screen/screen_driver.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sim/sim_browser.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/image_utils.h"
#include "bench_ratio.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kCaptures = {"main", "guide3", "apocalyptic", "notice"};

// Finds on one fixed capture, as the facade does on its stored capture.
class FixedCapture final : public kv::ScreenDriver {
public:
    cv::Mat bgr;
    std::shared_ptr<const cv::Mat> shared;
    bool offer_capture = true;
    void take_screenshot() override {}
    std::shared_ptr<const cv::Mat> stored_capture_bgr() override { return offer_capture ? shared : nullptr; }
    std::optional<double> find_image(const std::string& path, double threshold, bool) override {
        const auto [score, at] = kv::ImageUtils::scale_and_match_template(bgr, templ(path), threshold);
        if (!(score >= threshold)) return std::nullopt;
        return score;
    }
    bool click_image(const std::string&, double, bool) override { return false; }
    void press_key(const std::string&) override {}
    std::vector<std::string> read_texts() override { return {}; }
    void perform(const std::string&, const nlohmann::json&, const nlohmann::json&) override {}

    const cv::Mat& templ(const std::string& path) {
        std::lock_guard lock(mutex_);
        auto it = cache_.find(path);
        if (it == cache_.end())
            it = cache_.emplace(path, *kv::ImageUtils::read_image(kv::test::source_dir() / path)).first;
        return it->second;
    }

private:
    std::mutex mutex_;
    std::map<std::string, cv::Mat> cache_;
};

struct World {
    std::map<std::string, cv::Mat> frames;
    FixedCapture driver;
    kv::test::TempDir dir;
    kv::test::ScratchConfig config{dir.path()};
    std::unique_ptr<kv::Logger> logger;
    std::unique_ptr<kv::Screen> screen;
    std::map<std::string, std::optional<std::string>> expected;

    World() {
        fs::current_path(kv::test::source_dir());  // screens.json names its templates from the program folder
        kv::test::SimServer server(kv::test::SimServer::default_scene());
        auto browser = kv::test::SimBrowser::headless(server.url());
        for (const auto& id : kCaptures) frames[id] = kv::test::render_screen(*browser, server, id);
        browser->stop();
        logger = std::make_unique<kv::Logger>("WARNING", 30, dir / "logs");
        const auto screens = kv::test::source_dir() / "assets/config/screens.json";
        screen = std::make_unique<kv::Screen>(screens, *logger, config.get(), driver, kv::platform::clock());
        // The plain search: every template over the whole frame, first screen in file order.
        const auto doc = nlohmann::json::parse(kv::platform::read_file(screens));
        for (const auto& [id, frame] : frames) {
            std::optional<std::string> hit;
            for (const auto& s : doc) {
                std::vector<std::string> paths;
                if (s["image_path"].is_string()) paths.push_back(s["image_path"]);
                else paths = s["image_path"].get<std::vector<std::string>>();
                for (const auto& p : paths)
                    if (kv::ImageUtils::best_match_plain(frame, driver.templ(p)).first >= kv::Screen::SCREEN_MATCH_THRESHOLD)
                        hit = s["id"].get<std::string>();
                if (hit) break;
            }
            expected[id] = hit;
        }
    }
};

World& world() {
    static World w;
    return w;
}

std::string key(int parallel, int capture, int matcher) {
    return std::to_string(parallel) + "/" + std::to_string(capture) + "/" + std::to_string(matcher);
}

void BM_Detect(benchmark::State& state) {
    cv::setNumThreads(1);
    auto& w = world();
    const bool parallel = state.range(0) != 0;
    const auto& id = kCaptures[static_cast<std::size_t>(state.range(1))];
    w.driver.bgr = w.frames.at(id);
    w.driver.shared = std::make_shared<const cv::Mat>(w.driver.bgr);
    w.driver.offer_capture = state.range(2) != 0;
    std::optional<std::pair<std::string, double>> hit;
    kv::bench::LoopTimer timer;
    for (auto _ : state) hit = w.screen->detect_on_stored_capture(parallel);
    const int p = static_cast<int>(state.range(0)), c = static_cast<int>(state.range(1));
    timer.finish(state, key(p, c, static_cast<int>(state.range(2))), w.driver.offer_capture ? key(p, c, 0) : "");
    const std::optional<std::string> got = hit ? std::optional(hit->first) : std::nullopt;
    if (got != w.expected.at(id)) state.SkipWithError(("differs from the plain search on " + id).c_str());
    state.SetLabel(id + (parallel ? " pool" : " in order") + (w.driver.offer_capture ? " matcher" : " facade find") +
                   " -> " + got.value_or("none"));
}
BENCHMARK(BM_Detect)
    ->ArgsProduct({{0, 1}, {0, 1, 2, 3}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// The remembered screen still shows: arg 0 the facade's find of its images (the plain
// alternative), arg 1 the whole check of get_current_screen.
void BM_Remembered(benchmark::State& state) {
    cv::setNumThreads(1);
    auto& w = world();
    w.driver.bgr = w.frames.at("main");
    w.driver.shared = std::make_shared<const cv::Mat>(w.driver.bgr);
    w.driver.offer_capture = true;
    w.screen->detect_on_stored_capture(false);  // learns where the main screen's images are
    w.screen->set_current_screen(std::string("main"));
    bool ok = true;
    kv::bench::LoopTimer timer;
    if (state.range(0) == 0) {
        for (auto _ : state)
            for (const auto& p : w.screen->info("main").image_path) ok = ok && w.driver.find_image(p, 0.88, false);
        timer.finish(state, "remembered/find");
    } else {
        for (auto _ : state) ok = ok && w.screen->get_current_screen(false, 1);
        timer.finish(state, "remembered/check", "remembered/find");
    }
    if (!ok || w.screen->current_screen() != std::optional<std::string>("main"))
        state.SkipWithError("the remembered screen was not recognised");
    state.SetLabel(state.range(0) == 0 ? "facade find" : "remembered check");
}
BENCHMARK(BM_Remembered)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
