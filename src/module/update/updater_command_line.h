#pragma once

#include <sys/types.h>

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// The updater's parsed command line.
struct HelperOptions {
    std::string mode = "full";  // "full", "finalize" or "cleanup-backup"
    std::optional<std::string> download_url;
    std::optional<std::string> file_name;
    std::optional<std::string> sha256;
    std::optional<std::string> extract_folder_path;
    std::optional<pid_t> wait_pid;
    bool auto_mode = false;  // accepted for the callers that pass it; nothing depends on it
    std::optional<std::string> cleanup_backup_path;
};

// Either options to run with, or the status to end with (help printed: 0, usage error: 2).
struct UpdaterArgs {
    std::optional<HelperOptions> options;
    int exit_status = 0;
};

inline constexpr const char* UPDATER_PROGRAM_NAME = "Korvell Updater";

// Parses the arguments after the program name. Help goes to `out`; a usage error writes the usage
// line and the message to `err`.
UpdaterArgs parse_updater_args(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace kv
