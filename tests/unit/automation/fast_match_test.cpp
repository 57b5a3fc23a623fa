#include <gtest/gtest.h>

#include <map>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "support/render_text.h"
#include "support/scene_render.h"
#include "utils/image_utils.h"
#include "utils/template_search.h"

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

// Real renders: exact hits, degraded hits, near misses and absent templates, 96 x 96 colour cuts
// over 960 x 540 (the same reduction factor as 120 x 120 over 1920 x 1080, at a sixth of the
// plain search's cost; the benchmark checks the full size), and smaller cuts.
const MatchCase kCases[] = {
    {"exact_left_top", 1, 1, {20, 15, 96, 96}, 0, 0, 0, true},
    {"exact_centre", 1, 1, {450, 240, 96, 96}, 0, 0, 0, true},
    {"exact_bottom_right", 2, 2, {864, 444, 96, 96}, 0, 0, 0, true},
    {"noisy_hit", 2, 2, {305, 111, 96, 96}, 0, 8, 0, true},
    {"brighter_hit", 3, 3, {666, 353, 96, 96}, 25, 4, 0, true},
    {"mixed_30", 3, 3, {128, 405, 96, 96}, 0, 0, 0.3, true},
    {"mixed_15", 1, 1, {555, 166, 96, 96}, 0, 0, 0.15, true},
    {"mixed_20", 1, 1, {555, 166, 96, 96}, 0, 0, 0.2, true},
    {"mixed_25", 1, 1, {555, 166, 96, 96}, 0, 0, 0.25, true},
    {"absent", 1, 2, {350, 250, 96, 96}, 0, 0, 0, false},
    {"absent_other", 3, 1, {50, 50, 96, 96}, 0, 0, 0, false},
    // Smaller templates, reduced less in a colour coarse pass.
    {"small_exact_60", 2, 2, {401, 207, 60, 60}, 0, 0, 0, true},
    {"small_mixed_48", 1, 1, {611, 98, 48, 48}, 0, 0, 0.15, true},
    {"small_absent_60", 2, 3, {100, 300, 60, 60}, 0, 0, 0, false},
};

// Renders take a while: each scene is drawn once for the whole table.
const cv::Mat& scene(unsigned seed) {
    static std::map<unsigned, cv::Mat> cache;
    auto it = cache.find(seed);
    if (it == cache.end()) it = cache.emplace(seed, test::render_scene(960, 540, seed)).first;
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
        // The fast score is a full-resolution score of a real place: never above the plain best.
        EXPECT_LE(fast.first, plain.first + 1e-5);
        if (plain.first >= ImageUtils::kFastPathMinThreshold) {
            EXPECT_EQ(fast.second, plain.second);
            EXPECT_NEAR(fast.first, plain.first, 1e-4);
            if (plain.first >= 0.95) ++hits; else ++near_misses;
        }
        // Decisions through the public search at the thresholds tasks use and just around the
        // plain score (near misses): the same as the plain search's.
        for (double threshold : {0.8, 0.9, 0.95, plain.first + 0.002, plain.first - 0.002}) {
            if (threshold < ImageUtils::kFastPathMinThreshold) continue;  // plain search below
            auto decided = ImageUtils::scale_and_match_template(scene(c.scene_seed), tmpl, threshold);
            EXPECT_EQ(decided.first >= threshold, plain.first >= threshold) << "threshold " << threshold;
            if (decided.first >= threshold) {
                EXPECT_EQ(decided.second, plain.second);
            }
        }
    }
    // The table must hold clear hits and strong scores just under the task thresholds.
    EXPECT_GE(hits, 3);
    EXPECT_GE(near_misses, 2);
}

TEST(FastMatch, ScaledScanAgreesWithPlainScan) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    const cv::Mat image = test::render_scene(480, 270, 21);
    cv::Mat tmpl = image(cv::Rect(200, 100, 60, 60)).clone();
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

