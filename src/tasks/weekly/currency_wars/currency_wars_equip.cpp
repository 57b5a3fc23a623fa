// The strategies' item equipping: projectors, smelting, lucky tokens and the items of the
// aglaea and seele plans, dragged from the item bar onto the carry's board slot.

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/clock.h"
#include "tasks/base/finds.h"
#include "tasks/base/task_context.h"
#include "tasks/game/game_text.h"
#include "tasks/weekly/currency_wars/currency_wars.h"

namespace kv {

using namespace currency_wars;

namespace {

// Must stay above the paths built from it: objects at namespace scope in one source file are
// initialized in order of definition, and the lines below read this string while they are being
// constructed.
const std::string kItems = "./assets/images/share/aglaea/";
const std::string kShoe = kItems + "shoe.png";
const std::string kBoots = kItems + "boots.png";
const std::string kPropeller = kItems + "propeller.png";
const std::string kWrench = kItems + "wrench.png";
const std::string kStove = kItems + "stove.png";
const std::string kToken = kItems + "token.png";
const std::string kProjector = kItems + "projector.png";
const std::string kProjector2 = kItems + "projector2.png";
const std::string kFirestorm = kItems + "firestorm.png";
const std::string kChainsaw = kItems + "chainsaw.png";

// Builds the image path of a numbered item, so 7 gives the file e7.png in the folder above.
std::string basic_item(int n) {
    return kItems + "e" + std::to_string(n) + ".png";
}

// Pixel area x 1386 to 1900, y 93 to 703. find_item searches nowhere else, so an equal picture
// elsewhere on the screen is not taken for an item.
const cv::Rect kItemBar{1386, 93, 514, 610};
const cv::Rect kTokenOptions{534, 247, 1129, 45};
// The leftmost 153 pixels of the option strip above, with the same corner and height. It is the
// fallback click when no wanted option is offered.
const cv::Rect kTokenFirstOption{534, 247, 153, 45};

// Upper bounds for the loops below. try_equip does not report whether a drop took effect, so an
// item that stays in the bar would otherwise be dragged without end.
constexpr int kProjectorPasses = 5;
constexpr int kSmeltingPasses = 10;
constexpr int kAglaeaTokenPasses = 10;
constexpr int kSeeleTokenPasses = 5;
constexpr int kBootsPasses = 3;
constexpr int kShoePasses = 4;

}  // namespace

std::optional<Box> CurrencyWars::find_item(const std::string& path) {
    const auto& r = kItemBar;
    return ctx_.facade.find_element(path, "image", finds::image(0.9, 1, finds::region(r.x, r.y, r.width, r.height)))
        .box;
}

// Drags one box onto another and returns nothing, so the callers count an item as equipped once
// the drag has run. The target need not be a character: smelt drops the stove on another item. The
// pauses add up to six seconds per call, which sets the cost of each extra pass in the loops.
void CurrencyWars::try_equip(const Box& from, const Box& to) {
    sleep(2);
    ClickOptions down;
    down.action = "down";
    ctx_.facade.click_element_with_pos(from, down);
    // The button is released on every path, errors included.
    try {
        sleep(1);
        ClickOptions move;
        move.action = "move";
        ctx_.facade.click_element_with_pos(to, move);
        sleep(1);
        ClickOptions up;
        up.action = "up";
        ctx_.facade.click_element_with_pos(to, up);
    } catch (...) {
        ctx_.facade.mouse_up();
        throw;
    }
    sleep(2);
}

// Does nothing for a carry that already has three stars. Each pass looks the bar up again and
// prefers the kProjector2 image over the kProjector one; the loop ends as soon as neither is
// found.
void CurrencyWars::use_projectors(const Box& carry, bool three_star) {
    if (three_star) return;
    for (int pass = 0; pass < kProjectorPasses; ++pass) {
        if (const auto perfect = find_item(kProjector2)) {
            ctx_.logger.info(tr("检测到完美投影仪，尝试使用"));
            try_equip(*perfect, carry);
        } else if (const auto staff = find_item(kProjector)) {
            ctx_.logger.info(tr("检测到员工投影仪，尝试使用"));
            try_equip(*staff, carry);
        } else {
            return;
        }
    }
}

// Each pass drags the stove onto the first listed item present in the bar, so the order of the
// numbers is the order of use. A pass that finds none of them drags nothing and the next one looks
// again.
void CurrencyWars::smelt(const std::vector<int>& basic_items) {
    for (int pass = 0; pass < kSmeltingPasses; ++pass) {
        const auto stove = find_item(kStove);
        if (!stove) return;
        for (int n : basic_items) {
            const auto item = find_item(basic_item(n));
            if (!item) continue;
            ctx_.logger.info(tr("检测到冶金炉，尝试使用冶金炉"));
            try_equip(*stove, *item);
            sleep(2);
            // One use per pass: the stove has to be located again before the next drag.
            break;
        }
    }
}

// Works towards a shoe_count of 4, where boots count 2 and a single shoe 1, plus one propeller.
// The counts outlive the call, so a later call continues where this one stopped. The stages go
// from boots to smelting to single shoes, each skipped once the count is reached.
void CurrencyWars::equip_aglaea() {
    const auto carry = find_deployed_character_position("阿格莱雅");
    if (!carry) {
        ctx_.logger.warning(tr("未找到阿格莱雅位置，跳过装备阿格莱雅流程"));
        return;
    }
    use_projectors(*carry, has_aglaea_three_star);

    if (shoe_count < 4) {
        int boots_chosen = 0;
        for (int pass = 0; pass < kAglaeaTokenPasses; ++pass) {
            const auto token = find_item(kToken);
            if (!token) break;
            ctx_.logger.info(tr("检测到好运令牌，尝试使用好运令牌"));
            try_equip(*token, *carry);
            if (click_text("反重力皮靴", kTokenOptions)) {
                sleep(2);
                ctx_.logger.info(tr("成功使用好运令牌，获得了反重力皮靴"));
                ++boots_chosen;
                // Two boots fill the count from zero, but one is enough when it already stands at
                // 2 or more. Only a successful choice of boots reaches this test; a fallback click
                // goes on to the next token.
                if (shoe_count >= 2 || boots_chosen >= 2) break;
            } else {
                click_region(kTokenFirstOption);
            }
            sleep(2);
        }

        for (int pass = 0; pass < kBootsPasses; ++pass) {
            if (shoe_count >= 4) break;
            const auto boots = find_item(kBoots);
            // Looks again on the next pass instead of giving up, unlike the single-shoe loop
            // further down, which stops at the first miss.
            if (!boots) continue;
            // Boots add 2, so they fit from 0, 1 or 2, giving 2, 3 or 4. At 3 they would make 5,
            // and the wrench has to clear the carry first.
            if (shoe_count < 3) {
                ctx_.logger.info(tr("检测到反重力皮靴，尝试装备反重力皮靴"));
                try_equip(*boots, *carry);
                shoe_count += 2;
                continue;
            }
            const auto wrench = find_item(kWrench);
            if (!wrench) {
                ctx_.logger.info(tr("未检测到拆装扳手，无法拆除已有装备，跳过装备反重力皮靴"));
                break;
            }
            ctx_.logger.info(tr("检测到拆装扳手，尝试使用拆装扳手"));
            try_equip(*wrench, *carry);
            // Reset before the boots are looked up again, so the count stays right if they are not
            // found. If they are, a count of 3 becomes 0 and then 2, and a further pass can bring
            // it to 4.
            shoe_count = 0;
            if (const auto again = find_item(kBoots)) {
                ctx_.logger.info(tr("尝试装备反重力皮靴"));
                try_equip(*again, *carry);
                shoe_count += 2;
            }
        }
    }

    // Placed before the single-shoe search so that search sees the bar as smelting left it.
    if (shoe_count < 4) smelt({1, 2, 3, 4, 5, 6, 7});

    for (int pass = 0; pass < kShoePasses && shoe_count < 4; ++pass) {
        const auto shoe = find_item(kShoe);
        if (!shoe) break;
        ctx_.logger.info(tr("检测到轮滑鞋，尝试装备轮滑鞋"));
        try_equip(*shoe, *carry);
        shoe_count += 1;
    }

    if (const auto propeller = find_item(kPropeller)) {
        ctx_.logger.info(tr("检测到螺旋桨，尝试装备螺旋桨"));
        try_equip(*propeller, *carry);
        // Set and not incremented, so repeated calls that each find a propeller still leave the
        // count at one.
        propeller_count = 1;
    }

    // Only ever switched on here. A later call that lowers shoe_count through the wrench does not
    // take the permission back.
    if (shoe_count >= 4 && propeller_count >= 1) allow_equip_weapons = true;
}

// Records a need only when exactly one of the two parts is at hand: the absent one is added and
// the present one removed. With both or neither the set stays as it was.
void CurrencyWars::note_missing(const std::string& first, const std::string& second, bool has_first, bool has_second) {
    if (has_first && !has_second) {
        seele_missing_basic_equips.insert(second);
        seele_missing_basic_equips.erase(first);
    } else if (has_second && !has_first) {
        seele_missing_basic_equips.insert(first);
        seele_missing_basic_equips.erase(second);
    }
}

// Drags both parts onto the carry, but only when both are visible at the start, so a lone part is
// not spent. Returns true only after the second drag.
bool CurrencyWars::try_synthesize(const std::string& first, const std::string& second, const std::string& first_name,
                                  const std::string& second_name, const Box& carry) {
    const auto a = find_item(first);
    const auto b = find_item(second);
    if (a && b) {
        try_equip(*a, carry);
        // The box found earlier may no longer be valid once the first part has left the bar, so
        // the second part is located again.
        const auto again = find_item(second);
        if (!again) {
            // Gone from the bar since the first look: nothing to drag; the plan still lacks it.
            seele_missing_basic_equips.insert(second_name);
            return false;
        }
        try_equip(*again, carry);
        seele_missing_basic_equips.erase(first_name);
        seele_missing_basic_equips.erase(second_name);
        return true;
    }
    note_missing(first_name, second_name, a.has_value(), b.has_value());
    return false;
}

// Aims at two firestorms and one chainsaw. Finished items are preferred, then the parts are
// combined: shoe and item 7 for a firestorm, item 1 and item 7 for a chainsaw.
void CurrencyWars::equip_seele() {
    const auto carry = find_deployed_character_position("希儿");
    if (!carry) {
        ctx_.logger.warning(tr("未找到希儿位置，跳过装备希儿流程"));
        // Nothing can be equipped without a target, yet the absent parts are still noted.
        if (seele_firestorm_count < 2)
            note_missing("轮滑鞋", "折叠小刀", find_item(kShoe).has_value(), find_item(basic_item(7)).has_value());
        if (seele_chainsaw_count < 1)
            note_missing("幸运星", "折叠小刀", find_item(basic_item(1)).has_value(),
                         find_item(basic_item(7)).has_value());
        return;
    }
    use_projectors(*carry, has_seele_three_star);

    // Counts items picked through tokens but not yet put on. With one firestorm worn and one
    // picked, the sum is 2 and no more are chosen, while the loop below still sees 1 and equips
    // the picked one from the bar.
    int firestorms = 0;
    int chainsaws = 0;
    for (int pass = 0; pass < kSeeleTokenPasses; ++pass) {
        const bool firestorm_needed = seele_firestorm_count + firestorms < 2;
        const bool chainsaw_needed = seele_chainsaw_count + chainsaws < 1;
        if (!firestorm_needed && !chainsaw_needed) break;
        const auto token = find_item(kToken);
        if (!token) break;
        ctx_.logger.info(tr("检测到好运令牌，尝试使用好运令牌"));
        try_equip(*token, *carry);
        // Short-circuiting keeps an option that is no longer needed from being clicked. The
        // fallback click below is not counted, since its result is unknown here.
        if (firestorm_needed && click_text("火力风暴潮", kTokenOptions)) {
            ctx_.logger.info(tr("使用好运令牌选择了火力风暴潮"));
            ++firestorms;
        } else if (chainsaw_needed && click_text("高周波电锯", kTokenOptions)) {
            ctx_.logger.info(tr("使用好运令牌选择了高周波电锯"));
            ++chainsaws;
        } else {
            click_region(kTokenFirstOption);
        }
        sleep(2);
    }

    // Items 1 and 7 are held back from the stove because the combinations below need them.
    if (seele_firestorm_count < 2 || seele_chainsaw_count < 1) smelt({2, 3, 4, 5, 6});

    // Every turn either raises the count or breaks, so there are at most two turns. Running before
    // the chainsaw gives firestorms first claim on item 7.
    while (seele_firestorm_count < 2) {
        if (const auto firestorm = find_item(kFirestorm)) {
            ctx_.logger.info(tr("检测到火力风暴潮，尝试装备给希儿"));
            try_equip(*firestorm, *carry);
            ++seele_firestorm_count;
        } else if (try_synthesize(kShoe, basic_item(7), "轮滑鞋", "折叠小刀", *carry)) {
            ctx_.logger.info(tr("尝试合成火力风暴潮（轮滑鞋+折叠小刀）"));
            ++seele_firestorm_count;
        } else {
            ctx_.logger.info(tr("缺少合成火力风暴潮的材料"));
            break;
        }
    }

    if (seele_chainsaw_count < 1) {
        if (const auto chainsaw = find_item(kChainsaw)) {
            ctx_.logger.info(tr("检测到高周波电锯，尝试装备给希儿"));
            try_equip(*chainsaw, *carry);
            ++seele_chainsaw_count;
        } else if (try_synthesize(basic_item(1), basic_item(7), "幸运星", "折叠小刀", *carry)) {
            ctx_.logger.info(tr("尝试合成高周波电锯（幸运星+折叠小刀）"));
            ++seele_chainsaw_count;
        } else {
            ctx_.logger.info(tr("缺少合成高周波电锯的材料"));
        }
    }

    if (seele_firestorm_count >= 2 && seele_chainsaw_count >= 1) {
        allow_seele_equip_weapons = true;
        ctx_.logger.info(tr("希儿装备齐全，允许为其他角色装备武器"));
    }
}

}  // namespace kv
