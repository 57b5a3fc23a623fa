#pragma once

#include <optional>
#include <string>
#include <vector>

#include "module/notification/notify_image.h"

namespace kv {

class LogSink;

// Turns the hub's images into the JPEG bytes the channels share: decode, merge a batch's
// pictures into one column, fit and encode.
class ImagePipeline {
public:
    explicit ImagePipeline(LogSink& logger) : logger_(logger) {}

    // JPEG at quality 85; with `limit_size` fitted within 1920x1080. Without the limit the
    // picture is still kept within what JPEG can encode. None on failure (logged).
    std::optional<std::string> process(const NotifyImage& image, bool limit_size = true);
    // Stacks the pictures top to bottom at the widest width (Lanczos); one picture comes back
    // unchanged, none gives none.
    std::optional<NotifyImage> merge(const std::vector<NotifyImage>& images);

private:
    LogSink& logger_;
};

// JPEG's largest side.
inline constexpr int JPEG_MAX_SIDE = 65500;

}  // namespace kv
