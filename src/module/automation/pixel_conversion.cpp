#include "module/automation/pixel_conversion.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KV_SHUFFLE_ROWS 1
#endif

namespace kv {

namespace {

#ifdef KV_SHUFFLE_ROWS
// 16 pixels per step: each 16-byte load loses its four X bytes in one shuffle, and the four
// 12-byte results are packed into three stores. OpenCV's generic channel split and merge for
// the same conversion takes several times the instructions per pixel.
__attribute__((target("ssse3"))) void shuffle_rows(const cv::Mat& src, cv::Mat& dst, int begin, int end) {
    const __m128i drop_x = _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
    const int width = src.cols;
    for (int y = begin; y < end; ++y) {
        const std::uint8_t* s = src.ptr<std::uint8_t>(y);
        std::uint8_t* d = dst.ptr<std::uint8_t>(y);
        int x = 0;
        for (; x + 16 <= width; x += 16, s += 64, d += 48) {
            const __m128i a = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), drop_x);
            const __m128i b = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), drop_x);
            const __m128i c = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), drop_x);
            const __m128i e = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), drop_x);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), _mm_or_si128(a, _mm_slli_si128(b, 12)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16),
                             _mm_or_si128(_mm_srli_si128(b, 4), _mm_slli_si128(c, 8)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32),
                             _mm_or_si128(_mm_srli_si128(c, 8), _mm_slli_si128(e, 4)));
        }
        for (; x < width; ++x, s += 4, d += 3) {
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
        }
    }
}

bool can_shuffle() {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3;
}
#endif

// The conversion split over OpenCV's threads (`split`) or on the calling thread alone.
void convert_bgrx_to_bgr(const cv::Mat& bgrx, cv::Mat& bgr, bool split) {
    CV_Assert(bgrx.type() == CV_8UC4 && bgr.type() == CV_8UC3 && bgrx.size() == bgr.size());
#ifdef KV_SHUFFLE_ROWS
    if (can_shuffle()) {
        if (!split) {
            shuffle_rows(bgrx, bgr, 0, bgrx.rows);
            return;
        }
        // One stripe per 64k pixels, as OpenCV splits its own conversions: a core that another
        // process holds back then delays only a small part. On two threads or fewer, one stripe per
        // thread: each further hand-over takes a core the display server needs for the next grab.
        // Small crops run on the calling thread.
        const int threads = cv::getNumThreads();
        const double per_64k = static_cast<double>(bgrx.total()) / (1 << 16);
        const double stripes = threads <= 2 ? std::min<double>(threads, per_64k) : per_64k;
        cv::parallel_for_(
            cv::Range(0, bgrx.rows), [&](const cv::Range& rows) { shuffle_rows(bgrx, bgr, rows.start, rows.end); },
            stripes);
        return;
    }
#endif
    cv::cvtColor(bgrx, bgr, cv::COLOR_BGRA2BGR);
}

}  // namespace

void bgrx_to_bgr(const cv::Mat& bgrx, cv::Mat& bgr) {
    convert_bgrx_to_bgr(bgrx, bgr, true);
}

void bgrx_to_bgr_on_this_thread(const cv::Mat& bgrx, cv::Mat& bgr) {
    convert_bgrx_to_bgr(bgrx, bgr, false);
}

}  // namespace kv

#undef KV_SHUFFLE_ROWS
