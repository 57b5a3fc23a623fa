#pragma once

#include <optional>

namespace kv {

struct TaskContext;

// The weekly echo-of-war boss, played up to its rewards left this week.
class Echoofwar {
public:
    // True when the week's rewards are used up or the run succeeded, false on failure, no value
    // when the stamina is below one attempt. Never raises.
    static std::optional<bool> start(TaskContext& ctx);
};

}  // namespace kv
