#pragma once

#include <optional>
#include <string>

#include "module/automation/crop.h"
#include "platform/window_system.h"

namespace kv {

// The cloud front end's page capture: the encoded image (JPEG or PNG) of the whole 1920 x 1080
// page, or nullopt without a browser.
class CloudCaptureSource {
public:
    virtual ~CloudCaptureSource() = default;
    virtual std::optional<std::string> take_screenshot(const Crop& crop, bool prefer_frame) = 0;
    // The encoded image of the rectangle `area` of the page alone (page pixels), or nullopt when
    // it cannot be had that way: the caller then cuts it out of the whole page.
    virtual std::optional<std::string> take_area(const platform::Rect& area) {
        (void)area;
        return std::nullopt;
    }
};

}  // namespace kv
