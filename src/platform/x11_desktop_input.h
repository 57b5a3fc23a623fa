#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/desktop_input.h"

namespace kv::platform {

class X11Connection;

// Desktop input through the XTEST extension. Characters without a key in the current layout
// are typed through a spare key code that is mapped to them for the purpose.
class X11DesktopInput final : public DesktopInput {
public:
    explicit X11DesktopInput(const std::string& display_name = {});
    ~X11DesktopInput() override;

    void move(int x, int y) override;
    void button_down(MouseButton button) override;
    void button_up(MouseButton button) override;
    void wheel_step(bool up) override;
    void key_down(const std::string& name) override;
    void key_up(const std::string& name) override;
    void type_character(char32_t ch) override;

    // The X keysym for a key name, 0 when the name is unknown.
    static unsigned long keysym_for_name(const std::string& name);

private:
    struct KeyStroke {
        unsigned char keycode = 0;
        bool shift = false;
    };
    KeyStroke stroke_for(unsigned long keysym);
    void key(const std::string& name, bool down);

    std::unique_ptr<X11Connection> conn_;
    std::vector<unsigned char> spare_keycodes_;
    std::size_t next_spare_ = 0;
};

}  // namespace kv::platform
