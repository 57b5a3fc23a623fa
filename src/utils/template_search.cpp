#include "utils/template_search.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>

namespace kv::template_search {

namespace {

// The reduced values are rounded to multiples of 1 / kGrid. Sums of up to 2^19 such values and
// of their squares are then exact in doubles, so the integral images give a window of one
// colour a deviation of exactly 0 (with arbitrary float values the differences of the large
// running sums left rounding noise there, which the normalisation blew up into scores above 1).
constexpr float kGrid = 256.0f;

// Windows whose deviation is below this share of the whole reduced image's root energy count as
// flat: the transforms' float rounding of a correlation is about 1e-7 of the image's root energy
// times the template's norm, so such a window's score would be mostly rounding.
constexpr double kFlatShare = 1e-5;

}  // namespace

void shrink(const cv::Mat& image, cv::Mat& out) {
    const int ch = image.channels();
    if (image.depth() != CV_8U || (ch != 1 && ch != 3))
        CV_Error(cv::Error::StsUnsupportedFormat, "the reduction takes 8-bit BGR or grey images");
    const int cols = image.cols / kFactor, rows = image.rows / kFactor;
    const int width = cols * kFactor * ch;  // bytes of a row that whole blocks cover
    thread_local cv::Mat block;  // block means before smoothing (smoothing in place would copy)
    block.create(rows, cols, CV_32F);
    // Sums over a block's rows per byte (at most kFactor * 255), then over its columns.
    static_assert(kFactor == 4, "the row sums below add four rows");
    thread_local std::vector<std::uint16_t> column;
    column.resize(static_cast<std::size_t>(width));
    std::uint16_t* c = column.data();
    constexpr float kBlock = 1.0f / (kFactor * kFactor);
    const float weight[3] = {0.114f * kBlock, 0.587f * kBlock, 0.299f * kBlock};  // B, G, R
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* r0 = image.ptr<std::uint8_t>(y * kFactor);
        const std::uint8_t* r1 = image.ptr<std::uint8_t>(y * kFactor + 1);
        const std::uint8_t* r2 = image.ptr<std::uint8_t>(y * kFactor + 2);
        const std::uint8_t* r3 = image.ptr<std::uint8_t>(y * kFactor + 3);
        int i = 0;
#if CV_SIMD128
        for (; i + 16 <= width; i += 16) {
            cv::v_uint16x8 a0, a1, b0, b1, c0, c1, d0, d1;
            cv::v_expand(cv::v_load(r0 + i), a0, a1);
            cv::v_expand(cv::v_load(r1 + i), b0, b1);
            cv::v_expand(cv::v_load(r2 + i), c0, c1);
            cv::v_expand(cv::v_load(r3 + i), d0, d1);
            cv::v_store(c + i, (a0 + b0) + (c0 + d0));
            cv::v_store(c + i + 8, (a1 + b1) + (c1 + d1));
        }
#endif
        for (; i < width; ++i) c[i] = static_cast<std::uint16_t>(r0[i] + r1[i] + r2[i] + r3[i]);
        float* o = block.ptr<float>(y);
        if (ch == 3) {
            for (int x = 0; x < cols; ++x) {
                const std::uint16_t* p = c + x * kFactor * 3;
                const int b = p[0] + p[3] + p[6] + p[9], g = p[1] + p[4] + p[7] + p[10], r = p[2] + p[5] + p[8] + p[11];
                o[x] = weight[0] * static_cast<float>(b) + weight[1] * static_cast<float>(g) +
                       weight[2] * static_cast<float>(r);
            }
        } else {
            for (int x = 0; x < cols; ++x) {
                const std::uint16_t* p = c + x * kFactor;
                o[x] = kBlock * static_cast<float>(p[0] + p[1] + p[2] + p[3]);
            }
        }
    }
    cv::GaussianBlur(block, out, cv::Size(0, 0), kSigma);
    for (int y = 0; y < out.rows; ++y) {  // values are >= 0: adding a half and truncating rounds
        float* o = out.ptr<float>(y);
        for (int x = 0; x < out.cols; ++x) o[x] = static_cast<float>(static_cast<int>(o[x] * kGrid + 0.5f)) * (1.0f / kGrid);
    }
}

CoarseTemplate coarse_template(const cv::Mat& bgr, int edge) {
    CoarseTemplate t;
    cv::Mat s;
    shrink(bgr, s);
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
    shrink(bgr, small);
    cv::integral(small, sum, sqsum, CV_64F, CV_64F);
    const cv::Size size(cv::getOptimalDFTSize(small.cols), cv::getOptimalDFTSize(small.rows));
    if (size == small.size()) {
        padded = small;
    } else {
        if (padded.data == small.data) padded = cv::Mat();
        padded.create(size, CV_32F);
        padded.setTo(0);
        small.copyTo(padded(cv::Rect(0, 0, small.cols, small.rows)));
    }
    cv::dft(padded, spectrum, 0, small.rows);
}

