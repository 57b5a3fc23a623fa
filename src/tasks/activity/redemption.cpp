/*
 * Gathers redemption codes and enters them one at a time in the game's redemption screen, sorting
 * each by the answer the game shows. The fetching path filters the published list against the
 * codes already used and hands the rest to the entering path, which can also run alone on the
 * stored list. Both paths share the `already_used_codes` setting: one reads it to drop codes, the
 * other extends it as answers come in. A round that reaches an answer ends by waiting for the
 * menu, and the next round opens the redemption screen again.
 */
#include "tasks/activity/redemption.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/notification/notify_text.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/reward/reward.h"
#include "utils/color.h"

namespace kv {

namespace {

// A value that is not an array gives an empty list and entries that are not strings are dropped,
// so a malformed setting reads as fewer codes instead of throwing.
std::vector<std::string> string_list(const nlohmann::json& value) {
    std::vector<std::string> out;
    if (!value.is_array()) return out;
    for (const auto& v : value)
        if (v.is_string()) out.push_back(v.get<std::string>());
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

Redemption::Redemption(TaskContext& ctx, std::optional<CodeListSources> sources)
    : ctx_(ctx), sources_(std::move(sources)) {}

bool Redemption::get() {
    ctx_.logger.hr(tr("获取最新兑换码"), 0);
    std::optional<std::string> server;
    // The callback may be unset; that ends the same way as a callback that cannot tell the server,
    // since codes can't be chosen without one.
    if (ctx_.game_server) server = ctx_.game_server();
    if (!server) {
        ctx_.logger.error(tr("无法判断游戏服务器类型，跳过兑换码任务"));
        return false;
    }
    std::vector<std::string> codes;
    try {
        // Works on a copy, so filling in this task's logger leaves the stored sources unchanged
        // for a later call.
        CodeListSources sources = sources_ ? *sources_ : default_code_sources();
        if (!sources.logger) sources.logger = &ctx_.logger;
        // The context's clock counts seconds as a double; the cast turns them into the system
        // clock's own ticks, so expiry is judged by the task's clock.
        const auto now = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::duration<double>(ctx_.clock.now())));
        codes = valid_codes_for_server(*server, now, sources);
    } catch (const std::exception& e) {
        // A failed fetch is only warned about: the list stays empty and the run ends below as if
        // no code were valid.
        ctx_.logger.warning(trf("获取兑换码失败: {error}", fmt::arg("error", e.what())));
        codes.clear();
    }
    const std::vector<std::string> used = string_list(ctx_.config.get_value("already_used_codes", nlohmann::json::array()));
    std::erase_if(codes, [&](const std::string& c) { return contains(used, c); });
    if (codes.empty()) {
        ctx_.logger.info(tr("没有找到有效的兑换码"));
        ctx_.logger.hr(tr("完成"), 2);
        return false;
    }
    const std::string server_name = *server == "cn" ? tr("国服") : tr("国际服");
    ctx_.logger.info(trf("当前服务器类型为{server}，找到{count}个有效兑换码，开始尝试兑换", fmt::arg("server", server_name),
                         fmt::arg("count", codes.size())));
    ctx_.logger.hr(tr("完成"), 2);
    return start(codes, true);
}

// An empty list that was passed in does not fall back to the stored one; only a missing argument
// does. Codes are not filtered against the used ones here, so that is left to the caller.
bool Redemption::start(std::optional<std::vector<std::string>> given, bool send_notification) {
    ctx_.logger.hr(tr("准备使用兑换码"), 0);
    const std::vector<std::string> codes =
        given ? *given : string_list(ctx_.config.get_value("redemption_code", nlohmann::json::array()));
    if (codes.empty()) {
        ctx_.logger.error(tr("兑换码列表为空, 跳过任务"));
        return false;
    }
    std::vector<std::string> used = string_list(ctx_.config.get_value("already_used_codes", nlohmann::json::array()));
    std::vector<std::string> successes;
    const std::size_t n = codes.size();
    // Writes the setting on each new code, so an error thrown later in the loop loses no earlier
    // result. Returns false for a code already recorded, which keeps a code listed twice from
    // being counted twice among the successes.
    const auto remember = [&](const std::string& code) {
        if (contains(used, code)) return false;
        used.push_back(code);
        ctx_.config.set_value("already_used_codes", used);
        return true;
    };
    const FindOptions image = finds::image(IMAGE_THRESHOLD);
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& code = codes[i];
        const std::string place = fmt::format("({}/{})", i + 1, n);
        ctx_.logger.info(trf("开始使用兑换码: {code} {place}", fmt::arg("code", green(code)), fmt::arg("place", place)));
        ctx_.screen.change_to("redemption");
        // Without a way to copy, no code could be entered, so this ends the whole run, while a
        // failed copy below skips just one code.
        if (!ctx_.copy_to_game) throw std::runtime_error(tr("无法向游戏复制兑换码"));
        try {
            ctx_.copy_to_game(code);
        } catch (const std::exception& e) {
            // Pasting now would hand the game whatever the clipboard held before.
            ctx_.logger.error(trf("兑换码使用失败: {code} {place}", fmt::arg("code", red(code)), fmt::arg("place", place)) +
                              " (" + e.what() + ")");
            continue;
        }
        if (!ctx_.facade.click_element(PASTE, "image", image)) continue;
        ctx_.clock.sleep(0.5);
        // The clear button serves as the sign that the paste took effect. Without it nothing is
        // confirmed, and the code stays unrecorded so that a later run can try it again.
        if (!ctx_.facade.find_element(CLEAR, "image", image)) continue;
        ctx_.clock.sleep(0.5);
        ctx_.facade.click_element(CONFIRM, "image", image);
        ctx_.clock.sleep(1);

        if (ctx_.facade.find_element("兑换成功", "text", finds::text())) {
            ctx_.logger.info(trf("兑换码使用成功: {code} {place}", fmt::arg("code", green(code)), fmt::arg("place", place)));
            // A code that was already recorded is still accepted here but is left out of the count
            // and the notification.
            if (remember(code)) successes.push_back(code);
            ctx_.facade.click_element(CONFIRM, "image", image);
        } else {
            FindOptions refused = finds::containing();
            refused.take_screenshot = false;  // the same capture
            // These three answers are final, so the code is recorded and `get` will not offer it
            // again. Any other outcome is logged as a failure and left unrecorded, so it can be
            // retried.
            const nlohmann::json texts = {"兑换码已过期", "无效的兑换码", "兑换码已被使用"};
            if (ctx_.facade.find_element(texts, "text", refused)) {
                const std::string matched = ctx_.facade.matched_text().value_or("");
                ctx_.logger.info(fmt::format("{}: {} {}", tr(matched), yellow(code), place));
                remember(code);
            } else {
                ctx_.logger.error(trf("兑换码使用失败: {code} {place}", fmt::arg("code", red(code)), fmt::arg("place", place)));
            }
            ctx_.facade.press_key("esc");
        }
        // Reached after success, refusal and unknown answers alike, so the next code starts from
        // the menu.
        ctx_.screen.wait_for_screen_change("menu");
        ctx_.clock.sleep(3);
    }
    if (successes.empty()) {
        ctx_.logger.info(tr("没有成功使用任何兑换码"));
        ctx_.logger.hr(tr("完成"), 2);
        return false;
    }
    std::string message = trf("成功使用了{count}个兑换码: ", fmt::arg("count", successes.size())) + "\n";
    for (const auto& code : successes) message += code + "\n";
    std::istringstream lines(message);
    // Logs the message line by line, without blank lines: two codes give three log lines, the
    // heading and one for each code.
    for (std::string line; std::getline(lines, line);)
        if (line.find_first_not_of(" \t\r") != std::string::npos) ctx_.logger.info(line);
    if (send_notification) ctx_.hub.notify(message, std::nullopt, "all");
    // Runs only when at least one code was newly redeemed, because the empty case has returned
    // above.
    Reward::start_specific(ctx_, "mail");
    ctx_.logger.hr(tr("完成"), 2);
    return true;
}

}  // namespace kv
