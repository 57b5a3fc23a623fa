#pragma once

#include <string>

namespace kv {

struct TaskContext;

// The reward task: collects what the game holds ready (mail, assist, dispatch, daily training,
// battle pass, achievements, text messages), entering only the pages whose badge shows.
class Reward {
public:
    // Nothing when `reward_enable` is off ("领取奖励未开启").
    static void start(TaskContext& ctx);
    // One reward type; its result (true only from a dispatch that collected something), false
    // when `reward_enable` is off.
    static bool start_specific(TaskContext& ctx, const std::string& reward_type);
};

}  // namespace kv
