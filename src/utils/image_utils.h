#pragma once

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kv {

// Image files and template matching over OpenCV. Stateless; safe on any thread.
//
// Scores: both the plain and the masked match report a similarity where higher is better
// (normalised correlation coefficient, 1 for a perfect match), so a hit is score >= threshold
// in both cases. A masked raw squared difference would only ever pass thresholds such as 0.9 for
// pixel-identical images.
class ImageUtils {
public:
    using Match = std::pair<double, cv::Point>;  // (score, top-left)

    // Thresholds from which scale_and_match_template uses the fast search (best_match): its
    // coarse pass finds matches this strong at the same place and score as the plain search.
    static constexpr double kFastPathMinThreshold = 0.8;

    // Decodes the file from its bytes (non-ASCII paths included); nullopt for a missing, empty
    // or undecodable file.
    static std::optional<cv::Mat> read_image(const std::filesystem::path& path, int flags = cv::IMREAD_COLOR);
    // The alpha channel when the file has one with any value below 255, else nullopt. Throws
    // std::runtime_error "读取图片失败：{path}" when the file cannot be read.
    static std::optional<cv::Mat> read_template_with_mask(const std::filesystem::path& path);

    // Best match of a BGR template in a BGR capture. With a mask: masked normalised correlation;
    // without: normalised correlation (fast search from kFastPathMinThreshold on), then (when the unscaled match misses the threshold or
    // there is none) the scale scan over scale_range in 0.05 steps. OpenCV's error passes on
    // when a template is larger than the capture.
    static Match scale_and_match_template(const cv::Mat& screenshot, const cv::Mat& tmpl,
                                          std::optional<double> threshold = std::nullopt,
                                          std::optional<std::pair<double, double>> scale_range = std::nullopt,
                                          const std::optional<cv::Mat>& mask = std::nullopt);

    static std::vector<cv::Point> scale_and_match_template_with_multiple_targets(
        const cv::Mat& screenshot, const cv::Mat& tmpl, double threshold,
        std::optional<double> scale = std::nullopt);
    static int count_template_matches(const cv::Mat& image, const cv::Mat& tmpl, double threshold);
    static std::vector<cv::Point> filter_overlapping_matches(const std::vector<cv::Point>& candidates,
                                                             cv::Size tmpl_size);
    static bool is_match_non_overlapping(cv::Point point, const std::vector<cv::Point>& accepted, int width,
                                         int height);
    static bool intersected(cv::Point tl1, cv::Point br1, cv::Point tl2, cv::Point br2);

    // The best normalised-correlation match, as cv::matchTemplate + minMaxLoc would give it.
    // The fast form finds candidate places on reduced, smoothed copies and then scores each
    // candidate at full resolution, so the reported score is always that of a real place and never
    // above the plain one; a weak best match (below kFastPathMinThreshold) can be missed.
    static Match best_match(const cv::Mat& image, const cv::Mat& tmpl);
    // The plain form searches every place (a large image in bands of rows side by side) and gives
    // the best place's score computed exactly there (score_at), for 8-bit images of one type.
    static Match best_match_plain(const cv::Mat& image, const cv::Mat& tmpl);
    // The normalised-correlation score of one place (8-bit, 1 or 3 channels), as
    // cv::matchTemplate would give it there, computed directly in one pass over the window in
    // exact integer sums; -1 when the template does not fit at that place.
    static double score_at(const cv::Mat& image, const cv::Mat& tmpl, cv::Point at);
};

}  // namespace kv
