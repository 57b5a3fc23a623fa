#pragma once

#include <functional>

#include "platform/clock.h"

namespace kv::test {

// Real time with every pause cut by `divisor`: a task keeps its order of waits and checks but does
// not spend the game's full pauses on a simulated page that answers in a fraction of a second.
// With `settled` set, a cut pause goes on until `settled()` holds (the game has shown what the
// task's input led to), never longer than the whole pause: on a loaded machine the page may need
// more than the cut pause, never more than the game's own.
class QuickClock final : public platform::Clock {
public:
    explicit QuickClock(double divisor_ = 5) : divisor(divisor_) {}
    double now() const override { return real_.now(); }
    double monotonic() const override { return real_.monotonic(); }
    void sleep(double seconds) override {
        const double end = real_.monotonic() + seconds;
        real_.sleep(seconds / divisor);
        if (!settled) return;
        while (!settled() && real_.monotonic() < end) real_.sleep(0.01);
    }
    double divisor;
    std::function<bool()> settled;

private:
    platform::SystemClock real_;
};

}  // namespace kv::test
