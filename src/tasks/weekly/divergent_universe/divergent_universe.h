#pragma once

// The divergent universe: its run counter (daily and weekly counts of completed runs, kept in the
// configuration and read by the launcher's settings page in its own process as well) and the
// mode's weekly score check.

#include <map>
#include <optional>
#include <string>

namespace kv {

class Config;
class Logger;
struct TaskContext;
namespace platform {
class Clock;
}

class DivergentUniverse {
public:
    // The configuration keys of one cycle's count.
    struct CountKeys {
        std::string count;
        std::string timestamp;
    };

    // Run counter. Needs nothing of the game: the launcher calls it with its own store, logger and
    // clock. Every write goes through `set_value`, which reloads the file before it writes.
    // Any cycle other than "weekly" is "daily".
    static CountKeys _get_count_config(const std::string& cycle);
    // False for 0; else true while the cycle's reset after `timestamp` has not come.
    static bool _is_count_in_current_cycle(const Config& config, const platform::Clock& clock, double timestamp,
                                           const std::string& cycle);
    // The cycle's count, 0 outside the current cycle (then, with `sync`, both keys are cleared).
    static int get_recorded_run_count(Config& config, Logger& logger, const platform::Clock& clock,
                                      const std::string& cycle, bool sync = true);
    // Both keys of the cycle, or of both cycles when none is given, set to 0.
    static void reset_recorded_run_count(Config& config, const std::optional<std::string>& cycle = std::nullopt);
    // One run counted in both cycles; the new counts under "daily" and "weekly".
    static std::map<std::string, int> record_completed_run(Config& config, Logger& logger,
                                                           const platform::Clock& clock);

    explicit DivergentUniverse(TaskContext& ctx);

    // True when the weekly score reward is complete, or was mailed (then `weekly_divergent_timestamp`
    // is saved).
    bool check_divergent_universe_score();

private:
    TaskContext& ctx_;
};

}  // namespace kv
