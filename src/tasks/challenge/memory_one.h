#pragma once

#include "tasks/challenge/base_challenge.h"

namespace kv::challenge {

// Memory one (回忆一): level 01 of the memory page replayed with one team, for the daily goals
// that a won fight meets. No stars, no rewards, no timestamp.
class MemoryOne : public BaseChallenge {
public:
    MemoryOne(TaskContext& ctx, ChallengeTeam team1);

    // True when all `count` replays were won; a lost one skips the rest.
    bool run(int count = 1);
    bool prepare() override;
    bool start_challenges() override;
    bool start_challenge(int level) override;
    bool prepare_level(bool status = true) override;
    bool start_level() override;
    bool start_battle(bool status = true) override;
    bool check_fight(double timeout) override;

    bool success() const { return success_; }

private:
    ChallengeTeam team1_;
    bool success_ = true;
};

}  // namespace kv::challenge
