/*
 * Runs Chromium for the tests in one of two ways: as a window process started directly, or
 * headless through chromedriver. Both start from a prepared profile folder and a shared list of
 * flags. The window gets a WebDriver session only when navigate() is first called, through the
 * port Chromium writes into its profile, while a thread keeps reading its output. Scripts,
 * screenshots and clicks go through the headless session. stop() takes everything down in
 * dependency order and also runs from the destructor.
 */
#include "sim/sim_browser.h"

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "utils/http_client.h"
#include "utils/webdriver.h"

namespace kv::test {

namespace {

using nlohmann::json;

std::string chromium_path() {
    auto p = platform::which("chromium");
    if (p.empty()) throw std::runtime_error("chromium not found on PATH");
    return p.string();
}

}  // namespace

// The callers append their own mode flags to this list. use_sim_cloud() leaves out two entries by
// their prefix, so a change to the spelling of the profile or ozone flag has to be made there too.
std::vector<std::string> sim_chromium_flags(const std::string& profile_dir, int width, int height) {
    return {"--no-sandbox",
            // Hides the bar warning about --no-sandbox, which would take 56 pixels of the viewport.
            "--test-type",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-default-apps",
            "--disable-features=Translate,MediaRouter,OptimizationHints",
            "--accept-lang=zh-CN,zh",
            "--password-store=basic",
            "--use-mock-keychain",
            "--force-device-scale-factor=1",
            "--hide-scrollbars",
            "--ozone-platform=x11",
            "--window-position=0,0",
            "--window-size=" + std::to_string(width) + "," + std::to_string(height),
            "--user-data-dir=" + profile_dir};
}

void use_sim_cloud(Config& config, const std::string& cloud_url, int debug_port, bool headless) {
    config.set_value("cloud_game_url", cloud_url);
    config.set_value("browser_type", "chromium");
    config.set_value("browser_headless_enable", headless);
    config.set_value("browser_debug_port", debug_port);
    nlohmann::json flags = nlohmann::json::array();
    // rfind with position 0 tests only the start of the string. The empty profile directory does
    // no harm, since the flag that carries it is dropped here.
    for (const auto& f : sim_chromium_flags("", 1920, 1080))
        if (f.rfind("--user-data-dir", 0) != 0 && f.rfind("--ozone", 0) != 0) flags.push_back(f);
    config.set_value("browser_launch_argument", flags);
}

// Chromium reads its preferences when it starts, so they are written in the constructor, before
// either factory launches anything on the profile.
SimBrowser::SimBrowser() : profile_(std::make_unique<TempDir>("korvell-sim-profile")) {
    // Chinese pages would otherwise get the translate bubble over the game's top right corner.
    profile_->write("Default/Preferences", R"({"translate":{"enabled":false},"browser":{"has_seen_welcome_page":true}})");
}

SimBrowser::~SimBrowser() { stop(); }

std::unique_ptr<SimBrowser> SimBrowser::app(const std::string& display, const std::string& url, int width,
                                            int height, bool fill_screen) {
    // The constructor is private, which make_unique cannot reach. Holding the object from the
    // start means that an exception further down still runs stop() on whatever was already
    // created.
    std::unique_ptr<SimBrowser> b(new SimBrowser());
    b->width_ = width;
    b->height_ = height;
    platform::ProcessSpec spec{chromium_path(), sim_chromium_flags(b->profile_->path().string(), width, height)};
    spec.args.push_back("--class=UnityWndClass");
    // A port of its own choosing, written into the profile: navigate() attaches to it.
    spec.args.push_back("--remote-debugging-port=0");
    if (fill_screen) spec.args.push_back("--kiosk");
    spec.args.push_back("--app=" + url);
    spec.env["DISPLAY"] = display;
    spec.env["WAYLAND_DISPLAY"] = std::nullopt;
    b->process_ = platform::Process::start(spec, true);
    // Must follow the assignment of process_, which the reading thread uses at once.
    b->start_drain();
    return b;
}

std::unique_ptr<SimBrowser> SimBrowser::headless(const std::string& url, int width, int height) {
    std::unique_ptr<SimBrowser> b(new SimBrowser());
    // Set before the first cdp() call below, which refuses to run without it.
    b->headless_ = true;
    b->width_ = width;
    b->height_ = height;
    auto driver = platform::which("chromedriver");
    if (driver.empty()) throw std::runtime_error("chromedriver not found on PATH");
    b->service_ = std::make_unique<ChromeDriverService>(driver, http_client(), platform::clock());
    b->service_->start();

    auto args = sim_chromium_flags(b->profile_->path().string(), width, height);
    args.push_back("--headless=new");
    ChromeOptions options;
    options.binary = chromium_path();
    options.args = args;
    b->driver_ = WebDriver::create(b->service_->url(), options, http_client());
    // The window size includes no browser UI in headless mode, but pin the viewport anyway.
    b->cdp("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    // Comes after the viewport is pinned, so the page is laid out at its final size from the
    // start.
    b->navigate(url);
    return b;
}

// A headless browser has its session already, so only the app window attaches here, and only once.
// After stop() both driver_ and process_ are empty and attach() throws.
void SimBrowser::navigate(const std::string& url) {
    if (!driver_) attach();
    driver_->get(url);
}

void SimBrowser::attach() {
    if (!process_) throw std::runtime_error("the browser has ended");
    auto& clock = platform::clock();
    // Chromium writes the port it listens on into the profile once it is up: the port, then the
    // browser's path on the next line.
    const auto port_file = profile_->path() / "DevToolsActivePort";
    const double end = clock.monotonic() + 60;
    std::string port;
    for (;;) {
        if (std::filesystem::exists(port_file)) {
            const std::string text = platform::read_file(port_file);
            // The file can be seen while it is still being written. A newline shows that the port
            // line is complete: "345" alone is waited on, while "34567" with a line after it is
            // taken.
            if (text.find('\n') != std::string::npos) {
                std::istringstream lines(text);
                std::getline(lines, port);
                if (!port.empty()) break;
            }
        }
        // Tested after the file, so a port that has already been written is still used in the last
        // round. A browser that died early ends the wait without using up the 60 seconds.
        if (!process_->running() || clock.monotonic() >= end)
            throw std::runtime_error("the browser has no DevTools port: " + output_tail());
        clock.sleep(0.05);
    }
    auto driver = platform::which("chromedriver");
    if (driver.empty()) throw std::runtime_error("chromedriver not found on PATH");
    service_ = std::make_unique<ChromeDriverService>(driver, http_client(), clock);
    service_->start();
    ChromeOptions options;
    // With a debugger address chromedriver joins the running browser and does not start one, so no
    // binary or flags are given.
    options.debugger_address = "127.0.0.1:" + port;
    driver_ = WebDriver::create(service_->url(), options, http_client());
}

json SimBrowser::execute(const std::string& script) {
    if (!is_headless()) throw std::runtime_error("execute needs the headless browser");
    return driver_->execute_script(script);
}

// The reference is valid until stop(), which destroys the session.
WebDriver& SimBrowser::driver() {
    if (!is_headless()) throw std::runtime_error("driver needs the headless browser");
    return *driver_;
}

json SimBrowser::cdp(const std::string& command, const json& params) {
    if (!is_headless()) throw std::runtime_error("cdp needs the headless browser");
    return driver_->execute_cdp_cmd(command, params);
}

// The clip fixes the picture to the size given at creation, at scale 1, so its pixels match the
// coordinates click() takes. DevTools returns the image as base64 text.
std::string SimBrowser::screenshot_png() {
    // Still lossless; only the compression is quicker.
    const json shot = cdp("Page.captureScreenshot",
                          {{"format", "png"},
                           {"optimizeForSpeed", true},
                           {"clip", {{"x", 0}, {"y", 0}, {"width", width_}, {"height", height_}, {"scale", 1}}}});
    return base64_decode(shot.at("data").get<std::string>());
}

void SimBrowser::click(int x, int y) {
    // The page sees a click only once a press and a release have both arrived at the same point,
    // in this order.
    for (const char* type : {"mousePressed", "mouseReleased"})
        cdp("Input.dispatchMouseEvent",
            {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
}

void SimBrowser::start_drain() {
    // Set before the thread exists, or its loop could see false and end at once.
    draining_ = true;
    drain_ = std::thread([this] {
        while (draining_) {
            // Read without the lock, so output_tail() never waits for the pipe. The pause after an
            // empty read keeps the loop from spinning once the output has ended.
            std::string got = process_->read_some(0.1);
            if (got.empty()) {
                platform::clock().sleep(0.05);
                continue;
            }
            std::lock_guard lock(output_mutex_);
            output_ += got;
            // Drops the oldest bytes: 16000 held plus 1000 new make 17000, so the first 616 go.
            if (output_.size() > 16384) output_.erase(0, output_.size() - 16384);
        }
    });
}

std::string SimBrowser::output_tail() const {
    std::lock_guard lock(output_mutex_);
    return output_;
}

bool SimBrowser::running() {
    // The app window is judged by its own process. A headless browser has none here, so
    // chromedriver stands for it; after stop() both are gone and the answer is false.
    if (process_) return process_->running();
    return service_ && service_->running();
}

// The session quits while chromedriver can still pass the command on. The process is killed before
// the reading thread is joined and released only after, because the thread uses it. The profile
// goes last, as Chromium writes to it while it runs. Each member is emptied once ended, so a
// second call finds nothing to do.
void SimBrowser::stop() {
    if (driver_) {
        try {
            driver_->quit();
        } catch (const std::exception&) {
            // Ending the driver below leaves the browser without its master; it exits too.
        }
        driver_.reset();
    }
    if (service_) {
        service_->stop();
        service_.reset();
    }
    if (process_) {
        process_->kill_tree(0.5);
        draining_ = false;
        if (drain_.joinable()) drain_.join();
        process_.reset();
    }
    profile_.reset();
}

}  // namespace kv::test
