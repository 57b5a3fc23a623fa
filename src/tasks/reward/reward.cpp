/*
 * Checks the reward_enable switch, which defaults to on, before any reward work starts. The
 * RewardManager is a temporary built per call, so the enable keys of the single rewards are read
 * anew each time.
 */
#include "tasks/reward/reward.h"

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "tasks/base/task_context.h"
#include "tasks/reward/reward_manager.h"

namespace kv {

void Reward::start(TaskContext& ctx) {
    if (!ctx.config.get_bool("reward_enable", true)) {
        ctx.logger.info(tr("领取奖励未开启"));
        return;
    }
    RewardManager(ctx).check_and_collect_rewards();
}

bool Reward::start_specific(TaskContext& ctx, const std::string& reward_type) {
    if (!ctx.config.get_bool("reward_enable", true)) {
        ctx.logger.info(tr("领取奖励未开启"));
        return false;
    }
    return RewardManager(ctx).check_and_collect_specific_reward(reward_type);
}

}  // namespace kv
