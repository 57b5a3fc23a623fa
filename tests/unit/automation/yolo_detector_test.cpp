// Detection finders on small models made at test time (tests/support/make_detection_models.py)
// whose outputs are known, so sizing, letterbox, row handling and scaling back can be checked.
#include "module/automation/yolo_detector.h"

#include <fstream>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/automation.h"
#include "module/automation/input_base.h"
#include "module/automation/screenshot.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr_host.h"
#include "platform/fake_clock.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "platform/process.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace kv {
namespace {

using nlohmann::json;

// The fixture's detector and the facade test's options are both given this path, so both run the
// same ONNX Runtime.
const std::string kLibrary = kv::test::dist_dir().string() + "/libonnxruntime.so.1";

// The generated models are shared by the whole suite through static pointers, while the log
// folder, logger, detector and capture are built anew for each test. That is why a test can check
// loaded_models() as an exact count: no earlier test has loaded anything into its detector.
class YoloTest : public ::testing::Test {
protected:
    // Runs the Python script with the temporary folder as its only argument and gives it 60
    // seconds. A failure is kept here and reported by SetUp, so each test fails with the script's
    // own output instead of with a puzzling load error.
    static void SetUpTestSuite() {
        models_ = new test::TempDir("korvell-yolo");
        auto r = platform::run_process(
            {"/usr/bin/python3",
             {kv::test::source_dir().string() + "/tests/support/make_detection_models.py", models_->path().string()}},
            60.0);
        if (r.exit_code != 0) {
            failure_ = new std::string(r.output);
        }
    }
    // Both pointers go back to null, so a repeated run of the suite in one process does not find a
    // stale failure_ and fail every test in SetUp.
    static void TearDownTestSuite() {
        delete models_;
        models_ = nullptr;
        delete failure_;
        failure_ = nullptr;
    }
    // The message dereferences failure_ only when the assertion fails, which is just when it is
    // not null; on success the streamed part is not evaluated.
    void SetUp() override { ASSERT_EQ(failure_, nullptr) << *failure_; }

