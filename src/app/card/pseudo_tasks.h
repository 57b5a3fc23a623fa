#pragma once

#include <string>

namespace kv {

class Config;

// Carries out one of the home page's own tasks (HOME_EXTRA_TASKS) with the settings of `config`:
// deleting an outside tool's settings files, opening its folder or its project page through the
// desktop opener. Throws std::runtime_error with the reason when it fails: an unknown id, an empty
// folder setting (which would point at the launcher's own folder), a missing folder, a file that
// cannot be deleted, an opener that cannot be started.
void run_pseudo_task(const std::string& id, Config& config);

}  // namespace kv
