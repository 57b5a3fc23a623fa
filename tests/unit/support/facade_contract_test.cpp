// The scripted game answers finds as the real facade does. One scene, described once in
// 1920x1080 reference pixels, is painted on a fake screen for the real Automation (with a
// scripted OCR engine and a detection model of known output) and declared on the scripted game;
// the same finds must give the same boxes, relative boxes, counts and matched texts, on a
// 1920x1080 client at the origin and on a 2560x1440 client away from it.
#include <memory>
#include <string>
#include <vector>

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
#include "support/scaled_client.h"
#include "support/scratch_config.h"
#include "support/scripted_game.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

using nlohmann::json;

// Two sides are built from the tables below: one paints the image patches on a fake screen and
// hands OCR lines to the real facade, the other declares the same items on a scripted game. The
// tests send identical finds to both, first check the answers against an expected hit or miss,
// then compare boxes as text. The OCR engine cannot tell where a capture came from, so the tests
// store the crop's region in the shared view before the real side reads. The same view counts the
// reads of each line, which is how a changing readout moves on. Every test gets fresh sides, so
// those counts start at zero.
const std::string kContractTitle = "契约游戏";
const std::string kContractLibrary = kv::test::dist_dir().string() + "/libonnxruntime.so.1";

// ---- the scene, in reference pixels (multiples of 3, so 4/3 of them are whole) ----

struct SceneLine {
    // With several entries, read n gives entry n and further reads repeat the last one.
    // ScriptedSide tells the two kinds apart by the size, so the list must not be empty.
    std::vector<std::string> readings;  // one entry: a fixed line
    cv::Rect box;
};
const std::vector<SceneLine> kLines = {
    {{"01"}, {600, 420, 60, 42}},       {{"02"}, {750, 420, 60, 42}},
    {{"开始挑战"}, {1500, 900, 180, 45}}, {{"星数 36/36"}, {300, 120, 180, 42}},
    {{"3", "2", "0"}, {1599, 60, 90, 36}},  // a readout that changes from poll to poll
};
// At 4/3 scale with the client at (200,100) the corner lands on screen pixel (868,500), from 501 *
// 4/3 = 668 and 300 * 4/3 = 400, and the size becomes 80x56.
const cv::Rect kIcon{501, 300, 60, 42};
// Both marks lie inside the middle crop, x 480 to 1440 and y 270 to 810, so the full and the
// cropped multiple-target finds both have two places to report.
const std::vector<cv::Rect> kMarks = {{903, 600, 30, 30}, {1203, 600, 30, 30}};
// What the model of known output (const_fixed.onnx) finds on a 1920x1080 capture: its rows
// times 3, the classes it has names for.
struct SceneDetection {
    std::string name;
    cv::Rect box;
    double score;
};
// These boxes hold for a capture of the whole client, so the yolo cases below all use the full
// crop. The scores lie on both sides of the thresholds tried: 0.4 separates 0.50 from 0.25, and
// 0.95 is above them all. The order is not by score, which matters because lists of boxes are
// compared index by index.
const std::vector<SceneDetection> kDetections = {
    {"door", {900, 300, 90, 90}, 0.90}, {"event", {30, 30, 30, 30}, 0.50}, {"door", {150, 150, 30, 30}, 0.25},
    {"door", {210, 210, 30, 30}, 0.20}, {"door", {120, 120, 15, 15}, 0.50},
};

// The seed makes the noise the same on every run, and different seeds keep the icon and the mark
// from matching each other. The upper bound 256 is exclusive, so bytes take 0 to 255. The blur
// removes pixel-sized detail that resampling to another client size would change, which would
// lower the match score of the template.
cv::Mat patch(int w, int h, unsigned seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
    return m;
}

// ---- the real facade's fakes ----

