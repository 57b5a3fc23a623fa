/*
 * Puts a friend's character into the support slot before a fight by reading and clicking the
 * game's screens. borrow() runs the whole path: it checks the config, opens the support list, then
 * in each pass looks for the wanted friends, clicks one and confirms the choice. The steps hand
 * their state on through the screen and the facade's last matched text, so their order matters. A
 * support taken also closes the daily entry, after which later calls borrow nothing unless the
 * forcing option is on.
 */
#include "tasks/power/character.h"

#include <nlohmann/json.hpp>

#include "module/automation/client_region.h"
#include "module/automation/game_facade.h"
#include "module/config/config.h"
#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"

namespace kv {

namespace {

using finds::region;

const Crop kSupportStandard = region(966, 954, 176, 60);
const Crop kSupportOrnament = region(610, 864, 184, 64);
const Crop kListTitle = region(157, 22, 300, 81);
const Crop kListTitleAfterCancel = region(157, 22, 276, 81);
const Crop kPortraitArea = region(0, 0, 593, 1005);
const Crop kFullNotice = region(796, 84, 322, 270);
const Crop kFullStandard = region(1654, 506, 106, 108);
const Crop kFullOrnament = region(908, 794, 48, 46);
const Crop kJoinButton = region(1518, 960, 334, 61);
const Crop kLevelLabels = region(40, 152, 531, 809);
// Size of the strip holding a friend's name, in pixels of a 1920x1080 layout;
// find_character_and_click turns it into fractions of the client.
constexpr int kNameBoxWidth = 402, kNameBoxHeight = 43;
constexpr int kListScroll = 23;

const Crop& support_button(const std::string& type) {
    return type == "ornament" ? kSupportOrnament : kSupportStandard;
}

nlohmann::json character_crop_target(const Crop& c) {
    return nlohmann::json::array({c.x, c.y, c.w, c.h});
}

}  // namespace

// Nothing is borrowed while `borrow_enable` is off. With it on, either an open daily entry or
// `borrow_character_enable` is enough. A daily entry that is missing or not a boolean counts as
// closed.
bool Character::is_borrow_disabled(TaskContext& ctx) {
    if (!ctx.config.get_bool("borrow_enable", false)) return true;
    // `daily_tasks` is stored as an empty list between passes; only a map holds entries.
    const nlohmann::json daily = ctx.config.get_value("daily_tasks", nlohmann::json::object());
    // The checks run from left to right: the key must exist before [] reads it from a const
    // object, and get<bool>() throws on any other type.
    const bool open = daily.is_object() && daily.contains(DAILY_TASK) && daily[DAILY_TASK].is_boolean() &&
                      daily[DAILY_TASK].get<bool>();
    return !open && !ctx.config.get_bool("borrow_character_enable", false);
}

// Counts the list as open only once one of its two titles is read, so the portrait search does not
// start on the team screen.
bool Character::click_support_button(TaskContext& ctx, const std::string& type) {
    if (!ctx.facade.click_element("支援", "text", finds::text(support_button(type), 10))) {
        ctx.logger.error(tr("找不到支援按钮"));
        return false;
    }
    ctx.clock.sleep(1);
    if (!ctx.facade.find_element(nlohmann::json::array({"支援列表", "支援角色"}), "text", finds::text(kListTitle, 10))) {
        ctx.logger.error(tr("支援列表没有打开"));
        return false;
    }
    return true;
}

bool Character::find_character_and_click(TaskContext& ctx, const std::string& id, const std::string& friend_name,
                                         const ClientRegion& client) {
    const std::string path = "./assets/images/share/character/" + id + ".png";
    ctx.facade.take_screenshot(kPortraitArea);
    // The portrait area starts at the client's corner: a match relative to its capture, in
    // capture pixels, is an offset from that corner once turned into client pixels.
    const auto matches = ctx.facade.find_image_with_multiple_targets(path, 0.8, 0.9, true);
    for (const Box& match : matches) {
        const cv::Point top_left = client.to_client(match.top_left);
        const cv::Point bottom_right = client.to_client(match.bottom_right);
        // Without a friend name the first matching portrait is taken, whoever owns it. The click
        // needs screen pixels, so the client's corner is added: offset (30, 200) with the corner
        // at (100, 50) gives (130, 250).
        if (friend_name.empty()) {
            ctx.facade.click_element_with_pos(Box{top_left + client.corner(), bottom_right + client.corner()});
            ctx.clock.sleep(1);
            return true;
        }
        // The name is looked for in a strip that starts at the portrait's right edge, level with
        // its top. In a 1920x1080 client, a portrait from (100, 200) to (220, 320) gives x 220 to
        // 622 and y 200 to 243.
        const Crop name_box{static_cast<double>(bottom_right.x) / client.width,
                            static_cast<double>(top_left.y) / client.height, kNameBoxWidth / 1920.0,
                            kNameBoxHeight / 1080.0};
        if (ctx.facade.click_element(friend_name, "text", finds::containing(name_box))) {
            ctx.clock.sleep(1);
            return true;
        }
    }
    return false;
}

// The configured order is a priority within the visible page only: a later pair on this page wins
// over an earlier one that would show up after scrolling.
bool Character::find_and_select_support(TaskContext& ctx, const ClientRegion& client) {
    const nlohmann::json friends = ctx.config.get_value("borrow_friends", nlohmann::json::array());
    if (!friends.is_array()) {
        ctx.logger.warning(fill(tr("支援角色设置格式错误，跳过: {entry}"), {{"entry", friends.dump()}}));
        return false;
    }
    for (const auto& pair : friends) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
            ctx.logger.warning(fill(tr("支援角色设置格式错误，跳过: {entry}"), {{"entry", pair.dump()}}));
            continue;
        }
        const std::string id = pair[0].get<std::string>();
        // "None" marks an unused entry and is passed over without the warning a malformed one
        // gets.
        if (id == "None") continue;
        if (find_character_and_click(ctx, id, pair[1].get<std::string>(), client)) return true;
    }
    return false;
}

