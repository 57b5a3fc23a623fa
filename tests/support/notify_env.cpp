#include "support/notify_env.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

namespace kv::test {

std::string jpeg_of(int width, int height) {
    cv::Mat m(height, width, CV_8UC3, cv::Scalar(40, 120, 200));
    std::vector<uchar> out;
    cv::imencode(".jpg", m, out);
    return std::string(out.begin(), out.end());
}

}  // namespace kv::test
