#include "platform/x11_window_system.h"

#include "platform/no_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <memory>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "platform/x11_connection.h"

namespace kv::platform {

namespace {

Atom atom(Display* d, const char* name) {
    return XInternAtom(d, name, False);
}

// Reads a property as a list of 32-bit items (XIDs, cardinals, atoms).
std::vector<unsigned long> read_longs(Display* d, Window w, Atom prop, Atom type) {
    std::vector<unsigned long> out;
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, type, &actual, &format, &count, &after, &data) == Success &&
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
    if (XGetWindowProperty(d, w, prop, 0, 1 << 16, False, atom(d, "UTF8_STRING"), &actual, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (format == 8) out.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return out;
}

// A text property in whatever encoding the client used, converted to UTF-8.
std::string text_of(Display* d, XTextProperty& prop) {
    std::string out;
    char** list = nullptr;
    int n = 0;
    if (Xutf8TextPropertyToTextList(d, &prop, &list, &n) >= Success && list) {
        if (n > 0 && list[0]) out = list[0];
        XFreeStringList(list);
    } else {
        out.assign(reinterpret_cast<char*>(prop.value), prop.nitems);
    }
    return out;
}

// WM_NAME converted to UTF-8.
std::string read_wm_name(Display* d, Window w) {
    XTextProperty prop{};
    if (!XGetWMName(d, w, &prop) || !prop.value) return {};
    std::string out = text_of(d, prop);
    XFree(prop.value);
    return out;
}

// The class part of a WM_CLASS value ("name\0class\0"), read as XGetClassHint reads it.
std::string class_of(const char* data, std::size_t n) {
    const std::size_t name = strnlen(data, n);
    if (name >= n) return {};
    return std::string(data + name + 1, strnlen(data + name + 1, n - name - 1));
}

bool has_wm_state(Display* d, Window w) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    Atom wm_state = atom(d, "WM_STATE");
    bool found =
        XGetWindowProperty(d, w, wm_state, 0, 2, False, wm_state, &actual, &format, &count, &after, &data) == Success &&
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

// What showed the last lookup's window to be the first of its title: the windows examined before
// it and itself, in enumeration order (from the window manager's list, or the root's children).
struct X11WindowSystem::Remembered {
    std::string title;
    bool from_client_list = false;
    std::vector<unsigned long> prefix;
    // Moves on whenever a lookup remembers afresh or a change is seen: a check sent before then is
    // not taken.
    std::uint64_t generation = 0;
    // Set by a full check that found no change while it was answered, its windows watched from before
    // it was asked (their properties, the root's list or children, the children of the earlier
    // windows); cleared by any such change. While set, what it read still holds but for the window's
    // place and state (and, without the list, which windows the attributes pass over), so only those
    // are asked.
    bool watched = false;
    WindowInfo known;
    std::vector<unsigned long> extents;  // the window's _NET_FRAME_EXTENTS as read then
    std::vector<bool> passed_over;       // without the list: which earlier windows were passed over
};

// The output and CRTC a full answer of the screen size came from (0: none yet).
struct X11WindowSystem::PrimaryOutput {
    RROutput output = 0;
    RRCrtc crtc = 0;
    bool primary = false;  // the primary output, rather than the first of the list
};

X11WindowSystem::X11WindowSystem(const std::string& display_name)
    : conn_(std::make_unique<X11Connection>(display_name)),
      remembered_(std::make_unique<Remembered>()),
      primary_(std::make_unique<PrimaryOutput>()) {}

X11WindowSystem::~X11WindowSystem() = default;

bool X11WindowSystem::has_window_manager() {
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    conn_->begin_trap();
    auto check = read_longs(d, conn_->root(), atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW);
    bool ok = !check.empty() && !read_longs(d, check[0], atom(d, "_NET_SUPPORTING_WM_CHECK"), XA_WINDOW).empty();
    return conn_->end_trap() == 0 && ok;
}

std::vector<unsigned long> X11WindowSystem::client_windows(std::vector<unsigned long>* tree_order,
                                                           bool* from_client_list) {
    std::vector<unsigned long> ids;
    {
        std::lock_guard lock(conn_->mutex());
        Display* d = conn_->display();
        conn_->begin_trap();
        auto listed = read_longs(d, conn_->root(), atom(d, "_NET_CLIENT_LIST"), XA_WINDOW);
        if (from_client_list) *from_client_list = !listed.empty();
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
                    if (tree_order) tree_order->push_back(w);
                    XWindowAttributes attrs{};
                    if (!XGetWindowAttributes(d, w, &attrs) || attrs.c_class != InputOutput || attrs.override_redirect)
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
    if (auto info = find_remembered(title)) return info;
    std::vector<unsigned long> tree_order;
    bool from_client_list = false;
    const auto ids = client_windows(&tree_order, &from_client_list);
    const auto remember = [&](const WindowInfo& info) {
        const auto& order = from_client_list ? ids : tree_order;
        const auto at = std::find(order.begin(), order.end(), info.id);
        std::lock_guard lock(conn_->mutex());
        // A client inside a frame is not remembered: its frame's other children would need a look too.
        if (at == order.end())
            remembered_->prefix.clear();
        else
            remembered_->prefix.assign(order.begin(), at + 1);
        remembered_->title = title;
        remembered_->from_client_list = from_client_list;
        remembered_->watched = false;
        ++remembered_->generation;
    };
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
        if (auto info = window_info(named); info && info->title == title) {
            remember(*info);
            return info;
        }
    }
    return std::nullopt;
}

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

// Collects a reply; an X error (the window gone, say) gives none.
template <typename T, typename Cookie, typename Fetch>
Reply<T> fetch(xcb_connection_t* c, Cookie cookie, Fetch f) {
    xcb_generic_error_t* error = nullptr;
    Reply<T> reply(f(c, cookie, &error));
    if (error) {
        std::free(error);
        reply.reset();
    }
    return reply;
}

xcb_get_property_cookie_t ask_property(xcb_connection_t* c, Window w, Atom prop, Atom type, std::uint32_t length) {
    return xcb_get_property(c, 0, static_cast<xcb_window_t>(w), static_cast<xcb_atom_t>(prop),
                            static_cast<xcb_atom_t>(type), 0, length);
}

Reply<xcb_get_property_reply_t> property(xcb_connection_t* c, xcb_get_property_cookie_t cookie) {
    return fetch<xcb_get_property_reply_t>(c, cookie, xcb_get_property_reply);
}

// The same readings as read_utf8, read_longs, read_wm_name and has_wm_state, from replies.
std::string utf8_of(const xcb_get_property_reply_t* r) {
    if (!r || r->type == XCB_NONE || r->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(r)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r)));
}

std::vector<unsigned long> longs_of(const xcb_get_property_reply_t* r) {
    std::vector<unsigned long> out;
    if (!r || r->type == XCB_NONE || r->format != 32) return out;
    const auto* items = static_cast<const std::uint32_t*>(xcb_get_property_value(r));
    out.assign(items, items + r->value_len);
    return out;
}

std::string wm_name_of(Display* d, const xcb_get_property_reply_t* r) {
    if (!r || r->type == XCB_NONE) return {};
    // Laid out as Xlib hands values out: 32-bit items as longs, and a NUL after the end.
    std::vector<unsigned char> value;
    if (r->format == 32) {
        const auto items = longs_of(r);
        value.resize(items.size() * sizeof(unsigned long) + 1, 0);
        std::memcpy(value.data(), items.data(), items.size() * sizeof(unsigned long));
    } else {
        const auto bytes = static_cast<std::size_t>(xcb_get_property_value_length(r));
        value.resize(bytes + 1, 0);
        std::memcpy(value.data(), xcb_get_property_value(r), bytes);
    }
    XTextProperty prop{value.data(), static_cast<Atom>(r->type), r->format, r->value_len};
    return text_of(d, prop);
}

// The requests that describe one window as window_info() does, and those that classify a child
// of the root as client_windows() does.
struct WindowAsk {
    xcb_get_window_attributes_cookie_t attrs;
    xcb_get_geometry_cookie_t geometry;
    xcb_query_tree_cookie_t tree;
    xcb_translate_coordinates_cookie_t origin;
    xcb_get_property_cookie_t net_name, wm_name, wm_class, net_state, wm_state, extents;
};

struct WindowAnswer {
    Reply<xcb_get_window_attributes_reply_t> attrs;
    Reply<xcb_get_geometry_reply_t> geometry;
    Reply<xcb_query_tree_reply_t> tree;
    Reply<xcb_translate_coordinates_reply_t> origin;
    Reply<xcb_get_property_reply_t> net_name, wm_name, wm_class, net_state, wm_state, extents;
};

WindowAsk ask_window(xcb_connection_t* c, Display* d, Window root, Window w) {
    const auto x = static_cast<xcb_window_t>(w);
    WindowAsk a{};
    a.attrs = xcb_get_window_attributes(c, x);
    a.geometry = xcb_get_geometry(c, x);
    a.tree = xcb_query_tree(c, x);
    a.origin = xcb_translate_coordinates(c, x, static_cast<xcb_window_t>(root), 0, 0);
    a.net_name = ask_property(c, w, atom(d, "_NET_WM_NAME"), atom(d, "UTF8_STRING"), 1 << 16);
    a.wm_name = ask_property(c, w, XA_WM_NAME, AnyPropertyType, 1000000);  // as XGetWMName asks
    a.wm_class = ask_property(c, w, XA_WM_CLASS, XA_STRING, BUFSIZ);       // as XGetClassHint asks
    a.net_state = ask_property(c, w, atom(d, "_NET_WM_STATE"), XA_ATOM, 1 << 16);
    a.wm_state = ask_property(c, w, atom(d, "WM_STATE"), atom(d, "WM_STATE"), 1 << 16);
    a.extents = ask_property(c, w, atom(d, "_NET_FRAME_EXTENTS"), XA_CARDINAL, 1 << 16);
    return a;
}

WindowAnswer answer(xcb_connection_t* c, const WindowAsk& a) {
    WindowAnswer r;
    r.attrs = fetch<xcb_get_window_attributes_reply_t>(c, a.attrs, xcb_get_window_attributes_reply);
    r.geometry = fetch<xcb_get_geometry_reply_t>(c, a.geometry, xcb_get_geometry_reply);
    r.tree = fetch<xcb_query_tree_reply_t>(c, a.tree, xcb_query_tree_reply);
    r.origin = fetch<xcb_translate_coordinates_reply_t>(c, a.origin, xcb_translate_coordinates_reply);
    r.net_name = property(c, a.net_name);
    r.wm_name = property(c, a.wm_name);
    r.wm_class = property(c, a.wm_class);
    r.net_state = property(c, a.net_state);
    r.wm_state = property(c, a.wm_state);
    r.extents = property(c, a.extents);
    return r;
}

std::string title_in(Display* d, const WindowAnswer& r) {
    std::string title = utf8_of(r.net_name.get());
    if (title.empty()) title = wm_name_of(d, r.wm_name.get());
    return title;
}

// Without a window manager's list, a child of the root that client_windows() passes over by its
// attributes alone (gone, input-only, or override-redirect).
bool passed_over(const xcb_get_window_attributes_reply_t* attrs) {
    return !attrs || attrs->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || attrs->override_redirect;
}

// How client_windows() treats a child of the root without a window manager's list.
enum class Kind { Skipped, Client, Other };
Kind kind_of(Display* d, const WindowAnswer& r) {
    if (!r.geometry || passed_over(r.attrs.get())) return Kind::Skipped;
    const bool wm_state = r.wm_state && r.wm_state->type == static_cast<xcb_atom_t>(atom(d, "WM_STATE"));
    return wm_state || !wm_name_of(d, r.wm_name.get()).empty() ? Kind::Client : Kind::Other;
}

// The client rectangle and the frame around it, as window_info() works them out.
void place(WindowInfo& info, const xcb_translate_coordinates_reply_t& origin, const xcb_get_geometry_reply_t& geometry,
           const std::vector<unsigned long>& extents) {
    const int x = origin.dst_x, y = origin.dst_y;
    const int width = geometry.width, height = geometry.height;
    info.client = {x, y, width, height};
    if (extents.size() == 4) {
        int left = static_cast<int>(extents[0]), right = static_cast<int>(extents[1]);
        int top = static_cast<int>(extents[2]), bottom = static_cast<int>(extents[3]);
        info.outer = {x - left, y - top, width + left + right, height + top + bottom};
    } else {
        const int bw = geometry.border_width;
        info.outer = {x - bw, y - bw, width + 2 * bw, height + 2 * bw};
    }
}

// window_info() from the replies; nullopt when any request failed (as its error trap does).
std::optional<WindowInfo> info_of(Display* d, Window w, const WindowAnswer& r) {
    if (!r.attrs || !r.geometry || !r.origin || !r.net_name || !r.wm_name || !r.wm_class || !r.net_state ||
        !r.wm_state || !r.extents)
        return std::nullopt;
    WindowInfo info;
    info.id = w;
    info.title = title_in(d, r);
    if (r.wm_class->type == XA_STRING && r.wm_class->format == 8)
        info.wm_class = class_of(static_cast<const char*>(xcb_get_property_value(r.wm_class.get())),
                                 static_cast<std::size_t>(xcb_get_property_value_length(r.wm_class.get())));
    info.visible = r.attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    const auto states = longs_of(r.net_state.get());
    info.minimized = std::find(states.begin(), states.end(), atom(d, "_NET_WM_STATE_HIDDEN")) != states.end();
    const auto wm_state = longs_of(r.wm_state.get());
    if (!wm_state.empty() && wm_state[0] == IconicState) info.minimized = true;
    place(info, *r.origin, *r.geometry, longs_of(r.extents.get()));
    return info;
}

// The remembered window's description when the replies show it still the first window of `title` in
// enumeration order: the windows now begin with `prefix`, none before it has the title, and it is one
// that the lookup would read.
std::optional<WindowInfo> first_of_title(Display* d, const std::string& title, bool from_client_list,
                                         const std::vector<unsigned long>& prefix,
                                         const std::vector<unsigned long>& listed, const xcb_query_tree_reply_t* tree,
                                         const std::vector<WindowAnswer>& answers) {
    // The windows in enumeration order now must begin with the ones examined last time.
    std::vector<unsigned long> order;
    if (from_client_list) {
        order = listed;
    } else if (listed.empty() && tree) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = xcb_query_tree_children_length(tree); i-- > 0;) order.push_back(children[i]);
    }
    if (order.size() < prefix.size() || !std::equal(prefix.begin(), prefix.end(), order.begin())) return std::nullopt;
    // None of the windows before it has the title now, and it is one that the lookup would read.
    for (std::size_t i = 0; i + 1 < answers.size(); ++i) {
        const WindowAnswer& r = answers[i];
        if (!from_client_list) {
            const Kind kind = kind_of(d, r);
            if (kind == Kind::Skipped) continue;
            // A window that is no client may hold clients of its own: not decided here.
            if (kind == Kind::Other) {
                if (r.tree && xcb_query_tree_children_length(r.tree.get()) > 0) return std::nullopt;
                continue;
            }
        }
        if (title_in(d, r) == title) return std::nullopt;
    }
    const WindowAnswer& found = answers.back();
    if (!from_client_list && kind_of(d, found) != Kind::Client) return std::nullopt;
    return info_of(d, prefix.back(), found);
}

}  // namespace

