/*
 * Turns mouse, wheel and keyboard operations into the DevTools commands Input.dispatchMouseEvent
 * and Input.dispatchKeyEvent, sent through a CdpCommandSender. Named keys go through normalize_key
 * and lookup_key, while text to be typed is mapped character by character with key_for_character
 * on a US layout; both routes end in a CdpKey that send_key dispatches. Two pieces of state carry
 * over between calls: the last pointer position, which releases, wheel turns and focus reuse, and
 * the mask of modifiers held down. The public operations check for cancellation, then hand their
 * commands to attempt_input with the texts to log.
 */
#include "module/automation/cdp_input.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/automation/cdp_command_sender.h"
#include "module/automation/input_attempt.h"
#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/clock.h"
#include "utils/code_points.h"

namespace kv {

namespace {

// Maps spelled-out names to the names used in special_key_map. The lookup is done once and not
// chained, so each value here must itself be a key of that table. Keys must be lower case with
// single inner spaces, as normalize_key changes only case and outer whitespace.
const std::map<std::string, std::string>& key_alias_map() {
    static const std::map<std::string, std::string> table = {
        {"escape", "esc"},           {"return", "enter"},          {"control", "ctrl"},
        {"option", "alt"},           {"win", "windows"},           {"command", "windows"},
        {"left shift", "shiftleft"}, {"right shift", "shiftright"}, {"left ctrl", "ctrlleft"},
        {"right ctrl", "ctrlright"}, {"left control", "ctrlleft"}, {"right control", "ctrlright"},
        {"left alt", "altleft"},     {"right alt", "altright"},    {"left win", "windowsleft"},
        {"right win", "windowsright"}, {"left windows", "windowsleft"}, {"right windows", "windowsright"},
    };
    return table;
}

// Each entry gives key, code, virtual key, modifier bit and location. The modifier bits are alt 1,
// ctrl 2, windows 4 and shift 8, so they can be combined with OR; location is 1 for the left key,
// 2 for the right and 0 where there is no side. A name without a side means the left key.
const std::map<std::string, CdpKey>& special_key_map() {
    static const std::map<std::string, CdpKey> table = [] {
        std::map<std::string, CdpKey> t = {
            {"esc", {"Escape", "Escape", 27, 0, 0}},
            {"enter", {"Enter", "Enter", 13, 0, 0}},
            {"space", {" ", "Space", 32, 0, 0}},
            {"tab", {"Tab", "Tab", 9, 0, 0}},
            {"backspace", {"Backspace", "Backspace", 8, 0, 0}},
            {"delete", {"Delete", "Delete", 46, 0, 0}},
            {"shift", {"Shift", "ShiftLeft", 16, 8, 1}},
            {"shiftleft", {"Shift", "ShiftLeft", 16, 8, 1}},
            {"shiftright", {"Shift", "ShiftRight", 16, 8, 2}},
            {"ctrl", {"Control", "ControlLeft", 17, 2, 1}},
            {"ctrlleft", {"Control", "ControlLeft", 17, 2, 1}},
            {"ctrlright", {"Control", "ControlRight", 17, 2, 2}},
            {"alt", {"Alt", "AltLeft", 18, 1, 1}},
            {"altleft", {"Alt", "AltLeft", 18, 1, 1}},
            {"altright", {"Alt", "AltRight", 18, 1, 2}},
            {"windows", {"Meta", "MetaLeft", 91, 4, 1}},
            {"windowsleft", {"Meta", "MetaLeft", 91, 4, 1}},
            {"windowsright", {"Meta", "MetaRight", 92, 4, 2}},
            {"arrowup", {"ArrowUp", "ArrowUp", 38, 0, 0}},
            {"arrowdown", {"ArrowDown", "ArrowDown", 40, 0, 0}},
            {"arrowleft", {"ArrowLeft", "ArrowLeft", 37, 0, 0}},
            {"arrowright", {"ArrowRight", "ArrowRight", 39, 0, 0}},
        };
        // Function keys have consecutive virtual keys: f1 gets 111 + 1 = 112 and f12 gets 123.
        for (int n = 1; n <= 12; ++n) {
            std::string name = "F" + std::to_string(n);
            t["f" + std::to_string(n)] = {name, name, 111 + n, 0, 0};
        }
        return t;
    }();
    return table;
}

// Takes lower-case letters and digits only; callers fold case first. A letter's virtual key is the
// ASCII code of its capital, so 'a' gives KeyA with 65, and '7' gives Digit7 with 48 + 7 = 55.
std::optional<CdpKey> char_key(char c) {
    if (c >= 'a' && c <= 'z') {
        char up = static_cast<char>(c - 'a' + 'A');
        return CdpKey{std::string(1, up), std::string("Key") + up, up, 0, 0};
    }
    if (c >= '0' && c <= '9') return CdpKey{std::string(1, c), std::string("Digit") + c, 48 + (c - '0'), 0, 0};
    return std::nullopt;
}

// US layout: the unshifted and shifted character of each punctuation key.
struct PunctKey {
    char plain;
    char shifted;
    const char* code;
    int vk;
};
constexpr PunctKey kPunctKeys[] = {
    {'`', '~', "Backquote", 192},    {'-', '_', "Minus", 189},        {'=', '+', "Equal", 187},
    {'[', '{', "BracketLeft", 219},  {']', '}', "BracketRight", 221}, {'\\', '|', "Backslash", 220},
    {';', ':', "Semicolon", 186},    {'\'', '"', "Quote", 222},       {',', '<', "Comma", 188},
    {'.', '>', "Period", 190},       {'/', '?', "Slash", 191},
};
constexpr char kShiftedDigits[] = ")!@#$%^&*(";  // index: the digit key

nlohmann::json key_payload(const CdpKey& key, int modifiers) {
    nlohmann::json p = {{"key", key.key},
                        {"code", key.code},
                        {"windowsVirtualKeyCode", key.virtual_key},
                        {"nativeVirtualKeyCode", key.virtual_key},
                        {"modifiers", modifiers},
                        {"text", ""}};
    // Location is sent only for keys that have a left and a right variant.
    if (key.location) p["location"] = key.location;
    return p;
}

}  // namespace

CdpInput::CdpInput(CdpCommandSender& cloud_game, Logger& logger, platform::Clock& clock)
    : cloud_game_(cloud_game), logger_(logger), clock_(clock) {}

// Trims, lower-cases, then resolves an alias: " Left Shift " becomes "left shift" and then
// "shiftleft". A blank name becomes the empty string, which lookup_key finds no key for.
std::string CdpInput::normalize_key(const std::string& key) {
    auto begin = key.find_first_not_of(" \t\r\n");
    auto end = key.find_last_not_of(" \t\r\n");
    std::string name = begin == std::string::npos ? "" : key.substr(begin, end - begin + 1);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII text can be where char is signed.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    auto alias = key_alias_map().find(name);
    return alias == key_alias_map().end() ? name : alias->second;
}

// Expects the output of normalize_key. Named keys are tried first, then single letters and digits;
// punctuation is known only to key_for_character.
std::optional<CdpKey> CdpInput::lookup_key(const std::string& normalized) {
    auto it = special_key_map().find(normalized);
    if (it != special_key_map().end()) return it->second;
    if (normalized.size() == 1) return char_key(normalized[0]);
    return std::nullopt;
}

// Finds the key that types one character, with modifier 8 when shift is needed. Characters outside
// this layout, line breaks and tabs included, give nullopt.
std::optional<CdpKey> CdpInput::key_for_character(char32_t ch) {
    if (ch == ' ') return special_key_map().at("space");
    if (ch >= 'a' && ch <= 'z') return char_key(static_cast<char>(ch));
    if (ch >= '0' && ch <= '9') return char_key(static_cast<char>(ch));
    if (ch >= 'A' && ch <= 'Z') {
        auto k = char_key(static_cast<char>(ch - 'A' + 'a'));
        k->modifier = 8;
        return k;
    }
    // The bound of 10 keeps the string's terminating zero out of the comparison. For '@' the match
    // is at index 2, giving Digit2 with virtual key 50, key "@" and shift.
    for (int d = 0; d < 10; ++d)
        if (ch == static_cast<char32_t>(kShiftedDigits[d])) {
            auto k = char_key(static_cast<char>('0' + d));
            k->key = std::string(1, kShiftedDigits[d]);
            k->modifier = 8;
            return k;
        }
    for (const auto& p : kPunctKeys) {
        if (ch == static_cast<char32_t>(p.plain)) return CdpKey{std::string(1, p.plain), p.code, p.vk, 0, 0};
        if (ch == static_cast<char32_t>(p.shifted)) return CdpKey{std::string(1, p.shifted), p.code, p.vk, 8, 0};
    }
    return std::nullopt;
}

void CdpInput::send_mouse(const char* type, int x, int y) {
    nlohmann::json params = {{"type", type}, {"x", x}, {"y", y}};
    std::string t = type;
    // Compared as std::string, since == on the raw pointers would compare addresses. Plain moves
    // carry no button fields.
    if (t == "mousePressed" || t == "mouseReleased") {
        params["button"] = "left";
        params["buttons"] = 1;
        params["clickCount"] = 1;
    }
    params["pointerType"] = "mouse";
    cloud_game_.execute_cdp_cmd("Input.dispatchMouseEvent", params);
}

// Without explicit modifiers the held mask is used and updated: ctrl down makes it 2, a following
// "c" is sent with 2, and ctrl up brings it back to 0. With explicit modifiers that mask is sent
// as given and the held one is neither read nor changed.
void CdpInput::send_key(const std::string& type, const CdpKey& key, std::optional<int> modifiers) {
    int mods = modifiers.value_or(active_modifiers_);
    if (!modifiers) mods = type == "keyDown" ? (mods | key.modifier) : (mods & ~key.modifier);
    nlohmann::json params = key_payload(key, mods);
    params["type"] = type;
    cloud_game_.execute_cdp_cmd("Input.dispatchKeyEvent", params);
    // Stored only after the command went through, so a throwing command leaves the mask as it was.
    if (!modifiers) active_modifiers_ = mods;
}

// Repeats a move to the last position before key input. A failure is logged and not passed on, so
// the key is still tried.
void CdpInput::focus() {
    try {
        send_mouse("mouseMoved", last_x_, last_y_);
    } catch (const std::exception& e) {
        logger_.error(fmt::format("获取焦点出错：{}", e.what()));
    }
}

bool CdpInput::mouse_move(int x, int y) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            // The position is kept before sending, so later operations use it even if this command
            // throws.
            last_x_ = x;
            last_y_ = y;
            send_mouse("mouseMoved", x, y);
        },
        fmt::format("鼠标移动 ({}, {})", x, y), "鼠标移动出错：");
}

