/*
 * Binds each part of the desktop to the platform's process-wide accessor, which runs when the part
 * is used, not when the struct is built.
 */
#include "module/game/game_desktop.h"

#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/desktop_input.h"
#include "platform/power_actions.h"
#include "platform/window_system.h"

namespace kv {

GameDesktop GameDesktop::system() {
    GameDesktop d;
    // The explicit reference return type matters: a deduced one would be a plain value, not the
    // shared object.
    d.windows = []() -> platform::WindowSystem& { return platform::window_system(); };
    d.clipboard = []() -> platform::Clipboard& { return platform::clipboard(); };
    d.input = []() -> platform::DesktopInput& { return platform::desktop_input(); };
    d.clock = []() -> platform::Clock& { return platform::clock(); };
    d.power = []() -> platform::PowerActions& { return platform::power_actions(); };
    return d;
}

}  // namespace kv
