#pragma once

#include <stdexcept>
#include <string>

namespace kv {

// Raised for an action or an operation of a mode that is not part of this build yet: reaching it
// is an error ("任务 {task} 尚未实现"), never a skip or a pretended success.
struct TaskNotBuilt : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Throws TaskNotBuilt for `task` with the translated message.
[[noreturn]] void raise_not_built(const std::string& task);

}  // namespace kv