// The requests of a remembered lookup, sent and not yet answered, with what they are checked
// against (a copy: another lookup may remember afresh meanwhile).
struct X11WindowSystem::RememberedAsk {
    std::string title;
    bool from_client_list = false;
    std::vector<unsigned long> prefix;
    std::uint64_t generation = 0;
    bool answered = false;
    // The full check: the windows watched, then everything the answer rests on asked afresh.
    std::vector<xcb_void_cookie_t> watches;
    xcb_get_property_cookie_t listed{};
    xcb_query_tree_cookie_t tree{};
    std::vector<WindowAsk> asks;
    // The watched check: the window's attributes (without the list, every earlier window's too, the
    // window's last), geometry and place; the rest as the last full check read it.
    bool watched = false;
    WindowInfo known;
    std::vector<unsigned long> extents;
    std::vector<bool> passed_over;
    std::vector<xcb_get_window_attributes_cookie_t> attrs;
    xcb_get_geometry_cookie_t geometry{};
    xcb_translate_coordinates_cookie_t origin{};
};

std::unique_ptr<X11WindowSystem::RememberedAsk> X11WindowSystem::ask_remembered(const std::string& title) {
    std::lock_guard lock(conn_->mutex());
    const Remembered& last = *remembered_;
    if (last.prefix.empty() || last.title != title || title.empty()) return nullptr;
    Display* d = conn_->display();
    xcb_connection_t* c = XGetXCBConnection(d);
    const Window root = conn_->root();
    // The events already read came before the full check's requests: what they tell, its replies
    // tell afresh.
    if (!last.watched) remembered_changed();
    auto ask = std::make_unique<RememberedAsk>();
    ask->title = title;
    ask->from_client_list = last.from_client_list;
    ask->prefix = last.prefix;
    ask->generation = last.generation;
    // Every request goes out before any reply is awaited: one round trip in all.
    if (last.watched) {
        ask->watched = true;
        ask->known = last.known;
        ask->extents = last.extents;
        ask->passed_over = last.passed_over;
        const auto found = static_cast<xcb_window_t>(last.prefix.back());
        if (last.from_client_list) {
            ask->attrs.push_back(xcb_get_window_attributes(c, found));
        } else {
            for (unsigned long w : last.prefix)
                ask->attrs.push_back(xcb_get_window_attributes(c, static_cast<xcb_window_t>(w)));
        }
        ask->geometry = xcb_get_geometry(c, found);
        ask->origin = xcb_translate_coordinates(c, found, static_cast<xcb_window_t>(root), 0, 0);
        xcb_flush(c);
        return ask;
    }
    // Watched before anything is read, so that a change after any of the answers shows as an event.
    const auto watch = [&](unsigned long w, std::uint32_t mask) {
        ask->watches.push_back(
            xcb_change_window_attributes_checked(c, static_cast<xcb_window_t>(w), XCB_CW_EVENT_MASK, &mask));
    };
    const std::uint32_t by_tree = last.from_client_list ? 0 : XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    watch(root, XCB_EVENT_MASK_PROPERTY_CHANGE | by_tree);
    for (std::size_t i = 0; i < last.prefix.size(); ++i)
        watch(last.prefix[i], XCB_EVENT_MASK_PROPERTY_CHANGE | (i + 1 < last.prefix.size() ? by_tree : 0));
    ask->listed = ask_property(c, root, atom(d, "_NET_CLIENT_LIST"), XA_WINDOW, 1 << 16);
    ask->tree = xcb_query_tree(c, static_cast<xcb_window_t>(root));
    ask->asks.reserve(last.prefix.size());
    for (unsigned long w : last.prefix) ask->asks.push_back(ask_window(c, d, root, w));
    xcb_flush(c);
    return ask;
}