bool CdpInput::mouse_down(int x, int y) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            last_x_ = x;
            last_y_ = y;
            send_mouse("mousePressed", x, y);
        },
        fmt::format("鼠标按下 ({}, {})", x, y), "鼠标按下出错：");
}

bool CdpInput::mouse_up() {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_, [&] { send_mouse("mouseReleased", last_x_, last_y_); },
        fmt::format("鼠标释放 ({}, {})", last_x_, last_y_), "鼠标释放出错：");
}

bool CdpInput::mouse_click(int x, int y) {
    // Both halves are sent even when the press failed, so no button is left held.
    const bool pressed = mouse_down(x, y);
    const bool released = mouse_up();
    if (!pressed || !released) return false;
    logger_.debug(fmt::format("鼠标点击 ({}, {})", x, y));
    return true;
}

// The last parameter is ignored. A count of zero or less sends no wheel event.
bool CdpInput::mouse_scroll(int count, int direction, bool) {
    platform::throw_if_cancelled();
    // Guards the division below, and throws to the caller since it is outside attempt_input.
    if (direction == 0) throw std::invalid_argument("mouse_scroll: direction must not be 0");
    // Only the sign of direction matters: -1 gives 10 and 5 gives -50 / 5 = -10, so each step is
    // 10 either way.
    const int delta_y = -10 * direction / std::abs(direction);
    return attempt_input(
        logger_,
        [&] {
            for (int i = 0; i < count; ++i) {
                // The first step is skipped because cancellation was checked on entry.
                if (i) platform::throw_if_cancelled();
                nlohmann::json params = {{"type", "mouseWheel"}, {"x", last_x_},          {"y", last_y_},
                                         {"deltaX", 0},          {"deltaY", delta_y}, {"pointerType", "mouse"}};
                cloud_game_.execute_cdp_cmd("Input.dispatchMouseEvent", params);
            }
        },
        fmt::format("滚轮滚动 count={} direction={}", count, direction), "鼠标滚轮出错：");
}

