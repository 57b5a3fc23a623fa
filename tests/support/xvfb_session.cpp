/*
 * Runs a private Xvfb server, with openbox on it if asked, and makes or changes windows there as
 * another program would. The constructor reserves a display number, starts the server, waits until
 * it accepts a connection and then until the window manager handles windows; later steps rely on
 * that order. The destructor stops the manager, then the server, and gives the number back last. A
 * test window reports through a log file, which is read back as lines of text. Window changes end
 * with XSync, so the server has processed the requests when a call returns.
 */
#include "support/xvfb_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "platform/clock.h"
#include "platform/process.h"
#include "platform/x11_window_system.h"
#include "support/file_lock.h"
#include "support/test_paths.h"
#include "support/time_scale.h"

namespace kv::test {

namespace {

// An advisory lock of our own per display number, taken before the number is checked and kept
// until the server is gone: Xvfb's own lock file appears only once the server runs, so two tests
// checking at the same moment could both take one number, and one would talk to the other's server.
int lock_display_number(int n) {
    return lock_file("/tmp/kv-xvfb-" + std::to_string(n) + ".lock", false);
}

bool display_free(int n) {
    // A server leaves its socket and its lock file under these names, and either one marks the
    // number as taken: display 150 is free only if both X150 and .X150-lock are absent.
    return !std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
           !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock");
}

// Real-time polling of outside processes, bounded.
template <typename Pred>
bool poll_until(Pred pred, double timeout_s) {
    platform::SystemClock clock;  // outside processes run in real time
    const double deadline = clock.monotonic() + scaled(timeout_s);
    while (clock.monotonic() < deadline) {
        if (pred()) return true;
        clock.sleep(0.02);
    }
    // One last look, for a condition that came true during the final sleep.
    return pred();
}

// Whether the window manager frames a window now: maps a small probe window and waits (bounded)
// for the manager to give it WM_STATE and map it. Openbox sets _NET_SUPPORTING_WM_CHECK as soon as
// it owns the screen, before it has read its configuration and entered its event loop; a program
// that maps its window in that stretch (the gallery, started right after the session) is left
// unmapped and unmanaged for good. The map request is repeated on each poll, so a request the
// manager dropped while it was starting is made again.
bool window_manager_frames_windows(const std::string& display, double timeout_s) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 16, 16, 0, 0, 0);
    // The name makes the probe recognisable in window lists while it exists.
    XStoreName(d, probe, "kv-xvfb-session-probe");
    const Atom wm_state = XInternAtom(d, "WM_STATE", False);
    const bool managed = poll_until(
        [&] {
            XMapWindow(d, probe);
            XSync(d, False);
            Atom type = None;
            int format = 0;
            unsigned long count = 0, after = 0;
            unsigned char* data = nullptr;
            // Asking for a property that is not there also returns Success, with the type None, so
            // the type and the count have to be checked as well.
            const bool has_state = XGetWindowProperty(d, probe, wm_state, 0, 2, False, AnyPropertyType, &type, &format,
                                                      &count, &after, &data) == Success &&
                                   type != None && count > 0;
            // Xlib allocates the buffer and the caller frees it, on each poll.
            if (data) XFree(data);
            XWindowAttributes attrs{};
            // Both conditions are needed: without a manager the server maps the probe at once, but
            // nobody sets WM_STATE on it.
            return has_state && XGetWindowAttributes(d, probe, &attrs) && attrs.map_state == IsViewable;
        },
        timeout_s);
    XDestroyWindow(d, probe);
    XSync(d, False);
    XCloseDisplay(d);
    return managed;
}

}  // namespace

XvfbSession::XvfbSession() : XvfbSession(Options{}) {}

