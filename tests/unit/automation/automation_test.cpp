// The automation facade on fakes: a scripted desktop and screen, a recording input back end, a
// scripted OCR engine and the fake clock.
#include "module/automation/automation.h"

#include <atomic>
#include <functional>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/input_base.h"
#include "module/automation/launcher_automation.h"
#include "module/automation/screenshot.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr_host.h"
#include "platform/fake_clock.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "platform/wait_ledger.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

using nlohmann::json;

// The configuration file and the fake window both take their title from here; if the two differed,
// captures would find no game window and end in the time-out.
const std::string kTitle = "测试游戏";

// Writes each operation down as a short text such as "click 15 30", so a test compares a whole
// input sequence, order included, with one vector. Durations and the third argument of a scroll
// are dropped, so no test can check them here; secret keys and texts appear as "*".
class RecordingInput final : public InputBase {
public:
    std::vector<std::string> calls;
    // The operations whose names are in `failing` report failure, as a back end does after its
    // error line.
    std::set<std::string> failing;
    // The first argument of `record` is the name looked up in `failing`, the second the text kept
    // in `calls`.
    bool mouse_click(int x, int y) override { return record("click", fmt("click", x, y)); }
    bool mouse_down(int x, int y) override { return record("down", fmt("down", x, y)); }
    bool mouse_up() override { return record("up", "up"); }
    bool mouse_move(int x, int y) override { return record("move", fmt("move", x, y)); }
    bool mouse_scroll(int count, int direction, bool) override {
        return record("scroll", fmt("scroll", count, direction));
    }
    bool press_key(const std::string& key, double) override { return record("key", "key " + key); }
    bool press_key_down(const std::string& key) override { return record("key_down", "key_down " + key); }
    bool press_key_up(const std::string& key) override { return record("key_up", "key_up " + key); }
    // Shares the name "key" with `press_key`, so putting "key" in `failing` makes both report
    // failure.
    bool secretly_press_key(const std::string&, double) override { return record("key", "key *"); }
    bool press_mouse(double) override { return record("press_mouse", "press_mouse"); }
    bool secretly_write(const std::string&, double) override { return record("write", "write *"); }

private:
    bool record(const std::string& op, std::string call) {
        // The call is stored before its result is decided, so a failing operation still shows up
        // in `calls`. The tests of failed clicks need that to see both the failed "down" and the
        // "up" sent after it.
        calls.push_back(std::move(call));
        return !failing.count(op);
    }
    static std::string fmt(const std::string& what, int a, int b) {
        return what + " " + std::to_string(a) + " " + std::to_string(b);
    }
};

// OCR engine answering with whatever the test put in `lines`.
struct OcrScript {
    // Boxes are in pixels of the capture image, not of the screen. A change takes effect at the
    // next engine run; lines the facade has already stored stay as they were.
    std::vector<OcrEntry> lines;
    int runs = 0;
    bool fail = false;
};

// Keeps a reference to the test's script rather than a copy, so an engine built once follows later
// changes of `lines` and `fail`. The script has to outlive the engine.
class ScriptedEngine final : public OcrEngine {
public:
    explicit ScriptedEngine(OcrScript& script) : script_(script) {}
    OcrEngineResult run(const cv::Mat&) override {
        // Counted before the failure check, so a run that throws counts too: the sharing test
        // reaches 4 runs with its third one failing.
        ++script_.runs;
        if (script_.fail) throw std::runtime_error("engine broke");
        // An empty script stands for "nothing read", which the engine reports as no value instead
        // of an empty list.
        if (script_.lines.empty()) return std::nullopt;
        return script_.lines;
    }

private:
    OcrScript& script_;
};

class ScriptedHost final : public OcrHost {
public:
    explicit ScriptedHost(OcrScript& script) : script_(script) {}
    void log(OcrLogLevel, const std::string&) override {}
    // Answers with the caller's own default, so the OCR service runs on its defaults whatever the
    // scratch configuration holds.
    json setting(const std::string&, const json& def) override { return def; }
    void set_setting(const std::string&, const json&) override {}
    bool directml_supported() override { return false; }
    bool openvino_available() override { return false; }
    bool is_arm() override { return false; }
    // A fixed 8 * 2^30 keeps the tests independent of the machine's real memory. The `ull` suffix
    // matters: the shift would overflow a 32-bit int.
    std::uint64_t available_memory() override { return 8ull << 30; }
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings&) override {
        // Looked at when an engine is built, so the flag has no effect on an engine that already
        // exists; a test has to call `exit_ocr` first.
        if (refuse_build) throw std::runtime_error("no engine");
        return std::make_unique<ScriptedEngine>(script_);
    }
    bool refuse_build = false;

private:
    OcrScript& script_;
};

// An OCR line at (x, y) of the capture image, w x h.
OcrEntry line(const std::string& text, float x, float y, float w = 80, float h = 30, double score = 0.95) {
    // Corners run from the top left to the top right, bottom right and bottom left, with y growing
    // downwards. For (10, 100) and the default size they are (10, 100), (90, 100), (90, 130) and
    // (10, 130).
    return OcrEntry{{cv::Point2f(x, y), cv::Point2f(x + w, y), cv::Point2f(x + w, y + h), cv::Point2f(x, y + h)},
                    text, score};
}

// Wires a real facade, screenshot and OCR service to fake ends. A test places a window with
// `add_window`, paints the screen, fills `script.lines`, calls the facade and then reads
// `input.calls`, `clock.sleeps()`, `capture.screen_requests` or the log. Nothing waits in real
// time for a retry pause, because pauses go to the fake clock.
class AutomationTest : public ::testing::Test {
protected:
    AutomationTest() {
        // Large enough for the biggest client used: 2560 x 1440 at (100, 50) ends at (2660, 1490).
        windows.screen = {2700, 1500};
        // cv::Mat takes rows before columns. The grey of 40 is the background that a test paints
        // again to wipe something off the screen.
        set_screen(cv::Mat(1500, 2700, CV_8UC3, cv::Scalar(40, 40, 40)));
    }

