#include "module/screen/screen_matcher.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "utils/image_utils.h"

namespace kv {

namespace {

constexpr int kFactor = 4;        // reduction of the coarse search
constexpr double kSigma = 1.0;    // smoothing of both reduced images
constexpr int kEdge = 1;          // reduced template border left out (resampling edge effects)
constexpr int kCandidates = 4;    // coarse peaks scored at full size
constexpr float kCoarseFloor = 0.5f;  // coarse peaks below this cannot be strong full-size matches

double score_at(const cv::Mat& image, const cv::Mat& tmpl, cv::Point at) {
    if (at.x < 0 || at.y < 0 || at.x + tmpl.cols > image.cols || at.y + tmpl.rows > image.rows) return -1;
    cv::Mat r;
    cv::matchTemplate(image(cv::Rect(at, tmpl.size())), tmpl, r, cv::TM_CCOEFF_NORMED);
    const float v = r.at<float>(0, 0);
    return std::isfinite(v) ? v : -1;
}

cv::Mat shrink(const cv::Mat& image) {
    cv::Mat out;
    cv::resize(image, out, cv::Size(image.cols / kFactor, image.rows / kFactor), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(out, out, cv::Size(0, 0), kSigma);
    return out;
}

}  // namespace

std::shared_ptr<const ScreenMatcher::Template> ScreenMatcher::load(const std::string& path) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = templates_.find(path); it != templates_.end()) return it->second;
    }
    auto t = std::make_shared<Template>();
    try {
        auto image = ImageUtils::read_image(path);
        if (image && !ImageUtils::read_template_with_mask(path) && image->cols >= kFactor * (2 * kEdge + 3) &&
            image->rows >= kFactor * (2 * kEdge + 3)) {
            t->full = *image;
            const cv::Mat s = shrink(*image);
            t->small = s(cv::Rect(kEdge, kEdge, s.cols - 2 * kEdge, s.rows - 2 * kEdge)).clone();
            t->usable = true;
        }
    } catch (const std::exception&) {
        t->usable = false;
    }
    std::lock_guard lock(mutex_);
    return templates_.emplace(path, std::move(t)).first->second;
}

std::shared_ptr<const cv::Mat> ScreenMatcher::reduced(const std::shared_ptr<const cv::Mat>& capture) {
    {
        std::lock_guard lock(mutex_);
        if (reduced_ && reduced_for_.lock() == capture) return reduced_;
    }
    auto small = std::make_shared<const cv::Mat>(shrink(*capture));
    std::lock_guard lock(mutex_);
    if (!(reduced_ && reduced_for_.lock() == capture)) {
        reduced_ = small;
        reduced_for_ = capture;
    }
    return small;
}

std::optional<double> ScreenMatcher::match(const std::shared_ptr<const cv::Mat>& capture, const std::string& path,
                                           double threshold, bool* usable) {
    const auto t = load(path);
    if (usable) *usable = t->usable;
    if (!t->usable || !capture || capture->empty() || t->full.cols > capture->cols || t->full.rows > capture->rows)
        return std::nullopt;
    const cv::Mat& image = *capture;

    std::optional<cv::Point> last;
    {
        std::lock_guard lock(mutex_);
        if (auto it = last_place_.find(path); it != last_place_.end()) last = it->second;
    }
    // Where it was last time: one full-size score. The plain search's best is at least this.
    if (last) {
        const double s = score_at(image, t->full, *last);
        if (s >= threshold) return s;
    }

    const auto small = reduced(capture);
    if (t->small.cols > small->cols || t->small.rows > small->rows) return std::nullopt;
    cv::Mat coarse;
    cv::matchTemplate(*small, t->small, coarse, cv::TM_CCOEFF_NORMED);
    cv::patchNaNs(coarse, -1);
    const int radius = 2 * kFactor;
    const int max_x = image.cols - t->full.cols, max_y = image.rows - t->full.rows;
    const cv::Size sup(std::max(1, t->small.cols / 2), std::max(1, t->small.rows / 2));
    double best = -1;
    cv::Point best_at;
    for (int i = 0; i < kCandidates; ++i) {
        double peak = 0;
        cv::Point loc;
        cv::minMaxLoc(coarse, nullptr, &peak, nullptr, &loc);
        if (peak < kCoarseFloor) break;
        const int cx = (loc.x - kEdge) * kFactor, cy = (loc.y - kEdge) * kFactor;
        const int x0 = std::clamp(cx - radius, 0, max_x), y0 = std::clamp(cy - radius, 0, max_y);
        const int x1 = std::clamp(cx + kFactor - 1 + radius, 0, max_x), y1 = std::clamp(cy + kFactor - 1 + radius, 0, max_y);
        cv::Mat r;
        cv::matchTemplate(image(cv::Rect(x0, y0, x1 - x0 + t->full.cols, y1 - y0 + t->full.rows)), t->full, r,
                          cv::TM_CCOEFF_NORMED);
        cv::patchNaNs(r, -1);
        double v = 0;
        cv::Point at;
        cv::minMaxLoc(r, nullptr, &v, nullptr, &at);
        if (v > best) {
            best = v;
            best_at = at + cv::Point(x0, y0);
        }
        cv::rectangle(coarse, cv::Rect(loc.x - sup.width, loc.y - sup.height, 2 * sup.width + 1, 2 * sup.height + 1),
                      cv::Scalar(-1.0), cv::FILLED);
    }
    if (!(best >= threshold)) return std::nullopt;
    std::lock_guard lock(mutex_);
    last_place_[path] = best_at;
    return best;
}

}  // namespace kv
