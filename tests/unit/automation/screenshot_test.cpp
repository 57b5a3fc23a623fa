#include "module/automation/screenshot.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/cloud_capture_source.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"

#include <functional>
#include <stdexcept>

namespace kv {
namespace {

using platform::Rect;

// A screen whose every pixel encodes its own position: B = x % 251, G = y % 241, R = x / 251.
platform::PixelBuffer coded_screen(int w, int h) {
    platform::PixelBuffer b;
    b.width = w;
    b.height = h;
    b.bgrx.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            auto* p = &b.bgrx[(static_cast<size_t>(y) * w + x) * 4];
            p[0] = static_cast<uint8_t>(x % 251);
            p[1] = static_cast<uint8_t>(y % 241);
            p[2] = static_cast<uint8_t>(x / 251);
            p[3] = 0;
        }
    return b;
}

class FakeCloud : public CloudCaptureSource {
public:
    std::vector<std::optional<std::string>> answers;
    std::vector<bool> prefer_frames;
    // Parts of the page captured alone: none while `area_page` is empty.
    cv::Mat area_page;
    int area_extra_width = 0;  // answers a picture this much wider than asked
    std::vector<Rect> areas;
    std::optional<std::string> take_area(const Rect& area) override {
        areas.push_back(area);
        if (area_page.empty()) return std::nullopt;
        const auto png = ImageCodec::encode_png(
            area_page(cv::Rect(area.left, area.top, area.width + area_extra_width, area.height)).clone());
        return std::string(png.begin(), png.end());
    }
    std::optional<std::string> take_screenshot(const Crop&, bool prefer_frame) override {
        prefer_frames.push_back(prefer_frame);
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.erase(answers.begin());
        return a;
    }
};

class ScreenshotTest : public ::testing::Test {
protected:
    ScreenshotTest() : shot(config, windows, capture, &cloud, logger) {
        windows.screen = {3840, 2160};
        capture.screen = coded_screen(3840, 1700);
    }
    void add_window(platform::WindowId id, const std::string& title, Rect client) {
        platform::WindowInfo w;
        w.id = id;
        w.title = title;
        w.wm_class = "UnityWndClass";
        w.visible = true;
        w.client = client;
        w.outer = {client.left - 1, client.top - 30, client.width + 2, client.height + 31};
        windows.windows.push_back(w);
    }

    test::TempDir dir;
    test::ScratchConfig scratch{dir.path()};
    Config& config = scratch.get();
    Logger logger;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture capture;
    FakeCloud cloud;
    Screenshot shot;
};

TEST_F(ScreenshotTest, WideClientsAreScaledToTheReferenceAndPointsMapBack) {
    struct Case {
        int width, height;
        double sx, sy;
    };
    for (Case c : {Case{2560, 1440, 0.75, 0.75}, Case{3440, 1440, 1920.0 / 3440, 0.75}}) {
        SCOPED_TRACE(c.width);
        windows.windows.clear();
        add_window(7, "崩坏：星穹铁道", {100, 60, c.width, c.height});
        auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->image().cols, 1920);
        EXPECT_EQ(r->image().rows, 1080);
        EXPECT_DOUBLE_EQ(r->scale_factor, c.sx);
        EXPECT_DOUBLE_EQ(r->scale_y, c.sy);
        EXPECT_EQ(r->position, (Rect{100, 60, 1920, 1080}));
        // Every reference point maps back to the screen pixel it was taken from (within the
        // resize's smoothing), on both axes.
        for (cv::Point p : {cv::Point(960, 540), cv::Point(1800, 1000), cv::Point(37, 55)}) {
            int sx = static_cast<int>(r->position.left + p.x / r->scale_factor);
            int sy = static_cast<int>(r->position.top + p.y / r->scale_y);
            cv::Vec3b rgb = r->image().at<cv::Vec3b>(p);
            EXPECT_NEAR(rgb[2], sx % 251, 3) << p;  // blue channel holds x % 251
            EXPECT_NEAR(rgb[1], sy % 241, 3) << p;
        }
    }
    // The 16:9 reference point of the issue: (960, 540) lies at client + (1280, 720).
    windows.windows.clear();
    add_window(7, "崩坏：星穹铁道", {100, 60, 2560, 1440});
    auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
    EXPECT_EQ(static_cast<int>(100 + 960 / r->scale_factor), 100 + 1280);
    EXPECT_EQ(static_cast<int>(60 + 540 / r->scale_y), 60 + 720);
}

