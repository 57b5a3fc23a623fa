/*
 * Stands in for a cloud login site: it registers routes that hand out page files, settings and QR
 * codes, and keeps the login as one state string. A request for a code makes the link and restarts
 * the state, status polls report it and move it on from "scanned" to "confirmed", and the test's
 * calls set it directly. Requests and test calls share these fields, so each of them works under
 * mutex_.
 */
#include "sim/sim_cloud_page.h"

#include <qrencode.h>

#include <random>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/files.h"
#include "support/http_server.h"
#include "utils/image_codec.h"
#include "utils/webdriver.h"

namespace kv::test {

namespace {

std::string random_hex(int n) {
    static std::mt19937_64 rng{std::random_device{}()};
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += digits[rng() % 16];
    return s;
}

ScriptedResponse page_file(const std::filesystem::path& p, const char* type) {
    auto data = platform::try_read_file(p);
    if (!data) return {404, "not found", "text/plain"};
    return {200, std::move(*data), type, {{"Cache-Control", "no-store"}}};
}

}  // namespace

std::string qr_png(const std::string& text) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (!code) throw std::runtime_error("qrencode failed");
    // Side in pixels, with the quiet zone on both sides: a code 25 modules wide gives (25 + 2 * 4)
    // * 8 = 264.
    const int scale = 8, quiet = 4, size = (code->width + 2 * quiet) * scale;
    cv::Mat img(size, size, CV_8UC1, cv::Scalar(255));
    // Bit 0 of a module's byte is its colour, 1 for black; the higher bits carry other flags and
    // must be masked out. Module (0, 0) starts at pixel (32, 32), after the quiet zone.
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                img(cv::Rect((x + quiet) * scale, (y + quiet) * scale, scale, scale)).setTo(0);
    QRcode_free(code);
    const std::vector<unsigned char> png = ImageCodec::encode_png(img);
    return std::string(png.begin(), png.end());
}

SimCloudPage::SimCloudPage(LoopbackServer& server, std::filesystem::path page_dir) {
    // The folder is captured by value because the handlers run long after the constructor's
    // parameter is gone.
    server.on("GET", "/cloud", [page_dir](const RecordedRequest&) {
        return page_file(page_dir / "cloud.html", "text/html; charset=utf-8");
    });
    server.on("GET", "/cloud.js", [page_dir](const RecordedRequest&) {
        return page_file(page_dir / "cloud.js", "text/javascript; charset=utf-8");
    });
    server.on("GET", "/cloud/login", [page_dir](const RecordedRequest&) {
        return page_file(page_dir / "cloud_login.html", "text/html; charset=utf-8");
    });
    server.on("GET", "/cloud/login.js", [page_dir](const RecordedRequest&) {
        return page_file(page_dir / "cloud_login.js", "text/javascript; charset=utf-8");
    });
    // This handler and the two below hold a pointer to this object, so it must outlive the
    // server's last request.
    server.on("GET", "/cloud/config", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        // An empty optional goes out as JSON null, which keeps "no element" apart from a time of 0
        // minutes.
        nlohmann::json j = {{"paid", settings_.paid ? nlohmann::json(*settings_.paid) : nlohmann::json()},
                            {"free", settings_.free ? nlohmann::json(*settings_.free) : nlohmann::json()},
                            {"choose_queue", settings_.choose_queue},
                            {"sticky_queue_choice", settings_.sticky_queue_choice},
                            {"queue_seconds", settings_.queue_seconds},
                            {"game_start", settings_.game_start}};
        return ScriptedResponse{200, j.dump(), "application/json", {{"Cache-Control", "no-store"}}};
    });
    server.on("POST", "/cloud/qr", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        // The first code needs a link whatever the settings say; after that same_link_on_refresh
        // keeps it.
        if (link_.empty() || !settings_.same_link_on_refresh)
            link_ = "https://user.mihoyo.com/qr_login?app_id=8&ticket=" + random_hex(24);
        // Counted before the state is chosen, so the first code sees served_ == 1. With auto_scan
        // alone, code 1 starts as "scanned" and code 2 as "waiting".
        ++served_;
        state_ = settings_.auto_scan && (served_ == 1 || settings_.scan_every_code) ? "scanned" : "waiting";
        scanned_at_ = platform::clock().monotonic();
        const std::string image = "data:image/png;base64," + base64_encode(qr_png(link_));
        return ScriptedResponse{200, nlohmann::json{{"image", image}}.dump(), "application/json"};
    });
    server.on("GET", "/cloud/qr/status", [this](const RecordedRequest&) {
        std::lock_guard lock(mutex_);
        // This answer holds the state before the step below; a confirmed login replaces it further
        // down, so the poll that confirms already carries the token.
        nlohmann::json j = {{"state", state_}};
        // The player confirms on the phone a few seconds after the scan.
        if (state_ == "scanned" && platform::clock().monotonic() - scanned_at_ > 4) {
            // The step happens only when a poll comes in, not on a timer. For a scan at 10.0 s, a
            // poll at 13.9 s still says "scanned" and one at 14.1 s says "confirmed".
            state_ = "confirmed";
            token_ = random_hex(32);
        }
        if (state_ == "confirmed") j = {{"state", state_}, {"token", token_}};
        return ScriptedResponse{200, j.dump(), "application/json", {{"Cache-Control", "no-store"}}};
    });
}

// Takes effect from the next request on; a code already served keeps its link and state.
void SimCloudPage::set(const Settings& settings) {
    std::lock_guard lock(mutex_);
    settings_ = settings;
}

std::string SimCloudPage::last_link() const {
    std::lock_guard lock(mutex_);
    return link_;
}

int SimCloudPage::codes_served() const {
    std::lock_guard lock(mutex_);
    return served_;
}

// Restarts the wait of 4 seconds, whatever the state was before.
void SimCloudPage::scan() {
    std::lock_guard lock(mutex_);
    state_ = "scanned";
    scanned_at_ = platform::clock().monotonic();
}

void SimCloudPage::confirm() {
    std::lock_guard lock(mutex_);
    state_ = "confirmed";
    token_ = random_hex(32);
}

// Link and token stay as they were; the next code request, scan() or confirm() replaces the state.
void SimCloudPage::expire() {
    std::lock_guard lock(mutex_);
    state_ = "expired";
}

std::string SimCloudPage::token() const {
    std::lock_guard lock(mutex_);
    return token_;
}

}  // namespace kv::test
