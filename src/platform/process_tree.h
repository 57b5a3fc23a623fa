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

// Stops a process that cleans up after itself, then everything it leaves: the tree is held (as
// above), the process alone gets SIGTERM and up to `grace_s` to end (what it starts meanwhile is
// held too); then whatever of the tree still runs gets SIGTERM and, after `kill_grace_s`, SIGKILL.
// Returns true when the process ended by itself within the grace. Throws like kill_process_tree.
bool stop_process_tree(pid_t pid, double grace_s = 3.0, double kill_grace_s = 0.5);

}  // namespace kv::platform
