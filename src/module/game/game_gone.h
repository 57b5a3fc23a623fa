#pragma once

#include <string>

namespace kv {

// The game the run acts on has gone away (its browser or its driver ended). Deliberately no
// std::exception: the capture and find loops retry on those, and this must reach the runner's
// error path at once.
struct GameGone {
    std::string message;
};

}  // namespace kv
