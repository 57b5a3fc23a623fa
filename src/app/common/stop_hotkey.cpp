/*
 * Turns a hotkey text into key names, hooks the trigger key and calls back when the rest of the
 * combination is down. Parsing picks the trigger and the key group, registration builds a
 * heap-held trigger object and gives the hook a callback with a raw pointer to it, and each press
 * then goes through the debounce and the group check. The hook entry must therefore go before the
 * trigger object does, an order that unregistering keeps.
 */
#include "app/common/stop_hotkey.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <stdexcept>

#include "platform/clock.h"

namespace kv {

namespace {

std::string trim_key(std::string_view s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string_view::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return std::string(s.substr(b, e - b + 1));
}

// Keys are lower case because the lookup runs after lower-casing. "plus" has to be spelled out,
// since a literal "+" is the separator and can't name a key.
const std::map<std::string, std::string>& aliases() {
    static const std::map<std::string, std::string> table = {
        {"control", "ctrl"},
        {"left control", "left ctrl"},
        {"right control", "right ctrl"},
        {"alt gr", "alt gr"},
        {"return", "enter"},
        {"esc", "escape"},
        {"win", "windows"},
        {"left win", "left windows"},
        {"right win", "right windows"},
        {"command", "windows"},
        {"option", "alt"},
        {"plus", "+"},
    };
    return table;
}

}  // namespace

bool is_modifier_key(const std::string& name) {
    static const std::set<std::string> modifiers = {
        "alt",       "ctrl",       "shift",      "windows",     "alt gr",       "left alt",     "left ctrl",
        "right alt", "left shift", "right ctrl", "right shift", "left windows", "right windows"};
    return modifiers.count(name) > 0;
}

// Example: "Control + Shift+F10, F11" is cut at the comma, split into "control", "shift" and
// "f10", and gives the group {ctrl, shift, f10} with the trigger "f10".
std::optional<ParsedHotkey> parse_hotkey(std::string_view text) {
    std::string t = trim_key(text);
    std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (t.empty()) return std::nullopt;
    t = trim_key(t.substr(0, t.find(',')));
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start <= t.size()) {
        const auto plus = t.find('+', start);
        const std::string part =
            trim_key(t.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
        // Empty parts are dropped, so "ctrl++f10" reads like "ctrl+f10".
        if (!part.empty()) names.push_back(part);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    if (names.empty()) return std::nullopt;
    for (auto& n : names)
        if (auto it = aliases().find(n); it != aliases().end()) n = it->second;
    ParsedHotkey parsed;
    parsed.groups.push_back(std::set<std::string>(names.begin(), names.end()));
    // Holds for a text made of modifiers alone: "ctrl+shift" triggers on "shift". The loop below
    // replaces it when another kind of key is found from the end.
    parsed.trigger = names.back();
    for (auto it = names.rbegin(); it != names.rend(); ++it)
        if (!is_modifier_key(*it)) {
            parsed.trigger = *it;
            break;
        }
    return parsed;
}

HotkeyTrigger::HotkeyTrigger(platform::KeyboardHook& hook, const platform::Clock& clock,
                             std::vector<std::set<std::string>> groups, std::string trigger, std::function<void()> fire)
    : hook_(hook), clock_(clock), groups_(std::move(groups)), trigger_(std::move(trigger)), fire_(std::move(fire)) {}

bool HotkeyTrigger::group_down(const std::set<std::string>& group) {
    for (const auto& key : group) {
        if (key == trigger_) continue;
        bool down = false;
        try {
            down = hook_.is_pressed(key);
        } catch (const std::exception&) {
            down = false;  // unreadable counts as up
        }
        if (!down) return false;
    }
    return true;
}

void HotkeyTrigger::on_press() {
    bool fire = false;
    try {
        if (groups_.empty()) return;
        const double now = clock_.monotonic();
        // `last_` is set only by a press that fires, so a press with the group incomplete doesn't
        // delay the next one. With a press fired at 10.00, one at 10.05 is ignored and one at
        // 10.20 is looked at.
        if (last_ && now - *last_ < 0.12) return;
        for (const auto& group : groups_)
            if (group_down(group)) {
                last_ = now;
                fire = true;
                break;
            }
    } catch (...) {
        // Reached when the clock throws, for example; a stop request is then let through rather
        // than lost.
        fire = true;
    }
    // Called outside the try block, so an exception from the callback reaches the hook and isn't
    // taken for a failed check.
    if (fire) fire_();
}

StopHotkey::StopHotkey(platform::KeyboardHook* hook, const platform::Clock& clock, std::function<void()> fire,
                       std::function<void(const std::string&)> print)
    : hook_(hook), clock_(clock), fire_(std::move(fire)), print_(std::move(print)) {}

StopHotkey::~StopHotkey() {
    unregister();
}

// Can be called again at any time: without a handle only the fields are cleared. A failed removal
// is printed and the registration is still forgotten.
void StopHotkey::unregister() {
    if (handle_ && hook_) {
        try {
            hook_->remove(*handle_);
        } catch (const std::exception& e) {
            print_(fmt::format("取消注册全局热键失败: {}", e.what()));
        }
    }
    handle_.reset();
    trigger_.reset();
    text_.clear();
    trigger_key_.clear();
}

bool StopHotkey::register_hotkey(const std::string& text) {
    // The old hotkey goes first, so after a failed registration no hotkey is active and `text_`
    // and `trigger_key_` are empty.
    unregister();
    try {
        if (!hook_) throw std::runtime_error("no keyboard hook on this system");
        const auto parsed = parse_hotkey(text);
        if (!parsed || parsed->groups.empty() || parsed->trigger.empty())
            throw std::runtime_error(fmt::format("无法解析热键: {}", text));
        auto trigger = std::make_unique<HotkeyTrigger>(*hook_, clock_, parsed->groups, parsed->trigger, fire_);
        // Moving the unique_ptr into `trigger_` later doesn't move the object, so this pointer
        // stays good in the callback. If adding the callback throws, the local owner frees the
        // object.
        HotkeyTrigger* raw = trigger.get();
        handle_ = hook_->add_press_callback(parsed->trigger, [raw] { raw->on_press(); });
        trigger_ = std::move(trigger);
        text_ = text;
        trigger_key_ = parsed->trigger;
        return true;
    } catch (const std::exception& e) {
        print_(fmt::format("注册全局热键失败: {}", e.what()));
        handle_.reset();
        trigger_.reset();
        return false;
    }
}

}  // namespace kv
