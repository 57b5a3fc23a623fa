#pragma once

#include <string>

namespace kv {

// The automation facade's one way of acting on the game: pointer, left button, wheel, keys and
// typing. Operations log what they did and turn their own errors into an error line, and tell
// the caller: true when the input was sent, false after the error line. Once the process's work
// is cancelled (platform/cancellation.h) every operation throws platform::Cancelled before it
// acts, so nothing reaches the game after an interrupt.
class InputBase {
public:
    virtual ~InputBase() = default;
    virtual bool mouse_click(int x, int y) = 0;
    virtual bool mouse_down(int x, int y) = 0;
    virtual bool mouse_up() = 0;
    virtual bool mouse_move(int x, int y) = 0;
    // count wheel steps; direction -1 scrolls down, 1 up.
    virtual bool mouse_scroll(int count, int direction = -1, bool pause = true) = 0;
    virtual bool press_key(const std::string& key, double wait_time = 0.2) = 0;
    virtual bool press_key_down(const std::string& key) = 0;
    virtual bool press_key_up(const std::string& key) = 0;
    // As press_key, but the log never names the key.
    virtual bool secretly_press_key(const std::string& key, double wait_time = 0.2) = 0;
    virtual bool press_mouse(double wait_time = 0.2) = 0;
    // Types every character or nothing further: false (with an error line) when a character
    // cannot be typed. The log never shows the text.
    virtual bool secretly_write(const std::string& text, double interval = 0.1) = 0;
};

}  // namespace kv
