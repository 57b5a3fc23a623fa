#pragma once

#include <string>

namespace kv::platform {

enum class MouseButton { Left = 1, Middle = 2, Right = 3 };

// Synthesised desktop input in absolute screen pixels. Every operation throws
// std::runtime_error with a readable reason on failure (unknown key name, no display).
// Pauses between actions are the caller's business.
class DesktopInput {
public:
    virtual ~DesktopInput() = default;
    virtual void move(int x, int y) = 0;
    virtual void button_down(MouseButton button = MouseButton::Left) = 0;
    virtual void button_up(MouseButton button = MouseButton::Left) = 0;
    // One wheel step: up when `up`, else down.
    virtual void wheel_step(bool up) = 0;
    // Keys by short lower-case name: letters, digits, "esc", "enter", "space", "tab", "shift",
    // "ctrl", "alt", "f1".."f12", arrows, or a single printable character.
    virtual void key_down(const std::string& name) = 0;
    virtual void key_up(const std::string& name) = 0;
    // Types one character (a Unicode code point), with Shift where the layout needs it.
    virtual void type_character(char32_t ch) = 0;
};

// The process-wide desktop input on $DISPLAY, opened on first use.
DesktopInput& desktop_input();

}  // namespace kv::platform
