/*
 * Puts the real dialogue engine in front of a scripted game. Flags in `screen` say what the game
 * shows; render() draws them into one 1920 x 1080 frame, which the fake capture hands to the
 * engine. The engine's input calls come back through Input, which records them and passes clicks
 * to click(); that changes the flags of the element hit and renders again, so the next grab shows
 * the game's answer. A test that sets flags itself must call render() before the engine can see
 * them.
 */
#include "plot_world.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "app/tools/auto_plot_tables.h"
#include "platform/process.h"
#include "support/test_paths.h"
#include "utils/image_codec.h"

namespace kv::test {

namespace fs = std::filesystem;

namespace {

const cv::Scalar kGround(0x33, 0x24, 0x1d);  // the dialogue scene's ground, #1d2433, in BGR

// Where the scene draws each template (top-left of its cut area).
const cv::Point kStartAt(126, 35), kContinueAt(943, 997), kHideAt(1803, 49), kConfirmAt(810, 710), kNotAutoAt(24, 920),
    kClickCloseAt(860, 900), kClosePhoneAt(1658, 200);
// Drawing and hit test both take 2 off these rows. The first option thus covers x 1299 to 1354 and
// y 468 to 523, and the tests expect its click in the middle, at 1327, 496.
const int kOptionRows[4] = {470, 560, 650, 740};
// Skip is drawn as a filled box with a red square, not pasted from a template. The expected click
// at 1649, 59 lies inside its x 1600 to 1699 and y 42 to 75.
const cv::Rect kSkipButton(1600, 42, 100, 34), kSkipMark(1606, 50, 12, 12);

// The test-time models, made once per process.
const fs::path& models() {
    // The directory object is never deleted, so the models stay in place for every world of the
    // process. If the script fails, the exception leaves the static unset and the next call runs
    // it again.
    static const TempDir* dir = [] {
        auto* d = new TempDir("korvell-plot-models");
        const auto r = platform::run_process(
            {"/usr/bin/python3",
             {kv::test::source_dir().string() + "/tests/support/make_detection_models.py", d->path().string()}},
            60.0);
        if (r.exit_code != 0) throw std::runtime_error("make_detection_models.py failed: " + r.output);
        return d;
    }();
    return dir->path();
}

cv::Mat image(const std::string& relative) {
    cv::Mat m = ImageCodec::read(kv::test::source_dir() / "assets/images" / relative);
    // Stops here because a scene that lacks an element would make a test fail far from the cause.
    if (m.empty()) throw std::runtime_error("missing template " + relative);
    return m;
}

// The region is a view of the frame, so the copy writes into the frame itself. The template must
// lie fully inside it, or taking the region throws.
void paste(cv::Mat& frame, const std::string& relative, cv::Point at) {
    const cv::Mat t = image(relative);
    t.copyTo(frame(cv::Rect(at, t.size())));
}

bool inside(cv::Point p, cv::Rect r) {
    return r.contains(p);
}

// Takes the size from the image that is drawn, so the clickable area follows when a template is
// replaced.
cv::Rect template_rect(const std::string& relative, cv::Point at) {
    return cv::Rect(at, image(relative).size());
}

// Index i belongs to screen.options[i] and kOptionRows[i], so the three must keep the same order.
const char* kOptionFiles[4] = {"share/plot/select.png", "share/plot/message.png", "share/plot/exit.png",
                               "share/plot/prev-page.png"};
const char* kStartFiles[3] = {"share/plot/start.png", "share/plot/start_ps5.png", "share/plot/start_xbox.png"};

}  // namespace

// Writes each call as text into world_.inputs, in the exact form the tests compare, and reports
// success. Clicks, a down followed by an up, and key presses also reach the world; moves and
// scrolls are only recorded.
class PlotWorld::Input final : public InputBase {
public:
    explicit Input(PlotWorld& world) : world_(world) {}
    bool mouse_click(int x, int y) override {
        record("click " + std::to_string(x) + " " + std::to_string(y));
        world_.click({x, y});
        return true;
    }
    bool mouse_down(int x, int y) override {
        record("down " + std::to_string(x) + " " + std::to_string(y));
        world_.last_down_ = {x, y};
        return true;
    }
    bool mouse_up() override {
        record("up");
        // A press takes effect on release, at the point of the last down: "down 959 1017" then
        // "up" clicks there. An x of -1 means nothing is held, so an up on its own changes
        // nothing.
        if (world_.last_down_.x >= 0) world_.click(world_.last_down_);
        world_.last_down_ = {-1, -1};
        return true;
    }
    bool mouse_move(int x, int y) override { return record("move " + std::to_string(x) + " " + std::to_string(y)); }
    bool mouse_scroll(int, int, bool) override { return record("scroll"); }
    bool press_key(const std::string& key, double) override {
        record("key " + key);
        world_.key(key);
        return true;
    }
    bool press_key_down(const std::string& key) override { return record("key_down " + key); }
    bool press_key_up(const std::string& key) override { return record("key_up " + key); }
    bool secretly_press_key(const std::string&, double) override { return record("key *"); }
    bool press_mouse(double) override { return record("press_mouse"); }
    bool secretly_write(const std::string&, double) override { return record("write"); }

private:
    bool record(std::string call) {
        world_.inputs.push_back(std::move(call));
        return true;
    }
    PlotWorld& world_;
};

// Answers the OCR object's questions without looking at the machine: settings keep their defaults
// and no accelerator is there. Building an engine throws, so an attempt to read text does not go
// unnoticed.
class PlotWorld::Host final : public OcrHost {
public:
    void log(OcrLogLevel, const std::string&) override {}
    nlohmann::json setting(const std::string&, const nlohmann::json& def) override { return def; }
    void set_setting(const std::string&, const nlohmann::json&) override {}
    bool directml_supported() override { return false; }
    bool openvino_available() override { return false; }
    bool is_arm() override { return false; }
    std::uint64_t available_memory() override { return 8ull << 30; }
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings&) override {
        throw std::runtime_error("the dialogue engine reads no text");
    }
};

