#include "platform/outside_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::platform {

namespace {

struct OutsideFd {
    int fd;
    ~OutsideFd() {
        if (fd >= 0) ::close(fd);
    }
};

std::string outside_file_kind(mode_t mode) {
    if (S_ISDIR(mode)) return "a folder";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return "no regular file";
}

[[noreturn]] void refuse_outside_size(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    throw FileRefused(path.string() + ": larger than " + std::to_string(max_bytes) + " bytes, not read");
}

// The bytes, or none with errno set when the file cannot be opened or read.
std::optional<std::string> read_outside_bytes(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    // O_NONBLOCK: opening a FIFO with no writer returns at once instead of waiting for one.
    OutsideFd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
    if (file.fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return std::nullopt;
    if (!S_ISREG(st.st_mode)) throw FileRefused(path.string() + ": " + outside_file_kind(st.st_mode) + ", not read");
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) refuse_outside_size(path, max_bytes);
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        // A file that grows while it is read is held to the same bound.
        if (bytes.size() + static_cast<std::size_t>(n) > max_bytes) refuse_outside_size(path, max_bytes);
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace

std::string read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    errno = 0;
    auto bytes = read_outside_bytes(path, max_bytes);
    if (!bytes) {
        const int error = errno;
        throw std::runtime_error("cannot read " + path.string() + ": " + std::strerror(error));
    }
    return std::move(*bytes);
}

std::optional<std::string> try_read_regular_file(const std::filesystem::path& path, std::uintmax_t max_bytes) {
    return read_outside_bytes(path, max_bytes);
}

}  // namespace kv::platform
