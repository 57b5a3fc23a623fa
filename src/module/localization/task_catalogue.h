#pragma once

#include <iosfwd>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kv {

// Ordered task ids of the runner with their display names in the UI language.
using TaskCatalogue = std::vector<std::pair<std::string, std::string>>;

// Task id -> Chinese source text of its display name, in catalogue order.
const std::vector<std::pair<std::string_view, std::string_view>>& task_source_names();

// The catalogue in the current UI language: the first use loads the configured UI language; each
// language's catalogue is built on its first use and kept.
const TaskCatalogue& AVAILABLE_TASKS();
inline const TaskCatalogue& TASK_NAMES() { return AVAILABLE_TASKS(); }

bool is_task_id(std::string_view id);

// How every program starts: its own folder becomes the working folder, then the configuration and
// the catalogue are loaded. nullptr, with the reason written to `err`, when the version or the
// defaults file is missing or does not parse; the program then ends with status 1.
const TaskCatalogue* open_task_catalogue(std::ostream& err);

}  // namespace kv
