#pragma once

#include <atomic>
#include <string>

#include "platform/desktop_input.h"

namespace kv::test {

// Desktop input that counts what it passes on: mouse buttons released, wheel notches and keys
// pressed (a typed character counts as one key), so a test can tell when the game has handled
// everything the task sent.
class CountingInput final : public platform::DesktopInput {
public:
    explicit CountingInput(platform::DesktopInput& inner) : inner_(inner) {}
    void move(int x, int y) override { inner_.move(x, y); }
    void button_down(platform::MouseButton button = platform::MouseButton::Left) override {
        inner_.button_down(button);
    }
    void button_up(platform::MouseButton button = platform::MouseButton::Left) override {
        inner_.button_up(button);
        ++released;
    }
    void wheel_step(bool up) override {
        inner_.wheel_step(up);
        ++notches;
    }
    void key_down(const std::string& name) override {
        inner_.key_down(name);
        ++keys;
    }
    void key_up(const std::string& name) override { inner_.key_up(name); }
    void type_character(char32_t ch) override {
        inner_.type_character(ch);
        ++keys;
    }

    std::atomic<long> released{0};
    std::atomic<long> notches{0};
    std::atomic<long> keys{0};

private:
    platform::DesktopInput& inner_;
};

}  // namespace kv::test
