#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace kv::platform {

// Files that come from outside the program's own making (templates, images, assets, imported
// workflows, records) are read through these: only a regular file is opened, and only up to a
// bound, so a path naming /dev/zero, a FIFO or a huge file neither hangs nor fills memory.

// The bounds of the kinds of files read.
inline constexpr std::uintmax_t kMaxImageFileBytes = std::uintmax_t{64} << 20;
inline constexpr std::uintmax_t kMaxTextFileBytes = std::uintmax_t{16} << 20;
inline constexpr std::uintmax_t kMaxArchiveFileBytes = std::uintmax_t{512} << 20;

// The file is no regular file (a device, a FIFO, a socket, a folder) or larger than its bound.
// The message names the path and the reason.
class FileRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The whole file. Throws FileRefused as above, std::runtime_error naming the path and the OS
// reason when it cannot be opened or read. A FIFO is refused without waiting for a writer.
std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);
// As read_regular_file, but none when the file cannot be opened or read (a missing file); a file
// refused for its kind or size still throws FileRefused.
std::optional<std::string> try_read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes);

}  // namespace kv::platform
