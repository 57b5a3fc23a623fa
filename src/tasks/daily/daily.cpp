/*
 * Runs the periodic chores and the daily-training pass. Chores are guarded by config switches and,
 * where they recur, by gates that compare a stored timestamp with the refresh hour; the work
 * itself goes through the DailyCalls functions. start runs prepare_daily first and the weekly
 * modes after it. The training pass fills reading_ through lookup, then performs open goals until
 * the target score is reached. Only last_run_timestamp and, for fixed divergent runs,
 * universe_timestamp are stamped here; the other timestamps are just read.
 */
#include "tasks/daily/daily.h"

#include <cmath>
#include <ctime>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/task_context.h"
#include "tasks/daily/daily_goals.h"
#include "tasks/daily/daily_tasks.h"
#include "tasks/daily/himeko_try.h"
#include "tasks/daily/photo.h"
#include "tasks/game/game_text.h"
#include "tasks/task_not_built.h"
#include "utils/color.h"
#include "utils/date.h"

namespace kv {

namespace {

// The operation, or TaskNotBuilt naming it when its mode is not part of this build.
template <typename F>
F& need(F& operation, const char* name) {
    // The check happens where an operation is fetched, so an empty one does no harm until its
    // chore is reached. Returning a reference lets a caller fetch several operations before it
    // uses the first.
    if (!operation) raise_not_built(name);
    return operation;
}

}  // namespace

const char* const Daily::MAPPING_PATH = "./assets/config/task_mappings.json";

Daily::Daily(TaskContext& ctx, DailyCalls calls) : ctx_(ctx), calls_(std::move(calls)) {}

void Daily::stamp(const std::string& key) {
    ctx_.config.set_value(key, ctx_.clock.now());
}

// True means the period began again and the chore is due. A key that was never stored counts as 0,
// the epoch, and the refresh hour defaults to 4. The Monday and month gates below follow the same
// pattern.
bool Daily::daily_gate(const std::string& key) const {
    return Date::is_next_x_am(ctx_.clock, ctx_.config.get_double(key, 0),
                              static_cast<int>(ctx_.config.get_int("refresh_hour", 4)));
}
bool Daily::monday_gate(const std::string& key) const {
    return Date::is_next_mon_x_am(ctx_.clock, ctx_.config.get_double(key, 0),
                                  static_cast<int>(ctx_.config.get_int("refresh_hour", 4)));
}
bool Daily::month_gate(const std::string& key) const {
    return Date::is_next_month_x_am(ctx_.clock, ctx_.config.get_double(key, 0),
                                    static_cast<int>(ctx_.config.get_int("refresh_hour", 4)));
}

// Accepts a whole number even when the config holds it as a float, and throws for text, booleans
// and fractions instead of using the fallback for them.
int Daily::whole_number(const std::string& key, int fallback) const {
    const nlohmann::json value = ctx_.config.get_value(key, fallback);
    if (value.is_number_integer()) return value.get<int>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 3.0 gives 3 and 2.5 falls through to the throw. The 1e9 bound keeps the cast within the
        // range of int.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e9) return static_cast<int>(d);
    }
    throw std::runtime_error(
        fill(tr("配置项 {key} 应为整数，当前为 {value}"), {{"key", key}, {"value", value.dump()}}));
}

// No exception is caught here, so one raised by a chore, such as TaskNotBuilt from need, ends the
// routine and the chores after it do not run.
void Daily::start() {
    prepare_daily();

    const bool assets = ctx_.config.get_bool("asset_manager_enable", false);
    if (assets) {
        if (ctx_.config.get_bool("asset_self_molding_resin_enable", false)) {
            if (month_gate("asset_self_molding_resin_timestamp"))
                need(calls_.self_molding_resin, "Synthesis.self_molding_resin")();
            else
                ctx_.logger.info(tr("自塑尘脂自动合成尚未刷新"));
        } else {
            ctx_.logger.info(tr("自塑尘脂自动合成未开启"));
        }
        // Needs no gate or switch of its own: it runs on every start while the asset manager is
        // enabled.
        need(calls_.ember_exchange, "EmberExchange.start")();
    }

    currency_wars();
    divergent_score();

    if (ctx_.config.get_bool("fight_enable", false)) {
        if (daily_gate("fight_timestamp"))
            need(calls_.fight_start, "Fight.start")();
        else
            ctx_.logger.info(tr("锄大地尚未刷新"));
    } else {
        ctx_.logger.info(tr("锄大地未开启"));
    }

    universe();
    // The first argument builds the config keys and the second is the mode handed to
    // challenge_start, which is why they differ here. The name is only marked by tr_noop, and
    // challenge translates it when it logs.
    challenge("forgottenhall", "memoryofchaos", tr_noop("忘却之庭"));
    challenge("purefiction", "purefiction", tr_noop("虚构叙事"));
    challenge("apocalyptic", "apocalyptic", tr_noop("末日幻影"));

    if (assets) {
        if (ctx_.config.get_bool("asset_lc3_star_superimpose_enable", false))
            need(calls_.lc3star_superimpose, "Synthesis.lc3star_superimpose")();
        else
            ctx_.logger.info(tr("3星光锥自动合成未开启"));
    }
}

