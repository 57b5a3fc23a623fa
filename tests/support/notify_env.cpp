/*
 * Encodes a flat-coloured OpenCV image as JPEG and returns the bytes in a string, zero bytes
 * included.
 */
#include "support/notify_env.h"

#include <opencv2/core.hpp>

#include "utils/image_codec.h"

namespace kv::test {

std::string jpeg_of(int width, int height) {
    cv::Mat m(height, width, CV_8UC3, cv::Scalar(40, 120, 200));
    const std::vector<unsigned char> out = ImageCodec::encode_jpeg(m);
    return std::string(out.begin(), out.end());
}

}  // namespace kv::test
