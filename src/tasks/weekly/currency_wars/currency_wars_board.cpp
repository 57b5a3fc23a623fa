// The board: reading the slots and the panels, the tracked characters, the line-up level, the
// money and the character limit, the back-row table, selling, weapon fitting and experience.

#include <algorithm>
#include <numeric>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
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

// Templates for the role icon that check_character_info looks for in the opened panel. A panel
// matching neither leaves the position at "all".
const std::string kPosForward = "./assets/images/screen/currency_wars/pos_forward.png";
const std::string kPosBackward = "./assets/images/screen/currency_wars/pos_backward.png";

// Each rectangle is x, y, width, height, and crop_of passes the four values on unchanged. The
// panel rectangles only hold useful text after a slot has been clicked and its panel has opened.
const cv::Rect kPanelName{1493, 213, 299, 30};
const cv::Rect kPanelIcon{1494, 249, 35, 40};
const cv::Rect kPanelCost{1831, 188, 35, 42};
const cv::Rect kLevel{235, 876, 125, 60};
const cv::Rect kExperience{235, 930, 124, 38};
const cv::Rect kFullLevel{250, 841, 99, 40};
const cv::Rect kMoney{1559, 880, 127, 82};
const cv::Rect kLimitPanel{848, 206, 231, 79};
const cv::Rect kSell{1694, 896, 141, 39};
const cv::Rect kRecommend{1403, 790, 175, 57};
const cv::Rect kRecommendPanel{959, 559, 420, 395};

Crop crop_of(const cv::Rect& r) {
    return finds::region(r.x, r.y, r.width, r.height);
}

std::string board_str(long long v) {
    return std::to_string(v);
}

}  // namespace

// ---- reading the board ----

void CurrencyWars::check_character_status() {
    // The prepare row is read anew on each call, while the front and back rows are kept once read.
    // Those two are only read again after something has emptied their lists, as update_backward
    // does for the back row.
    prepare_characters.clear();
    auto read_row = [&](std::vector<CurrencyWarsCharacter>& list, const std::vector<cv::Rect>& slots) {
        if (!list.empty()) return;
        for (const cv::Rect& slot : slots) {
            // A row fills from the left: after its first empty slot the rest is empty.
            if (!list.empty() && list.back().empty()) list.push_back({});
            else list.push_back(check_character_info(slot));
        }
    };
    read_row(forward_characters, forward_slots());
    read_row(backward_characters, backward_pos);
    // No left-to-right shortcut here, because a prepare slot can be empty between two filled ones,
    // for instance after a sale. Empty slots are pushed too, so index i in the list stays slot i
    // on screen, which selling relies on.
    for (const cv::Rect& slot : prepare_slots()) prepare_characters.push_back(check_character_info(slot, true));
}

