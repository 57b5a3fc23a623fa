#pragma once

#include <mutex>
#include <vector>

#include "platform/clock.h"

namespace kv::platform {

// A clock whose sleep advances time at once. Thread-safe.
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
        std::lock_guard lock(mutex_);
        if (seconds > 0) {
            now_ += seconds;
            mono_ += seconds;
        }
        sleeps_.push_back(seconds);
    }
    void advance(double seconds) { sleep(seconds); }
    void set_now(double epoch) {
        std::lock_guard lock(mutex_);
        now_ = epoch;
    }
    std::vector<double> sleeps() const {
        std::lock_guard lock(mutex_);
        return sleeps_;
    }

private:
    mutable std::mutex mutex_;
    double now_;
    double mono_;
    std::vector<double> sleeps_;
};

}  // namespace kv::platform
