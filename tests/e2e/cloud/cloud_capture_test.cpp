// A real page capture of the simulated game, read the way the cloud front end reads it (the answer
// read in place, decoded into a kept frame, cropped), has the bytes and pixels of the general
// reading: the answer's JSON document, an independent base64 decoder, a fresh decode, a copied crop.
#include <openssl/evp.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include <optional>
#include <string>
#include <vector>

#include "module/automation/cloud_capture_source.h"
#include "module/automation/screenshot.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"
#include "utils/image_codec.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

// OpenSSL's decoder on padded base64 without blanks; its padding bytes taken off.
std::string openssl_base64(const std::string& text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (n < 0) throw std::runtime_error("OpenSSL refused the base64 text");
    std::size_t pad = 0;
    for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++pad;
    out.resize(static_cast<std::size_t>(n) - pad);
    return out;
}

// Hands the front end the image of one stored answer, as the cloud controller would.
class StoredReply final : public CloudCaptureSource {
public:
    explicit StoredReply(const HttpResponse& reply) : reply_(reply) {}
    std::optional<std::string> take_screenshot(const Crop&, bool) override {
        return screenshot_reply_bytes(reply_.status, reply_.body);
    }

private:
    const HttpResponse& reply_;
};

TEST(CloudCaptureE2E, APageCaptureReadInPlaceHasTheBytesAndPixelsOfTheGeneralReading) {
    test::SimServer server(test::SimServer::default_scene());
    auto browser = test::SimBrowser::headless(server.url());
    ASSERT_TRUE(server.wait_drawn(30)) << browser->output_tail();

    // The front end's request, answered once; both readings work on that one answer.
    const HttpResponse reply = browser->driver().send(
        "POST", "/goog/cdp/execute",
        json{{"cmd", "Page.captureScreenshot"}, {"params", {{"format", "jpeg"}, {"quality", 100}}}});
    ASSERT_EQ(reply.status, 200) << reply.body.substr(0, 300);
    const std::string general_bytes = openssl_base64(json::parse(reply.body).at("value").at("data").get<std::string>());
    ASSERT_GT(general_bytes.size(), 100000u);
    EXPECT_EQ(screenshot_reply_bytes(reply.status, reply.body), general_bytes);
    const cv::Mat page = ImageCodec::decode(general_bytes);
    ASSERT_EQ(page.size(), cv::Size(1920, 1080));

    test::TempDir dir;
    test::ScratchConfig scratch{dir.path()};
    scratch.get().set_value("cloud_game_enable", true);
    Logger logger;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture capture;
    StoredReply source(reply);
    Screenshot shot(scratch.get(), windows, capture, &source, logger);
    struct Case {
        const char* name;
        Crop crop;
    };
    const Case cases[] = {
        {"whole page", {0, 0, 1, 1}},
        {"the menu's corner", {0.8, 0, 0.2, 0.15}},
        {"odd fractions", {0.123, 0.456, 0.321, 0.2}},
    };
    std::vector<std::optional<CaptureResult>> held;  // every capture stays held: none may change another
    for (const auto& c : cases) {
        const cv::Rect want(static_cast<int>(1920 * c.crop.x), static_cast<int>(1080 * c.crop.y),
                            static_cast<int>(1920 * c.crop.w), static_cast<int>(1080 * c.crop.h));
        const cv::Mat general = page(want & cv::Rect(0, 0, 1920, 1080)).clone();
        held.push_back(shot.take_screenshot("ignored", c.crop));
        ASSERT_TRUE(held.back()) << c.name;
        const cv::Mat& got = held.back()->bgr;
        ASSERT_EQ(got.size(), general.size()) << c.name;
        ASSERT_EQ(got.type(), general.type()) << c.name;
        EXPECT_EQ(cv::norm(got, general, cv::NORM_INF), 0) << c.name;
    }
    EXPECT_EQ(cv::norm(held.front()->bgr, page, cv::NORM_INF), 0);
}

// Captures of the page as the cloud controller asks for them: JPEG at quality 100, of the whole
// page or of a part alone.
class DriverCaptures final : public CloudCaptureSource {
public:
    explicit DriverCaptures(WebDriver& driver) : driver_(driver) {}
    std::optional<std::string> take_screenshot(const Crop&, bool) override {
        return driver_.capture_screenshot({{"format", "jpeg"}, {"quality", 100}});
    }
    std::optional<std::string> take_area(const platform::Rect& area) override {
        parts.push_back(area);
        return driver_.capture_screenshot(
            {{"format", "jpeg"},
             {"quality", 100},
             {"clip", {{"x", area.left}, {"y", area.top}, {"width", area.width}, {"height", area.height}, {"scale", 1}}}});
    }
    std::vector<platform::Rect> parts;

private:
    WebDriver& driver_;
};

TEST(CloudCaptureE2E, AnAreaCapturedAloneHasThePixelsOfTheWholePageCapture) {
    test::SimServer server(test::SimServer::default_scene());
    auto browser = test::SimBrowser::headless(server.url());
    ASSERT_TRUE(server.wait_drawn(30)) << browser->output_tail();

    test::TempDir dir;
    test::ScratchConfig scratch{dir.path()};
    scratch.get().set_value("cloud_game_enable", true);
    Logger logger;
    platform::FakeWindowSystem windows;
    platform::FakeScreenCapture capture;
    DriverCaptures source(browser->driver());
    Screenshot shot(scratch.get(), windows, capture, &source, logger);
    const auto whole = shot.take_screenshot("ignored");
    ASSERT_TRUE(whole);
    const cv::Mat page = whole->bgr.clone();
    ASSERT_EQ(page.size(), cv::Size(1920, 1080));
    struct Case {
        const char* name;
        cv::Rect area;
        cv::Rect got;  // the area cut to the page
    };
    const Case cases[] = {
        {"on the block grid", {320, 160, 64, 48}, {320, 160, 64, 48}},
        {"off the grid", {101, 77, 203, 61}, {101, 77, 203, 61}},
        {"one pixel", {999, 555, 1, 1}, {999, 555, 1, 1}},
        {"the top-left corner", {-8, -8, 90, 70}, {0, 0, 82, 62}},
        {"the bottom-right corner, past the last whole block row", {1850, 1030, 90, 70}, {1850, 1030, 70, 50}},
        {"the last rows", {700, 1070, 120, 10}, {700, 1070, 120, 10}},
    };
    for (const auto& c : cases) {
        cv::Point origin(-1, -1);
        const auto part = shot.take_exact_page_area(c.area, origin);
        ASSERT_TRUE(part) << c.name;
        EXPECT_EQ(origin, c.got.tl()) << c.name;
        ASSERT_EQ(part->size(), c.got.size()) << c.name;
        EXPECT_EQ(cv::norm(*part, page(c.got), cv::NORM_INF), 0) << c.name;
        // What was captured is the area and its neighbouring blocks, no more.
        const platform::Rect& asked = source.parts.back();
        EXPECT_EQ(asked.left % 16, 0) << c.name;
        EXPECT_EQ(asked.top % 16, 0) << c.name;
        EXPECT_LE(asked.width, c.got.width + 4 * 16) << c.name;
        EXPECT_LE(asked.height, c.got.height + 4 * 16) << c.name;
    }
    cv::Point origin;
    EXPECT_FALSE(shot.take_exact_page_area({1920, 0, 10, 10}, origin)) << "off the page";
}

}  // namespace
}  // namespace kv
