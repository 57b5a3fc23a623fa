/*
 * Runs callbacks when named keys go down anywhere on an X display, and tells whether a key is
 * down. The constructor selects raw key events and reads the initial key state, then starts the
 * thread on which run() takes events one at a time, updates down_ and hands presses to dispatch.
 * Callbacks are stored by handle together with the key codes found for their key name, and
 * refresh_keycodes finds those again when the mapping changes. Separate mutexes guard the
 * connection, the entries, the key state and the running of callbacks.
 */
#include "platform/x11_keyboard_hook.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "platform/x11_connection.h"

namespace kv::platform {

namespace {

// One name with its one or two keysyms. Names are compared exactly, so they are matched in lower
// case and with their spaces.
struct NamedKey {
    std::string_view name;
    unsigned long syms[2];  // 0: no second symbol
};

// Constant data with no destructor: the hook's thread looks names up again after a mapping
// change, and may still do so while the process's static objects are being destroyed.
constexpr NamedKey kNamedKeys[] = {
    {"ctrl", {XK_Control_L, XK_Control_R}},
    {"left ctrl", {XK_Control_L, 0}},
    {"right ctrl", {XK_Control_R, 0}},
    {"shift", {XK_Shift_L, XK_Shift_R}},
    {"left shift", {XK_Shift_L, 0}},
    {"right shift", {XK_Shift_R, 0}},
    {"alt", {XK_Alt_L, XK_Alt_R}},
    {"left alt", {XK_Alt_L, 0}},
    {"right alt", {XK_Alt_R, 0}},
    {"alt gr", {XK_ISO_Level3_Shift, XK_Mode_switch}},
    {"windows", {XK_Super_L, XK_Super_R}},
    {"left windows", {XK_Super_L, 0}},
    {"right windows", {XK_Super_R, 0}},
    {"enter", {XK_Return, XK_KP_Enter}},
    {"escape", {XK_Escape, 0}},
    {"space", {XK_space, 0}},
    {"tab", {XK_Tab, 0}},
    {"backspace", {XK_BackSpace, 0}},
    {"delete", {XK_Delete, 0}},
    {"insert", {XK_Insert, 0}},
    {"home", {XK_Home, 0}},
    {"end", {XK_End, 0}},
    {"page up", {XK_Prior, 0}},
    {"page down", {XK_Next, 0}},
    {"up", {XK_Up, 0}},
    {"down", {XK_Down, 0}},
    {"left", {XK_Left, 0}},
    {"right", {XK_Right, 0}},
};

}  // namespace

// Tries the table, then function keys, then single characters. An empty result means that the name
// is unknown.
std::vector<unsigned long> keysyms_for_key_name(const std::string& name) {
    for (const NamedKey& key : kNamedKeys) {
        if (key.name != name) continue;
        std::vector<unsigned long> syms{key.syms[0]};
        if (key.syms[1] != 0) syms.push_back(key.syms[1]);
        return syms;
    }
    // "f12" gives XK_F1 + 11, as the function keysyms are consecutive. "f0" and "f25" end in the
    // empty result, and a lone "f" is left to the letters below. The length limit also keeps the
    // number small enough for stoi.
    if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f') {
        const std::string digits = name.substr(1);
        if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            const int n = std::stoi(digits);
            if (n >= 1 && n <= 24) return {static_cast<unsigned long>(XK_F1 + n - 1)};
        }
    }
    if (name.size() == 1) {
        const auto c = static_cast<unsigned char>(name[0]);
        if (c >= 'a' && c <= 'z') return {static_cast<unsigned long>(c)};
        // Other printable ASCII characters are their own keysyms: "1" gives 0x31. Capitals are
        // refused, so "A" is an unknown name.
        if (c > 0x20 && c < 0x7F && !(c >= 'A' && c <= 'Z')) return {static_cast<unsigned long>(c)};
    }
    return {};
}

