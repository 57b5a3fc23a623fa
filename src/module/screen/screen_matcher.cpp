#include "module/screen/screen_matcher.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "utils/image_utils.h"

namespace kv {

namespace {

constexpr int kFactor = 4;            // reduction of the coarse search
constexpr double kSigma = 1.0;        // smoothing of both reduced images
constexpr int kEdge = 1;              // reduced template border left out (resampling edge effects)
constexpr int kCandidates = 4;        // coarse peaks scored at full size
// A strong full-size match keeps most of the coarse score the template has against itself
// where the capture's reduction grid cuts it least favourably; coarse peaks below this share of
// that score are not scored at full size.
constexpr double kFloorShare = 0.7;

// Grey, reduced by kFactor and smoothed, as 32-bit floats. `grey` and `small8` are scratch.
void shrink(const cv::Mat& bgr, cv::Mat& grey, cv::Mat& small8, cv::Mat& out) {
    if (bgr.channels() == 3)
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    else
        grey = bgr;
    cv::resize(grey, small8, cv::Size(grey.cols / kFactor, grey.rows / kFactor), 0, 0, cv::INTER_AREA);
    small8.convertTo(out, CV_32F);
    cv::GaussianBlur(out, out, cv::Size(0, 0), kSigma);
}

// The template's lowest coarse score against itself over the kFactor x kFactor phases at which
// a capture's reduction grid can cut it: the template cropped by the phase, reduced as a
// capture is, and searched for the reduced template.
double worst_phase_score(const cv::Mat& full, const cv::Mat& small) {
    double worst = 1;
    cv::Mat grey, small8, shifted, result;
    for (int dy = 0; dy < kFactor; ++dy)
        for (int dx = 0; dx < kFactor; ++dx) {
            shrink(full(cv::Rect(dx, dy, full.cols - dx, full.rows - dy)), grey, small8, shifted);
            if (shifted.cols < small.cols || shifted.rows < small.rows) continue;
            cv::matchTemplate(shifted, small, result, cv::TM_CCOEFF_NORMED);
            double peak = 0;
            cv::minMaxLoc(result, nullptr, &peak);
            worst = std::min(worst, peak);
        }
    return worst;
}

}  // namespace

// Scratch buffers of one worker thread, reused from call to call and template to template, so a
// search touches no fresh memory.
struct ScreenMatcher::Scratch {
    cv::Mat product;  // spectra multiplied
    cv::Mat corr;     // their inverse: unnormalised correlations
    cv::Mat coarse;   // normalised coarse scores
    cv::Mat padded;   // one channel of a refinement, padded to its transform size
    cv::Mat channel;  // one 8-bit channel
    cv::Mat spectrum;
    std::vector<std::int64_t> column;  // per byte of a refinement's row: sums and squares over the template's rows
};

namespace {

ScreenMatcher::Scratch& scratch() {
    thread_local ScreenMatcher::Scratch s;
    return s;
}

}  // namespace

struct ScreenMatcher::Template {
    cv::Mat full;   // BGR, as the plain search uses it
    cv::Mat small;  // reduced grey less its mean, its border left out
    double small_norm = 0;
    double full_mean[3] = {};  // per channel
    double full_norm = 0;      // of the full template less its channel means
    float coarse_floor = 0;    // coarse peaks below this are not refined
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

// One capture's reduced grey copy with the integral images of its values and squares, shared by
// every template's coarse score, and per size of reduced template the inverse deviations of the
// capture's windows of that size (0 for a flat window), shared by every template of that size.
struct ScreenMatcher::Reduced {
    cv::Mat grey;    // scratch of the reduction, kept for the next capture
    cv::Mat small8;  // the same
    cv::Mat small;
    cv::Mat sum;
    cv::Mat sqsum;
    cv::Mat padded;    // `small` padded to the transform size
    cv::Mat spectrum;  // its transform, shared by every template's correlation
    struct Scale {
        cv::Mat inverse;
        bool ready = false;
    };
    mutable std::mutex scale_mutex;
    mutable std::map<std::pair<int, int>, Scale> scales;