class NoContractInput final : public InputBase {
public:
    // Each input reports success and has no effect, so nothing done through it can alter the
    // painted screen or the scene.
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

// Reads the scene's lines that lie in the region the test says is being read (OCR gets only the
// capture, not where it came from), in the capture's pixels; a sequence moves on per read.
struct OcrView {
    // In reference pixels whatever the client size. It has to be set before each read of the real
    // side; a region left over from an earlier crop would give the wrong lines and offsets.
    cv::Rect region{0, 0, 1920, 1080};
    // One counter per entry of kLines, at the same index.
    std::vector<int> reads = std::vector<int>(kLines.size(), 0);
};

class SceneEngine final : public OcrEngine {
public:
    // Holds a reference, so the view must outlive the engine. The counts are kept in the view and
    // survive if a new engine is built.
    explicit SceneEngine(OcrView& view) : view_(view) {}
    // The image is ignored: the answer comes from the scene table and the region alone. It is
    // therefore the same at both client sizes.
    OcrEngineResult run(const cv::Mat&) override {
        std::vector<OcrEntry> out;
        for (std::size_t i = 0; i < kLines.size(); ++i) {
            const cv::Rect& b = kLines[i].box;
            // The centre decides, so a line is read whole or not at all. In the middle crop
            // (480,270,960,540), "01" has its centre at (630,441) and is read, while the line at
            // (1500,900) has its centre at (1590,922) and is skipped. A skipped line does not use
            // up a reading.
            if (!view_.region.contains({b.x + b.width / 2, b.y + b.height / 2})) continue;
            const auto& r = kLines[i].readings;
            // The counter goes up on each read while the index stops at the last entry: three
            // readings give indexes 0, 1, 2, 2. A line with one reading stays at index 0.
            const std::string text = r[std::min<std::size_t>(view_.reads[i]++, r.size() - 1)];
            // Boxes are given relative to the region's corner: "01" at (600,420) in the middle
            // crop becomes (120,150).
            const cv::Point2f o(b.x - view_.region.x, b.y - view_.region.y);
            const float w = static_cast<float>(b.width), h = static_cast<float>(b.height);
            // The corners run clockwise from the top left.
            out.push_back({{o, o + cv::Point2f(w, 0), o + cv::Point2f(w, h), o + cv::Point2f(0, h)}, text, 0.99});
        }
        // A region without lines is reported as no result, not as an empty list.
        if (out.empty()) return std::nullopt;
        return out;
    }

private:
    OcrView& view_;
};

class SceneHost final : public OcrHost {
public:
    explicit SceneHost(OcrView& view) : view_(view) {}
    void log(OcrLogLevel, const std::string&) override {}
    // Returning the caller's default keeps OCR independent of any saved setting.
    json setting(const std::string&, const json& def) override { return def; }
    void set_setting(const std::string&, const json&) override {}
    bool directml_supported() override { return false; }
    bool openvino_available() override { return false; }
    bool is_arm() override { return false; }
    // 8 GiB; the ull suffix is needed because 8 << 30 does not fit in a 32-bit int.
    std::uint64_t available_memory() override { return 8ull << 30; }
    // Whatever settings are asked for, the engine reads through the one shared view, so the region
    // set by a test reaches it.
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings&) override {
        return std::make_unique<SceneEngine>(view_);
    }

private:
    OcrView& view_;
};

// The real facade on a client of `client` at `origin`, the scene painted on the screen.
struct RealSide {
    // The members are built in the order they are declared, not in the order of this list. Those
    // that take references, such as shot and ocr, therefore come after what they refer to, and
    // facade comes last so that it is destroyed first.
    RealSide(const std::filesystem::path& dir, cv::Size client, cv::Point origin)
        : scratch(dir / "cfg", "game_title_name: " + kContractTitle + "\ndebug_mode_enable: false\n"),
          logger("DEBUG", 30, dir / "logs") {
        // Large enough for the bigger client: it ends at x 200 + 2560 = 2760 and y 100 + 1440 =
        // 1540. A patch painted outside the screen would make OpenCV throw.
        windows.screen = {3000, 1700};
        cv::Mat screen(1700, 3000, CV_8UC3, cv::Scalar(40, 40, 40));
        // 1 for the reference client and 4/3 for the 2560 one. One factor serves both axes, so the
        // client must be 16:9.
        const double s = client.width / 1920.0;
        auto paint = [&](const cv::Mat& image, cv::Rect at) {
            cv::Mat scaled;
            cv::resize(image, scaled, cv::Size(), s, s, cv::INTER_CUBIC);
            // The cast truncates; nothing is lost because the scene's coordinates are multiples of
            // 3 and come out whole.
            const cv::Point corner(origin.x + static_cast<int>(at.x * s), origin.y + static_cast<int>(at.y * s));
            // The target is a view into screen, so the copy changes the screen itself. Its size is
            // taken from the scaled patch; with another size copyTo would allocate a new image and
            // leave the screen as it was.
            scaled.copyTo(screen(cv::Rect(corner, scaled.size())));
        };
        // Pixels are needed just for the image finds. Text lines come from SceneEngine and
        // detections from the model, so neither is painted.
        paint(icon, kIcon);
        for (const auto& m : kMarks) paint(mark, m);
        cv::Mat bgrx;
        // The fake capture takes four bytes per pixel, so a fourth channel is added to the BGR
        // image.
        cv::cvtColor(screen, bgrx, cv::COLOR_BGR2BGRA);
        capture.screen.width = screen.cols;
        capture.screen.height = screen.rows;
        // Copying total() * 4 bytes in one piece relies on the rows having no gaps, which holds
        // for an image cvtColor has just allocated.
        capture.screen.bgrx.assign(bgrx.data, bgrx.data + bgrx.total() * 4);
        platform::WindowInfo w;
        w.id = 5;
        // The title must equal game_title_name in the scratch config, and both come from the same
        // constant.
        w.title = kContractTitle;
        w.visible = true;
        w.client = {origin.x, origin.y, client.width, client.height};
        // The frame adds 1 pixel at the left, right and bottom and 30 at the top. A capture that
        // used the outer rectangle in place of the client would shift every box.
        w.outer = {origin.x - 1, origin.y - 30, client.width + 2, client.height + 31};
        windows.windows = {w};
        AutomationOptions options;
        options.onnx_library = kContractLibrary;
        facade = std::make_unique<Automation>(scratch.get(), logger, clock, shot, input, ocr, options);
    }

