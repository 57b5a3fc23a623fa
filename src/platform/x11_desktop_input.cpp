/*
 * Sends synthetic mouse and keyboard events to an X display. A key name or character becomes a
 * keysym, stroke_for turns that into a key code and a Shift flag, and XTEST events carry it to the
 * server. A keysym without a key in the layout is written onto one of the spare key codes that the
 * constructor collected and the destructor clears. Mouse and key actions hold the connection's
 * mutex and end with XSync, so the server has processed their events when they return.
 */
#include "platform/x11_desktop_input.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <stdexcept>

#include "platform/x11_connection.h"

namespace kv::platform {

namespace {

// Entries must be in lower case, because keysym_for_name lowers the name before the lookup. A
// modifier named without a side means the left key.
const std::map<std::string, unsigned long>& named_keys() {
    static const std::map<std::string, unsigned long> table = {
        {"esc", XK_Escape},        {"escape", XK_Escape},     {"enter", XK_Return},
        {"return", XK_Return},     {"space", XK_space},       {"tab", XK_Tab},
        {"backspace", XK_BackSpace}, {"delete", XK_Delete},   {"del", XK_Delete},
        {"insert", XK_Insert},     {"home", XK_Home},         {"end", XK_End},
        {"pageup", XK_Prior},      {"pagedown", XK_Next},     {"capslock", XK_Caps_Lock},
        {"shift", XK_Shift_L},     {"shiftleft", XK_Shift_L}, {"shiftright", XK_Shift_R},
        {"ctrl", XK_Control_L},    {"ctrlleft", XK_Control_L}, {"ctrlright", XK_Control_R},
        {"alt", XK_Alt_L},         {"altleft", XK_Alt_L},     {"altright", XK_Alt_R},
        {"win", XK_Super_L},       {"windows", XK_Super_L},   {"winleft", XK_Super_L},
        {"winright", XK_Super_R},  {"up", XK_Up},             {"down", XK_Down},
        {"left", XK_Left},         {"right", XK_Right},       {"arrowup", XK_Up},
        {"arrowdown", XK_Down},    {"arrowleft", XK_Left},    {"arrowright", XK_Right},
        {"f1", XK_F1},   {"f2", XK_F2},   {"f3", XK_F3},   {"f4", XK_F4},   {"f5", XK_F5},
        {"f6", XK_F6},   {"f7", XK_F7},   {"f8", XK_F8},   {"f9", XK_F9},   {"f10", XK_F10},
        {"f11", XK_F11}, {"f12", XK_F12},
    };
    return table;
}

// Latin-1 keysyms equal their code points; everything else uses the Unicode keysym range.
unsigned long keysym_for_char(char32_t ch) {
    // Return and Tab have keysyms of their own (0xFF0D and 0xFF09), outside both ranges below.
    if (ch == '\n') return XK_Return;
    if (ch == '\t') return XK_Tab;
    if ((ch >= 0x20 && ch <= 0x7e) || (ch >= 0xa0 && ch <= 0xff)) return ch;
    // The euro sign U+20AC, for example, becomes 0x010020AC.
    return 0x01000000UL | ch;
}

}  // namespace

unsigned long X11DesktopInput::keysym_for_name(const std::string& name) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto it = named_keys().find(lower);
    if (it != named_keys().end()) return it->second;
    // A printable ASCII character is its own keysym. Letters are lowered, so "A" and "a" both give
    // 0x61; a space has to be named "space".
    if (name.size() == 1 && name[0] > 0x20 && name[0] < 0x7f)
        return static_cast<unsigned long>(std::tolower(static_cast<unsigned char>(name[0])));
    return 0;
}

X11DesktopInput::X11DesktopInput(const std::string& display_name)
    : conn_(std::make_unique<X11Connection>(display_name)) {
    Display* d = conn_->display();
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor))
        throw std::runtime_error("the X display " + conn_->name() + " has no XTEST extension");
    // Key codes with no symbols at all can be borrowed for characters the layout lacks.
    int min_kc = 0, max_kc = 0, per = 0;
    XDisplayKeycodes(d, &min_kc, &max_kc);
    KeySym* map = XGetKeyboardMapping(d, static_cast<KeyCode>(min_kc), max_kc - min_kc + 1, &per);
    if (map) {
        for (int kc = max_kc; kc >= min_kc && spare_keycodes_.size() < 8; --kc) {
            bool empty = true;
            // The table holds `per` symbols for each code, starting at min_kc: with min_kc 8 and
            // per 7, code 10 owns entries 14 to 20.
            for (int i = 0; i < per; ++i)
                if (map[(kc - min_kc) * per + i] != NoSymbol) empty = false;
            if (empty) spare_keycodes_.push_back(static_cast<unsigned char>(kc));
        }
        XFree(map);
    }
}