    static std::string model(const std::string& name) { return (models_->path() / name).string(); }
    // Builds the target description a finder takes. The position in names is the class id, so 0 is
    // door and 1 is event, and a row with id 2 has no name. Keys in extra are added, or replace
    // the ones set here.
    static json target(const std::string& name, json extra = json::object()) {
        json t = {{"model_path", model(name)}, {"names", {"door", "event"}}};
        t.update(extra);
        return t;
    }
    // Reads the log while the logger still has it open, so the checks on it count on each line
    // having reached the file when the logging call returns.
    std::string log_text() const {
        std::ifstream in(logger.file_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    static test::TempDir* models_;
    static std::string* failure_;
    // The order of these members matters: the logger writes below dir and the detector takes the
    // logger, so they are built in this order and destroyed in reverse, with the folder going
    // last.
    test::TempDir dir;
    Logger logger{"DEBUG", 30, dir.path() / "logs"};
    YoloDetector detector{logger, kLibrary};
    // cv::Mat takes rows first: 1080 high, 1920 wide. The three channels differ so that a swapped
    // channel order shows in the pixel test.
    cv::Mat capture = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(200, 50, 20));  // RGB
};

test::TempDir* YoloTest::models_ = nullptr;
std::string* YoloTest::failure_ = nullptr;

// The scale is the smaller of the two side ratios: min(640/1920, 640/1080) = 1/3, which makes the
// image 640 x 360 and leaves 280 rows of padding below it. letterbox returns the canvas and hands
// the scale back through its last argument.
TEST(LetterboxTest, ResizesIntoTheTopLeftCornerAndPadsWith114) {
    cv::Mat image(1080, 1920, CV_8UC3, cv::Scalar(10, 20, 30));
    double r = 0;
    cv::Mat canvas = YoloDetector::letterbox(image, {640, 640}, r);
    EXPECT_DOUBLE_EQ(r, 1.0 / 3.0);
    ASSERT_EQ(canvas.size(), cv::Size(640, 640));
    // NORM_INF is the largest difference of any single channel value, so 0 means that every pixel
    // of the region is equal.
    EXPECT_EQ(cv::norm(canvas(cv::Rect(0, 0, 640, 360)), cv::Mat(360, 640, CV_8UC3, cv::Scalar(10, 20, 30)),
                       cv::NORM_INF),
              0);
    EXPECT_EQ(cv::norm(canvas(cv::Rect(0, 360, 640, 280)), cv::Mat(280, 640, CV_8UC3, cv::Scalar::all(114)),
                       cv::NORM_INF),
              0);
    // Here the height limits the scale: min(640/200, 320/800) = 0.4. The image becomes 80 x 320,
    // so column 79 is its last and column 80 the first of the padding on the right.
    cv::Mat tall(800, 200, CV_8UC3, cv::Scalar::all(0));
    canvas = YoloDetector::letterbox(tall, {640, 320}, r);
    EXPECT_DOUBLE_EQ(r, 0.4);
    EXPECT_EQ(canvas.at<cv::Vec3b>(10, 79), cv::Vec3b(0, 0, 0));
    EXPECT_EQ(canvas.at<cv::Vec3b>(10, 80), cv::Vec3b(114, 114, 114));
}

TEST(InputSizeTest, FixedModelSizeWinsElseRequestedElse640) {
    test::TempDir dir;
    Logger logger{"DEBUG", 30, dir.path() / "logs"};
    // Model shapes run batch, channels, height, width, and -1 marks a side the model leaves open.
    // The fixed shape is not square, so mixing up height and width would show.
    const std::vector<std::int64_t> fixed = {1, 3, 640, 480}, free = {1, 3, -1, -1};
    EXPECT_EQ(YoloDetector::resolve_input_size(json::object(), free, logger), cv::Size(640, 640));
    EXPECT_EQ(YoloDetector::resolve_input_size({{"input_size", 320}}, free, logger), cv::Size(320, 320));
    EXPECT_EQ(YoloDetector::resolve_input_size({{"input_size", {512, 288}}}, free, logger), cv::Size(512, 288));
    // The shape's height 640 and width 480 come back as cv::Size(480, 640), width first, and the
    // requested 960 loses. This call also causes the warning looked for below.
    EXPECT_EQ(YoloDetector::resolve_input_size({{"input_size", 960}}, fixed, logger), cv::Size(480, 640));
    // Three values, a zero and a negative side are each refused with an exception; none falls back
    // to 640.
    for (const json& bad : {json{{"input_size", {640, 480, 3}}}, json{{"input_size", 0}}, json{{"input_size", {640, -1}}}})
        EXPECT_THROW(YoloDetector::resolve_input_size(bad, free, logger), std::runtime_error) << bad.dump();
    std::ifstream in(logger.file_path());
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_NE(s.str().find("YOLO input_size=960x960 与模型输入尺寸 480x640 不一致，已自动使用模型输入尺寸"),
              std::string::npos);
}

// The 1920 x 1080 capture is shrunk by r = 1/3, so a model coordinate of 300 comes back as 300 / r
// = 900. Rows without a class name or under the threshold are dropped, and the rest are ordered by
// falling score.
TEST_F(YoloTest, RowsAreFilteredSortedAndScaledByTheLetterboxRatio) {
    auto all = detector.detect(capture, target("const_fixed.onnx"), 0.25);
    // 0.95 has class id 2 (no such name), 0.20 is under the threshold; 0.25 equals it and stays;
    // the two 0.50 rows keep the model's order.
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].class_name, "door");
    // The score starts as a float, and 0.9f widened to double is not the double 0.9, so the
    // expected value needs the f suffix.
    EXPECT_DOUBLE_EQ(all[0].score, 0.9f);
    EXPECT_NEAR(all[0].x1, 900, 1e-3);
    EXPECT_NEAR(all[0].y1, 300, 1e-3);
    EXPECT_NEAR(all[0].x2, 990, 1e-3);
    EXPECT_NEAR(all[0].y2, 390, 1e-3);
    EXPECT_EQ(all[1].class_name, "event");
    EXPECT_EQ(all[2].class_name, "door");
    EXPECT_NEAR(all[2].x1, 120, 1e-3);
    EXPECT_NEAR(all[3].score, 0.25, 1e-6);

    // target_class may be one name or a list. A name that the model does not have gives an empty
    // result, not an error.
    auto doors = detector.detect(capture, target("const_fixed.onnx", {{"target_class", "door"}}), 0.25);
    ASSERT_EQ(doors.size(), 3u);
    for (const auto& d : doors) EXPECT_EQ(d.class_name, "door");
    EXPECT_TRUE(detector.detect(capture, target("const_fixed.onnx", {{"target_class", {"chest"}}}), 0.25).empty());
    EXPECT_EQ(detector.loaded_models(), 1u);  // loaded once for all calls
}

TEST_F(YoloTest, InputSizeReachesTheModel) {
    // The row reports the size the model ran at; dividing by r gives it in capture pixels.
    struct Case {
        std::string model;
        json extra;
        // Expected far corner in capture pixels. 640 * 3 = 1920 is more than the capture's height
        // of 1080, so the case also shows that boxes are not cut off at the image edge.
        double x2, y2;
    } cases[] = {
        {"shape_dynamic.onnx", json::object(), 640 * 3.0, 640 * 3.0},
        {"shape_dynamic.onnx", {{"input_size", {320, 240}}}, 320 * 6.0, 240 * 6.0},  // r = 1/6
        {"shape_fixed.onnx", {{"input_size", 960}}, 640 * 3.0, 640 * 3.0},
    };
    // For 320 x 240 the scale is min(320/1920, 240/1080) = 1/6, hence the factor 6 on both sides.
    // In the last case the model runs at its own 640 although 960 was asked for.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model + " " + c.extra.dump());
        auto rows = detector.detect(capture, target(c.model, c.extra), 0.25);
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_NEAR(rows[0].x2, c.x2, 1e-3);
        EXPECT_NEAR(rows[0].y2, c.y2, 1e-3);
    }
    EXPECT_NE(log_text().find("已自动使用模型输入尺寸"), std::string::npos);
    // Three calls but two model files: the second size for shape_dynamic.onnx uses the model
    // already loaded.
    EXPECT_EQ(detector.loaded_models(), 2u);
}