// Fine-grained patches on large flat or nearly flat backdrops: the reduced template is faint or
// flat, and windows of the backdrop whose deviation is rounding noise must not outrank the patch's
// place. Sizes and places that are no multiple of the reduction (a last partial block of rows or
// columns in the image and the template) and patches against the image's borders (candidates
// clipped).
TEST(FastMatch, FineGrainedPatchOnPlainBackdropsIsFoundWhereThePlainSearchFindsIt) {
    struct Patch {
        const char* name;
        cv::Size image;
        int backdrop;  // 0: one colour, 1: a gentle gradient, 2: a rendered screen with text
        cv::Size patch;
        cv::Point at;
        unsigned seed;  // of the patch's noise; 0: a one-pixel checkerboard, flat once reduced
    };
    const Patch patches[] = {
        {"flat_window", {1280, 720}, 0, {160, 100}, {650, 180}, 21},
        {"gradient_window", {1280, 720}, 1, {160, 100}, {650, 180}, 21},
        {"text_window", {1280, 720}, 2, {160, 100}, {650, 180}, 21},
        {"partial_blocks", {1283, 722}, 0, {161, 103}, {651, 181}, 7},
        {"right_bottom_corner", {1283, 722}, 1, {161, 103}, {1283 - 161, 722 - 103}, 8},
        {"left_top_corner", {961, 541}, 0, {97, 85}, {0, 0}, 9},
        {"full_hd", {1920, 1080}, 1, {120, 120}, {1001, 503}, 10},
        {"checkerboard", {1280, 720}, 1, {160, 100}, {650, 180}, 0},
    };
    for (const Patch& p : patches) {
        SCOPED_TRACE(p.name);
        const cv::Scalar backdrop(60, 45, 35);
        cv::Mat image;
        if (p.backdrop == 2) {
            if (!test::can_render_scenes()) continue;
            test::TextStyle style;
            style.pixel_size = 36;
            style.color = cv::Scalar(245, 245, 245);
            style.background = backdrop;
            std::vector<test::PlacedText> texts = {
                {"开始挑战", 90, 70, style, {}}, {"委托", 300, 260, style, {}}, {"领取", 900, 600, style, {}}};
            image = test::render_screen(texts, p.image.width, p.image.height, style);
        } else {
            image.create(p.image, CV_8UC3);
            image.setTo(backdrop);
            if (p.backdrop == 1)
                for (int y = 0; y < image.rows; ++y)  // a few grey levels over the whole height
                    image.row(y).setTo(backdrop + cv::Scalar::all(6.0 * y / image.rows));
        }
        cv::Mat patch(p.patch, CV_8UC3);
        if (p.seed == 0) {
            for (int y = 0; y < patch.rows; ++y)
                for (int x = 0; x < patch.cols; ++x) patch.at<cv::Vec3b>(y, x) = cv::Vec3b::all((x + y) % 2 ? 200 : 40);
        } else {
            cv::RNG rng(p.seed);
            rng.fill(patch, cv::RNG::UNIFORM, 0, 256);
            cv::GaussianBlur(patch, patch, cv::Size(7, 7), 0);
        }
        patch.copyTo(image(cv::Rect(p.at, p.patch)));

        const auto plain = ImageUtils::best_match_plain(image, patch);
        ASSERT_EQ(plain.second, p.at);
        const auto fast = ImageUtils::best_match(image, patch);
        EXPECT_EQ(fast.second, plain.second);
        EXPECT_NEAR(fast.first, plain.first, 1e-4);
        const auto decided = ImageUtils::scale_and_match_template(image, patch, 0.9);
        EXPECT_GE(decided.first, 0.9);
        EXPECT_EQ(decided.second, p.at);
    }
}

