#pragma once

namespace kv {

class Game;

// The process's game task on the runner's services: the facade, the screen graph, the local and
// cloud front ends, the maker's launcher, the account store and the notification hub.
Game& game_task();

// Take-over actions: attach to the running game instead of starting it (the cloud browser is
// started or attached first), then bring the local game window to the front.
void attach_to_game();

}  // namespace kv
