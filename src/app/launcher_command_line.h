#pragma once

#include "module/localization/task_catalogue.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kv {

inline constexpr const char* LAUNCHER_PROGRAM_NAME = "Korvell Launcher";

// The launcher's parsed command line.
struct LauncherArgs {
    std::optional<std::string> task;  // a task id of the catalogue
    bool exit_on_complete = false;    // -e: quit once the start-up task finished successfully
    bool no_silent = false;           // -S: keep the console window (nothing to hide here)
    bool list = false;                // -l
};

struct LauncherParse {
    std::optional<int> exit_status;  // set when the program ends here (-h, -l: 0; usage error: 2)
    LauncherArgs args;
};

// Parses the arguments after the program name. The help and the task list go to `out`; a usage
// error writes the usage line and an error naming the argument to `err`. Nothing is translated
// except the task list's display names, which come from `catalogue`.
LauncherParse parse_launcher_args(const std::vector<std::string>& argv, const TaskCatalogue& catalogue,
                                  std::ostream& out, std::ostream& err);

}  // namespace kv