// The bound that lets the search skip a candidate's refinement: never below the best exact score
// over the candidate's places (whole and partial blocks, flat windows, places clipped to one row),
// and well below 1 over places showing something else, or it would skip nothing.
TEST(FastMatch, RefineBoundIsNeverBelowTheBestScoreOfItsPlaces) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    struct Bound {
        const char* name;
        cv::Rect cut;      // the template, in scene 1
        double mix;        // share of scene 11 blended into it
        cv::Rect places;   // top-left corners searched
        bool flat;         // the places' area painted one colour first
        bool strip;        // the template's last partial column and row of blocks painted white first
        bool elsewhere;    // the places show something else: the bound must be useful there
    };
    const Bound bounds[] = {
        {"exact_place_inside", {450, 240, 96, 96}, 0, {440, 233, 20, 20}, false, false, false},
        {"blended_place_inside", {450, 240, 96, 96}, 0.4, {440, 233, 20, 20}, false, false, false},
        {"partial_blocks_inside", {301, 111, 97, 85}, 0, {295, 100, 17, 20}, false, false, false},
        {"white_partial_blocks_inside", {450, 240, 100, 101}, 0, {440, 233, 20, 20}, false, true, false},
        {"elsewhere", {450, 240, 96, 96}, 0, {100, 300, 20, 20}, false, false, true},
        {"partial_blocks_elsewhere", {301, 111, 97, 85}, 0, {700, 50, 20, 20}, false, false, true},
        {"one_row_elsewhere", {450, 240, 96, 96}, 0.2, {600, 400, 20, 1}, false, false, true},
        {"flat_area", {450, 240, 96, 96}, 0, {700, 300, 20, 20}, true, false, true},
    };
    for (const Bound& b : bounds) {
        SCOPED_TRACE(b.name);
        cv::Mat image = scene(1).clone();
        if (b.strip) {
            const int x = b.cut.x + b.cut.width / 8 * 8, y = b.cut.y + b.cut.height / 8 * 8;
            image(cv::Rect(x, b.cut.y, b.cut.x + b.cut.width - x, b.cut.height)).setTo(cv::Scalar::all(255));
            image(cv::Rect(b.cut.x, y, b.cut.width, b.cut.y + b.cut.height - y)).setTo(cv::Scalar::all(255));
        }
        cv::Mat tmpl = image(b.cut).clone();
        if (b.mix > 0) cv::addWeighted(tmpl, 1 - b.mix, scene(11)(b.cut), b.mix, 0, tmpl);
        if (b.flat) image(cv::Rect(b.places.tl(), b.places.size() + b.cut.size())).setTo(cv::Scalar(90, 120, 150));
        double best = -2;
        for (int y = b.places.y; y < b.places.y + b.places.height; ++y)
            for (int x = b.places.x; x < b.places.x + b.places.width; ++x)
                best = std::max(best, ImageUtils::score_at(image, tmpl, {x, y}));
        const auto full = template_search::full_template(tmpl);
        template_search::Scratch buf;
        const double bound =
            template_search::refine_bound(image, full, template_search::block_template(full), b.places, buf);
        EXPECT_GE(bound, best - 1e-9) << "best score " << best;
        if (b.elsewhere) {
            EXPECT_LT(bound, 0.9) << "best score " << best;
        }
    }
}

// The search keeps the last template's derived data; a template whose pixels changed in place (the
// same buffer, as a caller reusing a Mat does) is a new template.
TEST(FastMatch, TemplateChangedInPlaceIsSearchedAfresh) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    const cv::Mat& image = scene(1);
    cv::Mat tmpl = image(cv::Rect(450, 240, 96, 96)).clone();
    const uchar* buffer = tmpl.data;
    const auto first = ImageUtils::best_match(image, tmpl);
    EXPECT_EQ(first.second, cv::Point(450, 240));
    struct Edit {
        const char* name;
        cv::Rect cut;
    };
    for (const Edit& e : {Edit{"other_cut", {100, 300, 96, 96}}, Edit{"one_row_moved", {100, 301, 96, 96}},
                          Edit{"back_to_first", {450, 240, 96, 96}}}) {
        SCOPED_TRACE(e.name);
        image(e.cut).copyTo(tmpl);
        ASSERT_EQ(tmpl.data, buffer);
        const auto fast = ImageUtils::best_match(image, tmpl);
        const auto plain = ImageUtils::best_match_plain(image, tmpl);
        EXPECT_EQ(fast.second, e.cut.tl());
        EXPECT_EQ(fast.second, plain.second);
        EXPECT_NEAR(fast.first, plain.first, 1e-4);
    }
}

