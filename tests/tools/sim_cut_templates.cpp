// Cuts the templates of a simulated-game scene from headless Chromium renders: every screen's
// "templates" entries (path below the output folder, area in the 1920x1080 frame) become PNGs.
// Usage: sim_cut_templates [SCENE.json [OUTPUT_FOLDER]]
// Defaults: tests/sim/scenes/main.json and assets/images of the source tree.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>

#include "platform/files.h"
#include "sim/sim_browser.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"

namespace fs = std::filesystem;
using nlohmann::json;

int main(int argc, char** argv) {
    const fs::path scene_path = argc > 1 ? fs::path(argv[1]) : kv::test::SimServer::default_scene();
    const fs::path out = argc > 2 ? fs::path(argv[2]) : fs::path(KV_SOURCE_DIR) / "assets/images";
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
                std::vector<unsigned char> png;
                cv::imencode(".png", frame(area), png);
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
