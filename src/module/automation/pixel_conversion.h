#pragma once

#include <opencv2/core.hpp>

namespace kv {

// B, G and R of every 4-byte pixel of `bgrx` (CV_8UC4) into `bgr` (CV_8UC3 of the same size,
// kept where it is: it may be part of a larger frame); the pixels cv::cvtColor gives for
// COLOR_BGRA2BGR. Rows may have any stride. Large images are split over OpenCV's threads.
void bgrx_to_bgr(const cv::Mat& bgrx, cv::Mat& bgr);

// The same conversion on the calling thread alone, for a part converted while the other cores are
// busy elsewhere (the display copying the next part of the same grab).
void bgrx_to_bgr_on_this_thread(const cv::Mat& bgrx, cv::Mat& bgr);

}  // namespace kv
