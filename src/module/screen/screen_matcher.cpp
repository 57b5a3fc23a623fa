#include "module/screen/screen_matcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "utils/image_utils.h"
#include "utils/template_search.h"

namespace kv {

namespace {

using template_search::kBoundMargin;
using template_search::kFactor;
constexpr int kEdge = 1;              // reduced template border left out (resampling edge effects)
constexpr int kCandidates = 4;        // coarse peaks scored at full size
// Share of a template's squared norm beyond its block means above which the bounds stay over the
// threshold even for unrelated places (fine detail such as text): such templates are not bounded.
constexpr double kBoundedRest = 0.5;
// A strong full-size match keeps most of the coarse score the template has against itself
// where the capture's reduction grid cuts it least favourably; coarse peaks below this share of
// that score are not scored at full size.
constexpr double kFloorShare = 0.7;

// The template's lowest coarse score against itself over the kFactor x kFactor phases at which
// a capture's reduction grid can cut it: the template cropped by the phase, reduced as a
// capture is, and searched for the reduced template.
double worst_phase_score(const cv::Mat& full, const cv::Mat& small) {
    double worst = 1;
    cv::Mat shifted, result;
    for (int dy = 0; dy < kFactor; ++dy)
        for (int dx = 0; dx < kFactor; ++dx) {
            template_search::shrink(full(cv::Rect(dx, dy, full.cols - dx, full.rows - dy)), shifted);
            if (shifted.cols < small.cols || shifted.rows < small.rows) continue;
            cv::matchTemplate(shifted, small, result, cv::TM_CCOEFF_NORMED);
            double peak = 0;
            cv::minMaxLoc(result, nullptr, &peak);
            worst = std::min(worst, peak);
        }
    return worst;
}

}  // namespace

// Buffers of one worker thread, reused from call to call and template to template.
struct ScreenMatcher::Scratch : template_search::Scratch {
    template_search::Peaks peaks;
};

namespace {

ScreenMatcher::Scratch& scratch() {
    thread_local ScreenMatcher::Scratch s;
    return s;
}

}  // namespace

struct ScreenMatcher::Template {
    template_search::FullTemplate full;      // BGR, as the plain search uses it
    template_search::CoarseTemplate coarse;  // reduced grey less its mean, its border left out
    template_search::BlockTemplate blocks;   // bounds candidates' scores
    bool bounded = false;                    // the bounds can be low enough to skip a candidate
    float coarse_floor = 0;                  // coarse peaks below this are not refined
    bool usable = false;
    // The coarse template's transform at the size of the captures' transforms (all captures of
    // one client share it), made on first use.
    mutable std::mutex spectrum_mutex;
    mutable cv::Size spectrum_size;
    mutable std::shared_ptr<const cv::Mat> spectrum;
    // The full template's channels less their means, transformed at the size of its last
    // refinement (the same size but at the frame's edges).
    mutable cv::Size refine_size;
    mutable std::shared_ptr<const std::array<cv::Mat, 3>> refine_spectra;
};

// One capture's reduced grey copy with its integral images and transform, shared by every
// template's coarse score, and per size of reduced template the inverse deviations of the
// capture's windows of that size, shared by every template of that size.
struct ScreenMatcher::Reduced {
    template_search::ReducedImage image;
    struct Scale {
        cv::Mat inverse;
        bool ready = false;
    };
    mutable std::mutex scale_mutex;
    mutable std::map<std::pair<int, int>, Scale> scales;

    // Takes the buffers of an earlier copy nobody uses any more.
    void reuse(Reduced& old) {
        image = std::move(old.image);
        scales = std::move(old.scales);
        for (auto& [size, scale] : scales) scale.ready = false;
    }

    const cv::Mat& inverse_deviations(int tw, int th) const {
        std::lock_guard lock(scale_mutex);
        Scale& scale = scales[{tw, th}];
        if (!scale.ready) image.inverse_deviations(tw, th, scale.inverse);
        scale.ready = true;
        return scale.inverse;
    }
};

ScreenMatcher::ScreenMatcher() = default;
ScreenMatcher::~ScreenMatcher() = default;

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
            t->full = template_search::full_template(*image);
            t->coarse = template_search::coarse_template(*image, kEdge);
            t->usable = t->coarse.norm > 0 && image->channels() == 3;
            if (t->usable) {
                t->coarse_floor = static_cast<float>(kFloorShare * worst_phase_score(*image, t->coarse.small));
                t->blocks = template_search::block_template(t->full);
                t->bounded = t->blocks.rest <= kBoundedRest * t->full.norm * t->full.norm;
            }
        }
    } catch (const std::exception&) {
        t->usable = false;
    }
    std::lock_guard lock(mutex_);
    return templates_.emplace(path, std::move(t)).first->second;
}

std::shared_ptr<const ScreenMatcher::Reduced> ScreenMatcher::reduced(const std::shared_ptr<const cv::Mat>& capture) {
    std::lock_guard making(reduce_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (reduced_ && reduced_for_.lock() == capture) return reduced_;
    }
    auto r = std::make_shared<Reduced>();
    // The buffers of the previous capture's copy are reused when nobody holds them any more.
    std::shared_ptr<const Reduced> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::move(reduced_);
    }
    if (previous && previous.use_count() == 1) r->reuse(const_cast<Reduced&>(*previous));
    previous.reset();
    r->image.make(*capture);
    std::lock_guard lock(mutex_);
    reduced_ = r;
    reduced_for_ = capture;
    return r;
}

void ScreenMatcher::prepare(const std::shared_ptr<const cv::Mat>& capture) {
    if (capture && !capture->empty()) reduced(capture);
}