    cv::Mat icon = patch(kIcon.width, kIcon.height, 11);
    cv::Mat mark = patch(30, 30, 23);
    test::ScratchConfig scratch;
    Logger logger;
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture capture;
    Screenshot shot{scratch.get(), windows, capture, nullptr, logger};
    NoContractInput input;
    OcrView view;
    SceneHost host{view};
    OCR ocr{host, clock, OcrReplacements{}};
    std::unique_ptr<Automation> facade;
};

// The scripted game with the same scene, seen through a client of `client` at `origin`.
struct ScriptedSide {
    ScriptedSide(cv::Size client, cv::Point origin, const std::string& icon, const std::string& mark) : game(clock) {
        auto s = game.screen("scene");
        s.image(icon, kIcon);
        for (const auto& m : kMarks) s.image(mark, {m.x, m.y, 30, 30});
        // A single reading is declared as plain text, several as a sequence that advances as it is
        // read.
        for (const auto& l : kLines) l.readings.size() == 1 ? s.text(l.readings[0], l.box) : s.readings(l.readings, l.box);
        for (const auto& d : kDetections) s.detection(d.name, d.box, d.score);
        game.show("scene");
        // At the reference client the game answers directly, so the first parameter tests the game
        // alone and the second tests it through the scaling wrapper.
        if (client != cv::Size(1920, 1080) || origin != cv::Point(0, 0))
            scaled = std::make_unique<test::ScaledClient>(game, client, origin);
    }
    // The cast gives both branches the common base type, without which the conditional would not
    // compile.
    GameFacade& facade() { return scaled ? static_cast<GameFacade&>(*scaled) : game; }

    platform::FakeClock clock;
    test::ScriptedGame game;
    std::unique_ptr<test::ScaledClient> scaled;
};

// The cases fill this by position, so inserting or moving a field changes the meaning of every row
// that reaches past it.
struct Find {
    const char* name;
    std::string type;
    json target;
    Crop crop;
    bool relative = false;
    // The expected outcome on both sides. It keeps a case from passing merely because both sides
    // miss.
    bool hit = true;
    // Left empty, the facade's own default applies, except for the three image types, which the
    // test sets to 0.8.
    std::optional<double> threshold;
    std::optional<bool> include;
    std::optional<std::string> source, source_type;
    std::string position = "bottom_right";
};

// Boxes are compared as text, so a missing box can be compared too and a failure prints the
// coordinates.
std::string show(const std::optional<Box>& b) {
    if (!b) return "none";
    return "(" + std::to_string(b->top_left.x) + "," + std::to_string(b->top_left.y) + ")-(" +
           std::to_string(b->bottom_right.x) + "," + std::to_string(b->bottom_right.y) + ")";
}

// Turns fractions of the client into reference pixels: {0.25, 0.25, 0.5, 0.5} becomes
// (480,270,960,540).
cv::Rect reference_rect(const Crop& c) {
    return {static_cast<int>(c.x * 1920), static_cast<int>(c.y * 1080), static_cast<int>(c.w * 1920),
            static_cast<int>(c.h * 1080)};
}

