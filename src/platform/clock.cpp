/*
 * Provides the system clock, the replaceable process-wide clock and the polling pause built on
 * them. The pause measures monotonic time, so changes to the wall clock do not move its end.
 */
#include "platform/clock.h"

#include <algorithm>

#include "platform/screen_epoch.h"
#include "platform/wait_ledger.h"

#include "platform/cancellation.h"

namespace kv::platform {

double SystemClock::now() const {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

double SystemClock::monotonic() const {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void SystemClock::sleep(double seconds) {
    Cancellation& flag = cancellation();
    // Comes before the zero test, so even sleep(0) throws once cancelled.
    flag.throw_if_cancelled();
    if (seconds <= 0) return;
    note_screen_may_change();
    const WaitScope counted = WaitScope::sleeping();
    if (flag.wait_for(seconds)) throw Cancelled{};
}

double look_again_pause(const Clock& clock, double look_began, double step) {
    // With a step of 0.05, a look that took 0.02 s leaves 0.03 s to pause; one of 0.08 s leaves
    // none.
    return std::max(0.0, step - (clock.monotonic() - look_began));
}

bool pause_until(Clock& clock, double seconds, double step, const std::function<bool()>& shows) {
    const double end = clock.monotonic() + seconds;
    // The probe before the pause has just looked: the first ask waits a whole step.
    double pause = step;
    for (;;) {
        const double left = end - clock.monotonic();
        if (left <= 1e-9) return false;
        if (pause > 0) {
            const WaitScope polling(WaitKind::Poll);
            clock.sleep(std::min(pause, left));
        }
        // With 0.12 s, a step of 0.05 and instant asks, shows() runs at 0.05 and 0.10; the last
        // 0.02 s sleep ends here.
        if (end - clock.monotonic() <= 1e-9) return false;
        const double asked = clock.monotonic();
        if (shows()) return true;
        pause = look_again_pause(clock, asked, step);
    }
}

namespace {
SystemClock g_system_clock;
Clock* g_clock = &g_system_clock;
}  // namespace

Clock& clock() { return *g_clock; }

void set_clock(Clock* replacement) { g_clock = replacement ? replacement : &g_system_clock; }

}  // namespace kv::platform
