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

// Grey, reduced by kFactor and smoothed, as 32-bit floats. `grey` and `small8` are scratch.
void shrink(const cv::Mat& bgr, cv::Mat& grey, cv::Mat& small8, cv::Mat& out);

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
struct Scratch {
    cv::Mat product;  // spectra multiplied
    cv::Mat corr;     // their inverse: unnormalised correlations
    cv::Mat coarse;   // normalised coarse scores
    cv::Mat padded;   // one channel of a refinement, padded to its transform size
    cv::Mat channel;  // one 8-bit channel
    std::vector<std::int64_t> column;  // per byte of a refinement's row: sums and squares over the template's rows
};

// One image's reduced copy with the integral images of its values and squares and its
// transform, shared by every template's coarse score.
struct ReducedImage {
    cv::Mat grey;    // scratch of the reduction
    cv::Mat small8;  // the same
    cv::Mat small;
    cv::Mat sum;
    cv::Mat sqsum;
    cv::Mat padded;    // `small` padded to the transform size
    cv::Mat spectrum;  // its transform

    // Makes the copy of `bgr` in the buffers already held.
    void make(const cv::Mat& bgr);
    // Per window of tw x th reduced pixels, the inverse of its deviation (0 for a flat window).
    void inverse_deviations(int tw, int th, cv::Mat& out) const;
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

}  // namespace kv::template_search
