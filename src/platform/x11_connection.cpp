/*
 * Opens and closes an Xlib connection and turns X errors into return values. A process-wide
 * handler, installed before the display is opened, writes into thread-local slots that begin_trap
 * clears and end_trap reads, so both must run on one thread.
 */
#include "platform/x11_connection.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>

namespace kv::platform {

namespace {

// Xlib has one process-wide error handler; each trap records into the calling thread's slot.
thread_local int t_trapped_error = 0;
thread_local bool t_trapping = false;

int record_error(Display*, XErrorEvent* event) {
    // Keeps the first error of a trap: codes 3 then 9 leave 3. Outside a trap the error is
    // dropped.
    if (t_trapping && t_trapped_error == 0) t_trapped_error = event->error_code;
    return 0;
}

void init_xlib_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        XInitThreads();
        XSetErrorHandler(record_error);
    });
}

}  // namespace

X11Connection::X11Connection(const std::string& display_name) {
    init_xlib_once();
    name_ = display_name;
    if (name_.empty()) {
        const char* env = std::getenv("DISPLAY");
        name_ = env ? env : "";
    }
    if (name_.empty()) throw std::runtime_error("no X display: DISPLAY is not set");
    display_ = XOpenDisplay(name_.c_str());
    if (!display_) throw std::runtime_error("cannot open X display " + name_);
}

X11Connection::~X11Connection() {
    if (display_) XCloseDisplay(display_);
}

unsigned long X11Connection::root() const { return DefaultRootWindow(display_); }

void X11Connection::begin_trap() {
    t_trapped_error = 0;
    t_trapping = true;
}

int X11Connection::end_trap() {
    // Errors arrive asynchronously; this round trip brings in those of earlier requests before the
    // slot is read.
    XSync(display_, False);
    t_trapping = false;
    int code = t_trapped_error;
    t_trapped_error = 0;
    return code;
}

}  // namespace kv::platform