CurrencyWarsCharacter CurrencyWars::check_character_info(const cv::Rect& region, bool use_rgb_check) {
    // The colour test runs before the click, so a slot it takes for empty costs neither the wait
    // nor the OCR, and no panel has to be closed.
    if (use_rgb_check && ctx_.facade.is_rgb_ratio_above_threshold(crop_of(region), nlohmann::json::array({30, 31, 43}),
                                                                  0.8, 0.01, true))
        return {};
    click_region(region);
    sleep(0.5);
    std::optional<std::string> name = read_line(kPanelName);
    // A reading of "M" or an empty text counts as no name, so the slot is reported as empty. This
    // and each later exit go through click_origin, because the slot has been clicked by then.
    if (name && (*name == "M" || name->empty())) name.reset();
    if (!name) {
        click_origin();
        return {};
    }
    // A hit saves the icon and cost readings. The cache outlives a match but the tracked flags and
    // has_seele do not, so the strategy's marks have to be set again here.
    if (const auto cached = character_info_cache.find(*name); cached != character_info_cache.end()) {
        ctx_.logger.info(fill(tr("识别到已知角色：{name}"), {{"name", *name}}));
        const Strategy s = strategy();
        if (s == Strategy::Aglaea) {
            mark_tracked_character(*name);
        } else if (s == Strategy::Seele) {
            // The first reading's marks, also for a character known from an earlier match.
            const auto o = apply_override(s, get_remembrance_trailblazer_name(), *name, cached->second.money,
                                          cached->second.pos.value_or("all"));
            if (o.tracked) mark_tracked_character(*name);
            if (o.sets_has_seele) has_seele = true;
        }
        click_origin();
        return cached->second;
    }
    // "all" stands unless an icon is found, and the front icon is tried first. Selling treats
    // "all" as fitting either row.
    std::string pos = "all";
    FindOptions icon = finds::image(0.9, 1, crop_of(kPanelIcon));
    if (ctx_.facade.find_element(kPosForward, "image", icon)) pos = "forward";
    else if (ctx_.facade.find_element(kPosBackward, "image", icon)) pos = "backward";
    int money = 1;
    const auto cost = read_line(kPanelCost);
    if (const auto n = cost ? parse_whole_number(*cost) : std::nullopt) {
        money = *n;
    } else {
        ctx_.logger.error(fill(tr("无法识别角色 {name} 的费用信息，默认为 1"), {{"name", *name}}));
    }
    ctx_.logger.info(fill(tr("识别到角色：{name}，站位：{pos}，费用：{cost}"),
                          {{"name", *name}, {"pos", position_label(pos)}, {"cost", board_str(money)}}));
    // The strategy may replace the position and cost just read. The log line above shows the
    // values from the screen, while the record and the cache hold the replaced ones.
    const auto o = apply_override(strategy(), get_remembrance_trailblazer_name(), *name, money, pos);
    if (o.tracked) mark_tracked_character(*name);
    if (o.sets_has_seele) has_seele = true;
    CurrencyWarsCharacter record{*name, o.pos, o.money};
    character_info_cache[*name] = record;
    click_origin();
    return record;
}

// ---- tracked characters ----

void CurrencyWars::reset_tracked_characters() {
    character_flags.clear();
}

bool CurrencyWars::mark_tracked_character(const std::string& name, const std::optional<std::string>& zone) {
    // has_tracked_character trims as well, so both sides use the same key. A name that is blank
    // after trimming is refused.
    const std::string n = trim(name);
    if (n.empty()) return false;
    // operator[] creates a missing entry as false, so the log appears on the first mark only.
    // Marking the same name again is silent and still returns true.
    if (!character_flags[n]) {
        if (zone) ctx_.logger.info(fill(tr("检测到{zone}存在{name}"), {{"zone", *zone}, {"name", n}}));
        else ctx_.logger.info(fill(tr("检测到存在{name}"), {{"name", n}}));
    }
    character_flags[n] = true;
    return true;
}

void CurrencyWars::mark_tracked_characters(const std::vector<CurrencyWarsCharacter>& records,
                                           const std::optional<std::string>& zone) {
    for (const auto& r : records)
        if (r.name) mark_tracked_character(*r.name, zone);
}

bool CurrencyWars::has_tracked_character(const std::string& name) const {
    // Uses find rather than operator[], so asking about an unknown name adds no entry to the map.
    const auto it = character_flags.find(trim(name));
    return it != character_flags.end() && it->second;
}

// ---- level, money, limit ----

bool CurrencyWars::get_level() {
    const auto text = read_line(kLevel);
    const auto level = text ? parse_level(*text) : std::nullopt;
    // A failed reading leaves current_level as it was. check_character_limit and buy_experience
    // both go on with that older value.
    if (!level) return false;
    current_level = *level;
    return true;
}

