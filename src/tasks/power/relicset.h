#pragma once

#include <optional>

namespace kv {

struct TaskContext;

// Salvages the relics of four stars and below from the relic bag.
class Relicset {
public:
    explicit Relicset(TaskContext& ctx) : ctx_(ctx) {}

    // True when relics were salvaged; false when there were none or a step failed.
    bool run();
    bool change_to_relicset();
    bool prepare_break_down_relicset();
    // True when salvaged, false when there was nothing to salvage or a step failed.
    bool start_break_down_relicset();

private:
    TaskContext& ctx_;
};

}  // namespace kv
