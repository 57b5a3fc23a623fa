#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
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

// An exclusive advisory lock (flock) on the file `path`, created with owner-only access when
// missing. Held until the object goes; the system frees it when the holder dies, so a killed
// program never leaves it taken. Two objects of one process on the same file exclude each other too.
class FileLock {
public:
    // Waits until the lock is granted. Throws std::runtime_error naming the file when it cannot
    // be opened.
    explicit FileLock(const std::filesystem::path& path);
    // The lock when it is free now, else null. Throws as the constructor does.
    static std::unique_ptr<FileLock> try_lock(const std::filesystem::path& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Replaces the lock file's content (what the holder tells those that find it taken).
    void write_note(std::string_view text);

private:
    FileLock(int fd, std::filesystem::path path);
    int fd_;
    std::filesystem::path path_;
};

// Available physical memory in bytes (MemAvailable of /proc/meminfo), 0 when unknown.
std::uint64_t available_memory();

// The running executable's path and folder (through /proc/self/exe).
std::filesystem::path exe_path();
std::filesystem::path exe_dir();
// Makes the executable's folder the working folder, as every program does at start.
void chdir_to_exe_dir();

}  // namespace kv::platform
