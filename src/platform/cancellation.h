#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace kv::platform {

// Raised by sleeps, waits and input once the process's work was cancelled (Ctrl+C in the
// runner). It is deliberately no std::exception: the retry loops of the tasks catch those, and
// must let this one through to the runner, which turns it into the interrupt's exit.
struct Cancelled {};

// The process's cancellation flag. Every Clock sleep observes it (the system clock wakes at once,
// the fake clock checks before advancing), so code that waits through the clock stops without
// checking anything itself. Thread-safe; cancel() may come from any thread.
class Cancellation {
public:
    void cancel();
    // Clears the flag, for the clean-up that follows a handled interrupt (and for tests).
    void reset();
    bool cancelled() const { return flag_.load(std::memory_order_acquire); }
    // Throws Cancelled when the flag is set.
    void throw_if_cancelled() const;
    // Blocks for `seconds` or until cancel(); true when cancelled (at once when already set).
    bool wait_for(double seconds);

private:
    std::atomic<bool> flag_{false};
    std::mutex mutex_;
    std::condition_variable wake_;
};

// The process-wide flag. Never destroyed, so a late signal never touches a dead object.
Cancellation& cancellation();

// cancellation().throw_if_cancelled(): the check an operation makes before it acts on the world.
void throw_if_cancelled();

}  // namespace kv::platform