int CurrencyWars::check_money() {
    const auto text = read_line(kMoney, std::vector<std::string>{"V"});
    if (!text || text->empty()) {
        ctx_.logger.warning(tr("未能识别到货币数量"));
        // An unreadable amount is reported as 0, the same as having no money. buy_experience then
        // stops, since 0 is below its minimum of 4.
        return 0;
    }
    if (const auto n = parse_whole_number(*text)) {
        ctx_.logger.info(fill(tr("当前货币数量:{n}"), {{"n", board_str(*n)}}));
        return *n;
    }
    ctx_.logger.error(fill(tr("货币数量识别失败: {text}"), {{"text", *text}}));
    return 0;
}

int CurrencyWars::check_character_limit() {
    // At level 10 no screen reading is needed, as the level cannot rise further. With
    // diamond_count 1 the limit is 11.
    if (current_level == 10) {
        ctx_.logger.debug(fill(tr("已达最大等级，角色上限 {n}"), {{"n", board_str(10 + diamond_count)}}));
        return 10 + diamond_count;
    }
    if (get_level()) {
        const int n = current_level + diamond_count;
        ctx_.logger.debug(fill(tr("解析角色上限信息: 当前等级 {level}，角色上限 {n}"),
                               {{"level", board_str(current_level)}, {"n", board_str(n)}}));
        return n;
    }
    // The level text could not be read, so the limit is taken from another panel and the level
    // worked back from it. With a panel limit of 10, peipei_count 1 and diamond_count 1, the level
    // becomes 8 and the result 9, which is again level plus diamond_count.
    const auto text = read_line(kLimitPanel, std::vector<std::string>{"等级提升", "金币不足"});
    if (const auto limit = text ? parse_limit_panel(*text) : std::nullopt) {
        ctx_.logger.debug(fill(tr("备用方案解析角色上限信息: 角色上限 {n}"), {{"n", board_str(*limit)}}));
        current_level = *limit - peipei_count - diamond_count;
        return *limit - peipei_count;
    }
    // Last resort is the level from an earlier reading. A level of 0 means none is known, and then
    // the method throws rather than return a made-up limit.
    if (current_level > 0) {
        const int n = current_level + diamond_count;
        ctx_.logger.debug(fill(tr("使用缓存的等级信息，角色上限 {n}"), {{"n", board_str(n)}}));
        return n;
    }
    throw std::runtime_error(tr("无法解析角色上限信息"));
}

void CurrencyWars::update_backward() {
    // The slot rectangles depend on both counts, so this has to run after either changes. Clearing
    // the row makes check_character_status read it against the new table, since old indexes may no
    // longer match the slots.
    backward_pos = backward_table(peipei_count, diamond_count);
    backward_characters.clear();
}

// ---- selling ----

bool CurrencyWars::_sell_single_character(int index, const std::vector<cv::Rect>* slots) {
    const auto& table = slots ? *slots : prepare_slots();
    // An index outside the table returns false before anything is clicked.
    if (index < 0 || index >= static_cast<int>(table.size())) return false;
    click_region(table[index]);
    sleep(0.5);
    // True means that the sell button was found and clicked. The caller has to clear its own
    // record of the slot, as this method does not touch the lists.
    if (ctx_.facade.click_element("出售", "text", finds::containing(crop_of(kSell)))) {
        sleep(0.5);
        return true;
    }
    click_origin();
    return false;
}