void X11WindowSystem::drop_remembered(RememberedAsk& ask) {
    if (ask.answered) return;
    ask.answered = true;
    std::lock_guard lock(conn_->mutex());
    xcb_connection_t* c = XGetXCBConnection(conn_->display());
    if (ask.watched) {
        for (const auto& a : ask.attrs) xcb_discard_reply(c, a.sequence);
        xcb_discard_reply(c, ask.geometry.sequence);
        xcb_discard_reply(c, ask.origin.sequence);
        return;
    }
    for (const auto& w : ask.watches) xcb_discard_reply(c, w.sequence);
    xcb_discard_reply(c, ask.listed.sequence);
    xcb_discard_reply(c, ask.tree.sequence);
    for (const WindowAsk& a : ask.asks)
        for (unsigned int sequence :
             {a.attrs.sequence, a.geometry.sequence, a.tree.sequence, a.origin.sequence, a.net_name.sequence,
              a.wm_name.sequence, a.wm_class.sequence, a.net_state.sequence, a.wm_state.sequence, a.extents.sequence})
            xcb_discard_reply(c, sequence);
}

std::optional<WindowInfo> X11WindowSystem::check_remembered(RememberedAsk& ask) {
    std::lock_guard lock(conn_->mutex());
    ask.answered = true;
    Display* d = conn_->display();
    xcb_connection_t* c = XGetXCBConnection(d);
    Remembered& last = *remembered_;
    if (ask.watched) {
        std::vector<Reply<xcb_get_window_attributes_reply_t>> attrs;
        for (const auto& a : ask.attrs)
            attrs.push_back(fetch<xcb_get_window_attributes_reply_t>(c, a, xcb_get_window_attributes_reply));
        const auto geometry = fetch<xcb_get_geometry_reply_t>(c, ask.geometry, xcb_get_geometry_reply);
        const auto origin = fetch<xcb_translate_coordinates_reply_t>(c, ask.origin, xcb_translate_coordinates_reply);
        // Every change made before the replies were written came as an event ahead of them.
        remembered_changed();
        const bool same = last.watched && last.generation == ask.generation;
        const auto& own = attrs.back();
        bool holds = same && own && geometry && origin;
        if (holds && !ask.from_client_list) {
            for (std::size_t i = 0; i + 1 < attrs.size(); ++i)
                holds = holds && passed_over(attrs[i].get()) == ask.passed_over[i];
            holds = holds && !passed_over(own.get());
        }
        if (!holds) {
            // The full check decides next, and watches afresh.
            if (last.generation == ask.generation) last.watched = false;
            return std::nullopt;
        }
        WindowInfo info = ask.known;
        info.visible = own->map_state == XCB_MAP_STATE_VIEWABLE;
        place(info, *origin, *geometry, ask.extents);
        ++remembered_lookups_;
        ++watched_lookups_;
        return info;
    }
    for (const auto& w : ask.watches) xcb_discard_reply(c, w.sequence);
    const auto listed = longs_of(property(c, ask.listed).get());
    const auto tree = fetch<xcb_query_tree_reply_t>(c, ask.tree, xcb_query_tree_reply);
    std::vector<WindowAnswer> answers;
    answers.reserve(ask.asks.size());
    for (const auto& a : ask.asks) answers.push_back(answer(c, a));
    // A change while the replies were written may not show in them: not watched then.
    const bool still = !remembered_changed() && last.generation == ask.generation;
    auto info = first_of_title(d, ask.title, ask.from_client_list, ask.prefix, listed, tree.get(), answers);
    if (!info || info->title != ask.title) {
        if (last.generation == ask.generation) last.watched = false;
        return std::nullopt;
    }
    if (still) {
        last.watched = true;
        last.known = *info;
        last.extents = longs_of(answers.back().extents.get());
        last.passed_over.clear();
        for (std::size_t i = 0; i + 1 < answers.size(); ++i)
            last.passed_over.push_back(kind_of(d, answers[i]) == Kind::Skipped);
    }
    ++remembered_lookups_;
    return info;
}