X11DesktopInput::~X11DesktopInput() {
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    KeySym none[2] = {NoSymbol, NoSymbol};
    // The mapping belongs to the server and outlives this connection, so the borrowed codes are
    // emptied again.
    for (unsigned char kc : spare_keycodes_) XChangeKeyboardMapping(d, kc, 2, none, 1);
    XSync(d, False);
}

void X11DesktopInput::move(int x, int y) {
    std::lock_guard lock(conn_->mutex());
    // Screen -1 is the one the pointer is on; x and y are absolute positions there.
    XTestFakeMotionEvent(conn_->display(), -1, x, y, CurrentTime);
    XSync(conn_->display(), False);
}

void X11DesktopInput::button_down(MouseButton button) {
    std::lock_guard lock(conn_->mutex());
    XTestFakeButtonEvent(conn_->display(), static_cast<unsigned>(button), True, CurrentTime);
    XSync(conn_->display(), False);
}

void X11DesktopInput::button_up(MouseButton button) {
    std::lock_guard lock(conn_->mutex());
    XTestFakeButtonEvent(conn_->display(), static_cast<unsigned>(button), False, CurrentTime);
    XSync(conn_->display(), False);
}

void X11DesktopInput::wheel_step(bool up) {
    std::lock_guard lock(conn_->mutex());
    // The core protocol has no wheel event: a step up is a click of button 4, a step down one of
    // button 5.
    unsigned button = up ? 4 : 5;
    XTestFakeButtonEvent(conn_->display(), button, True, CurrentTime);
    XTestFakeButtonEvent(conn_->display(), button, False, CurrentTime);
    XSync(conn_->display(), False);
}

// Finds the key code that produces a keysym, changing the server's mapping if no key does. Both
// callers hold the mutex, which also guards next_spare_.
X11DesktopInput::KeyStroke X11DesktopInput::stroke_for(unsigned long keysym) {
    Display* d = conn_->display();
    KeyCode kc = XKeysymToKeycode(d, keysym);
    if (kc != 0) {
        // On a US layout "!" shares a key with "1": level 0 gives "1" and level 1 gives "!", so
        // Shift is set.
        KeyStroke s{kc, false};
        // A symbol on the shifted level of its key needs Shift held.
        if (XkbKeycodeToKeysym(d, kc, 0, 0) != keysym && XkbKeycodeToKeysym(d, kc, 0, 1) == keysym)
            s.shift = true;
        return s;
    }
    if (spare_keycodes_.empty())
        throw std::runtime_error("no key for the character and no spare key code to map it to");
    // Round-robin over the spare codes, so a mapping is not changed again while the target may
    // still be translating the previous key press.
    unsigned char spare = spare_keycodes_[next_spare_++ % spare_keycodes_.size()];
    // The symbol fills both levels, so the key gives it whether or not Shift is held.
    KeySym syms[2] = {keysym, keysym};
    XChangeKeyboardMapping(d, spare, 2, syms, 1);
    // The new mapping is in force at the server before the caller sends the key press that depends
    // on it.
    XSync(d, False);
    return {spare, false};
}

void X11DesktopInput::key(const std::string& name, bool down) {
    unsigned long keysym = keysym_for_name(name);
    if (keysym == 0) throw std::runtime_error("unknown key name: " + name);
    std::lock_guard lock(conn_->mutex());
    // The Shift flag is not used here: a name stands for a physical key, so "!" moves the same key
    // as "1" on a US layout.
    KeyStroke s = stroke_for(keysym);
    XTestFakeKeyEvent(conn_->display(), s.keycode, down ? True : False, CurrentTime);
    XSync(conn_->display(), False);
}

void X11DesktopInput::key_down(const std::string& name) { key(name, true); }
void X11DesktopInput::key_up(const std::string& name) { key(name, false); }

void X11DesktopInput::type_character(char32_t ch) {
    std::lock_guard lock(conn_->mutex());
    Display* d = conn_->display();
    KeyStroke s = stroke_for(keysym_for_char(ch));
    KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    // Shift goes down first and comes up last, so that the whole press falls inside it.
    if (s.shift) XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, s.keycode, True, CurrentTime);
    XTestFakeKeyEvent(d, s.keycode, False, CurrentTime);
    if (s.shift) XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XSync(d, False);
}

DesktopInput& desktop_input() {
    // Built from $DISPLAY on the first call. If the constructor throws, the exception reaches the
    // caller and the next call tries again.
    static X11DesktopInput instance;
    return instance;
}

}  // namespace kv::platform
