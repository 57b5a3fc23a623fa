#include "sim/sim_browser.h"

#include <stdexcept>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/process.h"
#include "support/temp_dir.h"

namespace kv::test {

namespace {

using nlohmann::json;

std::string chromium_path() {
    auto p = platform::which("chromium");
    if (p.empty()) throw std::runtime_error("chromium not found on PATH");
    return p.string();
}

std::string base64_decode(const std::string& in) {
    static const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(in.size() * 3 / 4);
    unsigned buf = 0;
    int bits = 0;
    for (char c : in) {
        if (c == '=') break;
        const auto pos = chars.find(c);
        if (pos == std::string::npos) continue;
        buf = (buf << 6) | static_cast<unsigned>(pos);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buf >> bits) & 0xff));
        }
    }
    return out;
}

}  // namespace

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

SimBrowser::SimBrowser() : profile_(std::make_unique<TempDir>("korvell-sim-profile")) {
    // Chinese pages would otherwise get the translate bubble over the game's top right corner.
    profile_->write("Default/Preferences", R"({"translate":{"enabled":false},"browser":{"has_seen_welcome_page":true}})");
}

SimBrowser::~SimBrowser() { stop(); }

std::unique_ptr<SimBrowser> SimBrowser::app(const std::string& display, const std::string& url, int width,
                                            int height) {
    std::unique_ptr<SimBrowser> b(new SimBrowser());
    b->width_ = width;
    b->height_ = height;
    platform::ProcessSpec spec{chromium_path(), sim_chromium_flags(b->profile_->path().string(), width, height)};
    spec.args.push_back("--class=UnityWndClass");
    spec.args.push_back("--app=" + url);
    spec.env["DISPLAY"] = display;
    spec.env["WAYLAND_DISPLAY"] = std::nullopt;
    b->process_ = platform::Process::start(spec, true);
    b->start_drain();
    return b;
}

std::unique_ptr<SimBrowser> SimBrowser::headless(const std::string& url, int width, int height) {
    std::unique_ptr<SimBrowser> b(new SimBrowser());
    b->width_ = width;
    b->height_ = height;
    auto driver = platform::which("chromedriver");
    if (driver.empty()) throw std::runtime_error("chromedriver not found on PATH");
    b->process_ = platform::Process::start({driver.string(), {"--port=0"}}, true);

    // chromedriver picks a free port and names it on its first lines.
    auto& clock = platform::clock();
    const double end = clock.monotonic() + 20;
    std::string out;
    const std::string marker = "started successfully on port ";
    while (b->driver_port_ == 0) {
        if (clock.monotonic() >= end || !b->process_->running())
            throw std::runtime_error("chromedriver did not start: " + out);
        out += b->process_->read_some(0.2);
        const auto at = out.find(marker);
        if (at != std::string::npos && out.find('.', at + marker.size()) != std::string::npos)
            b->driver_port_ = std::stoi(out.substr(at + marker.size()));
    }

    b->output_ = out;
    b->start_drain();

    auto args = sim_chromium_flags(b->profile_->path().string(), width, height);
    args.push_back("--headless=new");
    json caps = {{"capabilities",
                  {{"alwaysMatch",
                    {{"browserName", "chrome"},
                     {"goog:chromeOptions", {{"binary", chromium_path()}, {"args", args}}}}}}}};
    const json created = b->webdriver("POST", "/session", &caps);
    b->session_ = created.at("sessionId").get<std::string>();
    // The window size includes no browser UI in headless mode, but pin the viewport anyway.
    b->cdp("Emulation.setDeviceMetricsOverride",
           {{"width", width}, {"height", height}, {"deviceScaleFactor", 1}, {"mobile", false}});
    b->navigate(url);
    return b;
}

json SimBrowser::webdriver(const std::string& method, const std::string& path, const json* body) {
    httplib::Client client("127.0.0.1", driver_port_);
    client.set_connection_timeout(5);
    client.set_read_timeout(60);
    httplib::Result res = method == "POST"     ? client.Post(path, body ? body->dump() : "{}", "application/json")
                          : method == "DELETE" ? client.Delete(path)
                                               : client.Get(path);
    if (!res) throw std::runtime_error("chromedriver " + method + " " + path + ": " + httplib::to_string(res.error()));
    json reply = json::parse(res->body, nullptr, false);
    if (res->status != 200 || reply.is_discarded()) {
        std::string why = res->body.substr(0, 500);
        if (!reply.is_discarded() && reply.contains("value") && reply["value"].is_object())
            why = reply["value"].value("error", "") + ": " + reply["value"].value("message", "").substr(0, 500);
        throw std::runtime_error("chromedriver " + method + " " + path + " failed (" + std::to_string(res->status) +
                                 "): " + why);
    }
    return reply.value("value", json());
}

void SimBrowser::navigate(const std::string& url) {
    if (!is_headless()) throw std::runtime_error("navigate needs the headless browser");
    json body = {{"url", url}};
    webdriver("POST", "/session/" + session_ + "/url", &body);
}

json SimBrowser::execute(const std::string& script) {
    if (!is_headless()) throw std::runtime_error("execute needs the headless browser");
    json body = {{"script", script}, {"args", json::array()}};
    return webdriver("POST", "/session/" + session_ + "/execute/sync", &body);
}

json SimBrowser::cdp(const std::string& command, const json& params) {
    if (!is_headless()) throw std::runtime_error("cdp needs the headless browser");
    json body = {{"cmd", command}, {"params", params}};
    return webdriver("POST", "/session/" + session_ + "/goog/cdp/execute", &body);
}

std::string SimBrowser::screenshot_png() {
    const json shot = cdp("Page.captureScreenshot",
                          {{"format", "png"},
                           {"clip", {{"x", 0}, {"y", 0}, {"width", width_}, {"height", height_}, {"scale", 1}}}});
    return base64_decode(shot.at("data").get<std::string>());
}

void SimBrowser::click(int x, int y) {
    for (const char* type : {"mousePressed", "mouseReleased"})
        cdp("Input.dispatchMouseEvent",
            {{"type", type}, {"x", x}, {"y", y}, {"button", "left"}, {"buttons", 1}, {"clickCount", 1}});
}

void SimBrowser::start_drain() {
    draining_ = true;
    drain_ = std::thread([this] {
        while (draining_) {
            std::string got = process_->read_some(0.1);
            if (got.empty()) {
                platform::clock().sleep(0.05);
                continue;
            }
            std::lock_guard lock(output_mutex_);
            output_ += got;
            if (output_.size() > 16384) output_.erase(0, output_.size() - 16384);
        }
    });
}

std::string SimBrowser::output_tail() const {
    std::lock_guard lock(output_mutex_);
    return output_;
}

bool SimBrowser::running() { return process_ && process_->running(); }

void SimBrowser::stop() {
    if (!session_.empty()) {
        try {
            webdriver("DELETE", "/session/" + session_, nullptr);
        } catch (const std::exception&) {
            // The tree kill below ends the browser anyway.
        }
        session_.clear();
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
