#pragma once

#include <functional>

namespace kv {

// The auto-dialogue engine's timers: one repeating tick and single-shot calls. The launcher's are
// Qt timers on the GUI thread; tests give timers that follow the fake clock.
class PlotScheduler {
public:
    virtual ~PlotScheduler() = default;
    // (Re)starts the repeating tick every `interval_ms`.
    virtual void start_repeating(int interval_ms, std::function<void()> tick) = 0;
    virtual void stop_repeating() = 0;
    virtual bool repeating() const = 0;
    // Calls `call` once, `delay_ms` from now.
    virtual void single_shot(int delay_ms, std::function<void()> call) = 0;
};

}  // namespace kv
