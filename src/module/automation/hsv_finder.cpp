/*
 * Masks the pixels of an image that lie inside a colour range, cleans the mask and returns the
 * bounding box of its biggest blob.
 */
#include "module/automation/hsv_finder.h"

#include <opencv2/imgproc.hpp>

namespace kv {

std::optional<cv::Rect> HsvFinder::largest_region(const cv::Mat& rgb, const HsvRange& range) {
    cv::Mat hsv;
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    cv::Mat mask;
    // A lower hue above the upper one matches nothing, so a red that wraps past hue 0 needs two
    // calls.
    cv::inRange(hsv, cv::Scalar(range.lower[0], range.lower[1], range.lower[2]),
                cv::Scalar(range.upper[0], range.upper[1], range.upper[2]), mask);
    const cv::Mat kernel = cv::Mat::ones(5, 5, CV_8U);
    // Opening first drops specks thinner than the kernel; closing first could merge them into a
    // region.
    cv::morphologyEx(mask, mask, cv::MORPH_OPEN, kernel);
    cv::morphologyEx(mask, mask, cv::MORPH_CLOSE, kernel);

    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, 8);
    std::optional<cv::Rect> best;
    int best_area = 0;
    for (int i = 1; i < count; ++i) {  // label 0 is the background
        const int area = stats.at<int>(i, cv::CC_STAT_AREA);
        if (!best || area > best_area) {
            best_area = area;
            best = cv::Rect(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                            stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT));
        }
    }
    return best;
}

}  // namespace kv
