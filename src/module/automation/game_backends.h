#pragma once

#include <functional>
#include <memory>

namespace kv {

class CloudCaptureSource;
class InputBase;

// What the process's facades act and look through. The automation layer knows nothing of the
// game front ends: the program's wiring sets these at start-up, from the front end the settings
// choose at that moment.
struct GameBackends {
    // A new input back end (the desktop for the local client, DevTools for the cloud edition).
    std::function<std::unique_ptr<InputBase>()> make_input;
    // The cloud edition's page capture; null (or an empty function) for the local client.
    std::function<CloudCaptureSource*()> page_capture;
};

// Replaces the process's back ends. A facade already built keeps the ones it was built on.
void set_game_backends(GameBackends backends);
// The back ends set last; throws std::runtime_error when the wiring set none.
GameBackends game_backends();

}  // namespace kv
