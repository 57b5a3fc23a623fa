#pragma once

#include <array>
#include <optional>

#include <opencv2/core.hpp>

namespace kv {

// Colour bounds on OpenCV's HSV scale (hue 0-179, saturation and value 0-255), both inclusive.
struct HsvRange {
    std::array<int, 3> lower{};
    std::array<int, 3> upper{};
};

// The largest region of a capture whose colours fall in an HSV range.
class HsvFinder {
public:
    // Bounding rectangle (capture pixels) of the largest 8-connected region of the range, after a
    // 5 x 5 opening and closing; a later region replaces the best only when strictly larger.
    // nullopt when no region is left. `rgb` is 8-bit, three channels, red first.
    static std::optional<cv::Rect> largest_region(const cv::Mat& rgb, const HsvRange& range);
};

}  // namespace kv
