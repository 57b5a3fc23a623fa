/*
 * Deletes the backup an update left of the old updater, once that process has ended. A path that
 * is not this updater's backup is refused before any waiting, and a wait that times out leaves the
 * file in place. Deletion is then retried until it succeeds or its own deadline passes.
 */
#include "module/update/updater_backup_cleanup.h"

#include <system_error>

#include "module/logger/logger.h"
#include "module/update/update_engine.h"
#include "module/update/updater_command_line.h"
#include "platform/clock.h"

namespace fs = std::filesystem;

namespace kv {

int run_cleanup_backup(const HelperOptions& options, const UpdateEngineOptions& engine_options,
                       const fs::path& install_dir) {
    if (!options.cleanup_backup_path) return 0;
    Logger& logger = engine_options.logger ? *engine_options.logger : kv::log();
    platform::Clock& clock = engine_options.clock ? *engine_options.clock : platform::clock();
    const fs::path backup = *options.cleanup_backup_path;
    // The path comes from a command line: only the updater's own backup may be deleted this way.
    if (!is_updater_backup(backup, install_dir)) {
        logger.warning("拒绝清理非更新器备份的文件: " + backup.string());
        return 1;
    }

    // An engine is built only to borrow its process wait; the callbacks are dropped so that wait
    // reports to no window.
    UpdateEngineOptions quiet = engine_options;
    quiet.progress_callback = nullptr;
    quiet.log_callback = nullptr;
    UpdateEngine engine(quiet);
    if (options.wait_pid && !engine.wait_for_process_exit(*options.wait_pid, CLEANUP_BACKUP_WAIT_TIMEOUT)) {
        logger.warning("等待旧版更新器退出超时，跳过旧版更新器备份清理: PID=" + std::to_string(*options.wait_pid));
        return 1;
    }

    const double deadline = clock.monotonic() + CLEANUP_BACKUP_DELETE_TIMEOUT;
    for (;;) {
        std::error_code ec;
        bool removed = fs::remove(backup, ec);
        if (!ec) {
            if (removed) logger.info("已清理旧版更新器备份: " + backup.string());
            return 0;
        }
        std::error_code exists_ec;
        // symlink_status does not follow links, so a dangling link still counts as present and is
        // tried again.
        if (!fs::exists(fs::symlink_status(backup, exists_ec))) return 0;
        if (clock.monotonic() >= deadline) {
            logger.warning("无法删除旧版更新器备份: " + ec.message());
            return 1;
        }
        clock.sleep(CLEANUP_BACKUP_DELETE_INTERVAL);
    }
}

}  // namespace kv
