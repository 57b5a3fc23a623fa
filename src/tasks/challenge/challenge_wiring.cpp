#include "tasks/challenge/challenge_wiring.h"

#include "module/automation/automation.h"
#include "module/config/config.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/challenge/challenge.h"

namespace kv::challenge {
namespace {

ChallengeContext process_context() { return {automation(), screen(), cfg(), log(), platform::clock(), notif()}; }

}  // namespace

void start_in_process(const std::string& mode, int count) {
    ChallengeContext ctx = process_context();
    start(ctx, mode, count);
}

bool start_memory_one_in_process(int count) {
    ChallengeContext ctx = process_context();
    return start_memory_one(ctx, count);
}

}  // namespace kv::challenge