TEST_F(ScreenshotTest, SmallClientsKeepTheirSizeAndCropsGrabTheRightRectangle) {
    add_window(3, "崩坏：星穹铁道", {100, 50, 1920, 1080});
    auto r = shot.take_screenshot("崩坏：星穹铁道", {0.5, 0.5, 0.5, 0.5}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(capture.screen_requests.back(), (Rect{1060, 590, 960, 540}));
    EXPECT_EQ(r->position, (Rect{1060, 590, 960, 540}));
    EXPECT_EQ(r->scale_factor, 1.0);
    EXPECT_EQ(r->image().size(), cv::Size(960, 540));
    EXPECT_EQ(r->image().at<cv::Vec3b>(0, 0), cv::Vec3b(1060 / 251, 590 % 241, 1060 % 251));  // RGB order

    windows.windows.clear();
    add_window(3, "崩坏：星穹铁道", {0, 0, 1280, 720});
    r = shot.take_screenshot("崩坏：星穹铁道");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image().size(), cv::Size(1280, 720));
    EXPECT_EQ(r->scale_factor, 1.0);
}

TEST_F(ScreenshotTest, FramesStillHeldAreNeverOverwrittenAndPartsOffTheScreenStayBlack) {
    // The pixel a capture of a window at (left, top) shows at (x, y), in RGB order.
    const auto coded = [](int left, int top, int x, int y) {
        return cv::Vec3b(static_cast<uchar>((left + x) / 251), static_cast<uchar>((top + y) % 241),
                         static_cast<uchar>((left + x) % 251));
    };
    const auto place = [&](int left, int top) {
        windows.windows.clear();
        add_window(3, "崩坏：星穹铁道", {left, top, 1280, 720});  // frames of several megabytes
    };
    place(0, 0);
    auto kept = shot.take_screenshot("崩坏：星穹铁道", {}, false);
    ASSERT_TRUE(kept);
    const cv::Mat kept_rgb = kept->image().clone(), kept_bgr = kept->bgr.clone();
    auto cropped_from = shot.take_screenshot("崩坏：星穹铁道", {}, false);
    ASSERT_TRUE(cropped_from);
    const cv::Mat part = cropped_from->bgr(cv::Rect(100, 100, 300, 200));  // only a part is kept
    const cv::Mat part_copy = part.clone();
    cropped_from.reset();

    // The window moves: every later capture shows other pixels, and each is dropped in turn.
    for (int i = 1; i <= 6; ++i) {
        SCOPED_TRACE(i);
        place(i * 10, i * 7);
        auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
        ASSERT_TRUE(r);
        for (cv::Point p : {cv::Point(0, 0), cv::Point(1279, 719), cv::Point(640, 360)}) {
            EXPECT_EQ(r->image().at<cv::Vec3b>(p), coded(i * 10, i * 7, p.x, p.y)) << p;
            const cv::Vec3b rgb = r->image().at<cv::Vec3b>(p), bgr = r->bgr.at<cv::Vec3b>(p);
            EXPECT_EQ(bgr, cv::Vec3b(rgb[2], rgb[1], rgb[0])) << p;
        }
    }
    EXPECT_EQ(cv::norm(kept->image(), kept_rgb, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(kept->bgr, kept_bgr, cv::NORM_INF), 0);
    EXPECT_EQ(cv::norm(part, part_copy, cv::NORM_INF), 0);

    // Frames of this size now hold the screen everywhere; a window hanging over the screen's
    // right and bottom edges (3840 x 1700) still shows black beyond them.
    place(3840 - 640, 1700 - 360);
    auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image().at<cv::Vec3b>(10, 20), coded(3840 - 640, 1700 - 360, 20, 10));
    for (cv::Point p : {cv::Point(700, 10), cv::Point(20, 400), cv::Point(1279, 719)}) {
        EXPECT_EQ(r->image().at<cv::Vec3b>(p), cv::Vec3b(0, 0, 0)) << p;
        EXPECT_EQ(r->bgr.at<cv::Vec3b>(p), cv::Vec3b(0, 0, 0)) << p;
    }
}

