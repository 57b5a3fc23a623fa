#pragma once

#include <optional>

namespace kv {

struct TaskContext;

// The daily-training goals played in the character trial: the technique used twice, and three
// destructible objects struck. Both need `daily_himeko_try_enable`; without it they give no value.
class HimekoTry {
public:
    explicit HimekoTry(TaskContext& ctx) : ctx_(ctx) {}
    std::optional<bool> technique();
    std::optional<bool> item();

private:
    TaskContext& ctx_;
};

}  // namespace kv