void Daily::currency_wars() {
    if (!ctx_.config.get_bool("currencywars_enable", false)) {
        ctx_.logger.info(tr("「货币战争」积分奖励未开启"));
        return;
    }
    if (!monday_gate("currencywars_timestamp")) {
        ctx_.logger.info(tr("「货币战争」积分奖励尚未刷新"));
        return;
    }
    // Both operations are fetched before the screen changes, so a missing one raises before the
    // game has been moved to another page.
    auto& check = need(calls_.check_currency_wars_score, "CurrencyWars.check_currency_wars_score");
    auto& play = need(calls_.currency_wars_start, "CurrencyWars.start");
    ctx_.screen.change_to("currency_wars_homepage");
    if (!check()) play();
}

void Daily::divergent_score() {
    if (!ctx_.config.get_bool("weekly_divergent_enable", false)) {
        ctx_.logger.info(tr("「差分宇宙」积分奖励未开启"));
        return;
    }
    if (!monday_gate("weekly_divergent_timestamp")) {
        ctx_.logger.info(tr("「差分宇宙」积分奖励尚未刷新"));
        return;
    }
    auto& check = need(calls_.check_divergent_universe_score, "DivergentUniverse.check_divergent_universe_score");
    auto& run = need(calls_.divergent_start, "DivergentUniverse.start");
    ctx_.screen.change_to("divergent_main");
    // The score is checked before each run. After a run the gate is read again, so a timestamp
    // stored in the meantime ends the loop quietly. The warning is reached only after three runs
    // with the gate still open.
    constexpr int kRuns = 3;
    for (int i = 0; i < kRuns; ++i) {
        if (check()) return;
        run();
        if (!monday_gate("weekly_divergent_timestamp")) return;
    }
    ctx_.logger.warning(tr("尝试运行了多轮差分宇宙，但积分奖励仍未完成，可能遇到未知问题，请检查日志"));
}

// A frequency other than "weekly" or "daily" returns without a log line. The gate is tested before
// the switch, so a disabled universe with a closed gate is reported as not refreshed.
void Daily::universe() {
    const std::string frequency = ctx_.config.get_string("universe_frequency", "weekly");
    bool open = false;
    if (frequency == "weekly")
        open = monday_gate("universe_timestamp");
    else if (frequency == "daily")
        open = daily_gate("universe_timestamp");
    else
        return;
    if (!open) {
        ctx_.logger.info(tr("模拟宇宙/差分宇宙尚未刷新"));
        return;
    }
    if (!ctx_.config.get_bool("universe_enable", false)) {
        ctx_.logger.info(tr("模拟宇宙/差分宇宙未开启"));
        return;
    }
    // The divergent category works towards a fixed number of runs, while any other value hands
    // over to universe_start once.
    if (ctx_.config.get_string("universe_category", "divergent") == "divergent")
        _run_scheduled_divergent_universe();
    else
        need(calls_.universe_start, "Universe.start")();
}

// For the key "purefiction" this reads purefiction_timestamp and purefiction_enable, so a new mode
// needs both config names built on its key.
void Daily::challenge(const std::string& key, const std::string& mode, const std::string& name) {
    if (!monday_gate(key + "_timestamp")) {
        ctx_.logger.info(fill(tr("{name}尚未刷新"), {{"name", tr(name)}}));
        return;
    }
    if (!ctx_.config.get_bool(key + "_enable", false)) {
        ctx_.logger.info(fill(tr("{name}未开启"), {{"name", tr(name)}}));
        return;
    }
    need(calls_.challenge_start, "challenge.start")(mode);
}

// Passing true opens the gate of the daily training and also the Monday gate of echo of war. The
// config switches and the start-day rule still apply.
void Daily::routine() {
    prepare_daily(true);
    need(calls_.reward_start, "Reward.start")();
}

