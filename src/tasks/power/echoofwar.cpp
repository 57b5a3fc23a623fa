/*
 * Plays the weekly echo-of-war fights for as many rewards as are left and the stamina can pay for.
 * start() opens the type in the guide, reads the reward counter off the screen, then gets the
 * stamina, settles the instance name and hands a single run to Instance. The counter is read while
 * the guide page still shows it, before Power and Instance take over the screen.
 */
#include "tasks/power/echoofwar.h"

#include <algorithm>
#include <cctype>
#include <string>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/power/instance.h"
#include "tasks/power/instance_types.h"
#include "tasks/power/power.h"

namespace kv {

namespace {

const Crop kTypesList = finds::region(262, 289, 422, 624);
const Crop kRewardCounter = finds::region(682, 275, 1002, 184);
const char* kEcho = "历战余响";

// The whole number before "/" in a line such as "本周可领取奖励次数：2/3".
std::optional<int> rewards_left(const std::string& line) {
    // Steps back from the slash over the digits: "次数：2/3" gives "2". No slash, or no digit right
    // before it, gives no value, which start() treats as a failure rather than as zero.
    const std::size_t slash = line.find('/');
    if (slash == std::string::npos || slash == 0) return std::nullopt;
    std::size_t start = slash;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(line[start - 1]))) --start;
    if (start == slash) return std::nullopt;
    return std::stoi(line.substr(start, slash - start));
}

}  // namespace

std::optional<bool> Echoofwar::start(TaskContext& ctx) {
    try {
        ctx.logger.hr(tr("准备历战余响"), 0);
        ctx.screen.change_to("guide3");
        if (!ctx.facade.click_element("凝滞虚影", "text", finds::text(kTypesList, 10))) return false;
        ctx.facade.mouse_scroll(Instance::GUIDE_SCROLL, -1);
        ctx.clock.sleep(1);
        if (!ctx.facade.click_element(kEcho, "text", finds::text(kTypesList, 10))) return false;

        // Called for the text lines it leaves in ocr_result(), which the loop reads next; whether
        // the name itself was found is not checked.
        ctx.facade.find_element(kEcho, "text", finds::containing(kRewardCounter, 10));
        std::optional<int> left;
        for (const auto& line : ctx.facade.ocr_result()) {
            // The first line holding "/3" is taken as the counter and ends the search, even if no
            // number can be read from it.
            if (line.text.find("/3") == std::string::npos) continue;
            ctx.logger.info(fill(tr("历战余响本周可领取奖励次数：{text}"), {{"text", line.text}}));
            left = rewards_left(line.text);
            break;
        }
        if (!left) return false;
        if (*left == 0) {
            ctx.logger.hr(tr("完成"), 2);
            ctx.config.save_timestamp("echo_of_war_timestamp");
            return true;
        }

        const int stamina = Power(ctx).get();
        // Integer division gives the attempts that can be paid for in full: at a cost of 30, a
        // stamina of 75 gives 2. With 3 rewards left, the run below then gets min(3, 2) = 2
        // attempts.
        const int possible = stamina / instance_type(kEcho).cost;
        if (possible == 0) {
            ctx.logger.info(tr("开拓力 < 30"));
            return std::nullopt;
        }
        std::string name;
        const nlohmann::json names = ctx.config.get_value("instance_names", nlohmann::json::object());
        if (names.is_object() && names.contains(kEcho) && names[kEcho].is_string())
            name = names[kEcho].get<std::string>();
        if (ctx.config.get_bool("build_target_enable", false)) {
            // Not wired in yet: the error is logged and the set instance stays.
            if (!ctx.build_target_echo_instance)
                ctx.logger.error(fill(tr("获取培养目标副本失败: {error}"), {{"error", tr("培养目标功能不可用")}}));
            else if (auto target = ctx.build_target_echo_instance())
                name = target->second;
        }
        return Instance(ctx).run(kEcho, name, std::min(*left, possible), 1);
    } catch (const std::exception& e) {
        ctx.logger.error(fill(tr("历战余响失败: {error}"), {{"error", e.what()}}));
        return false;
    }
}

}  // namespace kv