class FacadeContract : public ::testing::TestWithParam<std::pair<cv::Size, cv::Point>> {
protected:
    // The models are made once for the whole suite, since that takes a separate Python process,
    // which may run for at most 60 seconds.
    static void SetUpTestSuite() {
        models_ = new test::TempDir("korvell-contract");
        const auto r = platform::run_process(
            {"/usr/bin/python3",
             {kv::test::source_dir().string() + "/tests/support/make_detection_models.py", models_->path().string()}},
            60.0);
        // The outcome is stored rather than asserted here, so that SetUp can fail each test with a
        // clear message before its body uses a model.
        made_ = r.exit_code == 0;
    }
    static void TearDownTestSuite() {
        delete models_;
        models_ = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(made_) << "the detection models could not be made";
        const auto [client, origin] = GetParam();
        // The real side comes first because it creates the patches. They are then written to disk,
        // and their paths serve both as the files the real facade loads and as the names declared
        // on the scripted game, so one target string suits both.
        real = std::make_unique<RealSide>(dir.path(), client, origin);
        icon_path = (dir.path() / "icon.png").string();
        mark_path = (dir.path() / "mark.png").string();
        ImageCodec::write(icon_path, real->icon);
        ImageCodec::write(mark_path, real->mark);
        scripted = std::make_unique<ScriptedSide>(client, origin, icon_path, mark_path);
    }
    // Without target_class a find accepts both named classes; the test adds "door" where one class
    // is wanted.
    static json model() {
        return {{"model_path", (models_->path() / "const_fixed.onnx").string()}, {"names", {"door", "event"}}};
    }

    static test::TempDir* models_;
    static bool made_;
    test::TempDir dir;
    std::string icon_path, mark_path;
    std::unique_ptr<RealSide> real;
    std::unique_ptr<ScriptedSide> scripted;
};
test::TempDir* FacadeContract::models_ = nullptr;
bool FacadeContract::made_ = false;

TEST_P(FacadeContract, TheSameFindsGiveTheSameAnswers) {
    // right covers x 1440 to 1920 and y 0 to 270, so the icon at (501,300) is outside it on both
    // axes. middle contains the icon, the marks, "01" and "02".
    const Crop full{0, 0, 1, 1}, middle{0.25, 0.25, 0.5, 0.5}, right{0.75, 0, 0.25, 0.25};
    json door = model();
    door["target_class"] = "door";
    // The flags after the crop are relative and hit, then threshold, include, source, source_type
    // and position. "03" is not in the scene, so that case must go on to its second target.
    // "36/36" is part of a longer line, so it needs include. "02" stands to the right of "01" on
    // the same row, which suits the position "right".
    const Find finds[] = {
        {"image", "image", icon_path, full},
        {"image relative in a crop", "image", icon_path, middle, true},
        {"image outside the crop", "image", icon_path, right, false, false},
        {"image_threshold", "image_threshold", icon_path, full, false, true, 0.8},
        {"image_with_multiple_targets", "image_with_multiple_targets", mark_path, full, false, true, 0.9},
        {"image_with_multiple_targets relative", "image_with_multiple_targets", mark_path, middle, true, true, 0.9},
        {"text", "text", "开始挑战", full},
        {"text relative in a crop, first target missing", "text", json::array({"03", "02"}), middle, true},
        {"text included", "text", "36/36", full, false, true, std::nullopt, true},
        {"text missing", "text", "不存在", full, false, false},
        {"min_distance_text", "min_distance_text", "02", full, false, true, std::nullopt, std::nullopt, "01", "text", "right"},
        {"min_distance_text in a crop", "min_distance_text", "02", middle, true, true, std::nullopt, std::nullopt, "01", "text", "right"},
        {"crop", "crop", json::array({0.25, 0.25, 0.5, 0.5}), full},
        {"crop relative", "crop", json::array({0.25, 0.25, 0.5, 0.5}), full, true},
        {"yolo", "yolo", door, full},
        {"yolo relative", "yolo", door, full, true},
        {"yolo any class", "yolo", model(), full, true, true, 0.4},
        {"yolo above every score", "yolo", model(), full, false, false, 0.95},
        {"yolo_with_multiple_targets at the default threshold", "yolo_with_multiple_targets", model(), full},
        {"yolo_with_multiple_targets relative, 0.5", "yolo_with_multiple_targets", door, full, true, true, 0.5},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.name);
        FindOptions o;
        o.crop = f.crop;
        o.relative = f.relative;
        o.threshold = f.threshold;
        o.include = f.include;
        o.source = f.source;
        o.source_type = f.source_type;
        o.position = f.position;
        const std::string& type = f.type;
        // Image finds get an explicit 0.8 where the case names no threshold. Other types stay
        // unset, so the defaults of the two sides are compared as well.
        if (type == "image" || type == "image_threshold" || type == "image_with_multiple_targets")
            o.threshold = o.threshold.value_or(0.8);
        // Needed before the real find; the scripted side learns the crop from the options.
        real->view.region = reference_rect(f.crop);
        const FindResult want = real->facade->find_element(f.target, type, o);
        const FindResult got = scripted->facade().find_element(f.target, type, o);
        EXPECT_EQ(want.found(), f.hit) << "the real facade: " << show(want.box);
        EXPECT_EQ(got.found(), f.hit) << "the scripted game: " << show(got.box);
        EXPECT_EQ(show(got.box), show(want.box));
        // Only the presence of a score is compared: template matching on painted pixels need not
        // give the number declared on the scripted game.
        EXPECT_EQ(got.score.has_value(), want.score.has_value());
        // A difference in count stops the test here, before the loop could index past the shorter
        // list.
        ASSERT_EQ(got.boxes.size(), want.boxes.size());
        for (std::size_t i = 0; i < want.boxes.size(); ++i) {
            EXPECT_EQ(show(got.boxes[i]), show(want.boxes[i])) << i;
        }
        if (f.hit && (type == "text" || type == "min_distance_text")) {
            EXPECT_EQ(scripted->facade().matched_text(), real->facade->matched_text());
        }
    }
}

