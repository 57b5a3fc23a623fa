#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/keyboard_hook.h"

namespace kv::platform {

class X11Connection;

// The keys one name stands for: X key symbols ("ctrl" is either Control key).
std::vector<unsigned long> keysyms_for_key_name(const std::string& name);

// Observes the whole display's key presses through XInput 2 raw key events on the root window:
// nothing is grabbed, so every program still receives its keys. The key state starts from the
// keymap and follows the raw presses and releases in order, so a callback reads the keys that
// were down at its own press. A change of the keyboard mapping (another program assigning key
// symbols to key codes) is followed: each callback's key codes are looked up again for its key
// name. Callbacks run on the hook's own thread.
class X11KeyboardHook final : public KeyboardHook {
public:
    // `display_name` empty: $DISPLAY. Throws std::runtime_error when the display cannot be
    // opened or refuses XInput 2.
    explicit X11KeyboardHook(const std::string& display_name = {});
    ~X11KeyboardHook() override;

    Handle add_press_callback(const std::string& key, std::function<void()> on_press) override;
    bool is_pressed(const std::string& key) override;
    void remove(Handle handle) override;

private:
    struct Entry {
        std::string key;
        std::vector<unsigned char> keycodes;
        std::shared_ptr<std::function<void()>> on_press;
    };

    std::vector<unsigned char> keycodes_for(const std::string& key);
    void run();
    void dispatch(unsigned char keycode);
    // Looks up every callback's key codes again after a mapping change (a key the keyboard no
    // longer has gets none until a later change brings it back).
    void refresh_keycodes();

    std::unique_ptr<X11Connection> x_;
    int xi_opcode_ = 0;
    int xkb_event_ = -1;  // XKB's event code, -1 without XKB
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::mutex entries_mutex_;
    std::mutex run_mutex_;  // held while callbacks run
    std::mutex state_mutex_;
    std::array<bool, 256> down_{};  // key state by key code, in event order
    std::map<Handle, Entry> entries_;
    Handle next_ = 1;
    std::thread thread_;
};

}  // namespace kv::platform
