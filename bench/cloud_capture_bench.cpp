// One capture of the simulated game's cloud page, as the runner's cloud front end takes it: the
// runner's own browser launch (headless Chromium through chromedriver, the tests' launch flags),
// the login and queue, then "Page.captureScreenshot" as JPEG at quality 100 through chromedriver's
// cdp endpoint, decoded to BGR and cropped.
//
// Live (each iteration a real capture):
//   BM_Capture/old, /new      the whole capture of the page. old: the answer's JSON document, the
//                             former character-at-a-time base64 decoder, a fresh decode, a copied
//                             crop (arg 0 the whole page, 1 the top-right quarter); new: the front
//                             end (Screenshot on the controller).
//   BM_DriverRoundTrip        the fixed cost of one command through chromedriver ("1" evaluated).
//   BM_CaptureAnswer          the capture request alone: the browser's capture and the HTTP hop,
//                             the answer kept unread ("bytes": the answer's size).
//   BM_CaptureDirect          the same capture on the page's DevTools connection, read to bytes.
//   BM_Input/driver, /direct  one input command (0: a pointer move, 1: a press and a release on an
//                             empty corner) through chromedriver's endpoint vs the page's
//                             DevTools connection.
// On one stored answer of that capture (what is ours):
//   BM_Ours/old, /new         answer -> BGR crop, both ways (args as BM_Capture).
//   BM_ReadAnswer/old, /new   answer -> image bytes: document + former decoder vs read in place.
//   BM_Base64/old, /new       the former decoder vs the present one on the answer's text.
//   BM_Decode/fresh, /kept    the JPEG into a new image vs into a frame kept from the last one.
//
// Run: taskset -c 6,7 build/bench/cloud_capture_bench --benchmark_repetitions=5
//      --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
// (the browser and the driver inherit the CPU set). The captures dominate and are noisy on a
// loaded machine; compare medians and quote the load.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>

#include "module/automation/cloud_capture_source.h"
#include "module/automation/screenshot.h"
#include "module/game/cloud_game_controller.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "platform/fake_screen_capture.h"
#include "platform/fake_window_system.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"
#include "support/cloud_env.h"
#include "support/env_guard.h"
#include "utils/http_client.h"
#include "utils/image_codec.h"
#include "utils/webdriver.h"

namespace {

using nlohmann::json;

const json kCapture = {{"cmd", "Page.captureScreenshot"}, {"params", {{"format", "jpeg"}, {"quality", 100}}}};

// The base64 decoder the front end used before: one character at a time.
std::string former_base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buf = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+' || c == '-')
            v = 62;
        else if (c == '/' || c == '_')
            v = 63;
        else if (c == '=')
            break;
        else if (c == ' ' || c == '\n' || c == '\r' || c == '\t')
            continue;
        else
            throw std::runtime_error("invalid base64 text");
        buf = (buf << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buf >> bits) & 0xff));
        }
    }
    return out;
}

kv::Crop crop_of(int arg) {
    return arg == 0 ? kv::Crop{} : kv::Crop{0.5, 0, 0.5, 0.5};
}

// The former reading of an answer's document to the BGR crop.
cv::Mat former_page(const json& value, const kv::Crop& crop) {
    const std::string bytes = former_base64_decode(value.value("data", ""));
    const cv::Mat image = kv::ImageCodec::decode(bytes);
    if (image.empty()) throw std::runtime_error("the page capture is not a decodable image");
    const cv::Rect want(static_cast<int>(image.cols * crop.x), static_cast<int>(image.rows * crop.y),
                        static_cast<int>(image.cols * crop.w), static_cast<int>(image.rows * crop.h));
    return image(want & cv::Rect(0, 0, image.cols, image.rows)).clone();
}

// The front end on one stored answer.
class StoredAnswer final : public kv::CloudCaptureSource {
public:
    std::optional<std::string> take_screenshot(const kv::Crop&, bool) override {
        return kv::screenshot_reply_bytes(200, body);
    }
    std::string body;
};

