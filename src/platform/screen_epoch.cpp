/*
 * Keeps one process-wide atomic count, so threads can raise and read it without a lock.
 */
#include "platform/screen_epoch.h"

#include <atomic>

namespace kv::platform {

namespace {
std::atomic<std::uint64_t> g_epoch{0};
}

std::uint64_t screen_epoch() {
    return g_epoch.load(std::memory_order_acquire);
}

void note_screen_may_change() {
    g_epoch.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace kv::platform
