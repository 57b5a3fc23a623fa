#pragma once

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <opencv2/core.hpp>

namespace kv {

// Template finds for screen detection: many templates on one capture, many times over. Per
// capture, one reduced grey copy is made with its integral images, and every template's coarse
// normalised score is read off that one copy, normalised by window deviations shared by every
// template of one size; only the few strongest coarse places are scored at full size, in colour,
// as the plain search scores them, and only where the coarse score reaches a share of the
// template's own coarse score at the least favourable phase of the reduction grid. Before any search, each template is
// scored directly at the place where it was last found (one window, a fraction of a
// millisecond). Meant for high thresholds (0.88): a match that strong is found at the same place
// and score as by the plain full-size search. Safe on several threads at once.
class ScreenMatcher {
public:
    ScreenMatcher();
    ~ScreenMatcher();

    // Score of `path` on `capture` (BGR) when it reaches `threshold`; nullopt otherwise, and
    // also when the template has transparent pixels or cannot be read (`usable` false then).
    std::optional<double> match(const std::shared_ptr<const cv::Mat>& capture, const std::string& path,
                                double threshold, bool* usable = nullptr);
    // Only the direct score at the template's remembered place: its score when that reaches
    // `threshold`, else nullopt (also when no place is remembered yet). No search.
    std::optional<double> match_at_last_place(const cv::Mat& capture, const std::string& path, double threshold);
    // The same on a part of the page whose top-left corner lies at `origin` of the page: places
    // outside the part are not scored.
    std::optional<double> match_at_last_place(const cv::Mat& part, cv::Point origin, const std::string& path,
                                              double threshold);
    // Where the template was last found (its place and size on the page) widened by `margin`
    // pixels on every side: what a look at that place alone needs. Nullopt when no place is
    // remembered or the template is not this matcher's to search.
    std::optional<cv::Rect> last_area(const std::string& path, int margin);
    // Makes the capture's reduced copy now, so that parallel jobs share it instead of racing to
    // make it.
    void prepare(const std::shared_ptr<const cv::Mat>& capture);

    struct Scratch;  // buffers of one worker thread, reused from search to search

private:
    struct Template;
    struct Reduced;
    std::shared_ptr<const Template> load(const std::string& path);
    std::shared_ptr<const Reduced> reduced(const std::shared_ptr<const cv::Mat>& capture);
    std::optional<cv::Point> last_place(const std::string& path);
    static std::shared_ptr<const cv::Mat> coarse_spectrum(const Template& t, cv::Size size);
    static std::shared_ptr<const std::array<cv::Mat, 3>> refine_spectra(const Template& t, cv::Size size, Scratch& buf);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<const Template>> templates_;
    std::map<std::string, cv::Point> last_place_;
    std::mutex reduce_mutex_;  // held while a reduced copy is made; later callers wait and share it
    std::weak_ptr<const cv::Mat> reduced_for_;
    std::shared_ptr<const Reduced> reduced_;
};

}  // namespace kv
