#pragma once

#include <functional>

namespace kv::platform {
class Clipboard;
class Clock;
class DesktopInput;
class PowerActions;
class WindowSystem;
}  // namespace kv::platform

namespace kv {

// The parts of the desktop a game front end acts on. Each is reached when it is used, so a front
// end can be built where there is no display (the cloud edition in a container).
struct GameDesktop {
    std::function<platform::WindowSystem&()> windows;
    std::function<platform::Clipboard&()> clipboard;
    std::function<platform::DesktopInput&()> input;
    std::function<platform::Clock&()> clock;
    std::function<platform::PowerActions&()> power;

    // The process-wide platform objects.
    static GameDesktop system();
};

}  // namespace kv
