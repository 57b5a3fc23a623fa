#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/window_system.h"

namespace kv {

// A colour of the overlay's palette; alpha is carried but not drawn.
struct OverlayColor {
    int r = 0;
    int g = 0;
    int b = 0;
    int a = 200;
    bool operator==(const OverlayColor&) const = default;
};

// One marked rectangle in screen pixels (top-left and bottom-right corners).
struct OverlayRect {
    int x1 = 0;
    int y1 = 0;
    int x2 = 0;
    int y2 = 0;
    OverlayColor color;
    std::optional<std::string> label;
};

// What the automation looks at and finds, marked on the screen in debug mode. The geometry and
// the rectangle list are kept everywhere; only Windows has a painted overlay window, so on this
// system nothing is drawn and show/hide only change the list. Every operation may be called
// from any thread: the list is changed only under its lock.
class DebugOverlay {
public:
    static constexpr OverlayColor COLOR_GREEN{0, 255, 0, 200};
    static constexpr OverlayColor COLOR_RED{255, 0, 0, 200};
    static constexpr OverlayColor COLOR_BLUE{0, 120, 255, 200};
    static constexpr OverlayColor COLOR_YELLOW{255, 220, 0, 200};
    static constexpr OverlayColor COLOR_ORANGE{255, 140, 0, 200};
    static constexpr OverlayColor COLOR_CYAN{0, 255, 255, 200};
    static constexpr OverlayColor COLOR_MAGENTA{255, 0, 255, 200};
    static constexpr OverlayColor COLOR_WHITE{255, 255, 255, 200};
    // Pixels of this colour are transparent in the painted window.
    static constexpr OverlayColor TRANSPARENCY_KEY{255, 0, 255, 0};
    static constexpr const char* CLASS_NAME = "KVLDebugOverlayW";

    explicit DebugOverlay(platform::Size screen);
    DebugOverlay(const DebugOverlay&) = delete;
    DebugOverlay& operator=(const DebugOverlay&) = delete;

    // max(0.75, screen width / 1920); the drawing sizes below follow it, rounded half to even.
    double scale() const { return scale_; }
    int pen_width() const { return pen_width_; }
    int font_height() const { return font_height_; }  // negative: a character height
    int label_offset() const { return label_offset_; }
    platform::Size screen() const { return screen_; }
    // Whether a window is painted at all (never on this system).
    bool has_window() const { return false; }

    void add_rect(int x1, int y1, int x2, int y2, OverlayColor color = COLOR_GREEN,
                  std::optional<std::string> label = std::nullopt);
    void clear_rects();
    void show_overlay();
    // Hides the window, then empties the list (also without a window).
    void hide_overlay();

    // A copy taken under the lock, in the order added.
    std::vector<OverlayRect> rects() const;

private:
    platform::Size screen_;
    double scale_;
    int pen_width_;
    int font_height_;
    int label_offset_;
    mutable std::mutex mutex_;
    std::vector<OverlayRect> rects_;
};

// The process overlay, made on first use for the primary screen (1920 x 1080 when no display
// can be asked).
DebugOverlay& get_debug_overlay();

}  // namespace kv
