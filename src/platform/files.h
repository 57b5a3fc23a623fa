#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv::platform {

// Writes a file atomically: a temporary file in the same folder, fsync, rename over the target,
// fsync of the folder. `mode` is applied to the temporary file before the rename. Throws
// std::runtime_error naming the path and the OS reason on failure; the old file is then intact.
void atomic_write(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// Reads a whole file. Throws std::runtime_error naming the path and the OS reason on failure (a
// folder in the file's place, no right to read it, an I/O error part way): never a part of it.
std::string read_file(const std::filesystem::path& path);
// As read_file, but empty when the file cannot be read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);

// Who holds a lock, as far as the system tells (/proc/locks): the process, its program name, and
// whether it is stopped (Ctrl+Z, a debugger), so it will not let go by itself.
struct LockHolder {
    long pid = 0;
    std::string name;
    bool stopped = false;
};
// The holder of the flock on the file `path`, when one holds it and the system names it.
std::optional<LockHolder> lock_holder(const std::filesystem::path& path);
// The holder of that lock in a user's words: "进程 1234（Korvell Updater，已暂停）", or "另一个程序"
// when the system does not name it.
std::string describe_lock_holder(const std::filesystem::path& path);
// What a wait that gave up says: the lock file, its holder and how long it waited.
std::string lock_still_held(const std::filesystem::path& path, double waited_seconds);

// Why a lock could not be had. The message says what was to be done, the lock file, and the
// holder or the system's reason.
class LockError : public std::runtime_error {
public:
    enum class Kind {
        Unopenable,  // the lock file cannot be opened (a folder in its place, another user's file)
        GaveUp,      // still held by another holder when the wait's bound passed
        Stopped,     // Ctrl+C, SIGTERM or SIGHUP came while waiting
    };
    LockError(Kind kind, std::filesystem::path path, const std::string& message)
        : std::runtime_error(message), kind_(kind), path_(std::move(path)) {}
    Kind kind() const { return kind_; }
    const std::filesystem::path& path() const { return path_; }

private:
    Kind kind_;
    std::filesystem::path path_;
};

// How a wait for a lock that another holder has behaves. It is never silent and never unbounded:
// after `speak_after` seconds it says which file it waits for and who holds it; it ends at once
// with LockError::Stopped when SIGINT, SIGTERM or SIGHUP is pending for a thread that blocks them
// (the runner blocks them from its first line) or `stop_requested` says so, with
// platform::Cancelled once the process's work was cancelled, and with LockError::GaveUp after
// `give_up_after` seconds.
struct LockWait {
    // What the lock is taken for, in the user's words ("保存配置文件"); empty for a plain wait.
    std::string purpose;
    double give_up_after = 10;
    double speak_after = 2;
    // Where the wait speaks (one line, once); standard error when empty.
    std::function<void(const std::string&)> say;
    // A further reason to stop waiting (a stop signal that a handler only recorded).
    std::function<bool()> stop_requested;
};

// An exclusive advisory lock (flock) on the file `path`. Held until the object goes; the system
// frees it when the holder dies, so a killed program never leaves it taken. Two objects of one
// process on the same file exclude each other too. A missing lock file is created readable by
// everybody, and one that cannot be written (left by another user, such as a start under sudo) is
// still locked through a read-only open: the lock never needs more than the right to read.
class FileLock {
public:
    // Waits as `wait` says until the lock is granted. Throws LockError when the lock file cannot
    // be opened or the wait ends without the lock.
    explicit FileLock(const std::filesystem::path& path, const LockWait& wait = {});
    // The lock when it is free now, else null. Throws LockError when the lock file cannot be
    // opened (`purpose` as in LockWait).
    static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& path, const std::string& purpose = {});
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Replaces the lock file's content (what the holder tells those that find it taken). Throws
    // when the file was opened read-only (another user's lock file).
    void write_note(std::string_view text);

private:
    FileLock(int fd, std::filesystem::path path);
    int fd_;
    std::filesystem::path path_;
};

// For tests: told with the lock file's path when a FileLock finds its lock held by another
// holder (once per wait), takes it, and lets go of it, so a test can act at that moment (another
// writer's save) or know that a save waits. Null by default.
enum class LockEvent { Busy, Taken, Released };
void set_lock_observer(std::function<void(const std::filesystem::path&, LockEvent)> observer);

// Removes the temporary files that atomic_write left beside `path` when its writer was killed.
// Call it only while holding the lock that every writer of `path` takes, so no live writer's
// file is among them. Returns how many were removed.
int remove_stale_temporaries(const std::filesystem::path& path);

// The texts the platform layer shows to a user are its Chinese source texts, passed through the
// translation that the program installs (the core's localization does once it is built).
void set_text_translator(std::function<std::string(std::string_view)> translator);
std::string tr(std::string_view source);

// Available physical memory in bytes (MemAvailable of /proc/meminfo), 0 when unknown.
std::uint64_t available_memory();

// The running executable's path and folder (through /proc/self/exe).
std::filesystem::path exe_path();
std::filesystem::path exe_dir();
// Makes the executable's folder the working folder, as every program does at start.
void chdir_to_exe_dir();

}  // namespace kv::platform
