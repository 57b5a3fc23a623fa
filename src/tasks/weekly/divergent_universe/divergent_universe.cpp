// The divergent universe's run frame: one run with its notification and the reward and score
// steps around it, the start of a run (variant, difficulty, team), the run loop with its pop-up
// checks, the result page, leaving and re-entering a run, and the runner's three entries.

#include "tasks/weekly/divergent_universe/divergent_universe.h"

#include <cmath>
#include <stdexcept>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/ocr/ocr.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"
#include "tasks/base/finds.h"
#include "tasks/base/on_screen.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/power/build_target.h"
#include "tasks/power/power.h"
#include "utils/date.h"

namespace kv {

namespace {

// The image paths are templates for find_image and click_image. The match threshold is chosen at
// each call, 0.9 for most and 0.8 for the close prompt and the empty team slot.
const std::string kDivergentRedMark = "./assets/images/share/base/RedExclamationMark.png";
const std::string kDivergentClaimAll = "./assets/images/zh_CN/universe/one_key_receive.png";
const std::string kDivergentClickClose = "./assets/images/zh_CN/base/click_close.png";
const std::string kDivergentConfirm = "./assets/images/zh_CN/base/confirm.png";
const std::string kDivergentNotAuto = "./assets/images/share/base/not_auto.png";
const std::string kDivergentPrompt = "./assets/images/share/base/F.png";
const std::string kStageIcon = "./assets/images/screen/divergent_universe/stage.png";
const std::string kAstronomical = "./assets/images/screen/divergent_universe/astronomical.png";
const std::string kStart = "./assets/images/screen/divergent_universe/start.png";
const std::string kDivergentEmptySlot = "./assets/images/share/universe/empty_character_slot.png";

// Rectangles are x, y, width, height. They are passed on through divergent_crop_of, so they are
// reference coordinates and not raw client pixels.
const cv::Rect kModeButtons{39, 215, 748, 597};
const cv::Rect kPauseMenu{1238, 859, 562, 165};
const cv::Rect kDivergentPromptRegion{998, 473, 392, 296};
const cv::Rect kStageIconRegion{33, 52, 68, 60};
const cv::Rect kCloseRegion{816, 778, 284, 298};
const cv::Rect kReturnRegion{573, 947, 792, 85};
const cv::Rect kDivergentNotAutoRegion{0, 903, 144, 120};
const cv::Rect kTeamStrip{1098, 922, 375, 96};
const cv::Rect kPresetRegion{6, 8, 578, 168};
// Added to the corner (6, 8) in choose_team, this gives the point (266, 183).
const cv::Point kDivergentFirstPreset{260, 175};  // from the corner of kPresetRegion
const cv::Rect kThresholdText{1616, 822, 92, 32};
const cv::Rect kThresholdOff{1492, 868, 75, 39};
const cv::Rect kDivergentRewardMark{0, 877, 422, 202};
const cv::Rect kDivergentImmersifier{1623, 40, 162, 52};
const cv::Rect kMailed{33, 911, 397, 103};
const cv::Rect kDivergentScore{182, 977, 209, 43};
// One click area per difficulty, indexed by level - 1. choose_level must reject anything outside 1
// to 6 before it indexes here.
const cv::Rect kLevels[6] = {{94, 145, 67, 68}, {93, 253, 68, 68}, {92, 362, 68, 67},
                             {94, 469, 67, 67}, {93, 580, 68, 64}, {93, 689, 68, 64}};

// Serves both as the key into the instance_names setting and as the type that build target entries
// are compared with, so the text must match both exactly.
const char* const kDivergentOrnament = "饰品提取";

Crop divergent_crop_of(const cv::Rect& r) {
    return finds::region(r.x, r.y, r.width, r.height);
}

// An empty string is refused, so a count that could not be read never passes as a number. Signs,
// spaces and decimal points fail as well.
bool divergent_all_digits(const std::string& s) {
    return !s.empty() && s.find_first_not_of("0123456789") == std::string::npos;
}

// Text made up of blanks alone comes back empty. For " 7 " the first and last kept positions are
// both 1, so the length is 1 - 1 + 1 = 1 and the result is "7".
std::string divergent_trim(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

std::string divergent_str(long long v) {
    return std::to_string(v);
}

// A configured level as a whole number; 0 (no level) for anything else.
long long level_of(const nlohmann::json& v) {
    if (v.is_number_integer()) return v.get<long long>();
    if (v.is_number_float()) {
        const double d = v.get<double>();
        // The finite and range tests come before the cast because casting a double that does not
        // fit is undefined. 3.0 becomes 3, while 2.5 falls through to 0 and is later refused by
        // choose_level.
        if (std::isfinite(d) && d == std::floor(d) && std::abs(d) < 1e9) return static_cast<long long>(d);
    }
    return 0;
}

}  // namespace

// A hook that is left empty means the built-in step is used, so callers can replace single steps
// without supplying the rest.
DivergentUniverse::DivergentUniverse(TaskContext& ctx, Hooks hooks) : ctx_(ctx), hooks_(std::move(hooks)) {
    reset_fields();
}

// ---- small helpers ----

void DivergentUniverse::reset_fields() {
    // Runs at construction and at the top of each loop(), so one run's outcome does not leak into
    // the next. The timers and last_run_started_ are left alone on purpose: run() sets them before
    // loop() is entered, and clearing them here would lose the start time.
    screenshot.reset();
    result.reset();
    current_stage.clear();
    process_stage = end_loop = stage_finish = unsupported_area = logged_out = false;
}

// Returns true when a dialog was dealt with. A relogin also sets logged_out, which stays set until
// reset_fields() and makes run_expired() true, so nested checks stop as well.
bool DivergentUniverse::close_connection_dialog() {
    const ConnectionDialog dialog = ctx_.screen.close_connection_dialog();
    if (dialog == ConnectionDialog::relogin) logged_out = true;
    return dialog != ConnectionDialog::none;
}

void DivergentUniverse::sleep(double seconds) {
    ctx_.clock.sleep(seconds);
}

// The rectangle itself is the target here; nothing is searched for on the screen before the click.
bool DivergentUniverse::click_region(const cv::Rect& r) {
    const Crop c = divergent_crop_of(r);
    return ctx_.facade.click_element(nlohmann::json::array({c.x, c.y, c.w, c.h}), "crop", finds::text());
}

bool DivergentUniverse::click_text(const nlohmann::json& targets, const cv::Rect& r, bool include, int attempts,
                                   double delay) {
    return ctx_.facade.click_element(targets, "text", finds::text(divergent_crop_of(r), attempts, include, delay));
}

bool DivergentUniverse::find_text(const nlohmann::json& targets, const cv::Rect& r, bool include, int attempts) {
    return ctx_.facade.find_element(targets, "text", finds::text(divergent_crop_of(r), attempts, include)).found();
}

// Without a region, a default Crop is passed on instead of a converted rectangle.
bool DivergentUniverse::click_image(const std::string& path, double threshold, int attempts,
                                    const std::optional<cv::Rect>& r) {
    return ctx_.facade.click_element(path, "image",
                                     finds::image(threshold, attempts, r ? divergent_crop_of(*r) : Crop{}));
}

std::optional<Box> DivergentUniverse::find_image(const std::string& path, double threshold, int attempts,
                                                 const std::optional<cv::Rect>& r) {
    return ctx_.facade
        .find_element(path, "image", finds::image(threshold, attempts, r ? divergent_crop_of(*r) : Crop{}))
        .box;
}

// The capture has to come first, since perform_ocr() takes no image and works on what the facade
// holds. The texts are copied out, so the caller's list does not depend on later reads.
std::vector<std::string> DivergentUniverse::ocr_lines(const cv::Rect& r) {
    ctx_.facade.take_screenshot(divergent_crop_of(r), std::nullopt, true);
    ctx_.facade.perform_ocr();
    std::vector<std::string> out;
    for (const auto& line : ctx_.facade.ocr_result()) out.push_back(line.text);
    return out;
}

bool DivergentUniverse::stage_icon_shown() {
    return find_image(kStageIcon, 0.9, 1, kStageIconRegion).has_value();
}

// True after a lost login or once the loop has run longer than the limit. While loop_started_ is
// empty, outside loop(), the time part cannot trigger and only logged_out counts.
bool DivergentUniverse::run_expired() const {
    return logged_out || (loop_started_ && ctx_.clock.monotonic() - *loop_started_ > LOOP_LIMIT_SECONDS);
}

// Either setting is enough on its own; both default to off.
bool DivergentUniverse::stable_mode() const {
    return ctx_.config.get_bool("cloud_game_enable", false) ||
           ctx_.config.get_bool("weekly_divergent_stable_mode", false);
}

// The result says whether a hook was present and ran, not whether it succeeded. Callers use false
// as the sign to run the built-in step.
bool DivergentUniverse::run_hook(const std::function<void(DivergentUniverse&)>& hook) {
    if (!hook) return false;
    hook(*this);
    return true;
}

// Handles one pop-up per round, trying check_title() only when there was nothing to close, and
// stops at the first round that finds neither. The round limit and run_expired() keep a pop-up
// that will not go away from holding the sweep forever.
bool DivergentUniverse::popup_sweep() {
    bool handled = false;
    for (int round = 0; round < MAX_SWEEP_ROUNDS && !run_expired(); ++round) {
        if (!check_click_close() && !check_title()) break;
        handled = true;
        sleep(2);
    }
    return handled;
}

// ---- one run with its follow-up ----

bool DivergentUniverse::start() {
    // The reward and score steps follow whether or not the run was won, and their outcome does not
    // change the return value, which reports the run alone.
    ctx_.logger.hr(tr("准备差分宇宙"), 0);
    const bool won = run();
    std::string message;
    std::string level = "error";
    if (won) {
        message = tr("差分宇宙已完成");
        level = "all";
    } else if (unsupported_area) {
        message = tr("差分宇宙未完成") + "\n" + tr("遇到暂不支持的区域");
    } else {
        message = tr("差分宇宙未完成");
    }
    // The stored picture comes from the result page, taken by _check_battle_result(). A run that
    // never reached a readable result has none, so the message goes out without passing one.
    if (screenshot && !screenshot->empty()) Base::send_notification_with_screenshot(ctx_, message, level, *screenshot);
    else Base::send_notification_with_screenshot(ctx_, message, level);
    // Dropped once sent. In the endless mode the next pass may fail before loop() resets the
    // fields, and its failure message would then carry this run's picture.
    screenshot.reset();

    // The outcome matters further down: the ornament step is only considered when a reward was
    // really claimed in this pass.
    const bool claimed = hooks_.get_reward ? hooks_.get_reward(*this) : get_reward();
    const double stamp = ctx_.config.get_double("weekly_divergent_timestamp", 0);
    const int hour = static_cast<int>(ctx_.config.get_int("refresh_hour", 4));
    // The stamp is written only when the score is full or its reward was mailed. Until then a
    // later start() compares the same old stamp again.
    if (Date::is_next_mon_x_am(ctx_.clock, stamp, hour)) {
        if (hooks_.check_divergent_universe_score) hooks_.check_divergent_universe_score(*this);
        else check_divergent_universe_score();
    }
    // The settings' "自动执行饰品提取" of the divergent universe; universe_bonus_enable belongs to the
    // outside universe tool's own reward step.
    if (claimed && ctx_.config.get_bool("weekly_divergent_bonus_enable", false)) {
        if (!run_hook(hooks_.process_ornament)) process_ornament();
    }
    ctx_.logger.hr(tr("完成"), 2);
    return won;
}

bool DivergentUniverse::check_divergent_universe_score() {
    // Returns true when this week's score needs no more work, and stores the time in that case. An
    // unreadable or incomplete score returns false and leaves the stamp untouched. The wait comes
    // first because the regions below belong to the main page.
    ctx_.screen.wait_for_screen_change("divergent_main");
    if (find_text("奖励已由邮件发放", kMailed, true)) {
        ctx_.logger.info(tr("检测到积分奖励已由邮件发放，跳过积分检查"));
        ctx_.config.set_value("weekly_divergent_timestamp", ctx_.clock.now());
        return true;
    }
    const std::optional<std::string> text =
        ctx_.facade.get_single_line_text(divergent_crop_of(kDivergentScore), std::nullopt, 3);
    if (!text) {
        ctx_.logger.warning(tr("未识别到差分宇宙积分"));
        return false;
    }
    std::vector<std::string> parts;
    // Splits at each slash. "8000/14000" has its slash at 4, so the first part is "8000", the
    // search resumes at 5 and the rest is "14000". Text without a slash yields one part and
    // "1/2/3" yields three; both are refused below.
    for (std::size_t start = 0;;) {
        const std::size_t slash = text->find('/', start);
        parts.push_back(text->substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    // Accepting only the known maximum values catches misread digits that would still look like a
    // valid number.
    const bool readable = parts.size() == 2 && divergent_all_digits(parts[0]) && divergent_all_digits(parts[1]) &&
                          (parts[1] == "12000" || parts[1] == "14000" || parts[1] == "18000");
    if (!readable) {
        ctx_.logger.warning(fill(tr("无法解析差分宇宙积分: {text}"), {{"text", *text}}));
        return false;
    }
    ctx_.logger.info(fill(tr("差分宇宙积分：{score} / {max}"), {{"score", parts[0]}, {"max", parts[1]}}));
    // Comparing the strings is enough, as both are known to be plain digits.
    if (parts[0] != parts[1]) return false;
    ctx_.config.set_value("weekly_divergent_timestamp", ctx_.clock.now());
    ctx_.logger.info(fill(tr("已达到最高积分 {max}，记录时间"), {{"max", parts[1]}}));
    return true;
}

bool DivergentUniverse::run() {
    // Cleared first so that a failed start leaves it false; run_divergent_universe_endless()
    // counts such passes.
    last_run_started_ = false;
    check_model();  // said before the run starts; the run goes on without the model
    // The run's time counts from here: the start of the run, not of the loop that ends it.
    run_started_ = ctx_.clock.monotonic();
    if (!start_war(ctx_.config.get_string("weekly_divergent_type", "normal"))) {
        // No run is under way, so its start time must not be picked up by a later loop().
        run_started_.reset();
        return false;
    }
    last_run_started_ = true;
    return loop();
}

bool DivergentUniverse::get_reward() {
    ctx_.logger.info(tr("开始领取奖励"));
    // The red mark is the sign that something can be claimed. Without it the method returns false
    // at once, which also keeps start() from going on to the ornament step.
    if (!click_image(kDivergentRedMark, 0.9, 1, kDivergentRewardMark)) return false;
    if (!click_image(kDivergentClaimAll, 0.9, 10)) return false;
    if (!find_image(kDivergentClickClose, 0.8, 10)) return false;
    sleep(2);
    // Sent while the reward window is still open; the click that closes it comes only afterwards.
    Base::send_notification_with_screenshot(
        ctx_, notify_template(ctx_.config, "SimulatedUniverseRewardClaimed", tr("模拟宇宙奖励已领取")), "all");
    click_image(kDivergentClickClose, 0.8, 10);
    sleep(1);
    ctx_.facade.press_key("esc");
    return true;
}

void DivergentUniverse::process_ornament() {
    ctx_.screen.change_to("guide3");
    const auto text = ctx_.facade.get_single_line_text(divergent_crop_of(kDivergentImmersifier),
                                                       std::vector<std::string>{"+", "米"}, 3);
    // For "7/12" the slash is at 1 and the part before it is "7". Missing text or text without
    // "/12" gives an empty string, which the digit check below turns into an error.
    const std::size_t slash = text ? text->find("/12") : std::string::npos;
    const std::string before = slash == std::string::npos ? std::string() : divergent_trim(text->substr(0, slash));
    // The length limit keeps std::stoi in range: six digits reach at most 999999, whereas a long
    // misread row of digits would make it throw.
    if (!divergent_all_digits(before) || before.size() > 6) {
        ctx_.logger.error(tr("沉浸器数量识别失败"));
        return;
    }
    const int count = std::stoi(before);
    ctx_.logger.info(fill(tr("沉浸器: {count}/12"), {{"count", divergent_str(count)}}));
    if (count == 0) return;

    std::string instance;
    // The configured instance is the starting value. A setting of the wrong shape, or an entry
    // that is not a string, leaves the name empty instead of failing.
    const auto names = ctx_.config.get_value("instance_names", nlohmann::json::object());
    if (names.is_object())
        if (const auto it = names.find(kDivergentOrnament); it != names.end() && it->is_string())
            instance = divergent_trim(it->get<std::string>());
    // A build target overrides the configured instance, and the first entry of the ornament type
    // wins. If the lookup throws, the error is logged and the configured name is still used.
    if (ctx_.config.get_bool("build_target_enable", false)) {
        try {
            const auto instances = hooks_.build_target_instances ? hooks_.build_target_instances()
                                                                 : BuildTarget::get_target_instances(ctx_);
            for (const auto& [type, name] : instances) {
                if (type != kDivergentOrnament) continue;
                instance = name;
                ctx_.logger.info(fill(tr("使用培养目标副本: {name}"), {{"name", name}}));
                break;
            }
        } catch (const std::exception& e) {
            ctx_.logger.error(fill(tr("获取培养目标副本失败: {error}"), {{"error", e.what()}}));
        }
    }
    if (instance.empty()) {
        // An empty name would match any line of the instance list: nothing is extracted blindly.
        ctx_.logger.error(tr("未设置饰品提取副本，跳过饰品提取"));
        return;
    }
    if (hooks_.extract)
        hooks_.extract(kDivergentOrnament, instance);
    else
        Power(ctx_).process(kDivergentOrnament, instance, 0, true);
}

// ---- starting a run ----

bool DivergentUniverse::start_war(const std::string& type) {
    ctx_.logger.info(tr("开始「差分宇宙」"));
    ctx_.screen.change_to("divergent_mode_select");
    // An unsettled run has to be cleared before a new one can be set up. loop() is reused to work
    // through its result page back to the main page; its return value is not needed here. It also
    // resets the fields, as the new run's own loop() will do again.
    if (click_text("结束并结算", kModeButtons)) {
        ctx_.logger.warning(tr("检测到未结算的对局，放弃并结算中"));
        if (click_image(kDivergentConfirm, 0.9, 10)) loop();
    }
    // Any value other than "normal" selects the cycle mode; choose_level() makes the same split.
    if (type == "normal") {
        ctx_.logger.info(tr("选择常规演算"));
        ctx_.screen.change_to("divergent_mode_select_normal");
    } else {
        ctx_.logger.info(tr("选择周期演算"));
        ctx_.screen.change_to("divergent_mode_select_cycle");
    }
    // A setting that is not a whole number arrives as 0, which choose_level() refuses.
    const long long level = level_of(ctx_.config.get_value("weekly_divergent_level", 1));
    if (!choose_level(level, type)) {
        ctx_.logger.error(tr("选择关卡失败，结束任务"));
        return false;
    }
    choose_team();
    // The extra button is needed only for level 6 in the normal mode. choose_level() lowers a
    // cycle level 6 to 5 in its own copy, so level is still 6 here and the type must be tested
    // too.
    if (type == "normal" && level == 6 && !click_image(kAstronomical, 0.9, 10)) {
        ctx_.logger.error(tr("未找到进入星阶模式按钮，结束任务"));
        return false;
    }
    if (!click_image(kStart, 0.9, 10)) {
        ctx_.logger.error(tr("未找到开始对局按钮，结束任务"));
        return false;
    }
    sleep(1);
    // The confirmation may not appear, so it gets few attempts and a miss does not fail the start.
    click_image(kDivergentConfirm, 0.9, 4);
    ctx_.logger.info(tr("开始对局"));
    return true;
}

bool DivergentUniverse::choose_level(long long level, const std::string& type) {
    ctx_.logger.info(tr("选择关卡"));
    // Must stay ahead of the kLevels lookup, where a level of 0 would index -1.
    if (level < 1 || level > 6) {
        ctx_.logger.error(fill(tr("差分宇宙难度 {level} 无效，应为 1 到 6"), {{"level", divergent_str(level)}}));
        return false;
    }
    const bool cycle = type != "normal";
    // The cycle mode has no sixth choice of its own: 6 becomes 5, so kLevels[4] is clicked and the
    // log names 5.
    if (cycle && level == 6) {
        ctx_.logger.info(tr("周期演算不开启阈值协议，难度 6 视为难度 5"));
        level = 5;
    }
    if (!click_region(kLevels[level - 1])) return false;
    ctx_.logger.info(fill(tr("已选择难度 {level} 的关卡"), {{"level", divergent_str(level)}}));
    sleep(1);
    if (cycle) {
        // Clicks the switch until the text is gone, checking again before each click so that an
        // option already off is not touched. After ten clicks the method goes on regardless.
        for (int i = 0; i < 10 && find_text("阈值协议", kThresholdText); ++i) {
            click_region(kThresholdOff);
            sleep(1);
        }
    }
    return true;
}

void DivergentUniverse::choose_team() {
    // Counts the empty slots in the team strip and loads a preset only when exactly four are
    // found. With any other count, or none, the team is left as it stands.
    FindOptions count = finds::image(0.8, 1, divergent_crop_of(kTeamStrip));
    count.pixel_bgr = std::array<int, 3>{233, 233, 233};
    const auto counted = ctx_.facade.find_element(kDivergentEmptySlot, "image_count", count).count;
    if (counted && *counted == 4) {
        FindOptions same = count;
        // Reuses the capture the count was made on, so the click refers to the same picture.
        same.take_screenshot = false;
        const bool clicked = ctx_.facade.click_element(kDivergentEmptySlot, "image", same);
        if (clicked) {
            sleep(2);
            const bool preset = click_text("预设编队", kPresetRegion, false, 4, 0.5);
            if (preset) {
                sleep(1);
                // The first preset team: 260 and 175 reference pixels right of and below the
                // corner of the region read, placed in the client area as a whole-client capture
                // shows it (the capture of the region is no guide to the client's shape).
                const cv::Point preset = finds::on_screen(ctx_.facade, kPresetRegion.tl() + kDivergentFirstPreset);
                ctx_.facade.mouse_click(preset.x, preset.y);
                sleep(1);
                ctx_.facade.press_key("esc");
            }
        }
    }
    sleep(1);
}

// ---- the run loop ----

bool DivergentUniverse::loop() {
    // Without this reset, an end_loop left over from an earlier call would end the new loop on its
    // first pass.
    reset_fields();
    loop_started_ = ctx_.clock.monotonic();
    // The local copy serves this loop's own arithmetic, while the member lets run_expired() apply
    // the same limit inside nested checks. Each return below clears the member, so that no old
    // start time makes later calls look expired.
    const double started = *loop_started_;
    while (true) {
        const double elapsed = ctx_.clock.monotonic() - started;
        if (elapsed > LOOP_LIMIT_SECONDS) {
            ctx_.logger.error(tr("差分宇宙主循环超时（120分钟），强制退出"));
            loop_started_.reset();
            run_started_.reset();
            return false;
        }
        // The stage is handled before the pop-up checks, and it may itself find the login lost;
        // the dialog check is then skipped.
        check_stage();
        // A connection dialog holds the run until confirmed; after a relogin the game has left the run.
        const bool closed = !logged_out && close_connection_dialog();
        if (logged_out) {
            ctx_.logger.error(tr("登录状态已失效，差分宇宙本次运行未完成"));
            loop_started_.reset();
            run_started_.reset();
            return false;
        }
        if (closed) continue;
        // The order counts, as the first check that acts ends the pass and the next starts without
        // the pause at the bottom. check_click_return() returns false after the result page, so
        // that the end_loop branch below is reached in the same pass.
        if (!run_expired() && (check_title() || check_auto_battle() || check_click_close() || check_click_return()))
            continue;
        // The login or the time may have run out during the checks. Going back to the top lets the
        // matching exit there log the reason and clear the timers.
        if (run_expired()) continue;
        if (end_loop) {
            // Taken now, after the pass that ended the run (elapsed is from before that pass).
            const double run_start = run_started_.value_or(started);
            run_started_.reset();
            // Whole seconds, split for the log: 3725 gives 3725 / 60 = 62 minutes and 3725 % 60 =
            // 5 seconds.
            const long long seconds = static_cast<long long>(ctx_.clock.monotonic() - run_start);
            ctx_.logger.info(
                fill(tr("本次差分宇宙用时：{minutes} 分钟 {seconds} 秒"),
                     {{"minutes", divergent_str(seconds / 60)}, {"seconds", divergent_str(seconds % 60)}}));
            loop_started_.reset();
            sleep(4);
            ctx_.screen.wait_for_screen_change("divergent_main");
            ctx_.logger.info(tr("已返回差分宇宙首页"));
            // An unknown result counts as not won, so such a run is not recorded in the daily and
            // weekly counts.
            const bool won = result.value_or(false);
            if (won) {
                const auto counts = record_completed_run(ctx_.config, ctx_.logger, ctx_.clock);
                ctx_.logger.info(fill(
                    tr("已记录差分宇宙次数：今日 {daily} 次，本周 {weekly} 次"),
                    {{"daily", divergent_str(counts.at("daily"))}, {"weekly", divergent_str(counts.at("weekly"))}}));
            }
            return won;
        }
        // Reached only when no check acted and the run goes on.
        sleep(4);
    }
}

bool DivergentUniverse::check_auto_battle() {
    // Off unless configured. The key is pressed only while the "not auto" icon is seen, since
    // pressing it blindly could switch auto battle off again.
    if (!ctx_.config.get_bool("auto_battle_detect_enable", false)) return false;
    if (!find_image(kDivergentNotAuto, 0.9, 1, kDivergentNotAutoRegion)) return false;
    ctx_.logger.info(tr("尝试开启自动战斗"));
    ctx_.facade.press_key(ctx_.config.get_string("hotkey_auto_battle", "v"));
    return true;
}

bool DivergentUniverse::check_click_close() {
    if (!click_text(nlohmann::json::array({"点击空白处关闭", "点击领取今日补给"}), kCloseRegion, true)) return false;
    // Read straight after the click, because the next text search replaces the matched text.
    const std::string matched = ctx_.facade.matched_text().value_or("");
    ctx_.logger.info(fill(tr("检测到 “{text}” 的按钮，尝试点击"), {{"text", matched}}));
    return true;
}

bool DivergentUniverse::check_click_return() {
    // Deals with three different buttons and clicks only after it knows which one was found. The
    // first two return true to start a new pass; the result page ends the run.
    const auto found = ctx_.facade.find_element(nlohmann::json::array({"终止战斗并结算", "返回主界面", "确认结算"}),
                                                "text", finds::containing(divergent_crop_of(kReturnRegion)));
    if (!found.box) return false;
    const std::string matched = ctx_.facade.matched_text().value_or("");
    const Box box = *found.box;
    if (matched == "终止战斗并结算") {
        ctx_.logger.info(fill(tr("检测到 “{text}” 的按钮，尝试点击"), {{"text", matched}}));
        ctx_.facade.click_element_with_pos(box);
        sleep(2);
        // If no confirmation turns up, escape is pressed instead, and the next pass looks at the
        // screen afresh.
        if (!click_image(kDivergentConfirm, 0.9, 10)) ctx_.facade.press_key("esc");
        return true;
    }
    if (matched == "确认结算") {
        ctx_.logger.info(fill(tr("检测到 “{text}” 的按钮，尝试点击"), {{"text", matched}}));
        ctx_.facade.click_element_with_pos(box);
        return true;
    }
    // The result page.
    ctx_.logger.info(fill(tr("检测到 “{text}” 的按钮，尝试点击"), {{"text", matched}}));
    // The result must be read before the button is clicked, as the click leaves the page. The
    // position was saved above because this call runs a text search of its own.
    _check_battle_result();
    sleep(2);
    ctx_.facade.click_element_with_pos(box);
    if (result) {
        ctx_.logger.info(fill(tr("本次对局结果：{result}"), {{"result", *result ? tr("成功") : tr("失败")}}));
    } else {
        ctx_.logger.info(tr("本次对局结果：未知"));
    }
    // Set even when the result is unknown: the page itself shows that the run is over.
    end_loop = true;
    sleep(2);
    bool left = false;
    // Clicks until the button can no longer be found, which is taken as having left the page. With
    // two seconds after each click, thirty tries last at least a minute; running out only logs a
    // warning.
    for (int i = 0; i < 30; ++i) {
        if (!click_text("返回主界面", kReturnRegion, true)) {
            left = true;
            break;
        }
        ctx_.logger.info(fill(tr("检测到 “{text}” 的按钮，尝试点击"), {{"text", std::string("返回主界面")}}));
        sleep(2);
    }
    if (!left) ctx_.logger.warning(tr("多次点击返回主界面失败，请确认是否已成功返回主界面"));
    click_image(kDivergentConfirm, 0.9);
    // False although something was clicked: true would make loop() start another pass instead of
    // going on to its end_loop branch.
    return false;
}

void DivergentUniverse::_check_battle_result() {
    sleep(2);
    // When neither text is found, result stays empty, which the caller reports as unknown and
    // loop() treats as not won.
    if (!ctx_.facade.find_element(nlohmann::json::array({"探索成功", "探索中断"}), "text", finds::containing())
             .found())
        return;
    result = ctx_.facade.matched_text().value_or("") == "探索成功";
    // clone() gives the member its own pixels. A plain cv::Mat copy would share the buffer, and
    // the picture is needed until start() sends it.
    if (const auto shot = ctx_.facade.screenshot()) screenshot = shot->bgr_frame().clone();
}

// ---- leaving and re-entering ----

void DivergentUniverse::process_leave() {
    // Opens the pause menu and settles the run from there. stage_finish is set only if the settle
    // button does not show up within its attempts.
    ctx_.logger.info(tr("尝试离开当前关卡"));
    ctx_.facade.press_key("esc");
    if (click_text("结束并结算", kPauseMenu, false, 10)) {
        click_image(kDivergentConfirm, 0.9, 10);
    } else {
        stage_finish = true;
    }
}

void DivergentUniverse::process_re_enter() {
    ctx_.logger.info(tr("尝试重新进入当前关卡"));
    // Only a missing leave button leads to another attempt. Once the run has been left, a later
    // failure throws, because repeating the first step would no longer fit the screen. Three
    // misses are logged and the method returns normally.
    for (int attempt = 0; attempt < 3; ++attempt) {
        ctx_.facade.press_key("esc");
        if (!click_text("暂离", kPauseMenu, false, 10)) continue;
        ctx_.screen.wait_for_screen_change("main");
        // The prompt is optional. If it is absent, change_to() below has to find the way from the
        // main screen.
        if (find_image(kDivergentPrompt, 0.9, 1, kDivergentPromptRegion)) {
            ctx_.facade.press_key("f");
            ctx_.screen.wait_for_screen_change("divergent_main");
        }
        ctx_.screen.change_to("divergent_mode_select");
        if (!click_text("继续进度", kModeButtons)) throw std::runtime_error(tr("未找到继续进度按钮"));
        // The stage icon proves that the run is back on screen. It gets far more attempts than
        // other searches because the stage has to load first.
        if (!find_image(kStageIcon, 0.9, 120, kStageIconRegion)) throw std::runtime_error(tr("重新进入关卡失败"));
        return;
    }
    ctx_.logger.error(tr("多次尝试重新进入关卡失败"));
}

// ---- the runner's entries ----

bool run_divergent_universe(TaskContext& ctx, DivergentUniverse::Hooks hooks) {
    return DivergentUniverse(ctx, std::move(hooks)).start();
}

void run_divergent_universe_endless(TaskContext& ctx, DivergentUniverse::Hooks hooks) {
    DivergentUniverse universe(ctx, std::move(hooks));
    // The same object serves all passes, so last_run_started() can be asked after each one. The
    // loop has no normal exit and ends only by an exception.
    int unstarted = 0;
    while (true) {
        universe.start();
        // A run that started resets the count even if it was lost. Failing twice, starting once
        // and failing again gives 1, 2, 0, 1, so only failures in a row reach the limit.
        unstarted = universe.last_run_started() ? 0 : unstarted + 1;
        if (unstarted >= DivergentUniverse::MAX_UNSTARTED_PASSES)
            throw std::runtime_error(tr("连续3次无法开始差分宇宙对局，结束任务"));
    }
}

bool run_divergent_universe_takeover(TaskContext& ctx, DivergentUniverse::Hooks hooks) {
    DivergentUniverse universe(ctx, std::move(hooks));
    // Joins a run already in progress, so the start steps are skipped. The notification, reward
    // and score steps belong to start() and do not happen here either.
    universe.check_model();
    return universe.loop();
}

}  // namespace kv