std::optional<cv::Point> ScreenMatcher::last_place(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (auto it = last_place_.find(path); it != last_place_.end()) return it->second;
    return std::nullopt;
}

std::optional<cv::Rect> ScreenMatcher::last_area(const std::string& path, int margin) {
    const auto t = load(path);
    if (!t->usable) return std::nullopt;
    const auto last = last_place(path);
    if (!last) return std::nullopt;
    return cv::Rect(last->x - margin, last->y - margin, t->full.full.cols + 2 * margin, t->full.full.rows + 2 * margin);
}

std::optional<double> ScreenMatcher::match_at_last_place(const cv::Mat& capture, const std::string& path,
                                                         double threshold) {
    return match_at_last_place(capture, cv::Point(0, 0), path, threshold);
}

std::optional<double> ScreenMatcher::match_at_last_place(const cv::Mat& capture, cv::Point origin,
                                                         const std::string& path, double threshold) {
    const auto t = load(path);
    if (!t->usable || capture.type() != t->full.full.type()) return std::nullopt;
    const auto last = last_place(path);
    if (!last) return std::nullopt;
    // Places on the part; a place outside it scores -1.
    cv::Point at = *last - origin;
    double s = ImageUtils::score_at(capture, t->full.full, at);
    if (!(s >= threshold)) return std::nullopt;
    // A hit a pixel or two away from its peak (the picture shifted slightly) climbs to the peak,
    // so the score is the one the full search reports; a perfect score has nowhere to climb.
    for (int step = 0; step < 8 && s < 1 - 1e-7; ++step) {
        cv::Point best_at = at;
        double best = s;
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx) {
                if (dx == 0 && dy == 0) continue;
                const cv::Point p = at + cv::Point(dx, dy);
                const double v = ImageUtils::score_at(capture, t->full.full, p);
                // Ties go to the earlier place in row-major order, as the full search's do.
                if (v > best || (v == best && std::make_pair(p.y, p.x) < std::make_pair(best_at.y, best_at.x)))
                    best = v, best_at = p;
            }
        if (best_at == at) break;
        at = best_at;
        s = best;
    }
    if (at + origin != *last) {
        std::lock_guard lock(mutex_);
        last_place_[path] = at + origin;
    }
    return s;
}

std::shared_ptr<const cv::Mat> ScreenMatcher::coarse_spectrum(const Template& t, cv::Size size) {
    std::lock_guard lock(t.spectrum_mutex);
    if (t.spectrum && t.spectrum_size == size) return t.spectrum;
    cv::Mat spectrum;
    template_search::coarse_spectrum(t.coarse, size, spectrum);
    t.spectrum = std::make_shared<const cv::Mat>(std::move(spectrum));
    t.spectrum_size = size;
    return t.spectrum;
}

std::shared_ptr<const std::array<cv::Mat, 3>> ScreenMatcher::refine_spectra(const Template& t, cv::Size size,
                                                                            Scratch& buf) {
    std::lock_guard lock(t.spectrum_mutex);
    if (t.refine_spectra && t.refine_size == size) return t.refine_spectra;
    auto spectra = std::make_shared<std::array<cv::Mat, 3>>();
    template_search::refine_spectra(t.full, size, *spectra, buf);
    t.refine_spectra = std::move(spectra);
    t.refine_size = size;
    return t.refine_spectra;
}

std::optional<double> ScreenMatcher::match(const std::shared_ptr<const cv::Mat>& capture, const std::string& path,
                                           double threshold, bool* usable) {
    const auto t = load(path);
    if (usable) *usable = t->usable;
    const cv::Mat& full = t->full.full;
    if (!t->usable || !capture || capture->empty() || capture->type() != full.type() || full.cols > capture->cols ||
        full.rows > capture->rows)
        return std::nullopt;
    const cv::Mat& image = *capture;

    // Where it was last time: one direct full-size score. The plain search's best is at least this.
    if (auto s = match_at_last_place(image, path, threshold)) return s;

    const auto red = reduced(capture);
    const cv::Mat& small = red->image.small;
    const int tw = t->coarse.small.cols, th = t->coarse.small.rows;
    if (tw > small.cols || th > small.rows) return std::nullopt;
    Scratch& buf = scratch();
    template_search::coarse_scores(red->image, t->coarse, *coarse_spectrum(*t, red->image.padded.size()),
                                   red->inverse_deviations(tw, th), buf);

    const cv::Size sup(std::max(1, tw / 2), std::max(1, th / 2));
    double best = -1;
    cv::Point best_at;
    buf.peaks.reset(buf.coarse);
    for (int i = 0; i < kCandidates; ++i) {
        const auto [peak, loc] = buf.peaks.top();
        if (peak < t->coarse_floor) break;
        buf.peaks.suppress(cv::Rect(loc.x - sup.width, loc.y - sup.height, 2 * sup.width + 1, 2 * sup.height + 1),
                           -1.0f);
        const cv::Rect places = template_search::places_around(loc, kEdge, image.size(), full.size());
        // Places whose scores are bounded below both the best one and the threshold change nothing.
        if (t->bounded && template_search::refine_bound(image, t->full, t->blocks, places, buf) <
                              std::max(best, threshold) - kBoundMargin)
            continue;
        const auto spectra = refine_spectra(*t, template_search::refine_size(places, full.size()), buf);
        const auto [v, at] = template_search::refine(image, t->full, *spectra, places, buf);
        if (v > best) {
            best = v;
            best_at = at;
        }
    }
    // The reported score is the exact one of the chosen place.
    if (best >= threshold - 1e-4) best = ImageUtils::score_at(image, full, best_at);
    if (!(best >= threshold)) return std::nullopt;
    std::lock_guard lock(mutex_);
    last_place_[path] = best_at;
    return best;
}

}  // namespace kv
