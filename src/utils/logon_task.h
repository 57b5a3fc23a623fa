#pragma once

#include <filesystem>
#include <string>

namespace kv {

// Start at logon through an XDG autostart entry: `<task_name>.desktop` in
// $XDG_CONFIG_HOME/autostart (default ~/.config/autostart). The entry runs as the user who logs
// on. Every function throws std::runtime_error when the folder cannot be read or written.

// The autostart folder of the current user.
std::filesystem::path autostart_folder();

// Writes (or replaces, whole and atomically) the entry that starts `program_path` with the
// arguments of `program_args` (a command-line text; none when empty) `delay_seconds` after logon.
void create_task(const std::string& task_name, const std::string& program_path, const std::string& program_args = {},
                 int delay_seconds = 30);
// True when the folder itself holds the entry and the entry is not marked Hidden=true.
bool is_task_exists(const std::string& task_name);
// Removes the entry; a missing one is not an error.
void delete_task(const std::string& task_name);

// One argument of an Exec line: in double quotes with '"', '`', '$' and '\' escaped, '%' doubled,
// then the value escapes of the entry file applied.
std::string desktop_exec_quote(const std::string& arg);

}  // namespace kv
