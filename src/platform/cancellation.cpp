#include "platform/cancellation.h"

#include <chrono>

namespace kv::platform {

void Cancellation::cancel() {
    {
        std::lock_guard lock(mutex_);
        flag_.store(true, std::memory_order_release);
    }
    wake_.notify_all();
}

void Cancellation::reset() {
    std::lock_guard lock(mutex_);
    flag_.store(false, std::memory_order_release);
}

void Cancellation::throw_if_cancelled() const {
    if (cancelled()) throw Cancelled{};
}

bool Cancellation::wait_for(double seconds) {
    std::unique_lock lock(mutex_);
    if (seconds <= 0) return cancelled();
    const auto deadline =
        std::chrono::steady_clock::now() +
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
    return wake_.wait_until(lock, deadline, [this] { return cancelled(); });
}

Cancellation& cancellation() {
    static Cancellation* instance = new Cancellation;
    return *instance;
}

void throw_if_cancelled() {
    cancellation().throw_if_cancelled();
}

}  // namespace kv::platform
