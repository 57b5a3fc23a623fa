// Detection's matcher gives the plain full-size search's decision: a strong match is found at
// the same place and score, also after it moved away from where it was last seen, and a
// look-alike below the threshold is no match.
#include <memory>
#include <stdexcept>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "module/screen/screen_matcher.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"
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
    ImageCodec::write(path, tmpl);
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
    // Also at the frame's corners and edges, where the full-size refinement's region is cut short.
    for (const Case& c : {Case{{101, 77}, 1.0}, Case{{640, 402}, 1.0}, Case{{333, 211}, 0.93}, Case{{20, 30}, 0.6},
                          Case{{101, 77}, 0.0}, Case{{760, 480}, 1.0}, Case{{0, 0}, 0.95}, Case{{759, 2}, 0.9},
                          Case{{1, 479}, 0.91}, Case{{380, 480}, 0.85}}) {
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

// Matches near the threshold at every phase of the reduction grid (the corner's position modulo
// the reduction), and several templates on one capture: two of one size, which share the
// capture's window deviations, and one of another size. Each decides as the plain search.
TEST(ScreenMatcher, DecidesAsThePlainSearchAtEveryPhaseAndSizeOnOneCapture) {
    test::TempDir dir;
    const std::vector<cv::Mat> tmpls = {noise(240, 64, 31), noise(240, 64, 32), noise(160, 96, 33)};
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < tmpls.size(); ++i) {
        paths.push_back((dir.path() / ("t" + std::to_string(i) + ".png")).string());
        ImageCodec::write(paths.back(), tmpls[i]);
    }
    const cv::Mat base = noise(640, 360, 41);
    int hits = 0, misses = 0;
    for (int phase = 0; phase < 4; ++phase) {
        for (const double weight : {0.6, 0.65, 0.7}) {  // plain scores about 0.83, 0.88, 0.92
            ScreenMatcher matcher;  // nothing remembered: every decision is the search's
            auto frame = std::make_shared<cv::Mat>(base.clone());
            const cv::Point at[] = {{40 + phase, 30 + 3 * phase}, {380 + 3 * phase, 150 + phase}, {300 + phase, 250 + phase}};
            for (std::size_t i = 0; i < tmpls.size(); ++i) {
                cv::Mat roi = (*frame)(cv::Rect(at[i], tmpls[i].size()));
                cv::addWeighted(tmpls[i], weight, roi, 1 - weight, 0, roi);
            }
            const std::shared_ptr<const cv::Mat> capture = frame;
            for (std::size_t i = 0; i < tmpls.size(); ++i) {
                const auto plain = ImageUtils::best_match_plain(*capture, tmpls[i]);
                const bool plain_hit = plain.first >= 0.88;
                (plain_hit ? hits : misses)++;
                const auto got = matcher.match(capture, paths[i], 0.88);
                ASSERT_EQ(got.has_value(), plain_hit) << i << " phase " << phase << " weight " << weight << " plain "
                                                      << plain.first;
                if (got) {
                    EXPECT_NEAR(*got, plain.first, 1e-4) << i << " phase " << phase << " weight " << weight;
                }
            }
        }
    }
    // The table spans both sides of the threshold.
    EXPECT_GT(hits, 0);
    EXPECT_GT(misses, 0);
}

// The remembered place is scored directly first: a second look at an unchanged frame gives the
// same score without a search, and a frame where the template moved still finds it.
TEST(ScreenMatcher, RemembersPlacesAndStillSearchesWhenTheyFail) {
    test::TempDir dir;
    const cv::Mat tmpl = noise(180, 48, 5);
    const std::string path = (dir.path() / "t.png").string();
    ImageCodec::write(path, tmpl);
    ScreenMatcher matcher;
    const cv::Mat base = noise(960, 540, 21);
    auto frame_with = [&](cv::Point at) {
        auto frame = std::make_shared<cv::Mat>(base.clone());
        tmpl.copyTo((*frame)(cv::Rect(at, tmpl.size())));
        return std::shared_ptr<const cv::Mat>(frame);
    };
    const auto first = frame_with({300, 200});
    EXPECT_FALSE(matcher.match_at_last_place(*first, path, 0.88)) << "nothing is remembered before a find";
    const auto found = matcher.match(first, path, 0.88);
    ASSERT_TRUE(found);
    EXPECT_NEAR(*found, 1.0, 1e-5);
    const auto again = matcher.match_at_last_place(*first, path, 0.88);
    ASSERT_TRUE(again);
    EXPECT_NEAR(*again, *found, 1e-9);
    // Moved by a few pixels and far away: the remembered place fails and the search finds it.
    for (const cv::Point at : {cv::Point(303, 201), cv::Point(20, 470), cv::Point(300, 200)}) {
        const auto moved = frame_with(at);
        const auto plain = ImageUtils::best_match_plain(*moved, tmpl);
        ASSERT_EQ(plain.second, at);
        const auto got = matcher.match(moved, path, 0.88);
        ASSERT_TRUE(got) << at;
        EXPECT_NEAR(*got, plain.first, 1e-4) << at;
    }
    // Gone: neither the remembered place nor the search accepts anything.
    const auto gone = std::make_shared<const cv::Mat>(base.clone());
    EXPECT_LT(ImageUtils::best_match_plain(*gone, tmpl).first, 0.88);
    EXPECT_FALSE(matcher.match(gone, path, 0.88));
}

// The direct score of one place equals cv::matchTemplate's there: colour and grey, a hit, a
// stranger, the frame's corner, a flat window, and places where the template does not fit.
TEST(ScreenMatcher, DirectScoreOfAPlaceEqualsOpenCvs) {
    const cv::Mat frame = noise(400, 300, 9);
    cv::Mat flat_frame = frame.clone();
    flat_frame(cv::Rect(200, 150, 60, 40)).setTo(cv::Scalar(90, 90, 90));
    const cv::Mat tmpl = frame(cv::Rect(120, 80, 60, 40)).clone();
    cv::Mat grey_frame, grey_tmpl;
    cv::cvtColor(frame, grey_frame, cv::COLOR_BGR2GRAY);
    cv::cvtColor(tmpl, grey_tmpl, cv::COLOR_BGR2GRAY);
    struct Case {
        const cv::Mat* image;
        const cv::Mat* templ;
        cv::Point at;
    };
    for (const Case& c : {Case{&frame, &tmpl, {120, 80}}, Case{&frame, &tmpl, {121, 80}}, Case{&frame, &tmpl, {0, 0}},
                          Case{&frame, &tmpl, {340, 260}}, Case{&flat_frame, &tmpl, {200, 150}},
                          Case{&grey_frame, &grey_tmpl, {120, 80}}, Case{&grey_frame, &grey_tmpl, {7, 250}}}) {
        cv::Mat r;
        cv::matchTemplate((*c.image)(cv::Rect(c.at, c.templ->size())), *c.templ, r, cv::TM_CCOEFF_NORMED);
        EXPECT_NEAR(ImageUtils::score_at(*c.image, *c.templ, c.at), r.at<float>(0, 0), 1e-5) << c.at;
    }
    EXPECT_EQ(ImageUtils::score_at(frame, tmpl, {341, 0}), -1);
    EXPECT_EQ(ImageUtils::score_at(frame, tmpl, {-1, 10}), -1);
    EXPECT_THROW(ImageUtils::score_at(grey_frame, tmpl, {0, 0}), std::invalid_argument);
}

}  // namespace
}  // namespace kv