double ReducedImage::flat_floor() const {
    const double energy = sqsum.empty() ? 0 : sqsum.at<double>(sqsum.rows - 1, sqsum.cols - 1);
    return std::max(kFlatShare * kFlatShare * energy, 1e-6);
}

// The windows' variances in doubles (sums of up to a few thousand squares of 8-bit means), their
// inverse square roots in floats as the scores use them.
void ReducedImage::inverse_deviations(int tw, int th, cv::Mat& out) const {
    const int rows = small.rows - th + 1, cols = small.cols - tw + 1;
    out.create(rows, cols, CV_32F);
    const double inv_n = 1 / (static_cast<double>(tw) * th);
    const float floor = static_cast<float>(flat_floor());
    for (int y = 0; y < rows; ++y) {
        float* o = out.ptr<float>(y);
        const double* s0 = sum.ptr<double>(y);
        const double* s1 = sum.ptr<double>(y + th);
        const double* q0 = sqsum.ptr<double>(y);
        const double* q1 = sqsum.ptr<double>(y + th);
        for (int x = 0; x < cols; ++x) {
            const double sw = (s1[x + tw] - s1[x]) - (s0[x + tw] - s0[x]);
            const double sw2 = (q1[x + tw] - q1[x]) - (q0[x + tw] - q0[x]);
            const float var = static_cast<float>(sw2 - sw * sw * inv_n);
            o[x] = var > floor ? 1.0f / std::sqrt(var) : 0.0f;
        }
    }
}

void coarse_spectrum(const CoarseTemplate& t, cv::Size size, cv::Mat& out) {
    out.create(size, CV_32F);
    out.setTo(0);
    t.small.copyTo(out(cv::Rect(0, 0, t.small.cols, t.small.rows)));
    cv::dft(out, out, 0, t.small.rows);
}

void Peaks::reset(cv::Mat& scores) {
    scores_ = scores;
    max_.assign(static_cast<std::size_t>(scores.rows), 0.0f);
    at_.assign(static_cast<std::size_t>(scores.rows), 0);
    for (int y = 0; y < scores.rows; ++y) scan(y);
}

void Peaks::scan(int row) {
    const float* p = scores_.ptr<float>(row);
    float best = p[0];
    int at = 0;
    for (int x = 1; x < scores_.cols; ++x)
        if (p[x] > best) best = p[x], at = x;
    max_[static_cast<std::size_t>(row)] = best;
    at_[static_cast<std::size_t>(row)] = at;
}

std::pair<float, cv::Point> Peaks::top() const {
    if (max_.empty()) return {-std::numeric_limits<float>::infinity(), cv::Point()};
    std::size_t row = 0;
    for (std::size_t y = 1; y < max_.size(); ++y)
        if (max_[y] > max_[row]) row = y;
    return {max_[row], cv::Point(at_[row], static_cast<int>(row))};
}

void Peaks::suppress(cv::Rect area, float value) {
    area &= cv::Rect(0, 0, scores_.cols, scores_.rows);
    if (area.empty()) return;
    scores_(area).setTo(value);
    for (int y = area.y; y < area.y + area.height; ++y) scan(y);
}

