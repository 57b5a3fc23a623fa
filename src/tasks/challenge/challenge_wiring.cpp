/*
 * Binds the challenge entry points to the shared task_context(), so callers need not supply a
 * context themselves.
 */
#include "tasks/challenge/challenge_wiring.h"

#include "tasks/base/task_wiring.h"
#include "tasks/challenge/challenge.h"

namespace kv::challenge {

void start_in_process(const std::string& mode, int count) { start(task_context(), mode, count); }

bool start_memory_one_in_process(int count) { return start_memory_one(task_context(), count); }

}  // namespace kv::challenge