void Daily::prepare_daily(bool ignore_refresh) {
    if (ctx_.config.get_bool("reward_enable", true) && ctx_.config.get_bool("reward_redemption_code_enable", true))
        need(calls_.redemption_get, "Redemption.get")();
    if (ctx_.config.get_bool("build_target_enable", false))
        need(calls_.init_build_targets, "BuildTarget.init_build_targets")();

    const bool daily = ctx_.config.get_bool("daily_enable", true);
    // Read once: the gate must not close between the lookup and the pass.
    const bool daily_open = daily && (ignore_refresh || daily_gate("last_run_timestamp"));
    // The page is read here, before activities and power, and again inside run, so goals those
    // steps complete appear as done in the second reading.
    if (daily) {
        if (daily_open)
            lookup();
        else
            ctx_.logger.info(tr("每日实训尚未刷新"));
    } else {
        ctx_.logger.info(tr("每日实训未开启"));
    }

    need(calls_.activities, "Activity.start")();

    if (ctx_.config.get_bool("power_enable", true)) {
        if (ctx_.config.get_bool("echo_of_war_enable", false)) {
            if (ignore_refresh || monday_gate("echo_of_war_timestamp")) {
                const int from = whole_number("echo_of_war_start_day_of_week", 1);
                const std::time_t now = static_cast<std::time_t>(ctx_.clock.now());
                std::tm local{};
                localtime_r(&now, &local);
                // tm_wday counts Sunday as 0, and mapping it to 7 makes the week run from 1 on
                // Monday to 7 on Sunday. With a start day of 6, Sunday gives 7 >= 6 and runs,
                // where a plain 0 would be skipped.
                const int today = local.tm_wday == 0 ? 7 : local.tm_wday;
                if (today >= from)
                    need(calls_.echo_of_war, "Echoofwar.start")();
                else
                    ctx_.logger.info(fill(tr("历战余响设置周{day}后开始执行，当前为周{today}, 跳过执行"),
                                          {{"day", std::to_string(from)}, {"today", std::to_string(today)}}));
            } else {
                ctx_.logger.info(tr("历战余响尚未刷新"));
            }
        } else {
            ctx_.logger.info(tr("历战余响未开启"));
        }
        // Comes after echo of war and does not depend on it: power runs whether that was done,
        // skipped or switched off.
        need(calls_.power_run, "Power.run")();
    } else {
        ctx_.logger.info(tr("清体力未开启，跳过历战余响和清体力"));
    }

    if (daily) {
        if (daily_open)
            run();
        else
            ctx_.logger.info(tr("每日实训尚未刷新"));
    } else {
        ctx_.logger.info(tr("每日实训未开启"));
    }
}

// Tops the current cycle up to universe_count runs. With a target of 5 and 3 already recorded,
// remaining is 2, so two completed runs lead to the stamp.
void Daily::_run_scheduled_divergent_universe() {
    const int target = whole_number("universe_count", 0);
    const bool weekly = ctx_.config.get_string("universe_frequency", "weekly") == "weekly";
    const std::string cycle = weekly ? "weekly" : "daily";
    const std::string label = weekly ? tr("本周") : tr("今日");
    // A target of zero or less still stamps the time, which closes the gate until the next cycle.
    if (target <= 0) {
        ctx_.logger.info(tr("差分宇宙固定次数为 0，跳过执行并记录本轮时间"));
        stamp("universe_timestamp");
        return;
    }
    auto& recorded = need(calls_.get_recorded_run_count, "DivergentUniverse.get_recorded_run_count");
    int done = recorded(cycle);
    // Captures done by reference, so each call prints the count as last refreshed, not the one at
    // the start.
    const auto progress = [&] { return std::to_string(done) + "/" + std::to_string(target); };
    if (done >= target) {
        ctx_.logger.info(fill(tr("差分宇宙固定次数（{label}）已完成 {progress}，跳过执行"),
                              {{"label", label}, {"progress", progress()}}));
        stamp("universe_timestamp");
        return;
    }
    const int remaining = target - done;
    ctx_.logger.info(fill(tr("差分宇宙固定次数进度（{label}）：{progress}，继续运行剩余 {remaining} 次"),
                          {{"label", label}, {"progress", progress()}, {"remaining", std::to_string(remaining)}}));
    auto& run = need(calls_.divergent_start, "DivergentUniverse.start");
    for (int i = 0; i < remaining; ++i) {
        // Returning without a stamp keeps the gate open, so the next start resumes from the
        // recorded count.
        if (!run()) {
            ctx_.logger.warning(fill(tr("差分宇宙本轮未完成，不计入固定次数，下次将从 {label} {progress} 继续"),
                                     {{"label", label}, {"progress", progress()}}));
            return;
        }
        // Refreshes the count for the log lines only; the number of passes was fixed by remaining.
        done = recorded(cycle);
        ctx_.logger.info(
            fill(tr("差分宇宙固定次数（{label}）已完成 {progress}"), {{"label", label}, {"progress", progress()}}));
    }
    stamp("universe_timestamp");
    ctx_.logger.info(tr("差分宇宙固定次数已全部完成，记录本轮执行时间"));
}

void Daily::lookup() {
    ctx_.logger.hr(tr("开始查询日常任务完成情况"), 1);
    // The guide page must be open before Tasks captures the screen.
    ctx_.screen.change_to("guide2");
    Tasks tasks(ctx_, MAPPING_PATH);
    tasks.start();
    reading_ = tasks.daily_tasks;
    ctx_.config.set_value("daily_tasks", nlohmann::json(tasks.daily_tasks));
    ctx_.logger.hr(tr("完成"), 2);
}

