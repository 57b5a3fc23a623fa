#pragma once

#include <array>
#include <optional>
#include <string>

#include "tasks/challenge/base_challenge.h"

namespace kv::challenge {

// What tells the three weekly modes apart on screen.
struct WeeklyLayout {
    std::string timestamp_key;
    std::string screen;        // the mode page in the screen graph
    Region labels;             // where the level labels show
    bool label_contains = false;
    std::string star_template;
    double star_threshold = 0.6;
    std::array<int, 3> star_bgr{};
    int star_w = 120, star_h = 120;
    Region reward_mark;
};

// The level loop of the weekly modes: every level of the range without three stars is played
// with two teams (swapped on the second attempt), then the star rewards are collected.
class WeeklyChallenge : public BaseChallenge {
public:
    WeeklyChallenge(TaskContext& ctx, std::string name, int total_star, WeeklyLayout layout, ChallengeTeam team1,
                    ChallengeTeam team2, LevelRange level_range);

    void run();
    void save_timestamp_into_config();
    bool start_challenges() override;
    // The label's top-left corner in window-client pixels.
    virtual std::optional<ClientPoint> find_level(int level, int max_retries = 4);
    std::optional<int> judge_stars(ClientPoint top_left);
    bool start_challenge(int level) override;
    bool start_battle(bool status) override;
    void collect_rewards() override;

    const LevelRange& level_range() const { return level_range_; }

protected:
    // One find of the label (4 attempts) in the layout's region.
    std::optional<ClientPoint> find_label_once(const std::string& label);
    std::optional<ClientPoint> find_in_region(const std::string& text, const Region& region, bool include);
    bool click_label(int level);
    // Hooks of the level loop.
    virtual void before_levels() {}
    virtual void on_three_stars(int /*level*/) {}
    virtual void after_cleared(int level) = 0;
    virtual void after_room(int /*room*/) {}

    WeeklyLayout layout_;
    ChallengeTeam team1_, team2_;
    LevelRange level_range_;
};

}  // namespace kv::challenge
