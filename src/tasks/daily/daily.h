#pragma once

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kv {

struct TaskContext;

// Every task the daily routine reaches, by name. The runner fills them with the real tasks
// (daily_wiring.h); an operation of a mode that is not built yet stays empty, and reaching it on
// an open gate with its switch on, or through an open goal it performs, raises TaskNotBuilt.
struct DailyCalls {
    std::function<bool()> redemption_get;
    std::function<void()> init_build_targets;
    std::function<void()> activities;
    std::function<std::optional<bool>()> echo_of_war;
    std::function<bool()> power_run;
    std::function<void()> reward_start;
    std::function<bool(const std::string& reward_type)> reward_specific;
    std::function<bool()> self_molding_resin;
    std::function<bool()> lc3star_superimpose;
    std::function<bool()> material;
    std::function<bool()> ember_exchange;
    // Currency wars: the weekly score (true when complete) and one match.
    std::function<bool()> check_currency_wars_score;
    std::function<void()> currency_wars_start;
    // Divergent universe: one run (true when completed and recorded), the weekly score, and the
    // runs recorded in the current "daily" or "weekly" cycle.
    std::function<bool()> divergent_start;
    std::function<bool()> check_divergent_universe_score;
    std::function<int(const std::string& cycle)> get_recorded_run_count;
    // Challenges: a weekly mode by key, and memory one `count` times.
    std::function<void(const std::string& mode)> challenge_start;
    std::function<bool(int count)> start_memory_one;
    // Outside tools.
    std::function<bool()> fight_start;
    std::function<bool()> universe_start;
    std::function<bool()> universe_run_daily;
};

// The body of the full run: every periodic task whose switch is on and whose period began again,
// and the daily training up to 500 points.
class Daily {
public:
    static const char* const MAPPING_PATH;

    Daily(TaskContext& ctx, DailyCalls calls);

    // The routine of the full run, every gate applied.
    void start();
    // The "routine" action: the first half with the daily gates open, then the rewards.
    void routine();
    void prepare_daily(bool ignore_refresh = false);
    // Reads the daily-training page into `daily_tasks`.
    void lookup();
    // The daily-training pass (also the "daily" action).
    void run();
    // The fixed number of divergent-universe runs of the day or week.
    void _run_scheduled_divergent_universe();

private:
    // Stores the completion time (seconds since the epoch) under `key`.
    void stamp(const std::string& key);
    bool daily_gate(const std::string& key) const;
    bool monday_gate(const std::string& key) const;
    bool month_gate(const std::string& key) const;
    int whole_number(const std::string& key, int fallback) const;
    void currency_wars();
    void divergent_score();
    void universe();
    void challenge(const std::string& key, const std::string& mode, const std::string& name);
    bool perform(const std::string& goal_text);
    void collect_training_reward();

    TaskContext& ctx_;
    DailyCalls calls_;
    // The last lookup's goals in the page's order.
    nlohmann::ordered_json reading_ = nlohmann::ordered_json::object();
};

}  // namespace kv
