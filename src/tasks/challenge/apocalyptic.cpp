/*
 * Runs the Apocalyptic mode on top of WeeklyChallenge by supplying the steps that differ on its
 * screens. prepare() opens the mode and stops early when the stars are already full;
 * start_challenge() then takes a level through team selection, start and battle, with a second try
 * after a lost battle. Team and buff steps first locate a node's label and then search a box
 * anchored at that corner, so they depend on the capture the node search left behind.
 * check_fight() reads the result screens and tells whether the node was won.
 */
#include "tasks/challenge/apocalyptic.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "module/automation/game_facade.h"
#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"

namespace kv::challenge {
namespace {

// Regions are x, y, width and height in pixels of the 1920x1080 reference frame; reference_crop
// converts them for a find.
constexpr Region kModeEntry{274, 419, 670, 741};
constexpr Region kModePane{689, 285, 970, 474};
constexpr Region kTitle{0, 1, 552, 212};
constexpr Region kNodes{755, 203, 1014, 544};
constexpr Region kNodeOne{963, 209, 798, 252};
constexpr Region kChangeTeam{1624, 804, 292, 68};
constexpr Region kReset{1280, 115, 215, 59};
constexpr Region kSwitch{617, 432, 1294, 510};
constexpr Region kCharacterList{30, 110, 550, 850};
constexpr Region kMessageBox{855, 784, 211, 41};
// Size, in reference pixels, of the box searched from a node's corner for its team and plus
// images.
constexpr int kNodeW = 792, kNodeH = 254;

}  // namespace

// Static because the constructor passes the result to the base class before this object exists.
// The values are positional and must keep WeeklyLayout's field order.
WeeklyLayout Apocalyptic::layout() {
    return {"apocalyptic_timestamp", "apocalyptic", {330, 90, 1562, 1060}, true, "purefiction/star.png",
            0.5, {95, 198, 255}, 278, 123, {24, 769, 221, 138}};
}

Apocalyptic::Apocalyptic(TaskContext& ctx, ChallengeTeam team1, ChallengeTeam team2, LevelRange level_range)
    : WeeklyChallenge(ctx, "末日幻影", 12, layout(), std::move(team1), std::move(team2), level_range) {}

// True means the mode's level screen is open. False covers a failed step as well as full stars,
// and only the latter saves the timestamp.
bool Apocalyptic::prepare() {
    ctx_.screen.change_to("guide4");
    if (!click_text("日幻影", kModeEntry, 10, true)) return false;
    sleep(1);
    if (!find_text("日幻影", kModePane, 10, true)) return false;
    // Uses the lines read by the find just above, so another text find placed between them would
    // change what is checked.
    if (check_star_in_ocr_results(ctx_.facade.ocr_result())) {
        save_timestamp_into_config();
        return false;
    }
    sleep(1);
    // Still the same reading: the button is looked up without a new capture, so this has to stay
    // ahead of the next find.
    if (!click_text_on_last_reading("传送", false)) return false;
    sleep(2);
    // This notice and the level choice below may be absent; a miss on either just moves on.
    if (find_text("已更新", std::nullopt, 10, true)) {
        click_text("前往挑战", std::nullopt, 10, true);
        sleep(2);
    }
    if (find_text("选择最高解锁关卡", std::nullopt, 1, true)) {
        if (FindResult three = ctx_.facade.find_element("03", "text", options(std::nullopt, 1)); three.box) {
            // Only this run's copy: the configuration keeps its range.
            level_range_ = range_after_highest_unlocked(level_range_);
            // Both corners of the box are the label's top left, so the click point is that corner
            // and not the middle of "03".
            ctx_.facade.click_element_with_pos(Box{three.box->top_left, three.box->top_left});
        }
        sleep(2);
    }
    // Moving the pointer to the title also confirms that the expected screen has opened.
    return move_to_text("日幻影", kTitle, 20, true);
}

void Apocalyptic::on_three_stars(int level) {
    click_label(level);
    sleep(0.5);
}

// The pop-up about all levels having three stars gets one look and is closed if present; the wait
// for the mode's screen follows in both cases.
void Apocalyptic::after_cleared(int) {
    sleep(3);
    if (find_text("3星通关所有", std::nullopt, 1, true)) {
        click_text("确认", std::nullopt, 10, true);
        ctx_.facade.press_key("esc");
    }
    sleep(2);
    ctx_.screen.wait_for_screen_change("apocalyptic");
}

// Makes up to max_retries searches with no pause of its own and returns the label's corner in
// client pixels. Zero retries give no result.
std::optional<ClientPoint> Apocalyptic::find_node(const std::string& text, int max_retries) {
    for (int pass = 0; pass < max_retries; ++pass)
        if (auto corner = find_in_region(text, kNodes, true)) return corner;
    return std::nullopt;
}

// On a client 1280 wide, a corner at x 640 is 0.5 of the width, while dividing by 1920 would give
// 0.333. The node search must still be the latest capture when this runs, since client_size reads
// the current screenshot.
Crop Apocalyptic::at_node(ClientPoint corner, int w, int h) const {
    // The corner is in client pixels of the node search's capture, so it is divided by that
    // client's size (not by 1920 x 1080, which is wrong on any other client).
    return crop_at_client_point(corner, client_size(reference_crop(kNodes)), w, h);
}

// Counterpart of click_image for a crop already expressed in client fractions, as at_node returns,
// where click_image takes a reference region.
bool Apocalyptic::click_image_at(const std::string& path, double threshold, const Crop& crop, int attempts) {
    FindOptions o;
    o.crop = crop;
    o.threshold = threshold;
    o.max_retries = attempts;
    return ctx_.facade.click_element(image(path), "image", o);
}

// The first pass (true) resets and picks both teams and buffs; the second (false) only uses the
// switch button. Just a lost battle leads to the second pass: a failure in an earlier step returns
// false at once. max_level_ moves up to this level only after a win.
bool Apocalyptic::start_challenge(int level) {
    for (bool status : {true, false}) {
        ctx_.logger.info(fmt::format("开始挑战第{}层", level_label(level)));
        if (!click_label(level)) {
            ctx_.logger.error("点击关卡失败");
            return false;
        }
        // The change-team button is tried first, and the general challenge button only when that
        // one is not found.
        if (click_text("更换编队", kChangeTeam, 20, true)) {
            ctx_.logger.info("更换队伍");
        } else if (!click_text("前往挑战", std::nullopt, 20, true)) {
            ctx_.logger.error("前往挑战失败");
            return false;
        }
        if (!click_text("下一步", std::nullopt, 20, true) || !click_text("前往编队", std::nullopt, 20, true))
            return false;
        if (!prepare_level(status)) {
            ctx_.logger.error("配置队伍失败");
            return false;
        }
        if (!start_level()) {
            ctx_.logger.error("开始关卡失败");
            return false;
        }
        if (start_battle(status)) {
            max_level_ = level;
            ctx_.logger.info("战斗完成");
            return true;
        }
        ctx_.logger.error("战斗失败");
    }
    return false;
}

// With status false the selection made on the first pass is kept: the switch image is clicked and
// reset, characters and buffs are skipped. With status true the reset comes before the picks, and
// node one is filled before node two.
bool Apocalyptic::prepare_level(bool status) {
    if (!find_text("节点一", kNodeOne, 20, true)) return false;
    if (!status) {
        click_image("forgottenhall/switch.png", 0.8, kSwitch, 10);
        sleep(0.5);
        return true;
    }
    click_image("forgottenhall/reset.png", 0.8, kReset, 10);
    sleep(0.5);
    if (!select_characters(team1_, "team1") || !select_characters(team2_, "team2")) return false;
    if (!select_buff()) {
        ctx_.logger.error("选择buff失败");
        return false;
    }
    return true;
}

bool Apocalyptic::select_characters(const ChallengeTeam& team_config, const std::string& team_name) {
    const std::optional<ClientPoint> node = find_node(team_name.find("team1") != std::string::npos ? "节点一" : "节点二");
    if (!node) return false;
    sleep(0.5);
    if (!click_image_at("apocalyptic/team.png", 0.5, at_node(*node, kNodeW, kNodeH), 20)) return false;
    sleep(1);
    // This capture is what the portrait searches read, as they run with take_screenshot off.
    // Without it they would look at the capture of the team button search.
    ctx_.facade.take_screenshot(reference_crop(kCharacterList));
    // The first move puts the pointer on the list so that the wheel acts there; the second leaves
    // a fresh capture for the next portrait search.
    auto scroll_list = [&](int direction) {
        move_to_text("等级", std::nullopt, 1, true);
        scroll(26, direction);
        sleep(1);
        move_to_text("角色列表", std::nullopt, 1, true);
    };
    for (const TeamMember& member : team_config) {
        FindOptions in_capture = options(std::nullopt, 1, 0.7);
        in_capture.take_screenshot = false;
        const std::string portrait = image("share/character/" + member.id + ".png");
        // A portrait not in view gets one scroll down and a second search. After a hit the list is
        // scrolled back up, so the next member is again searched from the top; a second miss gives
        // up on the whole team.
        if (!ctx_.facade.click_element(portrait, "image", in_capture)) {
            scroll_list(-1);
            if (!ctx_.facade.click_element(portrait, "image", in_capture)) {
                ctx_.logger.error(fmt::format("没有找到角色{}", member.id));
                return false;
            }
            scroll_list(1);
        }
        sleep(0.5);
    }
    click_text("节点一", kNodeOne, 20, true);
    return true;
}

// For each node the plus image is searched inside that node's box, while the choose and confirm
// images are searched without a region.
bool Apocalyptic::select_buff() {
    for (const char* node_name : {"节点一", "节点二"}) {
        const std::optional<ClientPoint> node = find_node(node_name);
        if (!node) return false;
        if (!click_image_at("purefiction/plus.png", 0.8, at_node(*node, kNodeW, kNodeH), 10)) return false;
        if (!click_image("purefiction/choose.png", 0.8, std::nullopt, 10)) return false;
        const bool confirmed = click_image("purefiction/confirm.png", 0.8, std::nullopt, 10);
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        if (!confirmed && node_name == std::string("节点一")) return false;  // the last confirm is not checked
    }
    return true;
}

bool Apocalyptic::start_level() {
    if (!click_text("前往挑战", std::nullopt, 20, true)) return false;
    // The warning is optional, and its confirmation has to be clicked before the message box can
    // be dealt with.
    if (find_image("apocalyptic/warning.png", 0.9, std::nullopt, 10)) click_text("确认", std::nullopt, 20, true);
    ctx_.logger.info("开始挑战");
    click_message_box();
    return true;
}

// A missing box is logged but not reported to the caller, so start_level() still returns true and
// the run goes on.
void Apocalyptic::click_message_box() {
    if (find_text("处关闭", kMessageBox, 10, true)) {
        ctx_.facade.press_key("esc");
        sleep(1);
    } else {
        ctx_.logger.error("click error");
    }
}

// The box before the first fight is handled in start_level(); this handles the one that follows
// room 1, and other rooms just get the pause.
void Apocalyptic::after_room(int room) {
    sleep(0.5);
    if (room == 1) click_message_box();
}

// True means the node was won. The opening 5 seconds are not counted in the timeout, which is
// tested between rounds, so a round under way can run past it.
bool Apocalyptic::check_fight(double timeout) {
    sleep(5);
    const double start = ctx_.clock.monotonic();
    while (ctx_.clock.monotonic() - start < timeout) {
        // The next-node screen is tested before the back button because it has a back button too,
        // which the fail branch clicks.
        if (find_image("apocalyptic/next_node.png", 0.9, std::nullopt)) {
            if (find_image("purefiction/fail.png", 0.9, std::nullopt)) {
                click_image("apocalyptic/back.png", 0.8, std::nullopt, 10);
                return false;
            }
            click_image("apocalyptic/next_node.png", 0.9, std::nullopt);
            return true;
        }
        // Reached when no next node is offered. Without a fail image the result page is closed in
        // two steps, and the win counts only if the final back click lands.
        if (find_image("apocalyptic/back.png", 0.8, std::nullopt, 10)) {
            if (find_image("purefiction/fail.png", 0.9, std::nullopt)) {
                click_image("apocalyptic/back.png", 0.8, std::nullopt, 10);
                return false;
            }
            click_text("挑战结束", std::nullopt, 10, true);
            sleep(2);
            return click_image("apocalyptic/back.png", 0.8, std::nullopt, 10);
        }
        // No value means there was no dialog. True restarts the round at once, and false ends the
        // fight as lost.
        if (const auto goes_on = fight_after_connection_dialog()) {
            if (!*goes_on) return false;
            continue;
        }
        detect_auto_battle(0.8);
        sleep(2);
    }
    ctx_.logger.error("战斗超时");
    return false;
}

}  // namespace kv::challenge