void coarse_scores(const ReducedImage& image, const CoarseTemplate& t, const cv::Mat& spectrum,
                   const cv::Mat& inverse, Scratch& buf) {
    const int rows = image.small.rows - t.small.rows + 1, cols = image.small.cols - t.small.cols + 1;
    cv::mulSpectrums(image.spectrum, spectrum, buf.coarse_product, 0, true);
    cv::dft(buf.coarse_product, buf.coarse_corr, cv::DFT_INVERSE | cv::DFT_SCALE | cv::DFT_REAL_OUTPUT, rows);
    buf.coarse.create(rows, cols, CV_32F);
    const float scale = static_cast<float>(1 / t.norm);
    for (int y = 0; y < rows; ++y) {
        const float* num = buf.coarse_corr.ptr<float>(y);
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
    // The area's channels as floats, each in its own buffer padded with zeros to the transform size.
    for (cv::Mat& p : buf.planes)
        if (p.size() != size || p.type() != CV_32F) p.create(size, CV_32F);
    for (int y = 0; y < region.height; ++y) {
        const std::uint8_t* a = area.ptr<std::uint8_t>(y);
        float* p0 = buf.planes[0].ptr<float>(y);
        float* p1 = buf.planes[1].ptr<float>(y);
        float* p2 = buf.planes[2].ptr<float>(y);
        for (int x = 0; x < region.width; ++x, a += 3) {
            p0[x] = a[0];
            p1[x] = a[1];
            p2[x] = a[2];
        }
        for (cv::Mat& p : buf.planes) std::fill(p.ptr<float>(y) + region.width, p.ptr<float>(y) + size.width, 0.0f);
    }
    for (cv::Mat& p : buf.planes) p.rowRange(region.height, size.height).setTo(0);
    for (std::size_t c = 0; c < 3; ++c) {
        cv::Mat& p = buf.planes[c];
        cv::dft(p, p, 0, region.height);
        if (c == 0) {
            cv::mulSpectrums(p, spectra[0], buf.product, 0, true);
        } else {
            cv::mulSpectrums(p, spectra[c], p, 0, true);
            buf.product += p;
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

BlockTemplate block_template(const FullTemplate& t) {
    BlockTemplate b;
    b.cols = t.full.cols / kBlock;
    b.rows = t.full.rows / kBlock;
    constexpr double kArea = kBlock * kBlock;
    double kept = 0;  // squared norm of the block means
    for (int c = 0; c < 3; ++c) {
        auto& sums = b.sums[static_cast<std::size_t>(c)];
        sums.assign(static_cast<std::size_t>(b.cols) * b.rows, 0.0);
        for (int by = 0; by < b.rows; ++by)
            for (int bx = 0; bx < b.cols; ++bx) {
                std::int64_t s = 0;
                for (int y = 0; y < kBlock; ++y) {
                    const std::uint8_t* p = t.full.ptr<std::uint8_t>(by * kBlock + y) + bx * kBlock * 3 + c;
                    for (int x = 0; x < kBlock; ++x) s += p[x * 3];
                }
                const double centred = static_cast<double>(s) - kArea * t.mean[c];
                sums[static_cast<std::size_t>(by) * b.cols + bx] = centred / kArea;
                b.total[c] += centred;
                kept += centred * centred / kArea;
            }
    }
    b.rest = std::max(t.norm * t.norm - kept, 0.0);
    return b;
}

// With P the projection on functions constant over each whole block (0 elsewhere), T the template
// and W the window, both less their channel means: <T, W> = <PT, PW> + <T - PT, W - PW>, and the
// second term is at most |T - PT| |W - PW|, where |W - PW|^2 = |W|^2 - |PW|^2.
double refine_bound(const cv::Mat& image, const FullTemplate& t, const BlockTemplate& b, cv::Rect places,
                    Scratch& buf) {
    const int tw = t.full.cols, th = t.full.rows, pw = places.width, ph = places.height;
    const cv::Rect region(places.tl(), cv::Size(pw + tw - 1, ph + th - 1));
    const cv::Mat area = image(region);
    constexpr int kArea = kBlock * kBlock;
    constexpr int kLanes = 8;  // places per pass of the block correlation
    const int rows = b.rows, cols = b.cols, nb = rows * cols;
    const bool tiled = cols * kBlock == tw && rows * kBlock == th;
    if (nb == 0) return 1;  // no whole block: nothing to bound with

    // Block sums of each channel at every corner the places' blocks start from, one plane per
    // channel, padded on the right so that a pass over kLanes places never reads past a row.
    const int bw = pw + kBlock * std::max(cols - 1, 0), bh = ph + kBlock * std::max(rows - 1, 0);
    const int width = region.width * 3;
    buf.block_column.assign(static_cast<std::size_t>(width), 0);
    std::uint16_t* col = buf.block_column.data();  // at most kBlock * 255; updates wrap back into range
    for (cv::Mat& plane : buf.blocks) {
        plane.create(bh, bw + kLanes, CV_64F);
        plane.colRange(bw, bw + kLanes).setTo(0);
    }
    for (int y = 0; y < bh; ++y) {
        int i = 0;
        if (y == 0) {
            for (int r = 0; r < kBlock; ++r) {
                const std::uint8_t* p = area.ptr<std::uint8_t>(r);
                for (i = 0; i < width; ++i) col[i] = static_cast<std::uint16_t>(col[i] + p[i]);
            }
        } else {
            const std::uint8_t* in = area.ptr<std::uint8_t>(y + kBlock - 1);
            const std::uint8_t* out = area.ptr<std::uint8_t>(y - 1);
#if CV_SIMD128
            for (; i + 16 <= width; i += 16) {
                cv::v_uint16x8 a0, a1, d0, d1;
                cv::v_expand(cv::v_load(in + i), a0, a1);
                cv::v_expand(cv::v_load(out + i), d0, d1);
                cv::v_store(col + i, cv::v_load(col + i) + a0 - d0);
                cv::v_store(col + i + 8, cv::v_load(col + i + 8) + a1 - d1);
            }
#endif
            for (; i < width; ++i) col[i] = static_cast<std::uint16_t>(col[i] + in[i] - out[i]);
        }
        for (int c = 0; c < 3; ++c) {
            double* o = buf.blocks[static_cast<std::size_t>(c)].ptr<double>(y);
            int s = 0;
            for (int x = 0; x < kBlock; ++x) s += col[x * 3 + c];
            o[0] = s;
            for (int x = 1; x < bw; ++x) {
                s += col[(x + kBlock - 1) * 3 + c] - col[(x - 1) * 3 + c];
                o[x] = s;
            }
        }
    }

    // Per place, the block sums' correlation with the template's, kLanes places at a time.
    buf.low.create(ph, pw + kLanes, CV_64F);
    for (int y = 0; y < ph; ++y) {
        double* low = buf.low.ptr<double>(y);
        for (int x0 = 0; x0 < pw; x0 += kLanes) {
#if CV_SIMD128_64F
            cv::v_float64x2 a0 = cv::v_setzero_f64(), a1 = a0, a2 = a0, a3 = a0;
            for (int c = 0; c < 3; ++c) {
                const cv::Mat& plane = buf.blocks[static_cast<std::size_t>(c)];
                const double* ts = b.sums[static_cast<std::size_t>(c)].data();
                for (int by = 0; by < rows; ++by) {
                    const double* w = plane.ptr<double>(y + by * kBlock) + x0;
                    for (int bx = 0; bx < cols; ++bx, ++ts, w += kBlock) {
                        const cv::v_float64x2 k = cv::v_setall_f64(*ts);
                        a0 = cv::v_fma(cv::v_load(w), k, a0);
                        a1 = cv::v_fma(cv::v_load(w + 2), k, a1);
                        a2 = cv::v_fma(cv::v_load(w + 4), k, a2);
                        a3 = cv::v_fma(cv::v_load(w + 6), k, a3);
                    }
                }
            }
            cv::v_store(low + x0, a0);
            cv::v_store(low + x0 + 2, a1);
            cv::v_store(low + x0 + 4, a2);
            cv::v_store(low + x0 + 6, a3);
#else
            double a[kLanes] = {};
            for (int c = 0; c < 3; ++c) {
                const cv::Mat& plane = buf.blocks[static_cast<std::size_t>(c)];
                const double* ts = b.sums[static_cast<std::size_t>(c)].data();
                for (int by = 0; by < rows; ++by) {
                    const double* w = plane.ptr<double>(y + by * kBlock) + x0;
                    for (int bx = 0; bx < cols; ++bx, ++ts, w += kBlock)
                        for (int k = 0; k < kLanes; ++k) a[k] += *ts * w[k];
                }
            }
            std::copy(a, a + kLanes, low + x0);
#endif
        }
    }

    // Per place, over the lattice of its whole blocks: the sum of the block sums' squares over the
    // channels and (unless the blocks cover the template) each channel's sum. Down the block rows
    // first, then along.
    const int lattices = tiled ? 1 : 4;
    buf.block_squares.create(ph * lattices, bw, CV_64F);
    buf.block_squares.setTo(0);
    for (int y = 0; y < ph; ++y)
        for (int by = 0; by < rows; ++by) {
            const int r = y + by * kBlock;
            const double* p0 = buf.blocks[0].ptr<double>(r);
            const double* p1 = buf.blocks[1].ptr<double>(r);
            const double* p2 = buf.blocks[2].ptr<double>(r);
            double* q = buf.block_squares.ptr<double>(y);
            for (int x = 0; x < bw; ++x) q[x] += p0[x] * p0[x] + p1[x] * p1[x] + p2[x] * p2[x];
            if (!tiled)
                for (int c = 0; c < 3; ++c) {
                    const double* p = buf.blocks[static_cast<std::size_t>(c)].ptr<double>(r);
                    double* f = buf.block_squares.ptr<double>((c + 1) * ph + y);
                    for (int x = 0; x < bw; ++x) f[x] += p[x];
                }
        }
    auto along = [&](int lattice, int y, int x) {
        const double* q = buf.block_squares.ptr<double>(lattice * ph + y) + x;
        double s = 0;
        for (int bx = 0; bx < cols; ++bx) s += q[bx * kBlock];
        return s;
    };

    // Window sums per channel and squares, from sums over the template's rows per byte moving down
    // the places' rows; then the bound per place.
    // At most th * 255^2 per byte; updates wrap back into range.
    buf.window_column.assign(static_cast<std::size_t>(width) * 2, 0);
    std::uint32_t* wcol = buf.window_column.data();
    std::uint32_t* sq = wcol + width;
    const double n = static_cast<double>(tw) * th;
    const std::size_t span = static_cast<std::size_t>(tw) * 3;
    double best = -std::numeric_limits<double>::infinity();
    auto add_row = [&](int r, bool add) {
        const std::uint8_t* p = area.ptr<std::uint8_t>(r);
        int i = 0;
#if CV_SIMD128
        for (; i + 16 <= width; i += 16) {
            cv::v_uint16x8 v0, v1;
            cv::v_expand(cv::v_load(p + i), v0, v1);
            cv::v_uint32x4 s0, s1, s2, s3, q0, q1, q2, q3;
            cv::v_expand(v0, s0, s1);
            cv::v_expand(v1, s2, s3);
            cv::v_mul_expand(v0, v0, q0, q1);
            cv::v_mul_expand(v1, v1, q2, q3);
            std::uint32_t* c = wcol + i;
            std::uint32_t* q = sq + i;
            if (add) {
                cv::v_store(c, cv::v_load(c) + s0), cv::v_store(c + 4, cv::v_load(c + 4) + s1);
                cv::v_store(c + 8, cv::v_load(c + 8) + s2), cv::v_store(c + 12, cv::v_load(c + 12) + s3);
                cv::v_store(q, cv::v_load(q) + q0), cv::v_store(q + 4, cv::v_load(q + 4) + q1);
                cv::v_store(q + 8, cv::v_load(q + 8) + q2), cv::v_store(q + 12, cv::v_load(q + 12) + q3);
            } else {
                cv::v_store(c, cv::v_load(c) - s0), cv::v_store(c + 4, cv::v_load(c + 4) - s1);
                cv::v_store(c + 8, cv::v_load(c + 8) - s2), cv::v_store(c + 12, cv::v_load(c + 12) - s3);
                cv::v_store(q, cv::v_load(q) - q0), cv::v_store(q + 4, cv::v_load(q + 4) - q1);
                cv::v_store(q + 8, cv::v_load(q + 8) - q2), cv::v_store(q + 12, cv::v_load(q + 12) - q3);
            }
        }
#endif
        for (; i < width; ++i) {
            const std::uint32_t v = p[i];
            if (add)
                wcol[i] += v, sq[i] += v * v;
            else
                wcol[i] -= v, sq[i] -= v * v;
        }
    };
    for (int y = 0; y < ph; ++y) {
        if (y == 0) {
            for (int r = 0; r < th; ++r) add_row(r, true);
        } else {
            add_row(y + th - 1, true);
            add_row(y - 1, false);
        }
        std::int64_t sw[3] = {}, sw2 = 0;
        for (std::size_t i = 0; i < span; ++i) sw[i % 3] += wcol[i], sw2 += sq[i];
        const double* low_row = buf.low.ptr<double>(y);
        for (int x = 0; x < pw; ++x) {
            if (x > 0) {
                const std::size_t in = static_cast<std::size_t>(x - 1) * 3 + span, out = static_cast<std::size_t>(x - 1) * 3;
                for (std::size_t c = 0; c < 3; ++c) {
                    sw[c] += static_cast<std::int64_t>(wcol[in + c]) - wcol[out + c];
                    sw2 += static_cast<std::int64_t>(sq[in + c]) - sq[out + c];
                }
            }
            double window = static_cast<double>(sw2);  // |W|^2, W less its channel means
            double blocks = along(0, y, x) / kArea;    // |PW|^2
            double low = low_row[x];                   // <PT, PW>
            for (int c = 0; c < 3; ++c) {
                const double sum = static_cast<double>(sw[c]), mean = sum / n;
                const double whole = tiled ? sum : along(c + 1, y, x);  // over the whole blocks
                window -= sum * mean;
                blocks += mean * (static_cast<double>(kArea) * nb * mean - 2 * whole);
                low -= mean * b.total[c];
            }
            if (!(window > 0)) {  // a flat window scores 0
                best = std::max(best, 0.0);
                continue;
            }
            const double rest = std::max(window - blocks, 0.0);
            best = std::max(best, (low + std::sqrt(b.rest * rest)) / (t.norm * std::sqrt(window)));
        }
    }
    return best;
}

}  // namespace kv::template_search
