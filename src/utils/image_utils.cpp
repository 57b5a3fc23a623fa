#include "utils/image_utils.h"
#include "platform/outside_file.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>

#include "utils/image_codec.h"
#include "utils/template_search.h"

namespace kv {

namespace {

// None for a file that cannot be read; a device, a FIFO or an oversized file throws FileRefused.
std::optional<std::string> read_bytes(const std::filesystem::path& path) {
    return platform::try_read_regular_file(path, platform::kMaxImageFileBytes);
}

cv::Mat resized(const cv::Mat& tmpl, double factor) {
    cv::Mat out;
    cv::resize(tmpl, out, cv::Size(), factor, factor, cv::INTER_AREA);
    return out;
}

// Flat image areas make the normalised scores undefined; they never count as matches.
void clean_scores(cv::Mat& result) {
    result.forEach<float>([](float& v, const int*) {
        if (!std::isfinite(v)) v = -1.0f;
    });
}

// Smoothing of the reduced copies: the template's place is rarely a multiple of the factor, and
// smoothing keeps the true place's coarse score high whatever the sub-pixel offset.
constexpr double kCoarseSigma = 1.0;
// Pixels at the edge of the reduced template that its own smoothing invents (it has no
// neighbours there); the coarse search uses the interior only.
constexpr int kCoarseEdge = 3;

// Reduction factor of the coarse search: the reduced template keeps at least 20 pixels a side,
// which keeps enough structure for its peaks to point at the right places.
int coarse_factor(const cv::Mat& image, const cv::Mat& tmpl) {
    int side = std::min(tmpl.cols, tmpl.rows);
    int f = std::min(4, side / 20);
    if (image.cols * image.rows < 16 * tmpl.cols * tmpl.rows) return 1;  // small search: plain is cheap
    return f;
}

// OpenCV swaps image and template when the template is the larger in both directions and
// then reports a meaningless score; a template that does not fit is an error here.
void check_fits(const cv::Mat& image, const cv::Mat& tmpl) {
    if (tmpl.cols > image.cols || tmpl.rows > image.rows)
        CV_Error(cv::Error::StsBadSize, "the template is larger than the image");
}

}  // namespace

std::optional<cv::Mat> ImageUtils::read_image(const std::filesystem::path& path, int flags) {
    auto bytes = read_bytes(path);
    if (!bytes || bytes->empty()) return std::nullopt;
    cv::Mat img = ImageCodec::decode(*bytes, flags);
    if (img.empty()) return std::nullopt;
    return img;
}

std::optional<cv::Mat> ImageUtils::read_template_with_mask(const std::filesystem::path& path) {
    auto img = read_image(path, cv::IMREAD_UNCHANGED);
    if (!img) throw std::runtime_error("读取图片失败：" + path.string());
    if (img->channels() != 4) return std::nullopt;
    cv::Mat alpha;
    cv::extractChannel(*img, alpha, 3);
    if (img->depth() != CV_8U) alpha.convertTo(alpha, CV_8U, 255.0 / 65535.0);
    double min_alpha = 0;
    cv::minMaxLoc(alpha, &min_alpha);
    if (min_alpha >= 255) return std::nullopt;
    return alpha;
}

namespace {

// Searches smaller than this many places run on the calling thread alone.
constexpr double kMinBandedPlaces = 256.0 * 256.0;
// The fewest rows of places a band takes.
constexpr int kMinBandRows = 32;

// How many bands of rows of places a search of `rows` x `cols` places is cut into: 1 when it is
// small enough for the calling thread alone.
int band_count(int rows, int cols) {
    if (rows <= 0 || cols <= 0 || static_cast<double>(rows) * cols < kMinBandedPlaces) return 1;
    return std::max(1, std::min(cv::getNumThreads(), rows / kMinBandRows));
}

// Runs `search(band, first, end)` for each band of the rows of places [0, rows), side by side on
// OpenCV's threads.
template <class Search>
void in_bands(int rows, int bands, const Search& search) {
    if (bands < 2) {
        search(0, 0, rows);
        return;
    }
    cv::parallel_for_(cv::Range(0, bands), [&](const cv::Range& range) {
        for (int b = range.start; b < range.end; ++b) search(b, rows * b / bands, rows * (b + 1) / bands);
    });
}

// The image rows the places of rows [first, end) cover.
cv::Mat rows_of_places(const cv::Mat& image, const cv::Mat& tmpl, int first, int end) {
    return image(cv::Rect(0, first, image.cols, end - first + tmpl.rows - 1));
}

// The best normalised-correlation score over every place and the first place that has it in row
// order, as one cv::matchTemplate and minMaxLoc give them. A large search is cut into bands of
// rows of places, each band searched on its own thread over the image rows its places cover.
ImageUtils::Match banded_best(const cv::Mat& image, const cv::Mat& tmpl, const cv::Mat& mask) {
    const int rows = image.rows - tmpl.rows + 1;
    const int bands = band_count(rows, image.cols - tmpl.cols + 1);
    std::vector<ImageUtils::Match> best(static_cast<std::size_t>(bands));
    in_bands(rows, bands, [&](int band, int first, int end) {
        cv::Mat result;
        cv::matchTemplate(bands < 2 ? image : rows_of_places(image, tmpl, first, end), tmpl, result,
                          cv::TM_CCOEFF_NORMED, mask);
        clean_scores(result);
        ImageUtils::Match m{0, cv::Point()};
        cv::minMaxLoc(result, nullptr, &m.first, nullptr, &m.second);
        m.second.y += first;
        best[static_cast<std::size_t>(band)] = m;
    });
    ImageUtils::Match out = best.front();
    for (std::size_t b = 1; b < best.size(); ++b)
        if (best[b].first > out.first) out = best[b];  // a tie keeps the earlier band's place
    return out;
}

// The normalised-correlation score of every place, made in bands of rows as above; scores of
// flat areas read -1.
void banded_scores(const cv::Mat& image, const cv::Mat& tmpl, cv::Mat& scores) {
    const int rows = image.rows - tmpl.rows + 1;
    const int bands = band_count(rows, image.cols - tmpl.cols + 1);
    if (bands < 2) {
        cv::matchTemplate(image, tmpl, scores, cv::TM_CCOEFF_NORMED);
    } else {
        scores.create(rows, image.cols - tmpl.cols + 1, CV_32F);
        in_bands(rows, bands, [&](int, int first, int end) {
            cv::Mat part = scores.rowRange(first, end);  // filled in place: its size and type fit
            cv::matchTemplate(rows_of_places(image, tmpl, first, end), tmpl, part, cv::TM_CCOEFF_NORMED);
            CV_Assert(part.data == scores.ptr(first));
        });
    }
    clean_scores(scores);
}

}  // namespace

ImageUtils::Match ImageUtils::best_match_plain(const cv::Mat& image, const cv::Mat& tmpl) {
    Match m = banded_best(image, tmpl, cv::Mat());
    // The best place's score computed exactly there: the correlation's rounding depends on how
    // the search was cut, the exact score does not.
    if (m.first > -1 && image.type() == tmpl.type() && image.depth() == CV_8U && image.channels() <= 4)
        m.first = score_at(image, tmpl, m.second);
    return m;
}

double ImageUtils::score_at(const cv::Mat& image, const cv::Mat& tmpl, cv::Point at) {
    if (at.x < 0 || at.y < 0 || at.x + tmpl.cols > image.cols || at.y + tmpl.rows > image.rows) return -1;
    const int ch = image.channels();
    if (image.type() != tmpl.type() || image.depth() != CV_8U || ch > 4 || tmpl.empty())
        throw std::invalid_argument("score_at takes two 8-bit images of the same type");
    // Products and squares summed over all channels at once (that is all the normalisation needs
    // of them), plain sums per channel; all exact in integers.
    std::uint64_t stw = 0, st2 = 0, sw2 = 0, st[4] = {}, sw[4] = {};
    const int width = tmpl.cols * ch;
    for (int y = 0; y < tmpl.rows; ++y) {
        const std::uint8_t* t = tmpl.ptr<std::uint8_t>(y);
        const std::uint8_t* w = image.ptr<std::uint8_t>(at.y + y) + static_cast<std::ptrdiff_t>(at.x) * ch;
        std::uint32_t ab = 0, a2 = 0, b2 = 0;  // one row: at most 8k values of 16 bits each
        for (int i = 0; i < width; ++i) {
            const std::uint32_t tv = t[i], wv = w[i];
            ab += tv * wv;
            a2 += tv * tv;
            b2 += wv * wv;
        }
        stw += ab, st2 += a2, sw2 += b2;
        std::uint32_t a[4] = {}, b[4] = {};
        for (int i = 0; i < width; i += ch)
            for (int c = 0; c < ch; ++c) a[c] += t[i + c], b[c] += w[i + c];
        for (int c = 0; c < ch; ++c) st[c] += a[c], sw[c] += b[c];
    }
    const double n = static_cast<double>(tmpl.rows) * tmpl.cols;
    double num = static_cast<double>(stw), tvar = static_cast<double>(st2), wvar = static_cast<double>(sw2);
    for (int c = 0; c < ch; ++c) {
        const double t = static_cast<double>(st[c]), w = static_cast<double>(sw[c]);
        num -= t * w / n;
        tvar -= t * t / n;
        wvar -= w * w / n;
    }
    // The same treatment of flat windows and rounding as OpenCV's normalisation.
    const double denom = std::sqrt(std::max(tvar, 0.0)) * std::sqrt(std::max(wvar, 0.0));
    if (std::fabs(num) < denom) return num / denom;
    if (std::fabs(num) < denom * 1.125) return num > 0 ? 1 : -1;
    return 0;
}

namespace {

// Ties go to the earlier place in row-major order, as minMaxLoc over the full map does.
bool better(const ImageUtils::Match& m, const ImageUtils::Match& best) {
    return m.first > best.first ||
           (m.first == best.first && std::make_pair(m.second.y, m.second.x) < std::make_pair(best.second.y, best.second.x));
}

// Coarse peaks refined at full size, each suppressing its own neighbourhood. Fewer miss strong
// matches whose place the coarse pass ranks behind brighter look-alikes (a template with a
// fifth of another picture blended in scores 0.82 but ranks fifth on the grey copy).
constexpr int kCandidates = 6;
// Reduced template border the grey coarse pass leaves out (resampling edge effects).
constexpr int kGreyEdge = 1;

// A template's derived data the search needs, made once for a template searched again and again
// (a task waits for a button by searching capture after capture for it).
struct PreparedTemplate {
    cv::Mat copy;  // the template's pixels the data below were made from
    template_search::CoarseTemplate coarse;
    template_search::FullTemplate full;  // over `copy`
    template_search::BlockTemplate blocks;
    cv::Size spectrum_size;              // of `spectrum`, the coarse template's transform
    cv::Mat spectrum;
    cv::Size spectra_size;  // of `spectra`, the full template's channel transforms
    std::array<cv::Mat, 3> spectra;

