#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>

struct _XDisplay;

namespace kv::test {

// A top-level client window as a window manager lists it.
struct SimX11Window {
    unsigned long id = 0;
    int x = 0, y = 0;          // client area's top left on the screen
    int width = 0, height = 0; // client area
    std::string title;         // _NET_WM_NAME
    std::string instance;      // WM_CLASS instance
    std::string klass;         // WM_CLASS class
};

// A test's own connection to an X display: window lookup, capture and XTest input, for checking
// the simulated game's app window independently of the system's platform layer.
class SimX11 {
public:
    explicit SimX11(const std::string& display);
    ~SimX11();
    SimX11(const SimX11&) = delete;
    SimX11& operator=(const SimX11&) = delete;

    std::vector<SimX11Window> windows();
    // Waits (real time, bounded) for a window with exactly this title.
    std::optional<SimX11Window> wait_for_window(const std::string& title, double timeout_s);
    // The window's client area as a BGR image (what the screen shows there).
    cv::Mat grab(const SimX11Window& window);
    // Left click at screen coordinates.
    void click(int x, int y);
    // Press and release of a key by X keysym name ("Escape", "m", "F4").
    void key(const std::string& keysym);

private:
    ::_XDisplay* display_ = nullptr;
};

}  // namespace kv::test
