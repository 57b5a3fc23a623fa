// A top-level window of another program watched from outside through the X server's own events,
// for the launcher's benchmarks. Include it after every other header: the X11 headers' macros
// (None, Status, ...) break headers included after them.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <utility>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace kv::bench {

// A window that is gone between an event and the request that follows it is no error here.
inline int ignore_x_errors(Display*, XErrorEvent*) {
    return 0;
}

inline std::string window_name(Display* display, Window window) {
    char* name = nullptr;
    std::string text;
    if (XFetchName(display, window, &name) && name) text = name;
    if (name) XFree(name);
    return text;
}

// The screen's windows as the X server reports them to one listener: top-level windows made
// after construction are followed, and the first one mapped with a title starting with `title`
// and wider than 100 pixels is the watched window.
class WindowWatch {
public:
    WindowWatch(const std::string& display, std::string title) : title_(std::move(title)) {
        display_ = XOpenDisplay(display.c_str());
        if (!display_) return;
        XSetErrorHandler(ignore_x_errors);
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        XSync(display_, False);
    }
    ~WindowWatch() {
        if (display_) XCloseDisplay(display_);
    }
    WindowWatch(const WindowWatch&) = delete;
    WindowWatch& operator=(const WindowWatch&) = delete;

    bool open() const { return display_ != nullptr; }

    // Handles the events that arrived; true once the watched window is mapped.
    bool poll() {
        while (XPending(display_)) {
            XEvent event;
            XNextEvent(display_, &event);
            switch (event.type) {
                case CreateNotify:
                    if (event.xcreatewindow.parent == DefaultRootWindow(display_)) follow(event.xcreatewindow.window);
                    break;
                case MapNotify:
                    if (!window_ && followed_.count(event.xmap.window)) check(event.xmap.window);
                    break;
                case ConfigureNotify:
                    if (window_ && event.xconfigure.window == *window_) {
                        width_ = event.xconfigure.width;
                        height_ = event.xconfigure.height;
                    }
                    break;
                default:
                    break;
            }
        }
        return window_.has_value();
    }

    // The watched window's pixels as BGR, empty when they cannot be read now.
    cv::Mat colour() const {
        if (!window_ || width_ <= 0 || height_ <= 0) return {};
        XImage* image = XGetImage(display_, *window_, 0, 0, static_cast<unsigned>(width_),
                                  static_cast<unsigned>(height_), AllPlanes, ZPixmap);
        if (!image) return {};
        cv::Mat out;
        if (image->bits_per_pixel == 32) {
            const cv::Mat bgra(image->height, image->width, CV_8UC4, image->data,
                               static_cast<std::size_t>(image->bytes_per_line));
            cv::cvtColor(bgra, out, cv::COLOR_BGRA2BGR);
        }
        XDestroyImage(image);
        return out;
    }

    // The same as grey.
    cv::Mat grey() const {
        const cv::Mat bgr = colour();
        if (bgr.empty()) return {};
        cv::Mat out;
        cv::cvtColor(bgr, out, cv::COLOR_BGR2GRAY);
        return out;
    }

    // The window's top-left corner on the screen, nullopt before it is mapped.
    std::optional<std::pair<int, int>> origin() const {
        if (!window_) return std::nullopt;
        int x = 0, y = 0;
        Window child = 0;
        if (!XTranslateCoordinates(display_, *window_, DefaultRootWindow(display_), 0, 0, &x, &y, &child))
            return std::nullopt;
        return std::make_pair(x, y);
    }

    int width() const { return width_; }
    int height() const { return height_; }

private:
    void follow(Window window) {
        followed_.insert(window);
        XSelectInput(display_, window, StructureNotifyMask);
        XSync(display_, False);
        // Mapped before the selection took effect: its map event is lost, so look now.
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, window, &attributes) && attributes.map_state == IsViewable)
            check(window);
    }
    void check(Window window) {
        XWindowAttributes attributes;
        if (!XGetWindowAttributes(display_, window, &attributes) || attributes.width <= 100) return;
        if (window_name(display_, window).rfind(title_, 0) != 0) return;
        window_ = window;
        width_ = attributes.width;
        height_ = attributes.height;
    }

    Display* display_ = nullptr;
    std::string title_;
    std::set<Window> followed_;
    std::optional<Window> window_;
    int width_ = 0;
    int height_ = 0;
};

}  // namespace kv::bench
