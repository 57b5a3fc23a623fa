#include "utils/template_search.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

namespace kv::template_search {

void shrink(const cv::Mat& bgr, cv::Mat& grey, cv::Mat& small8, cv::Mat& out) {
    if (bgr.channels() == 3)
        cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    else
        grey = bgr;
    cv::resize(grey, small8, cv::Size(grey.cols / kFactor, grey.rows / kFactor), 0, 0, cv::INTER_AREA);
    small8.convertTo(out, CV_32F);
    cv::GaussianBlur(out, out, cv::Size(0, 0), kSigma);
}

CoarseTemplate coarse_template(const cv::Mat& bgr, int edge) {
    CoarseTemplate t;
    cv::Mat grey, small8, s;
    shrink(bgr, grey, small8, s);
    t.small = s(cv::Rect(edge, edge, s.cols - 2 * edge, s.rows - 2 * edge)).clone();
    cv::Scalar mean, dev;
    cv::meanStdDev(t.small, mean, dev);
    t.small -= mean[0];
    t.norm = dev[0] * std::sqrt(static_cast<double>(t.small.total()));
    return t;
}

FullTemplate full_template(const cv::Mat& bgr) {
    FullTemplate t;
    t.full = bgr;
    cv::Scalar mean, dev;
    cv::meanStdDev(bgr, mean, dev);
    double var = 0;
    for (int c = 0; c < 3; ++c) t.mean[c] = mean[c], var += dev[c] * dev[c];
    t.norm = std::sqrt(var * static_cast<double>(bgr.total()));
    return t;
}

void ReducedImage::make(const cv::Mat& bgr) {
    shrink(bgr, grey, small8, small);
    cv::integral(small, sum, sqsum, CV_64F, CV_64F);
    const cv::Size size(cv::getOptimalDFTSize(small.cols), cv::getOptimalDFTSize(small.rows));
    padded.create(size, CV_32F);
    padded.setTo(0);
    small.copyTo(padded(cv::Rect(0, 0, small.cols, small.rows)));
    cv::dft(padded, spectrum, 0, small.rows);
}

void ReducedImage::inverse_deviations(int tw, int th, cv::Mat& out) const {
    const int rows = small.rows - th + 1, cols = small.cols - tw + 1;
    out.create(rows, cols, CV_32F);
    const double n = static_cast<double>(tw) * th;
    for (int y = 0; y < rows; ++y) {
        float* o = out.ptr<float>(y);
        const double* s0 = sum.ptr<double>(y);
        const double* s1 = sum.ptr<double>(y + th);
        const double* q0 = sqsum.ptr<double>(y);
        const double* q1 = sqsum.ptr<double>(y + th);
        for (int x = 0; x < cols; ++x) {
            const double sw = s1[x + tw] - s1[x] - s0[x + tw] + s0[x];
            const double sw2 = q1[x + tw] - q1[x] - q0[x + tw] + q0[x];
            const double var = sw2 - sw * sw / n;
            o[x] = var > 1e-6 ? static_cast<float>(1 / std::sqrt(var)) : 0.0f;
        }
    }
}

void coarse_spectrum(const CoarseTemplate& t, cv::Size size, cv::Mat& out) {
    cv::Mat padded = cv::Mat::zeros(size, CV_32F);
    t.small.copyTo(padded(cv::Rect(0, 0, t.small.cols, t.small.rows)));
    cv::dft(padded, out, 0, t.small.rows);
}

void coarse_scores(const ReducedImage& image, const CoarseTemplate& t, const cv::Mat& spectrum,
                   const cv::Mat& inverse, Scratch& buf) {
    const int rows = image.small.rows - t.small.rows + 1, cols = image.small.cols - t.small.cols + 1;
    cv::mulSpectrums(image.spectrum, spectrum, buf.product, 0, true);
    cv::dft(buf.product, buf.corr, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, rows);
    buf.coarse.create(rows, cols, CV_32F);
    const float scale = static_cast<float>(1 / t.norm);
    for (int y = 0; y < rows; ++y) {
        const float* num = buf.corr.ptr<float>(y);
        const float* inv = inverse.ptr<float>(y);
        float* row = buf.coarse.ptr<float>(y);
        for (int x = 0; x < cols; ++x) row[x] = inv[x] > 0 ? num[x] * inv[x] * scale : -1.0f;
    }
}

cv::Rect places_around(cv::Point peak, int edge, cv::Size image, cv::Size tmpl) {
    const int radius = 2 * kFactor;
    const int max_x = image.width - tmpl.width, max_y = image.height - tmpl.height;
    const int cx = (peak.x - edge) * kFactor, cy = (peak.y - edge) * kFactor;  // the template's corner, full size
    const int x0 = std::clamp(cx - radius, 0, max_x), y0 = std::clamp(cy - radius, 0, max_y);
    const int x1 = std::clamp(cx + kFactor - 1 + radius, 0, max_x);
    const int y1 = std::clamp(cy + kFactor - 1 + radius, 0, max_y);
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

cv::Size refine_size(cv::Rect places, cv::Size tmpl) {
    return {cv::getOptimalDFTSize(places.width + tmpl.width - 1), cv::getOptimalDFTSize(places.height + tmpl.height - 1)};
}

void refine_spectra(const FullTemplate& t, cv::Size size, std::array<cv::Mat, 3>& out, Scratch& buf) {
    for (int c = 0; c < 3; ++c) {
        cv::Mat padded = cv::Mat::zeros(size, CV_32F);
        cv::extractChannel(t.full, buf.channel, c);
        buf.channel.convertTo(padded(cv::Rect(cv::Point(), t.full.size())), CV_32F, 1.0, -t.mean[c]);
        cv::dft(padded, out[static_cast<std::size_t>(c)], 0, t.full.rows);
    }
}

// The three channels' correlations with the template less its channel means are summed in the
// frequency domain (one inverse transform) and normalised by the windows' sums, exact in
// integers.
std::pair<double, cv::Point> refine(const cv::Mat& image, const FullTemplate& t,
                                    const std::array<cv::Mat, 3>& spectra, cv::Rect places, Scratch& buf) {
    const cv::Rect region(places.tl(), cv::Size(places.width + t.full.cols - 1, places.height + t.full.rows - 1));
    const cv::Mat area = image(region);
    const cv::Size size = spectra[0].size();
    for (int c = 0; c < 3; ++c) {
        buf.padded.create(size, CV_32F);
        buf.padded.setTo(0);
        cv::extractChannel(area, buf.channel, c);
        buf.channel.convertTo(buf.padded(cv::Rect(cv::Point(), region.size())), CV_32F);
        cv::dft(buf.padded, buf.padded, 0, region.height);
        if (c == 0) {
            cv::mulSpectrums(buf.padded, spectra[0], buf.product, 0, true);
        } else {
            cv::mulSpectrums(buf.padded, spectra[static_cast<std::size_t>(c)], buf.padded, 0, true);
            buf.product += buf.padded;
        }
    }
    cv::dft(buf.product, buf.corr, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, places.height);
    // Window sums and sums of squares per channel: column sums over the template's height move
    // down the places' rows, window sums move along each row.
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
            const double denom = t.norm * std::sqrt(std::max(wvar, 0.0));
            const double v = num[x];
            const double score = std::fabs(v) < denom ? v / denom : std::fabs(v) < denom * 1.125 ? (v > 0 ? 1 : -1) : 0;
            if (score > best) best = score, best_at = cv::Point(x, y);
        }
    }
    return {best, best_at + places.tl()};
}

}  // namespace kv::template_search