struct Session {
    kv::test::EnvGuard guard;
    kv::test::SimServer server{kv::test::SimServer::default_scene()};
    kv::test::CloudEnv env;
    kv::CurlHttpClient http;
    std::unique_ptr<kv::CloudGameController> controller;
    std::unique_ptr<kv::Screenshot> live;
    kv::platform::FakeWindowSystem windows;
    kv::platform::FakeScreenCapture capture;
    StoredAnswer stored;
    std::unique_ptr<kv::Screenshot> offline;

    Session() {
        guard.unset("KORVELL_BROWSER_PATH").unset("KORVELL_DRIVER_PATH");
        kv::test::use_sim_cloud(env.cfg(), server.cloud_url(), kv::free_loopback_port());
        env.cfg().set_value("cloud_game_max_queue_time", 1);
        server.cloud().set({.choose_queue = false, .queue_seconds = 0.5, .auto_scan = true});
        controller = std::make_unique<kv::CloudGameController>(
            env.cfg(), *env.logger, *env.hub, http, kv::platform::clock(),
            kv::CloudGameOptions{env.dir.path(), "--korvell-bench-cloud-capture", false});
        if (!controller->start_game_process()) throw std::runtime_error("no browser:\n" + env.log_text());
        if (!controller->enter_cloud_game()) throw std::runtime_error("no game:\n" + env.log_text());
        if (!server.wait_ready(15)) throw std::runtime_error("the game did not start");
        env.cfg().set_value("cloud_game_enable", true);
        live = std::make_unique<kv::Screenshot>(env.cfg(), windows, capture, controller.get(), *env.logger);
        offline = std::make_unique<kv::Screenshot>(env.cfg(), windows, capture, &stored, *env.logger);
        const kv::HttpResponse answer = driver().send("POST", "/goog/cdp/execute", kCapture);
        if (answer.status != 200) throw std::runtime_error("capture failed: " + answer.body.substr(0, 300));
        stored.body = answer.body;
    }
    ~Session() { controller->stop_game(); }
    kv::WebDriver& driver() { return *controller->driver(); }
};

Session* g_session = nullptr;

void BM_Capture_old(benchmark::State& state) {
    const kv::Crop crop = crop_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        cv::Mat page =
            former_page(g_session->driver().execute_cdp_cmd("Page.captureScreenshot", kCapture["params"]), crop);
        benchmark::DoNotOptimize(page.data);
    }
}
BENCHMARK(BM_Capture_old)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_Capture_new(benchmark::State& state) {
    const kv::Crop crop = crop_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto shot = g_session->live->take_screenshot("ignored", crop);
        if (!shot) state.SkipWithError("no capture");
        benchmark::DoNotOptimize(shot);
    }
}
BENCHMARK(BM_Capture_new)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_DriverRoundTrip(benchmark::State& state) {
    const json params = {{"expression", "1"}};
    for (auto _ : state) benchmark::DoNotOptimize(g_session->driver().execute_cdp_cmd("Runtime.evaluate", params));
}
BENCHMARK(BM_DriverRoundTrip)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

void BM_CaptureAnswer(benchmark::State& state) {
    std::size_t bytes = 0;
    for (auto _ : state) {
        const kv::HttpResponse answer = g_session->driver().send("POST", "/goog/cdp/execute", kCapture);
        bytes = answer.body.size();
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureAnswer)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

void BM_CaptureDirect(benchmark::State& state) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(g_session->driver().capture_screenshot(kCapture["params"]));
        if (!g_session->driver().last_command_direct()) state.SkipWithError("not on the direct connection");
    }
}
BENCHMARK(BM_CaptureDirect)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

// The same direct capture with other encodings: 0 JPEG q100 (the front end's), 1 JPEG q100
// optimised for speed, 2 PNG, 3 PNG optimised for speed, 4 JPEG q100 not from the surface.
json capture_params(int which) {
    switch (which) {
        case 1: return {{"format", "jpeg"}, {"quality", 100}, {"optimizeForSpeed", true}};
        case 2: return {{"format", "png"}};
        case 3: return {{"format", "png"}, {"optimizeForSpeed", true}};
        case 4: return {{"format", "jpeg"}, {"quality", 100}, {"fromSurface", false}};
        default: return kCapture["params"];
    }
}