bool CdpInput::press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    focus();
    const auto k = lookup_key(normalize_key(key));
    if (!k) {
        logger_.error(fmt::format("未知按键：{}", key));
        return false;
    }
    return attempt_input(
        logger_, [&] { hold_key(*k, wait_time); }, fmt::format("按键按下：{}, 持续 {}s", key, wait_time),
        fmt::format("按键 {} 出错：", key));
}

// A modifier pressed here stays in the held mask and applies to later keys until press_key_up
// releases it.
bool CdpInput::press_key_down(const std::string& key) {
    return send_key_alone(key, "keyDown", "按键按下：{}", "按键按下 {} 出错：");
}

bool CdpInput::press_key_up(const std::string& key) {
    return send_key_alone(key, "keyUp", "按键释放：{}", "按键释放 {} 出错：");
}

// Both texts are format strings with one placeholder for the key name; fmt::runtime is needed
// because they are not known at compile time.
bool CdpInput::send_key_alone(const std::string& key, const char* type, const char* done_text, const char* error_text) {
    platform::throw_if_cancelled();
    focus();
    const auto k = lookup_key(normalize_key(key));
    if (!k) {
        logger_.error(fmt::format("未知按键：{}", key));
        return false;
    }
    return attempt_input(
        logger_, [&] { send_key(type, *k); }, fmt::format(fmt::runtime(done_text), key),
        fmt::format(fmt::runtime(error_text), key));
}

