// Cuts the templates of a simulated-game scene from headless Chromium renders: every screen's
// "templates" entries (path below the output folder, area in the 1920x1080 frame) become PNGs.
// Usage: sim_cut_templates [SCENE.json [OUTPUT_FOLDER]]
// Defaults: tests/sim/scenes/main.json and assets/images of the source tree.
// An entry with "mask": {"radius": r} is written with an alpha channel: opaque inside the rounded
// rectangle of the whole area with corner radius r, transparent outside (a matcher then ignores
// what lies behind a round badge or icon).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/files.h"
#include "sim/sim_browser.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"
#include "support/test_paths.h"
#include "utils/image_codec.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The crop with an alpha channel that is 255 inside the rounded rectangle of corner radius `r`
// filling the crop, 0 outside.
cv::Mat with_rounded_mask(const cv::Mat& crop, int r) {
    r = std::clamp(r, 0, std::min(crop.cols, crop.rows) / 2);
    cv::Mat alpha = cv::Mat::zeros(crop.size(), CV_8U);
    const int w = crop.cols, h = crop.rows;
    cv::rectangle(alpha, cv::Rect(r, 0, w - 2 * r, h), 255, cv::FILLED);
    cv::rectangle(alpha, cv::Rect(0, r, w, h - 2 * r), 255, cv::FILLED);
    if (r > 0) {
        // Corner centres at r - 0.5 from the edges: the quarter circles end on the straight sides.
        for (const cv::Point2f c : {cv::Point2f(r - 0.5f, r - 0.5f), cv::Point2f(w - r - 0.5f, r - 0.5f),
                                    cv::Point2f(r - 0.5f, h - r - 0.5f), cv::Point2f(w - r - 0.5f, h - r - 0.5f)}) {
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    if ((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y) <= static_cast<float>(r * r))
                        alpha.at<unsigned char>(y, x) = 255;
        }
    }
    cv::Mat out;
    cv::cvtColor(crop, out, cv::COLOR_BGR2BGRA);
    cv::Mat channels[4];
    cv::split(out, channels);
    channels[3] = alpha;
    cv::merge(channels, 4, out);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    const fs::path scene_path = argc > 1 ? fs::path(argv[1]) : kv::test::SimServer::default_scene();
    const fs::path out = argc > 2 ? fs::path(argv[2]) : kv::test::source_dir() / "assets/images";
    try {
        const json scene = json::parse(kv::platform::read_file(scene_path));
        kv::test::SimServer server(scene_path);
        auto browser = kv::test::SimBrowser::headless(server.url());
        int written = 0;
        for (const auto& s : scene.at("screens")) {
            if (!s.contains("templates") || s["templates"].empty()) continue;
            const auto id = s.at("id").get<std::string>();
            const cv::Mat frame = kv::test::render_screen(*browser, server, id);
            for (const auto& t : s["templates"]) {
                const auto rel = t.at("path").get<std::string>();
                const auto a = t.at("area").get<std::vector<int>>();
                if (a.size() != 4 || rel.find("..") != std::string::npos || fs::path(rel).is_absolute())
                    throw std::runtime_error("bad template entry on screen " + id + ": " + t.dump());
                const cv::Rect area(a[0], a[1], a[2], a[3]);
                if ((area & cv::Rect(0, 0, frame.cols, frame.rows)) != area)
                    throw std::runtime_error("template area outside the frame on screen " + id);
                const std::vector<unsigned char> png =
                    t.contains("mask")
                        ? kv::ImageCodec::encode_png(with_rounded_mask(frame(area), t["mask"].at("radius").get<int>()))
                        : kv::ImageCodec::encode_png(frame(area));
                const fs::path dest = out / rel;
                fs::create_directories(dest.parent_path());
                kv::platform::atomic_write(dest, std::string(png.begin(), png.end()));
                std::printf("%s: %s (%dx%d)\n", id.c_str(), dest.string().c_str(), area.width, area.height);
                ++written;
            }
        }
        std::printf("%d templates written\n", written);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_cut_templates: %s\n", e.what());
        return 1;
    }
}