TEST_F(ScreenshotTest, OnlyTheExactTitleCounts) {
    add_window(1, "崩坏：星穹铁道 - 工具", {0, 0, 100, 100});
    add_window(2, "崩坏：星穹铁道", {0, 0, 100, 100});
    EXPECT_EQ(shot.get_window("崩坏：星穹铁道"), 2u);
    EXPECT_FALSE(shot.get_window("星穹铁道"));
    EXPECT_FALSE(shot.take_screenshot("星穹铁道"));
    EXPECT_TRUE(capture.screen_requests.empty());
}

TEST_F(ScreenshotTest, FullScreenWindowIsTakenWhole) {
    platform::WindowInfo w;
    w.id = 5;
    w.title = "game";
    w.outer = {0, 0, 3840, 2160};
    w.client = {0, 0, 3840, 2160};
    windows.windows.push_back(w);
    EXPECT_TRUE(shot.is_application_fullscreen(5));
    EXPECT_EQ(shot.get_window_region(5), (Rect{0, 0, 3840, 2160}));
    add_window(6, "framed", {10, 40, 800, 600});
    EXPECT_FALSE(shot.is_application_fullscreen(6));
    EXPECT_EQ(shot.get_window_region(6), (Rect{10, 40, 800, 600}));
    EXPECT_THROW(shot.get_window_region(99), std::runtime_error);
}

TEST_F(ScreenshotTest, BackgroundCaptureAndItsFallback) {
    add_window(4, "崩坏：星穹铁道", {200, 100, 400, 300});
    // What the window itself drew differs from the screen (something covers it there).
    platform::PixelBuffer own;
    own.width = 400;
    own.height = 300;
    own.bgrx.assign(400 * 300 * 4, 0);
    for (size_t i = 0; i < own.bgrx.size(); i += 4) own.bgrx[i + 2] = 200;  // red
    capture.window_content[4] = own;
    config.set_value("use_background_screenshot", true);

    auto r = shot.take_screenshot("崩坏：星穹铁道", {0, 0, 0.5, 1});
    ASSERT_TRUE(r);
    EXPECT_TRUE(capture.screen_requests.empty());
    EXPECT_EQ(r->image().size(), cv::Size(200, 300));
    EXPECT_EQ(r->image().at<cv::Vec3b>(10, 10), cv::Vec3b(200, 0, 0));
    EXPECT_EQ(r->position, (Rect{200, 100, 200, 300}));

    // The call's own choice wins over the setting.
    r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
    ASSERT_TRUE(r);
    EXPECT_EQ(capture.screen_requests.size(), 1u);

    // Refused background capture: the screen grab still gives a capture.
    capture.window_content.clear();
    r = shot.take_screenshot("崩坏：星穹铁道");
    ASSERT_TRUE(r);
    EXPECT_EQ(capture.screen_requests.size(), 2u);
    EXPECT_EQ(r->image().at<cv::Vec3b>(0, 0), cv::Vec3b(0, 100, 200));

    // A window that cannot be captured is not a missing window: the failure reaches the caller.
    capture.fail_screen = true;
    EXPECT_THROW(
        {
            try {
                shot.take_screenshot("崩坏：星穹铁道");
            } catch (const std::runtime_error& e) {
                EXPECT_STREQ(e.what(), "screen grab refused");
                throw;
            }
        },
        std::runtime_error);
}

