// PNG and JPEG through libpng and libjpeg-turbo give the pixels OpenCV's own readers gave (the
// tests still have those to compare with), and what is written reads back.
#include "utils/image_codec.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace kv {
namespace {

// The seed is fixed, so two calls with the same type and size give identical pixels and a failure
// repeats. RNG's upper bound is exclusive: 256 covers 0 to 255 and 65536 covers 0 to 65535. The
// parameters take width first, while cv::Mat takes rows first.
cv::Mat pattern(int type, int w = 37, int h = 23) {
    cv::Mat m(h, w, type);
    cv::RNG rng(7);
    rng.fill(m, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
    return m;
}

// Type and size are compared first because cv::norm throws on arrays that differ in either; the &&
// keeps it from being called then. A NORM_INF of 0 means no channel of any pixel differs.
bool same(const cv::Mat& a, const cv::Mat& b) {
    return a.type() == b.type() && a.size() == b.size() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::string describe(const cv::Mat& m) {
    return std::to_string(m.cols) + "x" + std::to_string(m.rows) + " type " + std::to_string(m.type());
}

// Eight sources, each encoded by OpenCV and decoded in three modes, make 24 exact comparisons
// between the two decoders.
TEST(ImageCodec, DecodesPngAsOpenCvDid) {
    struct Source {
        const char* name;
        cv::Mat image;
        std::vector<int> params;
    };
    cv::Mat transparent = pattern(CV_8UC4);
    // Alpha becomes fully clear or fully opaque: 127 turns into 0 and 128 into 255. forEach may
    // run on several threads, which is fine here as the lambda touches only its own pixel.
    transparent.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = p[3] < 128 ? 0 : 255; });
    cv::Mat opaque = pattern(CV_8UC4);
    opaque.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    const Source sources[] = {
        {"grey", pattern(CV_8UC1), {}},
        {"bgr", pattern(CV_8UC3), {}},
        {"bgra", transparent, {}},
        {"bgra opaque", opaque, {}},
        {"grey 16-bit", pattern(CV_16UC1), {}},
        {"bgr 16-bit", pattern(CV_16UC3), {}},
        {"bgr paletted", pattern(CV_8UC3) / 64 * 64, {cv::IMWRITE_PNG_STRATEGY, cv::IMWRITE_PNG_STRATEGY_DEFAULT}},
        {"grey 1-bit", pattern(CV_8UC1) > 128, {cv::IMWRITE_PNG_BILEVEL, 1}},
    };
    for (const auto& s : sources) {
        std::vector<unsigned char> png;
        // ASSERT leaves the whole test when encoding fails, since there would be nothing to
        // decode; the EXPECT further down lets the remaining modes and sources run.
        ASSERT_TRUE(cv::imencode(".png", s.image, png, s.params)) << s.name;
        for (const int mode : {cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE, cv::IMREAD_UNCHANGED}) {
            const cv::Mat want = cv::imdecode(png, mode);
            const cv::Mat got = ImageCodec::decode(png, mode);
            EXPECT_TRUE(same(got, want)) << s.name << " mode " << mode << ": " << describe(got) << " vs "
                                         << describe(want);
        }
    }
}

TEST(ImageCodec, DecodesJpegAsOpenCvDid) {
    cv::Mat colour(90, 120, CV_8UC3);
    cv::RNG rng(3);
    rng.fill(colour, cv::RNG::UNIFORM, 0, 256);
    // Blurring turns the random noise into a smooth picture before it is compressed.
    cv::GaussianBlur(colour, colour, cv::Size(7, 7), 0);
    cv::Mat grey;
    cv::cvtColor(colour, grey, cv::COLOR_BGR2GRAY);
    for (const cv::Mat& src : {colour, grey}) {
        std::vector<unsigned char> jpg;
        ASSERT_TRUE(cv::imencode(".jpg", src, jpg));
        for (const int mode : {cv::IMREAD_COLOR, cv::IMREAD_GRAYSCALE, cv::IMREAD_UNCHANGED}) {
            const cv::Mat want = cv::imdecode(jpg, mode);
            const cv::Mat got = ImageCodec::decode(jpg, mode);
            // Type and size must match before the norm below, which would throw on a mismatch
            // instead of reporting which mode failed.
            ASSERT_EQ(got.type(), want.type()) << src.channels() << " channels, mode " << mode;
            ASSERT_EQ(got.size(), want.size());
            // Same decoder underneath; colour conversion of grey output may round differently.
            EXPECT_LE(cv::norm(got, want, cv::NORM_INF), 1) << src.channels() << " channels, mode " << mode;
        }
    }
}

TEST(ImageCodec, WrittenFilesReadBack) {
    test::TempDir dir;
    const cv::Mat bgr = pattern(CV_8UC3, 64, 48);
    const cv::Mat bgra = pattern(CV_8UC4, 64, 48);
    const cv::Mat grey = pattern(CV_8UC1, 64, 48);
    // PNG is lossless, in any folder name.
    for (const auto& [name, image] :
         {std::pair{"彩色 截图.png", bgr}, std::pair{"alpha.PNG", bgra}, std::pair{"grey.png", grey}}) {
        // The folder and one file name hold non-ASCII characters, another has an upper-case
        // extension. The folder is made on the first pass; later passes find it there, which
        // create_directories accepts.
        const auto path = dir.path() / "图片" / name;
        std::filesystem::create_directories(path.parent_path());
        ImageCodec::write(path, image);
        // kUnchanged keeps the fourth channel of the alpha picture and the single channel of the
        // grey one; same() compares types, so a converted result would fail.
        EXPECT_TRUE(same(ImageCodec::read(path, ImageCodec::kUnchanged), image)) << name;
        // OpenCV reads the encoder's bytes here, so a mistake shared by ImageCodec's own writer
        // and reader would still show.
        std::vector<unsigned char> bytes = ImageCodec::encode_png(image);
        EXPECT_TRUE(same(cv::imdecode(bytes, cv::IMREAD_UNCHANGED), image)) << name << " read by OpenCV";
    }
    // JPEG: a smooth picture comes back close, and closer at higher quality, with larger files.
    cv::Mat smooth;
    cv::GaussianBlur(pattern(CV_8UC3, 160, 120), smooth, cv::Size(9, 9), 0);
    // Starting values that the first quality is sure to beat; after that each pass is measured
    // against the one before, so the qualities must stay in rising order.
    double last_error = 1e9;
    std::size_t last_size = 0;
    for (const int quality : {30, 85, 100}) {
        const auto jpg = ImageCodec::encode_jpeg(smooth, quality, true);
        const cv::Mat back = ImageCodec::decode(jpg);
        ASSERT_EQ(back.size(), smooth.size()) << quality;
        // Mean absolute difference per channel sample: the L1 sum divided by 160 x 120 x 3 =
        // 57600.
        const double error = cv::norm(back, smooth, cv::NORM_L1) / static_cast<double>(smooth.total() * 3);
        EXPECT_LT(error, last_error) << quality;
        EXPECT_GT(jpg.size(), last_size) << quality;
        last_error = error, last_size = jpg.size();
    }
    // After the loop last_error belongs to quality 100, so the best JPEG may be off by less than 2
    // levels of 255 on average.
    EXPECT_LT(last_error, 2.0);
    ImageCodec::write(dir.path() / "shot.jpg", smooth);
    EXPECT_EQ(ImageCodec::read(dir.path() / "shot.jpg").size(), smooth.size());
}

TEST(ImageCodec, DecodesIntoAKeptFrameWithTheSamePixels) {
    const std::vector<unsigned char> jpg = ImageCodec::encode_jpeg(pattern(CV_8UC3, 64, 48), 100);
    const std::vector<unsigned char> png = ImageCodec::encode_png(pattern(CV_8UC4, 64, 48));
    struct Case {
        const char* name;
        const std::vector<unsigned char>& bytes;
        int mode;
        cv::Mat frame;
        bool kept;  // the frame's own memory holds the pixels
    };
    // cv::Mat takes rows first, so 48, 64 matches the 64 wide, 48 high pictures encoded above.
    const Case cases[] = {
        {"jpeg into a frame of its size", jpg, ImageCodec::kColor, cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(9)), true},
        {"png into a frame of its size", png, ImageCodec::kUnchanged, cv::Mat(48, 64, CV_8UC4), true},
        {"jpeg into a frame of another size", jpg, ImageCodec::kColor, cv::Mat(1080, 1920, CV_8UC3), false},
        {"jpeg into a frame of another type", jpg, ImageCodec::kColor, cv::Mat(48, 64, CV_8UC1), false},
        {"jpeg into no frame", jpg, ImageCodec::kColor, cv::Mat(), false},
    };
    for (const auto& c : cases) {
        // Copying a cv::Mat shares its pixels. The table entry therefore keeps the old buffer
        // alive during the decode, and a newly allocated one cannot land on the same address and
        // pass for a kept frame. With no frame, memory is null.
        cv::Mat frame = c.frame;
        const uchar* memory = frame.data;
        ASSERT_TRUE(ImageCodec::decode_into(c.bytes.data(), c.bytes.size(), frame, c.mode)) << c.name;
        EXPECT_TRUE(same(frame, ImageCodec::decode(c.bytes, c.mode))) << c.name;
        EXPECT_EQ(frame.data == memory, c.kept) << c.name;
    }
    cv::Mat frame(48, 64, CV_8UC3);
    const std::string text = "not a picture";
    EXPECT_FALSE(ImageCodec::decode_into(text.data(), text.size(), frame));
    // Only the first 40 bytes are offered, so the JPEG breaks off early and must be reported as a
    // failure.
    EXPECT_FALSE(ImageCodec::decode_into(jpg.data(), 40, frame));
}

