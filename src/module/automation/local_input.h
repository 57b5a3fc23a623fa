#pragma once

#include "module/automation/input_base.h"

namespace kv {

class Logger;
namespace platform {
class Clock;
class DesktopInput;
}  // namespace platform

// Input for the locally installed client: the desktop's real pointer and keyboard, in absolute
// screen pixels. Each action is followed by a short pause, as desktop input needs for the
// target to see separate events.
class LocalInput final : public InputBase {
public:
    static constexpr double kPause = 0.05;

    LocalInput(Logger& logger, platform::DesktopInput& input, platform::Clock& clock);

    bool mouse_click(int x, int y) override;
    bool mouse_down(int x, int y) override;
    bool mouse_up() override;
    bool mouse_move(int x, int y) override;
    // Errors reach the caller here, unlike the other operations.
    bool mouse_scroll(int count, int direction = -1, bool pause = true) override;
    bool press_key(const std::string& key, double wait_time = 0.2) override;
    bool press_key_down(const std::string& key) override;
    bool press_key_up(const std::string& key) override;
    bool secretly_press_key(const std::string& key, double wait_time = 0.2) override;
    bool press_mouse(double wait_time = 0.2) override;
    bool secretly_write(const std::string& text, double interval = 0.1) override;

private:
    void hold_key(const std::string& key, double wait_time);

    Logger& logger_;
    platform::DesktopInput& input_;
    platform::Clock& clock_;
};

}  // namespace kv