    Automation& facade(AutomationOptions options = {}) {
        // Built at the first call and then kept, so options passed to a later call are ignored. A
        // test that needs other options passes them first, or resets `automation` before asking
        // again.
        if (!automation) automation = std::make_unique<Automation>(config, logger, clock, shot, input, ocr, options);
        return *automation;
    }
    // Puts a BGR image on the fake screen.
    void set_screen(const cv::Mat& bgr) {
        cv::Mat bgrx;
        cv::cvtColor(bgr, bgrx, cv::COLOR_BGR2BGRA);
        capture.screen.width = bgr.cols;
        capture.screen.height = bgr.rows;
        // `cvtColor` has just allocated this image, so its rows follow each other without gaps and
        // total() * 4 bytes are the whole picture. They are copied; the caller's image may change
        // afterwards.
        capture.screen.bgrx.assign(bgrx.data, bgrx.data + bgrx.total() * 4);
    }
    // Draws on the current fake screen. `at` is in screen pixels, so something at (200, 100) of a
    // client at (100, 50) has to be painted at (300, 150). The patch must fit on the screen
    // entirely, or taking the sub-rectangle throws.
    void paint(const cv::Mat& bgr, cv::Point at) {
        // This Mat borrows the capture's byte buffer, so the copy below changes the fake screen
        // itself.
        cv::Mat screen(capture.screen.height, capture.screen.width, CV_8UC4, capture.screen.bgrx.data());
        cv::Mat bgrx;
        cv::cvtColor(bgr, bgrx, cv::COLOR_BGR2BGRA);
        bgrx.copyTo(screen(cv::Rect(at, bgr.size())));
    }
    void add_window(platform::Rect client) {
        platform::WindowInfo w;
        w.id = 7;
        w.title = kTitle;
        w.visible = true;
        w.client = client;
        // The frame adds 1 pixel at the left, right and bottom and 30 at the top: a client {100,
        // 50, 1280, 720} gets the outer rectangle {99, 20, 1282, 751}.
        w.outer = {client.left - 1, client.top - 30, client.width + 2, client.height + 31};
        // Replaces the list instead of appending, so a second call moves or resizes the game
        // window and never leaves two of them.
        windows.windows = {w};
    }
    // Returns the whole log since the test began. A check that some text is absent therefore
    // covers all earlier steps of the test too, and has to come before any step that may write
    // that text.
    std::string log_text() const {
        std::ifstream in(logger.file_path());
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::filesystem::path save(const cv::Mat& image, const std::string& name) {
        auto path = dir.path() / name;
        ImageCodec::write(path, image);
        return path;
    }

    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. The directory comes before the configuration and the logger that use it, the script
    // before the host and the OCR service, and the facade last, so it goes before everything it
    // refers to.
    test::TempDir dir;
    test::ScratchConfig scratch{dir.path(), "game_title_name: " + kTitle + "\ndebug_mode_enable: false\n"};
    Config& config = scratch.get();
    Logger logger{"DEBUG", 30, dir.path() / "logs"};
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture capture;
    Screenshot shot{config, windows, capture, nullptr, logger};
    RecordingInput input;
    OcrScript script;
    ScriptedHost host{script};
    OCR ocr{host, clock, OcrReplacements{}};
    std::unique_ptr<Automation> automation;
};

// A patterned patch that matches only where it was painted.
cv::Mat patch(int w, int h, unsigned seed) {
    // Rows come first here as well, so (w, h) is swapped. The same seed gives the same pixels
    // again; different seeds give patches that do not match each other.
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    // The upper bound of a uniform fill is exclusive, so 256 lets values reach 255.
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    // Smoothing makes neighbouring pixels alike. Raw noise would lose its pattern when a test
    // enlarges the patch for a big window and the capture shrinks it again.
    cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
    return m;
}

// ---- capture ----

TEST_F(AutomationTest, CaptureThatKeepsFailingTimesOutAfterSixtySecondsOfClockTime) {
    auto& a = facade();  // no game window at all
    const double start = clock.monotonic();
    try {
        a.take_screenshot();
        FAIL() << "no time-out";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "截图超时");
    }
    // Both bounds are measured on the fake clock, which moves on with the pauses between attempts.
    // The limit must have passed, and the last attempt may overshoot it by at most two seconds.
    EXPECT_GT(clock.monotonic() - start, 60.0);
    EXPECT_LE(clock.monotonic() - start, 62.0);
    EXPECT_NE(log_text().find("截图失败：没有找到游戏窗口"), std::string::npos);
    EXPECT_EQ(log_text().find("screen grab refused"), std::string::npos);
    // A failed capture leaves no half-made snapshot behind.
    EXPECT_EQ(a.screenshot(), nullptr);
    // A finder that captures passes the time-out on rather than reporting a miss.
    EXPECT_THROW(a.find_element("x.png", "image"), std::runtime_error);
}

// A window that is there but cannot be captured is logged as the capture's failure, never as a
// missing window, and still ends in the time-out.
TEST_F(AutomationTest, ACaptureFailureIsNotAMissingWindow) {
    add_window({0, 0, 1920, 1080});
    // The window is found but the grab fails. The log checks are the reverse of the test before,
    // so the two causes cannot be confused in the log.
    capture.fail_screen = true;
    EXPECT_THROW(facade().take_screenshot({}, false), std::runtime_error);
    EXPECT_NE(log_text().find("截图失败：screen grab refused"), std::string::npos) << log_text();
    EXPECT_EQ(log_text().find("没有找到游戏窗口"), std::string::npos) << log_text();
}

TEST_F(AutomationTest, CaptureStoresImagePositionAndScaleTogether) {
    add_window({100, 50, 2560, 1440});
    auto& a = facade();
    auto s = a.take_screenshot();
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(clock.sleeps().empty());
    EXPECT_EQ(s->image().cols, 1920);
    EXPECT_EQ(s->image().rows, 1080);
    // A client wider than 1920 is shrunk to fit: 1920 / 2560 = 0.75, and 1440 * 0.75 = 1080. The
    // position stays in unscaled screen pixels, and finders need both values to get back from the
    // image to the screen.
    EXPECT_DOUBLE_EQ(s->scale_factor, 0.75);
    EXPECT_EQ(s->position.left, 100);
    EXPECT_EQ(s->position.top, 50);
    // Compares pointers: the facade stores the very snapshot it handed out, so image, position and
    // scale cannot come from two different captures.
    EXPECT_EQ(a.screenshot(), s);
}

TEST_F(AutomationTest, FindersKeepTheirSnapshotWhileWorkersAndNewCapturesRunTogether) {
    add_window({0, 0, 1280, 720});
    cv::Mat icon = patch(60, 40, 3);
    paint(icon, {500, 300});
    const auto path = save(icon, "icon.png").string();
    auto& a = facade();
    auto first = a.take_screenshot();
    // A plain copy of a cv::Mat shares its pixels, so without the clone a change to the first
    // snapshot would change `before` as well and go unnoticed.
    const cv::Mat before = first->image().clone();

    std::atomic<int> hits{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 6; ++i)
        workers.emplace_back([&] {
            FindOptions o;
            // The workers search whichever snapshot is stored at that moment and never grab the
            // screen themselves; only the main thread paints and captures.
            o.take_screenshot = false;
            o.threshold = 0.9;
            for (int k = 0; k < 5; ++k)
                if (auto r = a.find_element(path, "image_threshold", o); r.score && *r.score > 0.99) ++hits;
        });
    for (int k = 0; k < 5; ++k) {
        paint(patch(1280, 720, 100 + k), {0, 0});  // the screen changes under the workers
        // The noise has just covered the icon. It is painted back before the capture, on the same
        // thread, so every snapshot a worker can get holds the icon at the same place.
        paint(icon, {500, 300});
        a.take_screenshot();
    }
    for (auto& w : workers) w.join();
    // Six workers with five finds each: a single miss, or a score of 0.99 or less, would lower the
    // sum.
    EXPECT_EQ(hits.load(), 30);
    // The workers may all ask for the template file at the same moment, and still one cached entry
    // must remain.
    EXPECT_EQ(a.cached_templates(), 1u);
    // The snapshot taken first was replaced as a whole, never changed.
    EXPECT_EQ(cv::norm(first->image(), before, cv::NORM_INF), 0);
    EXPECT_NE(a.screenshot(), first);
}

// ---- images ----

TEST_F(AutomationTest, ImageFindGivesAbsoluteAndRelativeBoxesAndMissesAfterItsRetries) {
    add_window({100, 50, 2560, 1440});  // captured at scale 0.75
    cv::Mat icon = patch(80, 60, 5);    // as it appears in the 1920 x 1080 capture
    cv::Mat on_screen;
    // The screen has to show the icon larger than the template, because the capture shrinks it by
    // 0.75: 80 x 60 becomes about 107 x 80 on the screen and comes back as 80 x 60 in the image.
    cv::resize(icon, on_screen, cv::Size(), 1 / 0.75, 1 / 0.75, cv::INTER_CUBIC);
    paint(on_screen, {100 + 400, 50 + 200});
    const auto path = save(icon, "icon.png").string();
    auto& a = facade();

    FindOptions o;
    o.threshold = 0.8;
    auto hit = a.find_element(path, "image", o);
    ASSERT_TRUE(hit.box);
    // The way back from the image: the icon lies at (300, 150) there, 300 / 0.75 + 100 = 500 and
    // 150 / 0.75 + 50 = 250. Two pixels of slack cover the rounding of both scalings.
    EXPECT_NEAR(hit.box->top_left.x, 100 + 400, 2);
    EXPECT_NEAR(hit.box->top_left.y, 50 + 200, 2);
    EXPECT_EQ(hit.box->bottom_right - hit.box->top_left, cv::Point(106, 80));  // int(80 / 0.75), int(60 / 0.75)

    // With `relative` an image box loses the window's offset and the scale as well, so position
    // and size are those of the 1920 x 1080 capture.
    o.relative = true;
    auto rel = a.find_element(path, "image", o);
    ASSERT_TRUE(rel.box);
    EXPECT_NEAR(rel.box->top_left.x, 300, 2);  // capture-image pixels
    EXPECT_NEAR(rel.box->top_left.y, 150, 2);
    EXPECT_EQ(rel.box->bottom_right - rel.box->top_left, cv::Point(80, 60));

    // A template that never shows: three captures, two retry pauses, no value.
    const auto absent = save(patch(80, 60, 99), "absent.png").string();
    FindOptions miss;
    miss.threshold = 0.9;
    miss.max_retries = 3;
    // The fakes keep what earlier finds of this test did, so the requests and pauses are counted
    // from here.
    const auto grabs = capture.screen_requests.size();
    const auto sleeps = clock.sleeps().size();
    EXPECT_FALSE(a.find_element(absent, "image", miss));
    EXPECT_EQ(capture.screen_requests.size() - grabs, 3u);
    EXPECT_EQ(clock.sleeps().size() - sleeps, 2u);
    EXPECT_EQ(clock.sleeps().back(), 1.0);

    // An unreadable file is a logged miss.
    EXPECT_FALSE(a.find_element((dir.path() / "nope.png").string(), "image", o));
    EXPECT_NE(log_text().find("寻找图片出错：读取图片失败："), std::string::npos);

    // A template path naming a device or a FIFO (an imported workflow may name any path) is
    // refused unread, at once, and the log names it.
    const auto fifo = dir.path() / "template.png";
    // Opening a FIFO without a writer for reading normally blocks, and /dev/zero never ends. A
    // loader that simply read the path would hang this test, even though the name ends in .png.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& device : {std::string("/dev/zero"), fifo.string()}) {
        EXPECT_FALSE(a.find_element(device, "image", o)) << device;
        EXPECT_NE(log_text().find("寻找图片出错：" + device + ": "), std::string::npos) << device << "\n" << log_text();
    }
}

