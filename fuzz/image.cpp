// Picture files (imported workflow templates, notification images, captures): decoded in every
// mode to a picture within the bound, or to none.
#include <cstdlib>

#include "fuzz_support.h"
#include "utils/image_codec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (int mode : {kv::ImageCodec::kUnchanged, kv::ImageCodec::kColor, kv::ImageCodec::kGrayscale}) {
        const cv::Mat image = kv::ImageCodec::decode(data, size, mode);
        if (!image.empty() && !kv::ImageCodec::size_allowed(image.cols, image.rows)) std::abort();
    }
    return 0;
}
