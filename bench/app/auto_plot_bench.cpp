// One monitor pass of the auto-dialogue engine on a 1920 x 1080 frame without a dialogue: the scene
// test (start icons, continue arrow, hide button) and every action outside dialogues (auto-battle
// icon, both phone bands, the phone close button, the click-to-close prompt), each with its own
// capture, on the real facade over an in-memory screen. The pass blocks the launcher's GUI thread;
// the aim is a median of at most 100 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "app/tools/auto_plot.h"
#include "module/automation/automation.h"
#include "module/automation/input_base.h"
#include "module/automation/screenshot.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/ocr/ocr_host.h"
#include "platform/fake_clock.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

using namespace kv;

class NoInput final : public InputBase {
public:
    bool mouse_click(int, int) override { return true; }
    bool mouse_down(int, int) override { return true; }
    bool mouse_up() override { return true; }
    bool mouse_move(int, int) override { return true; }
    bool mouse_scroll(int, int, bool) override { return true; }
    bool press_key(const std::string&, double) override { return true; }
    bool press_key_down(const std::string&) override { return true; }
    bool press_key_up(const std::string&) override { return true; }
    bool secretly_press_key(const std::string&, double) override { return true; }
    bool press_mouse(double) override { return true; }
    bool secretly_write(const std::string&, double) override { return true; }
};

class NoOcr final : public OcrHost {
public:
    void log(OcrLogLevel, const std::string&) override {}
    nlohmann::json setting(const std::string&, const nlohmann::json& def) override { return def; }
    void set_setting(const std::string&, const nlohmann::json&) override {}
    bool directml_supported() override { return false; }
    bool openvino_available() override { return false; }
    bool is_arm() override { return false; }
    std::uint64_t available_memory() override { return 8ull << 30; }
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings&) override { throw std::runtime_error("no OCR"); }
};

// Timers that never fire: the benchmark calls the pass itself.
class IdleScheduler final : public PlotScheduler {
public:
    void start_repeating(int, std::function<void()>) override { on_ = true; }
    void stop_repeating() override { on_ = false; }
    bool repeating() const override { return on_; }
    void single_shot(int, std::function<void()>) override {}

private:
    bool on_ = false;
};

void BM_MonitorPassWithoutDialogue(benchmark::State& state) {
    std::filesystem::current_path(kv::test::source_dir());  // the shipped templates under ./assets
    test::TempDir dir("korvell-plot-bench");
    test::ScratchConfig config(dir.path(), "game_title_name: 崩坏：星穹铁道\nuse_background_screenshot: false\n");
    Logger logger("INFO", 30, dir / "logs");
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    windows.windows.push_back(
        {7, "崩坏：星穹铁道", "UnityWndClass", true, false, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}});
    windows.active = 7;
    platform::FakeScreenCapture capture;
    cv::Mat frame(1080, 1920, CV_8UC3, cv::Scalar(0x33, 0x24, 0x1d));
    cv::randu(frame(cv::Rect(0, 300, 1920, 400)), cv::Scalar::all(0),
              cv::Scalar::all(255));  // texture to match against
    cv::Mat bgrx;
    cv::cvtColor(frame, bgrx, cv::COLOR_BGR2BGRA);
    capture.screen = {1920, 1080, std::vector<std::uint8_t>(bgrx.data, bgrx.data + bgrx.total() * 4)};
    Screenshot shot(config.get(), windows, capture, nullptr, logger);
    NoInput input;
    NoOcr host;
    OCR ocr(host, clock, OcrReplacements{});
    AutomationOptions options;
    options.onnx_library = kv::test::dist_dir() / "libonnxruntime.so.1";
    Automation facade(config.get(), logger, clock, shot, input, ocr, options);
    AutoPlotPorts ports{&facade, &windows, &config.get(), &clock, &logger, std::make_unique<IdleScheduler>()};
    AutoPlot engine("崩坏：星穹铁道", std::move(ports));
    engine.start();
    for (auto _ : state) {
        engine._monitor_loop();
    }
    if (engine.state() != EngineState::MONITORING) state.SkipWithError("the frame was taken for a dialogue");
    state.counters["grabs_per_pass"] = benchmark::Counter(static_cast<double>(capture.screen_requests.size()) /
                                                          static_cast<double>(state.iterations()));
}
BENCHMARK(BM_MonitorPassWithoutDialogue)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