// Looks at a screen that has not changed: a template already searched on the same pixels, with
// the same threshold, gives the earlier answer without a search, whichever capture holds them;
// another threshold, another template or pixels that changed are searched.
TEST_F(AutomationTest, ATemplateIsSearchedOncePerPicture) {
    add_window({0, 0, 1920, 1080});
    cv::Mat icon = patch(80, 60, 5);
    paint(icon, {400, 200});
    const auto path = save(icon, "icon.png").string();
    const auto other = save(patch(80, 60, 6), "other.png").string();
    auto& a = facade();
    auto shared = [] {
        // The ledger is reached through a free function and is not part of the fixture, so it may
        // already hold counts of earlier tests. The checks therefore use differences from
        // `before`. The counter may also not exist yet, which counts as 0.
        const auto c = platform::wait_ledger().counters();
        return c.count("matches_shared") ? c.at("matches_shared") : 0;
    };
    FindOptions o;
    o.threshold = 0.8;
    const auto before = shared();
    const auto grabs = capture.screen_requests.size();
    const auto first = a.find_element(path, "image", o);
    const auto again = a.find_element(path, "image", o);
    EXPECT_EQ(capture.screen_requests.size() - grabs, 2u);  // two captures all the same
    ASSERT_TRUE(first.box && again.box);
    EXPECT_EQ(again.box->top_left, first.box->top_left);
    EXPECT_EQ(shared() - before, 1u);

    FindOptions lower = o;
    // The lower threshold would accept the same place, but the earlier answer was given for 0.8
    // and is not reused. The count stays at 1.
    lower.threshold = 0.5;
    EXPECT_TRUE(a.find_element(path, "image", lower));
    EXPECT_FALSE(a.find_element(other, "image", o));
    EXPECT_EQ(shared() - before, 1u);
    // A miss is remembered like a hit: the first look for the other icon searched in vain, and
    // this one shares that answer.
    EXPECT_FALSE(a.find_element(other, "image", o));
    EXPECT_EQ(shared() - before, 2u);

    // The icon moves: the next look searches and finds it where it is now.
    paint(cv::Mat(60, 80, CV_8UC3, cv::Scalar(40, 40, 40)), {400, 200});
    // The old place has been painted over with the background grey, so the icon exists only here.
    // A reused answer would still give (400, 200), and the shared count would rise above 2.
    paint(icon, {900, 500});
    const auto moved = a.find_element(path, "image", o);
    ASSERT_TRUE(moved.box);
    EXPECT_NEAR(moved.box->top_left.x, 900, 1);
    EXPECT_NEAR(moved.box->top_left.y, 500, 1);
    EXPECT_EQ(shared() - before, 2u);
}

TEST_F(AutomationTest, MaskedTemplateHitsWhenItsOpaquePixelsMatch) {
    add_window({0, 0, 480, 320});
    cv::Mat icon = patch(90, 60, 8);
    paint(icon, {300, 200});
    // The template's middle is transparent and holds other pixels than the screen.
    cv::Mat bgra;
    cv::cvtColor(icon, bgra, cv::COLOR_BGR2BGRA);
    cv::Mat middle = bgra(cv::Rect(30, 20, 30, 20));
    // `middle` is a view into `bgra`, so this changes the template itself: 600 of its 5400 pixels
    // become magenta with alpha 0, while the others keep alpha 255. If the matcher compared those
    // pixels too, the score would suffer.
    middle.setTo(cv::Scalar(255, 0, 255, 0));
    const auto path = save(bgra, "masked.png").string();
    auto& a = facade();
    FindOptions o;
    o.threshold = 0.9;
    auto hit = a.find_element(path, "image", o);
    ASSERT_TRUE(hit.box);
    // An exact position can be expected here: a 480 x 320 client is not scaled, and the window
    // sits at the screen's origin.
    EXPECT_EQ(hit.box->top_left, cv::Point(300, 200));
    auto score = a.find_element(path, "image_threshold", o);
    ASSERT_TRUE(score.score);
    EXPECT_GE(*score.score, 0.9);
}

TEST_F(AutomationTest, CountsAndMultipleTargetsAnswerAtOnce) {
    add_window({0, 0, 1280, 720});
    // The black square around the disc differs from the grey of the screen, so the template has an
    // edge to match as well as the disc's colour.
    cv::Mat dot(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::circle(dot, {10, 10}, 6, cv::Scalar(0, 200, 255), cv::FILLED);
    paint(dot, {100, 100});
    paint(dot, {400, 100});
    paint(dot, {700, 500});
    const auto path = save(dot, "dot.png").string();
    auto& a = facade();
    FindOptions o;
    o.threshold = 0.9;
    o.pixel_bgr = std::array<int, 3>{0, 200, 255};
    o.max_retries = 5;
    auto count = a.find_element(path, "image_count", o);
    ASSERT_TRUE(count.count);
    EXPECT_EQ(*count.count, 3);
    o.pixel_bgr = std::array<int, 3>{255, 0, 0};  // a colour the capture does not hold
    count = a.find_element(path, "image_count", o);
    // Zero is an answer and not a miss: `count` holds a value, and none of the five allowed
    // attempts is repeated.
    ASSERT_TRUE(count.count);
    EXPECT_EQ(*count.count, 0);

    // `pixel_bgr` still names the absent colour. Three boxes all the same show that it plays no
    // part in this find type.
    auto boxes = a.find_element(path, "image_with_multiple_targets", o).boxes;
    ASSERT_EQ(boxes.size(), 3u);
    std::vector<cv::Point> corners;
    for (const auto& b : boxes) corners.push_back(b.top_left);
    // The corners are looked up without regard to order, as the order of the boxes is not part of
    // what is promised here.
    for (cv::Point p : {cv::Point(100, 100), cv::Point(400, 100), cv::Point(700, 500)})
        EXPECT_NE(std::find(corners.begin(), corners.end(), p), corners.end()) << p;
    EXPECT_TRUE(clock.sleeps().empty());  // one attempt whatever max_retries says
}

TEST_F(AutomationTest, UnknownFindTypeRaisesBeforeAnyCapture) {
    add_window({0, 0, 1280, 720});
    auto& a = facade();
    FindOptions o;
    // With five attempts allowed, an error treated as a miss would show up as captures and pauses.
    // The type is checked ahead of all that, and the exception differs in kind from the
    // runtime_error of a capture time-out.
    o.max_retries = 5;
    try {
        a.find_element("x", "colour", o);
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "错误的类型");
    }
    EXPECT_TRUE(capture.screen_requests.empty());
    EXPECT_TRUE(clock.sleeps().empty());
}

// ---- crop and click ----

