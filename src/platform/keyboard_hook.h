#pragma once

#include <functional>
#include <string>

namespace kv::platform {

// A system-wide keyboard observer: it sees the key presses of every program without taking
// them away. Key names are lower-case: letters, digits, "f1".."f24", "ctrl", "shift", "alt",
// "windows" (either side), "left ctrl" ... "right windows", "alt gr", "enter", "escape",
// "space", "tab", "backspace", "delete", "insert", "home", "end", "page up", "page down",
// "up", "down", "left", "right", and a single printable character such as "+".
class KeyboardHook {
public:
    using Handle = int;

    virtual ~KeyboardHook() = default;
    // Runs `on_press` on the hook's own thread at every press of the key. Throws
    // std::runtime_error for an unknown key name or when the hook cannot be installed.
    virtual Handle add_press_callback(const std::string& key, std::function<void()> on_press) = 0;
    // Whether the key is down now. Throws std::runtime_error when that cannot be read.
    virtual bool is_pressed(const std::string& key) = 0;
    // Removes an installed callback. Throws std::runtime_error for an unknown handle.
    virtual void remove(Handle handle) = 0;
};

}  // namespace kv::platform
