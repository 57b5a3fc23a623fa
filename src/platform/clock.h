#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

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

// The step at which a wait looks at the game again: about as soon as a new frame may show
// something else.
inline constexpr double kLookAgainStep = 0.05;

// The pause before a wait's next look, the last one having begun at `look_began` (monotonic):
// what is left of `step` since then, so looks begin at most every step. None when the look itself
// took that long, as a capture that waits for the browser's next frame does.
double look_again_pause(const Clock& clock, double look_began, double step = kLookAgainStep);

// The pause between two probes of a wait for the game: up to `seconds`, over which `shows` is
// asked again every `step` seconds (from the start of one ask to the next); ends as soon as it
// holds (true), else once the time is up (false, without a last ask: the wait's next probe
// follows). The pauses count as polls.
bool pause_until(Clock& clock, double seconds, double step, const std::function<bool()>& shows);

// The process-wide clock used where no clock is passed in. Tests may replace it.
Clock& clock();
// Replaces the process-wide clock (nullptr restores the system clock). Not thread-safe: call it
// before the code under test starts threads.
void set_clock(Clock* replacement);

}  // namespace kv::platform