TEST_F(AutomationTest, CropBoxAndItsClick) {
    add_window({0, 0, 1920, 1080});
    auto& a = facade();
    auto r = a.find_element(json::array({0.25, 0.25, 0.5, 0.5}), "crop");
    ASSERT_TRUE(r.box);
    // A crop is x, y, width and height as fractions: 0.25 * 1920 = 480, and the right edge is 480
    // + 0.5 * 1920 = 1440. The click below goes to the middle, (480 + 1440) / 2 = 960 and (270 +
    // 810) / 2 = 540.
    EXPECT_EQ(*r.box, (Box{{480, 270}, {1440, 810}}));
    EXPECT_TRUE(a.click_element(json::array({0.25, 0.25, 0.5, 0.5}), "crop"));
    EXPECT_EQ(input.calls, (std::vector<std::string>{"click 960 540"}));

    // The window elsewhere and scaled: the crop of the client area in screen pixels.
    add_window({100, 50, 2560, 1440});
    r = a.find_element(json::array({0.5, 0.5, 0.5, 0.5}), "crop");
    ASSERT_TRUE(r.box);
    // The image is 1920 x 1080, so the crop starts at x = 960 there. Divided by the scale of 0.75
    // that is 1280 on the screen, and the window's left edge of 100 is added.
    EXPECT_EQ(*r.box, (Box{{100 + 1280, 50 + 720}, {100 + 2560, 50 + 1440}}));
}

TEST_F(AutomationTest, ClickActions) {
    auto& a = facade();
    const Box box{{10, 20}, {21, 41}};  // click point (15, 30) by floor division
    // A "click" with a duration above 0 becomes down, pause and up; 0 and -1 both give one plain
    // click. "down" pauses too but does not release, and "up" moves to the point first. The offset
    // is added to the click point: (15 + 5, 30 - 5) = (20, 25). `cnt` repeats the whole action.
    struct Case {
        ClickOptions click;
        int cnt;
        std::vector<std::string> calls;
        std::vector<double> sleeps;
    } cases[] = {
        {{{0, 0}, "click", 0.0}, 1, {"click 15 30"}, {}},
        {{{0, 0}, "click", -1.0}, 1, {"click 15 30"}, {}},
        {{{5, -5}, "click", 0.5}, 1, {"down 20 25", "up"}, {0.5}},
        {{{0, 0}, "down", 0.3}, 1, {"down 15 30"}, {0.3}},
        {{{0, 0}, "up", 0.0}, 1, {"move 15 30", "up"}, {}},
        {{{0, 0}, "move", 0.0}, 2, {"move 15 30", "move 15 30"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.click.action);
        input.calls.clear();
        // The clock keeps the pauses of all cases so far; what follows this index belongs to the
        // current one.
        const auto before = clock.sleeps().size();
        EXPECT_TRUE(a.click_element_with_pos(box, c.click, c.cnt));
        EXPECT_EQ(input.calls, c.calls);
        auto sleeps = clock.sleeps();
        EXPECT_EQ(std::vector<double>(sleeps.begin() + static_cast<long>(before), sleeps.end()), c.sleeps);
    }
    try {
        a.click_element_with_pos(box, {{0, 0}, "drag", 0.0});
        FAIL();
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "未知的动作类型: drag");
    }
    // The cases above worked without a window because they were given a finished box.
    // `click_element` has to capture first, so it needs one.
    add_window({0, 0, 640, 360});
    input.calls.clear();
    EXPECT_FALSE(a.click_element("x", "text"));  // nothing read: a miss, no click
    EXPECT_TRUE(input.calls.empty());
}

