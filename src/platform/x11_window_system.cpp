#include "platform/x11_window_system.h"

#include "platform/no_display.h"

#include <memory>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstring>

#include "platform/x11_connection.h"

namespace kv::platform {

namespace {

Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

// Reads a property as a list of 32-bit items (XIDs, cardinals, atoms).
std::vector<unsigned long> read_longs(Display* d, Window w, Atom prop, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 32) {
            auto* items = reinterpret_cast<unsigned long*>(data);
            out.assign(items, items + count);
        }
        XFree(data);
    }
    return out;
}

std::string read_utf8(Display* d, Window w, Atom prop) {
    std::string out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, atom(d, "UTF8_STRING"), &actual, &format,
                           &count, &after, &data) == Success &&
        data) {
        if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

// WM_NAME in whatever encoding the client used, converted to UTF-8.
std::string read_wm_name(Display* d, Window w) {
    std::string out;
    XTextProperty prop{};
    if (!XGetWMName(d, w, &prop) || !prop.value) return out;
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list) {
        if (n > 0 && list[0]) out = list[0];
        XFreeStringList(list);
    } else {
        out.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    }
    XFree(prop.value);
    return out;
}

bool has_wm_state(Display* d, Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom wm_state = atom(d, "WM_STATE");
    bool found = XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &actual, &format, &count,
                                    &after, &data) == Success &&
                 actual == wm_state;
    if (data) XFree(data);
    return found;
}

// The EWMH title, else WM_NAME.
std::string title_of(Display* d, Window w) {
    std::string title = read_utf8(d, w, atom(d, "_NET_WM_NAME"));
    if (title.empty()) title = read_wm_name(d, w);
    return title;
}

}  // namespace

X11WindowSystem::X11WindowSystem(const std::string& display_name)
    : conn_(std::make_unique<X11Connection>(display_name)) {}

X11WindowSystem::~X11WindowSystem() = default;

bool X11WindowSystem::has_window_manager() {
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    conn_->begin_trap();
    auto check = read_longs(d, conn_->root(), atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    bool ok = !check.empty() &&
              !read_longs(d, check[0], atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).empty();
    return conn_->end_trap() == 0 && ok;
}

std::vector<unsigned long> X11WindowSystem::client_windows() {
    std::vector<unsigned long> ids;
    {
        std::lock_guard lock(conn_->mutex());
        Display* d = conn_->display();
        conn_->begin_trap();
        auto listed = read_longs(d, conn_->root(), atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
        if (!listed.empty()) {
            ids.assign(listed.begin(), listed.end());
        } else {
            // No window manager: the root's children (top first, as Windows enumerates), or the
            // client inside a frame that a non-EWMH manager made.
            Window root_ret = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (XQueryTree(d, conn_->root(), &root_ret, &parent, &children, &n) && children) {
                for (unsigned i = n; i-- > 0;) {
                    Window w = children[i];
                    XWindowAttributes attrs{};
                    if (!XGetWindowAttributes(d, w, &attrs) || attrs.c_class != InputOutput ||
                        attrs.override_redirect)
                        continue;
                    if (has_wm_state(d, w) || !read_wm_name(d, w).empty()) {
                        ids.push_back(w);
                        continue;
                    }
                    Window r2 = 0, p2 = 0, *inner = nullptr;
                    unsigned m = 0;
                    if (XQueryTree(d, w, &r2, &p2, &inner, &m) && inner) {
                        for (unsigned j = 0; j < m; ++j)
                            if (has_wm_state(d, inner[j])) ids.push_back(inner[j]);
                        XFree(inner);
                    }
                }
                XFree(children);
            }
        }
        conn_->end_trap();
    }
    return ids;
}

std::vector<WindowInfo> X11WindowSystem::list_windows() {
    std::vector<WindowInfo> out;
    for (Window w : client_windows())
        if (auto info = window_info(w)) out.push_back(std::move(*info));
    return out;
}

std::optional<WindowInfo> X11WindowSystem::find_window(const std::string& title) {
    const auto ids = client_windows();
    for (std::size_t next = 0; next < ids.size();) {
        Window named = 0;
        {
            std::lock_guard lock(conn_->mutex());
            Display* d = conn_->display();
            conn_->begin_trap();
            for (; next < ids.size() && !named; ++next)
                if (title_of(d, ids[next]) == title) named = ids[next];
            conn_->end_trap();  // a window gone meanwhile has no title: it was passed over
        }
        if (!named) break;
        // Described afresh, as list_windows() would; renamed or gone since: look on.
        if (auto info = window_info(named); info && info->title == title) return info;
    }
    return std::nullopt;
}

std::optional<WindowInfo> X11WindowSystem::window_info(WindowId id) {
    if (id == 0) return std::nullopt;
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    Window w = static_cast<Window>(id);
    conn_->begin_trap();
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(d, w, &attrs)) {
        conn_->end_trap();
        return std::nullopt;
    }
    WindowInfo info;
    info.id = id;
    info.title = title_of(d, w);
    XClassHint hint{};
    if (XGetClassHint(d, w, &hint)) {
        if (hint.res_class) info.wm_class = hint.res_class;
        if (hint.res_name) XFree(hint.res_name);
        if (hint.res_class) XFree(hint.res_class);
    }
    info.visible = attrs.map_state == IsViewable;
    auto states = read_longs(d, w, atom(d, "_NET_WM_STATE"), XA_ATOM);
    Atom hidden = atom(d, "_NET_WM_STATE_HIDDEN");
    info.minimized = std::find(states.begin(), states.end(), hidden) != states.end();
    auto wm_state = read_longs(d, w, atom(d, "WM_STATE"), atom(d, "WM_STATE"));
    if (!wm_state.empty() && wm_state[0] == IconicState) info.minimized = true;

    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(d, w, conn_->root(), 0, 0, &x, &y, &child);
    info.client = {x, y, attrs.width, attrs.height};
    auto extents = read_longs(d, w, atom(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL);
    if (extents.size() == 4) {
        int l = static_cast<int>(extents[0]), r = static_cast<int>(extents[1]);
        int t = static_cast<int>(extents[2]), b = static_cast<int>(extents[3]);
        info.outer = {x - l, y - t, attrs.width + l + r, attrs.height + t + b};
    } else {
        int bw = attrs.border_width;
        info.outer = {x - bw, y - bw, attrs.width + 2 * bw, attrs.height + 2 * bw};
    }
    if (conn_->end_trap() != 0) return std::nullopt;
    return info;
}

Size X11WindowSystem::primary_screen_size() {
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    Size size{DisplayWidth(d, DefaultScreen(d)), DisplayHeight(d, DefaultScreen(d))};
    int event_base = 0, error_base = 0;
    if (!XRRQueryExtension(d, &event_base, &error_base)) return size;
    conn_->begin_trap();
    RROutput primary = XRRGetOutputPrimary(d, conn_->root());
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, conn_->root())) {
        RROutput chosen = primary ? primary : (res->noutput > 0 ? res->outputs[0] : 0);
        if (chosen) {
            if (XRROutputInfo* out = XRRGetOutputInfo(d, res, chosen)) {
                if (out->crtc) {
                    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
                        if (crtc->width > 0 && crtc->height > 0)
                            size = {static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
                        XRRFreeCrtcInfo(crtc);
                    }
                }
                XRRFreeOutputInfo(out);
            }
        }
        XRRFreeScreenResources(res);
    }
    conn_->end_trap();
    return size;
}