void Daily::collect_training_reward() {
    // The stamp comes after the reward call, so an exception there leaves the gate open and the
    // pass is due again.
    need(calls_.reward_specific, "Reward.start_specific")("quest");
    stamp("last_run_timestamp");
}

// True means the goal may be credited with its points. Text missing from the table gives false,
// just like a goal that nothing here can perform.
bool Daily::perform(const std::string& goal_text) {
    const DailyGoal* goal = find_daily_goal(goal_text);
    if (!goal) return false;
    switch (goal->performer) {
        case GoalPerformer::Never:
            return false;
        case GoalPerformer::Always:
            // Being logged in is the whole goal, so it is credited without any action.
            return true;
        case GoalPerformer::Dispatch:
            return need(calls_.reward_specific, "Reward.start_specific")("dispatch");
        case GoalPerformer::MemoryOne:
            return need(calls_.start_memory_one, "challenge.start_memory_one")(goal->count);
        case GoalPerformer::Synthesis:
            return need(calls_.material, "Synthesis.material")();
        case GoalPerformer::Photo:
            return Photo(ctx_).photograph();
        case GoalPerformer::Technique:
            // An empty result counts as not done.
            return HimekoTry(ctx_).technique().value_or(false);
        case GoalPerformer::Objects:
            return HimekoTry(ctx_).item().value_or(false);
        case GoalPerformer::UniverseDaily:
            return need(calls_.universe_run_daily, "Universe.run_daily")();
    }
    return false;
}

void Daily::run() {
    ctx_.logger.hr(tr("开始日常任务"), 0);
    // Emptied before the new reading, so goals of an earlier day don't stay in the config if
    // lookup throws.
    ctx_.config.set_value("daily_tasks", nlohmann::json::array());
    lookup();
    // The page's reading order (the store keeps its keys sorted).
    nlohmann::ordered_json goals = reading_;
    // The reading is empty when the page reports the day's activity as full at the first look, so
    // the reward is collected without performing anything.
    if (goals.empty()) {
        collect_training_reward();
        ctx_.logger.hr(tr("完成"), 2);
        return;
    }

    int score = 0;
    int done = 0;
    ctx_.logger.hr(tr("今日实训"), 2);
    for (auto it = goals.begin(); it != goals.end(); ++it) {
        const bool open = it.value() == true;
        std::string line = it.key() + ": " + (open ? red(tr("待完成")) : green(tr("已完成")));
        // Only goals of the table bring points. With the login and photo goals done, score starts
        // at 100 + 100 = 200; a finished goal unknown to the table adds neither to score nor to
        // done, yet still counts among the entries.
        if (!open) {
            if (const DailyGoal* goal = find_daily_goal(it.key())) {
                score += goal->points;
                ++done;
                line += yellow(fill(tr(" (+{score}分)"), {{"score", std::to_string(goal->points)}}));
            }
        }
        ctx_.logger.info(line);
    }
    ctx_.logger.info(fill(tr("已完成：{done}/{entries}"),
                          {{"done", yellow(done)}, {"entries", yellow(static_cast<int>(goals.size()))}}));
    ctx_.logger.info(fill(tr("当前累计分数：{score}/500"), {{"score", yellow(score)}}));

    // Works in table order, not page order. The target is tested before each goal, so points just
    // earned are noticed at the next entry. The table must therefore end with a goal that is not
    // performed here, as it does now with a Never goal; otherwise reaching the target on the last
    // entry would not collect the reward.
    for (const auto& goal : daily_goals()) {
        if (score >= DAILY_TARGET_SCORE) {
            ctx_.logger.info(tr("实训分数已达标"));
            collect_training_reward();
            break;
        }
        // contains has to come first, because operator[] on a missing key would insert a null
        // entry.
        if (!goals.contains(goal.text) || goals[goal.text] != true) continue;
        if (perform(goal.text)) {
            // Saved after each success, so the config keeps the progress if a later goal throws.
            goals[goal.text] = false;
            ctx_.config.set_value("daily_tasks", nlohmann::json(goals));
            score += goal.points;
            ctx_.logger.info(fill(tr("完成任务: {goal} (+{points}分)，当前分数: {score}/500"),
                                  {{"goal", goal.text}, {"points", green(goal.points)}, {"score", yellow(score)}}));
        } else {
            ctx_.logger.info(fill(tr("任务无法完成: {goal}"), {{"goal", goal.text}}));
        }
    }
    // Clears the stored goals whether or not the target was reached.
    ctx_.config.set_value("daily_tasks", nlohmann::json::array());
    ctx_.logger.hr(tr("完成"), 2);
}

}  // namespace kv
