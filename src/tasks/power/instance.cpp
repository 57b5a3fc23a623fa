/*
 * Plays a chosen instance for a number of runs: it teleports there from the guide, starts the
 * fight, waits for each result and leaves at the end. run() drives prepare_instance,
 * start_instance and wait_fight in that order, and calls itself to get back in after some lost
 * fights. A full relic bag met at the start leads through dismantling back to prepare_instance and
 * start_instance, with `bag_restarts_` limiting how often. Each step expects the screen the one
 * before it left behind, so none can be moved or skipped alone.
 */
#include "tasks/power/instance.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "platform/wait_ledger.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/on_screen.h"
#include "tasks/base/task_context.h"
#include "tasks/base/team.h"
#include "tasks/game/game_text.h"
#include "tasks/power/character.h"
#include "tasks/power/relicset.h"

namespace kv {

namespace {

using finds::region;

const std::string kGuidePower = "./assets/images/screen/guide/power.png";
const std::string kPlus = "./assets/images/screen/guide/plus.png";
const std::string kEmptySlot = "./assets/images/share/universe/empty_character_slot.png";
const std::string kPrepareFight = "./assets/images/purefiction/prepare_fight.png";
const std::string kConfirm = "./assets/images/zh_CN/base/confirm.png";
const std::string kFightAgain = "./assets/images/zh_CN/fight/fight_again.png";
const std::string kFightFail = "./assets/images/zh_CN/fight/fight_fail.png";
const std::string kFightExit = "./assets/images/zh_CN/fight/fight_exit.png";
const std::string kNotAuto = "./assets/images/share/base/not_auto.png";
const std::string kAnchor1 = "./assets/images/share/power/space_anchor/SpaceAnchor1.png";
const std::string kAnchor2 = "./assets/images/share/power/space_anchor/SpaceAnchor2.png";

const Crop kInstanceTypesList = region(262, 289, 422, 624);
const Crop kNamesList = region(686, 287, 980, 650);
const Crop kArrivalOrnament = region(591, 98, 594, 393);
const Crop kArrivalOther = region(1172, 5, 742, 636);
const Crop kPlusArea = region(1174, 775, 738, 174);
const Crop kStartOrnament = region(1615, 956, 243, 55);
const Crop kStartOther = region(1518, 960, 334, 61);
const Crop kOrnamentSlots = region(624, 772, 267, 91);
const Crop kPresetTitle = region(6, 8, 578, 168);
const cv::Point kFirstPreset{260, 175};  // the first preset team under the title
const Crop kVacantNotice = region(481, 361, 955, 356);
const Crop kPrepareMarker = region(0, 0, 300, 300);
const Crop kAutoIndicator = region(0, 903, 144, 120);
// Limit for `bag_restarts_`: the third restart still goes ahead, the fourth is refused.
constexpr int kMaxBagRestarts = 3;

const char* kOrnament = "饰品提取";
const char* kInstanceEcho = "历战余响";
const char* kBagFull = "背包内遗器持有数量已达上限";

std::string instance_str(int v) {
    return std::to_string(v);
}

// Types whose run ends on a lost fight instead of entering the instance again. The calyx types are
// matched by a part of the name because they carry a suffix, as in "拟造花萼（赤）".
bool fails_in_place(const std::string& type) {
    return type.find("拟造花萼") != std::string::npos || type == "凝滞虚影" || type == "侵蚀隧洞";
}

// Works byte by byte, which is sound for UTF-8: the byte of an ASCII digit does not occur inside a
// multi-byte character.
std::string without_twos(std::string name) {
    name.erase(std::remove(name.begin(), name.end(), '2'), name.end());
    return name;
}

}  // namespace

// "无" is the name that stands for no instance chosen; run() then fails before it touches the
// screen.
bool Instance::validate_instance(const std::string& type, const std::string& name) {
    if (name != "无") return true;
    ctx_.logger.info(fill(tr("{type}未开启"), {{"type", type}}));
    return false;
}

// The first entry with this exact instance name wins, and its number is returned as the JSON value
// stored in the config. Malformed entries are logged and passed over; with no match the general
// team number applies, or 1 if that is not set.
nlohmann::json Instance::get_target_team(const std::string&, const std::string& name) {
    const nlohmann::json teams = ctx_.config.get_value("instance_teams", nlohmann::json::array());
    if (teams.is_array()) {
        for (const auto& entry : teams) {
            if (!entry.is_object() || !entry.contains("instance_name") || !entry.contains("team_number") ||
                !entry["instance_name"].is_string()) {
                ctx_.logger.warning(fill(tr("副本队伍设置格式错误，跳过: {entry}"), {{"entry", entry.dump()}}));
                continue;
            }
            if (entry["instance_name"].get<std::string>() == name) return entry["team_number"];
        }
    }
    return ctx_.config.get_value("instance_team_number", nlohmann::json(1));
}

std::string Instance::get_current_instance_name(const std::string& type) {
    const nlohmann::json names = ctx_.config.get_value("instance_names", nlohmann::json::object());
    if (names.is_object() && names.contains(type) && names[type].is_string()) return names[type].get<std::string>();
    return tr("默认副本");
}

// Callers report before they press esc, so that the screenshot still shows the screen on which the
// run failed.
void Instance::not_completed(const std::string& error) {
    const std::string text = notify_template(ctx_.config, "InstanceNotCompleted", tr("副本未完成：{error}"));
    Base::send_notification_with_screenshot(ctx_, fill(text, {{"error", error}}), "error");
}

void Instance::bag_full_notice() {
    ctx_.logger.warning(tr("背包已满且无可分解的低星遗器，停止任务"));
    Base::send_notification_with_screenshot(ctx_, notify_template(ctx_.config, "RelicBagFull", tr("遗器背包已满")),
                                            "error");
}

// `runs_completed` counts the runs already won. If run 3 of 5 is lost, the nested call gets 2,
// announces 5 - 2 = 3 runs left and starts its loop at 3, so the lost run is played again.
// `from_failure` keeps the nested call from changing team, healing or leaving the instance; the
// outermost call alone does these.
bool Instance::run(const std::string& type, const std::string& name, int attempts, int runs, bool from_failure,
                   int runs_completed) {
    if (!validate_instance(type, name)) return false;
    if (!from_failure) {
        ctx_.logger.hr(
            fill(tr("开始刷{type} - {name}，总计{runs}轮，每轮包含{attempts}次"),
                 {{"type", type}, {"name", name}, {"runs", instance_str(runs)}, {"attempts", instance_str(attempts)}}),
            2);
        // Ornament extraction is left out here; start_ornament deals with its team on the
        // instance's own screen.
        if (ctx_.config.get_bool("instance_team_enable", false) && type != kOrnament)
            Team::change_to(ctx_, get_target_team(type, name));
        if (ctx_.config.get_bool("tp_before_instance", false)) heal_teams();
    } else {
        ctx_.logger.hr(fill(tr("复活后重新进入副本{type} - {name}，剩余{runs}轮"),
                            {{"type", type}, {"name", name}, {"runs", instance_str(runs - runs_completed)}}),
                       2);
    }
    if (!prepare_instance(type, name)) return false;
    if (!start_instance(type, attempts)) return false;

    for (int num = runs_completed + 1; num <= runs; ++num) {
        bool won = false;
        try {
            won = wait_fight(num);
        } catch (const std::runtime_error&) {
            return false;
        }
        if (won) {
            // After the last win the result screen stays open, because complete_run needs its exit
            // button.
            if (num < runs) start_instance_again(type);
            continue;
        }
        ctx_.facade.click_element(kFightFail, "image", finds::image(0.9, 10));
        if (fails_in_place(type)) return false;
        ctx_.clock.sleep(2);
        // A failed re-entry is a failed run: no leaving step, no success.
        if (!run(type, name, attempts, runs, true, num - 1)) return false;
        // The nested call has already played all the runs that were left, so this loop must not go
        // on counting.
        break;
    }
    if (!from_failure) {
        complete_run(type);
        ctx_.logger.info(tr("副本任务完成"));
    }
    return true;
}

// Finds the type and the instance in the guide, teleports, and returns true only once the name is
// read at the destination. The name is copied because the one shown on arrival can differ from the
// one in the list.
bool Instance::prepare_instance(const std::string& type, const std::string& wanted) {
    std::string name = wanted;
    ctx_.screen.change_to("guide3");
    ctx_.clock.sleep(1);
    if (!ctx_.facade.click_element(type, "text", finds::text(kInstanceTypesList))) {
        // The type may lie below the visible part of the list. Clicking an entry that is on view
        // puts the pointer over the list, so the wheel scrolls it before the second try.
        if (ctx_.facade.click_element("凝滞虚影", "text", finds::text(kInstanceTypesList, 10))) {
            ctx_.facade.mouse_scroll(GUIDE_SCROLL, -1);
            ctx_.clock.sleep(1);
            ctx_.facade.click_element(type, "text", finds::text(kInstanceTypesList));
        }
    }
    ctx_.clock.sleep(1);
    FindOptions best_match = finds::image(0, 10);
    // Clearing the optional leaves the search without a minimum score, unlike the other image
    // searches here.
    best_match.threshold.reset();
    ctx_.facade.click_element(kGuidePower, "image", best_match);

    bool found = false;
    for (int page = 0; page < GUIDE_PAGES && !found; ++page) {
        // Several rows carry the same button text, so the search is tied to the instance name as
        // its source and takes the button nearest to it on the given side.
        FindOptions o = finds::containing(kNamesList);
        o.source = name;
        o.source_type = "text";
        o.position = type == "拟造花萼（赤）" ? "top_right" : "bottom_right";
        if (ctx_.facade.click_element(nlohmann::json::array({"传送", "进入", "追踪"}), "min_distance_text", o)) {
            // The clicked text tells the state of the row: "追踪" means that the instance is still
            // locked and no teleport follows, so the failure is reported and the guide is restored
            // with two esc presses.
            if (ctx_.facade.matched_text() == "追踪") {
                ctx_.clock.sleep(2);
                not_completed(tr("指定副本未解锁"));
                ctx_.facade.press_key("esc");
                ctx_.facade.press_key("esc");
                ctx_.screen.wait_for_screen_change("guide3");
                return false;
            }
            // For this type the list and the destination show different names. The swap must wait
            // until the row is found, since the search above needs the list's name; `arrived`
            // captures `name` by reference and so sees the new one.
            if (type == "拟造花萼（赤）" && ctx_.raw_instance_names) {
                const auto raw = ctx_.raw_instance_names();
                if (raw.contains(type) && raw[type].is_object() && raw[type].contains(name) &&
                    raw[type][name].is_string())
                    name = raw[type][name].get<std::string>();
            }
            found = true;
            break;
        }
        ctx_.facade.mouse_scroll(GUIDE_SCROLL, -1);
        ctx_.clock.sleep(1);
    }
    if (!found) {
        not_completed(tr("未找到指定副本"));
        return false;
    }

    // Ornament extraction reads the name in its own arrival region; the others without its "2"s.
    auto arrived = [&] {
        if (type == kOrnament) return ctx_.facade.find_element(name, "text", finds::containing(kArrivalOrnament)).found();
        return ctx_.facade.find_element(without_twos(name), "text", finds::containing(kArrivalOther)).found();
    };
    const double start = ctx_.clock.monotonic();
    platform::UntilWait arrival;
    while (ctx_.clock.monotonic() - start < ARRIVAL_TIMEOUT) {
        if (arrived()) {
            arrival.reached();
            return true;
        }
        // A story notice can cover the destination's name for this type. It is ticked away and
        // confirmed, and the loop then looks for the name again.
        if (type == kInstanceEcho && ctx_.facade.click_element("不再弹出", "text", finds::containing())) {
            ctx_.logger.info(tr("检测到历战余响剧情提示，尝试勾选不再提示"));
            ctx_.clock.sleep(0.5);
            ctx_.facade.click_element("确认", "text", finds::containing());
        }
        arrival.missed();
        // Between two probes the arrival is looked at again as soon as a new frame may show it.
        platform::pause_until(ctx_.clock, 2, platform::kLookAgainStep, [&] {
            if (arrived()) return true;
            arrival.missed();
            return false;
        });
    }
    not_completed(tr("传送可能失败"));
    return false;
}

// The counter is taken to start at one, so 6 attempts need 5 clicks. The button is located once
// and the same spot is clicked each time. If it is not found the start is called off, rather than
// fighting with a wrong count.
bool Instance::set_attempts(int attempts) {
    const FindResult plus = ctx_.facade.find_element(kPlus, "image", finds::image(0.8, 10, kPlusArea));
    if (!plus.box) {
        ctx_.logger.warning(fill(tr("需要设置连续挑战次数为 {attempts}，但未识别到“+”按钮，取消本次开始挑战"),
                                 {{"attempts", instance_str(attempts)}}));
        return false;
    }
    for (int i = 0; i < attempts - 1; ++i) {
        ctx_.facade.click_element_with_pos(*plus.box);
        ctx_.clock.sleep(0.5);
    }
    return true;
}

bool Instance::start_instance(const std::string& type, int attempts) {
    return type == kOrnament ? start_ornament(attempts) : start_other(type, attempts);
}

bool Instance::start_ornament(int attempts) {
    ctx_.clock.sleep(1);
    FindOptions slots = finds::image(0.8, 1, kOrnamentSlots);
    slots.pixel_bgr = std::array<int, 3>{233, 233, 233};
    // Acts only when exactly three empty slots are counted; a team that is partly filled is kept.
    // A search that gives no count is read as zero.
    if (ctx_.facade.find_element(kEmptySlot, "image_count", slots).count.value_or(0) == 3) {
        FindOptions same = finds::image(0.8, 1, kOrnamentSlots);
        // Reuses the capture the slots were just counted on, so the click goes to one of those
        // same slots.
        same.take_screenshot = false;
        ctx_.facade.click_element(kEmptySlot, "image", same);
        ctx_.clock.sleep(2);
        if (ctx_.facade.find_element("预设编队", "text", finds::text(kPresetTitle, 4, false, 0.5))) {
            const cv::Point preset = finds::on_screen(ctx_.facade, kFirstPreset);
            ctx_.facade.mouse_click(preset.x, preset.y);
            ctx_.clock.sleep(1);
            ctx_.facade.press_key("esc");
        }
    }
    ctx_.clock.sleep(1);
    // The result is not checked: the fight starts without a support if none could be borrowed.
    Character::borrow(ctx_, "ornament");
    if (attempts > 1 && !set_attempts(attempts)) return false;
    ctx_.clock.sleep(1);
    if (!ctx_.facade.click_element("开始挑战", "text", finds::text(kStartOrnament, 10))) return false;
    ctx_.clock.sleep(0.5);
    if (ctx_.facade.find_element("仍有角色位空缺", "text", finds::containing(kVacantNotice))) {
        ctx_.facade.click_element(kConfirm, "image", finds::image(0.9));
        ctx_.clock.sleep(0.5);
    }
    if (ctx_.facade.find_element("当前不存在任何存档，是否直接开始战斗", "text", finds::containing())) {
        ctx_.facade.click_element(kConfirm, "image", finds::image(0.9));
        ctx_.clock.sleep(0.5);
    }
    // A value means that the bag was full and the restart has already run to its end, so its
    // result is final. No value means that this start goes on.
    if (auto restarted = relic_bag_on_start(kOrnament, attempts, 5)) return *restarted;
    // The marker shows that the area has loaded; only then is there any use in walking with "w"
    // and striking with the mouse. The three presses are a second apart.
    if (ctx_.facade.find_element(kPrepareFight, "image", finds::image(PREPARE_FIGHT_SIMILARITY, 60, kPrepareMarker))) {
        ctx_.clock.sleep(1);
        ctx_.facade.press_key("w", 3);
        for (int i = 0; i < 3; ++i) {
            ctx_.facade.press_mouse();
            if (i < 2) ctx_.clock.sleep(1);
        }
        return true;
    }
    // If the start button is still there, the challenge was not accepted: this is reported and the
    // screen is left with two esc presses. In any other state the method just returns false.
    if (ctx_.facade.find_element("开始挑战", "text", finds::text(kStartOrnament))) {
        not_completed(tr("无法开始挑战"));
        ctx_.facade.press_key("esc");
        ctx_.clock.sleep(2);
        ctx_.facade.press_key("esc");
        ctx_.screen.wait_for_screen_change("main");
    }
    return false;
}

bool Instance::start_other(const std::string& type, int attempts) {
    // Types for which the number of attempts is set with the plus button. For any other type
    // `attempts` has no effect here.
    const bool counted =
        type.find("拟造花萼") != std::string::npos || type == "凝滞虚影" || type == "侵蚀隧洞" || type == kInstanceEcho;
    if (counted && attempts > 1 && !set_attempts(attempts)) return false;
    ctx_.clock.sleep(1);
    if (!ctx_.facade.click_element("挑战", "text", finds::text({}, 10))) return false;
    if (type == kInstanceEcho) {
        ctx_.clock.sleep(1);
        ctx_.facade.click_element(kConfirm, "image", finds::image(0.9));
    }
    // Borrowing has to come between the two buttons: "挑战" opens the team screen that holds the
    // support button, and "开始挑战" leaves it.
    Character::borrow(ctx_, "standard");
    if (!ctx_.facade.click_element("开始挑战", "text", finds::text(kStartOther, 10))) return false;
    if (type == "侵蚀隧洞" || type == kInstanceEcho)
        if (auto restarted = relic_bag_on_start(type, attempts, 5)) return *restarted;
    return true;
}

// Looks for the full-bag notice up to `probes` times, 0.1 s apart, because it may appear a moment
// after the start click; 5 probes pause 4 times. Returns no value if the bag is not full,
// otherwise the result of dismantling and starting over.
std::optional<bool> Instance::relic_bag_on_start(const std::string& type, int attempts, int probes) {
    bool full = false;
    for (int i = 0; i < probes && !full; ++i) {
        full = static_cast<bool>(ctx_.facade.find_element(kBagFull, "text", finds::containing()));
        if (!full && i + 1 < probes) ctx_.clock.sleep(0.1);
    }
    if (!full) return std::nullopt;
    ctx_.logger.info(tr("检测到背包内遗器已满，准备进行分解"));
    ctx_.facade.click_element(kConfirm, "image", finds::image(0.9));
    ctx_.clock.sleep(0.5);
    // The left side runs first, so only a dismantling that succeeded counts as a restart. The
    // limit is needed because start_instance can come back here if the bag is full again, which
    // would otherwise recurse without end.
    if (!Relicset(ctx_).run() || ++bag_restarts_ > kMaxBagRestarts) {
        bag_full_notice();
        return false;
    }
    ctx_.logger.info(tr("遗器分解完成"));
    ctx_.logger.info(tr("切换到指南界面"));
    ctx_.screen.change_to("guide3", 3);
    ctx_.clock.sleep(1);
    // Dismantling led away from the team screen, so the way in starts again at the guide.
    if (!prepare_instance(type, get_current_instance_name(type))) return false;
    return start_instance(type, attempts);
}

// Returns true for a win and false for a fight to be treated as lost, which run() may follow by
// entering again. It throws where another try is not wanted: on a timeout, or when a full bag
// cannot be emptied.
bool Instance::wait_fight(int num, double timeout) {
    ctx_.logger.info(tr("进入战斗"));
    // Gives the previous result screen time to go; otherwise the fight_again button just clicked
    // could be read as the end of this fight. The timeout starts counting after this pause.
    ctx_.clock.sleep(5);
    const double start = ctx_.clock.monotonic();
    const std::string hotkey = ctx_.config.get_string("hotkey_auto_battle", "v");
    // Either end of the fight, both looked for on one capture.
    auto fight_end_shows = [&] {
        if (ctx_.facade.find_element(kFightAgain, "image", finds::image(0.88))) return true;
        FindOptions stored = finds::image(0.9);
        stored.take_screenshot = false;
        return ctx_.facade.find_element(kFightFail, "image", stored).found();
    };
    platform::UntilWait fight;
    while (ctx_.clock.monotonic() - start < timeout) {
        if (ctx_.facade.find_element(kFightAgain, "image", finds::image(0.88))) {
            fight.reached();
            ctx_.logger.info(tr("战斗完成"));
            ctx_.logger.info(fill(tr("第{num}次副本完成"), {{"num", instance_str(num)}}));
            return true;
        }
        if (ctx_.facade.find_element(kFightFail, "image", finds::image(0.9))) {
            fight.reached();
            ctx_.logger.info(tr("战斗失败"));
            ctx_.logger.info(tr("获取剩余体力并重新计算轮次"));
            return false;
        }
        // A connection dialog stops the fight until confirmed; after a relogin the fight is gone.
        const ConnectionDialog dialog = ctx_.screen.close_connection_dialog();
        if (dialog == ConnectionDialog::relogin) {
            ctx_.logger.warning(tr("登录状态已失效，本次战斗按失败处理"));
            return false;
        }
        // Once the connection is retried, the fight's end is checked again straight away, without
        // the pause at the end of the loop.
        if (dialog == ConnectionDialog::retry) continue;
        // The hotkey is pressed only while the corner indicator shows that auto battle is off. The
        // search for a fallen character is skipped in a round that presses it.
        if (ctx_.config.get_bool("auto_battle_detect_enable", false) &&
            ctx_.facade.find_element(kNotAuto, "image", finds::image(0.9, 1, kAutoIndicator))) {
            ctx_.logger.info(tr("尝试开启自动战斗"));
            ctx_.facade.press_key(hotkey);
        } else if (ctx_.facade.find_element("已处于无法战斗状态", "text", finds::containing())) {
            ctx_.logger.info(tr("队伍中存在无法战斗的角色，尝试继续战斗。"));
            ctx_.facade.click_element(kConfirm, "image", finds::image(0.9));
        }
        // Looks three times within a round, because the notice may be slow to appear. After a
        // successful dismantling the fight is reported as lost, so run() takes its failure path;
        // otherwise the exception ends the run.
        for (int i = 0; i < 3; ++i) {
            if (ctx_.facade.find_element(kBagFull, "text", finds::containing())) {
                fight.reached();
                ctx_.logger.info(tr("检测到背包内遗器已满，准备进行分解"));
                ctx_.facade.click_element(kConfirm, "image", finds::image(0.9));
                ctx_.clock.sleep(0.5);
                if (!Relicset(ctx_).run()) {
                    bag_full_notice();
                    throw std::runtime_error(tr("背包已满且无可分解的低星遗器"));
                }
                ctx_.logger.info(tr("战斗中检测到遗器已满并完成分解，返回战斗失败状态"));
                return false;
            }
            if (i < 2) ctx_.clock.sleep(0.1);
        }
        fight.missed();
        // Between two probes the fight's end is looked at again as soon as a new frame may show
        // it; the next probe then reads it.
        platform::pause_until(ctx_.clock, 2, platform::kLookAgainStep, [&] {
            if (fight_end_shows()) return true;
            fight.missed();
            return false;
        });
    }
    ctx_.logger.error(tr("战斗超时"));
    throw std::runtime_error(tr("战斗超时"));
}

// Starts the next fight from the result screen, without going through the guide or the team screen
// again. Echo of war asks for a confirmation first.
void Instance::start_instance_again(const std::string& type) {
    ctx_.facade.click_element(kFightAgain, "image", finds::image(0.88, 10));
    if (type == kInstanceEcho) {
        ctx_.clock.sleep(1);
        ctx_.facade.click_element(kConfirm, "image", finds::image(0.9));
    }
}

// Expects the result screen of the last win. Dismantling comes last, after the wait for the main
// screen, and only for the types listed here; its result does not change that of the run.
void Instance::complete_run(const std::string& type) {
    ctx_.clock.sleep(1);
    ctx_.facade.click_element(kFightExit, "image", finds::image(0.9, 10));
    ctx_.clock.sleep(4);
    ctx_.facade.press_key("esc");
    ctx_.clock.sleep(2);
    ctx_.screen.wait_for_screen_change("main");
    ctx_.clock.sleep(2);
    if ((type == "侵蚀隧洞" || type == kOrnament || type == kInstanceEcho) &&
        ctx_.config.get_bool("break_down_level_four_relicset", false))
        Relicset(ctx_).run();
}

// The teleport button is looked for only if the anchor was found and clicked. False lets the
// caller try the next anchor image.
bool Instance::try_anchor(const std::string& path) {
    return ctx_.facade.click_element(path, "image", finds::image(SPACE_ANCHOR_SIMILARITY, 2)) &&
           ctx_.facade.click_element("传送", "text", finds::text({}, 10));
}

// Teleports to a space anchor before the first run. Both anchor images are tried on the map that
// opens first, then on the one opened from the simulated universe. If that fails too, the run goes
// on without healing.
void Instance::heal_teams() {
    ctx_.logger.hr(tr("正在寻找传送锚点"), 2);
    ctx_.screen.change_to("map");
    if (try_anchor(kAnchor1) || try_anchor(kAnchor2)) return;
    ctx_.logger.info(tr("未找到传送锚点，传送至模拟宇宙再试"));
    ctx_.screen.change_to("universe_main");
    ctx_.screen.change_to("map");
    if (!try_anchor(kAnchor1)) try_anchor(kAnchor2);
}

}  // namespace kv
