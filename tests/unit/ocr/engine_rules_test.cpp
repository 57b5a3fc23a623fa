// Rules of the OCR engine that need no model: it never runs more threads than the CPUs it may
// run on (the rule, and the CPUs read from the affinity the process was started with), and a
// bracketed text split from the text on its left is joined to it; a line's crop has the size
// announced before cropping, and the decoder's choice of class is std::max_element's.
#include "module/ocr/ppocr_engine.h"

#include <sched.h>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kv {
namespace {

TEST(OcrWorkerCount, NeverMoreThanTheUsableCpus) {
    struct Case {
        int setting;
        int cpus;
        int expected;
    };
    const Case cases[] = {
        {4, 2, 2},  // 4 threads asked on 2 cores: 2
        {4, 8, 4},  {1, 8, 1}, {1, 1, 1}, {6, 8, 6}, {6, 3, 3},
        {0, 8, 4},  // default: up to 4
        {0, 2, 2},  {0, 1, 1},
        {3, 0, 1},  // an unreadable count still leaves one thread
    };
    for (const auto& c : cases)
        EXPECT_EQ(PpOcrEngine::worker_count(c.setting, c.cpus), c.expected)
            << "setting " << c.setting << ", cpus " << c.cpus;
}

// The CPUs of a thread limited as `taskset -c` limits a process.
int cpus_seen_with(const std::vector<int>& allowed) {
    int seen = -1;
    std::thread t([&] {
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int c : allowed) CPU_SET(c, &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0) return;
        seen = PpOcrEngine::usable_cpus();
    });
    t.join();
    return seen;
}

TEST(OcrWorkerCount, UsableCpusFollowTheAffinity) {
    cpu_set_t own;
    CPU_ZERO(&own);
    ASSERT_EQ(sched_getaffinity(0, sizeof(own), &own), 0);
    std::vector<int> mine;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &own)) mine.push_back(c);
    ASSERT_FALSE(mine.empty());
    EXPECT_EQ(PpOcrEngine::usable_cpus(), static_cast<int>(mine.size()));
    EXPECT_EQ(cpus_seen_with({mine[0]}), 1);
    if (mine.size() >= 2) {
        EXPECT_EQ(cpus_seen_with({mine[0], mine[1]}), 2);
    }
    if (mine.size() >= 3) {
        EXPECT_EQ(cpus_seen_with({mine[0], mine[1], mine[2]}), 3);
    }
}

OcrEntry entry(const std::string& text, float x0, float y0, float x1, float y1) {
    return {{cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)}, text, 0.9};
}

