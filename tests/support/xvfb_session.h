#pragma once

#include <cstdint>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct _XDisplay;

namespace kv::platform {
class Process;
}

namespace kv::test {

// A private X server (Xvfb with Composite and XTEST) on a free display number, with openbox as
// its EWMH window manager. Both stop with the object. Build one per test suite: starting takes
// about a second.
class XvfbSession {
public:
    struct Options {
        int width = 3200;
        int height = 1800;
        bool window_manager = true;
    };
    XvfbSession();
    explicit XvfbSession(const Options& options);
    ~XvfbSession();
    XvfbSession(const XvfbSession&) = delete;
    XvfbSession& operator=(const XvfbSession&) = delete;

    // ":N"
    const std::string& display() const { return display_; }
    bool has_window_manager() const { return wm_ != nullptr; }

    // Starts the test window program on this display (see tests/tools/kv_test_window.cpp) and
    // waits (bounded) until it has painted. The process ends with the returned handle. With
    // `next_image`, SIGUSR1 to the process switches the window to that image.
    std::unique_ptr<platform::Process> start_test_window(const std::filesystem::path& image, const std::string& title,
                                                         const std::filesystem::path& log, int x = 0, int y = 0,
                                                         const std::filesystem::path& next_image = {}) const;

private:
    std::string display_;
    // Held for the session's life: test binaries running side by side never choose one display.
    int display_lock_ = -1;
    std::unique_ptr<platform::Process> server_;
    std::unique_ptr<platform::Process> wm_;
};

// Lines of the test window's event log (empty when it does not exist yet).
std::vector<std::string> read_event_log(const std::filesystem::path& log);
// The points (window pixels) of the left-button clicks in that log, in order, taken at release.
std::vector<std::pair<int, int>> left_clicks(const std::filesystem::path& log);

// Changes a window from another client, as its own program or a window manager would: its EWMH
// title, or (without a window manager) its place. Throws when the display cannot be opened.
void set_window_title(const std::string& display, std::uint64_t window, const std::string& title);
void move_window(const std::string& display, std::uint64_t window, int x, int y);

// Top-level windows made and changed by a client of their own, as other programs on the desktop
// would. Every change is made on the server when its call returns; the windows go with the object.
// Throws when the display cannot be opened.
class OtherClientWindows {
public:
    explicit OtherClientWindows(const std::string& display);
    ~OtherClientWindows();
    OtherClientWindows(const OtherClientWindows&) = delete;
    OtherClientWindows& operator=(const OtherClientWindows&) = delete;

    // A mapped 200x150 window at (60, 40). With a `title`: that EWMH title and the WM_NAME "legacy";
    // without one, an unnamed window that is no client (a frame). Inside `parent` (a frame): a client
    // marked by WM_STATE.
    std::uint64_t open(const std::string& title, std::uint64_t parent = 0);
    void set_title(std::uint64_t window, const std::string& title);     // _NET_WM_NAME
    void set_wm_name(std::uint64_t window, const std::string& name);    // WM_NAME, in UTF-8
    void remove_title(std::uint64_t window);                            // _NET_WM_NAME deleted
    void set_class(std::uint64_t window, const std::string& wm_class);  // WM_CLASS ("game", class)
    void move(std::uint64_t window, int x, int y);
    void resize(std::uint64_t window, int width, int height);
    void set_border(std::uint64_t window, int width);
    void set_mapped(std::uint64_t window, bool mapped);
    // Changes the attribute alone: the X server reports no event for it.
    void set_override_redirect(std::uint64_t window, bool on);
    void lower(std::uint64_t window);
    void raise(std::uint64_t window);
    void close(std::uint64_t window);

private:
    void sync();
    _XDisplay* display_ = nullptr;
};

// The keys the X server on `display` holds down now, by keycode. Throws when the display cannot be
// opened.
std::vector<int> keys_down_on(const std::string& display);

}  // namespace kv::test