    // Takes the buffers of an earlier copy nobody uses any more.
    void reuse(Reduced& old) {
        grey = std::move(old.grey), small8 = std::move(old.small8), small = std::move(old.small);
        sum = std::move(old.sum), sqsum = std::move(old.sqsum);
        padded = std::move(old.padded), spectrum = std::move(old.spectrum);
        scales = std::move(old.scales);
        for (auto& [size, scale] : scales) scale.ready = false;
    }

    const cv::Mat& inverse_deviations(int tw, int th) const {
        std::lock_guard lock(scale_mutex);
        Scale& scale = scales[{tw, th}];
        if (scale.ready) return scale.inverse;
        const int rows = small.rows - th + 1, cols = small.cols - tw + 1;
        scale.inverse.create(rows, cols, CV_32F);
        const double n = static_cast<double>(tw) * th;
        for (int y = 0; y < rows; ++y) {
            float* out = scale.inverse.ptr<float>(y);
            const double* s0 = sum.ptr<double>(y);
            const double* s1 = sum.ptr<double>(y + th);
            const double* q0 = sqsum.ptr<double>(y);
            const double* q1 = sqsum.ptr<double>(y + th);
            for (int x = 0; x < cols; ++x) {
                const double sw = s1[x + tw] - s1[x] - s0[x + tw] + s0[x];
                const double sw2 = q1[x + tw] - q1[x] - q0[x + tw] + q0[x];
                const double var = sw2 - sw * sw / n;
                out[x] = var > 1e-6 ? static_cast<float>(1 / std::sqrt(var)) : 0.0f;
            }
        }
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
            t->full = *image;
            cv::Mat grey, small8, s;
            shrink(*image, grey, small8, s);
            t->small = s(cv::Rect(kEdge, kEdge, s.cols - 2 * kEdge, s.rows - 2 * kEdge)).clone();
            cv::Scalar mean, dev;
            cv::meanStdDev(t->small, mean, dev);
            t->small -= mean[0];
            t->small_norm = dev[0] * std::sqrt(static_cast<double>(t->small.total()));
            cv::meanStdDev(t->full, mean, dev);
            double var = 0;
            for (int c = 0; c < 3; ++c) t->full_mean[c] = mean[c], var += dev[c] * dev[c];
            t->full_norm = std::sqrt(var * static_cast<double>(t->full.total()));
            t->usable = t->small_norm > 0 && t->full.channels() == 3;
            if (t->usable) t->coarse_floor = static_cast<float>(kFloorShare * worst_phase_score(t->full, t->small));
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
    shrink(*capture, r->grey, r->small8, r->small);
    cv::integral(r->small, r->sum, r->sqsum, CV_64F, CV_64F);
    const cv::Size size(cv::getOptimalDFTSize(r->small.cols), cv::getOptimalDFTSize(r->small.rows));
    r->padded.create(size, CV_32F);
    r->padded.setTo(0);
    r->small.copyTo(r->padded(cv::Rect(0, 0, r->small.cols, r->small.rows)));
    cv::dft(r->padded, r->spectrum, 0, r->small.rows);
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

std::optional<double> ScreenMatcher::match_at_last_place(const cv::Mat& capture, const std::string& path,
                                                         double threshold) {
    const auto t = load(path);
    if (!t->usable || capture.type() != t->full.type()) return std::nullopt;
    const auto last = last_place(path);
    if (!last) return std::nullopt;
    cv::Point at = *last;
    double s = ImageUtils::score_at(capture, t->full, at);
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
                const double v = ImageUtils::score_at(capture, t->full, p);
                // Ties go to the earlier place in row-major order, as the full search's do.
                if (v > best || (v == best && std::make_pair(p.y, p.x) < std::make_pair(best_at.y, best_at.x)))
                    best = v, best_at = p;
            }
        if (best_at == at) break;
        at = best_at;
        s = best;
    }
    if (at != *last) {
        std::lock_guard lock(mutex_);
        last_place_[path] = at;
    }
    return s;
}

std::shared_ptr<const cv::Mat> ScreenMatcher::coarse_spectrum(const Template& t, cv::Size size) {
    std::lock_guard lock(t.spectrum_mutex);
    if (t.spectrum && t.spectrum_size == size) return t.spectrum;
    cv::Mat padded = cv::Mat::zeros(size, CV_32F), spectrum;
    t.small.copyTo(padded(cv::Rect(0, 0, t.small.cols, t.small.rows)));
    cv::dft(padded, spectrum, 0, t.small.rows);
    t.spectrum = std::make_shared<const cv::Mat>(std::move(spectrum));
    t.spectrum_size = size;
    return t.spectrum;
}

std::shared_ptr<const std::array<cv::Mat, 3>> ScreenMatcher::refine_spectra(const Template& t, cv::Size size,
                                                                            Scratch& buf) {
    std::lock_guard lock(t.spectrum_mutex);
    if (t.refine_spectra && t.refine_size == size) return t.refine_spectra;
    auto spectra = std::make_shared<std::array<cv::Mat, 3>>();
    for (int c = 0; c < 3; ++c) {
        cv::Mat padded = cv::Mat::zeros(size, CV_32F);
        cv::extractChannel(t.full, buf.channel, c);
        buf.channel.convertTo(padded(cv::Rect(cv::Point(), t.full.size())), CV_32F, 1.0, -t.full_mean[c]);
        cv::dft(padded, (*spectra)[static_cast<std::size_t>(c)], 0, t.full.rows);
    }
    t.refine_spectra = std::move(spectra);
    t.refine_size = size;
    return t.refine_spectra;
}

// Best full-size colour score of `t` over the top-left corners in `places`, as the plain
// search's normalised correlation coefficient gives it: the three channels' correlations with
// the template less its channel means, summed in the frequency domain (one inverse transform),
// normalised by the windows' sums from integral images of the region. Ties go to the earlier
// place in row-major order.
std::pair<double, cv::Point> ScreenMatcher::refine(const cv::Mat& image, const Template& t, cv::Rect places,
                                                   Scratch& buf) {
    const cv::Rect region(places.tl(), cv::Size(places.width + t.full.cols - 1, places.height + t.full.rows - 1));
    const cv::Mat area = image(region);
    const cv::Size size(cv::getOptimalDFTSize(region.width), cv::getOptimalDFTSize(region.height));
    const auto spectra = refine_spectra(t, size, buf);
    for (int c = 0; c < 3; ++c) {
        buf.padded.create(size, CV_32F);
        buf.padded.setTo(0);
        cv::extractChannel(area, buf.channel, c);
        buf.channel.convertTo(buf.padded(cv::Rect(cv::Point(), region.size())), CV_32F);
        cv::dft(buf.padded, buf.padded, 0, region.height);
        if (c == 0) {
            cv::mulSpectrums(buf.padded, (*spectra)[0], buf.product, 0, true);
        } else {
            cv::mulSpectrums(buf.padded, (*spectra)[static_cast<std::size_t>(c)], buf.padded, 0, true);
            buf.product += buf.padded;
        }
    }
    cv::dft(buf.product, buf.corr, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, places.height);
    // Window sums and sums of squares per channel, exact in integers: column sums over the
    // template's height move down the places' rows, window sums move along each row.
    const int tw = t.full.cols, th = t.full.rows;
    const std::size_t width = static_cast<std::size_t>(region.width) * 3;
    buf.column.assign(2 * width, 0);
    std::int64_t* col = buf.column.data();  // sums, then squares, per byte of a row
    auto add_row = [&](int r, std::int64_t sign) {
        const std::uint8_t* p = area.ptr<std::uint8_t>(r);
        for (std::size_t i = 0; i < width; ++i) {
            const std::int64_t v = p[i];
            col[i] += sign * v;
            col[width + i] += sign * v * v;
        }
    };
    for (int r = 0; r < th; ++r) add_row(r, 1);
    const double n = static_cast<double>(tw) * th;
    const std::size_t span = static_cast<std::size_t>(tw) * 3;
    double best = -2;
    cv::Point best_at;
    for (int y = 0; y < places.height; ++y) {
        if (y > 0) {
            add_row(y + th - 1, 1);
            add_row(y - 1, -1);
        }
        std::int64_t sw[3] = {}, sw2[3] = {};
        for (std::size_t i = 0; i < span; ++i) sw[i % 3] += col[i], sw2[i % 3] += col[width + i];
        const float* num = buf.corr.ptr<float>(y);
        for (int x = 0; x < places.width; ++x) {
            if (x > 0) {
                const std::size_t in = static_cast<std::size_t>(x - 1) * 3 + span, out = static_cast<std::size_t>(x - 1) * 3;
                for (std::size_t c = 0; c < 3; ++c) {
                    sw[c] += col[in + c] - col[out + c];
                    sw2[c] += col[width + in + c] - col[width + out + c];
                }
            }
            double wvar = 0;
            for (int c = 0; c < 3; ++c) {
                const double s1 = static_cast<double>(sw[c]);
                wvar += static_cast<double>(sw2[c]) - s1 * s1 / n;
            }
            // The plain search's treatment of flat windows and rounding.
            const double denom = t.full_norm * std::sqrt(std::max(wvar, 0.0));
            const double v = num[x];
            const double score = std::fabs(v) < denom ? v / denom : std::fabs(v) < denom * 1.125 ? (v > 0 ? 1 : -1) : 0;
            if (score > best) best = score, best_at = cv::Point(x, y);
        }
    }
    return {best, best_at + places.tl()};
}

std::optional<double> ScreenMatcher::match(const std::shared_ptr<const cv::Mat>& capture, const std::string& path,
                                           double threshold, bool* usable) {
    const auto t = load(path);
    if (usable) *usable = t->usable;
    if (!t->usable || !capture || capture->empty() || capture->type() != t->full.type() ||
        t->full.cols > capture->cols || t->full.rows > capture->rows)
        return std::nullopt;
    const cv::Mat& image = *capture;

    // Where it was last time: one direct full-size score. The plain search's best is at least this.
    if (auto s = match_at_last_place(image, path, threshold)) return s;

    const auto red = reduced(capture);
    const cv::Mat& small = red->small;
    const int tw = t->small.cols, th = t->small.rows;
    if (tw > small.cols || th > small.rows) return std::nullopt;
    Scratch& buf = scratch();
    // Correlation of the template less its mean with the capture's reduced copy, through the
    // capture's one transform; normalised here from the shared integral images.
    const int rows = small.rows - th + 1, cols = small.cols - tw + 1;
    cv::mulSpectrums(red->spectrum, *coarse_spectrum(*t, red->padded.size()), buf.product, 0, true);
    cv::dft(buf.product, buf.corr, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, rows);
    buf.coarse.create(rows, cols, CV_32F);
    const cv::Mat& inverse = red->inverse_deviations(tw, th);
    const float scale = static_cast<float>(1 / t->small_norm);
    for (int y = 0; y < rows; ++y) {
        const float* num = buf.corr.ptr<float>(y);
        const float* inv = inverse.ptr<float>(y);
        float* row = buf.coarse.ptr<float>(y);
        for (int x = 0; x < cols; ++x) row[x] = inv[x] > 0 ? num[x] * inv[x] * scale : -1.0f;
    }

    const int radius = 2 * kFactor;
    const int max_x = image.cols - t->full.cols, max_y = image.rows - t->full.rows;
    const cv::Size sup(std::max(1, tw / 2), std::max(1, th / 2));
    double best = -1;
    cv::Point best_at;
    for (int i = 0; i < kCandidates; ++i) {
        double peak = 0;
        cv::Point loc;
        cv::minMaxLoc(buf.coarse, nullptr, &peak, nullptr, &loc);
        if (peak < t->coarse_floor) break;
        const int cx = (loc.x - kEdge) * kFactor, cy = (loc.y - kEdge) * kFactor;
        const int x0 = std::clamp(cx - radius, 0, max_x), y0 = std::clamp(cy - radius, 0, max_y);
        const int x1 = std::clamp(cx + kFactor - 1 + radius, 0, max_x);
        const int y1 = std::clamp(cy + kFactor - 1 + radius, 0, max_y);
        const auto [v, at] = refine(image, *t, cv::Rect(x0, y0, x1 - x0 + 1, y1 - y0 + 1), buf);
        if (v > best) {
            best = v;
            best_at = at;
        }
        cv::rectangle(buf.coarse,
                      cv::Rect(loc.x - sup.width, loc.y - sup.height, 2 * sup.width + 1, 2 * sup.height + 1),
                      cv::Scalar(-1.0), cv::FILLED);
    }
    // The reported score is the exact one of the chosen place.
    if (best >= threshold - 1e-4) best = ImageUtils::score_at(image, t->full, best_at);
    if (!(best >= threshold)) return std::nullopt;
    std::lock_guard lock(mutex_);
    last_place_[path] = best_at;
    return best;
}

}  // namespace kv
