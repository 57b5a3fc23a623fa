#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class Logger;
struct Crop;
struct TaskContext;

// What reading the stamina acts on: the screen graph's walk and one OCR line of a region.
struct StaminaReader {
    std::function<void(const std::string& screen_id)> change_to;
    std::function<std::optional<std::string>(const Crop& crop, const std::vector<std::string>& blacklist)> read_line;
    Logger& logger;
};

// Plays one instance: (type, name, attempts per run, runs) → true when the runs were played.
using InstanceRun = std::function<bool(const std::string& type, const std::string& name, int attempts, int runs)>;

// Stamina ("开拓力") of the account: read from the counter on the map screen (topped up first
// from reserved stamina or fuel when asked), spent on the stamina plan and the default or build-
// target instance in runs of attempts, and turned into immersifiers for ornament extraction.
class Power {
public:
    // The counter's region in the 1920x1080 reference.
    static constexpr int COUNTER_X = 1588, COUNTER_Y = 35, COUNTER_W = 198, COUNTER_H = 56;
    static constexpr int IMMERSIFIER_COST = 40;
    static constexpr int IMMERSIFIER_CAP = 12;
    static constexpr int MAX_FAILED_RUNS = 3;

    // `run_instance` plays the runs; by default Instance::run on the same context.
    explicit Power(TaskContext& ctx, InstanceRun run_instance = {});

    // Immersifier merge, stamina plan, then the default or build-target instance. False when
    // the chosen instance is switched off ("无").
    bool run();
    // True when at least one plan entry spent stamina; the kept entries are written back.
    bool execute_power_plan();
    void preprocess();
    // Attempts done on one instance. Throws std::invalid_argument for a type outside the table.
    int process(const std::string& instance_type, const std::string& instance_name, int planned_attempts = 0,
                bool immersifier_only = false);
    // The immersifier stock on the instance guide, 0 when unreadable.
    int get_immersifier_count();
    // Stamina, 0 when unreadable; tops up first when `use_supplement` and a top-up is set.
    int get(bool use_supplement = true);
    // Only "immersifier" does anything: merges up to `cnt` (0: merge_immersifier_limit).
    void merge(const std::string& type, int cnt = 0);

    // The plain reading without top-up (the game start's loop wait and notice use it).
    static int get(StaminaReader& reader);
    // The whole number before the first "/" of the counter's text ("1300" read for "/300"
    // counts as the slash); no value outside 0..999 or when there is none.
    static std::optional<int> parse_stamina(std::string text);

private:
    std::optional<int> read_immersifier_stock();
    bool top_up();
    bool top_up_dialog();

    TaskContext& ctx_;
    InstanceRun run_instance_;
};

}  // namespace kv
