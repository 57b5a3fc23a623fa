#pragma once

#include <sys/types.h>

#include <vector>

namespace kv::platform {

// Ends a process with everything it started: its descendants (read from the process table,
// parent by parent) and the members of the process group it leads. Every process is held by a
// pidfd from the moment it is collected, so no signal can reach an unrelated process that took
// over a freed pid. SIGTERM goes to the descendants in the order collected, then to the process;
// whatever still runs after `grace_s` (or once all have ended, if sooner) gets SIGKILL. The
// calling process and its ancestors are never signalled. Blocks until done. Returns the pids
// that were signalled; throws std::runtime_error when `pid` cannot be held (it does not exist
// or is the caller or an ancestor).
std::vector<pid_t> kill_process_tree(pid_t pid, double grace_s = 0.5);

}  // namespace kv::platform