// The config, the logger and cwd_ are built from dir, so the class must declare dir ahead of them.
// The body then needs its order too: files and first frame, next the objects the facade refers to,
// then the facade, and the engine last.
PlotWorld::PlotWorld()
    : config(dir.path(),
             "game_title_name: 崩坏：星穹铁道\ncloud_game_enable: false\nuse_background_screenshot: false\n"
             "hotkey_auto_battle: v\n"),
      logger("DEBUG", 30, dir / "logs"),
      cwd_(dir.path()),
      input_(std::make_unique<Input>(*this)),
      host_(std::make_unique<Host>()) {
    fs::create_directories(dir / "assets/model");
    fs::create_directory_symlink(kv::test::source_dir() / "assets/images", dir / "assets/images");
    // A copy, not a link as for the images: a test may delete the model from its own world without
    // taking it from the others.
    fs::copy_file(models() / "skip.onnx", dir / "assets/model/skip.onnx");

    windows.windows.push_back(platform::WindowInfo{
        kGameWindow, "崩坏：星穹铁道", "UnityWndClass", true, false, {0, 0, 1920, 1080}, {0, 0, 1920, 1080}});
    // A second window lets a test move the game out of the foreground by setting windows.active.
    windows.windows.push_back(platform::WindowInfo{
        kOtherWindow, "Korvell Launcher", "launcher", true, false, {0, 0, 800, 600}, {0, 0, 800, 600}});
    windows.active = kGameWindow;
    render();

    ocr_ = std::make_unique<OCR>(*host_, clock, OcrReplacements{});
    shot_ = std::make_unique<Screenshot>(config.get(), windows, capture, nullptr, logger);
    AutomationOptions options;
    options.onnx_library = kv::test::dist_dir() / "libonnxruntime.so.1";
    facade_ = std::make_unique<Automation>(config.get(), logger, clock, *shot_, *input_, *ocr_, options);

    AutoPlotPorts ports;
    ports.facade = facade_.get();
    ports.windows = &windows;
    ports.config = &config.get();
    ports.clock = &clock;
    ports.logger = &logger;
    auto scheduler_owned = std::make_unique<ClockPlotScheduler>(clock);
    // The raw pointer is kept for the tests, which drive time through it; ownership goes on with
    // the ports, so it must not be used once the engine is gone.
    scheduler = scheduler_owned.get();
    ports.scheduler = std::move(scheduler_owned);
    engine = std::make_unique<AutoPlot>("崩坏：星穹铁道", std::move(ports));
}

PlotWorld::~PlotWorld() {
    // The engine goes first, while the facade, clock and logger its ports point to still exist,
    // whatever the order of the members.
    engine.reset();
}

// Fractions are cut off, not rounded. The tests rely on the resulting 610 x 51 and 797 x 48
// pixels, since their grey counts sit right at the shares: 18666 of 31110 is exactly 60 %.
cv::Rect PlotWorld::band_rect(int which) {
    const kv::Crop c = which == 1 ? plot::Crop::PHONE_MSG : plot::Crop::PHONE_MSG2;
    // As the capture cuts a crop of the 1920 x 1080 client.
    return cv::Rect(static_cast<int>(1920 * c.x), static_cast<int>(1080 * c.y), static_cast<int>(1920 * c.w),
                    static_cast<int>(1080 * c.h));
}

