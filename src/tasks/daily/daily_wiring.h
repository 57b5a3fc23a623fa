#pragma once

namespace kv {

struct DailyCalls;
struct TaskContext;

// The daily routine's calls on the tasks of this build, acting on `ctx`. One divergent-universe
// run is not built yet: its entry stays empty.
DailyCalls daily_calls(TaskContext& ctx);

}  // namespace kv
