#pragma once

#include "tasks/tools/outside_tool.h"

namespace kv {

// The overworld-farming tool Fhoe-Rail: installed and updated in its folder, its settings file
// written from the user's choices, run with a time-out while the game shows its main screen.
class Fight : public OutsideTool {
public:
    static const ToolSpec& spec();

    Fight(TaskContext& ctx, ToolServices services);
    // Without the game: updates and the own window only.
    explicit Fight(ToolServices services);

    void update() override;
    // True when the tool ended with status 0 (the timestamp is then saved).
    bool start();
    // Why the run cannot happen here (the platform, a browser without a window), before the game
    // is started for it; nullopt when it can.
    std::optional<std::string> refusal() const;
    // Opens the tool's own window, not waited for; false for an unknown mode.
    bool gui();
};

}  // namespace kv
