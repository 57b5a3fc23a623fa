/*
 * Picks the player's server, checking the cloud setting first so that the registry is not read
 * when it is on.
 */
#include "tasks/activity/game_server.h"

#include "module/config/config.h"
#include "utils/registry/game_registry.h"

namespace kv {

std::optional<std::string> current_game_server(const Config& config, const GameRegistry& registry) {
    if (config.get_bool("cloud_game_enable", false)) return "cn";
    return registry.get_server_by_registry();
}

}  // namespace kv
