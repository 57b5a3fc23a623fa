#include "main/runner.h"

namespace kv {

// Each task module plugs its actions in here as it is built (one call per module), e.g. the
// game front ends fill game_start and game_stop, the notification hub the error-path hooks.
void register_tasks(RunnerActions& /*actions*/) {}

}  // namespace kv
