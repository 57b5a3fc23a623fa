#pragma once

#include <filesystem>
#include <memory>
#include <string>

namespace cv {
class Mat;
}

namespace kv {

// An image handed to the hub: a file path, encoded bytes in memory, or a decoded picture.
struct NotifyImage {
    enum class Kind { Path, Bytes, Decoded };
    Kind kind = Kind::Bytes;
    std::string data;                      // Path: the path; Bytes: the encoded bytes
    std::shared_ptr<const cv::Mat> mat;    // Decoded: the picture (BGR, BGRA or grey)

    static NotifyImage from_path(const std::filesystem::path& path);
    static NotifyImage from_bytes(std::string bytes);
    static NotifyImage from_mat(const cv::Mat& mat);
};

}  // namespace kv
