// The screen graph's actions reach the automation facade with their arguments bound by name and
// position as the facade's operations take them; wrong calls throw so the graph skips them.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "module/automation/automation.h"
#include "module/automation/local_input.h"
#include "module/automation/screenshot.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr_host.h"
#include "module/screen/automation_screen_driver.h"
#include "platform/fake_clock.h"
#include "platform/fake_desktop_input.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

using nlohmann::json;

// The same constant goes into the game_title_name setting and into the fake window's title, so the
// two agree by construction.
const std::string kDriverTitle = "崩坏：星穹铁道";

// Settings come back as the caller's own default and build_engine throws, so the facade gets its
// OCR object without a model, and none of the calls tested here may depend on reading text.
class NoDriverOcrHost final : public OcrHost {
public:
    void log(OcrLogLevel, const std::string&) override {}
    json setting(const std::string&, const json& def) override { return def; }
    void set_setting(const std::string&, const json&) override {}
    bool directml_supported() override { return false; }
    bool openvino_available() override { return false; }
    bool is_arm() override { return false; }
    std::uint64_t available_memory() override { return 8ull << 30; }
    std::unique_ptr<OcrEngine> build_engine(const OcrEngineSettings&) override { throw std::runtime_error("no engine"); }
};

class AutomationScreenDriverTest : public ::testing::Test {
protected:
    // Builds a flat 1920x1080 frame with one textured patch at (300, 200). The patch is 140x60, so
    // its centre is (300 + 70, 200 + 30) = (370, 230), the point the image clicks below must
    // reach. The fixed seed gives the same pixels on each run.
    AutomationScreenDriverTest() {
        frame = cv::Mat(1080, 1920, CV_8UC3, cv::Scalar(30, 40, 50));
        cv::RNG rng(7);
        patch = cv::Mat(60, 140, CV_8UC3);
        rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
        cv::GaussianBlur(patch, patch, cv::Size(5, 5), 0);
        patch.copyTo(frame(cv::Rect(300, 200, 140, 60)));
        cv::Mat bgrx;
        cv::cvtColor(frame, bgrx, cv::COLOR_BGR2BGRA);
        // The fake screen holds four bytes a pixel, hence the conversion and total() * 4 as the
        // end of the byte range.
        capture.screen = {1920, 1080, std::vector<std::uint8_t>(bgrx.data, bgrx.data + bgrx.total() * 4)};
        platform::WindowInfo w;
        w.id = 3;
        w.title = kDriverTitle;
        w.visible = true;
        // The client area starts at the desktop's origin and has the frame's size, so a position
        // in the capture is also the desktop position that the events report.
        w.client = {0, 0, 1920, 1080};
        w.outer = w.client;
        windows.windows = {w};
        ImageCodec::write(dir.path() / "patch.png", patch);
    }

    // Members are built in this order and each uses those above it: the settings and the log need
    // the directory, the facade needs the capture, input and OCR. The directory therefore stays
    // first, and is removed last.
    test::TempDir dir;
    test::ScratchConfig scratch{dir.path(), "game_title_name: " + kDriverTitle + "\n"};
    Logger logger{"DEBUG", 30, dir.path() / "logs"};
    platform::FakeClock clock;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture capture;
    platform::FakeDesktopInput desktop;
    Screenshot shot{scratch.get(), windows, capture, nullptr, logger};
    LocalInput input{logger, desktop, clock};
    NoDriverOcrHost host;
    OCR ocr{host, clock, OcrReplacements{}};
    Automation facade{scratch.get(), logger, clock, shot, input, ocr};
    AutomationScreenDriver driver{facade};
    cv::Mat frame, patch;
};

TEST_F(AutomationScreenDriverTest, OperationsTakePositionalAndNamedArguments) {
    const std::string png = (dir.path() / "patch.png").string();
    struct Case {
        std::string op;
        // A braced list of pairs that start with a string becomes a JSON object, another braced
        // list an array. Empty ones are spelled json::array() or json::object(), as bare braces
        // would give null.
        json args, named;
        std::vector<std::string> events;  // what the desktop saw
    };
    // The crop is x, y, width and height as shares of the window: 0.25 + 0.5 / 2 = 0.5 of 1920 is
    // 960. The position is two corners instead: (10 + 30) / 2 plus the offset 1 is 21, and (20 +
    // 40) / 2 + 1 is 31.
    const std::vector<Case> cases = {
        {"press_key", {"esc"}, json::object(), {"key_down esc", "key_up esc"}},
        {"press_key", json::array(), {{"key", "m"}, {"wait_time", 0}}, {"key_down m", "key_up m"}},
        {"mouse_click", {5}, {{"y", 6}}, {"move 5 6", "down left", "up left"}},
        {"click_element", {{0.25, 0.25, 0.5, 0.5}, "crop"}, json::object(), {"move 960 540", "down left", "up left"}},
        {"click_element", {png, "image", 0.9}, {{"max_retries", 2}}, {"move 370 230", "down left", "up left"}},
        {"click_element_with_pos", {{{10, 20}, {30, 40}}}, {{"offset", {1, 1}}}, {"move 21 31", "down left", "up left"}},
        {"mouse_scroll", {2, 1}, json::object(), {"wheel up", "wheel up"}},
    };
    for (const auto& c : cases) {
        desktop.events.clear();
        ASSERT_NO_THROW(driver.perform(c.op, c.args, c.named)) << c.op << " " << c.args.dump();
        EXPECT_EQ(desktop.events, c.events) << c.op << " " << c.args.dump();
    }
}

TEST_F(AutomationScreenDriverTest, WrongCallsThrow) {
    // In turn: an operation that is not offered, one argument too many, a missing key, a
    // coordinate that is no number, and a crop with two numbers instead of four.
    const std::vector<std::pair<std::string, json>> bad = {
        {"exec", json::array({"print(1)"})},
        {"press_key", json::array({"a", 0.1, "extra"})},
        {"press_key", json::array()},
        {"mouse_click", json::array({"x", 1})},
        {"click_element", json::array({{0.1, 0.1}, "crop"})},
    };
    for (const auto& [op, args] : bad) EXPECT_ANY_THROW(driver.perform(op, args, json::object())) << op << args.dump();
    // A name the operation does not have, then a key given both by position and by name.
    EXPECT_ANY_THROW(driver.perform("press_key", {"a"}, {{"duration", 1}}));
    EXPECT_ANY_THROW(driver.perform("press_key", {"a"}, {{"key", "b"}}));
    // The calls must fail while their arguments are being bound, before a key or button goes down.
    EXPECT_TRUE(desktop.events.empty());
}

TEST_F(AutomationScreenDriverTest, FindsScoreOnTheStoredCapture) {
    const std::string png = (dir.path() / "patch.png").string();
    // The finds below pass false for taking a capture, so they depend on this one being stored
    // first.
    driver.take_screenshot();
    const auto score = driver.find_image(png, 0.88, false);
    ASSERT_TRUE(score);
    EXPECT_GT(*score, 0.99);
    // A template file that does not exist counts as not found and does not throw.
    EXPECT_FALSE(driver.find_image((dir.path() / "missing.png").string(), 0.88, false));
    EXPECT_TRUE(driver.click_image(png, 0.9, false));
    EXPECT_EQ(desktop.events.front(), "move 370 230");
}

}  // namespace
}  // namespace kv
