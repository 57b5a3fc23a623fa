#pragma once

#include <memory>
#include <string>
#include <vector>

#include "module/automation/crop.h"

namespace kv {

class RewardTemplate;
struct TaskContext;

// The rewards of the phone menu with their badges: looks at each badge on the menu screen and
// collects the rewards whose badge shows. Reads the enable keys when built.
class RewardManager {
public:
    // Menu badges are masked templates matched by similarity; this bound is chosen on the
    // simulated game's cuts (the game's own bound is a squared difference of 2000000).
    static constexpr double BADGE_SIMILARITY = 0.8;
    static constexpr double MAIL_BADGE_SIMILARITY = 0.9;

    struct Badge {
        std::string key;
        std::string image;
        double threshold;
        Crop region;
    };
    // In the order of collection.
    static const std::vector<Badge>& badges();

    explicit RewardManager(TaskContext& ctx);
    ~RewardManager();

    void check_and_collect_rewards();
    // The reward's result; false for a key outside the table (logged) or a missing badge.
    bool check_and_collect_specific_reward(const std::string& reward_type);
    std::string _get_reward_name(const std::string& reward_type) const;
    bool _find_reward(const std::string& image_path, double threshold, const Crop& region);

private:
    RewardTemplate* reward(const std::string& key) const;

    TaskContext& ctx_;
    std::vector<std::pair<std::string, std::unique_ptr<RewardTemplate>>> rewards_;
};

}  // namespace kv