// A click reports what the back end did: every action whose input failed (in any repetition)
// gives false, and the input after the failed one is still sent so no button stays held.
TEST_F(AutomationTest, ClickReportsAnInputThatFailed) {
    auto& a = facade();
    const Box box{{10, 20}, {21, 41}};
    // A held click whose "down" fails still expects the "up". In the last row both repetitions are
    // sent although the first one has already failed.
    struct Case {
        std::string failing;
        ClickOptions click;
        int cnt;
        std::vector<std::string> calls;
    } cases[] = {
        {"click", {{0, 0}, "click", 0.0}, 1, {"click 15 30"}},
        {"down", {{0, 0}, "click", 0.5}, 1, {"down 15 30", "up"}},
        {"up", {{0, 0}, "click", 0.5}, 1, {"down 15 30", "up"}},
        {"down", {{0, 0}, "down", 0.0}, 1, {"down 15 30"}},
        {"up", {{0, 0}, "up", 0.0}, 1, {"move 15 30", "up"}},
        {"move", {{0, 0}, "move", 0.0}, 2, {"move 15 30", "move 15 30"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing + " failing in " + c.click.action);
        input.calls.clear();
        input.failing = {c.failing};
        EXPECT_FALSE(a.click_element_with_pos(box, c.click, c.cnt));
        EXPECT_EQ(input.calls, c.calls);
    }
    input.failing = {"key", "write"};
    EXPECT_FALSE(a.press_key("w"));
    EXPECT_FALSE(a.secretly_write("abc"));
    // "move" is not among the failing names, so success is reported per operation and an earlier
    // failure does not stick.
    EXPECT_TRUE(a.mouse_move(1, 2));
}

TEST_F(AutomationTest, CropFromScreenPixels) {
    add_window({100, 50, 1280, 720});
    auto& a = facade();
    // Takes a position and a size in screen pixels and gives fractions of the client: (420 - 100)
    // / 1280 = 0.25, (230 - 50) / 720 = 0.25 and 640 / 1280 = 0.5.
    Crop c = a.calculate_crop_with_pos({420, 230}, {640, 360});
    EXPECT_DOUBLE_EQ(c.x, 0.25);
    EXPECT_DOUBLE_EQ(c.y, 0.25);
    EXPECT_DOUBLE_EQ(c.w, 0.5);
    EXPECT_DOUBLE_EQ(c.h, 0.5);
    windows.windows.clear();
    // Without a window there is no client to divide by, so the call raises instead of giving a
    // crop of zeros.
    EXPECT_THROW(a.calculate_crop_with_pos({0, 0}, {1, 1}), std::runtime_error);
    // The cloud edition has no game window: its client is the page's 1920 x 1080 game frame.
    config.set_value("cloud_game_enable", true);
    c = a.calculate_crop_with_pos({480, 270}, {960, 540});
    EXPECT_DOUBLE_EQ(c.x, 0.25);
    EXPECT_DOUBLE_EQ(c.y, 0.25);
    EXPECT_DOUBLE_EQ(c.w, 0.5);
    EXPECT_DOUBLE_EQ(c.h, 0.5);
}

// ---- text ----

TEST_F(AutomationTest, TextTargetsGoInListOrderAndIncludeDecidesSubstrings) {
    add_window({100, 50, 1280, 720});
    auto& a = facade();
    script.lines = {line("启用队伍", 10, 10), line("已启用", 10, 100), line("开始挑战", 300, 200)};
    auto r = a.find_element(json::array({"已启用", "启用队伍"}), "text");
    ASSERT_TRUE(r.box);
    // "已启用" is the second line read but the first target, so it wins. Its box is the line at (10,
    // 100) moved by the window's (100, 50), with the size of 80 x 30 unchanged.
    EXPECT_EQ(*r.box, (Box{{110, 150}, {190, 180}}));
    EXPECT_EQ(a.matched_text(), "已启用");

    // Without `include` the whole line has to equal the target, and "开始" is just the start of
    // "开始挑战".
    EXPECT_FALSE(a.find_element("开始", "text"));
    EXPECT_EQ(a.matched_text(), "已启用");  // a miss leaves the last hit's target
    FindOptions include;
    include.include = true;
    EXPECT_TRUE(a.find_element("开始", "text", include));
    EXPECT_EQ(a.matched_text(), "开始");

    // need_ocr false: the stored lines, no capture and no OCR run.
    const auto grabs = capture.screen_requests.size();
    const int runs = script.runs;
    // This script no longer holds "已启用", so the hit below can come only from the lines stored
    // earlier.
    script.lines = {line("别的", 0, 0)};
    FindOptions stored;
    stored.need_ocr = false;
    EXPECT_TRUE(a.find_element("已启用", "text", stored));
    EXPECT_EQ(capture.screen_requests.size(), grabs);
    EXPECT_EQ(script.runs, runs);
}

TEST_F(AutomationTest, RelativeTextBoxesAreInScreenPixelsAndImageBoxesInImagePixels) {
    add_window({100, 50, 2560, 1440});  // scale 0.75
    auto& a = facade();
    script.lines = {line("领取", 300, 150, 75, 30)};
    FindOptions rel;
    rel.relative = true;
    auto r = a.find_element("领取", "text", rel);
    ASSERT_TRUE(r.box);
    // `relative` leaves out the window's offset for text but still undoes the scale: 300 / 0.75 =
    // 400, 150 / 0.75 = 200, and the size 75 x 30 becomes 100 x 40. The absolute box adds (100,
    // 50) to that.
    EXPECT_EQ(*r.box, (Box{{400, 200}, {500, 240}}));
    auto abs = a.find_element("领取", "text");
    ASSERT_TRUE(abs.box);
    EXPECT_EQ(*abs.box, (Box{{500, 250}, {600, 290}}));
}

TEST_F(AutomationTest, NearestTextFollowsThePositionTest) {
    add_window({0, 0, 1280, 720});
    auto& a = facade();
    FindOptions o;
    o.source = "委托";
    o.source_type = "text";
    o.position = "right";
    // Lines to the right: 9 px lower passes, 10 px lower does not; the nearer passing line wins.
    script.lines = {line("委托", 100, 100), line("领取", 400, 109), line("领取", 250, 110), line("领取", 600, 100)};
    auto r = a.find_element("领取", "min_distance_text", o);
    ASSERT_TRUE(r.box);
    // The line at (250, 110) is the nearest to the source but fails the height test, so the filter
    // is applied before distances are compared.
    EXPECT_EQ(r.box->top_left, cv::Point(400, 109));
    EXPECT_EQ(a.matched_text(), "领取");

    // The source stands at (100, 100). A diagonal needs an offset on both axes, so (150, 100) is
    // not "bottom_right". For "top", 5 pixels sideways pass and 11 do not. An unknown name such as
    // "diagonal" matches nothing and raises no error.
    struct Case {
        std::string position;
        cv::Point2f at;
        bool passes;
    } cases[] = {
        {"bottom_right", {150, 150}, true}, {"bottom_right", {150, 100}, false}, {"top_left", {50, 50}, true},
        {"bottom_left", {50, 150}, true},   {"top_right", {150, 50}, true},      {"left", {50, 95}, true},
        {"top", {95, 50}, true},            {"top", {89, 50}, false},            {"bottom", {105, 300}, true},
        {"diagonal", {150, 150}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position + " " + std::to_string(c.at.x) + "," + std::to_string(c.at.y));
        script.lines = {line("委托", 100, 100), line("目标", c.at.x, c.at.y)};
        o.position = c.position;
        EXPECT_EQ(static_cast<bool>(a.find_element("目标", "min_distance_text", o)), c.passes);
    }
    o.source = "不存在";
    o.position = "bottom_right";
    // The target is on the screen, but its source is not. That is a miss with a log line, not a
    // search without a reference point.
    EXPECT_FALSE(a.find_element("目标", "min_distance_text", o));
    EXPECT_NE(log_text().find("目标内容：不存在 未找到"), std::string::npos);
}

TEST_F(AutomationTest, SingleLineAndOcrFailures) {
    add_window({0, 0, 1280, 720});
    auto& a = facade();
    script.lines = {line("UID", 0, 0), line("123456", 0, 40)};
    // Lines named in the list are skipped, so the label "UID" gives way to the number below it.
    EXPECT_EQ(a.get_single_line_text({0, 0, 0.5, 0.1}, std::vector<std::string>{"UID"}), "123456");
    script.lines.clear();
    EXPECT_EQ(a.get_single_line_text({}, std::nullopt, 3, 0.5), std::nullopt);
    // Three attempts have two pauses between them and none after the last. As the whole list is
    // compared, the successful read above must not have paused at all.
    EXPECT_EQ(clock.sleeps(), (std::vector<double>{0.5, 0.5}));

    script.lines = {line("旧", 0, 0)};
    a.take_screenshot();
    a.perform_ocr();
    ASSERT_EQ(a.ocr_result().size(), 1u);
    script.fail = true;  // the service turns engine errors into no result
    a.perform_ocr();
    // The line "旧" from the read before must be gone: after a failed run, old text would look like
    // the current screen.
    EXPECT_TRUE(a.ocr_result().empty());
    // Drops the running engine, so the next read has to build one and meets the refusal.
    ocr.exit_ocr();
    host.refuse_build = true;  // the service raises: logged, not passed on
    a.perform_ocr();
    EXPECT_TRUE(a.ocr_result().empty());
    EXPECT_NE(log_text().find("OCR识别失败："), std::string::npos);
}

// ---- colour ----

TEST_F(AutomationTest, RgbShareReadsPercentagesAndTolerances) {
    add_window({0, 0, 100, 100});
    cv::Mat half(100, 100, CV_8UC3, cv::Scalar(0, 0, 0));
    half(cv::Rect(0, 0, 100, 60)).setTo(cv::Scalar(20, 40, 200));  // BGR: rgb (200, 40, 20), 60 %
    paint(half, {0, 0});
    auto& a = facade();
    const json rgb = json::array({200, 40, 20});
    const json near_rgb = json::array({212.9, 52, 8});  // 12.9 rounds down to 12 <= 12.75
    // Numbers up to 1 are fractions and larger ones percentages, so a threshold of 1 means 100 %
    // and a share of 60 % is not above it. A tolerance of 5 is 5 % of 255 = 12.75 per channel: 212
    // against 200 passes with 12, and 214 fails with 14.
    struct Case {
        json rgb, threshold, tolerance;
        bool above;
    } cases[] = {
        {rgb, 0.5, 0.0, true},      {rgb, 50, 0.0, true},     {rgb, 60, 0.0, false},  // strictly above
        {rgb, 1, 0.0, false},       {rgb, 0.59, 0.0, true},   {near_rgb, 0.5, 0.0, false},
        {near_rgb, 0.5, 5, true},   {json::array({214, 40, 20}), 0.5, 5, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rgb.dump() + " " + c.threshold.dump() + " " + c.tolerance.dump());
        EXPECT_EQ(a.is_rgb_ratio_above_threshold({}, c.rgb, c.threshold, c.tolerance), c.above);
    }
    // Wrong arguments raise `invalid_argument` with an exact text and never count as "not above
    // the threshold". A caller could not tell the two apart otherwise.
    struct Bad {
        json rgb, threshold, tolerance;
        std::string message;
    } bad[] = {
        {json::array({1, 2}), 0.5, 0, "rgb 参数必须是 (R, G, B)"},
        {rgb, "half", 0, "threshold 参数必须是数字"},
        {rgb, 101, 0, "threshold 参数必须在 0~1 或 0~100 范围内"},
        {rgb, -0.1, 0, "threshold 参数不能小于 0"},
        {rgb, 0.5, -1, "tolerance 参数不能小于 0"},
        {rgb, 0.5, 300, "tolerance 参数必须在 0~1 或 0~100 范围内"},
    };
    for (const auto& b : bad) {
        try {
            a.is_rgb_ratio_above_threshold({}, b.rgb, b.threshold, b.tolerance);
            ADD_FAILURE() << b.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(e.what(), b.message);
        }
    }
}

TEST_F(AutomationTest, HsvFindsTheLargestRegionAndIgnoresSpecks) {
    add_window({100, 50, 1280, 720});
    cv::Mat screen(720, 1280, CV_8UC3, cv::Scalar(30, 30, 30));
    screen(cv::Rect(50, 60, 30, 30)).setTo(cv::Scalar(0, 0, 255));   // red, 900 px
    screen(cv::Rect(600, 400, 40, 40)).setTo(cv::Scalar(0, 0, 255));  // red, 1600 px
    // Forty red pixels, 7 columns apart, never touch each other. They form forty regions of one
    // pixel rather than one of 40.
    for (int i = 0; i < 40; ++i) screen.at<cv::Vec3b>(300, 100 + 7 * i) = cv::Vec3b(0, 0, 255);
    paint(screen, {100, 50});
    auto& a = facade();
    // Lower and upper bound as hue, saturation and value. OpenCV gives pure red the hue 0 with
    // full saturation and value, which lies inside.
    const json red = json::array({json::array({0, 200, 200}), json::array({5, 255, 255})});
    auto r = a.find_element(red, "hsv");
    ASSERT_TRUE(r.box);
    EXPECT_EQ(*r.box, (Box{{700, 450}, {740, 490}}));
    FindOptions rel;
    rel.relative = true;
    EXPECT_EQ(*a.find_element(red, "hsv", rel).box, (Box{{600, 400}, {640, 440}}));

    // Equal regions: the first one labelled stays; specks alone are no region.
    screen(cv::Rect(600, 400, 40, 40)).setTo(cv::Scalar(30, 30, 30));
    // Now both squares have 30 * 30 = 900 pixels, so size no longer decides between them.
    screen(cv::Rect(600, 400, 30, 30)).setTo(cv::Scalar(0, 0, 255));
    paint(screen, {100, 50});
    EXPECT_EQ(*a.find_element(red, "hsv", rel).box, (Box{{50, 60}, {80, 90}}));
    screen(cv::Rect(50, 60, 30, 30)).setTo(cv::Scalar(30, 30, 30));
    screen(cv::Rect(600, 400, 30, 30)).setTo(cv::Scalar(30, 30, 30));
    paint(screen, {100, 50});
    EXPECT_FALSE(a.find_element(red, "hsv"));
    // A range needs both bounds with three values each. Anything else is an error of the caller,
    // not a miss.
    EXPECT_THROW(a.find_element(json::array({json::array({0, 0})}), "hsv"), std::invalid_argument);
}

// ---- debug hooks ----

TEST_F(AutomationTest, DebugModeDrawsCropsAndHitsOnTheOverlay) {
    config.set_value("debug_mode_enable", true);
    DebugOverlay overlay({1920, 1080});
    AutomationOptions options;
    // Drawing needs this option as well as the configuration's debug switch; the next test leaves
    // it unset.
    options.overlay_drawing = true;
    options.overlay = [&]() -> DebugOverlay& { return overlay; };
    add_window({100, 50, 1280, 720});
    cv::Mat icon = patch(40, 30, 11);
    paint(icon, {100 + 200, 50 + 100});
    const auto path = save(icon, "icon.png").string();
    auto& a = facade(options);

    FindOptions o;
    o.threshold = 0.9;
    o.crop = {0, 0, 0.5, 0.5};
    ASSERT_TRUE(a.find_element(path, "image", o));
    auto rects = overlay.rects();
    ASSERT_EQ(rects.size(), 2u);
    EXPECT_EQ(rects[0].color, DebugOverlay::COLOR_CYAN);
    EXPECT_EQ(rects[0].label, "crop");
    // The crop is drawn first, then the hit, both in screen pixels. Half of the 1280 x 720 client
    // at (100, 50) reaches (100 + 640, 50 + 360) = (740, 410).
    EXPECT_EQ(std::tie(rects[0].x1, rects[0].y1, rects[0].x2, rects[0].y2), std::make_tuple(100, 50, 740, 410));
    EXPECT_EQ(rects[1].color, DebugOverlay::COLOR_GREEN);
    EXPECT_EQ(rects[1].label, "icon.png");  // cut after the last slash
    EXPECT_EQ(std::tie(rects[1].x1, rects[1].y1), std::make_tuple(300, 150));

    a.shutdown_debug();
    EXPECT_TRUE(overlay.rects().empty());

    // Headless cloud runs never draw.
    config.set_value("cloud_game_enable", true);
    config.set_value("browser_headless_enable", true);
    // The debug switch is still on; the cloud and headless settings together override it.
    EXPECT_FALSE(a.debug_mode());
}

TEST_F(AutomationTest, DebugModeIsOffWhereNoOverlayIsPainted) {
    config.set_value("debug_mode_enable", true);
    DebugOverlay overlay({1920, 1080});
    AutomationOptions options;  // this system paints no overlay
    // An overlay is supplied on purpose: the empty list at the end shows that the missing option,
    // not a missing overlay, stops the drawing.
    options.overlay = [&]() -> DebugOverlay& { return overlay; };
    add_window({0, 0, 1280, 720});
    auto& a = facade(options);
    EXPECT_FALSE(a.debug_mode());
    a.find_element(json::array({0, 0, 1, 1}), "crop");
    EXPECT_TRUE(overlay.rects().empty());
}

TEST_F(AutomationTest, InputOperationsReachTheBoundBackEnd) {
    auto& a = facade();
    a.mouse_scroll(3, -1);
    a.press_key("f");
    a.secretly_press_key("enter");
    EXPECT_TRUE(a.secretly_write("pw"));
    EXPECT_EQ(input.calls, (std::vector<std::string>{"scroll 3 -1", "key f", "key *", "write *"}));
}

// ---- overlay ----

// ---- frames that stand in for new captures, and shared OCR ----

TEST_F(AutomationTest, AYoungCaptureStandsInForAnotherFindUntilAnInputAPauseOrItsAge) {
    add_window({100, 50, 1280, 720});
    AutomationOptions reuse;
    // Half a second on the fake clock. The cases with 0.4 and 0.6 lie on either side of it.
    reuse.frame_reuse_age = 0.5;
    // Finds of the whole area ("crop" always hits), told apart by their targets.
    const json first_target = json::array({0, 0, 1, 1}), other_target = json::array({0, 0, 0.5, 0.5});
    // A case runs one find, then `between`, then a second look, and `same_frame` says whether that
    // look must get the very snapshot of the first.
    struct Case {
        const char* name;
        std::function<void(Automation&)> between;
        bool same_find = false;         // the second find is the first one again
        bool background = false;        // the second find asks for a background capture
        bool direct = false;            // the second capture is asked for directly
        bool same_frame;
    };
    // Repeating the same find needs a new frame, or a loop waiting for something would keep
    // reading one old picture. `sleep` is a pause and ends the reuse though 0.1 is below the age,
    // while `advance` just lets time pass: 0.4 keeps the frame and 0.6 does not.
    const Case cases[] = {
        {"another find, nothing in between", [](Automation&) {}, false, false, false, true},
        {"the same find again", [](Automation&) {}, true, false, false, false},
        {"a capture asked for directly", [](Automation&) {}, false, false, true, false},
        {"a click", [](Automation& a) { a.mouse_click(5, 5); }, false, false, false, false},
        {"a key", [](Automation& a) { a.press_key("esc", 0); }, false, false, false, false},
        {"a pause", [this](Automation&) { clock.sleep(0.1); }, false, false, false, false},
        {"older than its age", [this](Automation&) { clock.advance(0.6); }, false, false, false, false},
        {"within its age", [this](Automation&) { clock.advance(0.4); }, false, false, false, true},
        {"another capture option", [](Automation&) {}, false, true, false, false},
    };
    auto& a = facade(reuse);
    for (const auto& c : cases) {
        clock.advance(1);  // nothing kept from the case before
        ASSERT_TRUE(a.find_element(first_target, "crop"));
        const auto first = a.screenshot();
        const auto grabs = capture.screen_requests.size();
        c.between(a);
        if (c.direct) {
            a.take_screenshot();
        } else {
            FindOptions o;
            if (c.background) o.use_background_screenshot = true;
            ASSERT_TRUE(a.find_element(c.same_find ? first_target : other_target, "crop", o)) << c.name;
        }
        EXPECT_EQ(a.screenshot() == first, c.same_frame) << c.name;
        // The background case asks for a different kind of capture, so it is judged by its
        // snapshot alone and not by the number of screen grabs.
        if (!c.background) {
            EXPECT_EQ(capture.screen_requests.size() == grabs, c.same_frame) << c.name;
        }
    }
    // Without an age every capture is a new one.
    automation.reset();
    auto& plain = facade();
    ASSERT_TRUE(plain.find_element(first_target, "crop"));
    const auto first = plain.screenshot();
    ASSERT_TRUE(plain.find_element(other_target, "crop"));
    EXPECT_NE(plain.screenshot(), first);
}

TEST_F(AutomationTest, APartOfAWholeCaptureIsWhatACaptureOfThePartGives) {
    // Noise over the whole screen, so a cut that is off by one pixel shows up as a difference.
    cv::Mat screen = patch(2700, 1500, 3);
    set_screen(screen);
    struct Case {
        const char* name;
        platform::Rect client;
        Crop crop;
        bool cut;  // a scaled capture is never cut
    };
    // The odd fractions do not fall on whole pixels, for example 0.333 * 1920 = 639.36. Cutting
    // and capturing must round them alike, or the sizes or positions below differ.
    const Case cases[] = {
        {"quarter of a client at an offset", {100, 50, 1920, 1080}, {0.5, 0.5, 0.5, 0.5}, true},
        {"odd fractions", {37, 11, 1920, 1080}, {0.333, 0.777, 0.111, 0.05}, true},
        {"a small client", {0, 0, 1280, 720}, {1 / 3.0, 1 / 7.0, 0.2, 0.2}, true},
        {"the page of the cloud edition", {0, 0, 1920, 1080}, {0.0, 0.5, 1, 0.001}, true},
        {"a wide client, scaled", {0, 0, 2560, 1440}, {0.5, 0.5, 0.25, 0.25}, false},
    };
    for (const auto& c : cases) {
        add_window(c.client);
        // These two go to the screenshot class directly, past the facade and its frame reuse, so
        // `direct` is a grab of its own to compare with.
        const auto whole = shot.take_screenshot(kTitle, {}, false);
        const auto direct = shot.take_screenshot(kTitle, c.crop, false);
        ASSERT_TRUE(whole && direct) << c.name;
        const auto part = Screenshot::part_of(*whole, c.crop);
        // The 2560-wide client is captured at 0.75, so its image no longer holds the screen's own
        // pixels, and no part is given.
        ASSERT_EQ(part.has_value(), c.cut) << c.name;
        if (!part) continue;
        EXPECT_EQ(part->position, direct->position) << c.name;
        ASSERT_EQ(part->bgr.size(), direct->bgr.size()) << c.name;
        EXPECT_EQ(cv::norm(part->bgr, direct->bgr, cv::NORM_INF), 0) << c.name;
        EXPECT_EQ(part->scale_factor, 1) << c.name;
    }

    // Through the facade: a part asked for after a whole capture is cut from it, not grabbed.
    add_window({100, 50, 1920, 1080});
    AutomationOptions reuse;
    reuse.frame_reuse_age = 0.5;
    auto& a = facade(reuse);
    ASSERT_TRUE(a.find_element(json::array({0, 0, 1, 1}), "crop"));
    const auto grabs = capture.screen_requests.size();
    FindOptions quarter;
    quarter.crop = {0.25, 0.25, 0.5, 0.5};
    ASSERT_TRUE(a.find_element(json::array({0, 0, 1, 1}), "crop", quarter));
    const auto part = a.screenshot();
    EXPECT_EQ(capture.screen_requests.size(), grabs);
    // The offset of the part is added to the window's: 100 + 0.25 * 1920 = 580 and 50 + 0.25 *
    // 1080 = 320.
    EXPECT_EQ(part->position, (platform::Rect{580, 320, 960, 540}));
    EXPECT_EQ(cv::norm(part->bgr, screen(cv::Rect(580, 320, 960, 540)), cv::NORM_INF), 0);
    // Uses another target than the find before, because the same find repeated would ask for a new
    // capture.
    ASSERT_TRUE(a.find_element(json::array({0, 0, 0.5, 0.5}), "crop", quarter));
    EXPECT_EQ(a.screenshot(), part) << "the same part for another find";
}

TEST_F(AutomationTest, TextFindsShareOneOcrRunPerFrameAndReadAgainWhenThePixelsChange) {
    add_window({100, 50, 1280, 720});
    AutomationOptions sharing;
    sharing.frame_reuse_age = 0.5;
    sharing.share_ocr = true;
    auto& a = facade(sharing);
    script.lines = {line("已处于无法战斗状态", 10, 10), line("确认", 300, 200)};
    // The four finds of one look at the game: one capture, one OCR run.
    EXPECT_FALSE(a.find_element("背包已满", "text"));
    EXPECT_TRUE(a.find_element("确认", "text"));
    EXPECT_TRUE(a.find_element("无法战斗", "text", [] {
        FindOptions o;
        o.include = true;
        return o;
    }()));
    a.perform_ocr();
    // The first find was a miss and still paid for the one OCR run; the two hits and the explicit
    // `perform_ocr` all used its lines.
    EXPECT_EQ(script.runs, 1);
    EXPECT_EQ(a.ocr_result().size(), 2u);

    // A click, then a capture of the very same pixels: the lines read before still hold.
    a.mouse_click(1, 1);
    EXPECT_TRUE(a.find_element("确认", "text"));
    EXPECT_EQ(script.runs, 1);

    // The game shows something else after the click: read again, and the new lines count.
    a.mouse_click(1, 1);
    paint(patch(200, 100, 9), {400, 300});
    // The script has to change together with the picture. With unchanged pixels the stored lines
    // would go on answering.
    script.lines = {line("背包已满", 20, 20)};
    EXPECT_TRUE(a.find_element("背包已满", "text"));
    EXPECT_EQ(script.runs, 2);
    EXPECT_FALSE(a.find_element("确认", "text"));
    // A target missing from the stored lines is no reason to read the same frame again.
    EXPECT_EQ(script.runs, 2);

    // A failed read is never kept: the next find reads again.
    a.mouse_click(1, 1);
    paint(patch(200, 100, 10), {400, 300});
    script.fail = true;
    EXPECT_FALSE(a.find_element("背包已满", "text"));
    script.fail = false;
    EXPECT_TRUE(a.find_element("背包已满", "text"));
    // Run 3 was the failed one and run 4 the repeat, although the picture did not change between
    // them.
    EXPECT_EQ(script.runs, 4);
}

TEST(DebugOverlayTest, GeometryFollowsTheScreenWidth) {
    // The scale is width / 1920, except that 1280 gives 0.75 and not 0.67, so small screens have a
    // lower bound. Sizes follow from it: 14 * 1.5 = 21 for the font and 20 * 0.75 = 15 for the
    // label. The pen stays at 2 at the 0.75 scale.
    struct Case {
        int width;
        double scale;
        int pen, font, label;
    } cases[] = {{1920, 1.0, 2, -14, 20}, {1280, 0.75, 2, -10, 15}, {3840, 2.0, 4, -28, 40}, {2880, 1.5, 3, -21, 30}};
    for (const auto& c : cases) {
        DebugOverlay o({c.width, 1080});
        EXPECT_DOUBLE_EQ(o.scale(), c.scale) << c.width;
        EXPECT_EQ(o.pen_width(), c.pen) << c.width;
        EXPECT_EQ(o.font_height(), c.font) << c.width;
        EXPECT_EQ(o.label_offset(), c.label) << c.width;
    }
}

TEST(DebugOverlayTest, RectangleListUnderConcurrentUse) {
    DebugOverlay o({1920, 1080});
    o.add_rect(1, 2, 3, 4);
    EXPECT_EQ(o.rects().at(0).color, DebugOverlay::COLOR_GREEN);
    EXPECT_FALSE(o.rects().at(0).label);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&o, t] {
            for (int i = 0; i < 250; ++i) o.add_rect(t, i, t + 1, i + 1, DebugOverlay::COLOR_RED, "w");
        });
    for (auto& t : threads) t.join();
    // One rectangle from above plus 4 * 250 from the threads; a lost update would make the sum
    // smaller.
    EXPECT_EQ(o.rects().size(), 1001u);
    o.hide_overlay();
    EXPECT_TRUE(o.rects().empty());
    o.show_overlay();
    // Hiding has emptied the list for good, so showing the overlay again does not bring old
    // rectangles back.
    EXPECT_TRUE(o.rects().empty());
    EXPECT_FALSE(o.has_window());
}

