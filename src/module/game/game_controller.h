#pragma once

#include <functional>

namespace kv {

class Config;
class GameControllerBase;
class LocalGameController;

// Gives the process-wide cloud front end; the cloud edition's module registers it at start-up.
using CloudGameSource = std::function<GameControllerBase&()>;

// The front end the settings ask for: the cloud one when `cloud_game_enable` is on, otherwise
// `local` with its settings read again (so a changed path or title counts at the next call).
// Throws std::runtime_error in cloud mode when no cloud front end was registered.
GameControllerBase& select_game_controller(Config& cfg, LocalGameController& local, const CloudGameSource& cloud);

// The same on the process-wide store and front ends.
GameControllerBase& get_game_controller();

// The process-wide local front end, built on first use from cfg() and log().
LocalGameController& local_game();

// Registers the process-wide cloud front end (an empty source removes it).
void set_cloud_game_source(CloudGameSource source);

// Gives the automation facades their back ends from get_game_controller() at the moment each
// facade is built: its input handler and, for the cloud edition, its page capture.
void bind_game_backends();

// What each program does once at start-up before anything looks at the game: registers the
// process-wide cloud front end and binds the facades' back ends to the front end chosen.
void wire_game_front_ends();

}  // namespace kv