namespace {

void send_root_message(Display* d, Window root, Window w, Atom type, long a0, long a1, long a2) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = a0;
    ev.xclient.data.l[1] = a1;
    ev.xclient.data.l[2] = a2;
    XSendEvent(d, root, False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
}

}  // namespace

bool X11WindowSystem::restore(WindowId id) {
    if (!window_info(id)) return false;
    bool wm = has_window_manager();
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    Window w = static_cast<Window>(id);
    conn_->begin_trap();
    XMapWindow(d, w);
    if (wm) {
        // Removing the hidden state and activating is how EWMH managers de-iconify.
        send_root_message(d, conn_->root(), w, atom(d, "_NET_WM_STATE"), 0 /* remove */,
                          static_cast<long>(atom(d, "_NET_WM_STATE_HIDDEN")), 0);
        send_root_message(d, conn_->root(), w, atom(d, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0);
    }
    return conn_->end_trap() == 0;
}

bool X11WindowSystem::activate(WindowId id) {
    auto info = window_info(id);
    if (!info) return false;
    bool wm = has_window_manager();
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    Window w = static_cast<Window>(id);
    conn_->begin_trap();
    if (wm) {
        // Source 2 ("pager") so the manager's focus-stealing prevention lets it through.
        send_root_message(d, conn_->root(), w, atom(d, "_NET_ACTIVE_WINDOW"), 2, CurrentTime, 0);
    } else {
        XMapRaised(d, w);
        if (info->visible) XSetInputFocus(d, w, RevertToParent, CurrentTime);
    }
    return conn_->end_trap() == 0;
}

WindowId X11WindowSystem::active_window() {
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    conn_->begin_trap();
    auto active = read_longs(d, conn_->root(), atom(d, "_NET_ACTIVE_WINDOW"), XA_WINDOW);
    WindowId result = active.empty() ? 0 : active[0];
    if (result == 0) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(d, &focus, &revert);
        if (focus != None && focus != PointerRoot) result = focus;
    }
    conn_->end_trap();
    return result;
}

WindowSystem& window_system() {
    static std::unique_ptr<WindowSystem> instance = []() -> std::unique_ptr<WindowSystem> {
        try {
            return std::make_unique<X11WindowSystem>();
        } catch (const std::exception&) {
            return std::make_unique<NoDisplayWindowSystem>();
        }
    }();
    return *instance;
}

}  // namespace kv::platform
