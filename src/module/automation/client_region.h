#pragma once

#include <opencv2/core/types.hpp>

#include "module/automation/crop.h"

namespace kv {

struct CaptureSnapshot;

// The game client's region that a capture covers: the window size that conversions between
// fractions and pixels use. Its top-left corner is on the screen (the page's corner, (0, 0), in
// the cloud edition) and its size is in client pixels. A capture of a client wider than 1920 is
// scaled to the 1920x1080 reference; `scale_x` and `scale_y` are capture pixels per client pixel.
struct ClientRegion {
    int left = 0;
    int top = 0;
    int width = 1920;
    int height = 1080;
    double scale_x = 1;
    double scale_y = 1;

    cv::Point corner() const { return {left, top}; }
    // A distance in capture pixels (e.g. a relative image box) in client pixels.
    cv::Point to_client(cv::Point capture_pixels) const;
};

// The region of the client whose `crop` the capture `shot` holds, from the capture's position,
// size and scale; the 1920x1080 reference at the origin when there is no usable capture.
ClientRegion client_region_of_capture(const CaptureSnapshot* shot, const Crop& crop = {});

}  // namespace kv
