#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/update/downloader.h"
#include "module/update/version_check.h"

namespace kv {

class Logger;
class HttpClient;
namespace platform {
class Clock;
class FileLock;
}

enum class UpdateStage { PREPARE, DOWNLOAD, EXTRACT, TERMINATE, COVER, CLEANUP, LAUNCH, DONE };
// "prepare", "download", ... as callers print them.
const char* to_string(UpdateStage stage);

struct UpdateProgress {
    UpdateStage stage = UpdateStage::PREPARE;
    std::string message;
    std::optional<std::int64_t> current;
    std::optional<std::int64_t> total;
    bool indeterminate = false;
};

class UpdateError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class UpdateBlockedError : public UpdateError {
public:
    UpdateBlockedError(const std::string& message, std::vector<std::string> locked_files = {})
        : UpdateError(message), locked_files(std::move(locked_files)) {}
    std::vector<std::string> locked_files;
};

class UpdateCancelledError : public UpdateError {
public:
    UpdateCancelledError();
};

inline constexpr std::size_t FILE_COMPARE_CHUNK_SIZE = 65536;
// How long the started launcher must keep running to count as started.
inline constexpr double LAUNCH_WATCH_SECONDS = 2.0;

// A copy of this process's environment for a detached child of the update flow.
std::map<std::string, std::string> build_independent_process_env();

// The backup name of the running updater: "Korvell Updater.exe" -> "Korvell Updater.old.exe".
std::filesystem::path updater_backup_path(const std::filesystem::path& exe);

// Arguments of the updater's command line, as the update flow starts it.
std::vector<std::string> updater_full_args(const std::string& url, const std::string& file_name,
                                           const std::string& sha256 = {});
std::vector<std::string> updater_finalize_args(const std::string& file_name, pid_t wait_pid,
                                               const std::optional<std::filesystem::path>& extract_folder = {});
std::vector<std::string> updater_cleanup_backup_args(const std::filesystem::path& backup, pid_t wait_pid);

// Paths taken from the updater's command line must be ones the update flow itself produces: the
// package and the extract folder inside the installation's temp folder, the cleanup path the
// updater's own backup in the installation folder.
bool is_inside_temp(const std::filesystem::path& path, const std::filesystem::path& install_dir);
bool is_updater_backup(const std::filesystem::path& path, const std::filesystem::path& install_dir);

struct UpdateEngineOptions {
    Logger* logger = nullptr;                                   // default: the process logger
    std::function<void(const UpdateProgress&)> progress_callback;
    UpdateLogFn log_callback;
    bool checksum_in_subprocess = false;
    // Seams for tests; defaults are the process-wide ones.
    HttpClient* client = nullptr;
    platform::Clock* clock = nullptr;
    std::optional<UpdateProxies> proxies;
    std::optional<UpdateEndpoints> endpoints;
    std::optional<std::filesystem::path> own_exe_path;          // default: this process's executable
    // The caller holds the installation's update lock (try_lock_installation) for the engine's
    // whole life; otherwise the engine takes it itself for each update.
    bool install_lock_held = false;
};

// Carries out an update in stages; reports through callbacks and fails with the errors above.
class UpdateEngine {
public:
    explicit UpdateEngine(UpdateEngineOptions options = {});
    ~UpdateEngine();

    void set_package(const std::string& download_url, const std::string& file_name, const std::string& sha256 = {});
    void set_local_package(const std::string& file_name,
                           const std::optional<std::filesystem::path>& extract_folder_path = std::nullopt);
    void set_update_info(const UpdateInfo& info);
    std::string get_local_version() const;
    std::optional<std::string> check_and_set_update(const std::string& source = "GitHub", const std::string& cdk = {},
                                                    bool prerelease = false, bool full = true);
    void request_cancel();

    void download_with_progress();
    void extract_file();
    bool wait_for_process_exit(std::optional<pid_t> pid, double timeout = 30.0, double poll_interval = 0.2);
    void terminate_processes();
    void cover_folder();
    void cleanup();
    void launch_application();

    bool prepare_update();
    void finalize_update(std::optional<pid_t> wait_pid = std::nullopt);
    bool run_full_update(std::optional<pid_t> wait_pid = std::nullopt);

    bool checksum_in_subprocess;
    std::vector<std::string> process_names;
    std::filesystem::path temp_path;
    std::filesystem::path cover_folder_path;
    std::filesystem::path exe_path;        // 7-Zip's console program
    std::filesystem::path aria2_path;
    std::optional<std::string> download_url;
    std::optional<std::string> file_name;
    std::string sha256;
    std::optional<std::uint64_t> expected_size;  // the package's size as the release announced it
    std::optional<std::filesystem::path> download_file_path;
    std::optional<std::filesystem::path> extract_folder_path;
    std::optional<std::filesystem::path> self_backup_path;
    // Set by launch_application when the update is in place but the launcher could not be started.
    std::optional<std::string> launch_warning;

private:
    void log(const std::string& level, const std::string& message);
    void report(UpdateStage stage, const std::string& message, std::optional<std::int64_t> current = std::nullopt,
                std::optional<std::int64_t> total = std::nullopt, bool indeterminate = false);
    void check_cancel();
    // Refuses a cover from an extract folder that lacks a file of the package (when the package
    // is still there to compare with).
    // Returns the digest of each file of the package, by its path inside the release (empty
    // without the package).
    std::map<std::string, std::string> require_complete_extract_folder();
    // One update at a time per installation, from its plan to the clean-up of temp/: the
    // outermost operation takes the installation's update lock for its run, or fails at once when
    // another process holds it.
    class InstallLockScope {
    public:
        explicit InstallLockScope(UpdateEngine& engine);
        ~InstallLockScope();
        InstallLockScope(const InstallLockScope&) = delete;
        InstallLockScope& operator=(const InstallLockScope&) = delete;

    private:
        UpdateEngine& engine_;
        bool owner_ = false;
    };
    void require_package(bool need_url);
    std::filesystem::path own_exe() const;
    std::string plain_name_or_fail(const std::string& name) const;

    UpdateEngineOptions options_;
    Logger& logger_;
    HttpClient& client_;
    platform::Clock& clock_;
    std::mutex mutex_;
    bool cancelled_ = false;
    std::shared_ptr<Downloader> active_downloader_;
    std::unique_ptr<platform::FileLock> install_lock_;
};

}  // namespace kv
