#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace kv {

// PNG and JPEG files through libpng and libjpeg-turbo, with the pixel layouts OpenCV's own
// readers give (BGR, BGRA, grey; 8 bits, or 16 from a 16-bit PNG read unchanged). The programs
// use this instead of OpenCV's image codecs, whose library drags a large stack of formats into
// every program's start-up. Stateless; safe on any thread.
class ImageCodec {
public:
    // What a decoded image holds; the values are those of OpenCV's IMREAD_COLOR,
    // IMREAD_GRAYSCALE and IMREAD_UNCHANGED, so callers may pass either.
    enum Mode : int { kUnchanged = -1, kGrayscale = 0, kColor = 1 };

    // The largest picture decoded: twice the pixels of an 8K screen (7680x4320), no side over
    // 65535 (a notification's merged screenshots are that tall). A file declaring more is refused
    // before anything is allocated for its pixels.
    static constexpr std::int64_t kMaxPixels = 2LL * 7680 * 4320;
    static constexpr std::uint32_t kMaxSide = 65535;
    static bool size_allowed(std::uint64_t width, std::uint64_t height) {
        return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
               width * height <= static_cast<std::uint64_t>(kMaxPixels);
    }

    // An empty Mat when the bytes are no PNG or JPEG, cannot be decoded (a truncated file
    // included) or declare more pixels than kMaxPixels.
    static cv::Mat decode(const void* data, std::size_t size, int mode = kColor);
    static cv::Mat decode(const std::string& bytes, int mode = kColor) {
        return decode(bytes.data(), bytes.size(), mode);
    }
    static cv::Mat decode(const std::vector<unsigned char>& bytes, int mode = kColor) {
        return decode(bytes.data(), bytes.size(), mode);
    }
    // The same pixels written into `out`, whose memory is used again when it already has the
    // image's size and type (a frame kept for the next capture); otherwise `out` is made anew.
    // False, with `out` in no defined state, where decode() gives an empty Mat.
    static bool decode_into(const void* data, std::size_t size, cv::Mat& out, int mode = kColor);

    // 8-bit grey, BGR or BGRA in; throws std::runtime_error on anything else.
    static std::vector<unsigned char> encode_png(const cv::Mat& image);
    // 8-bit grey or BGR in (quality 0-100, optimised Huffman tables when `optimize`); throws
    // std::runtime_error on anything else.
    static std::vector<unsigned char> encode_jpeg(const cv::Mat& image, int quality = 95, bool optimize = false);

    // Reads a file through its bytes (non-ASCII paths work); an empty Mat when it cannot be read
    // or decoded.
    static cv::Mat read(const std::filesystem::path& path, int mode = kColor);
    // Writes PNG or JPEG by the file's extension (.png, .jpg, .jpeg); throws on failure.
    static void write(const std::filesystem::path& path, const cv::Mat& image);
};

}  // namespace kv
