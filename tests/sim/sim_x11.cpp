/*
 * Talks to an X server directly to list windows, read pixels from the screen and send fake input.
 * The window list supplies titles and positions on the root window, and those positions are what
 * the pixel grab works from. One display connection, opened by the constructor and closed by the
 * destructor, serves every call.
 */
#include "sim/sim_x11.h"

// OpenCV before Xlib: Xlib's macros (Complex, Status, None) break OpenCV's headers.
#include <opencv2/core.hpp>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdexcept>

#include "platform/clock.h"

namespace kv::test {

namespace {

// The length is counted in 32-bit units, so at most 4096 bytes are read and a longer text is cut.
// A missing property, or one whose items are not bytes, gives an empty string.
std::string text_property(Display* d, Window w, const char* prop) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(d, w, XInternAtom(d, prop, False), 0, 1024, False, AnyPropertyType, &type, &format,
                           &n, &after, &data) == Success && data) {
        if (format == 8) out.assign(reinterpret_cast<char*>(data), n);
        XFree(data);
    }
    return out;
}

}  // namespace

SimX11::SimX11(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open X display " + display);
}

SimX11::~SimX11() { XCloseDisplay(display_); }

std::vector<SimX11Window> SimX11::windows() {
    Display* d = display_;
    std::vector<SimX11Window> out;
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    // The window manager keeps this list on the root window. Without one there is no property, and
    // the result is empty.
    if (XGetWindowProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), 0, 1024, False,
                           XA_WINDOW, &type, &format, &n, &after, &data) != Success || !data)
        return out;
    // Format-32 properties come as longs on the client side.
    const auto* ids = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i < n; ++i) {
        SimX11Window w;
        w.id = ids[i];
        w.title = text_property(d, w.id, "_NET_WM_NAME");
        // Zeroed so that unset names are null; Xlib allocates the strings, and they have to be
        // freed after copying.
        XClassHint hint{};
        if (XGetClassHint(d, w.id, &hint)) {
            w.instance = hint.res_name ? hint.res_name : "";
            w.klass = hint.res_class ? hint.res_class : "";
            if (hint.res_name) XFree(hint.res_name);
            if (hint.res_class) XFree(hint.res_class);
        }
        XWindowAttributes attr{};
        // A window whose attributes cannot be read is left out, since it would have no size to
        // grab.
        if (!XGetWindowAttributes(d, w.id, &attr)) continue;
        w.width = attr.width;
        w.height = attr.height;
        Window child = 0;
        // The attributes give a position relative to the parent, which is often the window
        // manager's frame. Translating the window's own origin gives the place on the root window
        // that grab() needs.
        XTranslateCoordinates(d, w.id, DefaultRootWindow(d), 0, 0, &w.x, &w.y, &child);
        out.push_back(w);
    }
    XFree(data);
    return out;
}

// Needs an exact title match and lists the windows at least once, even with a timeout of 0.
std::optional<SimX11Window> SimX11::wait_for_window(const std::string& title, double timeout_s) {
    auto& clock = platform::clock();
    const double end = clock.monotonic() + timeout_s;
    for (;;) {
        for (const auto& w : windows())
            if (w.title == title) return w;
        if (clock.monotonic() >= end) return std::nullopt;
        clock.sleep(0.1);
    }
}

// Reads from the root window, so whatever covers the window is in the picture too. The rectangle
// must lie on the screen, and it is the one stored in w, so a window moved since then has to be
// listed again.
cv::Mat SimX11::grab(const SimX11Window& w) {
    XImage* img = XGetImage(display_, DefaultRootWindow(display_), w.x, w.y, static_cast<unsigned>(w.width),
                            static_cast<unsigned>(w.height), AllPlanes, ZPixmap);
    if (!img) throw std::runtime_error("XGetImage failed");
    cv::Mat out(w.height, w.width, CV_8UC3);
    // True when the bytes already lie in BGR order: pixel 0x112233 is stored as 33 22 11 and a
    // spare byte, so the first three can be copied without a call per pixel.
    const bool direct = img->bits_per_pixel == 32 && img->red_mask == 0xff0000 && img->green_mask == 0xff00 &&
                        img->blue_mask == 0xff && img->byte_order == LSBFirst;
    for (int y = 0; y < w.height; ++y) {
        auto* row = out.ptr<cv::Vec3b>(y);
        // Rows are stepped by bytes_per_line, as they may be padded beyond the visible width.
        const auto* src = reinterpret_cast<const unsigned char*>(img->data + static_cast<long>(y) * img->bytes_per_line);
        for (int x = 0; x < w.width; ++x) {
            if (direct) {
                row[x] = {src[4 * x], src[4 * x + 1], src[4 * x + 2]};
            } else {
                // The slower way for other layouts: XGetPixel() sorts out byte order and depth,
                // and the low byte is taken as blue.
                const unsigned long p = XGetPixel(img, x, y);
                row[x] = {static_cast<uchar>(p & 0xff), static_cast<uchar>((p >> 8) & 0xff),
                          static_cast<uchar>((p >> 16) & 0xff)};
            }
        }
    }
    XDestroyImage(img);
    return out;
}

// Coordinates are those of the screen, and -1 picks the screen the pointer is on. Xlib buffers
// requests, so without the flush the click could stay unsent.
void SimX11::click(int x, int y) {
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 1, True, CurrentTime);
    XTestFakeButtonEvent(display_, 1, False, CurrentTime);
    XFlush(display_);
}

// Sends just the key, with no modifiers, so a keysym that needs Shift presses its key unshifted.
void SimX11::key(const std::string& keysym) {
    const KeySym sym = XStringToKeysym(keysym.c_str());
    if (sym == NoSymbol) throw std::invalid_argument("unknown keysym " + keysym);
    const KeyCode code = XKeysymToKeycode(display_, sym);
    XTestFakeKeyEvent(display_, code, True, CurrentTime);
    XTestFakeKeyEvent(display_, code, False, CurrentTime);
    XFlush(display_);
}

}  // namespace kv::test
