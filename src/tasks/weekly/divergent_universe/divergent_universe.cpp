// The divergent universe's weekly score check on the mode's home page.

#include "tasks/weekly/divergent_universe/divergent_universe.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"

namespace kv {

namespace {

bool all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

DivergentUniverse::DivergentUniverse(TaskContext& ctx) : ctx_(ctx) {}

bool DivergentUniverse::check_divergent_universe_score() {
    ctx_.screen.wait_for_screen_change("divergent_main");
    if (ctx_.facade.find_element("奖励已由邮件发放", "text", finds::containing(finds::region(33, 911, 397, 103)))
            .found()) {
        ctx_.logger.info(tr("检测到积分奖励已由邮件发放，跳过积分检查"));
        ctx_.config.set_value("weekly_divergent_timestamp", ctx_.clock.now());
        return true;
    }
    const std::optional<std::string> text =
        ctx_.facade.get_single_line_text(finds::region(182, 977, 209, 43), std::nullopt, 3);
    if (!text) {
        ctx_.logger.warning(tr("未识别到差分宇宙积分"));
        return false;
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0;;) {
        const std::size_t slash = text->find('/', start);
        parts.push_back(text->substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    const bool readable = parts.size() == 2 && all_digits(parts[0]) && all_digits(parts[1]) &&
                          (parts[1] == "12000" || parts[1] == "14000" || parts[1] == "18000");
    if (!readable) {
        ctx_.logger.warning(fill(tr("无法解析差分宇宙积分: {text}"), {{"text", *text}}));
        return false;
    }
    ctx_.logger.info(fill(tr("差分宇宙积分：{score} / {max}"), {{"score", parts[0]}, {"max", parts[1]}}));
    if (parts[0] != parts[1]) return false;
    ctx_.config.set_value("weekly_divergent_timestamp", ctx_.clock.now());
    ctx_.logger.info(fill(tr("已达到最高积分 {max}，记录时间"), {{"max", parts[1]}}));
    return true;
}

}  // namespace kv
