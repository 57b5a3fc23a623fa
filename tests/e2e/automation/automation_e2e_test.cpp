// The automation facade against a real X server: the test window shows a rendered screen, the
// facade captures it, finds an image (plain and masked), a colour region, a text and the text
// nearest an anchor with the real OCR engine, and clicks them; the window's event log shows
// where the clicks landed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/automation.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_window_system.h"
#include "support/eventually.h"
#include "support/programs.h"
#include "support/render_text.h"
#include "support/scene_render.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/x11_automation.h"
#include "support/xvfb_session.h"

namespace kv {
namespace {

using nlohmann::json;

// Draws a screen whose contents sit at known coordinates, shows it in a window and checks that the
// facade's finds and clicks land there. The fixture builds display, configuration and facade in
// that order; a test calls show() before next_click(), because show() sets the log path that
// next_click() reads. Found boxes are in screen pixels and logged clicks in window pixels, so only
// the box check adds the window's origin. The noise patches come from fixed seeds, which gives
// each run the same detailed templates.
cv::Mat noise_patch(int w, int h, unsigned seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(7, 7), 0);
    return m;
}

class AutomationE2e : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp and gtest then leaves out the test body, so the pointers
        // that are still null are not used.
        if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt renders";
        session = std::make_unique<test::XvfbSession>();
        config =
            std::make_unique<test::ScratchConfig>(dir.path() / "config", "game_title_name: " + test::kGameTitle + "\n");
        // Needs the display name and the configuration made just above, so those two must exist
        // first.
        x11 = std::make_unique<test::X11Automation>(session->display(), config->get(), logger, clock);
        windows = x11->windows.get();
        facade = x11->facade.get();
    }

    // Shows the screen and returns the client rectangle of the window.
    platform::Rect show(const cv::Mat& image) {
        const auto png = dir.path() / "screen.png";
        cv::imwrite(png.string(), image);
        log = dir.path() / "events.log";
        window = session->start_test_window(png, test::kGameTitle, log, 150, 120);
        std::optional<platform::Rect> client;
        // The window may appear some time after its process starts, so it is polled for. If it
        // never shows, the caller gets a default rectangle, which the test rejects by its width.
        test::eventually([&] {
            for (const auto& w : windows->list_windows())
                if (w.title == test::kGameTitle && w.visible) client = w.client;
            return client.has_value();
        });
        return client.value_or(platform::Rect{});
    }
    // Waits for the click's release and returns the press point in window pixels.
    std::optional<cv::Point> next_click(double timeout_s = 5.0) {
        std::optional<cv::Point> press;
        test::eventually(
            [&] {
                // `seen` is both the number of clicks already handed out and the index of the next
                // one: after two successful calls it is 2, and the third waits for clicks[2]. A
                // timeout leaves it unchanged, so a late click would go to the following call.
                const auto clicks = test::left_clicks(log);
                if (static_cast<int>(clicks.size()) <= seen) return false;
                press = cv::Point(clicks[seen].first, clicks[seen].second);
                ++seen;
                return true;
            },
            timeout_s);
        return press;
    }

    // Declared first because the logger and SetUp build paths below it. Members are destroyed in
    // reverse order, so the window process goes before the display and the directory goes last.
    test::TempDir dir{"korvell-auto-e2e"};
    Logger logger{"DEBUG", 30, dir.path() / "logs"};
    platform::SystemClock clock;
    std::unique_ptr<test::XvfbSession> session;
    std::unique_ptr<test::ScratchConfig> config;
    std::unique_ptr<test::X11Automation> x11;
    // This pointer and `facade` are borrowed from `x11` and valid only while it lives.
    platform::X11WindowSystem* windows = nullptr;
    Automation* facade = nullptr;
    std::unique_ptr<platform::Process> window;
    std::filesystem::path log;
    int seen = 0;
};