TEST(OcrJoinBracketed, ABracketedTextJoinsTheNearestTextOnItsLeftOnTheSameRow) {
    struct Case {
        const char* name;
        std::vector<OcrEntry> in;
        std::vector<std::vector<std::string>> joins;  // the texts of each join, left to right
    };
    const Case cases[] = {
        {"wide gap before a full-width bracket", {entry("拟造花萼", 100, 100, 356, 164), entry("（金）", 430, 102, 560, 166)},
         {{"拟造花萼", "（金）"}}},
        {"half-width bracket", {entry("Lv.80", 10, 10, 90, 40), entry("(3/5)", 100, 10, 160, 40)}, {{"Lv.80", "(3/5)"}}},
        {"bracket read after a space", {entry("侵蚀隧洞", 10, 10, 110, 40), entry(" (霜)", 130, 10, 190, 40)},
         {{"侵蚀隧洞", " (霜)"}}},
        {"too far apart", {entry("拟造花萼", 100, 100, 356, 164), entry("（金）", 500, 100, 630, 164)}, {}},
        {"another row", {entry("拟造花萼", 100, 100, 356, 164), entry("（金）", 380, 170, 510, 234)}, {}},
        {"no bracket", {entry("拟造花萼", 100, 100, 356, 164), entry("金", 380, 100, 440, 164)}, {}},
        {"bracket with nothing on its left", {entry("（金）", 100, 100, 230, 164), entry("拟造花萼", 260, 100, 516, 164)}, {}},
        {"the nearer of two on the left",
         {entry("侵蚀", 20, 0, 100, 40), entry("隧洞", 110, 0, 150, 40), entry("（霜）", 160, 0, 240, 40)},
         {{"隧洞", "（霜）"}}},
        {"two brackets in a row",
         {entry("凝滞虚影", 0, 0, 160, 40), entry("（金）", 180, 0, 260, 40), entry("（2/3）", 280, 0, 380, 40)},
         {{"凝滞虚影", "（金）", "（2/3）"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::vector<std::string>> joins;
        for (const auto& j : PpOcrEngine::join_bracketed(c.in)) {
            joins.emplace_back();
            for (const std::size_t i : j.parts) joins.back().push_back(c.in[i].txt);
        }
        EXPECT_EQ(joins, c.joins);
    }
    // The joined box spans both boxes: it is read again as one line.
    std::vector<OcrEntry> pair = {entry("拟造花萼", 100, 100, 356, 164), entry("（金）", 430, 98, 560, 166)};
    const auto joins = PpOcrEngine::join_bracketed(pair);
    ASSERT_EQ(joins.size(), 1u);
    EXPECT_EQ(joins[0].box[0], cv::Point2f(100, 98));
    EXPECT_EQ(joins[0].box[2], cv::Point2f(560, 166));
}

TEST(OcrFullWidthBrackets, BracketsBesideChineseTextAreFullWidthWithNoSpaceBeside) {
    struct Case {
        const char* read;
        const char* expected;
    };
    const Case cases[] = {
        {"拟造花萼 (金)", "拟造花萼（金）"},      // the blank half of "（" read as a space
        {"拟造花萼(金)", "拟造花萼（金）"},
        {"拟造花萼 (金）", "拟造花萼（金）"},     // one bracket read each way
        {"拟造花萼（金）", "拟造花萼（金）"},     // already right
        {"侵蚀隧洞 （霜）", "侵蚀隧洞（霜）"},
        {"周本 (3/3)", "周本（3/3）"},            // Chinese before the bracket
        {"(3/3)周本", "（3/3）周本"},             // Chinese after it
        {"Lv.80(3/5)", "Lv.80(3/5)"},             // no Chinese beside: as read
        {"HP (12345)", "HP (12345)"},
        {"每日实训 500/500", "每日实训 500/500"}, // spaces elsewhere stay
        {"(", "("},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(PpOcrEngine::full_width_brackets(c.read), c.expected) << c.read;
}

TextQuad quad(float x0, float y0, float x1, float y1) {
    return {cv::Point2f(x0, y0), cv::Point2f(x1, y0), cv::Point2f(x1, y1), cv::Point2f(x0, y1)};
}

TEST(OcrLeadingInk, AnUprightBoxTakesAThinStrokeOnItsLeftButNoNeighbouringText) {
    // A box around text at x 300-400, rows 100-140 (40 high), on a white page; ink drawn to its
    // left in black.
    struct Case {
        const char* name;
        std::vector<cv::Rect> ink;
        std::vector<TextQuad> others;  // further boxes
        float left;                    // the box's left side afterwards
        std::size_t boxes;             // boxes afterwards
    };
    const Case cases[] = {
        {"nothing on the left", {}, {}, 300, 1},
        {"a thin stroke", {{268, 119, 24, 2}}, {}, 268 - 10, 1},
        {"a stroke then a space", {{252, 119, 36, 3}}, {}, 252 - 10, 1},
        {"text going on to the left", {{150, 110, 140, 20}}, {}, 300, 1},
        {"a stroke past a blank gap too wide", {{200, 119, 30, 2}}, {}, 300, 1},
        {"another box in the way", {{268, 119, 24, 2}}, {quad(150, 100, 290, 140)}, 300, 2},
        {"the stroke's own box is taken in", {{268, 119, 24, 2}}, {quad(264, 112, 295, 128)}, 258, 1},
        {"another row", {{268, 30, 24, 2}}, {}, 300, 1},
        // Ink as tall as the line is no stroke of it: a check box or an icon left of a label.
        {"a check box", {{266, 106, 2, 28}, {290, 106, 2, 28}, {266, 106, 26, 2}, {266, 132, 26, 2}}, {}, 300, 1},
        {"an icon", {{266, 108, 24, 24}}, {}, 300, 1},
        // Beside an icon or a badge nearer than the stroke's gap: the stroke past a blank gap
        // from it is taken, the margin stopping half-way to it; a stroke touching it is its own.
        {"a stroke beside an icon", {{230, 104, 24, 32}, {262, 119, 30, 2}}, {}, 258, 1},
        {"a stroke beside a round badge", {{226, 106, 29, 29}, {262, 119, 30, 2}}, {}, 258, 1},
        {"a stroke touching an icon", {{230, 104, 24, 32}, {254, 119, 30, 2}}, {}, 300, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat grey(200, 640, CV_8UC1, cv::Scalar(255));
        cv::rectangle(grey, cv::Rect(305, 108, 90, 24), cv::Scalar(0), cv::FILLED);  // the box's own text
        for (const auto& r : c.ink) {
            if (std::string_view(c.name).find("round") != std::string_view::npos && r.height > 20)
                cv::ellipse(grey, (r.tl() + r.br()) / 2, r.size() / 2, 0, 0, 360, cv::Scalar(0), cv::FILLED);
            else
                cv::rectangle(grey, r, cv::Scalar(0), cv::FILLED);
        }
        std::vector<TextQuad> boxes = {quad(300, 100, 400, 140)};
        boxes.insert(boxes.end(), c.others.begin(), c.others.end());
        PpOcrEngine::take_leading_ink(grey, boxes);
        ASSERT_EQ(boxes.size(), c.boxes);
        EXPECT_EQ(boxes[0][0].x, c.left);
        EXPECT_EQ(boxes[0][3].x, c.left);
        EXPECT_EQ(boxes[0][1].x, 400);
    }
    // A turned box is left alone.
    cv::Mat grey(200, 640, CV_8UC1, cv::Scalar(255));
    cv::rectangle(grey, cv::Rect(268, 119, 24, 2), cv::Scalar(0), cv::FILLED);
    std::vector<TextQuad> turned = {{cv::Point2f(300, 100), cv::Point2f(400, 110), cv::Point2f(396, 150), cv::Point2f(296, 140)}};
    const auto before = turned;
    PpOcrEngine::take_leading_ink(grey, turned);
    EXPECT_EQ(turned, before);
}

TEST(OcrLeadingMarks, AMarkApartFromTheTextAndNoStrokeOfItLeavesTheBox) {
    // A box at x 280-560, rows 100-148 (48 high), on a white page; its text: five black blocks
    // 32 high, 36 wide, 6 apart from x 320 (rows 108-140). Further ink drawn at its left.
    struct Case {
        const char* name;
        std::vector<cv::Rect> ink;
        int shape;    // 0: filled rectangles, 1: a filled disc in the first, 2: outlines (strokes)
        float left;   // the box's left side afterwards
    };
    const Case cases[] = {
        {"text alone", {}, 0, 280},
        {"a bullet dot past a gap", {{300, 120, 8, 8}}, 1, 315},
        {"a badge higher than the text", {{276, 104, 28, 40}}, 1, 313},
        {"a badge as high as the text", {{284, 110, 26, 26}}, 1, 315},
        {"an icon's edge higher than the text", {{280, 100, 6, 48}}, 0, 308},
        {"a thin stroke at letter spacing is text", {{296, 123, 20, 3}}, 0, 280},
        {"a thin stroke past a word space is text too", {{288, 123, 20, 3}}, 0, 280},
        {"a dot at letter spacing is text", {{310, 130, 6, 6}}, 1, 280},
        {"a character past a wide gap is text", {{284, 108, 22, 32}}, 2, 280},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat grey(240, 640, CV_8UC1, cv::Scalar(255));
        for (int k = 0; k < 5; ++k) cv::rectangle(grey, cv::Rect(320 + 42 * k, 108, 36, 32), cv::Scalar(0), cv::FILLED);
        for (const auto& r : c.ink) {
            if (c.shape == 1)
                cv::ellipse(grey, (r.tl() + r.br()) / 2, r.size() / 2, 0, 0, 360, cv::Scalar(0), cv::FILLED);
            else
                cv::rectangle(grey, r, cv::Scalar(0), c.shape == 2 ? 3 : cv::FILLED);
        }
        std::vector<TextQuad> boxes = {quad(280, 100, 560, 148)};
        PpOcrEngine::drop_leading_marks(grey, boxes);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_NEAR(boxes[0][0].x, c.left, 1.5f);
        EXPECT_EQ(boxes[0][0].x, boxes[0][3].x);
        EXPECT_EQ(boxes[0][1].x, 560);
        // The detector tilts the box it draws around a text and a mark higher than its middle:
        // the mark leaves it all the same, and what is left is upright.
        std::vector<TextQuad> askew = {{cv::Point2f(280, 100), cv::Point2f(560, 114), cv::Point2f(560, 148), cv::Point2f(280, 134)}};
        PpOcrEngine::drop_leading_marks(grey, askew);
        ASSERT_EQ(askew.size(), 1u);
        EXPECT_NEAR(askew[0][0].x, c.left, 1.5f);
        EXPECT_EQ(askew[0][1].x, 560);
        if (c.left != 280) {
            EXPECT_EQ(askew[0][0].y, askew[0][1].y);
            EXPECT_EQ(askew[0][3].y, askew[0][2].y);
            EXPECT_EQ(askew[0][0].y, 100);
            EXPECT_EQ(askew[0][2].y, 148);
        }
    }
}

TEST(OcrLeadingMarks, AMarkFoundInABoxOfItsOwnGoesAndAShortTextStays) {
    // The same text (five blocks from x 320, rows 108-140) in a box at x 316-560, rows 100-148;
    // the detector found what stands left of it alone, in a box of its own.
    struct Case {
        const char* name;
        cv::Rect ink;
        int shape;  // 0: filled rectangle, 1: filled disc, 2: outline (strokes)
        TextQuad box;
        std::size_t boxes;  // boxes afterwards
    };
    const Case cases[] = {
        {"a bullet", {296, 120, 8, 8}, 1, quad(292, 114, 318, 134), 1},
        {"a badge", {282, 108, 26, 26}, 1, quad(278, 104, 312, 138), 1},
        {"a character", {284, 108, 22, 32}, 2, quad(280, 104, 310, 144), 2},
        {"a digit", {296, 108, 4, 32}, 0, quad(292, 104, 304, 144), 2},
        {"a bullet on another row", {296, 40, 8, 8}, 1, quad(292, 34, 318, 54), 2},
        {"a bullet far off", {190, 120, 8, 8}, 1, quad(186, 114, 212, 134), 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat grey(240, 640, CV_8UC1, cv::Scalar(255));
        for (int k = 0; k < 5; ++k) cv::rectangle(grey, cv::Rect(320 + 42 * k, 108, 36, 32), cv::Scalar(0), cv::FILLED);
        if (c.shape == 1)
            cv::ellipse(grey, (c.ink.tl() + c.ink.br()) / 2, c.ink.size() / 2, 0, 0, 360, cv::Scalar(0), cv::FILLED);
        else
            cv::rectangle(grey, c.ink, cv::Scalar(0), c.shape == 2 ? 3 : cv::FILLED);
        std::vector<TextQuad> boxes = {c.box, quad(316, 100, 560, 148)};
        PpOcrEngine::drop_leading_marks(grey, boxes);
        ASSERT_EQ(boxes.size(), c.boxes);
        EXPECT_EQ(boxes.back(), quad(316, 100, 560, 148));
    }
}

TEST(OcrTextRun, ALineInALowCropIsReadWithBlankRoomBesideItButNoFrame) {
    // A low crop 96 rows high, dark; the line's ink white at x 100-299, rows 30-69, found by
    // detection as that span exactly.
    struct Case {
        const char* name;
        std::vector<cv::Rect> ink;  // further ink
        int left, right;            // the run's first and last columns
    };
    const Case cases[] = {
        {"room on both sides", {}, 90, 309},
        {"an icon farther off", {{40, 30, 20, 40}}, 90, 309},
        {"a closing bracket the detector left out", {{306, 40, 3, 30}, {300, 67, 9, 3}}, 90, 318},
        {"a frame's side close by", {{304, 0, 3, 96}}, 90, 303},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat bgr(96, 420, CV_8UC3, cv::Scalar(60, 40, 30));
        cv::rectangle(bgr, cv::Rect(100, 30, 200, 40), cv::Scalar(240, 240, 240), cv::FILLED);
        for (const auto& r : c.ink) cv::rectangle(bgr, r, cv::Scalar(240, 240, 240), cv::FILLED);
        const cv::Rect run = PpOcrEngine::text_run(bgr, cv::Rect(100, 30, 200, 40));
        EXPECT_EQ(run.x, c.left);
        EXPECT_EQ(run.br().x - 1, c.right);
        EXPECT_EQ(run.y, 30);
        EXPECT_EQ(run.height, 40);
    }
}

TEST(OcrLineCrop, SizeKnownBeforeCroppingIsTheCropsSize) {
    // The lines are cropped by the threads that read them, after their widths were planned from
    // crop_size: a crop of another size would be read squeezed or stretched.
    struct Case {
        const char* name;
        TextQuad box;
        cv::Size expected;
    };
    const Case cases[] = {
        {"upright line", quad(10.f, 20.f, 130.f, 52.f), {120, 32}},
        {"fractional corners", quad(10.4f, 20.7f, 99.9f, 41.2f), {89, 20}},
        {"slanted", {cv::Point2f(20, 40), cv::Point2f(180, 10), cv::Point2f(186, 42), cv::Point2f(26, 72)}, {162, 32}},
        {"tall: turned upright", quad(50.f, 10.f, 70.f, 150.f), {140, 20}},
        {"just short of turning", quad(50.f, 10.f, 70.f, 39.f), {20, 29}},
        {"exactly turning", quad(50.f, 10.f, 70.f, 40.f), {30, 20}},
        {"a sliver", quad(5.f, 5.f, 5.5f, 9.f), {4, 1}},
    };
    cv::Mat page(200, 200, CV_8UC3, cv::Scalar(240, 240, 240));
    cv::putText(page, "Aa", {30, 60}, cv::FONT_HERSHEY_SIMPLEX, 1.5, cv::Scalar(20, 20, 20), 3);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PpOcrEngine::crop_size(c.box), c.expected);
        EXPECT_EQ(PpOcrEngine::crop_box(page, c.box).size(), c.expected);
    }
}

TEST(OcrDecoding, FirstMaxChoosesAsMaxElementDoes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        std::vector<float> values;
        std::size_t expected;
    };
    const Case cases[] = {
        {"one value", {0.3f}, 0},
        {"largest first", {0.9f, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f}, 0},
        {"largest in the last full group of eight", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.5f, 0, 0}, 14},
        {"largest in the tail after the groups", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0.7f}, 10},
        {"a tie: the first", {0.2f, 0.8f, 0.1f, 0.8f, 0, 0, 0, 0, 0, 0.8f}, 1},
        {"a tie across groups", {0, 0, 0, 0, 0, 0, 0, 0.4f, 0, 0, 0, 0, 0, 0, 0, 0.4f}, 7},
        {"all negative", {-3.f, -2.f, -5.f, -2.5f, -9.f, -7.f, -4.f, -8.f, -1.5f, -6.f}, 8},
        {"all -inf", {-inf, -inf, -inf}, 0},
        {"-inf before a value", {-inf, -inf, -1.f}, 2},
        {"leading NaN is kept", {nan, 0.5f, 0.9f}, 0},
        {"NaN later is passed over", {0.1f, nan, 0.9f, 0.3f, 0, 0, 0, 0, nan, 0.2f}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_max(c.values.data(), c.values.size()), c.expected);
        const auto* begin = c.values.data();
        EXPECT_EQ(first_max(begin, c.values.size()),
                  static_cast<std::size_t>(std::max_element(begin, begin + c.values.size()) - begin));
    }
    // Rows of the decoder's kind, with many ties from few distinct values, of every length
    // around the grouping.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> level(0, 5);
    for (std::size_t n = 1; n <= 40; ++n)
        for (int round = 0; round < 20; ++round) {
            std::vector<float> row(n);
            for (auto& v : row) v = static_cast<float>(level(random)) / 5.f;
            const auto expected = static_cast<std::size_t>(std::max_element(row.begin(), row.end()) - row.begin());
            ASSERT_EQ(first_max(row.data(), n), expected) << "length " << n << ", round " << round;
        }
}

}  // namespace
}  // namespace kv