X11KeyboardHook::X11KeyboardHook(const std::string& display_name) : x_(std::make_unique<X11Connection>(display_name)) {
    Display* d = x_->display();
    {
        std::lock_guard lock(x_->mutex());
        int event = 0, error = 0;
        // The opcode is kept because run() needs it to tell XInput events from those of other
        // extensions.
        if (!XQueryExtension(d, "XInputExtension", &xi_opcode_, &event, &error))
            throw std::runtime_error("the X display " + x_->name() + " has no XInput extension");
        int major = 2, minor = 0;
        if (XIQueryVersion(d, &major, &minor) != Success || major < 2)
            throw std::runtime_error("the X display " + x_->name() + " has no XInput 2");
        unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
        XIEventMask mask;
        mask.deviceid = XIAllMasterDevices;
        mask.mask_len = sizeof bits;
        mask.mask = bits;
        XISetMask(bits, XI_RawKeyPress);
        XISetMask(bits, XI_RawKeyRelease);
        // Mapping changes: the server tells clients that use XKB (Xlib does) only through XKB's
        // own notification; the core MappingNotify covers a server without XKB.
        int xkb_opcode = 0, xkb_error = 0, xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
        if (XkbQueryExtension(d, &xkb_opcode, &xkb_event_, &xkb_error, &xkb_major, &xkb_minor))
            XkbSelectEvents(d, XkbUseCoreKbd, XkbMapNotifyMask, XkbMapNotifyMask);
        else
            xkb_event_ = -1;
        // A refusal comes back as an asynchronous X error; the trap makes it visible here.
        x_->begin_trap();
        XISelectEvents(d, static_cast<Window>(x_->root()), &mask, 1);
        if (const int err = x_->end_trap())
            throw std::runtime_error("the X display " + x_->name() + " refuses raw key events (error " +
                                     std::to_string(err) + ")");
    }
    {
        // The state before the first event; from then on each event updates it in order.
        std::lock_guard lock(x_->mutex());
        char keys[32] = {};
        // Read after the events were selected, so a key that changes in between is still reported
        // by an event. The 32 bytes hold one bit per key code: code 38 is bit 6 of byte 4.
        XQueryKeymap(d, keys);
        std::lock_guard state(state_mutex_);
        for (int code = 0; code < 256; ++code)
            down_[static_cast<std::size_t>(code)] = (keys[code / 8] >> (code % 8)) & 1;
    }
    // The destructor writes to this pipe to end the thread's poll at once.
    if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot create a pipe");
    // Started last, since run() uses the opcode, the key state and the pipe set up above.
    thread_ = std::thread([this] { run(); });
}

