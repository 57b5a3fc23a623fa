#include "support/cloud_run_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>

namespace kv::test {

namespace {

std::mutex holders_mutex;
int holders = 0;
int lock_fd = -1;

}  // namespace

CloudRunLock::CloudRunLock() {
    std::lock_guard guard(holders_mutex);
    if (holders++ > 0) return;
    lock_fd = ::open("/tmp/kv-cloud-run.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
    if (lock_fd < 0) {
        holders = 0;
        throw std::runtime_error("cannot open the cloud test lock: " + std::to_string(errno));
    }
    while (::flock(lock_fd, LOCK_EX) != 0) {
        if (errno == EINTR) continue;
        ::close(lock_fd);
        lock_fd = -1;
        holders = 0;
        throw std::runtime_error("cannot take the cloud test lock: " + std::to_string(errno));
    }
}

CloudRunLock::~CloudRunLock() {
    std::lock_guard guard(holders_mutex);
    if (--holders > 0) return;
    if (lock_fd >= 0) ::close(lock_fd);
    lock_fd = -1;
}

}  // namespace kv::test
