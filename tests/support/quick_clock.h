#pragma once

#include "platform/clock.h"

namespace kv::test {

// Real time with every pause cut by `divisor`: a task keeps its order of waits and checks but does
// not spend the game's full pauses on a simulated page that answers in a fraction of a second.
class QuickClock final : public platform::Clock {
public:
    explicit QuickClock(double divisor_ = 5) : divisor(divisor_) {}
    double now() const override { return real_.now(); }
    double monotonic() const override { return real_.monotonic(); }
    void sleep(double seconds) override { real_.sleep(seconds / divisor); }
    double divisor;

private:
    platform::SystemClock real_;
};

}  // namespace kv::test