X11KeyboardHook::~X11KeyboardHook() {
    // The flag is set before the byte is written, so the woken thread finds it. The pipe is closed
    // after the join, because the thread polls it until then. This must not run on the hook's own
    // thread, which cannot join itself.
    stop_ = true;
    if (wake_[1] >= 0) (void)!::write(wake_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (const int fd : wake_)
        if (fd >= 0) ::close(fd);
}

// Lists the key codes that carry one of the name's symbols on some level. Throws both for an
// unknown name and for a key this keyboard lacks; refresh_keycodes relies on the latter.
std::vector<unsigned char> X11KeyboardHook::keycodes_for(const std::string& key) {
    const auto syms = keysyms_for_key_name(key);
    if (syms.empty()) throw std::runtime_error("unknown key name: " + key);
    std::lock_guard lock(x_->mutex());
    Display* d = x_->display();
    int min_code = 0, max_code = 0;
    XDisplayKeycodes(d, &min_code, &max_code);
    int per = 0;
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    std::vector<unsigned char> codes;
    if (map) {
        for (int code = min_code; code <= max_code; ++code)
            for (int level = 0; level < per; ++level) {
                const KeySym s = map[(code - min_code) * per + level];
                // Shifted levels count too: on a US layout "!" finds the key of "1".
                if (s != NoSymbol && std::find(syms.begin(), syms.end(), s) != syms.end()) {
                    codes.push_back(static_cast<unsigned char>(code));
                    // One match is enough, so a code is listed once even if several levels match.
                    break;
                }
            }
        XFree(map);
    }
    if (codes.empty()) throw std::runtime_error("the keyboard has no key " + key);
    return codes;
}

KeyboardHook::Handle X11KeyboardHook::add_press_callback(const std::string& key, std::function<void()> on_press) {
    // The lookup comes before the entry is stored, so a bad key name throws and registers nothing.
    // It also keeps the server query outside entries_mutex_.
    Entry entry{key, keycodes_for(key), std::make_shared<std::function<void()>>(std::move(on_press))};
    std::lock_guard lock(entries_mutex_);
    const Handle h = next_++;
    entries_[h] = std::move(entry);
    return h;
}

bool X11KeyboardHook::is_pressed(const std::string& key) {
    const auto codes = keycodes_for(key);
    // The state as of the event being handled: a callback sees the keys that were down when its
    // key went down, however fast the presses that followed were.
    std::lock_guard state(state_mutex_);
    // One code that is down suffices: "ctrl" counts as pressed while either Control key is held.
    return std::any_of(codes.begin(), codes.end(), [&](unsigned char c) { return down_[c]; });
}

void X11KeyboardHook::remove(Handle handle) {
    {
        std::lock_guard lock(entries_mutex_);
        // A handle that was already removed, or never issued, throws.
        if (!entries_.erase(handle)) throw std::runtime_error("no keyboard hook " + std::to_string(handle));
    }
    // A callback already under way finishes before the caller may free what it uses (unless
    // the caller is that callback).
    if (std::this_thread::get_id() != thread_.get_id()) std::lock_guard running(run_mutex_);
}

void X11KeyboardHook::run() {
    Display* d = x_->display();
    const int xfd = ConnectionNumber(d);
    while (!stop_) {
        // One event at a time: its callbacks run before the next event changes the key state.
        bool had_event = false;
        bool remapped = false;
        int code = -1;
        bool press = false;
        {
            std::lock_guard lock(x_->mutex());
            // XPending does not block, so the connection's lock is held briefly and other threads
            // can use the connection while this one sleeps in poll.
            if (XPending(d) > 0) {
                had_event = true;
                XEvent ev;
                XNextEvent(d, &ev);
                if (ev.type == MappingNotify) {
                    // Xlib keeps its own copy of the mapping, which stays stale until it is told
                    // to refresh.
                    XRefreshKeyboardMapping(&ev.xmapping);
                    // Changes of the modifier or pointer mapping do not move key symbols, so the
                    // callbacks' codes stay valid.
                    remapped = ev.xmapping.request == MappingKeyboard;
                } else if (xkb_event_ >= 0 && ev.type == xkb_event_ &&
                           reinterpret_cast<XkbAnyEvent*>(&ev)->xkb_type == XkbMapNotify) {
                    XkbRefreshKeyboardMapping(reinterpret_cast<XkbMapNotifyEvent*>(&ev));
                    remapped = true;
                }
                XGenericEventCookie* cookie = &ev.xcookie;
                // The payload of such an event is fetched separately, and each successful fetch
                // has to be paired with XFreeEventData.
                if (cookie->type == GenericEvent && cookie->extension == xi_opcode_ && XGetEventData(d, cookie)) {
                    if (cookie->evtype == XI_RawKeyPress || cookie->evtype == XI_RawKeyRelease) {
                        code = static_cast<const XIRawEvent*>(cookie->data)->detail;
                        press = cookie->evtype == XI_RawKeyPress;
                    }
                    XFreeEventData(d, cookie);
                }
            }
        }
        // Done after the connection's lock is released: the lookups take it again one by one.
        if (remapped) refresh_keycodes();
        // Stays -1 when the event was not a raw key event; the upper bound is the size of down_.
        if (code >= 0 && code < 256) {
            {
                std::lock_guard state(state_mutex_);
                // Set before dispatch, so a callback that asks about its own key finds it down.
                down_[static_cast<std::size_t>(code)] = press;
            }
            if (press) dispatch(static_cast<unsigned char>(code));
        }
        // Xlib may have read several events from the socket at once. Poll cannot see those, so the
        // queue is emptied before sleeping.
        if (had_event) continue;
        // Another thread's request can also move events from the socket into Xlib's queue during
        // the wait; the 100 ms limit bounds how long they stay unnoticed.
        pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        ::poll(fds, 2, 100);
    }
}

void X11KeyboardHook::refresh_keycodes() {
    std::vector<std::pair<Handle, std::string>> keys;
    {
        std::lock_guard lock(entries_mutex_);
        // The names are copied so that entries_mutex_ is not held during the server queries below.
        for (const auto& [h, e] : entries_) keys.emplace_back(h, e.key);
    }
    for (const auto& [h, key] : keys) {
        std::vector<unsigned char> codes;
        try {
            // If this throws, codes stays empty: the entry is kept but matches no press until a
            // later mapping change finds the key again.
            codes = keycodes_for(key);
        } catch (const std::runtime_error&) {
            // The key is not on the keyboard now.
        }
        std::lock_guard lock(entries_mutex_);
        // The entry may have been removed while the lock was free, so it is looked up again by
        // handle.
        if (auto it = entries_.find(h); it != entries_.end()) it->second.keycodes = std::move(codes);
    }
}

void X11KeyboardHook::dispatch(unsigned char code) {
    // Holding shared pointers keeps a function alive even if its entry is erased meanwhile. As
    // entries_mutex_ is released before the calls, a callback may itself add or remove callbacks.
    std::vector<std::shared_ptr<std::function<void()>>> due;
    {
        std::lock_guard lock(entries_mutex_);
        // The map is ordered by handle, so callbacks for the same key run in the order they were
        // added.
        for (const auto& [h, e] : entries_)
            if (std::find(e.keycodes.begin(), e.keycodes.end(), code) != e.keycodes.end()) due.push_back(e.on_press);
    }
    // Held for the whole batch; remove() on another thread waits here for it to end.
    std::lock_guard running(run_mutex_);
    for (const auto& f : due) {
        try {
            (*f)();
        } catch (...) {
            // A callback's failure must not end the hook's thread.
        }
    }
}

}  // namespace kv::platform
