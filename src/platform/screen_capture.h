#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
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

// A look at pixels held elsewhere (B, G, R, X rows `stride` bytes apart), valid only while the
// callback that receives it runs. It covers the part of a requested rectangle that lies on the
// screen, which starts `left` and `top` pixels into the rectangle.
struct PixelView {
    const std::uint8_t* bgrx = nullptr;
    std::size_t stride = 0;
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Reading pixels off the screen and out of windows.
class ScreenCapture {
public:
    virtual ~ScreenCapture() = default;
    // The screen rectangle as shown; parts outside the screen are black. Throws
    // std::runtime_error when the display refuses.
    virtual PixelBuffer capture_screen(const Rect& rect) = 0;
    // The same grab, handed to `use` where the display left it (no copy on the X11 side), so the
    // caller converts it once into its own frame. The view is empty when no part of the
    // rectangle is on the screen. Throws as capture_screen does.
    virtual void view_screen(const Rect& rect, const std::function<void(const PixelView&)>& use) {
        const PixelBuffer buffer = capture_screen(rect);
        PixelView view{buffer.bgrx.data(), static_cast<std::size_t>(buffer.width) * 4, 0, 0, buffer.width,
                       buffer.height};
        use(view);
    }
    // The same grab handed out in bands of whole rows, top to bottom: `use` gets band `index` of
    // `count` (its place in the rectangle in `left` and `top`) while the display copies the next, so
    // the caller converts one band while the next is grabbed (one band where that cannot pay: a
    // small rectangle, a single CPU, no shared memory). Together the bands cover what
    // view_screen's view covers; one empty band when no part is on the screen. Throws as
    // capture_screen does, also after earlier bands were handed out: what `use` made of them is
    // then not a picture of the screen and must be dropped.
    virtual void view_screen_in_bands(const Rect& rect,
                                      const std::function<void(const PixelView& band, int index, int count)>& use) {
        view_screen(rect, [&](const PixelView& view) { use(view, 0, 1); });
    }
    // The window's own content (its client area at its own size), even where other windows
    // cover it. nullopt when that is not possible (no compositing, window minimised or gone).
    virtual std::optional<PixelBuffer> capture_window(WindowId id) = 0;
};

// The process-wide capture on $DISPLAY, opened on first use.
ScreenCapture& screen_capture();

}  // namespace kv::platform
