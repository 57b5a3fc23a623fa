#pragma once

#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

#include "support/render_text.h"

namespace kv::test {

// Game-style texts drawn in several CJK fonts, sizes, polarities and backdrops, for the OCR
// accuracy checks and benchmarks.

struct LineCase {
    std::string text;
    TextStyle style;
    cv::Mat image;
};

struct ScreenCase {
    std::string name;
    std::vector<PlacedText> lines;
    std::vector<PlacedMark> marks;  // drawn beside the lines; never text
    cv::Mat image;
};

const std::vector<std::string>& game_texts();

// Every `step`-th case of the full set of crops (step 1: all).
std::vector<LineCase> make_line_cases(int step = 1);
// `count` screens of 1920x1080 with 15 to 25 lines each, varied as the crops are.
std::vector<ScreenCase> make_screen_cases(int count);

// Screens of 1920x1080 whose lines each have an icon, a round badge or a bullet on their left, at
// the distances a game leaves (a third of the text's size to nearly its size), in the set's fonts,
// sizes and backdrops. The marks are no text: a reading holds the line alone.
std::vector<ScreenCase> make_marked_screen_cases();
// Crops of lines with full-width brackets ("拟造花萼（金）"), tight and roomy, low and high.
std::vector<LineCase> make_bracket_crop_cases();
// Short two-character buttons cut from a screen in small crops around the button (the button's
// own size and a little more), as a task reads a button's label.
std::vector<LineCase> make_button_crop_cases();

// Index of the found line whose box centre lies in the drawn rectangle (grown by a margin), or -1.
struct FoundLine {
    std::string text;
    cv::Rect box;
};
int match_line(const std::vector<FoundLine>& found, const cv::Rect& drawn);

}  // namespace kv::test
