#pragma once

#include <stdexcept>

namespace kv {

// The game window keeps a size other than the one the automation needs, after every check. A
// fresh start of the game would find the same size: the start gives up at once.
struct WrongResolution : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace kv
