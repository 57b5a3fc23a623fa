#pragma once

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/desktop_input.h"

namespace kv::platform {

// Records every input action as a line ("move 10 20", "down left", "key_down w", "char 0x41")
// for tests; key names in `unknown_keys` and characters in `untypable` throw like the real
// layer does for names and characters it cannot produce.
class FakeDesktopInput final : public DesktopInput {
public:
    std::vector<std::string> events;
    std::set<std::string> unknown_keys;
    std::set<char32_t> untypable;

    void move(int x, int y) override { events.push_back("move " + std::to_string(x) + " " + std::to_string(y)); }
    void button_down(MouseButton b) override { events.push_back("down " + name(b)); }
    void button_up(MouseButton b) override { events.push_back("up " + name(b)); }
    void wheel_step(bool up) override { events.push_back(up ? "wheel up" : "wheel down"); }
    void key_down(const std::string& key) override {
        check(key);
        events.push_back("key_down " + key);
    }
    void key_up(const std::string& key) override {
        check(key);
        events.push_back("key_up " + key);
    }
    void type_character(char32_t ch) override {
        if (untypable.count(ch)) throw std::runtime_error("cannot type the character");
        events.push_back("char " + std::to_string(static_cast<unsigned long>(ch)));
    }

private:
    static std::string name(MouseButton b) {
        return b == MouseButton::Left ? "left" : b == MouseButton::Right ? "right" : "middle";
    }
    void check(const std::string& key) const {
        if (unknown_keys.count(key)) throw std::runtime_error("unknown key name: " + key);
    }
};

}  // namespace kv::platform
