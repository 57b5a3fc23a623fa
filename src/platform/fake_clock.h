#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "platform/cancellation.h"
#include "platform/clock.h"
#include "platform/screen_epoch.h"

namespace kv::platform {

// A clock whose sleep advances time at once. Thread-safe. Like the system clock, a sleep throws
// platform::Cancelled once the process's work is cancelled (checked before time advances).
class FakeClock final : public Clock {
public:
    explicit FakeClock(double start_epoch = 1'767'225'600.0 /* 2026-01-01 00:00 UTC */)
        : now_(start_epoch), mono_(1000.0) {}

    double now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    double monotonic() const override {
        std::lock_guard lock(mutex_);
        return mono_;
    }
    void sleep(double seconds) override {
        throw_if_cancelled();
        if (seconds > 0) note_screen_may_change();
        const std::function<void(double)> hook = step(seconds);
        // A test's event at a moment of the scripted time (an interrupt, a change of the world).
        if (hook) hook(seconds);
    }
    // Called after each sleep has advanced the time, with the sleep's length.
    void set_on_sleep(std::function<void(double)> hook) {
        std::lock_guard lock(mutex_);
        on_sleep_ = std::move(hook);
    }
    // Moves time on from the test's side: no cancellation check, no hook.
    void advance(double seconds) { step(seconds); }
    void set_now(double epoch) {
        std::lock_guard lock(mutex_);
        now_ = epoch;
    }
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    std::function<void(double)> step(double seconds) {
        std::lock_guard lock(mutex_);
        if (seconds > 0) {
            now_ += seconds;
            mono_ += seconds;
        }
        sleeps_.push_back(seconds);
        return on_sleep_;
    }

    mutable std::mutex mutex_;
    double now_;
    double mono_;
    std::vector<double> sleeps_;
    std::function<void(double)> on_sleep_;
};

}  // namespace kv::platform
