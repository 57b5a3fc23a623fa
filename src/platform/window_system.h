#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::platform {

// A rectangle in physical screen pixels.
struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;
};

struct Size {
    int width = 0;
    int height = 0;
    bool operator==(const Size&) const = default;
};

// An opaque top-level window id (an X window id on Linux); 0 is no window.
using WindowId = std::uint64_t;

struct WindowInfo {
    WindowId id = 0;
    std::string title;     // UTF-8
    std::string wm_class;  // the window class ("UnityWndClass" for the game)
    bool visible = false;  // mapped and viewable
    bool minimized = false;
    Rect outer;   // frame included
    Rect client;  // the window's own drawing area on the screen
};

// A window lookup started earlier and answered on `result()`, so that the caller can work while
// the window system answers. Dropped unanswered, it leaves nothing behind.
class WindowLookup {
public:
    virtual ~WindowLookup() = default;
    // What find_window() answers, as of no earlier than the start of the lookup.
    virtual std::optional<WindowInfo> result() = 0;
};

// The desktop's top-level windows: enumeration, geometry and foreground switching.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;
    // Top-level application windows in the system's enumeration order.
    virtual std::vector<WindowInfo> list_windows() = 0;
    // Fresh information on one window; nullopt when it no longer exists.
    virtual std::optional<WindowInfo> window_info(WindowId id) = 0;
    // The first window of list_windows() whose title is exactly `title`. A system may find it
    // without describing every other window first.
    virtual std::optional<WindowInfo> find_window(const std::string& title) {
        for (auto& w : list_windows())
            if (w.title == title) return std::move(w);
        return std::nullopt;
    }
    // find_window(title), started now; a system that cannot ask ahead looks on `result()`.
    virtual std::unique_ptr<WindowLookup> start_find_window(const std::string& title) {
        class Later final : public WindowLookup {
        public:
            Later(WindowSystem& windows, std::string title) : windows_(windows), title_(std::move(title)) {}
            std::optional<WindowInfo> result() override { return windows_.find_window(title_); }

        private:
            WindowSystem& windows_;
            std::string title_;
        };
        return std::make_unique<Later>(*this, title);
    }
    virtual Size primary_screen_size() = 0;
    // Un-minimises the window. False when the window does not exist.
    virtual bool restore(WindowId id) = 0;
    // Asks for the window to become the active (foreground) one. False when it does not exist.
    virtual bool activate(WindowId id) = 0;
    // The active window, 0 when none is known.
    virtual WindowId active_window() = 0;
};

// The process-wide window system on $DISPLAY, opened on first use (throws when there is no
// display).
WindowSystem& window_system();

}  // namespace kv::platform
