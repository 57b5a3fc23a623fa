#include "support/cloud_run_lock.h"

#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <stdexcept>
#include <string>

#include "support/file_lock.h"

namespace kv::test {

namespace {

std::mutex holders_mutex;
int holders = 0;
int lock_fd = -1;

}  // namespace

CloudRunLock::CloudRunLock() {
    std::lock_guard guard(holders_mutex);
    if (holders++ > 0) return;
    lock_fd = lock_file("/tmp/kv-cloud-run.lock", true);
    if (lock_fd < 0) {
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
