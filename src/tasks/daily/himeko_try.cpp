/*
 * Plays two daily-training goals in the character trial by sending a fixed series of key presses
 * and mouse strikes between two screen changes. Nothing is read back from the game, so true means
 * that the inputs were sent, not that the goal was counted.
 */
#include "tasks/daily/himeko_try.h"

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/task_context.h"

namespace kv {

std::optional<bool> HimekoTry::technique() {
    if (!ctx_.config.get_bool("daily_himeko_try_enable", true)) return std::nullopt;
    const std::string key = ctx_.config.get_string("hotkey_technique", "e");
    ctx_.screen.change_to("himeko_prepare");
    ctx_.facade.press_key(key);
    ctx_.clock.sleep(2);
    ctx_.facade.press_key(key);
    ctx_.clock.sleep(2);
    ctx_.screen.change_to("himeko_try");
    return true;
}

std::optional<bool> HimekoTry::item() {
    if (!ctx_.config.get_bool("daily_himeko_try_enable", true)) return std::nullopt;
    ctx_.screen.change_to("himeko_prepare");
    auto strike = [&] {
        ctx_.facade.press_mouse();
        ctx_.clock.sleep(1);
    };
    // The presses form one fixed route from the trial's starting point; a changed key or number
    // shifts the place of each later strike.
    ctx_.facade.press_key("w", 6);
    strike();
    ctx_.facade.press_key("d", 2);
    ctx_.facade.press_key("s", 2);
    strike();
    ctx_.facade.press_key("w", 0.5);
    ctx_.facade.press_key("d", 2);
    strike();
    ctx_.screen.change_to("himeko_try");
    return true;
}

}  // namespace kv
