// Detection decides exactly as the plain search (every template over the whole frame with
// cv::matchTemplate, threshold 0.88): every screen of the simulated game that screens.json knows,
// three scene screens that it does not know (captures of none), and captures scaled down from
// 2560x1440. Frames follow one another on one matcher, so every template's remembered place is
// tried first and, where the frame shows something else, fails over to the search.
// A program beside the benchmarks (the plain search of every template on every frame is too slow
// for the test suite): build/bench/detection_table; it fails on the first difference.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "module/screen/screen_driver.h"
#include "module/screen/screen_matcher.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "sim/sim_browser.h"
#include "sim/sim_render.h"
#include "sim/sim_server.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/image_utils.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Offers one fixed capture to detection, as the facade offers its stored capture.
class FixedCapture final : public ScreenDriver {
public:
    std::shared_ptr<const cv::Mat> frame;
    void take_screenshot() override {}
    std::shared_ptr<const cv::Mat> stored_capture_bgr() override { return frame; }
    std::optional<double> find_image(const std::string&, double, bool) override {
        ADD_FAILURE() << "every shipped screen template is the detection matcher's to score";
        return std::nullopt;
    }
    bool click_image(const std::string&, double, bool) override { return false; }
    void press_key(const std::string&) override {}
    std::vector<std::string> read_texts() override { return {}; }
    void perform(const std::string&, const json&, const json&) override {}
};

TEST(DetectionTable, DecidesAsThePlainSearchOnEveryScreen) {
    CwdGuard cwd(kv::test::source_dir());  // screens.json names its templates from the program folder
    const json scene = json::parse(platform::read_file(SimServer::default_scene()));
    std::vector<std::pair<std::string, cv::Mat>> frames;
    {
        SimServer server(SimServer::default_scene());
        auto browser = SimBrowser::headless(server.url());
        const json known = json::parse(platform::read_file(kv::test::source_dir() / "assets/config/screens.json"));
        auto is_known = [&](const std::string& id) {
            for (const auto& k : known)
                if (k["id"] == id) return true;
            return false;
        };
        int unknown = 0;
        for (const auto& s : scene["screens"]) {
            const auto id = s["id"].get<std::string>();
            if (!is_known(id) && ++unknown > 3) continue;
            frames.emplace_back(id, render_screen(*browser, server, id));
        }
        browser->stop();
    }
    // A 2560x1440 client brought down to the reference as the capture does it.
    for (const std::string id : {"main", "menu", "apocalyptic"}) {
        for (const auto& [fid, f] : std::vector(frames)) {
            if (fid != id) continue;
            cv::Mat big, back;
            cv::resize(f, big, cv::Size(2560, 1440), 0, 0, cv::INTER_LINEAR);
            cv::resize(big, back, cv::Size(1920, 1080), 0, 0, cv::INTER_AREA);
            frames.emplace_back(id + "@2560x1440", back);
        }
    }

    TempDir dir;
    ScratchConfig config(dir.path());
    Logger logger("WARNING", 30, dir / "logs");
    FixedCapture driver;
    Screen screen(kv::test::source_dir() / "assets/config/screens.json", logger, config.get(), driver,
                  platform::clock());
    std::map<std::string, cv::Mat> templates;
    for (const auto& id : screen.ids())
        for (const auto& p : screen.info(id).image_path) templates[p] = *ImageUtils::read_image(p);

    // The plain search, once per frame: every template over the whole frame.
    std::vector<std::string> paths;
    for (const auto& [p, t] : templates) paths.push_back(p);
    const int pairs = static_cast<int>(frames.size() * paths.size());
    std::vector<double> scores(static_cast<std::size_t>(pairs));
    cv::parallel_for_(cv::Range(0, pairs), [&](const cv::Range& r) {
        for (int k = r.start; k < r.end; ++k) {
            const auto f = static_cast<std::size_t>(k) / paths.size(), i = static_cast<std::size_t>(k) % paths.size();
            scores[static_cast<std::size_t>(k)] =
                ImageUtils::best_match_plain(frames[f].second, templates.at(paths[i])).first;
        }
    });

    ScreenMatcher matcher;
    int none_frames = 0;
    {
        for (std::size_t f = 0; f < frames.size(); ++f) {
            const auto& [name, image] = frames[f];
            SCOPED_TRACE(name);
            const auto frame = std::make_shared<const cv::Mat>(image.clone());
            std::map<std::string, double> plain;
            for (std::size_t i = 0; i < paths.size(); ++i) plain[paths[i]] = scores[f * paths.size() + i];
            std::set<std::string> plain_screens;
            std::optional<std::string> first_plain;
            for (const auto& id : screen.ids())
                for (const auto& p : screen.info(id).image_path)
                    if (plain[p] >= Screen::SCREEN_MATCH_THRESHOLD) {
                        plain_screens.insert(id);
                        if (!first_plain) first_plain = id;
                    }
            if (plain_screens.empty()) ++none_frames;

            // Template by template: the same decision, and on a hit the same score.
            for (const auto& p : paths) {
                const auto got = matcher.match(frame, p, Screen::SCREEN_MATCH_THRESHOLD);
                ASSERT_EQ(got.has_value(), plain[p] >= Screen::SCREEN_MATCH_THRESHOLD) << p << " plain " << plain[p];
                if (got) {
                    EXPECT_NEAR(*got, plain[p], 1e-4) << p;
                }
            }
            // Whole detection, in order and with the worker pool: a screen the plain search accepts.
            // (On a few frames: both share the matcher checked above.)
            if (f % 8 != 0 && !plain_screens.empty() && name.find('@') == std::string::npos) continue;
            driver.frame = frame;
            for (const bool parallel : {false, true}) {
                const auto hit = screen.detect_on_stored_capture(parallel);
                ASSERT_EQ(hit.has_value(), !plain_screens.empty()) << (parallel ? "pool" : "in order");
                if (!hit) continue;
                EXPECT_TRUE(plain_screens.count(hit->first)) << hit->first;
                if (!parallel) {
                    EXPECT_EQ(hit->first, *first_plain);
                }
            }
        }
    }
    EXPECT_GT(none_frames, 0) << "the table needs captures that show no known screen";
}

}  // namespace
}  // namespace kv::test

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
