#pragma once

#include "platform/clock.h"
#include "support/time_scale.h"

namespace kv::test {

// Polls `pred` in real time (outside processes and windows do not follow a fake clock) until it
// holds or `timeout_s` (scaled in slow builds, see time_scale.h) passes; the last answer is returned.
template <typename Pred>
bool eventually(Pred pred, double timeout_s = 5.0, double poll_s = 0.02) {
    platform::SystemClock clock;
    const double deadline = clock.monotonic() + scaled(timeout_s);
    while (clock.monotonic() < deadline) {
        if (pred()) return true;
        clock.sleep(poll_s);
    }
    return pred();
}

}  // namespace kv::test
