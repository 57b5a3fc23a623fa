// One step of the divergent universe's door approach on a stored 1920x1080 frame of the simulated
// game (stage 1 with the door at hand): the door and event detections with the test detection
// model (tests/support/make_detection_models.py), then the F icon and the door label searched in
// their regions. The frame is checked once before timing (door boxed, icon and label found).
// Target: median at most 50 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/yolo_detector.h"
#include "module/logger/logger.h"
#include "platform/process.h"
#include "sim/sim_browser.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/image_utils.h"

namespace {

namespace fs = std::filesystem;

const cv::Rect kFIconRegion{1078, 595, 37, 37};
const cv::Rect kDoorLabelRegion{1146, 585, 57, 57};

struct Step {
    kv::test::TempDir dir{"korvell-door-bench"};
    std::unique_ptr<kv::Logger> logger;
    std::unique_ptr<kv::YoloDetector> detector;
    cv::Mat frame;  // BGR, as captured
    cv::Mat f_icon;
    cv::Mat door_label;
    nlohmann::json door;
    nlohmann::json event;

    Step() {
        const auto r = kv::platform::run_process(
            {"/usr/bin/python3",
             {kv::test::source_dir().string() + "/tests/support/make_detection_models.py", dir.path().string()}},
            120.0);
        if (r.exit_code != 0) throw std::runtime_error("make_detection_models.py: " + r.output);
        const std::string model = (dir.path() / "divergent.onnx").string();
        door = {{"model_path", model}, {"names", {"door", "event"}}, {"target_class", "door"}};
        event = {{"model_path", model}, {"names", {"door", "event"}}, {"target_class", "event"}};
        kv::test::SimServer server(kv::test::SimServer::default_scene());
        server.set_state({{"du_fought", 1}, {"walk_x", 1}, {"walk_z", 5}});
        auto browser = kv::test::SimBrowser::headless(server.url());
        frame = kv::test::render_screen(*browser, server, "du_stage1");
        browser->stop();
        const fs::path images = kv::test::source_dir() / "assets/images/screen/divergent_universe";
        f_icon = *kv::ImageUtils::read_image(images / "f.png");
        door_label = *kv::ImageUtils::read_image(images / "door.png");
        logger = std::make_unique<kv::Logger>("WARNING", 30, dir.path() / "logs");
        detector = std::make_unique<kv::YoloDetector>(*logger, kv::test::dist_dir() / "libonnxruntime.so.1");
    }

    // One look: what the approach reads each time round its loop.
    bool run() {
        cv::Mat rgb;
        cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
        const auto doors = detector->detect(rgb, door, 0.01);
        const auto events = detector->detect(rgb, event, 0.2);
        const auto icon = kv::ImageUtils::scale_and_match_template(frame(kFIconRegion), f_icon, 0.9);
        const auto label = kv::ImageUtils::scale_and_match_template(frame(kDoorLabelRegion), door_label, 0.9);
        return !doors.empty() && events.empty() && icon.first >= 0.9 && label.first >= 0.9;
    }
};

Step& step() {
    static Step s;
    return s;
}

void BM_DoorApproachStep(benchmark::State& state) {
    auto& s = step();
    if (!s.run()) {
        state.SkipWithError("the stored frame does not show the door at hand");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(s.run());
}
BENCHMARK(BM_DoorApproachStep)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
