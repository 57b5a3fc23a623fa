/*
 * Takes a flock lock on a file and returns the descriptor that holds it.
 */
#include "support/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace kv::test {

int lock_file(const std::string& path, bool wait, bool shared) {
    const int fd = ::open(path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) return -1;
    int rc;
    do {
        const int mode = shared ? LOCK_SH : LOCK_EX;
        // A signal can interrupt a waiting flock with EINTR; only then is it tried again.
        rc = ::flock(fd, wait ? mode : mode | LOCK_NB);
    } while (rc != 0 && errno == EINTR && wait);
    if (rc != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace kv::test