void BM_CaptureEncoding(benchmark::State& state) {
    const json params = capture_params(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        bytes = g_session->driver().capture_screenshot(params).size();
        if (!g_session->driver().last_command_direct()) state.SkipWithError("not on the direct connection");
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_CaptureEncoding)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->MinTime(2)->UseRealTime();

std::vector<json> input_commands(int which) {
    if (which == 0) return {{{"type", "mouseMoved"}, {"x", 3}, {"y", 3}, {"pointerType", "mouse"}}};
    json press = {{"type", "mousePressed"}, {"x", 3}, {"y", 3}, {"button", "left"}, {"buttons", 1},
                  {"clickCount", 1}, {"pointerType", "mouse"}};
    json release = press;
    release["type"] = "mouseReleased";
    return {press, release};
}

void BM_Input_driver(benchmark::State& state) {
    const auto commands = input_commands(static_cast<int>(state.range(0)));
    for (auto _ : state)
        for (const auto& params : commands)
            benchmark::DoNotOptimize(g_session->driver().send(
                "POST", "/goog/cdp/execute", json{{"cmd", "Input.dispatchMouseEvent"}, {"params", params}}));
}
BENCHMARK(BM_Input_driver)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

void BM_Input_direct(benchmark::State& state) {
    const auto commands = input_commands(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        for (const auto& params : commands)
            benchmark::DoNotOptimize(g_session->driver().execute_cdp_cmd("Input.dispatchMouseEvent", params));
        if (!g_session->driver().last_command_direct()) state.SkipWithError("not on the direct connection");
    }
}
BENCHMARK(BM_Input_direct)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1)->UseRealTime();

void BM_Ours_old(benchmark::State& state) {
    const kv::Crop crop = crop_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // As the general reader did: the document, its "value", then the former decode and copy.
        json reply = json::parse(g_session->stored.body, nullptr, false);
        cv::Mat page = former_page(reply["value"], crop);
        benchmark::DoNotOptimize(page.data);
    }
}
BENCHMARK(BM_Ours_old)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Ours_new(benchmark::State& state) {
    const kv::Crop crop = crop_of(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto shot = g_session->offline->take_screenshot("ignored", crop);
        if (!shot) state.SkipWithError("no capture");
        benchmark::DoNotOptimize(shot);
    }
}
BENCHMARK(BM_Ours_new)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_ReadAnswer_old(benchmark::State& state) {
    for (auto _ : state) {
        json reply = json::parse(g_session->stored.body, nullptr, false);
        benchmark::DoNotOptimize(former_base64_decode(reply["value"].value("data", "")));
    }
}
BENCHMARK(BM_ReadAnswer_old)->Unit(benchmark::kMillisecond);

void BM_ReadAnswer_new(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kv::screenshot_reply_bytes(200, g_session->stored.body));
}
BENCHMARK(BM_ReadAnswer_new)->Unit(benchmark::kMillisecond);

const std::string& stored_text() {
    static const std::string text = json::parse(g_session->stored.body)["value"]["data"].get<std::string>();
    return text;
}

void BM_Base64_old(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(former_base64_decode(stored_text()));
}
BENCHMARK(BM_Base64_old)->Unit(benchmark::kMillisecond);

void BM_Base64_new(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(kv::base64_decode(stored_text()));
}
BENCHMARK(BM_Base64_new)->Unit(benchmark::kMillisecond);

void BM_Decode_fresh(benchmark::State& state) {
    const std::string bytes = kv::base64_decode(stored_text());
    for (auto _ : state) benchmark::DoNotOptimize(kv::ImageCodec::decode(bytes).data);
}
BENCHMARK(BM_Decode_fresh)->Unit(benchmark::kMillisecond);

void BM_Decode_kept(benchmark::State& state) {
    const std::string bytes = kv::base64_decode(stored_text());
    cv::Mat frame;
    for (auto _ : state) {
        if (!kv::ImageCodec::decode_into(bytes.data(), bytes.size(), frame)) state.SkipWithError("no image");
        benchmark::DoNotOptimize(frame.data);
    }
}
BENCHMARK(BM_Decode_kept)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    Session session;
    g_session = &session;
    std::printf("answer of the stored capture: %zu bytes\n", session.stored.body.size());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    g_session = nullptr;
    return 0;
}