// A PNG of an IHDR chunk alone: `width` x `height`, 16-bit RGBA.
std::vector<unsigned char> png_header_only(std::uint32_t width, std::uint32_t height) {
    // PNG stores integers with the highest byte first: 13 is written as 00 00 00 0d.
    auto be32 = [](std::vector<unsigned char>& out, std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
    };
    std::vector<unsigned char> chunk = {'I', 'H', 'D', 'R'};
    be32(chunk, width);
    be32(chunk, height);
    // Bit depth 16 and colour type 6 (RGBA), then compression, filter and interlace methods, all
    // 0.
    chunk.insert(chunk.end(), {16, 6, 0, 0, 0});
    std::uint32_t crc = 0xffffffffu;
    for (unsigned char c : chunk) {
        crc ^= c;
        // Bitwise CRC-32. 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so
        // the polynomial is applied only for a set bit.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length counts the data alone: chunk holds 17 bytes, 4 of them the type. The CRC covers
    // type and data but not the length.
    be32(out, 13);
    out.insert(out.end(), chunk.begin(), chunk.end());
    be32(out, crc ^ 0xffffffffu);
    // An IDAT of a few zero bytes: enough for a reader that allocates first and reads after.
    be32(out, 2);
    const unsigned char idat[] = {'I', 'D', 'A', 'T', 0x78, 0x9c};
    out.insert(out.end(), std::begin(idat), std::end(idat));
    be32(out, 0);
    return out;
}

// A small real JPEG whose frame header declares `width` x `height`.
std::vector<unsigned char> jpeg_declaring(std::uint16_t width, std::uint16_t height) {
    std::vector<unsigned char> jpg = ImageCodec::encode_jpeg(pattern(CV_8UC3, 16, 16));
    // The bound i + 8 keeps the furthest write below inside the buffer. Only the first FF C0
    // marker is patched; without one the bytes are returned unchanged.
    for (std::size_t i = 0; i + 8 < jpg.size(); ++i)
        if (jpg[i] == 0xFF && jpg[i + 1] == 0xC0) {
            // Two length bytes and one precision byte follow the marker, so the height starts at i
            // + 5 and the width at i + 7, high byte first. A height of 4320 (0x10E0) is stored as
            // 10 E0.
            jpg[i + 5] = static_cast<unsigned char>(height >> 8);
            jpg[i + 6] = static_cast<unsigned char>(height & 0xff);
            jpg[i + 7] = static_cast<unsigned char>(width >> 8);
            jpg[i + 8] = static_cast<unsigned char>(width & 0xff);
            break;
        }
    return jpg;
}

TEST(ImageCodec, RefusesWhatItCannotRead) {
    test::TempDir dir;
    std::vector<unsigned char> png = ImageCodec::encode_png(pattern(CV_8UC3));
    const std::vector<unsigned char> truncated(png.begin(), png.begin() + static_cast<long>(png.size() / 2));
    const std::string text = "not a picture";
    EXPECT_TRUE(ImageCodec::decode(truncated).empty());
    EXPECT_TRUE(ImageCodec::decode(text).empty());
    EXPECT_TRUE(ImageCodec::decode(std::string()).empty());
    std::vector<unsigned char> jpg = ImageCodec::encode_jpeg(pattern(CV_8UC3));
    jpg.resize(40);
    EXPECT_TRUE(ImageCodec::decode(jpg).empty());
    // Sizes past the bound are refused before their pixels are allocated (a 65536x65536 16-bit
    // RGBA header once made OpenCV throw out of decode; a JPEG declaring 30472x52855 took
    // seconds and gigabytes to fill in grey); a truncated JPEG is no picture, as a PNG is not.
    for (int mode : {ImageCodec::kUnchanged, ImageCodec::kColor, ImageCodec::kGrayscale}) {
        SCOPED_TRACE(mode);
        EXPECT_TRUE(ImageCodec::decode(png_header_only(65536, 65536), mode).empty());
        // 16384 x 16384 pixels of 8 bytes come to 2 GiB.
        EXPECT_TRUE(ImageCodec::decode(png_header_only(16384, 16384), mode).empty());
        // A modest size, refused because the file has no pixel data to fill it.
        EXPECT_TRUE(ImageCodec::decode(png_header_only(100, 100), mode).empty());
        EXPECT_TRUE(ImageCodec::decode(jpeg_declaring(30472, 52855), mode).empty());
        // The scan data still covers just 16x16, so it runs out long before the declared size is
        // filled.
        EXPECT_TRUE(ImageCodec::decode(jpeg_declaring(7680, 4320), mode).empty());
        // The control case: patching in the true size must still decode, which ties the refusals
        // above to the declared dimensions and not to the patching.
        EXPECT_FALSE(ImageCodec::decode(jpeg_declaring(16, 16), mode).empty());
    }
    EXPECT_TRUE(ImageCodec::read(dir.path() / "missing.png").empty());
    // Reading reports failure with an empty image, while writing and encoding throw: for an
    // extension such as .bmp, for four channels in a JPEG and for an empty image.
    EXPECT_THROW(ImageCodec::write(dir.path() / "x.bmp", pattern(CV_8UC3)), std::runtime_error);
    EXPECT_THROW(ImageCodec::encode_jpeg(pattern(CV_8UC4)), std::runtime_error);
    EXPECT_THROW(ImageCodec::encode_png(cv::Mat()), std::runtime_error);
}

}  // namespace
}  // namespace kv