// Two pixel-identical copies of the template: both score 1, and the tie goes to the earlier place
// in row-major order whichever of them the coarse pass ranks first.
TEST(FastMatch, PerfectTieGoesToTheEarlierPlace) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    struct Tie {
        const char* name;
        cv::Point source;  // where the template is cut
        cv::Point copy;    // where a copy of it is pasted
    };
    const Tie ties[] = {
        {"copy_above", {600, 380}, {150, 60}},
        {"copy_below", {150, 60}, {600, 380}},
        {"copy_same_row_left", {700, 200}, {90, 200}},
    };
    for (const Tie& t : ties) {
        SCOPED_TRACE(t.name);
        cv::Mat image = scene(2).clone();
        const cv::Rect source(t.source, cv::Size(96, 96));
        const cv::Mat tmpl = image(source).clone();
        tmpl.copyTo(image(cv::Rect(t.copy, source.size())));
        const cv::Point earlier = std::make_pair(t.source.y, t.source.x) < std::make_pair(t.copy.y, t.copy.x) ? t.source : t.copy;
        const auto fast = ImageUtils::best_match(image, tmpl);
        EXPECT_EQ(fast.second, earlier);
        EXPECT_DOUBLE_EQ(fast.first, 1.0);
    }
}

// The plain search cut into bands of rows searched side by side: the place and score of one
// search over the whole image, for hits, near misses, absent templates, ties in two bands (the
// earlier place wins) and a masked template.
// A search on one thread (one band) and on eight (in bands): the same place and score.
template <class Search>
ImageUtils::Match both(const Search& search) {
    const int threads = cv::getNumThreads();
    struct Restore {
        int n;
        ~Restore() { cv::setNumThreads(n); }
    } restore{threads};
    cv::setNumThreads(1);
    const ImageUtils::Match whole = search();
    cv::setNumThreads(8);
    const ImageUtils::Match banded = search();
    EXPECT_EQ(banded.second, whole.second);
    EXPECT_NEAR(banded.first, whole.first, 1e-5);
    return banded;
}

TEST(FastMatch, PlainSearchInBandsGivesTheWholeSearchsPlaceAndScore) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    for (const MatchCase& c : kCases) {
        SCOPED_TRACE(c.name);
        const cv::Mat tmpl = make_template(c);
        const auto m = both([&] { return ImageUtils::best_match_plain(scene(c.scene_seed), tmpl); });
        if (c.present && c.mix == 0 && c.noise == 0 && c.brightness == 0) {
            EXPECT_EQ(m.second, c.cut.tl());
        }
    }
    {
        SCOPED_TRACE("tie across bands");
        cv::Mat image = scene(2).clone();
        const cv::Rect source({600, 380}, cv::Size(96, 96));
        const cv::Mat tmpl = image(source).clone();
        tmpl.copyTo(image(cv::Rect({150, 60}, source.size())));
        const auto m = both([&] { return ImageUtils::best_match_plain(image, tmpl); });
        EXPECT_EQ(m.second, cv::Point(150, 60));
    }
    {
        SCOPED_TRACE("masked");
        const cv::Mat& image = scene(3);
        const cv::Mat tmpl = image(cv::Rect(400, 300, 80, 60)).clone();
        cv::Mat mask(tmpl.size(), CV_8U, cv::Scalar(255));
        cv::circle(mask, {40, 30}, 20, cv::Scalar(0), cv::FILLED);
        const auto m = both([&] { return ImageUtils::scale_and_match_template(image, tmpl, 0.9, std::nullopt, mask); });
        EXPECT_EQ(m.second, cv::Point(400, 300));
    }
}

