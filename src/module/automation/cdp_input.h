#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "module/automation/input_base.h"

namespace kv {

class CdpCommandSender;
class Logger;
namespace platform {
class Clock;
}

// A key as DevTools input events describe it.
struct CdpKey {
    std::string key;
    std::string code;
    int virtual_key = 0;
    int modifier = 0;  // Alt 1, Ctrl 2, Meta 4, Shift 8
    int location = 0;  // 0: none sent
};

// Input for the cloud edition: DevTools input events on the browser page, in page pixels. It
// holds the cloud front end rather than its driver, so a browser restart needs no new object.
class CdpInput final : public InputBase {
public:
    CdpInput(CdpCommandSender& cloud_game, Logger& logger, platform::Clock& clock);

    bool mouse_click(int x, int y) override;
    bool mouse_down(int x, int y) override;
    bool mouse_up() override;
    bool mouse_move(int x, int y) override;
    // Throws std::invalid_argument for direction 0.
    bool mouse_scroll(int count, int direction = -1, bool pause = true) override;
    bool press_key(const std::string& key, double wait_time = 0.2) override;
    bool press_key_down(const std::string& key) override;
    bool press_key_up(const std::string& key) override;
    bool secretly_press_key(const std::string& key, double wait_time = 0.2) override;
    bool press_mouse(double wait_time = 0.2) override;
    bool secretly_write(const std::string& text, double interval = 0.1) override;
    // A pointer move at the last position: keeps the page focused for key events.
    void focus();

    int last_x() const { return last_x_; }
    int last_y() const { return last_y_; }
    int active_modifiers() const { return active_modifiers_; }

    // Trimmed, lower-cased and passed through the alias table.
    static std::string normalize_key(const std::string& key);
    // The special-key table first, then letters and digits.
    static std::optional<CdpKey> lookup_key(const std::string& normalized);
    // The US-layout key that types a printable ASCII character, with Shift when needed.
    static std::optional<CdpKey> key_for_character(char32_t ch);

private:
    void send_mouse(const char* type, int x, int y);
    void send_key(const std::string& type, const CdpKey& key, std::optional<int> modifiers = std::nullopt);
    // One key event alone (down or up), with its log lines.
    void hold_key(const CdpKey& key, double wait_time);
    bool send_key_alone(const std::string& key, const char* type, const char* done_text, const char* error_text);

    CdpCommandSender& cloud_game_;
    Logger& logger_;
    platform::Clock& clock_;
    int last_x_ = 0;
    int last_y_ = 0;
    int active_modifiers_ = 0;
};

}  // namespace kv
