/*
 * Gives the rewards a common frame: start() checks the switch, goes to the page through prepare(),
 * then calls the subclass's run() and passes on its result. The switch is read once in the
 * constructor, so a later settings change does not reach an existing object.
 */
#include "tasks/reward/reward_template.h"

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"

namespace kv {

RewardTemplate::RewardTemplate(TaskContext& ctx, std::string name, std::string enable_key, std::string screen)
    : ctx_(ctx), name_(std::move(name)), enabled_(ctx.config.get_bool(enable_key, true)), screen_(std::move(screen)) {}

bool RewardTemplate::start() {
    if (!enabled_) {
        ctx_.logger.info(fill(tr("{name}未开启"), {{"name", name_}}));
        return false;
    }
    ctx_.logger.hr(fill(tr("检测到{name}奖励"), {{"name", name_}}), 1);
    prepare();
    const bool result = run();
    ctx_.logger.hr(fill(tr("{name}奖励完成"), {{"name", name_}}), 2);
    return result;
}

void RewardTemplate::prepare() {
    ctx_.screen.change_to(screen_);
}

}  // namespace kv
