/*
 * Holds the operations that the challenge modes share: short find and click helpers over the
 * facade, character selection, fight watching and reward collection. Modes override the steps that
 * throw here and call the helpers with regions of the reference frame. Several helpers reuse the
 * facade's latest capture or text reading instead of taking a new one, so the order of finds
 * matters. max_level_ links the parts: a won level raises it, and the reward and notification code
 * reads it.
 */
#include "tasks/challenge/base_challenge.h"

#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/automation/client_region.h"
#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/ocr/ocr.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "module/notification/runner_notifications.h"
#include "module/screen/screen.h"
#include "platform/clock.h"
#include "tasks/base/base.h"

namespace kv::challenge {
namespace {

// The masked prepare_fight.png is scored as a similarity (higher is better); a squared
// difference of at most 200000 on the game's own cut corresponds to a close match. Chosen on the
// scene's cuts: the cut scores 1.0 on its own screen and below 0.6 on every other.
constexpr double PREPARE_FIGHT_SIMILARITY = 0.9;

// Regions are x, y, width and height in pixels of the 1920x1080 reference frame.
constexpr Region kTeamFrames{592, 556, 256, 424};
constexpr Region kBaseCharacterList{30, 115, 530, 810};
constexpr Region kPathSwitch{804, 8, 154, 294};
constexpr Region kBaseMessageBox{12, 731, 1904, 280};
constexpr Region kAutoBattle{0, 903, 144, 120};
constexpr Region kPrepareFight{0, 0, 300, 300};
constexpr Region kReceive{1081, 171, 500, 736};
constexpr Region kReadouts[] = {{253, 935, 100, 50}, {475, 937, 104, 44}, {707, 937, 94, 48}, {931, 939, 94, 50}};

// Being noreturn, it lets the bool steps below consist of this call alone, with no return
// statement.
[[noreturn]] void not_implemented(const char* step) {
    throw std::logic_error(fmt::format("challenge step {} is not implemented by this mode", step));
}

}  // namespace

// Paths are relative to the working directory: "purefiction/fail.png" becomes
// "./assets/images/purefiction/fail.png".
std::string image(const std::string& relative) { return "./assets/images/" + relative; }

BaseChallenge::BaseChallenge(TaskContext& ctx, std::string name, std::optional<int> total_star)
    : ctx_(ctx), name_(std::move(name)), total_star_(total_star) {
    // The settings are read once here, so a later change reaches only challenges built afterwards.
    // A value of another JSON type makes get throw out of the constructor.
    hotkey_technique_ = ctx_.config.get_value("hotkey_technique", "e").get<std::string>();
    hotkey_auto_battle_ = ctx_.config.get_value("hotkey_auto_battle", "v").get<std::string>();
    auto_battle_detect_enable_ = ctx_.config.get_value("auto_battle_detect_enable", true).get<bool>();
}

// These defaults throw instead of returning false, so a mode that lacks a step is not mistaken for
// a failed challenge.
bool BaseChallenge::prepare() { not_implemented("prepare"); }
bool BaseChallenge::start_challenges() { not_implemented("start_challenges"); }
bool BaseChallenge::start_challenge(int) { not_implemented("start_challenge"); }
bool BaseChallenge::prepare_level(bool) { not_implemented("prepare_level"); }
bool BaseChallenge::start_level() { not_implemented("start_level"); }
bool BaseChallenge::start_battle(bool) { not_implemented("start_battle"); }
bool BaseChallenge::check_fight(double) { not_implemented("check_fight"); }
void BaseChallenge::collect_rewards() { not_implemented("collect_rewards"); }

// ---- finds ----

FindOptions BaseChallenge::options(std::optional<Region> region, int attempts, std::optional<double> threshold,
                                   bool include) const {
    // Without a region the default crop stays. include is written only when true, which otherwise
    // leaves FindOptions's own default in place, while an absent threshold is passed on as absent.
    FindOptions o;
    if (region) o.crop = reference_crop(*region);
    o.max_retries = attempts;
    o.threshold = threshold;
    if (include) o.include = true;
    return o;
}

bool BaseChallenge::find_text(const std::string& text, std::optional<Region> region, int attempts, bool include) {
    return ctx_.facade.find_element(text, "text", options(region, attempts, std::nullopt, include)).found();
}

bool BaseChallenge::click_text(const std::string& text, std::optional<Region> region, int attempts, bool include) {
    return ctx_.facade.click_element(text, "text", options(region, attempts, std::nullopt, include));
}

// Goes through the click path with the action set to "move", so the pointer ends on the text
// without pressing it. The result tells whether the text was found.
bool BaseChallenge::move_to_text(const std::string& text, std::optional<Region> region, int attempts, bool include) {
    ClickOptions move;
    move.action = "move";
    return ctx_.facade.click_element(text, "text", options(region, attempts, std::nullopt, include), move);
}

// Searches the lines of the latest text reading, with neither a new capture nor new recognition. A
// single attempt is enough because the reading cannot change between tries, and the screen must
// still look as it did when it was read.
bool BaseChallenge::click_text_on_last_reading(const std::string& text, bool include) {
    FindOptions o = options(std::nullopt, 1, std::nullopt, include);
    o.need_ocr = false;
    o.take_screenshot = false;
    return ctx_.facade.click_element(text, "text", o);
}

bool BaseChallenge::find_image(const std::string& path, double threshold, std::optional<Region> region, int attempts) {
    return ctx_.facade.find_element(image(path), "image", options(region, attempts, threshold)).found();
}

bool BaseChallenge::click_image(const std::string& path, double threshold, std::optional<Region> region,
                                int attempts) {
    return ctx_.facade.click_element(image(path), "image", options(region, attempts, threshold));
}

// The crop has to be the one the current screenshot was taken with, since the client's size is
// worked out from the two together.
ClientSize BaseChallenge::client_size(const Crop& crop) const {
    const ClientRegion client = client_region_of_capture(ctx_.facade.screenshot().get(), crop);
    return {client.width, client.height};
}

void BaseChallenge::sleep(double seconds) { ctx_.clock.sleep(seconds); }

void BaseChallenge::scroll(int notches, int direction) { ctx_.facade.mouse_scroll(notches, direction, false); }

void BaseChallenge::save_timestamp(const std::string& key) { ctx_.config.save_timestamp(key); }

// The level reported is max_level_, so it must be up to date before the call. The send takes a
// fresh capture, so the picture shows the screen at this moment.
void BaseChallenge::notify_level(const std::string& template_name, const std::string& notification_level) {
    const std::string text = fill_notify_template(ctx_.config.get_value("notify_template", nlohmann::json::object()),
                                                  template_name, {{"name", name_}, {"level", std::to_string(max_level_)}});
    Base::send_notification_with_screenshot(ctx_, text, notification_level);
}

// ---- shared operations ----

bool BaseChallenge::check_star_in_ocr_results(const std::vector<OcrLine>& ocr_results) {
    // True only for a star line that is full. A partial count is logged and gives false, as does a
    // reading without a star line or a challenge without a star total.
    if (!total_star_) return false;
    std::vector<std::string> texts;
    texts.reserve(ocr_results.size());
    for (const OcrLine& line : ocr_results) texts.push_back(line.text);
    const std::optional<StarLine> line = find_star_line(texts, *total_star_);
    if (!line) return false;
    ctx_.logger.info(fmt::format("星数：{}", line->text));
    if (!line->full) return false;
    ctx_.logger.info(fmt::format("{}未刷新", name_));
    return true;
}

// Opens the team by its image and then clicks each member's portrait in the list. The portrait
// searches read the capture taken here or the one left by the last scroll, so no other capture may
// come between them.
bool BaseChallenge::select_characters(const ChallengeTeam& team_config, const std::string& team_image_path) {
    if (!ctx_.facade.click_element(team_image_path, "image", options(kTeamFrames, 10, 0.8))) return false;
    sleep(1);
    ctx_.facade.take_screenshot(reference_crop(kBaseCharacterList));
    auto scroll_list = [&](int direction) {
        move_to_text("等级", std::nullopt, 1, true);
        scroll(19, direction);
        sleep(0.5);
        move_to_text("角色列表", std::nullopt, 1, true);  // the capture the next search reads
    };
    for (const TeamMember& member : team_config) {
        FindOptions in_capture = options(std::nullopt, 1, 0.7);
        in_capture.take_screenshot = false;
        int scrolls = 0;
        while (!ctx_.facade.click_element(image("share/character/" + member.id + ".png"), "image", in_capture)) {
            // Up to five scrolls are made: the sixth failed search finds scrolls at 5 and gives
            // up, leaving the list scrolled down.
            if (scrolls > 4) {
                ctx_.logger.info(fmt::format("{}未找到", member.id));
                return false;
            }
            scroll_list(-1);
            ++scrolls;
        }
        // Undoes exactly the scrolls made for this member, three up after three down, so the next
        // search starts from the same place.
        for (int i = 0; i < scrolls; ++i) scroll_list(1);
        sleep(0.5);
    }
    sleep(0.5);
    // The path switch is not present for every selection, so it gets one attempt and a miss is
    // fine. The click goes 68 above the text, not on it.
    if (FindResult path = ctx_.facade.find_element("切换命途", "text", options(kPathSwitch, 1)); path.box) {
        ClickOptions above;
        above.offset = {0, -68};
        ctx_.facade.click_element_with_pos(*path.box, above);
        sleep(0.5);
    }
    return true;
}

// Allows 120 attempts for the box to appear. If it never does, esc is not pressed, as the key
// could act on whatever screen is showing instead.
void BaseChallenge::click_message_box() {
    if (!find_text("空白", kBaseMessageBox, 120, true)) return;
    sleep(1);
    ctx_.facade.press_key("esc");
    sleep(1);
}

// Plays the steps in the order technique_opening gives them. hold_key passes a duration to
// press_key, while press_key leaves the duration at its default.
void BaseChallenge::use_technique_and_attack_monster(const ChallengeTeam& team) {
    for (const OpeningStep& step : technique_opening(team, hotkey_technique_)) {
        switch (step.kind) {
            case OpeningStep::Kind::hold_key: ctx_.facade.press_key(step.key, step.seconds); break;
            case OpeningStep::Kind::press_key: ctx_.facade.press_key(step.key); break;
            case OpeningStep::Kind::wait: sleep(step.seconds); break;
            case OpeningStep::Kind::left_click: ctx_.facade.press_mouse(); break;
        }
    }
}

// ---- fights and rewards ----

bool BaseChallenge::prepare_fight_shown() {
    return find_image("purefiction/prepare_fight.png", PREPARE_FIGHT_SIMILARITY, kPrepareFight);
}

// The key is pressed only while the not-auto image is seen, so a fight already running on auto
// gets no key press.
void BaseChallenge::detect_auto_battle(double threshold) {
    if (!auto_battle_detect_enable_ || !find_image("share/base/not_auto.png", threshold, kAutoBattle)) return;
    ctx_.logger.info("尝试开启自动战斗");
    ctx_.facade.press_key(hotkey_auto_battle_);
}

// Three outcomes: no value when there is no dialog, true when the connection is being retried and
// the fight goes on, false when the login is lost. Only the last reaches the warning below.
std::optional<bool> BaseChallenge::fight_after_connection_dialog() {
    switch (ctx_.screen.close_connection_dialog()) {
        case ConnectionDialog::none:
            return std::nullopt;
        case ConnectionDialog::retry:
            return true;
        case ConnectionDialog::relogin:
            break;
    }
    ctx_.logger.warning(tr("登录状态已失效，本次战斗按失败处理"));
    return false;
}

// Polls the screen until the fight ends: true for a win, false for a loss, a lost login or a
// timeout. The 5 seconds before the clock starts are not part of the timeout.
bool BaseChallenge::watch_fight(double timeout, const FightWatch& watch) {
    ctx_.logger.info("进入战斗");
    sleep(5);
    const double start = ctx_.clock.monotonic();
    while (ctx_.clock.monotonic() - start < timeout) {
        if (prepare_fight_shown()) return true;
        // A back button alone does not tell how the fight ended. After 2 seconds for the page to
        // settle, the again image means a loss, the pause image means a fight to be abandoned, and
        // neither means a win.
        if (find_image("forgottenhall/back.png", watch.back_threshold, std::nullopt)) {
            sleep(2);
            if (find_image("forgottenhall/again.png", 0.9, std::nullopt)) {
                click_image("forgottenhall/back.png", watch.back_threshold, std::nullopt);
                return false;
            }
            // If the esc pressed for a downed character below brings up the pause page, a later
            // round catches it here, leaves through back and confirm, and counts the fight as
            // lost.
            if (watch.pause_and_readouts && find_image("forgottenhall/pause.png", 0.9, std::nullopt)) {
                click_image("forgottenhall/back.png", watch.back_threshold, std::nullopt);
                sleep(2);
                click_image("zh_CN/base/confirm.png", 0.9, std::nullopt, 10);
                return false;
            }
            click_image("forgottenhall/back.png", watch.back_threshold, std::nullopt);
            return true;
        }
        if (const auto goes_on = fight_after_connection_dialog()) {
            if (!*goes_on) return false;
            // Skips the 2 second pause and the auto-battle check, so the screen is looked at again
            // straight away.
            continue;
        }
        detect_auto_battle(watch.auto_threshold);
        if (watch.pause_and_readouts) {
            // A failed reading is logged and the watch continues, since the readouts are only an
            // extra check on the fight.
            try {
                for (const Region& readout : kReadouts) {
                    if (readout_shows_downed(ctx_.facade.get_single_line_text(reference_crop(readout), std::nullopt, 3))) {
                        ctx_.logger.info("检测到角色无法战斗");
                        ctx_.facade.press_key("esc");
                        // Leaves the readout loop only: one downed character is enough, and a
                        // second esc in the same round could undo the first.
                        break;
                    }
                }
            } catch (const std::exception& e) {
                ctx_.logger.error(fmt::format("角色无法战斗检测失败: {}", e.what()));
            }
        }
        sleep(2);
    }
    ctx_.logger.error("战斗超时");
    return false;
}

void BaseChallenge::collect_star_rewards(const std::string& timestamp_key, const std::string& screen,
                                         const Region& mark) {
    // With no level cleared nothing is saved, so the timestamp does not mark this run as done.
    if (max_level_ <= 0) return;
    // Saved before the claims, so it stays recorded even when the reward mark is not found and the
    // method returns early.
    save_timestamp(timestamp_key);
    sleep(2);
    ctx_.screen.wait_for_screen_change(screen);
    if (!click_image("share/base/RedExclamationMark.png", 0.9, mark, 5)) {
        ctx_.logger.error("领取星琼失败");
        notify_level("LevelClearedWithIssue", "error");
        return;
    }
    sleep(1);
    int claims = 0;
    // The count is tested first, so at the cap no further receive button is clicked. Normally the
    // loop ends when a search for the button finds none, which also covers a page with nothing to
    // claim.
    while (claims < MAX_REWARD_CLAIMS && click_image("forgottenhall/receive.png", 0.9, kReceive)) {
        ++claims;
        click_image("zh_CN/base/click_close.png", 0.9, std::nullopt, 10);
        sleep(1);
    }
    if (claims == MAX_REWARD_CLAIMS)
        ctx_.logger.warning(fmt::format("奖励领取已达 {} 次上限，停止领取", MAX_REWARD_CLAIMS));
    // Sent before esc, so the picture still shows the reward page.
    notify_level("LevelCleared", "all");
    ctx_.facade.press_key("esc");
    sleep(1);
}

}  // namespace kv::challenge