bool X11WindowSystem::remembered_changed() {
    Display* d = conn_->display();
    const Remembered& last = *remembered_;
    const Window root = conn_->root();
    const auto touches = [&](const XEvent& ev) {
        const Window w = ev.xany.window;
        if (w != root && std::find(last.prefix.begin(), last.prefix.end(), w) == last.prefix.end()) return false;
        if (ev.type != PropertyNotify) return true;  // a child of the root or of an earlier window changed
        const Atom a = ev.xproperty.atom;
        if (w == root) return a == atom(d, "_NET_CLIENT_LIST");
        for (const char* name : {"_NET_WM_NAME", "_NET_WM_STATE", "WM_STATE", "_NET_FRAME_EXTENTS"})
            if (a == atom(d, name)) return true;
        return a == XA_WM_NAME || a == XA_WM_CLASS;
    };
    bool changed = false;
    // Xlib reads the connection only once its own queue is empty, so it is asked until it has none.
    while (XEventsQueued(d, QueuedAfterReading) > 0) {
        XEvent ev{};
        XNextEvent(d, &ev);
        changed = touches(ev) || changed;
    }
    if (changed) {
        remembered_->watched = false;
        ++remembered_->generation;  // nor is a check sent before taken
    }
    return changed;
}

std::optional<WindowInfo> X11WindowSystem::find_remembered(const std::string& title) {
    const auto ask = ask_remembered(title);
    if (!ask) return std::nullopt;
    return check_remembered(*ask);
}

