// Detection's matcher gives the plain full-size search's decision: a strong match is found at
// the same place and score, also after it moved away from where it was last seen, and a
// look-alike below the threshold is no match.
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "module/screen/screen_matcher.h"
#include "support/temp_dir.h"
#include "utils/image_utils.h"

namespace kv {
namespace {

cv::Mat noise(int w, int h, unsigned seed) {
    cv::Mat m(h, w, CV_8UC3);
    cv::RNG rng(seed);
    rng.fill(m, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(m, m, cv::Size(5, 5), 0);
    return m;
}

TEST(ScreenMatcher, DecidesAsThePlainSearch) {
    test::TempDir dir;
    const cv::Mat tmpl = noise(200, 60, 3);
    const std::string path = (dir.path() / "t.png").string();
    cv::imwrite(path, tmpl);
    ScreenMatcher matcher;

    cv::Mat base = noise(960, 540, 11);
    auto place = [&](cv::Point at, double weight) {
        auto frame = std::make_shared<cv::Mat>(base.clone());
        cv::Mat roi = (*frame)(cv::Rect(at, tmpl.size()));
        cv::addWeighted(tmpl, weight, roi, 1 - weight, 0, roi);
        return std::shared_ptr<const cv::Mat>(frame);
    };
    struct Case {
        cv::Point at;
        double weight;  // share of the template in the blend
    };
    for (const Case& c : {Case{{101, 77}, 1.0}, Case{{640, 402}, 1.0}, Case{{333, 211}, 0.93}, Case{{20, 30}, 0.6},
                          Case{{101, 77}, 0.0}}) {
        const auto frame = place(c.at, c.weight);
        const auto plain = ImageUtils::best_match_plain(*frame, tmpl);
        const bool plain_hit = plain.first >= 0.88;
        const auto got = matcher.match(frame, path, 0.88);
        ASSERT_EQ(got.has_value(), plain_hit) << c.at << " " << c.weight << " plain " << plain.first;
        if (got) {
            EXPECT_NEAR(*got, plain.first, 1e-5) << c.at;
        }
    }
    bool usable = true;
    EXPECT_FALSE(matcher.match(place({0, 0}, 1), (dir.path() / "missing.png").string(), 0.88, &usable));
    EXPECT_FALSE(usable);
}

}  // namespace
}  // namespace kv
