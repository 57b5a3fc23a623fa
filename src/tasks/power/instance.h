#pragma once

#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kv {

struct TaskContext;

// Plays one instance for a number of runs of a number of attempts each: team and healing,
// travel from the instance guide, the attempt count, support, the fights with their results,
// a full relic bag, lost fights, and leaving. Every wait is on the context's clock.
class Instance {
public:
    static constexpr double FIGHT_TIMEOUT = 1800;
    static constexpr double ARRIVAL_TIMEOUT = 120;
    static constexpr int GUIDE_PAGES = 10;
    static constexpr int GUIDE_SCROLL = 12;
    // Masked templates: similarity bounds chosen on the scene's cuts (the game's own bounds are
    // squared differences, 3000000 for the anchors and 200000 for the preparation marker).
    static constexpr double SPACE_ANCHOR_SIMILARITY = 0.8;
    static constexpr double PREPARE_FIGHT_SIMILARITY = 0.8;

    explicit Instance(TaskContext& ctx) : ctx_(ctx) {}

    // True when the runs were played and the instance left.
    bool run(const std::string& instance_type, const std::string& instance_name, int attempts_per_run, int runs,
             bool from_failure = false, int runs_completed = 0);
    bool validate_instance(const std::string& type, const std::string& name);
    nlohmann::json get_target_team(const std::string& type, const std::string& name);
    bool prepare_instance(const std::string& type, const std::string& name);
    bool start_instance(const std::string& type, int attempts_per_run);
    void start_instance_again(const std::string& type);
    void complete_run(const std::string& type);
    // True for a won fight, false for a lost one (or a full bag that was salvaged). Throws
    // std::runtime_error on time-out and on a full bag with nothing to salvage.
    bool wait_fight(int num, double timeout = FIGHT_TIMEOUT);
    std::string get_current_instance_name(const std::string& type);
    void heal_teams();

private:
    bool start_ornament(int attempts_per_run);
    bool start_other(const std::string& type, int attempts_per_run);
    bool set_attempts(int attempts_per_run);
    // Relic-bag probes while starting: nullopt when the bag was not full, else the start's result.
    std::optional<bool> relic_bag_on_start(const std::string& type, int attempts_per_run, int probes);
    void not_completed(const std::string& error);
    void bag_full_notice();
    bool try_anchor(const std::string& path);

    TaskContext& ctx_;
    int bag_restarts_ = 0;  // starts repeated after a salvage, bounded
};

}  // namespace kv