// A lookup whose quick check went out when it started; the full lookup runs only when that check
// fails or could not be sent.
class X11WindowSystem::StartedLookup final : public WindowLookup {
public:
    StartedLookup(X11WindowSystem& owner, std::string title)
        : owner_(owner), title_(std::move(title)), ask_(owner_.ask_remembered(title_)) {}
    ~StartedLookup() override {
        if (ask_) owner_.drop_remembered(*ask_);
    }
    std::optional<WindowInfo> result() override {
        if (ask_ && !ask_->answered)
            if (auto info = owner_.check_remembered(*ask_)) return info;
        return owner_.find_window(title_);
    }

private:
    X11WindowSystem& owner_;
    std::string title_;
    std::unique_ptr<RememberedAsk> ask_;
};

std::unique_ptr<WindowLookup> X11WindowSystem::start_find_window(const std::string& title) {
    return std::make_unique<StartedLookup>(*this, title);
}

std::size_t X11WindowSystem::remembered_lookups() const {
    return remembered_lookups_.load();
}

std::size_t X11WindowSystem::watched_lookups() const {
    return watched_lookups_.load();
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
    if (primary_->crtc) {
        if (const auto quick = remembered_screen_size()) {
            ++remembered_outputs_;
            return *quick;
        }
    }
    *primary_ = PrimaryOutput{};
    conn_->begin_trap();
    RROutput primary = XRRGetOutputPrimary(d, conn_->root());
    if (XRRScreenResources* res = XRRGetScreenResourcesCurrent(d, conn_->root())) {
        RROutput chosen = primary ? primary : (res->noutput > 0 ? res->outputs[0] : 0);
        if (chosen) {
            if (XRROutputInfo* out = XRRGetOutputInfo(d, res, chosen)) {
                if (out->crtc) {
                    if (XRRCrtcInfo* crtc = XRRGetCrtcInfo(d, res, out->crtc)) {
                        if (crtc->width > 0 && crtc->height > 0) {
                            size = {static_cast<int>(crtc->width), static_cast<int>(crtc->height)};
                            *primary_ = PrimaryOutput{chosen, out->crtc, primary != 0};
                        }
                        XRRFreeCrtcInfo(crtc);
                    }
                }
                XRRFreeOutputInfo(out);
            }
        }
        XRRFreeScreenResources(res);
    }
    if (conn_->end_trap() != 0) *primary_ = PrimaryOutput{};
    return size;
}

