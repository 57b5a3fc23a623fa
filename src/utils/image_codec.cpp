/*
 * Decodes PNG and JPEG bytes into OpenCV matrices and encodes matrices back, calling libpng and
 * libjpeg directly. Decoding picks the format from the first bytes, while writing a file picks it
 * from the extension. For each format an outer function owns the library's structures and buffers,
 * and an inner one arms setjmp and makes the calls that can fail. A library error jumps back into
 * the inner function, which returns false, and the outer one then cleans up in the same way as
 * after success. Decoding reports failure by false or an empty matrix, encoding by an exception.
 */
#include "utils/image_codec.h"
#include "platform/outside_file.h"

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>
#include <png.h>
// clang-format on

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kv {

namespace {

// Both libraries report errors by longjmp. The functions holding a setjmp below keep only plain
// locals; everything with a destructor belongs to their callers, so no destructor is skipped.

// ---- PNG ----

struct PngSource {
    // A reading position in bytes that the caller keeps. pos never passes size, so the subtraction
    // in png_read_memory cannot wrap around.
    const unsigned char* data;
    std::size_t size;
    std::size_t pos;
};

// libpng expects exactly n bytes or an error. With size 100 and pos 96, a request for 8 exceeds
// the 4 left, and png_error jumps out without returning, so the copy is not reached.
void png_read_memory(png_structp png, png_bytep out, png_size_t n) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (n > src->size - src->pos) png_error(png, "truncated PNG data");
    std::memcpy(out, src->data + src->pos, n);
    src->pos += n;
}

// Replaces libpng's default handler, which prints warnings to stderr.
void png_quiet(png_structp, png_const_charp) {}

// libpng requires that an error handler does not return, so this jumps to the setjmp of png_decode
// or png_encode.
void png_fail(png_structp png, png_const_charp) {
    png_longjmp(png, 1);
}

// The transforms of OpenCV's PNG reader, so that pixels come out exactly as they did before.
bool png_decode(png_structp png, png_infop info, int mode, cv::Mat& out, std::vector<png_bytep>& rows) {
    // Must come before the libpng calls below, since an error in one of them lands here. On false,
    // out may already be allocated and partly filled, so callers have to go by the result and not
    // by the matrix.
    if (setjmp(png_jmpbuf(png))) return false;
    // libpng refuses a wider header itself, before it allocates rows for it.
    png_set_user_limits(png, ImageCodec::kMaxSide, ImageCodec::kMaxSide);
    png_read_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // Checked before the matrix and row table are allocated, so a small file with a huge declared
    // size costs no memory for pixels.
    if (!ImageCodec::size_allowed(width, height)) return false;
    const int color_type = png_get_color_type(png, info);
    const int bit_depth = png_get_bit_depth(png, info);
    // A tRNS chunk gives transparency to a picture that has no alpha channel, so kUnchanged has to
    // treat it as one with alpha.
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    const bool colour_source = (color_type & PNG_COLOR_MASK_COLOR) != 0;
    const bool alpha_source = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    // The channel count wanted, from which the transforms below follow. Under kUnchanged a plain
    // grey picture gives 1, a palette picture 3, and a grey one with transparency 4.
    int channels = 3;
    if (mode == ImageCodec::kGrayscale)
        channels = 1;
    else if (mode == ImageCodec::kUnchanged)
        channels = alpha_source ? 4 : (colour_source ? 3 : 1);
    const bool keep16 = mode == ImageCodec::kUnchanged && bit_depth == 16;

    // Palette indexes and grey samples under 8 bits are widened first, because the matrix takes
    // whole bytes per sample.
    if (color_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (!colour_source && bit_depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (channels == 4) {
        if (trns) png_set_tRNS_to_alpha(png);
    } else {
        png_set_strip_alpha(png);
    }
    // PNG stores 16-bit samples with the high byte first. Keeping them needs a swap to the order
    // of a little-endian machine; otherwise the low byte is dropped.
    if (bit_depth == 16) {
        if (keep16)
            png_set_swap(png);
        else
            png_set_strip_16(png);
    }
    if (channels >= 3) {
        // Reached for grey sources that must become colour, including grey with alpha under
        // kUnchanged. OpenCV expects blue first, hence the reordering after it.
        if (!colour_source) png_set_gray_to_rgb(png);
        png_set_bgr(png);
    } else if (colour_source) {
        // The weights are for red and green, and blue gets the remainder, 0.114. The argument 1
        // asks libpng to convert without a warning or error when the picture is really coloured.
        png_set_rgb_to_gray(png, 1, 0.299, 0.587);
    }
    // Lets png_read_image make all the passes of an interlaced file. It has to be called before
    // the update, which fixes the row layout.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // After the update, info describes the rows as they will be delivered. A mismatch with the
    // matrix type would let libpng write past the end of its rows.
    if (png_get_channels(png, info) != channels || png_get_bit_depth(png, info) != (keep16 ? 16 : 8)) return false;
    try {
        out.create(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(keep16 ? CV_16U : CV_8U, channels));
    } catch (const std::exception&) {
        return false;  // no memory for it: no picture, as promised
    }
    // Filled after out has its final memory, as the pointers go straight into it. Asking the
    // matrix for each row respects any padding between rows.
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = out.ptr<png_byte>(static_cast<int>(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    return true;
}

bool decode_png(const unsigned char* data, std::size_t size, int mode, cv::Mat& out) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) return false;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return false;
    }
    // src and rows live in this frame because libpng keeps pointers to them during png_decode, and
    // because a jump inside that function must not skip the vector's destructor.
    PngSource src{data, size, 0};
    png_set_read_fn(png, &src, png_read_memory);
    std::vector<png_bytep> rows;
    const bool ok = png_decode(png, info, mode, out, rows);
    png_destroy_read_struct(&png, &info, nullptr);
    return ok;
}

void png_write_memory(png_structp png, png_bytep data, png_size_t n) {
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + n);
}

// Output goes to memory, so there is nothing to flush. Without a function here libpng would treat
// the output pointer as a FILE.
void png_flush_memory(png_structp) {}

// Relies on encode_png having checked for 8-bit samples and 1, 3 or 4 channels: what is neither 1
// nor 3 is written as colour with alpha.
bool png_encode(png_structp png, png_infop info, const cv::Mat& image, std::vector<png_bytep>& rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    const int ch = image.channels();
    const int type = ch == 1 ? PNG_COLOR_TYPE_GRAY : ch == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.cols), static_cast<png_uint_32>(image.rows), 8, type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A low zlib level, which favours speed over file size.
    png_set_compression_level(png, 3);
    png_write_info(png, info);
    // The file stores red first, the matrix blue first. libpng reorders its own copy of each row,
    // so the const_cast below does not lead to changes in the caller's picture.
    if (ch >= 3) png_set_bgr(png);
    rows.resize(static_cast<std::size_t>(image.rows));
    for (int y = 0; y < image.rows; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(image.ptr<png_byte>(y));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    return true;
}

// ---- JPEG ----

struct JpegError {
    // Must stay the first member: libjpeg hands back a pointer to mgr, and jpeg_fail casts it to
    // the whole struct to find jump.
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// Replaces libjpeg's default handler, which ends the process. Like the PNG one, it must not
// return.
void jpeg_fail(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// Warnings are dropped, except the end of the picture's data before its last block (the file
// ends, or a marker comes first): libjpeg would fill the rest in grey, decoding every block a
// header declares from no data at all, seconds for a few hundred bytes.
void jpeg_quiet(j_common_ptr info, int level) {
    // Negative levels are warnings, the others trace messages. The two codes picked out here end
    // decoding as a real error would.
    const int code = info->err->msg_code;
    if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) jpeg_fail(info);
}

// Expects info zeroed and info.err set by decode_jpeg, so that an error as early as creation can
// already jump here and the later destroy finds valid fields.
bool jpeg_decode(jpeg_decompress_struct& info, JpegError& err, const unsigned char* data, std::size_t size, int mode,
                 cv::Mat& out) {
    if (setjmp(err.jump)) return false;
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
    // Checked before jpeg_start_decompress, which allocates for the declared size (a whole
    // coefficient image for a progressive file).
    if (!ImageCodec::size_allowed(info.image_width, info.image_height)) return false;
    const bool grey_source = info.jpeg_color_space == JCS_GRAYSCALE;
    // libjpeg does not convert these four-channel pictures to grey or BGR, so they are refused.
    if (info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK) return false;
    const bool grey = mode == ImageCodec::kGrayscale || (mode == ImageCodec::kUnchanged && grey_source);
    // Set between reading the header, which fills in a default, and starting, which fixes the
    // choice. JCS_EXT_BGR is an extension of libjpeg-turbo that delivers OpenCV's order without a
    // second pass.
    info.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
    jpeg_start_decompress(&info);
    if (info.output_components != (grey ? 1 : 3)) return false;
    if (!ImageCodec::size_allowed(info.output_width, info.output_height)) return false;
    try {
        out.create(static_cast<int>(info.output_height), static_cast<int>(info.output_width), grey ? CV_8UC1 : CV_8UC3);
    } catch (const std::exception&) {
        return false;
    }
    // jpeg_read_scanlines advances output_scanline itself, so the loop has no counter of its own.
    // Each row is decoded directly into the matrix.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.ptr<JSAMPLE>(static_cast<int>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    return true;
}

bool decode_jpeg(const unsigned char* data, std::size_t size, int mode, cv::Mat& out) {
    jpeg_decompress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    const bool ok = jpeg_decode(info, err, data, size, mode, out);
    // Runs after success and failure alike and frees what libjpeg allocated, which a jump leaves
    // behind.
    jpeg_destroy_decompress(&info);
    return ok;
}

// libjpeg allocates the output with malloc and leaves freeing it to the caller. The destructor
// does so on each way out of encode_jpeg, including its exceptions.
struct JpegBuffer {
    unsigned char* data = nullptr;
    unsigned long size = 0;
    ~JpegBuffer() { std::free(data); }
};

bool jpeg_encode(jpeg_compress_struct& info, JpegError& err, const cv::Mat& image, int quality, bool optimize,
                 JpegBuffer& buffer) {
    if (setjmp(err.jump)) return false;
    jpeg_create_compress(&info);
    // libjpeg may move to a larger buffer while writing, so it gets the addresses of both fields
    // and updates them when it finishes.
    jpeg_mem_dest(&info, &buffer.data, &buffer.size);
    info.image_width = static_cast<JDIMENSION>(image.cols);
    info.image_height = static_cast<JDIMENSION>(image.rows);
    info.input_components = image.channels();
    info.in_color_space = image.channels() == 1 ? JCS_GRAYSCALE : JCS_EXT_BGR;
    // The order matters: the defaults depend on the input colour space set above and would
    // overwrite a quality or Huffman choice made earlier.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Optimised Huffman tables need an extra pass over the picture, giving a smaller file for more
    // time.
    info.optimize_coding = optimize ? TRUE : FALSE;
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.ptr<JSAMPLE>(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    return true;
}

// The length is tested first, so that short input is not read past its end. is_jpeg does the same.
bool is_png(const unsigned char* d, std::size_t n) {
    return n >= 8 && png_sig_cmp(d, 0, 8) == 0;
}
bool is_jpeg(const unsigned char* d, std::size_t n) {
    return n >= 3 && d[0] == 0xFF && d[1] == 0xD8 && d[2] == 0xFF;
}

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

}  // namespace

// A mode other than kUnchanged and kGrayscale is taken as kColor, so the decoders deal with three
// cases. Null or empty data and unknown formats return false before out is touched.
bool ImageCodec::decode_into(const void* data, std::size_t size, cv::Mat& out, int mode) {
    const auto* d = static_cast<const unsigned char*>(data);
    if (!d || size == 0) return false;
    if (mode != kUnchanged && mode != kGrayscale) mode = kColor;
    if (is_png(d, size)) return decode_png(d, size, mode, out);
    if (is_jpeg(d, size)) return decode_jpeg(d, size, mode, out);
    return false;
}

// Returns a fresh empty matrix on failure, so a partly decoded picture does not reach the caller.
cv::Mat ImageCodec::decode(const void* data, std::size_t size, int mode) {
    cv::Mat out;
    return decode_into(data, size, out, mode) ? out : cv::Mat();
}

std::vector<unsigned char> ImageCodec::encode_png(const cv::Mat& image) {
    const int ch = image.channels();
    if (image.empty() || image.depth() != CV_8U || (ch != 1 && ch != 3 && ch != 4))
        throw std::runtime_error("PNG takes an 8-bit grey, BGR or BGRA picture");
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, png_fail, png_quiet);
    if (!png) throw std::runtime_error("PNG encoder unavailable");
    png_infop info = png_create_info_struct(png);
    std::vector<unsigned char> out;
    std::vector<png_bytep> rows;
    bool ok = false;
    // If info could not be made, ok stays false and the writer is still destroyed below before the
    // exception is thrown.
    if (info) {
        png_set_write_fn(png, &out, png_write_memory, png_flush_memory);
        ok = png_encode(png, info, image, rows);
    }
    png_destroy_write_struct(&png, &info);
    if (!ok) throw std::runtime_error("PNG encoding failed");
    return out;
}

std::vector<unsigned char> ImageCodec::encode_jpeg(const cv::Mat& image, int quality, bool optimize) {
    const int ch = image.channels();
    if (image.empty() || image.depth() != CV_8U || (ch != 1 && ch != 3))
        throw std::runtime_error("JPEG takes an 8-bit grey or BGR picture");
    jpeg_compress_struct info{};
    JpegError err{};
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_fail;
    err.mgr.emit_message = jpeg_quiet;
    JpegBuffer buffer;
    // Quality is brought into range rather than refused: 150 becomes 100 and -5 becomes 0.
    const bool ok = jpeg_encode(info, err, image, std::clamp(quality, 0, 100), optimize, buffer);
    jpeg_destroy_compress(&info);
    if (!ok || !buffer.data) throw std::runtime_error("JPEG encoding failed");
    // Copied, because a vector cannot take over memory from malloc; buffer frees the original on
    // return.
    return std::vector<unsigned char>(buffer.data, buffer.data + buffer.size);
}

// A file that cannot be read, is refused or does not decode gives an empty matrix, so callers test
// for empty() and cannot tell these cases apart.
cv::Mat ImageCodec::read(const std::filesystem::path& path, int mode) {
    std::optional<std::string> bytes;
    try {
        bytes = platform::try_read_regular_file(path, platform::kMaxImageFileBytes);
    } catch (const platform::FileRefused&) {
        return {};  // a device, a FIFO or an oversized file: no picture
    }
    if (!bytes) return {};
    return decode(*bytes, mode);
}

void ImageCodec::write(const std::filesystem::path& path, const cv::Mat& image) {
    const std::string ext = lower_extension(path);
    std::vector<unsigned char> bytes;
    if (ext == ".png")
        bytes = encode_png(image);
    else if (ext == ".jpg" || ext == ".jpeg")
        bytes = encode_jpeg(image);
    else
        throw std::runtime_error("unsupported image file type: " + path.string());
    // Opening truncates the file, so it happens after encoding: a picture that cannot be encoded
    // or an unsupported extension leaves an existing file as it was.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path.string());
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Closing writes out what is still buffered, so a full disk may show up only now. The test
    // after it catches that, as well as a failed write.
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace kv