// A threshold of 0 keeps both rows, whose scores are input values the model read. With red and
// blue swapped, the image pixel would score 20/255, about 0.08, and sort behind the padding's
// 114/255, about 0.45.
TEST_F(YoloTest, ModelSeesRgbValuesOverOneAndPaddingOf114) {
    auto rows = detector.detect(capture, target("pixels.onnx"), 0.0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].class_name, "event");  // the image pixel: red 200 first
    EXPECT_NEAR(rows[0].score, 200 / 255.0, 1e-5);
    EXPECT_EQ(rows[1].class_name, "door");  // row 500 lies below the 360 resized rows
    EXPECT_NEAR(rows[1].score, 114 / 255.0, 1e-5);
}

// The simulated game's door and event model: the box of each reserved colour, confidence 1 when
// the colour is present and 0 without it.
TEST_F(YoloTest, DivergentModelBoxesTheDoorAndEventColours) {
    // A box without a value means that the colour is not painted and that the finder must report
    // nothing for that class.
    struct Case {
        std::string what;
        std::optional<cv::Rect> door;   // drawn in RGB (255, 0, 255)
        std::optional<cv::Rect> event;  // drawn in RGB (0, 255, 255)
    };
    // All coordinates are multiples of 3, so at a third of the size the edges fall on whole model
    // pixels, for example 450 on 150. The boxes also touch the frame's edges: 1500 + 420 = 1920
    // and 900 + 180 = 1080.
    const std::vector<Case> cases = {
        {"both", cv::Rect(600, 300, 300, 300), cv::Rect(1200, 450, 90, 240)},
        {"the door only, at the edge", cv::Rect(0, 0, 150, 1080), std::nullopt},
        {"the event only", std::nullopt, cv::Rect(1500, 900, 420, 180)},
        {"neither", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Copying a cv::Mat shares its pixels; without clone the colours of one case would still
        // be there in the next.
        cv::Mat frame = capture.clone();
        if (c.door) frame(*c.door).setTo(cv::Scalar(255, 0, 255));
        if (c.event) frame(*c.event).setTo(cv::Scalar(0, 255, 255));
        // Both classes are asked for in every frame, so a box of one colour must not turn up under
        // the other name.
        for (const auto& [name, box] : {std::pair{std::string("door"), c.door}, std::pair{std::string("event"), c.event}}) {
            SCOPED_TRACE(name);
            // The thresholds the divergent universe asks with: 0.01 for the door, 0.2 for events.
            const auto found = detector.detect(frame, target("divergent.onnx", {{"target_class", name}}), 0.01);
            // The model still gives a row with confidence 0 for an absent colour; the threshold of
            // 0.01 is what drops it.
            if (!box) {
                EXPECT_TRUE(found.empty());
                continue;
            }
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found[0].class_name, name);
            EXPECT_DOUBLE_EQ(found[0].score, 1.0);
            // The model sees the frame at a third of its size: edges within 3 capture pixels.
            EXPECT_NEAR(found[0].x1, box->x, 3.01);
            EXPECT_NEAR(found[0].y1, box->y, 3.01);
            EXPECT_NEAR(found[0].x2, box->x + box->width, 3.01);
            EXPECT_NEAR(found[0].y2, box->y + box->height, 3.01);
        }
    }
}

// The facade on a scaled window: boxes come back in screen pixels of the window.
class NoInput final : public InputBase {
public:
    // Every action reports failure, so the finds below can't depend on input having worked.
    bool mouse_click(int, int) override { return false; }
    bool mouse_down(int, int) override { return false; }
    bool mouse_up() override { return false; }
    bool mouse_move(int, int) override { return false; }
    bool mouse_scroll(int, int, bool) override { return false; }
    bool press_key(const std::string&, double) override { return false; }
    bool press_key_down(const std::string&) override { return false; }
    bool press_key_up(const std::string&) override { return false; }
    bool secretly_press_key(const std::string&, double) override { return false; }
    bool press_mouse(double) override { return false; }
    bool secretly_write(const std::string&, double) override { return false; }
};