// A small template (a screen's title strip) over a whole frame: its colour coarse pass is cut
// into bands too, and the fast search still finds the plain search's place and score.
TEST(FastMatch, ASmallTemplatesCoarsePassInBandsFindsWhatThePlainSearchFinds) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    const cv::Mat frame = test::render_scene(1920, 1080, 5);
    const cv::Mat other = test::render_scene(1920, 1080, 6);
    struct Case {
        const char* name;
        cv::Rect cut;
        double mix;  // share of another render blended in
        bool from_frame;
    } cases[] = {
        {"exact strip", {1234, 517, 220, 64}, 0, true},
        {"strip with a sixth of another render", {333, 901, 220, 64}, 0.15, true},
        {"absent strip", {700, 300, 220, 64}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat tmpl = (c.from_frame ? frame : other)(c.cut).clone();
        if (c.mix > 0) cv::addWeighted(tmpl, 1 - c.mix, other(c.cut), c.mix, 0, tmpl);
        const ImageUtils::Match plain = ImageUtils::best_match_plain(frame, tmpl);
        const ImageUtils::Match fast = both([&] { return ImageUtils::best_match(frame, tmpl); });
        if (c.from_frame) {
            EXPECT_EQ(fast.second, c.cut.tl());
            EXPECT_EQ(fast.second, plain.second);
            EXPECT_NEAR(fast.first, plain.first, 1e-4);
        } else {
            EXPECT_LE(fast.first, plain.first + 1e-5);
            EXPECT_LT(plain.first, ImageUtils::kFastPathMinThreshold);
        }
    }
}

// The coarse pass's peaks one after another: the same places, values and order as cv::minMaxLoc
// with each neighbourhood cleared, including ties, areas clipped at the map's edges and a map
// cleared entirely.
TEST(FastMatch, PeaksFollowRepeatedMinMaxLoc) {
    struct Map {
        const char* name;
        cv::Size size;
        int levels;  // distinct values: few levels make many ties
        cv::Size clear;  // half size of the area cleared around each peak
        int peaks;
    };
    const Map maps[] = {
        {"continuous", {60, 40}, 0, {3, 2}, 12},
        {"many_ties", {50, 30}, 4, {2, 2}, 20},
        {"single_row", {40, 1}, 3, {1, 1}, 10},
        {"single_column", {1, 40}, 3, {1, 1}, 10},
        {"cleared_entirely", {8, 6}, 2, {9, 9}, 3},
    };
    cv::RNG rng(5);
    for (const Map& m : maps) {
        SCOPED_TRACE(m.name);
        cv::Mat map(m.size, CV_32F);
        rng.fill(map, cv::RNG::UNIFORM, -1.0, 1.0);
        if (m.levels > 0) {
            map.convertTo(map, CV_32S, m.levels, m.levels);
            map.convertTo(map, CV_32F, 1.0 / m.levels);
        }
        cv::Mat expected = map.clone(), scores = map.clone();
        template_search::Peaks peaks;
        peaks.reset(scores);
        for (int i = 0; i < m.peaks; ++i) {
            double value = 0;
            cv::Point at;
            cv::minMaxLoc(expected, nullptr, &value, nullptr, &at);
            const auto [got, got_at] = peaks.top();
            EXPECT_EQ(got, static_cast<float>(value)) << "peak " << i;
            EXPECT_EQ(got_at, at) << "peak " << i;
            const cv::Rect area(at.x - m.clear.width, at.y - m.clear.height, 2 * m.clear.width + 1, 2 * m.clear.height + 1);
            cv::rectangle(expected, area, cv::Scalar(-2.0), cv::FILLED);
            peaks.suppress(area, -2.0f);
        }
        EXPECT_EQ(cv::norm(expected, scores, cv::NORM_INF), 0.0);
    }
}

}  // namespace
}  // namespace kv
