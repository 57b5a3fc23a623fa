#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/process.h"

namespace kv {

struct UpdateProgress;

// How the updater is started to finish a prepared update: its absolute path in `install_dir`,
// the finalize arguments (the extract folder only when known), the installation as working folder
// and the environment of a detached child of the update flow. Throws std::runtime_error with
// "未找到更新程序" (translated) when the updater is not there.
platform::ProcessSpec updater_handover_spec(const std::filesystem::path& install_dir, const std::string& file_name,
                                            const std::string& extract_folder_path, pid_t wait_pid);

// Starts the updater detached (new session, no inherited streams or handles); returns its pid.
// Throws like updater_handover_spec, or with the start failure's text.
pid_t start_updater(const std::filesystem::path& install_dir, const std::string& file_name,
                    const std::string& extract_folder_path, pid_t wait_pid);

// What the update window shows for one progress report.
struct ProgressView {
    bool indeterminate = true;
    int value = 0;       // 0..1000 on the determinate bar
    std::string status;  // the report's message
    std::string detail;  // below the bar: sizes, or a percentage while covering
    std::string tip;     // the background tooltip's text: the message and the detail together
};
ProgressView progress_view(const UpdateProgress& progress);

// "[HH:MM:SS] LEVEL message" for the update window's log box.
std::string update_log_line(int hours, int minutes, int seconds, const std::string& level, const std::string& message);

}  // namespace kv