XvfbSession::XvfbSession(const Options& options) {
    // Mixing the process id with the clock keeps test binaries started together from trying the
    // same numbers in the same order.
    std::mt19937 rng(static_cast<unsigned>(::getpid()) ^
                     static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    // A few tries: another test binary may take the same number between the check and the start.
    for (int attempt = 0; attempt < 20 && !server_; ++attempt) {
        // Gives a number from 100 to 899, away from the low numbers that desktops use.
        int n = 100 + static_cast<int>(rng() % 800);
        int lock = lock_display_number(n);
        if (lock < 0) continue;
        if (!display_free(n)) {
            ::close(lock);
            continue;
        }
        platform::ProcessSpec spec;
        spec.program = "Xvfb";
        // XTEST lets clients send synthetic input, and Composite lets them read a window's own
        // pixels while it is covered. Without -noreset the server would reset itself when its last
        // client leaves, which is what the probe connection below does.
        spec.args = {":" + std::to_string(n),
                     "-screen",
                     "0",
                     std::to_string(options.width) + "x" + std::to_string(options.height) + "x24",
                     "+extension",
                     "Composite",
                     "+extension",
                     "XTEST",
                     "-nolisten",
                     "tcp",
                     "-noreset"};
        auto server = platform::Process::start(spec, false);
        std::string name = ":" + std::to_string(n);
        bool up = poll_until(
            [&] {
                // A server that has ended will not come up any more, so the wait stops early; the
                // check after the wait tells this case from success.
                if (!server->running()) return true;
                try {
                    // Connecting is the test: the constructor throws as long as the server does
                    // not answer, and the connection is closed again at once.
                    platform::X11WindowSystem probe(name);
                    return true;
                } catch (const std::exception&) {
                    return false;
                }
            },
            10.0);
        // On success the server and the lock move into the session and `server_` ends the loop.
        // Otherwise the process is stopped and the lock closed before another number is tried.
        if (up && server->running()) {
            display_ = name;
            server_ = std::move(server);
            display_lock_ = lock;
        } else {
            server->kill_tree(1.0);
            ::close(lock);
        }
    }
    if (!server_) throw std::runtime_error("could not start Xvfb on a free display");

    if (options.window_manager) {
        platform::ProcessSpec spec;
        spec.program = "openbox";
        spec.args = {"--sm-disable"};
        // openbox finds its server through DISPLAY, so it has to be set to the number chosen
        // above.
        spec.env["DISPLAY"] = display_;
        wm_ = platform::Process::start(spec, false);
        platform::X11WindowSystem windows(display_);
        // Two waits, as owning the screen comes before handling windows: the first sees that a
        // manager has announced itself, the second that it really takes care of a window.
        if (!poll_until([&] { return windows.has_window_manager(); }, 10.0))
            throw std::runtime_error("openbox did not come up on " + display_);
        if (!window_manager_frames_windows(display_, 10.0))
            throw std::runtime_error("openbox on " + display_ + " does not manage windows");
    }
}

XvfbSession::~XvfbSession() {
    // The manager is a client of the server and goes first. The lock is closed last, so no other
    // session can reserve the number while the server is still running.
    if (wm_) wm_->kill_tree(1.0);
    if (server_) server_->kill_tree(2.0);
    if (display_lock_ >= 0) ::close(display_lock_);
}

std::unique_ptr<platform::Process> XvfbSession::start_test_window(const std::filesystem::path& image,
                                                                  const std::string& title,
                                                                  const std::filesystem::path& log, int x, int y,
                                                                  const std::filesystem::path& next_image) const {
    platform::ProcessSpec spec;
    spec.program = kv::test::test_bin_dir().string() + "/kv_test_window";
    spec.args = {"--image",    image.string(), "--title",         title, "--log",
                 log.string(), "--x",          std::to_string(x), "--y", std::to_string(y)};
    // The option is passed only when there is a second picture.
    if (!next_image.empty()) {
        spec.args.push_back("--next");
        spec.args.push_back(next_image.string());
    }
    spec.env["DISPLAY"] = display_;
    auto p = platform::Process::start(spec, true);
    bool ready = poll_until(
        [&] {
            // The wait ends on a "ready" line or when the process has ended; a log not created yet
            // reads as no lines. The check below turns an early end or a timeout into an exception
            // carrying what the process printed.
            for (const auto& l : read_event_log(log))
                if (l == "ready") return true;
            return !p->running();
        },
        10.0);
    if (!ready || !p->running()) throw std::runtime_error("the test window did not come up: " + p->read_some(0.1));
    return p;
}

std::vector<std::string> read_event_log(const std::filesystem::path& log) {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

std::vector<std::pair<int, int>> left_clicks(const std::filesystem::path& log) {
    std::vector<std::pair<int, int>> out;
    for (const auto& e : read_event_log(log)) {
        int b = 0, x = 0, y = 0;
        // Counts releases, not presses: "release 1 30 40" gives (30, 40), while "release 3 30 40"
        // and lines of another form are passed over.
        if (std::sscanf(e.c_str(), "release %d %d %d", &b, &x, &y) == 3 && b == 1) out.emplace_back(x, y);
    }
    return out;
}

namespace {

// One short-lived connection per change, synced so the change is made when the call returns.
template <typename Change>
void change_window(const std::string& display, Change change) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) throw std::runtime_error("cannot open X display " + display);
    change(d);
    XSync(d, False);
    XCloseDisplay(d);
}

}  // namespace

void set_window_title(const std::string& display, std::uint64_t window, const std::string& title) {
    change_window(display, [&](Display* d) {
        // The length is counted in bytes, as format 8 asks for, so a title with multi-byte
        // characters is stored whole.
        XChangeProperty(d, static_cast<Window>(window), XInternAtom(d, "_NET_WM_NAME", False),
                        XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(title.data()), static_cast<int>(title.size()));
    });
}

void move_window(const std::string& display, std::uint64_t window, int x, int y) {
    change_window(display, [&](Display* d) { XMoveWindow(d, static_cast<Window>(window), x, y); });
}

OtherClientWindows::OtherClientWindows(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (!display_) throw std::runtime_error("cannot open X display " + display);
}

OtherClientWindows::~OtherClientWindows() {
    // By default the server destroys a client's windows when its connection closes, so windows
    // still open disappear here.
    XCloseDisplay(display_);
}

