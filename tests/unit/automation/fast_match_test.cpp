#include <gtest/gtest.h>

#include <map>

#include <opencv2/imgproc.hpp>

#include "support/scene_render.h"
#include "utils/image_utils.h"

namespace kv {
namespace {

struct MatchCase {
    const char* name;
    unsigned scene_seed;
    unsigned tmpl_seed;    // the render the template is cut from
    cv::Rect cut;          // where, in that render
    double brightness;     // added to the template, to make near misses
    double noise;          // standard deviation of noise added to the template
    double mix;            // share of another render blended in, to make near misses
    bool present;          // the template's place is in the scene
};

// Real renders at the reference size: exact hits, degraded hits, near misses and absent
// templates, all 120 x 120 colour cuts.
const MatchCase kCases[] = {
    {"exact_left_top", 1, 1, {40, 30, 120, 120}, 0, 0, 0, true},
    {"exact_centre", 1, 1, {900, 481, 120, 120}, 0, 0, 0, true},
    {"exact_bottom_right", 2, 2, {1800, 960, 120, 120}, 0, 0, 0, true},
    {"noisy_hit", 2, 2, {610, 222, 120, 120}, 0, 8, 0, true},
    {"brighter_hit", 3, 3, {1333, 707, 120, 120}, 25, 4, 0, true},
    {"mixed_30", 3, 3, {257, 811, 120, 120}, 0, 0, 0.3, true},
    {"mixed_40", 1, 1, {1111, 333, 120, 120}, 0, 3, 0.4, true},
    {"mixed_45", 2, 2, {1403, 127, 120, 120}, 0, 0, 0.45, true},
    {"mixed_50", 3, 3, {1500, 600, 120, 120}, 10, 0, 0.5, true},
    {"absent", 1, 2, {700, 500, 120, 120}, 0, 0, 0, false},
    {"absent_other", 3, 1, {100, 100, 120, 120}, 0, 0, 0, false},
};

// Renders take a while: each scene is drawn once for the whole table.
const cv::Mat& scene(unsigned seed) {
    static std::map<unsigned, cv::Mat> cache;
    auto it = cache.find(seed);
    if (it == cache.end()) it = cache.emplace(seed, test::render_scene(1920, 1080, seed)).first;
    return it->second;
}

cv::Mat make_template(const MatchCase& c) {
    const cv::Mat& src = scene(c.tmpl_seed);
    cv::Mat t = src(c.cut).clone();
    if (c.mix > 0) cv::addWeighted(t, 1 - c.mix, scene(c.tmpl_seed + 10)(c.cut), c.mix, 0, t);
    if (c.brightness != 0) t.convertTo(t, -1, 1.0, c.brightness);
    if (c.noise > 0) {
        cv::Mat noise(t.size(), CV_16SC3);
        cv::RNG rng(c.tmpl_seed * 31 + 7);
        rng.fill(noise, cv::RNG::NORMAL, 0, c.noise);
        cv::Mat t16;
        t.convertTo(t16, CV_16SC3);
        t16 += noise;
        t16.convertTo(t, CV_8UC3);
    }
    return t;
}

TEST(FastMatch, SameLocationScoreAndDecisionAsThePlainSearch) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    int hits = 0, near_misses = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        cv::Mat tmpl = make_template(c);
        auto plain = ImageUtils::best_match_plain(scene(c.scene_seed), tmpl);
        auto fast = ImageUtils::best_match(scene(c.scene_seed), tmpl);
        if (c.present) {
            EXPECT_EQ(fast.second, plain.second);
            EXPECT_NEAR(fast.first, plain.first, 1e-4);
            if (plain.first >= 0.95) ++hits;
            if (plain.first >= 0.5 && plain.first < 0.9) ++near_misses;
        } else {
            // Absent templates: the background's best place may differ, but the fast score is a
            // full-resolution score of a real place, so it never exceeds the plain best.
            EXPECT_LE(fast.first, plain.first + 1e-5);
        }
        // Decisions at the thresholds tasks use, and just around the plain score.
        for (double threshold : {0.7, 0.8, 0.9, 0.95, plain.first + 0.002, plain.first - 0.002}) {
            if (!c.present && threshold < plain.first) continue;
            EXPECT_EQ(fast.first >= threshold, plain.first >= threshold) << "threshold " << threshold;
        }
    }
    // The table must hold clear hits and scores just under the task thresholds.
    EXPECT_GE(hits, 3);
    EXPECT_GE(near_misses, 2);
}

TEST(FastMatch, ScaledScanAgreesWithPlainScan) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    const cv::Mat& image = scene(1);
    cv::Mat tmpl = image(cv::Rect(500, 400, 150, 150)).clone();
    cv::Mat big;
    cv::resize(tmpl, big, cv::Size(), 1.2, 1.2, cv::INTER_LINEAR);
    // Without a threshold the scan always runs; the best of the three sizes wins.
    auto [score, loc] = ImageUtils::scale_and_match_template(image, big, std::nullopt, std::make_pair(0.8, 0.85));
    auto best = ImageUtils::best_match_plain(image, big);
    for (double f : {0.8, 0.85}) {
        cv::Mat back;
        cv::resize(big, back, cv::Size(), f, f, cv::INTER_AREA);
        auto m = ImageUtils::best_match_plain(image, back);
        if (m.first > best.first) best = m;
    }
    EXPECT_GT(best.first, 0.95);
    EXPECT_NEAR(score, best.first, 1e-4);
    EXPECT_EQ(loc, best.second);
}

}  // namespace
}  // namespace kv