// Exists only so that an OCR object can be built for Automation. Settings answer with the caller's
// default, and building an engine throws, so a find that reached for text recognition would not
// pass unnoticed.
class NoOcrHost final : public OcrHost {
public:
    void log(OcrLogLevel, const std::string&) override {}
    json setting(const std::string&, const json& def) override { return def; }
    void set_setting(const std::string&, const json&) override {}
    bool directml_supported() override { return false; }
    bool openvino_available() override { return false; }
    bool is_arm() override { return false; }
    std::uint64_t available_memory() override { return 8ull << 30; }
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings&) override {
        throw std::runtime_error("no OCR here");
    }
};

// Takes one detection through the whole chain: fake screen, window lookup by title, capture scaled
// to 1920 x 1080, detector, and back to screen pixels. The fakes must be filled in before the
// first find, which is when a capture is needed.
TEST_F(YoloTest, FacadeFindsDetectionsScaledBackToTheWindow) {
    test::ScratchConfig scratch(dir.path() / "cfg", "game_title_name: 游戏\n");
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture screen;
    windows.screen = {3840, 2160};
    screen.screen.width = 3840;
    screen.screen.height = 2160;
    // Four bytes per pixel, all of one grey. The picture does not matter here, since this model
    // gave the same boxes for the coloured capture above.
    screen.screen.bgrx.assign(3840ull * 2160 * 4, 60);
    platform::WindowInfo w;
    w.id = 3;
    // Has to be the game_title_name of the scratch configuration, by which the window is found.
    w.title = "游戏";
    w.visible = true;
    // Left, top, width, height: 1920 / 2560 and 1080 / 1440 both give 0.75. The corner away from
    // (0, 0) makes a forgotten offset visible.
    w.client = {200, 100, 2560, 1440};  // captured at scale 0.75
    w.outer = w.client;
    windows.windows = {w};
    Screenshot shot(scratch.get(), windows, screen, nullptr, logger);
    NoInput input;
    NoOcrHost host;
    OCR ocr(host, clock, OcrReplacements{});
    AutomationOptions options;
    options.onnx_library = kLibrary;
    Automation a(scratch.get(), logger, clock, shot, input, ocr, options);

    FindOptions o;
    o.threshold = 0;  // means 0.25
    auto r = a.find_element(target("const_fixed.onnx"), "yolo", o);
    ASSERT_TRUE(r.box);
    // (900, 300, 990, 390) in the 1920 x 1080 capture -> / 0.75 + the client's corner.
    EXPECT_EQ(*r.box, (Box{{200 + 1200, 100 + 400}, {200 + 1320, 100 + 520}}));
    // A relative result stays in capture pixels: neither the division by 0.75 nor the window's
    // corner is applied.
    o.relative = true;
    EXPECT_EQ(*a.find_element(target("const_fixed.onnx"), "yolo", o).box, (Box{{900, 300}, {990, 390}}));

    auto boxes = a.find_element(target("const_fixed.onnx"), "yolo_with_multiple_targets", o).boxes;
    EXPECT_EQ(boxes.size(), 4u);
    // Only the 0.9 row is left; the 0.95 row is over the threshold too but has no class name.
    o.threshold = 0.6;
    EXPECT_EQ(a.find_element(target("const_fixed.onnx"), "yolo_with_multiple_targets", o).boxes.size(), 1u);

    // Errors are logged misses.
    EXPECT_FALSE(a.find_element(target("missing.onnx"), "yolo", o));
    // Three bad targets follow one another: no such model file, an input_size of three values, and
    // no model_path at all. Each must come back as a plain miss.
    EXPECT_TRUE(a.find_yolo_with_multiple_targets(target("shape_dynamic.onnx", {{"input_size", {640, 480, 3}}}))
                    .empty());
    EXPECT_FALSE(a.find_yolo_element(json{{"names", {"door"}}}));
    EXPECT_NE(log_text().find("YOLO查找出错："), std::string::npos);
    EXPECT_NE(log_text().find("missing.onnx"), std::string::npos);
    EXPECT_NE(log_text().find("input_size 列表或元组必须包含两个值"), std::string::npos);
    // Written by the successful finds further up, not by the failing ones.
    EXPECT_NE(log_text().find("YOLO检测：door 置信度：0.90000"), std::string::npos);

    // A caller's own image in the stored capture (the screenshot tool): position (0, 0), scale 1.
    auto own = std::make_shared<CaptureSnapshot>();
    own->set_image(cv::Mat(1080, 1920, CV_8UC3, cv::Scalar::all(0)));
    a.set_screenshot(own);
    // With position (0, 0) and scale 1, screen and capture pixels are the same, so the box comes
    // back unshifted even without the relative option.
    EXPECT_EQ(a.find_yolo_element(target("const_fixed.onnx")), (Box{{900, 300}, {990, 390}}));
}

}  // namespace
}  // namespace kv
