#pragma once

#include <cstdint>

namespace kv::platform {

// Counts what the program does that may change the game's screen or wait for it to change: every
// input sent and every pause taken. A capture taken at one count may stand in for a new one while
// the count is the same (and the capture young): nothing the program did since could show on it.
std::uint64_t screen_epoch();
void note_screen_may_change();

}  // namespace kv::platform
