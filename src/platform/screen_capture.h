#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/window_system.h"

namespace kv::platform {

// Pixels as the display holds them: 4 bytes each in B, G, R, X order, rows without padding.
struct PixelBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> bgrx;
};

// Reading pixels off the screen and out of windows.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The screen rectangle as shown; parts outside the screen are black. Throws
    // std::runtime_error when the display refuses.
    virtual PixelBuffer capture_screen(const Rect& rect) = 0;
    // The window's own content (its client area at its own size), even where other windows
    // cover it. nullopt when that is not possible (no compositing, window minimised or gone).
    virtual std::optional<PixelBuffer> capture_window(WindowId id) = 0;
};

// The process-wide capture on $DISPLAY, opened on first use.
ScreenCapture& screen_capture();

}  // namespace kv::platform