void OtherClientWindows::sync() {
    XSync(display_, False);
}

// Creates a 200x150 window and maps it, below the root when `parent` is 0. An empty title sets
// neither name property, which gives a window without a title.
std::uint64_t OtherClientWindows::open(const std::string& title, std::uint64_t parent) {
    Display* d = display_;
    const Window w =
        XCreateSimpleWindow(d, parent ? static_cast<Window>(parent) : DefaultRootWindow(d), 60, 40, 200, 150, 0, 0, 0);
    if (!title.empty()) {
        set_title(w, title);
        // The older WM_NAME gets a different text from _NET_WM_NAME, so it shows which of the two
        // a reader uses.
        set_wm_name(w, "legacy");
    }
    // A window manager looks after children of the root, not windows inside another client's
    // window, so WM_STATE is written here by hand to make the child look managed.
    if (parent) {
        const Atom wm_state = XInternAtom(d, "WM_STATE", False);
        // Xlib takes format 32 data as an array of long, even where a long has 64 bits; an array
        // of 32-bit integers would be misread there.
        const long normal[2] = {1 /* NormalState */, 0};
        XChangeProperty(d, w, wm_state, wm_state, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(normal),
                        2);
    }
    XMapWindow(d, w);
    sync();
    return w;
}

namespace {

void set_utf8(Display* d, Window w, Atom property, const std::string& text) {
    XChangeProperty(d, w, property, XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
}

}  // namespace

void OtherClientWindows::set_title(std::uint64_t window, const std::string& title) {
    set_utf8(display_, static_cast<Window>(window), XInternAtom(display_, "_NET_WM_NAME", False), title);
    sync();
}

void OtherClientWindows::set_wm_name(std::uint64_t window, const std::string& name) {
    set_utf8(display_, static_cast<Window>(window), XA_WM_NAME, name);
    sync();
}

void OtherClientWindows::remove_title(std::uint64_t window) {
    // Leaves WM_NAME in place, so a reader that falls back to it still finds a name.
    XDeleteProperty(display_, static_cast<Window>(window), XInternAtom(display_, "_NET_WM_NAME", False));
    sync();
}

void OtherClientWindows::set_class(std::uint64_t window, const std::string& wm_class) {
    // WM_CLASS holds two strings, instance and class, each ended by a zero byte. For the class
    // "Foo" the value is 9 bytes long: 5 for "game" and 4 for "Foo", zeros included.
    const std::string value = std::string("game") + '\0' + wm_class + '\0';
    XChangeProperty(display_, static_cast<Window>(window), XA_WM_CLASS, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(value.data()), static_cast<int>(value.size()));
    sync();
}

void OtherClientWindows::move(std::uint64_t window, int x, int y) {
    XMoveWindow(display_, static_cast<Window>(window), x, y);
    sync();
}

void OtherClientWindows::resize(std::uint64_t window, int width, int height) {
    // Width and height must be above zero, as the server rejects an empty size with an error.
    XResizeWindow(display_, static_cast<Window>(window), static_cast<unsigned>(width), static_cast<unsigned>(height));
    sync();
}

void OtherClientWindows::set_border(std::uint64_t window, int width) {
    XSetWindowBorderWidth(display_, static_cast<Window>(window), static_cast<unsigned>(width));
    sync();
}

void OtherClientWindows::set_mapped(std::uint64_t window, bool mapped) {
    if (mapped)
        XMapWindow(display_, static_cast<Window>(window));
    else
        XUnmapWindow(display_, static_cast<Window>(window));
    sync();
}

void OtherClientWindows::set_override_redirect(std::uint64_t window, bool on) {
    XSetWindowAttributes attrs{};
    attrs.override_redirect = on ? True : False;
    // The mask names the one attribute to change, so the zeroed rest of `attrs` is ignored. The
    // server consults the flag when a map or configure request arrives; setting it does not by
    // itself remap the window.
    XChangeWindowAttributes(display_, static_cast<Window>(window), CWOverrideRedirect, &attrs);
    sync();
}

void OtherClientWindows::lower(std::uint64_t window) {
    XLowerWindow(display_, static_cast<Window>(window));
    sync();
}

void OtherClientWindows::raise(std::uint64_t window) {
    XRaiseWindow(display_, static_cast<Window>(window));
    sync();
}

void OtherClientWindows::close(std::uint64_t window) {
    // The id is invalid from here on; further requests with it cause an X error.
    XDestroyWindow(display_, static_cast<Window>(window));
    sync();
}

std::vector<int> keys_down_on(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) throw std::runtime_error("cannot open display " + display);
    // One bit for each of the 256 keycodes: keycode 38 is bit 6 of byte 4. The result holds
    // keycodes in rising order, not key symbols, and is empty when no key is held.
    char map[32] = {};
    XQueryKeymap(d, map);
    XCloseDisplay(d);
    std::vector<int> down;
    for (int i = 0; i < 256; ++i)
        if (map[i / 8] & (1 << (i % 8))) down.push_back(i);
    return down;
}

}  // namespace kv::test
