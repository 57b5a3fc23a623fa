/*
 * Starts a virtual X server, then a window manager on it, and returns from the constructor only
 * when both are ready. The server prints its display number, which is read from its output, kept
 * in `display_` and handed to openbox through DISPLAY. Openbox counts as ready once a separate X
 * connection finds its mark on the root window.
 */
#include "sim/sim_xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "platform/clock.h"
#include "platform/process.h"

namespace kv::test {

namespace {

// True once a window manager announced itself on the root window (EWMH).
bool wm_running(const std::string& display) {
    // Each call opens its own short connection; a refused one just means "not yet" to the polling
    // caller.
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    // With True the atom is only looked up, not created, so None means no client has used this
    // name yet.
    Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", True);
    bool found = false;
    if (check != None) {
        Atom type = None;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type, &format, &n,
                               &after, &data) == Success && data) {
            // A missing property is also a Success, but with no items, so the count decides.
            found = n == 1;
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return found;
}

}  // namespace

SimXvfb::SimXvfb(int width, int height) {
    auto& clock = platform::clock();
    // -displayfd lets the server pick a free display and tell us which, with no race.
    platform::ProcessSpec spec{"Xvfb",
                               {"-displayfd", "1", "-screen", "0",
                                std::to_string(width) + "x" + std::to_string(height) + "x24", "+extension",
                                "Composite", "-nolisten", "tcp", "-noreset"}};
    xvfb_ = platform::Process::start(spec, true);
    std::string out;
    // Both starts share these 20 seconds: if Xvfb takes 15, openbox has 5 left.
    const double end = clock.monotonic() + 20;
    while (display_.empty()) {
        if (clock.monotonic() >= end || !xvfb_->running())
            throw std::runtime_error("Xvfb did not start: " + out);
        out += xvfb_->read_some(0.2);
        std::size_t pos = 0;
        while (pos < out.size()) {
            // A number counts only once its newline is there, as a read may end in the middle of
            // it. The unfinished rest stays in `out` and is scanned again after the next read.
            const auto nl = out.find('\n', pos);
            if (nl == std::string::npos) break;
            const auto line = out.substr(pos, nl - pos);
            pos = nl + 1;
            if (!line.empty() && std::all_of(line.begin(), line.end(), [](unsigned char c) { return std::isdigit(c); })) {
                display_ = ":" + line;
                break;
            }
        }
    }
    platform::ProcessSpec wm{"openbox", {"--sm-disable"}};
    wm.env["DISPLAY"] = display_;
    wm_ = platform::Process::start(wm, true);
    while (!wm_running(display_)) {
        if (clock.monotonic() >= end || !wm_->running()) throw std::runtime_error("openbox did not start on " + display_);
        clock.sleep(0.05);
    }
}

SimXvfb::~SimXvfb() {
    // The window manager is a client of the server, so it ends first.
    if (wm_) wm_->kill_tree(1.0);
    if (xvfb_) xvfb_->kill_tree(2.0);
}

}  // namespace kv::test
