// The real engine on images lower than its minimum height: a crop of one label or one long title
// reads as one line (the whole crop is the box) without made-up characters from its blank sides,
// a strip of labels side by side reads label by label, each with its own box.
#include "module/ocr/ppocr_engine.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/render_text.h"
#include "support/test_paths.h"

namespace kv {
namespace {

const std::string kDist = kv::test::dist_dir().string();

PpOcrEngine& engine() {
    static PpOcrEngine instance(OcrEngineSettings{},
                                PpOcrPaths{kDist + "/libonnxruntime.so.1", kDist + "/assets/model/ocr"});
    return instance;
}

cv::Rect bounds(const TextQuad& q) {
    std::vector<cv::Point2f> pts(q.begin(), q.end());
    return cv::boundingRect(pts);
}

// A team strip as the game's team page shows it: framed labels 125 px apart on a dark green bar,
// 100 px high, as cut from a 1920x1080 frame.
cv::Mat team_strip(std::vector<test::PlacedText>& labels) {
    test::TextStyle style;
    style.pixel_size = 34;
    style.bold = true;
    style.background = cv::Scalar(30, 56, 36);
    for (int i = 0; i < 5; ++i) labels.push_back({"0" + std::to_string(4 + i), 652 + 125 * i, 30, style, {}});
    cv::Mat strip = test::render_screen(labels, 1376, 100, style);
    for (int i = 0; i < 5; ++i)
        cv::rectangle(strip, cv::Rect(624 + 125 * i, 15, 90, 70), cv::Scalar(90, 138, 106), 2, cv::LINE_AA);
    return strip;
}

TEST(LowImageOcr, StripOfLabelsReadsLabelByLabel) {
    std::vector<test::PlacedText> labels;
    const cv::Mat strip = team_strip(labels);
    const auto r = engine().run(strip);
    ASSERT_TRUE(r) << "nothing read on the strip";
    ASSERT_EQ(r->size(), labels.size());
    for (std::size_t i = 0; i < labels.size(); ++i) {
        EXPECT_EQ((*r)[i].txt, labels[i].text);
        // Each box lies around its own label, so a click on it lands on that label.
        const cv::Rect box = bounds((*r)[i].box);
        const cv::Point centre = (box.tl() + box.br()) / 2;
        EXPECT_TRUE(labels[i].rect.contains(centre)) << labels[i].text << " at " << box;
    }
}

TEST(LowImageOcr, OneTextReadsAsOneLineWithTheWholeCropAsItsBox) {
    struct Case {
        std::string text;
        int width, height, pixel_size;
    };
    const Case cases[] = {
        {"支援列表", 300, 81, 44},                   // a title: narrow, never detected
        {"晨钟之蕾 · 拟造花萼（金）", 735, 53, 30},  // wide: detection finds its parts on one line
        {"等级 80    已满", 900, 60, 30},            // wide, a gap shorter than two heights
        // Short texts on wide buttons: the blank sides alone were read as made-up characters
        // ("廣已启用電", "廣支援").
        {"已启用", 336, 58, 28},
        {"支援", 176, 60, 30},
    };
    for (const auto& c : cases) {
        std::vector<test::PlacedText> texts(1);
        texts[0].text = c.text;
        texts[0].style.pixel_size = c.pixel_size;
        texts[0].style.bold = true;
        texts[0].style.color = cv::Scalar(160, 224, 200);
        texts[0].x = (c.width - test::text_width(c.text, texts[0].style)) / 2;
        texts[0].y = (c.height - c.pixel_size) / 2 - 3;
        test::TextStyle button;
        button.background = cv::Scalar(42, 74, 58);
        const cv::Mat crop = test::render_screen(texts, c.width, c.height, button);
        const auto r = engine().run(crop);
        ASSERT_TRUE(r) << c.text;
        ASSERT_EQ(r->size(), 1u) << c.text << ": " << (*r)[0].txt << " / " << (*r)[1].txt;
        EXPECT_EQ(test::fold_text((*r)[0].txt), test::fold_text(c.text));
        EXPECT_EQ((*r)[0].box[2], cv::Point2f(float(c.width), float(c.height))) << c.text;
    }
}

TEST(LowImageOcr, BoxesFormOneLineWhileRowsOverlapAndGapsStaySmall) {
    auto box = [](float l, float t, float r, float b) {
        return TextQuad{cv::Point2f(l, t), cv::Point2f(r, t), cv::Point2f(r, b), cv::Point2f(l, b)};
    };
    struct Case {
        const char* name;
        std::vector<TextQuad> boxes;
        bool one_line;
    };
    const Case cases[] = {
        {"one box", {box(10, 10, 200, 40)}, true},
        {"gap of one height", {box(10, 10, 200, 40), box(230, 12, 300, 42)}, true},
        {"out of order, gap of two heights", {box(260, 10, 300, 40), box(10, 10, 200, 40)}, true},
        {"gap over two heights", {box(10, 10, 200, 40), box(262, 10, 300, 40)}, false},
        {"labels of a strip", {box(645, 32, 694, 64), box(771, 32, 817, 63), box(896, 32, 944, 63)}, false},
        {"second row", {box(10, 10, 200, 40), box(10, 50, 200, 80)}, false},
        {"half a row apart", {box(10, 10, 200, 40), box(205, 26, 300, 56)}, false},
    };
    for (const auto& c : cases) EXPECT_EQ(PpOcrEngine::forms_one_line(c.boxes), c.one_line) << c.name;
}

TEST(LowImageOcr, RecognizerReadsTheTextColumnsWithAQuarterOfTheHeightBeside) {
    struct Case {
        const char* name;
        cv::Rect ink;  // a bright bar standing for the text, or empty
        bool vertical_gradient;
        cv::Rect read;
    };
    // A 400x60 crop: margin 15 px.
    const Case cases[] = {
        {"text in the middle", {150, 20, 100, 20}, false, {135, 0, 130, 60}},
        {"text at the left edge", {5, 20, 100, 20}, false, {0, 0, 120, 60}},
        {"text to the right edge", {300, 20, 100, 20}, false, {285, 0, 115, 60}},
        {"a soft gradient is blank", {150, 20, 100, 20}, true, {135, 0, 130, 60}},
        {"nothing stands out", {}, false, {0, 0, 400, 60}},
    };
    for (const auto& c : cases) {
        cv::Mat crop(60, 400, CV_8UC3, cv::Scalar(40, 60, 50));
        if (c.vertical_gradient)
            for (int y = 0; y < crop.rows; ++y) crop.row(y).setTo(cv::Scalar(40 + y / 3, 60 + y / 3, 50 + y / 3));
        if (!c.ink.empty()) crop(c.ink).setTo(cv::Scalar(230, 230, 230));
        EXPECT_EQ(PpOcrEngine::text_columns(crop), c.read) << c.name;
    }
}

}  // namespace
}  // namespace kv