TEST_F(AutomationE2e, FindsAndClicksImagesColoursAndTextsOnTheGameWindow) {
    test::TextStyle style;
    style.pixel_size = 36;
    style.color = cv::Scalar(245, 245, 245);
    style.background = cv::Scalar(60, 45, 35);
    std::vector<test::PlacedText> texts = {
        {"开始挑战", 90, 70, style, {}},
        {"委托", 300, 260, style, {}},
        {"领取", 470, 360, style, {}},  // below and right of the anchor, the nearer one
        {"领取", 900, 600, style, {}},
    };
    cv::Mat scene = test::render_screen(texts, 1280, 720, style);
    const cv::Mat icon = noise_patch(160, 100, 21);
    // The rectangle is a view into the scene's own pixels, so copying into it draws the icon; its
    // size must equal the patch's.
    icon.copyTo(scene(cv::Rect(650, 180, 160, 100)));
    cv::Mat masked_icon = noise_patch(120, 90, 22);
    masked_icon.copyTo(scene(cv::Rect(1000, 120, 120, 90)));
    scene(cv::Rect(1040, 150, 40, 30)).setTo(cv::Scalar(0, 0, 0));  // differs from the template's middle
    scene(cv::Rect(100, 560, 120, 80)).setTo(cv::Scalar(40, 200, 40));  // a green panel (BGR)

    const auto icon_path = (dir.path() / "icon.png").string();
    cv::imwrite(icon_path, icon);
    cv::Mat bgra;
    cv::cvtColor(masked_icon, bgra, cv::COLOR_BGR2BGRA);
    // The transparent area is the one painted black in the scene: 1040 - 1000 = 40 and 150 - 120 =
    // 30. A plain comparison would count those differing pixels against the match; the rest keeps
    // the full alpha that cvtColor gives it.
    bgra(cv::Rect(40, 30, 40, 30)).setTo(cv::Scalar(255, 255, 255, 0));
    const auto masked_path = (dir.path() / "masked.png").string();
    cv::imwrite(masked_path, bgra);

    const platform::Rect client = show(scene);
    ASSERT_GT(client.width, 0) << "the test window did not appear";
    // At the drawn width, scene pixels and window pixels are the same, which the exact click
    // points below rely on.
    ASSERT_EQ(client.width, 1280);

    FindOptions image;
    image.threshold = 0.9;
    auto hit = facade->find_element(icon_path, "image", image);
    ASSERT_TRUE(hit.box);
    EXPECT_EQ(*hit.box, (Box{{client.left + 650, client.top + 180}, {client.left + 810, client.top + 280}}));
    ASSERT_TRUE(facade->click_element(icon_path, "image", image));
    // The icon's centre: 650 + 160 / 2 = 730 and 180 + 100 / 2 = 230.
    EXPECT_EQ(next_click(), cv::Point(730, 230));

    ASSERT_TRUE(facade->click_element(masked_path, "image", image));
    // Again the centre, 1000 + 60 and 120 + 45, which lies inside the blacked-out part.
    EXPECT_EQ(next_click(), cv::Point(1060, 165));

    // Lower and upper HSV bounds on OpenCV's scale, where hue runs to 179. The panel's BGR (40,
    // 200, 40) becomes hue 60, saturation 204 and value 200, inside all three ranges; its centre
    // is (160, 600).
    const json green = json::array({json::array({50, 150, 150}), json::array({70, 255, 255})});
    ASSERT_TRUE(facade->click_element(green, "hsv"));
    EXPECT_EQ(next_click(), cv::Point(160, 600));

    ASSERT_TRUE(facade->click_element("开始挑战", "text"));
    auto at = next_click();
    ASSERT_TRUE(at);
    // OCR boxes can differ from the drawn text by some pixels, so the click need only fall inside
    // the text's rectangle.
    EXPECT_TRUE(texts[0].rect.contains(*at)) << *at << " outside " << texts[0].rect;

    FindOptions nearest;
    nearest.source = "委托";
    nearest.source_type = "text";
    // From the anchor's placement at (300, 260), the first candidate is 170 right and 100 down,
    // about 197 pixels away; the second is 600 and 340, about 690.
    ASSERT_TRUE(facade->click_element("领取", "min_distance_text", nearest));
    at = next_click();
    ASSERT_TRUE(at);
    EXPECT_TRUE(texts[2].rect.contains(*at)) << *at << " outside " << texts[2].rect;
    EXPECT_EQ(facade->matched_text(), "领取");

    // Misses come back empty, raise nothing and click nothing.
    EXPECT_FALSE(facade->click_element("不存在的文字", "text"));
    EXPECT_FALSE(facade->find_element((dir.path() / "absent.png").string(), "image", image));
    // The scene's bluish background, BGR (60, 45, 35), has a value of only 60, well under the
    // lower bound of 200.
    const json blue = json::array({json::array({110, 200, 200}), json::array({130, 255, 255})});
    EXPECT_FALSE(facade->find_element(blue, "hsv"));
    // The five expected clicks have been consumed, so a sixth log entry could only come from the
    // misses; the short timeout limits the wait for nothing.
    EXPECT_FALSE(next_click(1.0));
}

}  // namespace
}  // namespace kv
