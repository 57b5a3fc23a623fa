#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

struct TaskContext;

// Switches the game to one of its twelve numbered teams on the team screen.
class Team {
public:
    // True when team `team` (1 to 12, as a number or as text) is the active team afterwards.
    // A value outside 1-12 is logged as an error and gives false without touching the game.
    static bool change_to(TaskContext& ctx, const nlohmann::json& team);
};

}  // namespace kv