std::optional<Size> X11WindowSystem::remembered_screen_size() {
    xcb_connection_t* c = XGetXCBConnection(conn_->display());
    const auto root = static_cast<xcb_window_t>(conn_->root());
    const auto output = static_cast<xcb_randr_output_t>(primary_->output);
    const auto crtc = static_cast<xcb_randr_crtc_t>(primary_->crtc);
    // All four go out together; each answer is the display's state now, so the remembered ids are
    // only taken while they still lead from the primary output (or the list's first) to a CRTC.
    const auto primary_cookie = xcb_randr_get_output_primary(c, root);
    const auto resources_cookie = xcb_randr_get_screen_resources_current(c, root);
    const auto output_cookie = xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME);
    const auto crtc_cookie = xcb_randr_get_crtc_info(c, crtc, XCB_CURRENT_TIME);
    const auto primary =
        fetch<xcb_randr_get_output_primary_reply_t>(c, primary_cookie, xcb_randr_get_output_primary_reply);
    const auto resources = fetch<xcb_randr_get_screen_resources_current_reply_t>(
        c, resources_cookie, xcb_randr_get_screen_resources_current_reply);
    const auto info = fetch<xcb_randr_get_output_info_reply_t>(c, output_cookie, xcb_randr_get_output_info_reply);
    const auto crtc_info = fetch<xcb_randr_get_crtc_info_reply_t>(c, crtc_cookie, xcb_randr_get_crtc_info_reply);
    if (!primary || !resources || !info || !crtc_info) return std::nullopt;
    if (primary_->primary) {
        if (primary->output != output) return std::nullopt;
    } else {
        const int count = xcb_randr_get_screen_resources_current_outputs_length(resources.get());
        if (primary->output != XCB_NONE || count <= 0 ||
            xcb_randr_get_screen_resources_current_outputs(resources.get())[0] != output)
            return std::nullopt;
    }
    if (info->status != XCB_RANDR_SET_CONFIG_SUCCESS || info->crtc != crtc) return std::nullopt;
    if (crtc_info->status != XCB_RANDR_SET_CONFIG_SUCCESS || crtc_info->width == 0 || crtc_info->height == 0)
        return std::nullopt;
    return Size{static_cast<int>(crtc_info->width), static_cast<int>(crtc_info->height)};
}

std::size_t X11WindowSystem::remembered_outputs() const {
    return remembered_outputs_.load();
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
