#pragma once

#include <optional>
#include <string>

#include "module/automation/crop.h"

namespace kv {

// The cloud front end's page capture: the encoded image (JPEG or PNG) of the whole 1920 x 1080
// page, or nullopt without a browser.
class CloudCaptureSource {
public:
    virtual ~CloudCaptureSource() = default;
    virtual std::optional<std::string> take_screenshot(const Crop& crop, bool prefer_frame) = 0;
};

}  // namespace kv
