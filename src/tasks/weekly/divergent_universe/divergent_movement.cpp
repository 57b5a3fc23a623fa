// The divergent universe's movement inside a stage: the battle stage, the stage end's search for
// the door, the door approach and the event stage, steered by the detection model's boxes of
// event objects and of the door.

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/weekly/divergent_universe/divergent_universe.h"
#include "tasks/weekly/divergent_universe/held_keys.h"

namespace kv {

using divergent::HeldKeys;

namespace {

const char* const kModel = "./assets/model/divergent.onnx";
const std::string kFIcon = "./assets/images/screen/divergent_universe/f.png";
const std::string kDoorLabel = "./assets/images/screen/divergent_universe/door.png";
const std::string kMovementPrompt = "./assets/images/share/base/F.png";
const std::string kEnemy = "./assets/images/screen/divergent_universe/enemy.png";

const cv::Rect kFIconRegion{1078, 595, 37, 37};
const cv::Rect kLabelRegion{1205, 589, 193, 49};
const cv::Rect kDoorLabelRegion{1146, 585, 57, 57};
const cv::Rect kPromptRegion{998, 473, 392, 296};
const cv::Rect kEnemyRegion{675, 41, 274, 37};

// Growth of the event box that counts as getting closer within one check window: an area of 10000
// has to reach 10800.
constexpr double kGrowth = 1.08;

// Door and event searches share one model and differ only in target_class.
nlohmann::json model_target(const std::string& cls) {
    return {{"model_path", kModel}, {"names", nlohmann::json::array({"door", "event"})}, {"target_class", cls}};
}

// Integer division drops a half pixel: edges 100 and 201 give 150.
int center_x(const Box& b) {
    return (b.top_left.x + b.bottom_right.x) / 2;
}

}  // namespace

// ---- detection and geometry ----

bool DivergentUniverse::check_model() {
    // The error_code overload keeps a file system error from throwing; such an error is then
    // treated like a missing model, with a warning and false.
    std::error_code ec;
    if (std::filesystem::exists(kModel, ec)) return true;
    ctx_.logger.warning(fill(tr("未找到模型文件 {path}，差分宇宙将无法识别随意门和事件，需要它们的关卡无法完成"),
                             {{"path", kModel}}));
    return false;
}

// Returns all event boxes, possibly none, for find_closest_event to choose from.
std::vector<Box> DivergentUniverse::detect_events() {
    FindOptions o;
    o.threshold = 0.2;
    return ctx_.facade.find_element(model_target("event"), "yolo_with_multiple_targets", o).boxes;
}

std::optional<Box> DivergentUniverse::detect_random_door() {
    FindOptions o;
    // A very low threshold, far below the 0.2 for events: even weak detections count as a door.
    // The callers confirm the real door by its label before interacting.
    o.threshold = 0.01;
    return ctx_.facade.find_element(model_target("door"), "yolo", o).box;
}

// Compares horizontal distance only. The strict comparison keeps the first of two equals: with the
// centre at 960, boxes centred at 900 and 1020 are both 60 away and the earlier one wins. An empty
// list gives no box.
std::optional<Box> DivergentUniverse::find_closest_event(const std::vector<Box>& events, int screen_center_x) {
    std::optional<Box> best;
    int best_distance = 0;
    for (const Box& e : events) {
        const int d = std::abs(center_x(e) - screen_center_x);
        if (!best || d < best_distance) {
            best = e;
            best_distance = d;
        }
    }
    return best;
}

// Swapped corners give 0 instead of a negative or falsely positive area, and the product is formed
// in 64 bits. Corners (10,10) and (110,60) give 5000.
long long DivergentUniverse::calculate_area(cv::Point top_left, cv::Point bottom_right) {
    const long long w = std::max(0, bottom_right.x - top_left.x);
    const long long h = std::max(0, bottom_right.y - top_left.y);
    return w * h;
}

DivergentUniverse::Client DivergentUniverse::client() {
    const auto shot = ctx_.facade.take_screenshot({}, std::nullopt, true);
    Client c;
    if (!shot) return c;
    // The captured width is divided by the scale to match the coordinates of the boxes: 2880 at a
    // scale of 1.5 becomes 1920. A scale of zero or less counts as 1, and without a capture the
    // default Client is returned.
    const double scale = shot->scale_factor > 0 ? shot->scale_factor : 1.0;
    c.left = shot->position.left;
    c.width = static_cast<int>(std::lround(shot->position.width / scale));
    return c;
}

// ---- shared steps ----

bool DivergentUniverse::loot_pickup_applies(std::string* matched) {
    // The prompt alone is not enough, since other things can be picked with the same key; the
    // label text must name loot too. matched is written only on success, straight after the search
    // that set it.
    if (!find_image(kMovementPrompt, 0.9, 1, kPromptRegion)) return false;
    if (!find_text(nlohmann::json::array({"战利品", "混沌药箱"}), kLabelRegion, true)) return false;
    *matched = ctx_.facade.matched_text().value_or("");
    return true;
}

void DivergentUniverse::loot_pickup_if_shown() {
    std::string matched;
    // Checks the screen again even if the caller has just done so, and does nothing when the
    // prompt is gone.
    if (!loot_pickup_applies(&matched)) return;
    ctx_.logger.info(fill(tr("检测到{text}，尝试点击"), {{"text", matched}}));
    ctx_.facade.press_key("f");
    sleep(2);
    popup_sweep();
}

void DivergentUniverse::attack_and_sweep() {
    ctx_.facade.press_mouse();
    sleep(2);
    popup_sweep();
}

bool DivergentUniverse::door(bool stable) {
    return process_random_door(stable);
}

// ---- battle stage ----

void DivergentUniverse::process_battle_stage() {
    const bool stable = stable_mode();
    // The vanished stage icon is the sign of a fight. It is tested again after the popup sweep
    // because a popup can hide the icon as well; if it is back by then, no fight has started.
    const auto attack_until_fight = [this] {
        ctx_.logger.info(tr("尝试进入战斗"));
        for (int i = 0; i < 5; ++i) {
            ctx_.facade.press_mouse();
            sleep(0.5);
            if (!stage_icon_shown()) break;
        }
        popup_sweep();
        return !stage_icon_shown();
    };
    // Each attempt walks forward, then attacks, then attacks once more after a step with s. A
    // failed attempt re-enters the stage before the next.
    for (int attempt = 0; attempt < 3 && !run_expired(); ++attempt) {
        sleep(2);
        {
            // The inner block bounds the walk. Nothing in it releases w or shift by name; that is
            // left to the end of keys' lifetime, before the loot check and the attacks.
            HeldKeys keys(ctx_.facade);
            keys.hold("w");
            sleep(0.2);
            if (!stable) keys.hold("shift");
            const double until = ctx_.clock.monotonic() + 3;
            bool seen = false;
            // Walks on for up to 3 seconds while looking for an enemy. The result only shortens
            // the walk and picks the log line; the attack follows in both cases.
            while (ctx_.clock.monotonic() < until) {
                if (find_image(kEnemy, 0.9, 1, kEnemyRegion)) {
                    seen = true;
                    break;
                }
            }
            ctx_.logger.info(seen ? tr("检测到敌对目标") : tr("未检测到敌对目标"));
            sleep(0.8);
        }
        std::string matched;
        // A loot prompt here means the walk ended at a pickup, so it is taken and the attempt is
        // spent on re-entering instead of attacking.
        if (loot_pickup_applies(&matched)) {
            loot_pickup_if_shown();
            process_re_enter();
            continue;
        }
        if (attack_until_fight()) {
            process_stage = true;
            return;
        }
        ctx_.facade.press_key("s");
        if (attack_until_fight()) {
            process_stage = true;
            return;
        }
        process_re_enter();
    }
    ctx_.logger.info(tr("多次尝试进入战斗失败"));
    // Set even though no fight began, so that check_stage goes on to the door search instead of
    // leaving the stage idle.
    process_stage = true;
}

// ---- stage end: the search for the door ----

void DivergentUniverse::process_battle_stage_finish() {
    sleep(2);
    // Cleared first, so check_stage does not start this search again for the same stage unless
    // another step sets the flag.
    process_stage = false;
    // Searches for the door from a series of positions and returns at the first success. Between
    // the looks it clears loot and obstacles, shifts sideways or re-enters the stage. If the last
    // position fails too, the stage is left.
    loot_pickup_if_shown();
    if (door(false)) return;
    std::string matched;
    // A second prompt after the first pickup is handled with a re-entry, which is followed by
    // another look for the door.
    if (loot_pickup_applies(&matched)) {
        loot_pickup_if_shown();
        process_re_enter();
        if (door(false)) return;
    }
    attack_and_sweep();
    if (door(false)) return;
    auto& f = ctx_.facade;
    f.press_key("a", 0.5);
    sleep(0.2);
    f.press_key("w", 0.5);
    if (door(false)) return;
    attack_and_sweep();
    process_re_enter();
    f.press_key("w", 2);
    if (door(false)) return;
    // The half seconds of d and a cancel each other out, leaving one second of w, taken on a line
    // shifted to the side.
    const auto side_step = [&] {
        f.press_key("d", 0.5);
        sleep(0.2);
        f.press_key("w", 1);
        sleep(0.2);
        f.press_key("a", 0.5);
    };
    side_step();
    if (door(false)) return;
    attack_and_sweep();
    process_re_enter();
    f.press_key("w", 2);
    // The remaining looks use the stable approach: short taps and a longer limit instead of held
    // keys.
    if (door(true)) return;
    f.press_key("a", 0.5);
    sleep(0.2);
    f.press_key("w", 0.5);
    if (door(true)) return;
    side_step();
    if (door(true)) return;
    process_leave();
}

// ---- the door approach ----

bool DivergentUniverse::process_random_door(bool stable, double timeout) {
    // The setting can only strengthen the argument: with stable mode on, a caller's false is
    // overridden, while a caller's true holds regardless of the setting.
    if (stable_mode()) stable = true;
    auto door_box = detect_random_door();
    if (!door_box) {
        ctx_.logger.debug(tr("未检测到随意门"));
        return false;
    }
    const Client c = client();
    const int centre = c.center_x();
    HeldKeys keys(ctx_.facade);

    // The door counts as centred within a tenth of the width to either side. At width 1920 that is
    // 192, so with the centre at 960 box centres from 768 to 1152 pass.
    const int align = c.width / 10;
    if (std::abs(center_x(*door_box) - centre) <= align) {
        ctx_.logger.debug(tr("随意门已在屏幕中间"));
    } else {
        const bool left = center_x(*door_box) < centre;
        const std::string key = left ? "a" : "d";
        ctx_.logger.debug(fill(tr("随意门在屏幕{side}，正在调整位置"), {{"side", left ? tr("左边") : tr("右边")}}));
        // Turning has 10 seconds. Running out of time is not a failure: the approach below starts
        // anyway and corrects the direction on the way. Losing sight of the door does end the
        // attempt.
        const double until = ctx_.clock.monotonic() + 10;
        if (!stable) keys.hold(key);
        while (ctx_.clock.monotonic() < until) {
            if (stable) ctx_.facade.press_key(key, 0.15);
            else sleep(0.1);
            door_box = detect_random_door();
            if (!door_box) return false;
            if (std::abs(center_x(*door_box) - centre) <= align) {
                ctx_.logger.debug(tr("随意门已调整到屏幕中间"));
                break;
            }
        }
        keys.release(key);
    }

    // The tolerance while walking: 128 pixels in stable mode and 160 otherwise, at width 1920.
    const int steer = stable ? c.width / 15 : c.width / 12;
    if (!stable) keys.hold("w");
    // Stable mode moves in short taps and covers ground more slowly, so it gets 60 seconds in
    // place of the caller's timeout.
    const double limit = stable ? 60 : timeout;
    const double started = ctx_.clock.monotonic();
    while (ctx_.clock.monotonic() - started < limit && !run_expired()) {
        if (find_image(kFIcon, 0.9, 1, kFIconRegion)) {
            ctx_.logger.debug(tr("检测到F交互图标"));
            // Walking stops before the label is checked, so the character does not run past the
            // prompt. If the prompt belongs to something else, walking resumes for half a second
            // to get away from it.
            if (!stable) keys.release("w");
            if (find_image(kDoorLabel, 0.9, 1, kDoorLabelRegion)) {
                for (int i = 0; i < 5; ++i) ctx_.facade.press_key("f");
                sleep(2);
                // If the stage icon is still there after the key presses, the door was not
                // entered. Otherwise stage_finish tells check_stage that a new header is expected.
                if (stage_icon_shown()) return false;
                stage_finish = true;
                ctx_.logger.info(tr("成功进入随意门"));
                return true;
            }
            if (!stable) keys.hold("w");
            sleep(0.5);
        }
        door_box = detect_random_door();
        if (!door_box) return false;
        const int x = center_x(*door_box);
        // With the centre at 960 and a tolerance of 160, a door at 700 is 260 off and gets a tap
        // on a. Without stable mode w stays held, so the tap bends the path instead of stopping
        // it.
        if (std::abs(x - centre) > steer) {
            const std::string key = x < centre ? "a" : "d";
            if (stable) {
                keys.hold("w");
                ctx_.facade.press_key(key, 0.15);
                keys.release("w");
            } else {
                ctx_.facade.press_key(key, 0.15);
            }
        } else if (stable) {
            ctx_.facade.press_key("w", 0.2);
        }
    }
    return false;
}

// ---- the event stage ----

bool DivergentUniverse::approach_event(bool stable, bool* entered_door, int timeouts) {
    // Returns true once an event was interacted with. False means either a timeout or, with
    // *entered_door set, that the door was taken instead. Only true is ever written to
    // *entered_door, so the caller has to start it at false.
    const Client c = client();
    const int centre = c.center_x();
    const int steer = c.width / 15;
    HeldKeys keys(ctx_.facade);
    if (!stable) keys.hold("w");
    double started = ctx_.clock.monotonic();
    const double limit = stable ? 60 : 15;
    double window = ctx_.clock.monotonic();
    // The box area at the start of the current 2-second window; comparing it with the latest area
    // shows whether the character is getting closer.
    std::optional<long long> start_area;
    std::optional<long long> latest_area;
    // Set when the interaction icon or the door is seen, not by the a and d taps. It suppresses
    // the obstacle attack for the current window.
    bool steered = false;
    while (ctx_.clock.monotonic() - started < limit && !run_expired()) {
        if (find_image(kFIcon, 0.9, 1, kFIconRegion)) {
            steered = true;
            ctx_.logger.debug(tr("检测到F交互图标"));
            if (!stable) keys.release("w");
            if (find_text("事件", kLabelRegion, true)) {
                ctx_.facade.press_key("f");
                sleep(2);
                const double waiting = ctx_.clock.monotonic();
                // An event can lead through choice screens and fights, hence the long limit of
                // 1800 seconds. Dialogs, choice screens and auto battle are handled one per round
                // until the stage icon returns.
                while (ctx_.clock.monotonic() - waiting < 1800 && !run_expired()) {
                    if (close_connection_dialog() || check_click_close() || check_title() || check_auto_battle()) {
                        sleep(2);
                        continue;
                    }
                    if (stage_icon_shown()) break;
                    sleep(2);
                }
                // Also reached when the wait runs out or the run expires, so true does not prove
                // that the event was finished.
                return true;
            }
            if (!stable) keys.hold("w");
            sleep(0.5);
        }
        const auto events = detect_events();
        if (!events.empty()) {
            const Box closest = *find_closest_event(events, centre);
            // Kept across frames without a detection, so the window check then works with the last
            // area seen.
            latest_area = calculate_area(closest.top_left, closest.bottom_right);
            if (!start_area) start_area = latest_area;
            const int x = center_x(closest);
            if (std::abs(x - centre) > steer) {
                const std::string key = x < centre ? "a" : "d";
                if (stable) {
                    keys.hold("w");
                    ctx_.facade.press_key(key, 0.15);
                    keys.release("w");
                } else {
                    ctx_.facade.press_key(key, 0.15);
                }
            } else if (stable) {
                ctx_.facade.press_key("w", 0.2);
            }
        } else if (timeouts > 1 && detect_random_door()) {
            // Reached only when no event is visible and at least two approaches have already timed
            // out; the door is then taken as the way on.
            steered = true;
            // The door approach holds and releases its own keys.
            keys.release("w");
            if (process_random_door()) {
                ctx_.logger.info(tr("中断事件处理，已检测到随意门并成功进入"));
                *entered_door = true;
                return false;
            }
            if (!stable) keys.hold("w");
        }
        // Every 2 seconds the progress is judged. From 10000 to 10900 counts as growth, to 10500
        // does not. If no event was ever seen there are no areas, which also counts as no growth.
        if (ctx_.clock.monotonic() - window >= 2) {
            const bool grown = start_area && latest_area && *latest_area >= *start_area * kGrowth;
            std::string ratio = "N/A";
            // Guards the division: a missing or zero starting area is logged as N/A.
            if (start_area && *start_area != 0 && latest_area) {
                char buf[32];
                std::snprintf(buf, sizeof buf, "%.3f", static_cast<double>(*latest_area) / *start_area);
                ratio = buf;
            }
            ctx_.logger.debug(fill(tr("事件区域面积增长检测 - 起始值: {start}, 最新值: {latest}, 增长率: {ratio}, 是否满足增长条件: {ok}"),
                                   {{"start", start_area ? std::to_string(*start_area) : "None"},
                                    {"latest", latest_area ? std::to_string(*latest_area) : "None"},
                                    {"ratio", ratio},
                                    {"ok", grown ? "True" : "False"}}));
            // No growth and no prompt or door in the window suggests that something blocks the
            // way, so it is attacked.
            if (!steered && !grown) {
                ctx_.logger.info(tr("可能遇到可破坏物遮挡，尝试攻击"));
                if (!stable) keys.release("w");
                ctx_.facade.press_mouse();
                sleep(2);
                // A swept popup restarts the time limit. Otherwise started moves 2 seconds ahead,
                // so the pause after the attack does not use up the approach time.
                if (popup_sweep()) started = ctx_.clock.monotonic();
                else started += 2;
                if (!stable) keys.hold("w");
            }
            window = ctx_.clock.monotonic();
            // The latest area becomes the baseline of the next window, so growth is measured per
            // window and not since the beginning.
            start_area = latest_area;
            steered = false;
        }
    }
    return false;
}

void DivergentUniverse::process_event_stage() {
    const bool stable = stable_mode();
    // passes counts finished interactions, timeouts the failed approaches in a row. Five of the
    // former or three of the latter end in leaving the stage.
    int passes = 0;
    int timeouts = 0;
    while (passes < 5) {
        if (run_expired()) return;
        ctx_.logger.info(fill(tr("事件处理第 {n}/5 轮（超时重试 {t}/3）"),
                              {{"n", std::to_string(passes + 1)}, {"t", std::to_string(timeouts)}}));
        sleep(4);
        auto events = detect_events();
        // Two short walks forward give hidden events a chance to come into view before the stage
        // counts as done.
        for (int i = 0; i < 2 && events.empty(); ++i) {
            ctx_.logger.info(tr("未检测到任何事件，尝试向前移动后重试"));
            ctx_.facade.press_key("w", 1);
            events = detect_events();
        }
        if (events.empty()) {
            ctx_.logger.info(tr("未检测到任何事件，事件处理完成"));
            // No events left: check_stage sees this flag on its next call and starts the door
            // search.
            process_stage = true;
            return;
        }
        // Taken before turning and approaching, because the boxes change on the way; a count of 1
        // later means that the event just handled was the only one seen.
        const std::size_t count = events.size();
        ctx_.logger.info(fill(tr("检测到 {count} 个事件"), {{"count", std::to_string(count)}}));

        const Client c = client();
        const int centre = c.center_x();
        const int align = c.width / 12;
        // Holds a value here, as an empty list has returned above.
        auto closest = find_closest_event(events, centre);
        if (std::abs(center_x(*closest) - centre) <= align) {
            ctx_.logger.debug(tr("事件已在屏幕中间"));
        } else {
            const bool left = center_x(*closest) < centre;
            const std::string key = left ? "a" : "d";
            ctx_.logger.debug(fill(tr("事件在屏幕{side}，正在调整位置"), {{"side", left ? tr("左边") : tr("右边")}}));
            // Lives in this branch only, so the turning key is not carried into approach_event,
            // which holds keys of its own.
            HeldKeys keys(ctx_.facade);
            if (!stable) keys.hold(key);
            const double until = ctx_.clock.monotonic() + 10;
            while (ctx_.clock.monotonic() < until) {
                if (stable) ctx_.facade.press_key(key, 0.15);
                else sleep(0.1);
                // If the events drop out of view the turning stops, but the approach is still
                // tried.
                closest = find_closest_event(detect_events(), centre);
                if (!closest) break;
                if (std::abs(center_x(*closest) - centre) <= align) {
                    ctx_.logger.debug(tr("事件已调整到屏幕中间"));
                    break;
                }
            }
        }

        bool entered_door = false;
        const bool interacted = approach_event(stable, &entered_door, timeouts);
        if (entered_door) return;
        if (interacted) {
            ctx_.logger.info(tr("事件交互成功"));
            // With the only event done, the door is the next goal and is tried directly. If that
            // fails, the stage is re-entered and the next pass looks for events again.
            if (count == 1) {
                sleep(2);
                if (detect_random_door() && process_random_door(false, 10)) {
                    ctx_.logger.info(tr("中断事件处理，已检测到随意门并成功进入"));
                    return;
                }
            }
            process_re_enter();
            ++passes;
            // A success resets the count, so only consecutive timeouts lead to leaving.
            timeouts = 0;
            continue;
        }
        ++timeouts;
        if (timeouts >= 3) {
            ctx_.logger.info(tr("事件连续超时3次，尝试离开关卡"));
            process_leave();
            return;
        }
        ctx_.logger.info(fill(tr("事件超时（第 {t}/3 次），重新进入关卡重试"), {{"t", std::to_string(timeouts)}}));
        // Before the retry, loot and breakable objects that may have blocked the way are cleared.
        loot_pickup_if_shown();
        sleep(1);
        attack_and_sweep();
        process_re_enter();
    }
    ctx_.logger.info(tr("事件处理超过5轮，尝试离开关卡"));
    process_leave();
}

}  // namespace kv