void CurrencyWars::sell_characters() {
    ctx_.logger.info(tr("出售多余角色"));
    auto full = [](const std::vector<CurrencyWarsCharacter>& row, std::size_t places) {
        // The test for places > 0 matters because all_of is true on an empty range, so a back row
        // without slots would otherwise count as full.
        return row.size() >= places && places > 0 &&
               std::all_of(row.begin(), row.begin() + static_cast<long>(places), [](const auto& c) { return c.named(); });
    };
    auto has_name = [](const std::vector<CurrencyWarsCharacter>& row, const std::string& name) {
        return std::any_of(row.begin(), row.end(), [&](const auto& c) { return c.name == name; });
    };
    // Worked out once before the loop, which is enough because the sales below change only the
    // prepare row.
    const bool front_full = full(forward_characters, forward_slots().size());
    const bool back_full = full(backward_characters, backward_pos.size());
    bool sold = false;
    for (int i = 0; i < static_cast<int>(prepare_characters.size()); ++i) {
        const auto c = prepare_characters[i];
        if (!c.name) continue;
        const std::string pos = c.pos.value_or("all");
        // A character is surplus only when each row it could stand in is full and none of those
        // rows holds the same name. With a full front row and a gap in the back, an unmatched
        // "forward" character is sold but an "all" character stays. Further copies of a deployed
        // character are kept.
        const bool surplus = (front_full && pos == "forward" && !has_name(forward_characters, *c.name)) ||
                             (back_full && pos == "backward" && !has_name(backward_characters, *c.name)) ||
                             (front_full && back_full && pos == "all" && !has_name(forward_characters, *c.name) &&
                              !has_name(backward_characters, *c.name));
        if (!surplus) continue;
        ctx_.logger.info(fill(tr("出售角色 {name}"), {{"name", *c.name}}));
        if (_sell_single_character(i)) {
            // The entry is blanked, not erased, so the indexes of the remaining characters still
            // match their slots.
            prepare_characters[i] = {};
            sold = true;
        }
    }
    if (!sold) return;
    ctx_.logger.info(tr("检测到角色出售成功，重新执行购买经验和部署优化"));
    // Experience comes first because a higher level raises the character limit that
    // check_character_limit reports. Equipment comes last, once the line-up has been settled.
    buy_experience();
    deploy_and_optimize();
    run_strategy_equipment();
}

// ---- weapons ----

void CurrencyWars::equip_weapons() {
    const std::string type = war_type();
    // Fast mode skips fitting only for these two war types, and only when current_stage is not
    // among the type's boss stages.
    if (ctx_.config.get_bool("currencywars_fast_mode", false) && (type == "normal" || type == "overclock")) {
        const auto bosses = boss_stages(type);
        if (std::find(bosses.begin(), bosses.end(), current_stage) == bosses.end()) {
            ctx_.logger.info(tr("当前为速通模式且非首领节点，跳过装备武器步骤"));
            return;
        }
    }
    auto fit_row = [&](const std::vector<CurrencyWarsCharacter>& row, const std::vector<cv::Rect>& slots) {
        std::vector<int> order;
        // Bounded by both sizes, so slots[i] exists even if the row and its table differ in
        // length.
        for (int i = 0; i < static_cast<int>(row.size()) && i < static_cast<int>(slots.size()); ++i)
            if (row[i].named()) order.push_back(i);
        // Costlier characters are fitted first, and the stable sort keeps equal costs in slot
        // order. Costs 1, 3, 3 give the order 1, 2, 0.
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return row[a].money > row[b].money; });
        for (int i : order) _equip_single_character(slots[i]);
    };
    fit_row(forward_characters, forward_slots());
    fit_row(backward_characters, backward_pos);
}

void CurrencyWars::_equip_single_character(const cv::Rect& region) {
    click_region(region);
    sleep(0.5);
    if (ctx_.facade.click_element("装备推荐", "text", finds::containing(crop_of(kRecommend)))) {
        sleep(0.5);
        const auto targets = nlohmann::json::array({"合成", "穿戴"});
        // Each pass clicks whichever of the two buttons is found, and the loop ends once neither
        // shows. The cap keeps a button that never disappears from holding the match here.
        for (int clicks = 0; clicks < MAX_WEAPON_CLICKS; ++clicks) {
            if (!ctx_.facade.click_element(targets, "text", finds::containing(crop_of(kRecommendPanel)))) break;
            sleep(0.5);
        }
    }
    click_origin();
}

// ---- experience ----

