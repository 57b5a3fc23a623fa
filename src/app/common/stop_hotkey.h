#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/keyboard_hook.h"

namespace kv {

namespace platform {
class Clock;
}

// A hotkey text ("ctrl+shift+f10") read as key groups (the keys that must be down together)
// and the key whose press triggers.
struct ParsedHotkey {
    std::vector<std::set<std::string>> groups;
    std::string trigger;
};

// nullopt for a text that names no key. Only the first step of a sequence ("f10, f11") counts;
// names are lower-cased and aliases ("control", "return", "plus", ...) replaced by the hook's
// names; the trigger is the last name that is no modifier, else the last name.
std::optional<ParsedHotkey> parse_hotkey(std::string_view text);

bool is_modifier_key(const std::string& name);

// Decides on the hook's thread whether a press of the trigger key fires: at most once every
// 0.12 s on the monotonic clock, when every key of a group is down (a key whose state cannot be
// read counts as up; the trigger key counts as down, as its press is what is being handled,
// even when a quick tap is already released by the time the keyboard is read). Any other
// failure fires.
class HotkeyTrigger {
public:
    HotkeyTrigger(platform::KeyboardHook& hook, const platform::Clock& clock, std::vector<std::set<std::string>> groups,
                  std::string trigger, std::function<void()> fire);
    void on_press();

private:
    bool group_down(const std::set<std::string>& group);

    platform::KeyboardHook& hook_;
    const platform::Clock& clock_;
    std::vector<std::set<std::string>> groups_;
    std::string trigger_;
    std::function<void()> fire_;
    std::optional<double> last_;
};

// The console's global stop hotkey: one registration at a time on a keyboard hook. Failures
// are printed through `print` and leave no hook.
class StopHotkey {
public:
    StopHotkey(platform::KeyboardHook* hook, const platform::Clock& clock, std::function<void()> fire,
               std::function<void(const std::string&)> print);
    ~StopHotkey();
    StopHotkey(const StopHotkey&) = delete;
    StopHotkey& operator=(const StopHotkey&) = delete;

    // Replaces the registration with one for `text`; false when it failed (printed).
    bool register_hotkey(const std::string& text);
    // Removes the hook when one is registered.
    void unregister();
    bool registered() const { return handle_.has_value(); }
    const std::string& text() const { return text_; }
    const std::string& trigger_key() const { return trigger_key_; }

private:
    platform::KeyboardHook* hook_;
    const platform::Clock& clock_;
    std::function<void()> fire_;
    std::function<void(const std::string&)> print_;
    std::unique_ptr<HotkeyTrigger> trigger_;
    std::optional<platform::KeyboardHook::Handle> handle_;
    std::string text_;
    std::string trigger_key_;
};

}  // namespace kv
