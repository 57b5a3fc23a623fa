#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tasks/power/power.h"
#include "tasks/tools/outside_tool.h"

namespace kv {

// The simulated- and divergent-universe tool Auto_Simulated_Universe: installed from its release,
// the mirror service or its source, run with a time-out from the mode's screen, and followed by
// the mode's rewards, collected here.
class Universe : public OutsideTool {
public:
    static const ToolSpec& spec();

    Universe(TaskContext& ctx, ToolServices services);
    // Without the game: updates and the own window only.
    explicit Universe(ToolServices services);

    void update() override;
    // `nums` and `category` default to universe_count and universe_category as set now.
    bool start(std::optional<int> nums = std::nullopt, bool save = true,
               std::optional<std::string> category = std::nullopt);
    // Why the run cannot happen here (the platform, a browser without a window), before the game
    // is started for it; nullopt when it can.
    std::optional<std::string> refusal() const;
    bool start_calibration();
    std::vector<std::string> build_simulation_command(int nums, const std::string& category) const;
    bool start_simulation(int nums, bool save, const std::string& category);
    void finalize_simulation(bool save, const std::string& category);
    void get_reward(const std::string& category);
    void process_ornament();
    bool gui();
    // The daily-training entries of the universe modes stay undone: always false.
    bool run_daily();

    // How the immersifiers are spent on ornament extraction (default: the instance is played).
    InstanceRun run_instance;
    // The build target's (type, instance) pairs (default: read from the game's build-target page).
    std::function<std::vector<std::pair<std::string, std::string>>()> target_instances;

private:
    void update_from_mirror();
    // The mode's screen, through the interaction prompt when the game shows it.
    void reach_mode_screen(const std::string& category);
};

}  // namespace kv