// Works like press_key, but its own messages leave out the key name.
bool CdpInput::secretly_press_key(const std::string& key, double wait_time) {
    platform::throw_if_cancelled();
    focus();
    const auto k = lookup_key(normalize_key(key));
    if (!k) {
        logger_.error("未知按键");
        return false;
    }
    return attempt_input(
        logger_, [&] { hold_key(*k, wait_time); }, fmt::format("按键按下, 持续 {}s", wait_time), "按键出错：");
}

// Both events use the held mask, so holding shift sends 8 on the way down and clears that bit on
// the way up. wait_time is in seconds.
void CdpInput::hold_key(const CdpKey& key, double wait_time) {
    send_key("keyDown", key);
    clock_.sleep(wait_time);
    send_key("keyUp", key);
}

bool CdpInput::press_mouse(double wait_time) {
    platform::throw_if_cancelled();
    return attempt_input(
        logger_,
        [&] {
            send_mouse("mousePressed", last_x_, last_y_);
            clock_.sleep(wait_time);
            send_mouse("mouseReleased", last_x_, last_y_);
        },
        fmt::format("按下鼠标左键 ({}, {})", last_x_, last_y_), "按下鼠标左键出错：");
}

bool CdpInput::secretly_write(const std::string& text, double interval) {
    platform::throw_if_cancelled();
    // Every character must have a key before anything is typed: a password with a character
    // dropped would be a wrong password typed as if it were right.
    std::vector<CdpKey> keys;
    // Goes by code points, so a multi-byte character is looked up as a whole.
    for (char32_t ch : utf8_code_points(text)) {
        auto k = key_for_character(ch);
        if (!k) {
            logger_.error("键盘输入 *** 出错：含有无法通过按键输入的字符");
            return false;
        }
        keys.push_back(*k);
    }
    focus();
    static const CdpKey shift = special_key_map().at("shift");
    return attempt_input(
        logger_,
        [&] {
            for (const auto& k : keys) {
                // Checked between characters, when the previous key and its shift have been
                // released.
                platform::throw_if_cancelled();
                // key_for_character sets no modifier but shift, so pressing shift covers every
                // case. "A" becomes shift down, A down, A up with mask 8, then shift up with 0;
                // the explicit masks keep active_modifiers_ out of it.
                if (k.modifier) send_key("keyDown", shift, 8);
                send_key("keyDown", k, k.modifier);
                send_key("keyUp", k, k.modifier);
                if (k.modifier) send_key("keyUp", shift, 0);
                clock_.sleep(interval);
            }
        },
        "键盘输入 ***", "键盘输入 *** 出错", /*quote_error=*/false);
}

}  // namespace kv