// ---- the launcher's twin of the facade ----

const std::string kLauncherTitle = "米哈游启动器";

// Adds the launcher's facade to the same desktop, input, OCR and log as the game's, so a test can
// put one question to both and compare the answers.
class LauncherAutomationTest : public AutomationTest {
protected:
    // The game window at `game` and the launcher's window at `launcher` (client rectangles).
    void add_windows(platform::Rect game, platform::Rect launcher) {
        // Starts from a list that holds the game window alone, then appends the launcher under its
        // own id and title.
        add_window(game);
        platform::WindowInfo w = windows.windows.front();
        w.id = 8;
        w.title = kLauncherTitle;
        w.client = launcher;
        windows.windows.push_back(w);
    }
    LauncherAutomation& twin() {
        if (!launcher) launcher = std::make_unique<LauncherAutomation>(kLauncherTitle, config, logger, clock, shot, input, ocr);
        return *launcher;
    }
    // Belongs to the derived fixture, so it is destroyed before the base members it refers to.
    std::unique_ptr<LauncherAutomation> launcher;
};

TEST_F(LauncherAutomationTest, CapturesTheLauncherWindowNotTheGame) {
    add_windows({0, 0, 1920, 1080}, {300, 200, 1280, 720});
    auto& l = twin();
    EXPECT_EQ(l.window_title(), kLauncherTitle);
    EXPECT_EQ(l.screenshot(), nullptr);
    auto s = l.take_screenshot();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->position.left, 300);
    EXPECT_EQ(s->position.top, 200);
    EXPECT_EQ(s->image().cols, 1280);
    EXPECT_EQ(l.screenshot(), s);

    script.lines = {line("开始游戏", 1000, 600, 160, 50)};
    EXPECT_TRUE(l.click_element("开始游戏", "text"));
    // The middle of the line is (1000 + 80, 600 + 25) in the image. At scale 1 the launcher's
    // position of (300, 200) is simply added, giving (1380, 825); the game window at (0, 0) would
    // give (1080, 625).
    EXPECT_EQ(input.calls, (std::vector<std::string>{"click 1380 825"}));
}