TEST_P(FacadeContract, ReadingsAndOcrLinesMatch) {
    // A readout read three times and once more: each read the next reading, the last one staying.
    const Crop readout{1560.0 / 1920, 45.0 / 1080, 150.0 / 1920, 63.0 / 1080};
    real->view.region = reference_rect(readout);
    // Each call has to make exactly one read; a second read within a call would skip a reading and
    // break the sequence.
    for (const char* want : {"3", "2", "0", "0"}) {
        EXPECT_EQ(real->facade->get_single_line_text(readout, std::nullopt, 1, 0), want);
        EXPECT_EQ(scripted->facade().get_single_line_text(readout, std::nullopt, 1, 0), want);
    }
    const std::vector<std::string> blacklist = {"0"};
    // Both sides now stay at "0", which is blacklisted, so repeated attempts end without a text.
    EXPECT_EQ(real->facade->get_single_line_text(readout, blacklist, 2, 0), std::nullopt);
    EXPECT_EQ(scripted->facade().get_single_line_text(readout, blacklist, 2, 0), std::nullopt);

    // The lines of a cropped capture, and their boxes through calculate_text_position.
    const Crop middle{0.25, 0.25, 0.5, 0.5};
    real->view.region = reference_rect(middle);
    // The capture comes before the OCR because perform_ocr works on the last capture. The cast
    // gives the list one element type.
    for (GameFacade* f : {static_cast<GameFacade*>(real->facade.get()), &scripted->facade()}) {
        f->take_screenshot(middle);
        f->perform_ocr();
    }
    const auto& want = real->facade->ocr_result();
    const auto& got = scripted->facade().ocr_result();
    ASSERT_EQ(got.size(), want.size());
    // Two empty results would agree with each other, so the count itself is checked.
    ASSERT_EQ(want.size(), 2u);  // "01" and "02"
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].text, want[i].text);
        for (bool relative : {false, true})
            EXPECT_EQ(show(scripted->facade().calculate_text_position(got[i].box, relative)),
                      show(real->facade->calculate_text_position(want[i].box, relative)))
                << want[i].text << (relative ? " relative" : "");
    }
}

// The second client differs in both scale and origin, so a forgotten factor or a forgotten offset
// shows up as a wrong box. The generated names, such as 1920x1080, must be unique and hold only
// characters GoogleTest allows.
INSTANTIATE_TEST_SUITE_P(Clients, FacadeContract,
                         ::testing::Values(std::make_pair(cv::Size(1920, 1080), cv::Point(0, 0)),
                                           std::make_pair(cv::Size(2560, 1440), cv::Point(200, 100))),
                         [](const auto& info) { return std::to_string(info.param.first.width) + "x" +
                                                       std::to_string(info.param.first.height); });

}  // namespace
}  // namespace kv
