#pragma once

namespace kv {

struct DailyCalls;
struct TaskContext;

// The daily routine's calls on the tasks of this build, acting on `ctx`. One divergent-universe
// run and the currency-wars score check are not built yet: their entries stay empty.
DailyCalls daily_calls(TaskContext& ctx);

}  // namespace kv