TEST_F(LauncherAutomationTest, ColourAndModelFindTypesAreWrongTypes) {
    add_windows({0, 0, 1280, 720}, {0, 0, 1280, 720});
    auto& l = twin();
    for (const std::string type : {"hsv", "yolo", "yolo_with_multiple_targets", "colour"}) {
        try {
            l.find_element(json::array({json::array({0, 0, 0}), json::array({10, 10, 10})}), type);
            ADD_FAILURE() << type;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), "错误的类型") << type;
        }
    }
    // The type is refused before a capture is tried. This check has to precede the facade's find
    // below, which does capture.
    EXPECT_TRUE(capture.screen_requests.empty());
    // The facade on the same desktop still knows them: a range of every colour finds a region.
    const auto every_colour = json::array({json::array({0, 0, 0}), json::array({180, 255, 255})});
    EXPECT_TRUE(facade().find_element(every_colour, "hsv").box);
}

TEST_F(LauncherAutomationTest, SeveralTextTargetsGoInOcrLineOrder) {
    add_windows({0, 0, 1280, 720}, {0, 0, 1280, 720});
    // "立即更新" is read before "稍后"; the targets name "稍后" first.
    script.lines = {line("公告", 10, 10), line("立即更新", 500, 400), line("稍后", 700, 400)};
    const json targets = json::array({"稍后", "立即更新"});
    auto r = twin().find_element(targets, "text");
    ASSERT_TRUE(r.box);
    EXPECT_EQ(r.box->top_left, cv::Point(500, 400));
    EXPECT_EQ(twin().matched_text(), "立即更新");
    // The facade goes by the targets' order instead.
    r = facade().find_element(targets, "text");
    ASSERT_TRUE(r.box);
    EXPECT_EQ(r.box->top_left, cv::Point(700, 400));
    EXPECT_EQ(facade().matched_text(), "稍后");

    // In include mode the target that matched is kept, not the line.
    FindOptions o;
    o.include = true;
    r = twin().find_element(json::array({"更新", "稍"}), "text", o);
    ASSERT_TRUE(r.box);
    EXPECT_EQ(r.box->top_left, cv::Point(500, 400));
    // The stored text is the target "更新", although the line read was "立即更新".
    EXPECT_EQ(twin().matched_text(), "更新");
    // Without `include` neither target equals a line that was read, so both miss.
    EXPECT_FALSE(twin().find_element(json::array({"更新游戏", "开始游戏"}), "text"));
}

