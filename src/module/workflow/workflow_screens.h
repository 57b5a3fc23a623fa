#pragma once

#include <string>
#include <utility>
#include <vector>

namespace kv {

// Questions to the screen graph that the editor and the runner ask. The graph is reached only
// when one of these runs; none of them raises.

// (id, name) of every screen reachable from `start_screen`, breadth-first, the start first when
// `include_start`; empty on any error (logged with its reason).
std::vector<std::pair<std::string, std::string>> get_switchable_screen_targets(const std::string& start_screen = "main",
                                                                               bool include_start = true);
// The screen's display name; empty for an empty id; the id itself on any error.
std::string get_switchable_screen_name(const std::string& screen_id);
// Whether the graph has a path from "main" to the screen; false for an empty id and on errors.
bool can_change_to_screen_from_main(const std::string& screen_id);

}  // namespace kv
