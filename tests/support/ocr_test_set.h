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
    cv::Mat image;
};

const std::vector<std::string>& game_texts();

// Every `step`-th case of the full set of crops (step 1: all).
std::vector<LineCase> make_line_cases(int step = 1);
// `count` screens of 1920x1080 with 15 to 25 lines each, varied as the crops are.
std::vector<ScreenCase> make_screen_cases(int count);

// Index of the found line whose box centre lies in the drawn rectangle (grown by a margin), or -1.
struct FoundLine {
    std::string text;
    cv::Rect box;
};
int match_line(const std::vector<FoundLine>& found, const cv::Rect& drawn);

}  // namespace kv::test
