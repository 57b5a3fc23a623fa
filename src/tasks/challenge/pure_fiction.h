#pragma once

#include "tasks/challenge/weekly_challenge.h"

namespace kv::challenge {

// Pure fiction (虚构叙事): 12 stars, labels on one page, two buffs before each level.
class PureFiction : public WeeklyChallenge {
public:
    PureFiction(TaskContext& ctx, ChallengeTeam team1, ChallengeTeam team2, LevelRange level_range);

    bool prepare() override;
    bool prepare_level(bool status) override;
    bool select_buff();
    bool start_level() override;
    bool check_fight(double timeout) override;

    static WeeklyLayout layout();

protected:
    void after_cleared(int level) override;
};

}  // namespace kv::challenge
