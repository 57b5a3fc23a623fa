#pragma once

#include <string>

#include <opencv2/core.hpp>

namespace kv::test {

// True when the tests were built with Qt's painter (the renders below need it).
bool can_render_scenes();

// A game-like screen drawn with Qt's QPainter (offscreen): a gradient background, panels with
// Chinese labels, round icons and stripes, all placed from `seed`. 8-bit BGR.
cv::Mat render_scene(int width, int height, unsigned seed);

// One Chinese label on a plain panel, as a button of the game looks. 8-bit BGR.
cv::Mat render_label(const std::string& text, int width, int height, cv::Scalar bgr_background);

}  // namespace kv::test
