/*
 * Works back from a capture's position, size and scale to the whole client region, and turns
 * capture distances into client pixels.
 */
#include "module/automation/client_region.h"

#include <cmath>

#include "module/automation/game_facade.h"

namespace kv {

cv::Point ClientRegion::to_client(cv::Point capture_pixels) const {
    return {static_cast<int>(std::lround(capture_pixels.x / scale_x)),
            static_cast<int>(std::lround(capture_pixels.y / scale_y))};
}

ClientRegion client_region_of_capture(const CaptureSnapshot* shot, const Crop& crop) {
    if (!shot) return {};
    const platform::Rect& p = shot->position;
    // Scales and crop sizes are divisors below, so zero must not get past here.
    if (p.width <= 0 || p.height <= 0 || crop.w <= 0 || crop.h <= 0 || shot->scale_factor <= 0 || shot->scale_y <= 0)
        return {};
    ClientRegion r;
    r.scale_x = shot->scale_factor;
    r.scale_y = shot->scale_y;
    // The capture's position holds the crop's corner on the screen and the crop's size in
    // capture pixels.
    r.width = static_cast<int>(std::lround(p.width / r.scale_x / crop.w));
    r.height = static_cast<int>(std::lround(p.height / r.scale_y / crop.h));
    // Needs the width computed above: a capture 960 wide at left 1060, scale 1, crop x 0.5 and w
    // 0.5, gives width 1920 and left 1060 - 960 = 100.
    r.left = p.left - static_cast<int>(std::lround(r.width * crop.x));
    r.top = p.top - static_cast<int>(std::lround(r.height * crop.y));
    return r;
}

}  // namespace kv
