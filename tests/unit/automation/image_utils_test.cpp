/*
 * Runs the image helpers on pictures built in the test, so the right answer is known beforehand.
 * The file tests encode a matrix as PNG, write it to a temporary directory and read it back. The
 * matching tests paste a template into a larger picture at a chosen point, then expect that point
 * back with a score on the right side of 0.9. Tests that need rendered scenes skip themselves when
 * rendering is not available.
 */
#include "utils/image_utils.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "support/scene_render.h"
#include "support/temp_dir.h"
#include "utils/image_codec.h"

namespace kv {
namespace {

// PNG is lossless, so pixels read back can be compared exactly with those written.
std::string png_bytes(const cv::Mat& img) {
    const std::vector<unsigned char> buf = ImageCodec::encode_png(img);
    return std::string(buf.begin(), buf.end());
}

TEST(ImageFiles, ReadsUnderNonAsciiPathsAndRejectsBadFiles) {
    test::TempDir dir;
    // Eight rows by twelve columns, with three different channel values: swapped dimensions or a
    // swapped channel order would show in the checks below.
    cv::Mat img(8, 12, CV_8UC3, cv::Scalar(10, 20, 30));
    auto good = dir.write("模板/开始游戏.png", png_bytes(img));
    auto read = ImageUtils::read_image(good);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->size(), img.size());
    EXPECT_EQ(read->at<cv::Vec3b>(3, 4), cv::Vec3b(10, 20, 30));

    // A missing file, an empty one and one holding plain text all give an empty result, not an
    // exception.
    EXPECT_FALSE(ImageUtils::read_image(dir / "missing.png"));
    EXPECT_FALSE(ImageUtils::read_image(dir.write("empty.png", "")));
    EXPECT_FALSE(ImageUtils::read_image(dir.write("text.png", "not an image")));
}

TEST(ImageFiles, MaskOnlyWhenSomePixelIsTransparent) {
    test::TempDir dir;
    cv::Mat opaque(6, 6, CV_8UC4, cv::Scalar(1, 2, 3, 255));
    cv::Mat holed = opaque.clone();
    // Channel 3 is alpha. One transparent corner pixel is enough to make a mask necessary.
    holed.at<cv::Vec4b>(0, 0)[3] = 0;
    cv::Mat plain(6, 6, CV_8UC3, cv::Scalar(1, 2, 3));

    EXPECT_FALSE(ImageUtils::read_template_with_mask(dir.write("opaque.png", png_bytes(opaque))));
    EXPECT_FALSE(ImageUtils::read_template_with_mask(dir.write("plain.png", png_bytes(plain))));
    auto mask = ImageUtils::read_template_with_mask(dir.write("图标/holed.png", png_bytes(holed)));
    ASSERT_TRUE(mask);
    EXPECT_EQ(mask->type(), CV_8UC1);
    EXPECT_EQ(mask->at<uchar>(0, 0), 0);
    EXPECT_EQ(mask->at<uchar>(5, 5), 255);

    // An opaque template gives no mask, but a missing one throws. FAIL covers the case where
    // nothing is thrown, which would otherwise pass unnoticed.
    try {
        ImageUtils::read_template_with_mask(dir / "nope.png");
        FAIL() << "no error for a missing template";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "读取图片失败：" + (dir / "nope.png").string());
    }
}

TEST(OverlapThinning, BoxesThatTouchCountAsOverlapping) {
    struct Case {
        std::vector<cv::Point> candidates;
        std::vector<cv::Point> kept;
    };
    const cv::Size size(10, 10);
    // At size 10 a box at x = 0 covers 0 to 9, so one at x = 10 touches it and goes, while x = 11
    // leaves a gap. In the third case (0, 11) overlaps only (3, 3), which was itself dropped: only
    // kept boxes rule out later ones.
    const Case cases[] = {
        {{{0, 0}, {10, 0}}, {{0, 0}}},              // shares an edge: dropped
        {{{0, 0}, {11, 0}}, {{0, 0}, {11, 0}}},     // one pixel apart: kept
        {{{0, 0}, {3, 3}, {0, 11}}, {{0, 0}, {0, 11}}},
        {{{5, 5}, {0, 0}}, {{5, 5}}},               // order decides who stays
    };
    for (const auto& c : cases) EXPECT_EQ(ImageUtils::filter_overlapping_matches(c.candidates, size), c.kept);
}

