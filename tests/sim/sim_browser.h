#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv {
class Config;
}

namespace kv {
class ChromeDriverService;
class WebDriver;
}
namespace kv::platform {
class Process;
}

namespace kv::test {

class TempDir;

// Chromium showing the simulated game, with a fresh profile folder removed at the end and the
// whole process tree ended with the object.
// - app(): a Chromium app window on an X display, class "UnityWndClass", whose title is the page's
//   title (the game's), with a viewport of exactly width x height: what the local front end drives.
//   With `fill_screen` the window has no frame and covers a screen of that size (kiosk mode), so a
//   1920 x 1080 game fits a 1920 x 1080 display. navigate() attaches chromedriver to the running
//   window on its first call, so several tests can share one window (another server's page, a
//   new day's state) without starting Chromium again.
// - headless(): headless Chromium driven through chromedriver with the program's WebDriver client
//   (utils/webdriver.h): screenshots, scripts and input for the cloud tests.
class SimBrowser {
public:
    static std::unique_ptr<SimBrowser> app(const std::string& display, const std::string& url,
                                           int width = 1920, int height = 1080, bool fill_screen = false);
    static std::unique_ptr<SimBrowser> headless(const std::string& url, int width = 1920, int height = 1080);

    ~SimBrowser();
    SimBrowser(const SimBrowser&) = delete;
    SimBrowser& operator=(const SimBrowser&) = delete;

    bool is_headless() const { return headless_; }
    bool running();

    // WebDriver navigation: in the app window too, which it then loads the page into.
    void navigate(const std::string& url);
    // Headless only: a script's result ("return ..."), a DevTools command and a PNG of the
    // viewport (exactly width x height). Throw std::runtime_error on failure.
    nlohmann::json execute(const std::string& script);
    nlohmann::json cdp(const std::string& command, const nlohmann::json& params);
    std::string screenshot_png();
    // Headless only: a left click at viewport coordinates through DevTools input events.
    void click(int x, int y);
    // Headless only: the WebDriver session itself, for a test that reads a command's raw answer.
    WebDriver& driver();

    // Ends the browser (and chromedriver), then removes the profile folder. Safe to repeat.
    void stop();
    // The last few kilobytes of the browser's own output, for failure messages.
    std::string output_tail() const;

private:
    SimBrowser();
    // Reads the child's output on a thread so a chatty browser never blocks on a full pipe.
    void start_drain();
    // The app window's WebDriver session: chromedriver attached to its DevTools port.
    void attach();

    std::unique_ptr<TempDir> profile_;
    std::unique_ptr<platform::Process> process_;
    std::unique_ptr<ChromeDriverService> service_;
    std::unique_ptr<WebDriver> driver_;
    bool headless_ = false;
    int width_ = 0;
    int height_ = 0;
    std::thread drain_;
    std::atomic<bool> draining_{false};
    mutable std::mutex output_mutex_;
    std::string output_;
};

// Flags every Chromium of the tests gets: the machine is offline and runs as root.
std::vector<std::string> sim_chromium_flags(const std::string& profile_dir, int width, int height);

// Points a configuration's browser at the simulated cloud game at `cloud_url`: Chromium on
// `debug_port`, headless or not, with the simulated game's flags (the program chooses its own
// profile folder and display back end).
void use_sim_cloud(Config& config, const std::string& cloud_url, int debug_port, bool headless = true);

}  // namespace kv::test
