#pragma once

namespace kv {

struct DailyCalls;
struct TaskContext;

// The daily routine's calls on the tasks of this build, acting on `ctx`. The divergent universe
// is not built yet: its entries stay empty.
DailyCalls daily_calls(TaskContext& ctx);

}  // namespace kv
