#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// Ordered task ids of the runner with their display names in the UI language.
using TaskCatalogue = std::vector<std::pair<std::string, std::string>>;

// Task id -> Chinese source text of its display name, in catalogue order.
const std::vector<std::pair<std::string_view, std::string_view>>& task_source_names();

// The catalogue, built once on first use: loads the configured UI language first, then
// translates each display name.
const TaskCatalogue& AVAILABLE_TASKS();
inline const TaskCatalogue& TASK_NAMES() { return AVAILABLE_TASKS(); }

bool is_task_id(std::string_view id);

}  // namespace kv