    bool holds(const cv::Mat& tmpl) const {
        if (copy.size() != tmpl.size() || copy.type() != tmpl.type()) return false;
        const std::size_t row = static_cast<std::size_t>(tmpl.cols) * tmpl.elemSize();
        for (int y = 0; y < tmpl.rows; ++y)
            if (std::memcmp(copy.ptr(y), tmpl.ptr(y), row) != 0) return false;
        return true;
    }
    void make(const cv::Mat& tmpl) {
        tmpl.copyTo(copy);
        coarse = template_search::coarse_template(copy, kGreyEdge);
        full = template_search::full_template(copy);
        blocks = template_search::block_template(full);
        spectrum_size = spectra_size = cv::Size();
    }
};

// The coarse pass on a grey copy reduced by template_search::kFactor, through transforms, with
// each candidate refined in colour through transforms too. The buffers and the last template's
// data stay with the thread.
std::optional<ImageUtils::Match> grey_coarse_search(const cv::Mat& image, const cv::Mat& tmpl) {
    struct Buffers {
        template_search::ReducedImage reduced;
        template_search::Scratch scratch;
        cv::Mat inverse;
        template_search::Peaks peaks;
        PreparedTemplate t;
    };
    thread_local Buffers s;
    if (!s.t.holds(tmpl)) s.t.make(tmpl);
    PreparedTemplate& t = s.t;
    if (!(t.coarse.norm > 0) || !(t.full.norm > 0)) return std::nullopt;  // flat: the plain search says what it scores
    s.reduced.make(image);
    // A template nearly flat at the reduced size, against this image's rounding: its true place
    // would count as flat or score mostly rounding.
    if (t.coarse.norm * t.coarse.norm <= 100 * s.reduced.flat_floor()) return std::nullopt;
    const int tw = t.coarse.small.cols, th = t.coarse.small.rows;
    if (tw > s.reduced.small.cols || th > s.reduced.small.rows) return std::nullopt;
    s.reduced.inverse_deviations(tw, th, s.inverse);
    if (t.spectrum_size != s.reduced.padded.size()) {
        t.spectrum_size = s.reduced.padded.size();
        template_search::coarse_spectrum(t.coarse, t.spectrum_size, t.spectrum);
    }
    template_search::coarse_scores(s.reduced, t.coarse, t.spectrum, s.inverse, s.scratch);

    s.peaks.reset(s.scratch.coarse);
    const cv::Size sup(std::max(1, tw / 2), std::max(1, th / 2));
    ImageUtils::Match best{-std::numeric_limits<double>::infinity(), cv::Point()};
    double best_exact = std::numeric_limits<double>::quiet_NaN();  // the best place's exact score, once known
    bool perfect = false;  // the best place scores 1 exactly: another place can at most tie
    for (int i = 0; i < kCandidates; ++i) {
        const auto [peak, loc] = s.peaks.top();
        if (peak <= -1.0f) break;
        s.peaks.suppress(cv::Rect(loc.x - sup.width, loc.y - sup.height, 2 * sup.width + 1, 2 * sup.height + 1), -1.0f);
        const cv::Rect places = template_search::places_around(loc, kGreyEdge, image.size(), tmpl.size());
        // A tie goes to the earlier place, so after a perfect score only places before it count.
        if (perfect && std::make_pair(places.y, places.x) > std::make_pair(best.second.y, best.second.x)) continue;
        // Nor do places whose scores are bounded below the best one (the margin covers the
        // transforms' rounding of the refined scores).
        if (std::isfinite(best.first) &&
            template_search::refine_bound(image, t.full, t.blocks, places, s.scratch) < best.first - template_search::kBoundMargin)
            continue;
        if (const cv::Size size = template_search::refine_size(places, tmpl.size()); size != t.spectra_size) {
            template_search::refine_spectra(t.full, size, t.spectra, s.scratch);
            t.spectra_size = size;
        }
        const ImageUtils::Match m = template_search::refine(image, t.full, t.spectra, places, s.scratch);
        // Scores through transforms carry float rounding: near ties and perfection are decided by
        // the exact scores.
        bool take = false;
        double m_exact = std::numeric_limits<double>::quiet_NaN();
        if (std::isfinite(best.first) && std::fabs(m.first - best.first) < 1e-4) {
            if (std::isnan(best_exact)) best_exact = ImageUtils::score_at(image, tmpl, best.second);
            m_exact = ImageUtils::score_at(image, tmpl, m.second);
            take = better({m_exact, m.second}, {best_exact, best.second});
        } else {
            take = better(m, best);
        }
        if (take) {
            best = m;
            best_exact = m_exact;
            if (m.first > 1 - 1e-4 && std::isnan(best_exact)) best_exact = ImageUtils::score_at(image, tmpl, m.second);
            perfect = best_exact >= 1 - 1e-12;
        }
    }
    if (!std::isfinite(best.first)) return std::nullopt;
    // The reported score is the exact one of the chosen place.
    best.first = std::isnan(best_exact) ? ImageUtils::score_at(image, tmpl, best.second) : best_exact;
    return best;
}

}  // namespace

ImageUtils::Match ImageUtils::best_match(const cv::Mat& image, const cv::Mat& tmpl) {
    int f = coarse_factor(image, tmpl);
    if (f < 2 || tmpl.cols > image.cols || tmpl.rows > image.rows) return best_match_plain(image, tmpl);
    if (f == template_search::kFactor && image.type() == CV_8UC3 && tmpl.type() == CV_8UC3)
        if (auto m = grey_coarse_search(image, tmpl)) return *m;

    // Smaller templates: a coarse pass in colour, reduced less.
    cv::Mat small_image, small_tmpl, coarse;
    cv::resize(image, small_image, cv::Size(image.cols / f, image.rows / f), 0, 0, cv::INTER_AREA);
    cv::resize(tmpl, small_tmpl, cv::Size(tmpl.cols / f, tmpl.rows / f), 0, 0, cv::INTER_AREA);
    cv::GaussianBlur(small_image, small_image, cv::Size(0, 0), kCoarseSigma);
    cv::GaussianBlur(small_tmpl, small_tmpl, cv::Size(0, 0), kCoarseSigma);
    const int e = kCoarseEdge;
    small_tmpl = small_tmpl(cv::Rect(e, e, small_tmpl.cols - 2 * e, small_tmpl.rows - 2 * e));
    // Detail finer than the reduction (a one-pixel pattern) leaves the reduced template flat: the
    // coarse scores would point nowhere.
    cv::Scalar mean, dev;
    cv::meanStdDev(small_tmpl, mean, dev);
    if (dev[0] == 0 && dev[1] == 0 && dev[2] == 0 && dev[3] == 0) return best_match_plain(image, tmpl);
    banded_scores(small_image, small_tmpl, coarse);

    // The strongest few coarse peaks, each suppressing its own neighbourhood, are refined at
    // full resolution; the best refined score wins.
    const int radius = 2 * f;
    const cv::Size sup(std::max(1, small_tmpl.cols / 2), std::max(1, small_tmpl.rows / 2));
    Match best{-std::numeric_limits<double>::infinity(), cv::Point()};
    const int max_x = image.cols - tmpl.cols, max_y = image.rows - tmpl.rows;
    for (int i = 0; i < kCandidates; ++i) {
        double peak = 0;
        cv::Point loc;
        cv::minMaxLoc(coarse, nullptr, &peak, nullptr, &loc);
        if (peak <= -1.0f) break;
        const int cx = (loc.x - e) * f, cy = (loc.y - e) * f;  // the template's corner, full scale
        int x0 = std::clamp(cx - radius, 0, max_x), y0 = std::clamp(cy - radius, 0, max_y);
        int x1 = std::clamp(cx + f - 1 + radius, 0, max_x), y1 = std::clamp(cy + f - 1 + radius, 0, max_y);
        cv::Rect roi(x0, y0, x1 - x0 + tmpl.cols, y1 - y0 + tmpl.rows);
        Match m = best_match_plain(image(roi), tmpl);
        m.second += cv::Point(x0, y0);
        if (better(m, best)) best = m;
        cv::rectangle(coarse, cv::Rect(loc.x - sup.width, loc.y - sup.height, 2 * sup.width + 1, 2 * sup.height + 1),
                      cv::Scalar(-1.0), cv::FILLED);
    }
    return best;
}

ImageUtils::Match ImageUtils::scale_and_match_template(const cv::Mat& screenshot, const cv::Mat& tmpl,
                                                       std::optional<double> threshold,
                                                       std::optional<std::pair<double, double>> scale_range,
                                                       const std::optional<cv::Mat>& mask) {
    check_fits(screenshot, tmpl);
    if (mask) return banded_best(screenshot, tmpl, *mask);
    // The coarse pass reliably finds strong matches only; a decision at a lower threshold, or a
    // plain "best score" query, gets the exhaustive search.
    const bool fast = threshold && *threshold >= kFastPathMinThreshold;
    auto search = [fast](const cv::Mat& image, const cv::Mat& t) {
        return fast ? best_match(image, t) : best_match_plain(image, t);
    };
    Match best = search(screenshot, tmpl);
    if (scale_range && (!std::isfinite(best.first) || !threshold || best.first < *threshold)) {
        auto [start, end] = *scale_range;
        for (int i = 0;; ++i) {
            double scale = start + 0.05 * i;
            if (scale > end + 0.0001) break;
            cv::Mat scaled = resized(tmpl, scale);
            if (scaled.empty()) continue;
            check_fits(screenshot, scaled);
            Match m = search(screenshot, scaled);
            if (m.first > best.first) best = m;
        }
    }
    return best;
}

std::vector<cv::Point> ImageUtils::scale_and_match_template_with_multiple_targets(const cv::Mat& screenshot,
                                                                                   const cv::Mat& tmpl,
                                                                                   double threshold,
                                                                                   std::optional<double> scale) {
    cv::Mat t = scale ? resized(tmpl, *scale) : tmpl;
    cv::Mat result;
    cv::matchTemplate(screenshot, t, result, cv::TM_CCOEFF_NORMED);
    std::vector<cv::Point> candidates;
    for (int y = 0; y < result.rows; ++y) {
        const float* row = result.ptr<float>(y);
        for (int x = 0; x < result.cols; ++x)
            if (std::isfinite(row[x]) && row[x] >= threshold) candidates.emplace_back(x, y);
    }
    return filter_overlapping_matches(candidates, t.size());
}

int ImageUtils::count_template_matches(const cv::Mat& image, const cv::Mat& tmpl, double threshold) {
    return static_cast<int>(scale_and_match_template_with_multiple_targets(image, tmpl, threshold).size());
}

std::vector<cv::Point> ImageUtils::filter_overlapping_matches(const std::vector<cv::Point>& candidates,
                                                              cv::Size tmpl_size) {
    std::vector<cv::Point> accepted;
    for (const auto& p : candidates)
        if (is_match_non_overlapping(p, accepted, tmpl_size.width, tmpl_size.height)) accepted.push_back(p);
    return accepted;
}

bool ImageUtils::is_match_non_overlapping(cv::Point point, const std::vector<cv::Point>& accepted, int width,
                                          int height) {
    cv::Point br(point.x + width, point.y + height);
    for (const auto& a : accepted)
        if (intersected(point, br, a, cv::Point(a.x + width, a.y + height))) return false;
    return true;
}

bool ImageUtils::intersected(cv::Point tl1, cv::Point br1, cv::Point tl2, cv::Point br2) {
    return !(tl1.x > br2.x || tl2.x > br1.x || tl1.y > br2.y || tl2.y > br1.y);
}

}  // namespace kv
