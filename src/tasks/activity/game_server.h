#pragma once

#include <optional>
#include <string>

namespace kv {

class Config;
class GameRegistry;

// The server the player plays on, as the code list names it: "cn" in the cloud edition (it
// plays on the mainland server), else the installed edition's registry key ("cn" or "global");
// no value when neither tells. The runner's redemption task and the launcher's code card share
// this rule. Registry errors reach the caller.
std::optional<std::string> current_game_server(const Config& config, const GameRegistry& registry);

}  // namespace kv
