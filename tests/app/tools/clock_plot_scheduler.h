#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "app/tools/plot_scheduler.h"
#include "platform/fake_clock.h"

namespace kv::test {

// The engine's timers on the fake clock: run_for() fires every tick and single shot that falls due,
// in time order, moving the clock to each one (the passes' own sleeps move it further). A repeating
// tick that fell behind fires once and keeps its rhythm, as a Qt timer does.
class ClockPlotScheduler final : public PlotScheduler {
public:
    explicit ClockPlotScheduler(platform::FakeClock& clock) : clock_(clock) {}

    void start_repeating(int interval_ms, std::function<void()> tick) override {
        interval_ = interval_ms / 1000.0;
        next_tick_ = clock_.monotonic() + interval_;
        tick_ = std::move(tick);
        active_ = true;
    }
    void stop_repeating() override { active_ = false; }
    bool repeating() const override { return active_; }
    void single_shot(int delay_ms, std::function<void()> call) override {
        shots_.push_back({clock_.monotonic() + delay_ms / 1000.0, seq_++, std::move(call)});
    }

    std::size_t pending_shots() const { return shots_.size(); }
    int ticks() const { return ticks_; }

    void run_for(double seconds) {
        const double end = clock_.monotonic() + seconds;
        while (true) {
            auto shot = std::min_element(shots_.begin(), shots_.end(), [](const Shot& a, const Shot& b) {
                return a.due < b.due || (a.due == b.due && a.seq < b.seq);
            });
            const bool shot_due = shot != shots_.end() && shot->due <= end;
            const bool tick_due = active_ && next_tick_ <= end;
            if (!shot_due && !tick_due) break;
            if (shot_due && (!tick_due || shot->due < next_tick_)) {
                const Shot run = std::move(*shot);
                shots_.erase(shot);
                move_to(run.due);
                run.call();
            } else {
                move_to(next_tick_);
                const double fired = next_tick_;
                ++ticks_;
                tick_();
                next_tick_ = fired + interval_;
                while (next_tick_ < clock_.monotonic()) next_tick_ += interval_;
            }
        }
        move_to(end);
    }

private:
    struct Shot {
        double due;
        long seq;
        std::function<void()> call;
    };
    void move_to(double when) {
        const double now = clock_.monotonic();
        if (when > now) clock_.advance(when - now);
    }

    platform::FakeClock& clock_;
    std::vector<Shot> shots_;
    long seq_ = 0;
    bool active_ = false;
    double interval_ = 0.5;
    double next_tick_ = 0;
    int ticks_ = 0;
    std::function<void()> tick_;
};

}  // namespace kv::test
