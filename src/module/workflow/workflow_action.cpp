#include "module/workflow/workflow_action.h"

#include <iostream>
#include <stdexcept>

#include "module/config/config.h"
#include "module/game/cloud_game_controller.h"
#include "module/game/game_controller.h"
#include "module/game/game_controller_base.h"
#include "module/localization/localization.h"
#include "module/screen/screen.h"
#include "module/workflow/workflow_runner.h"
#include "module/workflow/workflow_store.h"
#include "tasks/base/task_context.h"
#include "tasks/base/task_wiring.h"

namespace kv {

namespace {

std::string workflow_with_title(std::string text, const std::string& title) {
    const auto at = text.find("{title}");
    if (at != std::string::npos) text.replace(at, 7, title);
    return text;
}

// A workflow acts on the game as it finds it, and never starts it: without a game showing a
// known screen every step would fail, and such a run is a failure, not a finished workflow.
void workflow_require_game(TaskContext& ctx) {
    if (cfg().get_bool("cloud_game_enable", false)) {
        if (!cloud_game().is_in_game())
            throw std::runtime_error(
                tr("没有可操作的游戏：云游戏浏览器不在游戏中（无窗口模式每次运行都打开新的浏览器），流程不会自己启动游戏"));
    } else if (!get_game_controller().get_window_handle()) {
        throw std::runtime_error(
            workflow_with_title(tr("没有可操作的游戏：没有找到游戏窗口 {title}"), cfg().get_string("game_title_name")));
    }
    if (!ctx.screen.get_current_screen(false, 3))
        throw std::runtime_error(tr("没有可操作的游戏：无法识别当前游戏界面"));
}

}  // namespace

bool run_workflow_action(const std::string& workflow_name, const std::optional<std::string>& step_path) {
    const Workflow payload = load_workflow_execution_payload(workflow_name, step_path);
    // The cloud edition has no window to act on until the browser is attached; a workflow run
    // never starts the game itself.
    if (cfg().get_bool("cloud_game_enable", false) && !cloud_game().start_game_process())
        throw std::runtime_error(tr("启动或连接浏览器失败"));
    TaskContext& ctx = task_context();
    workflow_require_game(ctx);
    WorkflowRunner runner(
        ctx, [](const std::string& line) { std::cout << line << std::endl; }, {}, false);
    return runner.run(payload);
}

}  // namespace kv