void CurrencyWars::buy_experience() {
    const Strategy s = strategy();
    // The strategies' stops; `stopping` picks the log of the check made during the purchase.
    auto strategy_stop = [&](bool stopping) -> bool {
        // Only level 9 is tested, as level 10 is caught by the check for the highest level below.
        if (s == Strategy::Aglaea && current_level == 9) {
            ctx_.logger.info(tr("当前等级9，策略为阿格莱亚，跳过购买经验"));
            return true;
        }
        if (s == Strategy::Seele) {
            // The level cap rises with progress: 6 without the character, 7 once has_seele is set,
            // 9 at three stars. At level 6, setting has_seele therefore allows buying again, until
            // level 7.
            if (!has_seele && current_level >= 6) {
                ctx_.logger.info(stopping ? tr("未获得希儿且等级>=6，停止购买经验") : tr("未获得希儿且等级>=6，跳过购买经验"));
                return true;
            }
            if (has_seele && !has_seele_three_star && current_level >= 7) {
                ctx_.logger.info(stopping ? tr("希儿未三星且等级>=7，停止购买经验") : tr("希儿未三星且等级>=7，跳过购买经验"));
                return true;
            }
            if (has_seele_three_star && current_level >= 9) {
                ctx_.logger.info(stopping ? tr("希儿三星且等级>=9，停止购买经验") : tr("希儿三星且等级>=9，跳过购买经验"));
                return true;
            }
        }
        return false;
    };
    if (strategy_stop(false)) return;
    if (current_level == 10) {
        ctx_.logger.info(tr("已达最大等级，跳过购买经验"));
        return;
    }
    // The money read in the round before, empty in the first round, used to notice presses that
    // had no effect.
    std::optional<int> previous;
    while (true) {
        // Bought experience may have raised the level, so it is read again before the stops are
        // checked. If the reading fails, the checks use the last known level.
        if (get_level())
            ctx_.logger.debug(fill(tr("缓存角色等级信息: 当前等级 {n}"), {{"n", board_str(current_level)}}));
        if (strategy_stop(true)) return;
        const int money = check_money();
        if (money < 4) {
            ctx_.logger.info(tr("停止购买经验"));
            return;
        }
        const std::string type = war_type();
        std::optional<std::pair<int, int>> experience;
        // Only the "normal" type reads the experience text. For other types the plan is made from
        // an empty value.
        if (type == "normal") {
            const auto text = read_line(kExperience);
            if (text) experience = parse_experience(*text);
        }
        const ExperiencePlan plan = experience_plan(type, experience, money);
        // This branch dereferences experience, need and affordable, so experience_plan may answer
        // "not enough" only when all three are present.
        if (!plan.enough) {
            ctx_.logger.info(fill(tr("当前经验 {current}，距离升级还需 {need} 经验，需购买 {presses} 次(可购买 "
                                     "{affordable} 次)，货币数量 {money} 不足以购买到升级"),
                                  {{"current", board_str(experience->first)},
                                   {"need", board_str(*plan.need)},
                                   {"presses", board_str(plan.presses)},
                                   {"affordable", board_str(*plan.affordable)},
                                   {"money", board_str(money)}}));
            return;
        }
        ctx_.logger.info(fill(tr("连续购买经验 {n} 次"), {{"n", board_str(plan.presses)}}));
        for (int i = 0; i < plan.presses; ++i) {
            ctx_.facade.press_key("f", 0.2);
            sleep(0.3);
        }
        sleep(2);
        // Both amounts were read before their round's presses, so equal values mean the previous
        // round spent nothing. If 20 is read twice in a row, buying ends here after the second
        // round's presses.
        if (previous && *previous == money) {
            ctx_.logger.info(tr("货币数量未变化，停止购买经验"));
            return;
        }
        previous = money;
        if (ctx_.facade.find_element("满级", "text", finds::containing(crop_of(kFullLevel)))) {
            // Storing 10 lets later calls return early and makes check_character_limit skip its
            // screen reading.
            current_level = 10;
            ctx_.logger.info(tr("检测到已满级，停止购买经验"));
            return;
        }
    }
}

}  // namespace kv
