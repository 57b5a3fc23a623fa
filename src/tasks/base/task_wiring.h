#pragma once

namespace kv {

struct TaskContext;

// The runner's task context on the process's services (automation(), screen(), cfg(), log(),
// platform::clock(), notif()), built on first use; modules fill their slots here.
TaskContext& task_context();

}  // namespace kv