// Starts from a bare ground each time, so nothing of the previous frame remains. The bands come
// first, and a template that overlaps one covers it.
void PlotWorld::render() {
    cv::Mat frame(1080, 1920, CV_8UC3, kGround);
    for (int which : {1, 2}) {
        const int grey = which == 1 ? screen.band1 : screen.band2;
        const cv::Rect r = band_rect(which);
        // Fills exactly `grey` pixels row by row: in the first band, 610 wide, pixel 610 is the
        // start of the second row. A count above the area stops at the area.
        for (int i = 0; i < grey && i < r.area(); ++i)
            frame.at<cv::Vec3b>(r.y + i / r.width, r.x + i % r.width) = cv::Vec3b(233, 233, 233);
    }
    if (screen.start_style >= 0) paste(frame, kStartFiles[screen.start_style], kStartAt);
    if (screen.continue_arrow) paste(frame, "share/plot/continue.png", kContinueAt);
    if (screen.hide) paste(frame, "share/plot/hide.png", kHideAt);
    for (int i = 0; i < 4; ++i)
        if (screen.options[i]) paste(frame, kOptionFiles[i], {1299, kOptionRows[i] - 2});
    if (screen.skip) {
        cv::rectangle(frame, kSkipButton, cv::Scalar(0x45, 0x32, 0x2b), cv::FILLED);
        cv::rectangle(frame, kSkipMark, cv::Scalar(0, 0, 255), cv::FILLED);
    }
    if (screen.confirm) paste(frame, "zh_CN/base/confirm.png", kConfirmAt);
    if (screen.not_auto) paste(frame, "share/base/not_auto.png", kNotAutoAt);
    if (screen.click_close) paste(frame, "zh_CN/base/click_close.png", kClickCloseAt);
    if (screen.close_phone) paste(frame, "share/plot/close_phone.png", kClosePhoneAt);

    cv::Mat bgrx;
    cv::cvtColor(frame, bgrx, cv::COLOR_BGR2BGRA);
    capture.screen.width = frame.cols;
    capture.screen.height = frame.rows;
    // total() counts pixels, so four bytes each give 1920 x 1080 x 4 = 8294400. The plain range
    // copy works because a newly converted Mat has no gaps between rows.
    capture.screen.bgrx.assign(bgrx.data, bgrx.data + bgrx.total() * 4);
}

// One click acts on the first shown element that contains the point, and a hidden one cannot be
// hit. Of the options only the first and third respond, and either clears all four.
void PlotWorld::click(cv::Point p) {
    if (screen.continue_arrow && inside(p, template_rect("share/plot/continue.png", kContinueAt))) {
        screen.continue_arrow = false;
    } else if ((screen.options[0] && inside(p, cv::Rect(1299, kOptionRows[0] - 2, 56, 56))) ||
               (screen.options[2] && inside(p, cv::Rect(1299, kOptionRows[2] - 2, 56, 56)))) {
        screen.options = {};
    } else if (screen.skip && inside(p, kSkipButton)) {
        // With skip_sticks the button survives the click, as if the game had ignored it. The
        // confirm prompt depends on its own flag, so both can be on screen together.
        if (!screen.skip_sticks) screen.skip = false;
        if (screen.confirm_on_skip) screen.confirm = true;
    } else if (screen.confirm && inside(p, template_rect("zh_CN/base/confirm.png", kConfirmAt))) {
        screen.confirm = false;
    } else if (screen.close_phone && inside(p, template_rect("share/plot/close_phone.png", kClosePhoneAt))) {
        screen.close_phone = false;
        // The grey bands belong to the phone and vanish with it.
        screen.band1 = screen.band2 = 0;
    } else if (screen.click_close && inside(p, template_rect("zh_CN/base/click_close.png", kClickCloseAt))) {
        screen.click_close = false;
    }
    render();
}

void PlotWorld::key(const std::string&) {
    // Auto-battle stays off in these scripts unless a test clears it: the key is only recorded.
}

// Searches the whole log file as written so far, so an entry from earlier in the same test matches
// as well.
bool PlotWorld::logged(const std::string& text) const {
    std::ifstream in(logger.file_path());
    std::stringstream s;
    s << in.rdbuf();
    return s.str().find(text) != std::string::npos;
}

}  // namespace kv::test
