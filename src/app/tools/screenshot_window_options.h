#pragma once

#include <optional>
#include <string>

namespace kv {

// Options of one screenshot window: in workflow-capture mode the asset kind ("template" or "ocr")
// and the workflow that receives it (none: the current one).
struct ScreenshotWindowOptions {
    std::optional<std::string> workflow_capture_kind;
    std::optional<std::string> workflow_name;
    bool operator==(const ScreenshotWindowOptions&) const = default;
};

}  // namespace kv
