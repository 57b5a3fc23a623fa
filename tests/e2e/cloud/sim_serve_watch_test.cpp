// The way a person watches a task play (tests/sim/README.md, "Playing it by hand"): sim_serve serves
// the scene, config.yaml points the runner's cloud edition at its cloud page with a visible
// browser, and the runner plays while the game's event log is read from sim_serve.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_desktop_input.h"
#include "platform/x11_screen_capture.h"
#include "support/programs.h"
#include "support/runner_folder.h"
#include "support/test_paths.h"
#include "support/text_search.h"
#include "support/time_scale.h"
#include "support/xvfb_session.h"
#include "utils/webdriver.h"

namespace kv {
namespace {

using nlohmann::json;

// sim_serve started in the background; its first lines name its addresses.
class SimServe {
public:
    SimServe() {
        platform::ProcessSpec spec;
        spec.program = (test::test_bin_dir() / "sim_serve").string();
        process_ = platform::Process::start(spec);
        platform::SystemClock clock;
        const double deadline = clock.monotonic() + 30;
        static const std::regex cloud_line(R"(cloud page: (http://127\.0\.0\.1:(\d+)/cloud))");
        std::smatch m;
        while (clock.monotonic() < deadline && !std::regex_search(output_, m, cloud_line)) {
            output_ += process_->read_some(0.5);
            if (!process_->running()) break;
        }
        if (std::regex_search(output_, m, cloud_line)) {
            cloud_url_ = m[1];
            port_ = std::stoi(m[2]);
        }
    }
    ~SimServe() {
        platform::terminate_process(process_->pid());
        process_->wait(kv::test::scaled(10));
    }

    const std::string& cloud_url() const { return cloud_url_; }
    int port() const { return port_; }
    const std::string& output() const { return output_; }

private:
    std::unique_ptr<platform::Process> process_;
    std::string output_;
    std::string cloud_url_;
    int port_ = 0;
};

struct Patch {
    long count = 0;
    int x = 0, y = 0;
};

// The pixels of the screen near `bgr`, with their middle.
Patch find_colour(const platform::PixelBuffer& screen, int b, int g, int r) {
    long sum_x = 0, sum_y = 0;
    Patch patch;
    for (int y = 0; y < screen.height; ++y)
        for (int x = 0; x < screen.width; ++x) {
            const std::uint8_t* p = &screen.bgrx[(static_cast<std::size_t>(y) * screen.width + x) * 4];
            if (std::abs(p[0] - b) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - r) < 8) {
                sum_x += x;
                sum_y += y;
                ++patch.count;
            }
        }
    if (patch.count) {
        patch.x = static_cast<int>(sum_x / patch.count);
        patch.y = static_cast<int>(sum_y / patch.count);
    }
    return patch;
}

// Logs in as the person watching would: once the runner asks for the login (`asked`: before
// that the runner still loads the page again, which takes a code shown away), waits for the login
// frame's green QR-code button and clicks its middle, until the runner reports the login. The button
// is clicked again only when no code was served for a while after a click (a click before the
// page's script is ready does nothing), and never once one was: `code_served` asks the game's
// server (the screen cannot tell a code from a window not yet painted). False when the runner ended
// or no login came within the time.
bool log_in_by_qr_code(const std::string& display, platform::Process& runner, const std::function<bool()>& asked,
                       const std::function<bool()>& logged_in, const std::function<bool()>& code_served) {
    platform::X11ScreenCapture capture(display, false);
    platform::X11DesktopInput input(display);
    platform::SystemClock clock;
    const double deadline = clock.monotonic() + kv::test::scaled(120);
    double clicked_at = -1;
    bool served = false;
    while (clock.monotonic() < deadline && runner.running()) {
        if (logged_in()) return true;
        if (!asked()) {
            clock.sleep(0.5);
            continue;
        }
        if (!served && clicked_at >= 0) served = code_served();
        const platform::PixelBuffer screen = capture.capture_screen({0, 0, 3200, 1800});
        const Patch button = find_colour(screen, 0x77, 0xaa, 0x44);
        if (!served && button.count > 1000 &&
            (clicked_at < 0 || clock.monotonic() - clicked_at > kv::test::scaled(10))) {
            input.move(button.x, button.y);
            input.button_down(platform::MouseButton::Left);
            input.button_up(platform::MouseButton::Left);
            clicked_at = clock.monotonic();
        }
        clock.sleep(0.5);
    }
    return logged_in();
}

TEST(SimServeE2E, TheCloudPageLoadsInChromiumAndARunnerPlaysItWhileSomeoneWatches) {
    SimServe serve;
    ASSERT_FALSE(serve.cloud_url().empty()) << serve.output();

    // A browser asks for compressed answers: each answer names its encoding once.
    httplib::Client http("127.0.0.1", serve.port());
    for (const char* path : {"/cloud", "/"}) {
        const auto answer = http.Get(path, {{"Accept-Encoding", "gzip, deflate, br"}});
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 200) << path;
        EXPECT_LE(answer->get_header_value_count("Content-Encoding"), 1u) << path;
    }

    // The steps as written: the cloud edition on the cloud page, the browser shown.
    test::XvfbSession session;
    test::RunnerFolder folder("korvell-sim-serve-watch");
    Config& c = folder.cfg();
    c.set_value("cloud_game_enable", true);
    c.set_value("cloud_game_url", serve.cloud_url());
    c.set_value("browser_headless_enable", false);
    c.set_value("browser_debug_port", free_loopback_port());
    folder.hold_cloud_lock();

    const auto runner = folder.start({"game"}, {{"DISPLAY", session.display()}});
    // The person watching logs in on the page: a click on the QR-code login button (its code
    // counts as scanned once shown, and is confirmed a few seconds later).
    // The login frame's own poll of the code's state: anything but "none" once a code was served.
    const auto code_served = [&] {
        const auto answer = http.Get("/cloud/qr/status");
        return answer && answer->status == 200 && answer->body.find("\"none\"") == std::string::npos;
    };
    EXPECT_TRUE(log_in_by_qr_code(
        session.display(), *runner, [&] { return test::contains(folder.log_text(), "请在浏览器中完成登录操作"); },
        [&] { return test::contains(folder.log_text(), "检测到登录成功"); }, code_served))
        << folder.log_text();
    const std::optional<int> status = runner->wait(kv::test::scaled(300));
    const std::string log = folder.log_text();
    ASSERT_TRUE(status.has_value()) << log;
    EXPECT_EQ(*status, 0) << log;
    EXPECT_TRUE(test::contains(log, "进入云游戏成功")) << log;

    // The game's event log, read from sim_serve: the player opened on the enter screen and the
    // runner clicked through it to the main screen.
    const auto events = http.Get("/events");
    ASSERT_TRUE(events);
    const json list = json::parse(events->body);
    std::vector<std::string> screens;
    bool clicked_enter = false;
    for (const auto& e : list) {
        if (e.value("type", "") == "screen") {
            const std::string screen = e.value("screen", "");
            if (screens.empty() || screens.back() != screen) screens.push_back(screen);
        }
        if (e.value("type", "") == "click" && e.value("screen", "") == "enter") clicked_enter = true;
    }
    ASSERT_FALSE(screens.empty()) << events->body;
    EXPECT_EQ(screens.front(), "enter") << json(screens).dump();
    EXPECT_EQ(screens.back(), "main") << json(screens).dump();
    EXPECT_TRUE(clicked_enter) << events->body;
}

}  // namespace
}  // namespace kv
