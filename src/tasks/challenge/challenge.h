#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "tasks/base/task_context.h"

namespace kv::challenge {

class BaseChallenge;

// The challenge modes by key ("memoryofchaos", "purefiction", "apocalyptic", "memoryone"),
// built per call on copies of the configured teams and ranges. A mode's keys are read and
// checked when that mode is taken, so a malformed key of one mode never stops another.
class ChallengeManager {
public:
    explicit ChallengeManager(TaskContext& ctx);
    ~ChallengeManager();

    // Runs a weekly mode; throws ChallengeConfigError for a malformed team or range before the
    // game is touched, std::invalid_argument for an unknown key.
    void run(const std::string& mode);
    // Memory one `count` times: true when every replay was won.
    bool run_memory_one(int count);

private:
    TaskContext& ctx_;
    std::map<std::string, std::function<std::unique_ptr<BaseChallenge>()>> game_modes_;
};

// The package operations the runner and the daily routine call.
void start(TaskContext& ctx, const std::string& mode, int count = 1);
// False without touching the game when daily_memory_one_enable is off.
bool start_memory_one(TaskContext& ctx, int count = 1);

}  // namespace kv::challenge
