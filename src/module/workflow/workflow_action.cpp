#include "module/workflow/workflow_action.h"

#include <iostream>
#include <stdexcept>

#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/localization/localization.h"
#include "module/workflow/workflow_runner.h"
#include "module/workflow/workflow_store.h"
#include "tasks/base/task_context.h"
#include "tasks/base/task_wiring.h"

namespace kv {

bool run_workflow_action(const std::string& workflow_name, const std::optional<std::string>& step_path) {
    const Workflow payload = load_workflow_execution_payload(workflow_name, step_path);
    // The cloud edition has no window to act on until the browser is attached; a workflow run
    // never starts the game itself.
    if (cfg().get_bool("cloud_game_enable", false) && !cloud_game().start_game_process())
        throw std::runtime_error(tr("启动或连接浏览器失败"));
    TaskContext& ctx = task_context();
    WorkflowRunner runner(
        ctx, [](const std::string& line) { std::cout << line << std::endl; }, {}, false);
    return runner.run(payload);
}

}  // namespace kv
