/*
 * Checks how log text is cut into overlay lines and where the overlay is placed over a window.
 * Chunks are appended in order to one OverlayLines per case, whose finished lines, unfinished rest
 * and joined body are then compared; placement is a plain call on a rectangle and a scale.
 */
#include "app/components/overlay_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kv {
namespace {

TEST(OverlayLines, AssemblyTable) {
    // "a", "b\n", "c" closes the line "ab" and leaves "c" pending. Inside one chunk "\r\n" is a
    // single break, but a "\r" at the end of a chunk closes its line at once, so a "\n" opening
    // the next chunk adds an empty line.
    struct Case {
        std::vector<std::string> appends;
        std::vector<std::string> lines;
        std::string pending;
        std::string body;
    } cases[] = {
        {{"a", "b\n", "c"}, {"ab"}, "c", "ab\nc"},
        {{"one\n"}, {"one"}, "", "one"},
        {{"x\r\ny\rz\n"}, {"x", "y", "z"}, "", "x\ny\nz"},
        {{"\x1b[32mINFO\x1b[0m | ok\n"}, {"INFO | ok"}, "", "INFO | ok"},
        {{"", "\n"}, {""}, "", ""},
        {{"cr at end\r", "\nnext"}, {"cr at end", ""}, "next", "cr at end\n\nnext"},
    };
    for (const auto& c : cases) {
        OverlayLines lines;
        for (const auto& a : c.appends) lines.append(a);
        EXPECT_EQ(std::vector<std::string>(lines.lines().begin(), lines.lines().end()), c.lines) << c.appends[0];
        EXPECT_EQ(lines.pending(), c.pending) << c.appends[0];
        EXPECT_EQ(lines.body(), c.body) << c.appends[0];
    }
}

TEST(OverlayLines, KeepsTheLast14) {
    OverlayLines lines;
    for (int i = 1; i <= 20; ++i) lines.append("line " + std::to_string(i) + "\n");
    // Of 20 lines the last 14 stay, 7 to 20.
    ASSERT_EQ(lines.lines().size(), 14u);
    EXPECT_EQ(lines.lines().front(), "line 7");
    EXPECT_EQ(lines.body().substr(0, 7), "line 7\n");
    // A pending line takes a place in the body, not in the window.
    lines.append("partial");
    EXPECT_EQ(lines.lines().size(), 14u);
    // The body now holds 13 finished lines, 8 to 20, and the pending one.
    EXPECT_EQ(lines.body().substr(0, 7), "line 8\n");
    EXPECT_EQ(lines.body().substr(lines.body().size() - 7), "partial");
    lines.clear();
    EXPECT_EQ(lines.body(), "");
}

TEST(OverlayPlacement, Table) {
    struct Case {
        int left, top, right, bottom;
        double scale;
        // Left, top, width and height. In the first case 786 + 280 = 1066, which is 14 above the
        // bottom edge; at scale 1.5 the same window gives sizes divided by 1.5, such as 280 / 1.5
        // = 187.
        OverlayPlacement expected;
    } cases[] = {
        {0, 0, 1920, 1080, 1.0, {14, 786, 652, 280}},    {0, 0, 1920, 1080, 1.5, {9, 523, 435, 187}},
        {100, 50, 1380, 770, 1.0, {114, 569, 435, 187}}, {0, 0, 100, 40, 1.0, {14, 16, 34, 10}},
        {0, 0, 100, 20, 1.0, {14, 14, 34, 5}},         // too low for both margins: kept at the top one
        {0, 0, 1920, 1080, 0.0, {14, 786, 652, 280}},  // no scale known: 1.0
    };
    for (const auto& c : cases)
        EXPECT_EQ(overlay_placement(c.left, c.top, c.right, c.bottom, c.scale), c.expected)
            << c.left << "," << c.top << "," << c.right << "," << c.bottom << " @" << c.scale;
}

}  // namespace
}  // namespace kv