// Works on a copy of the map, so the change counts only once it is written back. A stored list or
// a map without the entry is left as it is.
void Character::complete_daily_task(TaskContext& ctx) {
    nlohmann::json daily = ctx.config.get_value("daily_tasks", nlohmann::json::object());
    if (!daily.is_object() || !daily.contains(DAILY_TASK)) return;
    daily[DAILY_TASK] = false;
    ctx.config.set_value("daily_tasks", daily);
}

bool Character::process_support_selection_result(TaskContext& ctx) {
    if (!ctx.facade.find_element(nlohmann::json::array({"解除支援", "取消"}), "text", finds::containing({}, 10)))
        return false;
    // The matched text tells which of the two words was found; it has to be read before the next
    // find or click replaces it.
    if (ctx.facade.matched_text() == "解除支援") {
        complete_daily_task(ctx);
        return true;
    }
    ctx.facade.click_element("取消", "text", finds::containing());
    ctx.clock.sleep(1);
    // Waits for the list title to return, so that the next pass does not search a closing dialog;
    // the result is not used.
    ctx.facade.find_element("支援列表", "text", finds::text(kListTitleAfterCancel, 10));
    return false;
}

// There is no join button step for this type: the click on the friend is the choice, and esc
// leaves the list. The last find serves as a wait and does not affect the return value.
bool Character::complete_ornament_borrow(TaskContext& ctx) {
    complete_daily_task(ctx);
    ctx.facade.press_key("esc");
    ctx.clock.sleep(1);
    ctx.facade.find_element("解除支援", "text", finds::text(kSupportOrnament, 10));
    return true;
}

bool Character::confirm_selection(TaskContext& ctx, const std::string& type) {
    if (type == "ornament") return complete_ornament_borrow(ctx);
    if (!ctx.facade.click_element(nlohmann::json::array({"入队", "确认"}), "text", finds::text(kJoinButton, 10))) {
        ctx.logger.error(tr("找不到入队按钮"));
        return false;
    }
    ctx.clock.sleep(1);
    return process_support_selection_result(ctx);
}

void Character::scroll_support_list(TaskContext& ctx) {
    // Moves the pointer onto a level label first, because the wheel acts on what lies under the
    // pointer.
    ClickOptions move;
    move.action = "move";
    ctx.facade.click_element("等级", "text", finds::containing(kLevelLabels), move);
    ctx.facade.mouse_scroll(kListScroll, -1, false);
    ctx.clock.sleep(0.5);
}

void Character::exit_support_list(TaskContext& ctx, const std::string& type) {
    ctx.facade.press_key("esc");
    ctx.clock.sleep(1);
    ctx.facade.find_element("支援", "text", finds::text(support_button(type), 10));
}

bool Character::borrow(TaskContext& ctx, const std::string& type) {
    if (is_borrow_disabled(ctx)) return true;
    if (!click_support_button(ctx, type)) return false;
    // The game client's region on the screen (the cloud page is at (0, 0)).
    const ClientRegion client = client_region_of_capture(ctx.facade.take_screenshot().get());
    const long long passes = ctx.config.get_int("borrow_scroll_times", 3);
    // A pass can end with no friend on view, with a full notice that gets closed, with a refused
    // choice, or with success. Only the first scrolls, and not after the last pass: three passes
    // scroll at most twice.
    for (long long pass = 1; pass <= passes; ++pass) {
        if (!find_and_select_support(ctx, client)) {
            if (pass < passes) scroll_support_list(ctx);
            continue;
        }
        if (ctx.facade.find_element("已满", "text", finds::containing(kFullNotice, 4, 0.5))) {
            ctx.facade.click_element(character_crop_target(type == "ornament" ? kFullOrnament : kFullStandard), "crop");
            continue;
        }
        if (confirm_selection(ctx, type)) return true;
    }
    ctx.logger.warning(tr("支援列表中没有找到要借用的角色"));
    exit_support_list(ctx, type);
    return false;
}

}  // namespace kv
