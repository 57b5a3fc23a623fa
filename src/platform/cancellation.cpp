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
    using std::chrono::steady_clock;
    std::unique_lock lock(mutex_);
    if (!(seconds > 0)) return cancelled();  // NaN too
    const auto now = steady_clock::now();
    // A wait longer than the clock can count to (about 292 years) saturates: it ends only with
    // the cancel, instead of overflowing into a deadline in the past.
    const double room = std::chrono::duration<double>(steady_clock::time_point::max() - now).count();
    if (seconds >= room - 1) {
        wake_.wait(lock, [this] { return cancelled(); });
        return true;
    }
    const auto deadline =
        now + std::chrono::duration_cast<steady_clock::duration>(std::chrono::duration<double>(seconds));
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
