#pragma once

#include "tasks/challenge/weekly_challenge.h"

namespace kv::challenge {

// Memory of chaos (混沌回忆), reached through 忘却之庭: 36 stars, labels found by scrolling.
class MemoryOfChaos : public WeeklyChallenge {
public:
    MemoryOfChaos(TaskContext& ctx, ChallengeTeam team1, ChallengeTeam team2, LevelRange level_range);

    bool prepare() override;
    std::optional<ClientPoint> find_level(int level, int max_retries = 4) override;
    bool prepare_level(bool status) override;
    bool start_level() override;
    bool check_fight(double timeout) override;

    static WeeklyLayout layout();

protected:
    void before_levels() override;
    void after_cleared(int level) override;
};

}  // namespace kv::challenge
