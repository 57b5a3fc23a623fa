#pragma once

#include <filesystem>

namespace kv {

class Logger;
struct HelperOptions;
struct UpdateEngineOptions;

// How long the cleaner waits for the old updater to exit, and keeps trying to delete its backup.
inline constexpr double CLEANUP_BACKUP_WAIT_TIMEOUT = 120.0;
inline constexpr double CLEANUP_BACKUP_DELETE_TIMEOUT = 30.0;
inline constexpr double CLEANUP_BACKUP_DELETE_INTERVAL = 0.2;

// The window-less cleanup-backup mode: waits for the old updater (`wait_pid`), then deletes its
// backup. 0 when the backup is gone (or no path was given), 1 on a time-out or a refused path.
// `engine_options` supplies the logger and clock (tests pass fakes); its callbacks stay unset.
int run_cleanup_backup(const HelperOptions& options, const UpdateEngineOptions& engine_options,
                       const std::filesystem::path& install_dir);

}  // namespace kv
