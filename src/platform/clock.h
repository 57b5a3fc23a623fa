#pragma once

#include <chrono>
#include <cstdint>

namespace kv::platform {

// Every sleep, wait and time-out of the system goes through a Clock, so tests can run hours of
// waiting instantly on a FakeClock. Sleeps observe the process's cancellation flag
// (platform/cancellation.h): once it is set, every sleep throws platform::Cancelled, at once.
class Clock {
public:
    using Duration = std::chrono::duration<double>;  // seconds

    virtual ~Clock() = default;
    // Seconds since the Unix epoch, with fraction (wall time; what timestamps store).
    virtual double now() const = 0;
    // Seconds on a monotonic scale, for time-outs.
    virtual double monotonic() const = 0;
    // Throws platform::Cancelled when the process's work is cancelled before or during the sleep.
    virtual void sleep(double seconds) = 0;
};

class SystemClock final : public Clock {
public:
    double now() const override;
    double monotonic() const override;
    void sleep(double seconds) override;
};

// The process-wide clock used where no clock is passed in. Tests may replace it.
Clock& clock();
// Replaces the process-wide clock (nullptr restores the system clock). Not thread-safe: call it
// before the code under test starts threads.
void set_clock(Clock* replacement);

}  // namespace kv::platform
