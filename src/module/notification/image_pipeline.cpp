/*
 * Turns notification pictures into JPEG bytes: process() decodes one picture, flattens it to 8-bit
 * BGR, shrinks it where needed and encodes it, while merge() stacks several into one column. The
 * merged result holds decoded pixels, so it can go on to process() without being compressed twice.
 * Both read their input through to_mat(), which logs an unreadable picture and returns an empty
 * matrix; process() then gives none, and merge() carries on with the others. Standard exceptions
 * in either method are logged and end as an empty optional.
 */
#include "module/notification/image_pipeline.h"
#include "platform/outside_file.h"

#include <fmt/format.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "module/notification/log_sink.h"
#include "module/notification/notify_text.h"
#include "utils/image_codec.h"

namespace kv {

NotifyImage NotifyImage::from_path(const std::filesystem::path& path) {
    NotifyImage img;
    img.kind = Kind::Path;
    // Only the path is kept. The file is read in to_mat(), so it must still exist when the picture
    // is processed.
    img.data = path.string();
    return img;
}

NotifyImage NotifyImage::from_bytes(std::string bytes) {
    NotifyImage img;
    img.kind = Kind::Bytes;
    img.data = std::move(bytes);
    return img;
}

NotifyImage NotifyImage::from_mat(const cv::Mat& mat) {
    NotifyImage img;
    img.kind = Kind::Decoded;
    // Copying a cv::Mat shares its pixels, so the clone is what keeps later changes by the caller
    // out of this picture. Copies of the NotifyImage then share this one constant matrix.
    img.mat = std::make_shared<const cv::Mat>(mat.clone());
    return img;
}

namespace {

std::string size_text(const cv::Mat& m) { return fmt::format("({}, {})", m.cols, m.rows); }

cv::Mat decode_bytes(const std::string& bytes) {
    if (bytes.empty()) throw std::runtime_error("empty image data");
    cv::Mat m = ImageCodec::decode(bytes, ImageCodec::kUnchanged);
    // The decoder reports failure with an empty matrix; throwing instead gives both callers in
    // to_mat() a single error path.
    if (m.empty()) throw std::runtime_error("unrecognised image data");
    return m;
}

// Decodes any accepted form; an empty picture when it cannot.
cv::Mat to_mat(const NotifyImage& image, LogSink& log) {
    switch (image.kind) {
        case NotifyImage::Kind::Path:
            try {
                return decode_bytes(
                    platform::read_regular_file(std::filesystem::path(image.data), platform::kMaxImageFileBytes));
            } catch (const std::exception& e) {
                log.error(trf("图片读取失败: {error}", fmt::arg("error", e.what())));
                return {};
            }
        case NotifyImage::Kind::Bytes:
            try {
                return decode_bytes(image.data);
            } catch (const std::exception& e) {
                log.error(trf("图片解析失败: {error}", fmt::arg("error", e.what())));
                return {};
            }
        case NotifyImage::Kind::Decoded:
            // The returned matrix shares pixels with the NotifyImage, so the steps after it must
            // write to new matrices and not in place.
            return image.mat ? *image.mat : cv::Mat();
    }
    return {};
}

// 8-bit BGR, with any alpha composited over white.
cv::Mat to_bgr(const cv::Mat& in) {
    cv::Mat m = in;
    if (m.depth() != CV_8U) {
        // Dividing by 257 maps the 16-bit range exactly onto 8 bits: 65535 / 257 = 255. Other
        // depths are not scaled, only clamped to 0..255.
        double scale = m.depth() == CV_16U ? 1.0 / 257 : 1.0;
        m.convertTo(m, CV_8U, scale);
    }
    if (m.channels() == 1) {
        cv::Mat out;
        cv::cvtColor(m, out, cv::COLOR_GRAY2BGR);
        return out;
    }
    if (m.channels() == 4) {
        cv::Mat out(m.size(), CV_8UC3);
        for (int y = 0; y < m.rows; ++y) {
            const auto* s = m.ptr<cv::Vec4b>(y);
            auto* d = out.ptr<cv::Vec3b>(y);
            for (int x = 0; x < m.cols; ++x) {
                int a = s[x][3];
                // Adding 127 before the division rounds to the nearest value. Black at alpha 128
                // gives (0 + 255 * 127 + 127) / 255 = 127; alpha 0 gives pure white and alpha 255
                // leaves the colour as it was.
                for (int c = 0; c < 3; ++c) d[x][c] = static_cast<uchar>((s[x][c] * a + 255 * (255 - a) + 127) / 255);
            }
        }
        return out;
    }
    return m;
}

// Shrinks but does not enlarge, keeping the proportions by using the smaller ratio: 3840x1080
// within 1920x1080 has ratios 0.5 and 1, giving 1920x540. The minimum of 1 matters for very thin
// pictures, whose short side would otherwise round down to 0.
cv::Mat fit_within(const cv::Mat& m, int max_w, int max_h) {
    if (m.cols <= max_w && m.rows <= max_h) return m;
    double scale = std::min(static_cast<double>(max_w) / m.cols, static_cast<double>(max_h) / m.rows);
    int w = std::max(1, static_cast<int>(m.cols * scale));
    int h = std::max(1, static_cast<int>(m.rows * scale));
    cv::Mat out;
    cv::resize(m, out, cv::Size(w, h), 0, 0, cv::INTER_LANCZOS4);
    return out;
}

}  // namespace

std::optional<std::string> ImagePipeline::process(const NotifyImage& image, bool limit_size) {
    try {
        cv::Mat m = to_mat(image, logger_);
        if (m.empty()) return std::nullopt;
        m = to_bgr(m);
        if (limit_size) {
            cv::Mat fitted = fit_within(m, 1920, 1080);
            if (fitted.size() != m.size())
                logger_.debug(trf("图片已调整大小至: {size}", fmt::arg("size", size_text(fitted))));
            m = fitted;
        } else {
            // A merged column of many screenshots can outgrow what JPEG can describe.
            m = fit_within(m, JPEG_MAX_SIDE, JPEG_MAX_SIDE);
        }
        const std::vector<unsigned char> out = ImageCodec::encode_jpeg(m, 85, true);
        logger_.debug(trf("图片压缩完成，大小: {size} KB", fmt::arg("size", fmt::format("{:.2f}", out.size() / 1024.0))));
        return std::string(out.begin(), out.end());
    } catch (const std::exception& e) {
        logger_.error(trf("图片压缩失败: {error}", fmt::arg("error", e.what())));
        return std::nullopt;
    }
}

std::optional<NotifyImage> ImagePipeline::merge(const std::vector<NotifyImage>& images) {
    try {
        std::vector<cv::Mat> mats;
        // Runs parallel to `mats`, so that a single readable picture can be returned in its
        // original form. The pointers refer into `images` and are valid only during this call.
        std::vector<const NotifyImage*> sources;
        for (const auto& img : images) {
            cv::Mat m = to_mat(img, logger_);
            if (!m.empty()) {
                mats.push_back(m);
                sources.push_back(&img);
            }
        }
        if (mats.empty()) return std::nullopt;
        // This counts readable pictures, so a batch of three with two broken ones also returns the
        // remaining one as it came.
        if (mats.size() == 1) return *sources.front();
        int width = 0;
        for (const auto& m : mats) width = std::max(width, m.cols);
        long long height = 0;
        for (auto& m : mats) {
            m = to_bgr(m);
            if (m.cols < width) {
                // The product is formed in 64 bits because rows times width can exceed an int. A
                // 400x300 picture brought to width 800 gets 300 * 800 / 400 = 600 rows.
                int h = static_cast<int>(static_cast<long long>(m.rows) * width / m.cols);
                cv::Mat scaled;
                cv::resize(m, scaled, cv::Size(width, std::max(1, h)), 0, 0, cv::INTER_LANCZOS4);
                m = scaled;
            }
            height += m.rows;
        }
        // The sum is kept in 64 bits so it can't wrap before this check, which must come before
        // the cast to int below.
        if (height > std::numeric_limits<int>::max() / 4) throw std::runtime_error("merged picture too tall");
        cv::Mat canvas(static_cast<int>(height), width, CV_8UC3, cv::Scalar(255, 255, 255));
        int y = 0;
        for (const auto& m : mats) {
            // After the loop above each picture has the canvas's width and type, so copyTo()
            // writes into the selected strip. With another size or type it would allocate a new
            // matrix and leave the canvas white.
            m.copyTo(canvas(cv::Rect(0, y, m.cols, m.rows)));
            y += m.rows;
        }
        logger_.debug(trf("图片合并完成，共 {n} 张，尺寸: {size}", fmt::arg("n", mats.size()),
                          fmt::arg("size", size_text(canvas))));
        NotifyImage out;
        out.kind = NotifyImage::Kind::Decoded;
        // The canvas is local and shared with nobody else, so it can be moved in without the clone
        // that from_mat() makes.
        out.mat = std::make_shared<const cv::Mat>(std::move(canvas));
        return out;
    } catch (const std::exception& e) {
        logger_.error(trf("图片合并失败: {error}", fmt::arg("error", e.what())));
        return std::nullopt;
    }
}

}  // namespace kv
