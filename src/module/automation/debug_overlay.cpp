#include "module/automation/debug_overlay.h"

#include <algorithm>
#include <exception>
#include <cmath>

namespace kv {

namespace {

// Nearest whole number, halves to the even one (the default floating-point rounding mode).
int round_even(double v) {
    return static_cast<int>(std::nearbyint(v));
}

}  // namespace

DebugOverlay::DebugOverlay(platform::Size screen)
    : screen_(screen),
      scale_(std::max(0.75, screen.width / 1920.0)),
      pen_width_(std::max(1, round_even(2 * scale_))),
      font_height_(round_even(-14 * scale_)),
      label_offset_(round_even(20 * scale_)) {}

void DebugOverlay::add_rect(int x1, int y1, int x2, int y2, OverlayColor color, std::optional<std::string> label) {
    std::lock_guard lock(mutex_);
    rects_.push_back(OverlayRect{x1, y1, x2, y2, color, std::move(label)});
}

void DebugOverlay::clear_rects() {
    std::lock_guard lock(mutex_);
    rects_.clear();
}

void DebugOverlay::show_overlay() {
    // No window to show on this system.
}

void DebugOverlay::hide_overlay() { clear_rects(); }

std::vector<OverlayRect> DebugOverlay::rects() const {
    std::lock_guard lock(mutex_);
    return rects_;
}

DebugOverlay& get_debug_overlay() {
    static DebugOverlay* instance = [] {
        platform::Size screen{1920, 1080};
        try {
            screen = platform::window_system().primary_screen_size();
        } catch (const std::exception&) {
            // No display (a container run): the geometry only matters for drawing.
        }
        return new DebugOverlay(screen);
    }();
    return *instance;
}

}  // namespace kv
