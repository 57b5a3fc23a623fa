#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kv::platform {

// Writes a file atomically: a temporary file in the same folder, fsync, rename over the target,
// fsync of the folder. `mode` is applied to the temporary file before the rename. Throws
// std::runtime_error naming the path and the OS reason on failure; the old file is then intact.
void atomic_write(const std::filesystem::path& path, std::string_view data, unsigned mode = 0644);

// Reads a whole file. Throws std::runtime_error naming the path on failure.
std::string read_file(const std::filesystem::path& path);
// As read_file, but empty when the file cannot be read.
std::optional<std::string> try_read_file(const std::filesystem::path& path);

// Available physical memory in bytes (MemAvailable of /proc/meminfo), 0 when unknown.
std::uint64_t available_memory();

// The running executable's path and folder (through /proc/self/exe).
std::filesystem::path exe_path();
std::filesystem::path exe_dir();
// Makes the executable's folder the working folder, as every program does at start.
void chdir_to_exe_dir();

}  // namespace kv::platform
