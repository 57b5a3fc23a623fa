/*
 * Fills the task name into the translated message and throws it as TaskNotBuilt.
 */
#include "tasks/task_not_built.h"

#include "module/localization/localization.h"
#include "tasks/game/game_text.h"

namespace kv {

void raise_not_built(const std::string& task) {
    throw TaskNotBuilt(fill(tr("任务 {task} 尚未实现"), {{"task", task}}));
}

}  // namespace kv