TEST(MultipleTargets, FindsEachCopyOnceInRowMajorOrder) {
    cv::Mat icon(12, 12, CV_8UC1, cv::Scalar(0));
    cv::circle(icon, {6, 6}, 4, cv::Scalar(255), -1);
    cv::line(icon, {0, 0}, {11, 3}, cv::Scalar(128), 1);
    cv::Mat image(100, 150, CV_8UC1, cv::Scalar(0));
    cv::randu(image, 0, 40);
    // Deliberately not in the expected order: results are sorted by y, then x, so (20, 10) comes
    // before (100, 10).
    const std::vector<cv::Point> places = {{100, 10}, {20, 10}, {60, 70}};
    for (auto p : places) icon.copyTo(image(cv::Rect(p, icon.size())));

    auto found = ImageUtils::scale_and_match_template_with_multiple_targets(image, icon, 0.9);
    EXPECT_EQ(found, (std::vector<cv::Point>{{20, 10}, {100, 10}, {60, 70}}));
    EXPECT_EQ(ImageUtils::count_template_matches(image, icon, 0.9), 3);
}

class MaskedMatch : public ::testing::Test {
protected:
    void SetUp() override {
        if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
        scene = test::render_scene(800, 450, 7);
        // A round icon whose corners are transparent: what lies behind them differs per screen.
        icon = test::render_label("领取", 90, 90, cv::Scalar(40, 140, 220));
        mask = cv::Mat(90, 90, CV_8UC1, cv::Scalar(0));
        cv::circle(mask, {45, 45}, 44, cv::Scalar(255), -1);
        // The masked copy writes only inside the circle, so the corners of the pasted square still
        // show the scene and differ from the icon's own.
        icon.copyTo(scene(cv::Rect(300, 200, 90, 90)), mask);
    }
    cv::Mat scene, icon, mask;
};

TEST_F(MaskedMatch, HitsThroughADifferentBackgroundAtTaskThresholds) {
    auto [score, loc] = ImageUtils::scale_and_match_template(scene, icon, 0.9, std::nullopt, mask);
    EXPECT_EQ(loc, cv::Point(300, 200));
    EXPECT_GE(score, 0.9);

    // A slightly degraded frame, as video compression gives, still passes.
    cv::Mat noisy = scene.clone();
    // The noise is unsigned, so negative draws saturate to 0: about half the values change nothing
    // and the rest brighten the frame.
    cv::Mat noise(scene.size(), CV_8UC3);
    cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(6));
    cv::add(noisy, noise, noisy);
    auto [noisy_score, noisy_loc] = ImageUtils::scale_and_match_template(noisy, icon, 0.9, std::nullopt, mask);
    EXPECT_EQ(noisy_loc, cv::Point(300, 200));
    EXPECT_GE(noisy_score, 0.9);

    // The raw masked squared difference would need a sum of squares of at most 0.9 over the
    // whole icon: that rejects even this frame.
    cv::Mat sq;
    cv::matchTemplate(noisy, icon, sq, cv::TM_SQDIFF, mask);
    double min_sq = 0;
    // With squared differences smaller is better, so the minimum is the best that any position
    // reaches.
    cv::minMaxLoc(sq, &min_sq);
    EXPECT_GT(min_sq, 0.9);
}

TEST_F(MaskedMatch, OtherIconMisses) {
    cv::Mat other = test::render_label("取消", 90, 90, cv::Scalar(200, 60, 60));
    auto [score, loc] = ImageUtils::scale_and_match_template(scene, other, 0.9, std::nullopt, mask);
    EXPECT_LT(score, 0.9);
    (void)loc;
}

TEST(ScaleScan, FindsATemplateDrawnSmallerOnlyWithTheScan) {
    if (!test::can_render_scenes()) GTEST_SKIP() << "built without Qt";
    cv::Mat scene = test::render_scene(960, 540, 11);
    cv::Mat tmpl = test::render_label("每日实训", 160, 60, cv::Scalar(90, 60, 30));
    cv::Mat small;
    // Scaling by 0.8 turns 160 x 60 into 128 x 48, too far from the full-size template for a match
    // without the scan.
    cv::resize(tmpl, small, cv::Size(), 0.8, 0.8, cv::INTER_AREA);
    small.copyTo(scene(cv::Rect(400, 300, small.cols, small.rows)));

    auto [plain_score, plain_loc] = ImageUtils::scale_and_match_template(scene, tmpl, 0.9);
    EXPECT_LT(plain_score, 0.9);
    (void)plain_loc;
    // The range 0.7 to 1.0 includes the drawn scale of 0.8.
    auto [score, loc] = ImageUtils::scale_and_match_template(scene, tmpl, 0.9, std::make_pair(0.7, 1.0));
    EXPECT_GE(score, 0.9);
    EXPECT_NEAR(loc.x, 400, 1);
    EXPECT_NEAR(loc.y, 300, 1);
}

TEST(ScaleScan, TemplateLargerThanTheCaptureIsAnError) {
    cv::Mat image(20, 20, CV_8UC3, cv::Scalar(1, 2, 3));
    cv::Mat tmpl(30, 30, CV_8UC3, cv::Scalar(1, 2, 3));
    // A 30 x 30 template has no position inside a 20 x 20 image, so the caller gets an exception
    // and not a low score.
    EXPECT_THROW(ImageUtils::scale_and_match_template(image, tmpl), cv::Exception);
}

}  // namespace
}  // namespace kv
