#include "support/cloud_run_lock.h"

#include <unistd.h>

#include <cerrno>
#include <filesystem>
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

bool own_process_space() {
    std::error_code a, b;
    const auto first = std::filesystem::read_symlink("/proc/1/exe", a);
    const auto self = std::filesystem::read_symlink("/proc/self/exe", b);
    return !a && !b && first == self;
}

CloudRunLock::CloudRunLock() {
    std::lock_guard guard(holders_mutex);
    if (holders++ > 0) return;
    // When the programs of this run cannot see another run's browsers, such runs go together
    // (a shared turn); a run in the machine's process space still waits for all of them, and
    // they for it, as it would end their browsers.
    static const bool alone = own_process_space();
    lock_fd = lock_file("/tmp/kv-cloud-run.lock", true, alone);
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
