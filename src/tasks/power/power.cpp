/*
 * Turns the stamina shown on screen into instance runs, first for the entries of a stored plan and
 * then for one configured or build-target instance. Counters are read as text from fixed screen
 * regions, and an unreadable one ends up as zero attempts rather than a guess. The central loop
 * divides stamina by an instance's cost, splits the attempts into full runs and a remainder, and
 * reads the counters again after each failed run. Optional steps before that refill stamina or
 * turn it into immersifiers. The readers navigate between screens themselves, so code that clicks
 * after a reading must return to its own screen first.
 */
#include "tasks/power/power.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/power/instance.h"
#include "tasks/power/instance_types.h"

namespace kv {

namespace {

// The paths below are built from this string during static initialisation, which follows
// definition order, so it must stay above them.
const std::string kPowerDir = "./assets/images/share/power/trailblaze_power/";
const std::string kIcon = kPowerDir + "trailblaze_power.png";
const std::string kReserved = kPowerDir + "reserved_trailblaze_power.png";
const std::string kFuel = kPowerDir + "fuel.png";
const std::string kHandle = kPowerDir + "button.png";
const std::string kPowerPlus = kPowerDir + "plus.png";
const std::string kImmersifier = "./assets/images/share/power/immersifier/immersifier.png";
const std::string kPowerConfirm = "./assets/images/zh_CN/base/confirm.png";

// Serves both as the region for reading the counter and as the bounds for finding the stamina icon
// in top_up.
const Crop kCounter = finds::region(Power::COUNTER_X, Power::COUNTER_Y, Power::COUNTER_W, Power::COUNTER_H);
const Crop kImmersifierCounter = finds::region(1623, 40, 162, 52);

std::string power_str(int v) {
    return std::to_string(v);
}

// The instance name set for a type, "" when there is none.
std::string instance_name_of(const Config& config, const std::string& type) {
    const nlohmann::json names = config.get_value("instance_names", nlohmann::json::object());
    // The type checks make a malformed setting count as no name instead of raising a json
    // exception.
    if (names.is_object() && names.contains(type) && names[type].is_string()) return names[type].get<std::string>();
    return {};
}

}  // namespace

// An injected runner replaces the real one; process treats its false result as a failed run. The
// default builds a fresh Instance for each call and captures this, so the Power object must stay
// at its address while the runner is in use.
Power::Power(TaskContext& ctx, InstanceRun run_instance) : ctx_(ctx), run_instance_(std::move(run_instance)) {
    if (!run_instance_)
        run_instance_ = [this](const std::string& type, const std::string& name, int attempts, int runs) {
            return Instance(ctx_).run(type, name, attempts, runs);
        };
}

// Takes the current value from a text such as "240/300". The slash can be read as the digit 1, so
// "1300" is turned back into "/300" first: "2401300" becomes "240/300" and gives 240. Question
// marks and spaces are ignored, and any other non-digit before the slash makes the text
// unreadable. Without a slash the whole text is taken as the value.
std::optional<int> Power::parse_stamina(std::string text) {
    for (std::size_t pos = text.find("1300"); pos != std::string::npos; pos = text.find("1300", pos + 4))
        text.replace(pos, 4, "/300");
    std::string kept;
    for (char c : text)
        if (c != '?') kept += c;
    const std::string head = kept.substr(0, kept.find('/'));
    std::string digits;
    for (char c : head) {
        if (std::isspace(static_cast<unsigned char>(c))) continue;
        // The cast matters because the text may hold UTF-8 bytes, and the character functions are
        // undefined for negative values.
        if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
        digits += c;
    }
    // At most three digits also keeps std::stoi from overflowing. An empty head, as in "/300", is
    // rejected here.
    if (digits.empty() || digits.size() > 3) return std::nullopt;
    return std::stoi(digits);
}

// Navigation stays outside the try block so that its exceptions reach the caller. A missing or
// unparsable text is logged and becomes 0, which process sees as no attempts left, so it stops
// without counting a failed run.
int Power::get(StaminaReader& reader) {
    // A walk that fails is the run's failure, not an unreadable counter.
    reader.change_to("map");
    int stamina = 0;
    try {
        auto line = reader.read_line(kCounter, {"+", "米", "*"});
        if (!line) throw std::runtime_error(tr("未识别到文字"));
        auto value = parse_stamina(*line);
        if (!value) throw std::runtime_error(*line);
        stamina = *value;
    } catch (const std::exception& e) {
        reader.logger.error(fill(tr("识别开拓力失败: {error}"), {{"error", e.what()}}));
        stamina = 0;
    }
    reader.logger.info(fill(tr("开拓力: {stamina}/300"), {{"stamina", power_str(stamina)}}));
    return stamina;
}

int Power::get(bool use_supplement) {
    const bool reserved = ctx_.config.get_bool("use_reserved_trailblaze_power", false);
    const bool fuel = ctx_.config.get_bool("use_fuel", false);
    // The outcome of the top-up is not needed, since the counter is read afresh below whether or
    // not it worked.
    if (use_supplement && (reserved || fuel)) top_up();
    StaminaReader reader{[this](const std::string& id) { ctx_.screen.change_to(id); },
                         [this](const Crop& crop, const std::vector<std::string>& blacklist) {
                             return ctx_.facade.get_single_line_text(crop, blacklist);
                         },
                         ctx_.logger};
    return get(reader);
}

// Opens the refill dialog from the stamina icon on the map and picks one source. Reserved stamina
// takes precedence, so fuel is chosen only when the reserve is switched off; one call never uses
// both.
bool Power::top_up() {
    ctx_.screen.change_to("map");
    if (!ctx_.facade.click_element(kIcon, "image", finds::image(0.9, 1, kCounter))) return false;
    if (!ctx_.facade.find_element(kPowerConfirm, "image", finds::image(0.9, 10))) return false;
    FindOptions fixed_scale = finds::image(0.9);
    // Equal ends pin the template match to the single scale 0.95.
    fixed_scale.scale_range = std::make_pair(0.95, 0.95);
    if (ctx_.config.get_bool("use_reserved_trailblaze_power", false)) {
        ctx_.facade.click_element(kReserved, "image", fixed_scale);
        return top_up_dialog();
    }
    if (ctx_.config.get_bool("use_fuel", false)) {
        ctx_.facade.click_element(kFuel, "image", fixed_scale);
        return top_up_dialog();
    }
    // With neither source enabled, the dialog opened above still has to be closed.
    ctx_.facade.press_key("esc");
    return false;
}

// Confirms the chosen source, drags the amount slider and confirms again. The drag is a press, a
// move and a release with pauses between them, and the exits release the button so that it isn't
// left held down. The result tells whether the map is showing again at the end, not how much was
// refilled.
bool Power::top_up_dialog() {
    ctx_.facade.click_element(kPowerConfirm, "image", finds::image(0.9, 10));
    // Drag the slider's handle onto the plus button: the amount goes to its maximum.
    const FindResult handle = ctx_.facade.find_element(kHandle, "image", finds::image(0.9, 10));
    if (!handle.box) {
        ctx_.facade.mouse_up();
        return false;
    }
    ClickOptions down;
    down.action = "down";
    ctx_.facade.click_element_with_pos(*handle.box, down);
    ctx_.clock.sleep(0.5);
    const FindResult plus = ctx_.facade.find_element(kPowerPlus, "image", finds::image(0.9));
    if (!plus.box) {
        // The button is already down at this point, so giving up must release it.
        ctx_.facade.mouse_up();
        return false;
    }
    ClickOptions move;
    move.action = "move";
    ctx_.facade.click_element_with_pos(*plus.box, move);
    ctx_.clock.sleep(0.5);
    ctx_.facade.mouse_up();
    ctx_.facade.click_element(kPowerConfirm, "image", finds::image(0.9, 10));
    ctx_.clock.sleep(1);
    ctx_.facade.press_key("esc");
    return ctx_.screen.check_screen("map");
}

// Returns nullopt for an unreadable counter, so that merge can tell it from a real stock of 0. The
// number is what stands before "/12": "8/12" gives 8, and "12/12" gives 12 because the search
// includes the slash.
std::optional<int> Power::read_immersifier_stock() {
    ctx_.screen.change_to("guide3");
    const auto text = ctx_.facade.get_single_line_text(kImmersifierCounter, std::vector<std::string>{"+", "米"});
    std::optional<int> count;
    if (text) {
        const std::size_t slash = text->find("/12");
        if (slash != std::string::npos) {
            std::string head = text->substr(0, slash);
            head.erase(std::remove_if(head.begin(), head.end(), [](unsigned char c) { return std::isspace(c); }),
                       head.end());
            // A counter with "/12" but no whole number before it is as unreadable as none.
            if (!head.empty() && head.size() <= 2 &&
                std::all_of(head.begin(), head.end(), [](unsigned char c) { return std::isdigit(c); }))
                count = std::stoi(head);
        }
    }
    if (!count) {
        ctx_.logger.error(tr("沉浸器数量识别失败"));
        return std::nullopt;
    }
    ctx_.logger.info(fill(tr("沉浸器: {n}/12"), {{"n", power_str(*count)}}));
    return count;
}

// Here an unreadable stock counts as none, which leaves process with the attempts that stamina
// alone can pay for.
int Power::get_immersifier_count() {
    return read_immersifier_stock().value_or(0);
}

// A nonzero cnt is the stock to reach, not the number to add; zero takes the limit from the
// configuration. Types other than "immersifier" are ignored.
void Power::merge(const std::string& type, int cnt) {
    if (type != "immersifier") return;
    ctx_.logger.hr(tr("准备合成沉浸器"), 2);
    ctx_.screen.change_to("menu");
    ctx_.screen.change_to("guide3");
    const int limit =
        cnt == 0 ? static_cast<int>(ctx_.config.get_int("merge_immersifier_limit", IMMERSIFIER_CAP)) : cnt;
    const auto read = read_immersifier_stock();
    // Taking an unreadable stock as 0 would plan a full limit's worth on top of whatever is
    // already held.
    if (!read) return;  // the reading logged why
    const int stock = *read;
    if (stock >= limit) {
        ctx_.logger.info(tr("沉浸器已达到上限"));
        return;
    }
    ctx_.screen.change_to("guide3");
    const int stamina = get();
    // Bounded by what stamina pays for and by the room left: with a limit of 12, a stock of 9 and
    // stamina for 5, the count is 3.
    const int count = std::min(stamina / IMMERSIFIER_COST, limit - stock);
    if (count <= 0) {
        ctx_.logger.info(tr("体力不足"));
        return;
    }
    ctx_.logger.hr(fill(tr("准备合成 {count} 个沉浸器"), {{"count", power_str(count)}}), 2);
    // Reading the stamina moved to the map, so the guide page must be opened again before its icon
    // can be clicked.
    ctx_.screen.change_to("guide3");
    if (!ctx_.facade.click_element(kImmersifier, "image", finds::image(0.9, 1, kImmersifierCounter))) return;
    ctx_.clock.sleep(1);
    // One press fewer than the count, as the dialog's amount starts at one: 3 immersifiers take 2
    // presses.
    for (int i = 0; i < count - 1; ++i) {
        ctx_.facade.click_element(kPowerPlus, "image", finds::image(0.9));
        ctx_.clock.sleep(0.5);
    }
    if (ctx_.facade.click_element(kPowerConfirm, "image", finds::image(0.9, 10))) {
        ctx_.clock.sleep(1);
        ctx_.facade.press_key("esc");
    }
}

void Power::preprocess() {
    if (ctx_.config.get_bool("merge_immersifier", false)) merge("immersifier");
}

// Returns the attempts credited to successful runs. A planned value of zero or less means no cap,
// and immersifier_only has an effect only for the type tested below. After a failure the loop
// starts over with fresh counters, keeping done, until MAX_FAILED_RUNS is reached. With a plan of
// 30 and 24 per run, if the full run succeeds and the remainder fails, done stays 24 and the retry
// aims for the 6 still open.
int Power::process(const std::string& type, const std::string& name, int planned, bool immersifier_only) {
    const InstanceType& kind = instance_type(type);
    const int per_run = attempts_per_run(ctx_.config, ctx_.logger, type);
    int done = 0;
    int failed = 0;
    auto fail = [&] {
        ++failed;
        ctx_.logger.error(fill(tr("检测到该次副本未正常运行，重试：{failed}/3"), {{"failed", power_str(failed)}}));
    };
    while (failed < MAX_FAILED_RUNS) {
        int attempts = 0;
        if (type == "饰品提取") {
            const int stock = get_immersifier_count();
            if (immersifier_only) {
                attempts = stock;
                ctx_.logger.info(fill(tr("只使用沉浸器进行 {n} 次挑战"), {{"n", power_str(attempts)}}));
            } else {
                const int stamina = get();
                // Each immersifier stands in for the stamina of one attempt: 120 stamina at a cost
                // of 40 plus a stock of 2 gives 5.
                attempts = stamina / kind.cost + stock;
                ctx_.logger.info(
                    fill(tr("开拓力: {stamina} + 沉浸器: {stock} = {n} 次挑战"),
                         {{"stamina", power_str(stamina)}, {"stock", power_str(stock)}, {"n", power_str(attempts)}}));
            }
        } else {
            const int stamina = get();
            attempts = stamina / kind.cost;
            ctx_.logger.info(fill(tr("开拓力: {stamina} = {n} 次挑战"),
                                  {{"stamina", power_str(stamina)}, {"n", power_str(attempts)}}));
        }
        // Running out of attempts ends the loop normally and isn't counted as a failure.
        if (attempts <= 0) {
            ctx_.logger.info(fill(tr("开拓力 < {cost}"), {{"cost", power_str(kind.cost)}}));
            break;
        }
        if (planned > 0) {
            const int open = planned - done;
            if (open <= 0) {
                ctx_.logger.info(tr("该计划挑战次数已完成"));
                break;
            }
            attempts = std::min(attempts, open);
            ctx_.logger.info(fill(tr("剩余计划挑战次数: {open}，实际可挑战次数调整为: {n}"),
                                  {{"open", power_str(open)}, {"n", power_str(attempts)}}));
        } else {
            ctx_.logger.info(
                fill(tr("未设置计划挑战次数，按照当前开拓力可挑战次数: {n}"), {{"n", power_str(attempts)}}));
        }
        // Integer division gives the full runs: 30 attempts at 24 per run make one run of 24, then
        // one of 6 from the remainder below.
        const int full_runs = attempts / per_run;
        if (full_runs >= 1) {
            if (!run_instance_(type, name, per_run, full_runs)) {
                fail();
                continue;
            }
            // Credited only once the whole batch has returned true, so a failed batch adds nothing
            // to done.
            done += full_runs * per_run;
        }
        const int remainder = attempts % per_run;
        if (remainder >= 1) {
            if (!run_instance_(type, name, remainder, 1)) {
                fail();
                continue;
            }
            done += remainder;
        }
        break;
    }
    return done;
}

// Works through the plan in order and rebuilds it in kept, which replaces the stored one at the
// end. Malformed entries are dropped, while entries that are switched off or throw are kept and
// the next one is tried. The result is true when at least one entry had attempts credited.
bool Power::execute_power_plan() {
    const nlohmann::json plan = ctx_.config.get_value("power_plan", nlohmann::json::array());
    if (!plan.is_array() || plan.empty()) return false;
    ctx_.logger.hr(tr("开始执行体力计划"), 0);
    nlohmann::json kept = nlohmann::json::array();
    bool spent = false;
    bool stopped = false;
    const std::size_t total = plan.size();
    for (std::size_t i = 0; i < total; ++i) {
        const nlohmann::json& entry = plan[i];
        if (!entry.is_array() || entry.size() != 3) {
            ctx_.logger.warning(fill(tr("体力计划格式错误，跳过: {entry}"), {{"entry", entry.dump()}}));
            continue;
        }
        // Once an entry gets nothing done, the later ones are carried over untouched and in order,
        // so they can't overtake it.
        if (stopped) {
            kept.push_back(entry);
            continue;
        }
        // The conversions throw on a wrong json type and process throws on an unknown type;
        // catching per entry keeps one bad entry from ending the plan.
        try {
            const std::string type = entry[0].get<std::string>();
            const std::string name = entry[1].get<std::string>();
            const int count = entry[2].get<int>();
            if (name == "无") {
                ctx_.logger.info(fill(tr("{type}未开启"), {{"type", type}}));
                ctx_.logger.warning(
                    fill(tr("副本验证失败: {type} - {name}，保留该计划"), {{"type", type}, {"name", name}}));
                kept.push_back(entry);
                continue;
            }
            ctx_.logger.info(fill(tr("执行体力计划 [{i}/{total}]: {type} - {name}, 计划次数: {count}"),
                                  {{"i", power_str(static_cast<int>(i + 1))},
                                   {"total", power_str(static_cast<int>(total))},
                                   {"type", type},
                                   {"name", name},
                                   {"count", power_str(count)}}));
            const int done = process(type, name, count);
            if (done > 0) {
                spent = true;
                const int remaining = count - done;
                if (remaining > 0) {
                    // A partly played entry keeps its place with the reduced count: 10 planned and
                    // 6 done leaves 4.
                    kept.push_back(nlohmann::json::array({type, name, remaining}));
                    ctx_.logger.info(fill(tr("体力计划剩余: {type} - {name}, 剩余次数: {remaining}"),
                                          {{"type", type}, {"name", name}, {"remaining", power_str(remaining)}}));
                } else {
                    ctx_.logger.info(fill(tr("体力计划已完成: {type} - {name}"), {{"type", type}, {"name", name}}));
                }
            } else {
                ctx_.logger.info(fill(tr("无法执行: {type} - {name}，保留该计划"), {{"type", type}, {"name", name}}));
                kept.push_back(entry);
                stopped = true;
            }
        } catch (const std::exception& e) {
            ctx_.logger.error(fill(tr("执行体力计划时出错: {error}，保留该计划"), {{"error", e.what()}}));
            kept.push_back(entry);
        }
    }
    // Stored even when nothing was played, because malformed entries may have been dropped.
    ctx_.config.set_value("power_plan", kept);
    if (spent) {
        ctx_.logger.info(
            fill(tr("体力计划执行完成，剩余计划数: {n}"), {{"n", power_str(static_cast<int>(kept.size()))}}));
        ctx_.logger.hr(tr("完成"), 2);
        return true;
    }
    ctx_.logger.info(tr("体力不足，无法执行任何体力计划"));
    ctx_.logger.hr(tr("完成"), 2);
    return false;
}

// Runs the steps in a fixed order: immersifiers, the stored plan, then whatever stamina is left on
// a single instance without a cap. The plan's result doesn't affect that last step. True means the
// last step was reached, even if it played no attempts.
bool Power::run() {
    preprocess();
    execute_power_plan();
    ctx_.logger.hr(tr("开始清体力"), 0);
    std::string type = ctx_.config.get_string("instance_type", "拟造花萼（金）");
    std::string name = instance_name_of(ctx_.config, type);
    if (ctx_.config.get_bool("build_target_enable", false)) {
        try {
            // Thrown inside the try block, so a missing provider is logged like any other failure
            // and the configured instance stays in use.
            if (!ctx_.build_target_instance) throw std::runtime_error(tr("培养目标功能不可用"));
            if (auto target = ctx_.build_target_instance()) {
                // Type and name are replaced together; an empty result leaves the configured pair
                // in place.
                type = target->first;
                name = target->second;
                ctx_.logger.info(fill(tr("使用培养目标副本: {type} - {name}"), {{"type", type}, {"name", name}}));
            }
        } catch (const std::exception& e) {
            ctx_.logger.error(fill(tr("获取培养目标副本失败: {error}"), {{"error", e.what()}}));
        }
    }
    // Tested after the build target, which may have replaced a name that was switched off in the
    // configuration.
    if (name == "无") {
        ctx_.logger.info(fill(tr("{type}未开启"), {{"type", type}}));
        ctx_.logger.hr(tr("完成"), 2);
        return false;
    }
    process(type, name);
    ctx_.logger.hr(tr("完成"), 2);
    return true;
}

}  // namespace kv