TEST_F(LauncherAutomationTest, NearestTextKnowsOnlyTheDiagonals) {
    add_windows({0, 0, 1280, 720}, {0, 0, 1280, 720});
    FindOptions o;
    o.source = "版本";
    o.source_type = "text";
    struct Case {
        std::string position;
        cv::Point2f at;
        // What each of the two facades must answer for the same lines. They agree on the four
        // diagonals; the four straight directions are a miss for the launcher.
        bool launcher, facade;
    } cases[] = {
        {"bottom_right", {150, 150}, true, true}, {"top_left", {50, 50}, true, true},
        {"bottom_left", {50, 150}, true, true},   {"top_right", {150, 50}, true, true},
        {"right", {150, 100}, false, true},       {"left", {50, 100}, false, true},
        {"top", {100, 50}, false, true},          {"bottom", {100, 150}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        script.lines = {line("版本", 100, 100), line("重试", c.at.x, c.at.y)};
        o.position = c.position;
        EXPECT_EQ(static_cast<bool>(twin().find_element("重试", "min_distance_text", o)), c.launcher);
        EXPECT_EQ(static_cast<bool>(facade().find_element("重试", "min_distance_text", o)), c.facade);
    }
}

TEST_F(LauncherAutomationTest, CropIsUnscaledAndAlwaysOnTheScreen) {
    // A client wider than the reference is captured at scale 0.75.
    add_windows({0, 0, 1280, 720}, {100, 50, 2560, 1440});
    const json crop = json::array({0.5, 0.5, 0.25, 0.25});
    for (bool relative : {false, true}) {
        FindOptions o;
        o.relative = relative;
        auto r = twin().find_element(crop, "crop", o);
        ASSERT_TRUE(r.box);
        // The fractions apply to the 1920 x 1080 image and the result is not divided by 0.75: 0.5
        // * 1920 = 960, plus the window's 100. The game's facade would give 100 + 1280 here.
        // `relative` makes no difference.
        EXPECT_EQ(*r.box, (Box{{100 + 960, 50 + 540}, {100 + 1440, 50 + 810}})) << relative;
    }
}

TEST_F(LauncherAutomationTest, ClickActionsWithoutUpOrPressDuration) {
    add_windows({0, 0, 1280, 720}, {0, 0, 1280, 720});
    auto& l = twin();
    const Box box{{100, 100}, {201, 151}};
    // The middle is (301 / 2, 251 / 2) = (150, 125) after rounding down, and the offset makes it
    // (155, 120). The count of 2 gives two clicks.
    EXPECT_TRUE(l.click_element_with_pos(box, {5, -5}, "click", 2));
    EXPECT_TRUE(l.click_element_with_pos(box, {0, 0}, "down", 1));
    EXPECT_TRUE(l.click_element_with_pos(box, {0, 0}, "move", 3));
    EXPECT_EQ(input.calls, (std::vector<std::string>{"click 155 120", "click 155 120", "down 150 125", "move 150 125",
                                                     "move 150 125", "move 150 125"}));
    EXPECT_TRUE(clock.sleeps().empty());
    for (const std::string action : {"up", "press"}) {
        try {
            l.click_element_with_pos(box, {0, 0}, action);
            ADD_FAILURE() << action;
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), "未知的动作类型: " + action);
        }
    }
    // Still the six calls from above: a refused action has sent no input at all.
    EXPECT_EQ(input.calls.size(), 6u);
    EXPECT_TRUE(facade().click_element_with_pos(box, ClickOptions{{0, 0}, "up"}));
}

TEST_F(LauncherAutomationTest, ImageCountLeavesNoLogLine) {
    add_windows({0, 0, 1280, 720}, {0, 0, 1280, 720});
    cv::Mat dot(20, 20, CV_8UC3, cv::Scalar(0, 0, 0));
    cv::circle(dot, {10, 10}, 6, cv::Scalar(0, 200, 255), cv::FILLED);
    paint(dot, {100, 100});
    paint(dot, {400, 100});
    const auto path = save(dot, "dot.png").string();
    FindOptions o;
    o.threshold = 0.9;
    o.pixel_bgr = std::array<int, 3>{0, 200, 255};
    auto r = twin().find_element(path, "image_count", o);
    ASSERT_TRUE(r.count);
    EXPECT_EQ(*r.count, 2);
    // Has to be checked before the game's facade runs, because both write to the same log and the
    // facade does leave this line.
    EXPECT_EQ(log_text().find("匹配数量"), std::string::npos);
    facade().find_element(path, "image_count", o);
    EXPECT_NE(log_text().find("匹配数量"), std::string::npos);
}

}  // namespace
}  // namespace kv