// A grab handed out in bands gives the frame of the same grab in one piece wherever the rectangle
// lies (over the screen's edges: black there), whether or not the bands divide its rows evenly.
// Each capture reuses a pooled frame still full of another capture's pixels, so a part the bands
// do not cover shows. A band that fails fails the capture: no frame of it reaches the caller.
TEST_F(ScreenshotTest, AGrabInBandsGivesTheFrameOfOneGrabAndFailsWhole) {
    struct Case {
        const char* what;
        Rect rect;
        int bands;
    };
    const Case cases[] = {
        {"on the screen, even bands", {100, 50, 1280, 720}, 4},
        {"rows not divided evenly", {100, 50, 1280, 721}, 7},
        {"over the right and bottom edges", {3840 - 640, 1700 - 360, 1280, 720}, 6},
        {"over the left and top edges", {-100, -30, 1280, 720}, 5},
        {"over the top edge", {100, -30, 1280, 720}, 5},
        {"three rows on the screen, fewer than the bands", {300, 1700 - 3, 1280, 720}, 8},
        {"off the screen", {3900, 10, 1280, 720}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::PixelBuffer plain = capture.capture_screen(c.rect);
        cv::Mat want;
        cv::cvtColor(cv::Mat(plain.height, plain.width, CV_8UC4, plain.bgrx.data()), want, cv::COLOR_BGRA2BGR);
        capture.bands = 1;
        {
            const cv::Mat other = shot.capture_screen_bgr({7, 9, c.rect.width, c.rect.height});
            ASSERT_GT(cv::norm(other, want, cv::NORM_INF), 0);
        }
        capture.bands = c.bands;
        const cv::Mat got = shot.capture_screen_bgr(c.rect);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    }

    add_window(3, "崩坏：星穹铁道", {100, 50, 1280, 720});
    capture.bands = 4;
    auto held = shot.take_screenshot("崩坏：星穹铁道", {}, false);
    ASSERT_TRUE(held);
    const cv::Mat held_copy = held->bgr.clone();
    for (int failing : {0, 2, 3}) {
        SCOPED_TRACE(failing);
        capture.failing_band = failing;
        EXPECT_THROW(shot.capture_screen_bgr({100, 50, 1280, 720}), std::runtime_error);
        std::optional<CaptureResult> r;
        EXPECT_THROW(r = shot.take_screenshot("崩坏：星穹铁道", {}, false), std::runtime_error);
        EXPECT_FALSE(r);
    }
    EXPECT_EQ(cv::norm(held->bgr, held_copy, cv::NORM_INF), 0) << "a held frame was written by a failed capture";
    capture.failing_band.reset();
    windows.windows.clear();
    add_window(3, "崩坏：星穹铁道", {200, 150, 1280, 720});
    auto r = shot.take_screenshot("崩坏：星穹铁道", {}, false);
    ASSERT_TRUE(r);
    platform::PixelBuffer plain = capture.capture_screen({200, 150, 1280, 720});
    cv::Mat want;
    cv::cvtColor(cv::Mat(plain.height, plain.width, CV_8UC4, plain.bgrx.data()), want, cv::COLOR_BGRA2BGR);
    EXPECT_EQ(cv::norm(r->bgr, want, cv::NORM_INF), 0);
}

// The screen as FakeScreenCapture shows it, with a step of the test's own run at each screen
// grab (before its pixels are read) and a number of grabs refused first.
class SteppedCapture final : public platform::ScreenCapture {
public:
    explicit SteppedCapture(platform::FakeScreenCapture& screen) : screen_(screen) {}
    std::function<void()> at_grab;
    int refuse = 0;

    platform::PixelBuffer capture_screen(const Rect& rect) override { return screen_.capture_screen(rect); }
    void view_screen(const Rect& rect, const std::function<void(const platform::PixelView&)>& use) override {
        if (at_grab) at_grab();
        if (refuse > 0) {
            --refuse;
            screen_.screen_requests.push_back(rect);
            throw std::runtime_error("screen grab refused");
        }
        screen_.view_screen(rect, use);
    }
    std::optional<platform::PixelBuffer> capture_window(platform::WindowId id) override {
        return screen_.capture_window(id);
    }

private:
    platform::FakeScreenCapture& screen_;
};

TEST_F(ScreenshotTest, TheGrabAtTheWindowsLastPlaceIsKeptOnlyWhereTheWindowStillIs) {
    SteppedCapture stepped(capture);
    Screenshot ahead(config, windows, stepped, nullptr, logger);
    const Rect first{100, 50, 640, 360}, moved{300, 200, 640, 360};
    const auto place = [&](const Rect& client) {
        windows.windows.clear();
        add_window(3, "崩坏：星穹铁道", client);
    };
    struct Case {
        const char* what;
        std::function<void()> before;   // between the first capture and the second
        std::function<void()> at_grab;  // at each grab of the second capture
        int refuse = 0;
        Crop crop{};
        std::string title = "崩坏：星穹铁道";
        std::vector<Rect> grabs;  // the second capture's grabs, in order
        std::optional<Rect> position;
        int kept = 0;
    };
    const Case cases[] = {
        {"stays", {}, {}, 0, {}, "崩坏：星穹铁道", {first}, first, 1},
        {"another crop",
         {},
         {},
         0,
         {0.5, 0.5, 0.5, 0.5},
         "崩坏：星穹铁道",
         {{420, 230, 320, 180}},
         Rect{420, 230, 320, 180},
         1},
        {"moved before", [&] { place(moved); }, {}, 0, {}, "崩坏：星穹铁道", {first, moved}, moved, 0},
        {"moved during the grab", {}, [&] { place(moved); }, 0, {}, "崩坏：星穹铁道", {first, moved}, moved, 0},
        {"early grab refused", {}, {}, 1, {}, "崩坏：星穹铁道", {first, first}, first, 0},
        {"closed", [&] { windows.windows.clear(); }, {}, 0, {}, "崩坏：星穹铁道", {first}, std::nullopt, 0},
        {"another title",
         [&] { windows.windows.front().title = "别的窗口"; },
         {},
         0,
         {},
         "别的窗口",
         {first},
         first,
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        place(first);
        ASSERT_TRUE(ahead.take_screenshot("崩坏：星穹铁道", {}, false));
        if (c.before) c.before();
        stepped.at_grab = c.at_grab;
        stepped.refuse = c.refuse;
        capture.screen_requests.clear();
        const auto kept_before = ahead.grabs_kept_ahead();

        const auto r = ahead.take_screenshot(c.title, c.crop, false);
        stepped.at_grab = {};
        EXPECT_EQ(capture.screen_requests, c.grabs);
        EXPECT_EQ(ahead.grabs_kept_ahead() - kept_before, static_cast<std::size_t>(c.kept));
        ASSERT_EQ(r.has_value(), c.position.has_value());
        if (!r) continue;
        EXPECT_EQ(r->position, *c.position);
        // The pixels are those of the rectangle the capture reports (B = x % 251, G = y % 241).
        for (cv::Point p : {cv::Point(0, 0), cv::Point(r->bgr.cols - 1, r->bgr.rows - 1)}) {
            const int x = c.position->left + p.x, y = c.position->top + p.y;
            EXPECT_EQ(r->bgr.at<cv::Vec3b>(p), cv::Vec3b(x % 251, y % 241, x / 251)) << p;
        }
    }

    // A window gone is forgotten: once back, it is looked up before any grab.
    place(first);
    ASSERT_TRUE(ahead.take_screenshot("崩坏：星穹铁道", {}, false));
    windows.windows.clear();
    EXPECT_FALSE(ahead.take_screenshot("崩坏：星穹铁道", {}, false));
    place(moved);
    capture.screen_requests.clear();
    ASSERT_TRUE(ahead.take_screenshot("崩坏：星穹铁道", {}, false));
    EXPECT_EQ(capture.screen_requests, (std::vector<Rect>{moved}));
}

TEST_F(ScreenshotTest, CloudCapturesAreDecodedAndCropped) {
    config.set_value("cloud_game_enable", true);
    cv::Mat page(1080, 1920, CV_8UC3, cv::Scalar(10, 20, 30));
    const std::vector<unsigned char> png = ImageCodec::encode_png(page);
    std::string bytes(png.begin(), png.end());

    cloud.answers = {bytes};
    auto r = shot.take_screenshot("ignored", {0, 0, 0.5, 0.5});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->image().size(), cv::Size(960, 540));
    EXPECT_EQ(r->position, (Rect{0, 0, 960, 540}));
    EXPECT_EQ(r->scale_factor, 1.0);
    EXPECT_EQ(r->image().at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
    EXPECT_TRUE(shot.is_application_fullscreen(0));
    EXPECT_EQ(shot.get_window_region(0), (Rect{0, 0, 1920, 1080}));
    EXPECT_FALSE(shot.get_window("anything"));

    // A frame that does not decode is asked for once more, as a plain page capture.
    cloud.prefer_frames.clear();
    cloud.answers = {std::string("garbage"), bytes};
    ASSERT_TRUE(shot.take_screenshot("ignored"));
    EXPECT_EQ(cloud.prefer_frames, (std::vector<bool>{true, false}));

    cloud.answers = {std::string("garbage"), std::string("still garbage")};
    EXPECT_THROW(shot.take_screenshot("ignored"), std::runtime_error);
    cloud.answers = {};
    EXPECT_FALSE(shot.take_screenshot("ignored"));
}

// A page capture as the browser sends it: a 1920 x 1080 JPEG at quality 100 of a textured picture.
std::string page_jpeg(int seed) {
    cv::Mat page(1080, 1920, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(page, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(page, page, cv::Size(5, 5), 0);
    const auto jpg = ImageCodec::encode_jpeg(page, 100);
    return std::string(jpg.begin(), jpg.end());
}

bool same_pixels(const cv::Mat& a, const cv::Mat& b) {
    return a.type() == b.type() && a.size() == b.size() && (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

TEST_F(ScreenshotTest, CloudCapturesGiveEveryCropThePixelsOfTheDecodedPage) {
    config.set_value("cloud_game_enable", true);
    const std::string bytes = page_jpeg(1);
    const cv::Mat page = ImageCodec::decode(bytes);
    ASSERT_EQ(page.size(), cv::Size(1920, 1080));
    struct Case {
        const char* name;
        Crop crop;
        cv::Rect pixels;  // of the page
    };
    const Case cases[] = {
        {"whole page", {0, 0, 1, 1}, {0, 0, 1920, 1080}},
        {"top-left quarter", {0, 0, 0.5, 0.5}, {0, 0, 960, 540}},
        {"odd fractions", {0.333, 0.777, 0.111, 0.05}, {639, 839, 213, 54}},
        {"beyond the page's corner", {0.9, 0.9, 0.5, 0.5}, {1728, 972, 192, 108}},
        {"a thin strip", {0, 0.5, 1, 0.001}, {0, 540, 1920, 1}},
    };
    for (const auto& c : cases) {
        cloud.answers = {bytes};
        const auto r = shot.take_screenshot("ignored", c.crop);
        ASSERT_TRUE(r) << c.name;
        EXPECT_TRUE(same_pixels(r->bgr, page(c.pixels))) << c.name << ": " << r->bgr.cols << "x" << r->bgr.rows;
        EXPECT_TRUE(r->bgr.isContinuous()) << c.name;
        EXPECT_EQ(r->position.left, c.pixels.x) << c.name;
        EXPECT_EQ(r->position.top, c.pixels.y) << c.name;
    }
}

TEST_F(ScreenshotTest, AHeldCloudCaptureKeepsItsPixelsWhileLaterOnesReuseReleasedFrames) {
    config.set_value("cloud_game_enable", true);
    const std::string first = page_jpeg(1), second = page_jpeg(2), third = page_jpeg(3);
    cloud.answers = {first, second};
    const auto held = shot.take_screenshot("ignored");
    auto next = shot.take_screenshot("ignored");
    ASSERT_TRUE(held && next);
    EXPECT_NE(held->bgr.data, next->bgr.data);
    EXPECT_TRUE(same_pixels(held->bgr, ImageCodec::decode(first)));
    EXPECT_TRUE(same_pixels(next->bgr, ImageCodec::decode(second)));

    // Once no one holds a page, its memory takes a later one: the last page decoded is kept
    // until another is (the same file again needs no decoding), so the next page after it.
    const uchar* released = next->bgr.data;
    next.reset();
    const std::string fourth = page_jpeg(4);
    cloud.answers = {third, fourth};
    const auto later = shot.take_screenshot("ignored");
    ASSERT_TRUE(later);
    EXPECT_NE(later->bgr.data, released);
    EXPECT_NE(later->bgr.data, held->bgr.data);
    const auto last = shot.take_screenshot("ignored");
    ASSERT_TRUE(last);
    EXPECT_EQ(last->bgr.data, released);
    EXPECT_TRUE(same_pixels(later->bgr, ImageCodec::decode(third)));
    EXPECT_TRUE(same_pixels(last->bgr, ImageCodec::decode(fourth)));
    EXPECT_TRUE(same_pixels(held->bgr, ImageCodec::decode(first)));
}

// A page that has not changed sends the same file again: its pixels are the ones decoded before,
// handed out again without decoding; any other file is decoded. So for a part of the page.
TEST_F(ScreenshotTest, TheSameFileOfAnUnchangedPageIsNotDecodedAgain) {
    config.set_value("cloud_game_enable", true);
    const std::string one = page_jpeg(1), two = page_jpeg(2);
    cloud.answers = {one, one, two, one};
    std::vector<std::shared_ptr<const CaptureSnapshot>> shots;
    for (int i = 0; i < 4; ++i) {
        shots.push_back(std::make_shared<const CaptureSnapshot>(*shot.take_screenshot("ignored")));
    }
    EXPECT_EQ(shots[1]->bgr.data, shots[0]->bgr.data);
    EXPECT_NE(shots[2]->bgr.data, shots[1]->bgr.data);
    EXPECT_NE(shots[3]->bgr.data, shots[0]->bgr.data);  // only the last file is remembered
    for (int i : {0, 1, 3}) EXPECT_TRUE(same_pixels(shots[i]->bgr, ImageCodec::decode(one))) << i;
    EXPECT_TRUE(same_pixels(shots[2]->bgr, ImageCodec::decode(two)));

    // Parts: the same file of the same part only.
    cv::Mat page(1080, 1920, CV_8UC3);
    cv::RNG(7).fill(page, cv::RNG::UNIFORM, 0, 256);
    cloud.area_page = page.clone();
    const Crop quarter{0.5, 0.5, 0.5, 0.5}, left{0, 0.5, 0.5, 0.5};
    const auto a = shot.take_screenshot("ignored", quarter);
    const auto b = shot.take_screenshot("ignored", quarter);
    const auto c = shot.take_screenshot("ignored", left);  // another part
    cloud.area_page(cv::Rect(0, 540, 960, 540)) = cv::Scalar(9, 9, 9);
    const auto d = shot.take_screenshot("ignored", left);  // the page changed there
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(b->bgr.data, a->bgr.data);
    EXPECT_NE(c->bgr.data, a->bgr.data);
    EXPECT_NE(d->bgr.data, c->bgr.data);
    EXPECT_TRUE(same_pixels(b->bgr, page(cv::Rect(960, 540, 960, 540))));
    EXPECT_TRUE(same_pixels(c->bgr, page(cv::Rect(0, 540, 960, 540))));
    EXPECT_TRUE(same_pixels(d->bgr, cloud.area_page(cv::Rect(0, 540, 960, 540))));
}


TEST_F(ScreenshotTest, CloudPartsAreCapturedAloneWherePossibleWithThePixelsAndPlaceOfTheWholePage) {
    config.set_value("cloud_game_enable", true);
    cv::Mat page(1080, 1920, CV_8UC3);
    cv::RNG(5).fill(page, cv::RNG::UNIFORM, 0, 256);
    const auto png = ImageCodec::encode_png(page);
    const std::string whole(png.begin(), png.end());
    cloud.area_page = page;
    struct Case {
        const char* name;
        Crop crop;
        std::optional<Rect> area;  // asked of the front end; none: the whole page is taken
        int extra_width = 0;
    };
    const Case cases[] = {
        {"a quarter", {0.5, 0.5, 0.5, 0.5}, Rect{960, 540, 960, 540}},
        {"odd fractions", {0.333, 0.777, 0.111, 0.05}, Rect{639, 839, 213, 54}},
        {"a thin strip", {0, 0.5, 1, 0.001}, Rect{0, 540, 1920, 1}},
        {"the whole page", {0, 0, 1, 1}, std::nullopt},
        {"beyond the page's corner", {0.9, 0.9, 0.5, 0.5}, std::nullopt},
        {"an answer of another size", {0.5, 0.5, 0.25, 0.25}, Rect{960, 540, 480, 270}, 1},
    };
    for (const auto& c : cases) {
        cloud.areas.clear();
        cloud.answers = {whole};
        cloud.area_extra_width = c.extra_width;
        const auto r = shot.take_screenshot("ignored", c.crop);
        ASSERT_TRUE(r) << c.name;
        if (c.area) {
            EXPECT_EQ(cloud.areas, std::vector<Rect>{*c.area}) << c.name;
        } else {
            EXPECT_TRUE(cloud.areas.empty()) << c.name;
        }
        // Alone or cut from the page: the same pixels at the same place.
        const cv::Rect want(static_cast<int>(1920 * c.crop.x), static_cast<int>(1080 * c.crop.y),
                            static_cast<int>(1920 * c.crop.w), static_cast<int>(1080 * c.crop.h));
        const cv::Rect have = want & cv::Rect(0, 0, 1920, 1080);
        EXPECT_TRUE(same_pixels(r->bgr, page(have))) << c.name;
        EXPECT_EQ(r->position, (Rect{want.x, want.y, want.width, want.height})) << c.name;
        // The whole page was taken only where no part came alone.
        EXPECT_EQ(cloud.answers.empty(), !c.area || c.extra_width != 0) << c.name;
    }
}

}  // namespace
}  // namespace kv
