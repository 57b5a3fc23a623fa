#pragma once

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

namespace kv::template_search {

// Pieces of the two-stage normalised-correlation search shared by the one-off template search
// and screen detection: a coarse pass on a reduced, smoothed grey copy of the image finds
// candidate places, and each candidate's neighbourhood is scored at full size in colour, as
// cv::matchTemplate(TM_CCOEFF_NORMED) scores it there.

constexpr int kFactor = 4;      // reduction of the coarse pass
constexpr double kSigma = 1.0;  // smoothing of both reduced images

// Grey, reduced by kFactor and smoothed, as 32-bit floats: each reduced pixel is the mean grey
// value (BT.601 weights) of its kFactor x kFactor block, summed in one pass over the 8-bit BGR
// (or grey) image; a last partial block of rows or columns is left out. The smoothed values are
// rounded to multiples of 1/256, which keeps the integral images' window sums exact.
void shrink(const cv::Mat& image, cv::Mat& out);

// A template's reduced grey copy less its mean, `edge` reduced pixels left out at each border
// (resampling edge effects), and its norm (0 for a flat copy).
struct CoarseTemplate {
    cv::Mat small;
    double norm = 0;
};
CoarseTemplate coarse_template(const cv::Mat& bgr, int edge);

// A BGR template as the full-size scoring uses it: its channel means and the norm of the
// template less them.
struct FullTemplate {
    cv::Mat full;
    double mean[3] = {};
    double norm = 0;
};
FullTemplate full_template(const cv::Mat& bgr);

// Buffers of one thread, reused from search to search so that a search touches no fresh memory.
// The coarse pass and the refinements keep buffers of their own: sharing one buffer between their
// sizes would make it afresh twice per candidate (page faults cost more than the arithmetic).
struct Scratch {
    cv::Mat coarse_product;  // the coarse pass's spectra multiplied
    cv::Mat coarse_corr;     // their inverse: unnormalised coarse correlations
    cv::Mat coarse;          // normalised coarse scores
    cv::Mat product;         // a refinement's spectra multiplied
    cv::Mat corr;            // their inverse
    std::array<cv::Mat, 3> planes;  // a refinement's channels, padded to its transform size
    cv::Mat channel;                // one 8-bit channel
    std::vector<std::int64_t> column;  // per byte of a refinement's row: sums and squares over the template's rows
    std::vector<std::uint16_t> block_column;   // a bound's per byte of a row: sums over a block's rows
    std::vector<std::uint32_t> window_column;  // and sums and squares over the template's rows
    std::array<cv::Mat, 3> blocks;  // a bound's block sums per channel
    cv::Mat low;                    // its block correlations per place
    cv::Mat block_squares;          // its sums over each place's blocks
};

// One image's reduced copy with the integral images of its values and squares and its
// transform, shared by every template's coarse score.
struct ReducedImage {
    cv::Mat small;
    cv::Mat sum;
    cv::Mat sqsum;
    cv::Mat padded;    // `small` padded to the transform size (`small` itself when it has that size)
    cv::Mat spectrum;  // its transform

    // Makes the copy of `bgr` in the buffers already held.
    void make(const cv::Mat& bgr);
    // The variance (sum of squared deviations) at or below which a window counts as flat: the
    // float transforms' rounding would dominate its scores.
    double flat_floor() const;
    // Per window of tw x th reduced pixels, the inverse of its deviation (0 for a flat window).
    void inverse_deviations(int tw, int th, cv::Mat& out) const;
};

// The strongest places of a score map one after another, as repeated cv::minMaxLoc calls with the
// neighbourhood of each place cleared in between would give them (ties to the earlier place in
// row-major order), from per-row maxima: clearing an area rescans its rows only.
class Peaks {
public:
    // Takes the map (CV_32F), which suppress() then changes.
    void reset(cv::Mat& scores);
    // The strongest remaining value and its place.
    std::pair<float, cv::Point> top() const;
    // Sets the area (clipped to the map) to `value` and rescans its rows.
    void suppress(cv::Rect area, float value);

private:
    void scan(int row);
    cv::Mat scores_;
    std::vector<float> max_;
    std::vector<int> at_;
};

// The coarse template's transform at the reduced image's transform size.
void coarse_spectrum(const CoarseTemplate& t, cv::Size size, cv::Mat& out);
// Normalised coarse scores of the template into `buf.coarse` (-1 where the window is flat), from
// the image's transform, the template's transform and the windows' inverse deviations.
void coarse_scores(const ReducedImage& image, const CoarseTemplate& t, const cv::Mat& spectrum,
                   const cv::Mat& inverse, Scratch& buf);

// The full-size places to score for a coarse peak at `peak`: the reduction cell it stands for and
// 2 * kFactor around it, within the image.
cv::Rect places_around(cv::Point peak, int edge, cv::Size image, cv::Size tmpl);
// Transform size of a refinement over `places`.
cv::Size refine_size(cv::Rect places, cv::Size tmpl);
// The full template's channels less their means, transformed at `size`.
void refine_spectra(const FullTemplate& t, cv::Size size, std::array<cv::Mat, 3>& out, Scratch& buf);
// Best full-size colour score of `t` over the top-left corners in `places`, as the plain search
// gives it; ties go to the earlier place in row-major order.
std::pair<double, cv::Point> refine(const cv::Mat& image, const FullTemplate& t,
                                    const std::array<cv::Mat, 3>& spectra, cv::Rect places, Scratch& buf);

// A template split into kBlock x kBlock blocks (a last partial row or column of blocks left out):
// the sums of its channels less their means per block. The block means are the template's part
// that a window's block means alone decide; the rest is bounded by its norm.
constexpr int kBlock = 8;
struct BlockTemplate {
    int cols = 0, rows = 0;                // blocks across and down
    std::array<std::vector<double>, 3> sums;  // per channel, row-major: the block's sum / kBlock^2
    double total[3] = {};                  // per channel: the sum over all whole blocks
    double rest = 0;                       // squared norm of the template less its block means
};
BlockTemplate block_template(const FullTemplate& t);

// An upper bound of the full-size colour score of `t` at every top-left corner in `places`, exact
// up to double rounding: the correlation of the block means plus the norms of what the blocks
// leave out (Cauchy-Schwarz). A candidate whose bound stays below the best score so far cannot
// win, and its refinement can be skipped.
double refine_bound(const cv::Mat& image, const FullTemplate& t, const BlockTemplate& blocks, cv::Rect places,
                    Scratch& buf);
// How far below the score to beat a candidate's bound must stay for its refinement to be skipped:
// the margin covers the transforms' rounding of the refined scores.
constexpr double kBoundMargin = 1e-3;

}  // namespace kv::template_search
