// Deployment: the assignment of the board's characters to the rows within the limit, the moves
// that carry it out, and the drags themselves.

#include <algorithm>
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

std::string deploy_str(long long v) {
    return std::to_string(v);
}

// An entry without a name prints as "None", so an empty slot still shows up in the log lines and
// keeps its place in the list.
std::string name_of(const CurrencyWarsCharacter& c) {
    return c.name.value_or("None");
}

// The separator goes before every entry but the first, so a named entry A followed by an empty
// slot prints as "[A, None]" and an empty list as "[]".
std::string names(const std::vector<CurrencyWarsCharacter>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) out += (i ? ", " : "") + name_of(list[i]);
    return out + "]";
}

// Turns a slot's pixel rectangle into the four-number crop array that the "crop" searches below
// take as their target.
nlohmann::json slot_crop(const cv::Rect& r) {
    const Crop c = finds::region(r.x, r.y, r.width, r.height);
    return nlohmann::json::array({c.x, c.y, c.w, c.h});
}

}  // namespace

// Hands out the live list by reference. move_character relies on this: resizing or swapping
// through the result changes the recorded board itself. The return after the switch covers a value
// outside the enum.
std::vector<CurrencyWarsCharacter>& CurrencyWars::list_of(Zone zone) {
    switch (zone) {
        case Zone::Forward: return forward_characters;
        case Zone::Backward: return backward_characters;
        case Zone::Prepare: return prepare_characters;
    }
    return prepare_characters;
}

// The front and bench tables are fixed, while the back row comes from backward_pos and can differ
// in length. The size of the result is what move_character checks an index against, so it decides
// which slots can be dragged at all.
const std::vector<cv::Rect>& CurrencyWars::slots_of(Zone zone) const {
    switch (zone) {
        case Zone::Forward: return forward_slots();
        case Zone::Backward: return backward_pos;
        case Zone::Prepare: return prepare_slots();
    }
    return prepare_slots();
}

void CurrencyWars::log_zone(Zone zone, const std::vector<CurrencyWarsCharacter>& list) {
    ctx_.logger.debug(fill(tr("区域 {zone} 角色: {names}"), {{"zone", zone_label(zone)}, {"names", names(list)}}));
}

void CurrencyWars::log_board_status() {
    ctx_.logger.debug(tr("当前各区域角色状态："));
    for (Zone z : {Zone::Forward, Zone::Backward, Zone::Prepare}) log_zone(z, list_of(z));
}

// Counts the two rows only. The bench is left out because it does not count towards the character
// limit that deploy_and_optimize compares this number with.
int CurrencyWars::count_used() const {
    int used = 0;
    for (const auto* row : {&forward_characters, &backward_characters})
        used += static_cast<int>(std::count_if(row->begin(), row->end(), [](const auto& c) { return c.named(); }));
    return used;
}

// Packs typed arguments into the JSON pairs that move_character parses, so its checks apply here
// too. A drag from back slot 2 to front slot 0 becomes ["backward", 2] and ["forward", 0]. An
// index outside the slot table therefore throws instead of returning false.
bool CurrencyWars::drag(Zone from_zone, int from, Zone to_zone, int to) {
    return move_character(nlohmann::json::array({zone_name(from_zone), from}),
                          nlohmann::json::array({zone_name(to_zone), to}));
}

// Performs one drag and then mirrors it in the lists. The result is assumed, not read back from
// the screen: once the button is released at the target, the two entries are swapped. On a false
// return or an exception from the drag the lists keep their old contents.
bool CurrencyWars::move_character(const nlohmann::json& src, const nlohmann::json& dst) {
    auto parse = [&](const nlohmann::json& place) -> std::pair<Zone, int> {
        // The shape is checked before any element is read, so a malformed argument gives
        // invalid_argument and not a JSON type error.
        if (!place.is_array() || place.size() != 2 || !place[0].is_string() || !place[1].is_number_integer())
            throw std::invalid_argument(tr("参数必须为 (zone, idx) 形式"));
        const auto zone = zone_from_name(place[0].get<std::string>());
        if (!zone) throw std::invalid_argument("zone must be 'forward', 'backward' or 'prepare'");
        const long long idx = place[1].get<long long>();
        // The check runs on the wide integer, before the narrowing to int, so a huge value cannot
        // wrap into range. It uses the slot table and not the character list, which may be
        // shorter; the lists are grown for that case after the drag.
        if (idx < 0 || idx >= static_cast<long long>(slots_of(*zone).size()))
            throw std::invalid_argument("index " + deploy_str(idx) + " out of range for zone " +
                                        place[0].get<std::string>());
        return {*zone, static_cast<int>(idx)};
    };
    // Both ends are parsed before any mouse input, so a bad destination throws while the button is
    // still up.
    const auto [from_zone, from] = parse(src);
    const auto [to_zone, to] = parse(dst);

    // The source is looked up before the press, which is why this failure can return without
    // releasing anything.
    const auto source = ctx_.facade.find_element(slot_crop(slots_of(from_zone)[from]), "crop", finds::text()).box;
    if (!source) {
        ctx_.logger.error(tr("未找到源位置，无法移动"));
        return false;
    }
    ClickOptions down;
    down.action = "down";
    ctx_.facade.click_element_with_pos(*source, down);
    // The button is released on every path, errors included.
    try {
        sleep(0.5);
        const auto target = ctx_.facade.find_element(slot_crop(slots_of(to_zone)[to]), "crop", finds::text({}, 10)).box;
        // The button is already held here, so this early return has to release it itself; the
        // catch block only covers exceptions.
        if (!target) {
            ctx_.facade.mouse_up();
            ctx_.logger.error(tr("未找到目标位置，无法移动"));
            return false;
        }
        ClickOptions move;
        move.action = "move";
        ctx_.facade.click_element_with_pos(*target, move);
        sleep(0.5);
        ClickOptions up;
        up.action = "up";
        ctx_.facade.click_element_with_pos(*target, up);
    } catch (...) {
        ctx_.facade.mouse_up();
        throw;
    }
    sleep(0.5);

    // Both references name the same vector when the drag stays within one zone. That works because
    // elements are only touched after both resizes; a reference to an element taken earlier could
    // dangle.
    auto& a = list_of(from_zone);
    auto& b = list_of(to_zone);
    // A valid slot may lie beyond the end of the recorded list. With two entries and index 3 the
    // list grows to four, the new ones default-constructed.
    if (static_cast<int>(a.size()) <= from) a.resize(from + 1);
    if (static_cast<int>(b.size()) <= to) b.resize(to + 1);
    // Copies taken before the swap, because the log line and the slow-character check below need
    // to know who stood where at the start.
    const CurrencyWarsCharacter moved = a[from];
    const CurrencyWarsCharacter other = b[to];
    // One swap serves both outcomes: an occupied target exchanges the two characters, an empty one
    // sends its empty entry back to the source slot.
    std::swap(a[from], b[to]);
    ctx_.logger.info(
        fill(tr("已移动角色: {name}({zone}[{index}]) <-> {other}({to_zone}[{to}])"), {{"name", name_of(moved)},
                                                                                      {"zone", zone_label(from_zone)},
                                                                                      {"index", deploy_str(from)},
                                                                                      {"other", name_of(other)},
                                                                                      {"to_zone", zone_label(to_zone)},
                                                                                      {"to", deploy_str(to)}}));
    log_board_status();
    // Either side of the exchange can be the slow one, so the displaced character is tested as
    // well. The extra wait comes before the popup check, so that check runs after the four seconds
    // have passed.
    if ((moved.name && is_slow_character(*moved.name)) || (other.name && is_slow_character(*other.name))) sleep(4);
    check_festival_star_popup();
    return true;
}

// Searches the recorded lists for the name, front row first, and only then asks the screen for
// that one slot. A character on the bench is not considered. The first match decides: if the
// lookup of its slot gives no box, the empty result is returned and no later copy is tried.
std::optional<Box> CurrencyWars::find_deployed_character_position(const std::string& name) {
    for (Zone zone : {Zone::Forward, Zone::Backward}) {
        const auto& list = list_of(zone);
        const auto& slots = slots_of(zone);
        if (slots.empty()) continue;
        // The list and the slot table can differ in length, so the index is held below both sizes.
        for (int i = 0; i < static_cast<int>(list.size()) && i < static_cast<int>(slots.size()); ++i) {
            if (list[i].name != name) continue;
            const auto box = ctx_.facade.find_element(slot_crop(slots[i]), "crop", finds::text()).box;
            if (box)
                ctx_.logger.debug(fill(tr("在{zone}第{n}格找到{name}"),
                                       {{"zone", zone_label(zone)}, {"n", deploy_str(i + 1)}, {"name", name}}));
            return box;
        }
    }
    ctx_.logger.warning(fill(tr("未能在前台或后台找到{name}"), {{"name", name}}));
    return std::nullopt;
}

// Runs in a fixed sequence: collect the named characters, compute a plan, pad and align it to the
// present board, drag each differing slot into place, then repair an empty front row and finally
// put the strategy's key character first. Each drag updates the lists, and every later step reads
// those lists again, so the order of the stages matters.
void CurrencyWars::deploy_and_optimize() {
    const int limit = check_character_limit();
    std::vector<BoardItem> items;
    ctx_.logger.debug(tr("所有角色信息："));
    for (Zone z : {Zone::Forward, Zone::Backward, Zone::Prepare}) {
        const auto& list = list_of(z);
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            // Empty entries are left out of the plan's input, but the index stored with each item
            // is still its slot number and not its rank among the named ones.
            if (!list[i].named()) continue;
            items.push_back({list[i], z, i});
            ctx_.logger.debug(fill(tr("角色 {name}: 费用={money}, 站位={pos}, 区域={zone}, 索引={index}"),
                                   {{"name", *list[i].name},
                                    {"money", deploy_str(list[i].money)},
                                    {"pos", position_label(list[i].pos)},
                                    {"zone", zone_label(z)},
                                    {"index", deploy_str(i)}}));
        }
    }
    // Row capacities are the list lengths before any drag. They are taken now because
    // move_character may lengthen the lists later.
    const int F = static_cast<int>(forward_characters.size());
    const int B = static_cast<int>(backward_characters.size());

    auto log_order = [&](const Assignment& a) {
        ctx_.logger.debug(tr("按投资金额排序后的角色信息："));
        for (const auto& item : a.order)
            ctx_.logger.debug(fill(tr("角色 {name}: 费用={money}, 站位={pos}, 区域={zone}, 索引={index}"),
                                   {{"name", name_of(item.character)},
                                    {"money", deploy_str(item.character.money)},
                                    {"pos", position_label(item.character.pos)},
                                    {"zone", zone_label(item.zone)},
                                    {"index", deploy_str(item.index)}}));
        ctx_.logger.info(fill(tr("计算区域结果: {front}={f}, {back}={b}, {bench}={p}, total used={u}/{limit}"),
                              {{"front", zone_label(Zone::Forward)},
                               {"f", deploy_str(static_cast<long long>(a.front.size()))},
                               {"back", zone_label(Zone::Backward)},
                               {"b", deploy_str(static_cast<long long>(a.back.size()))},
                               {"bench", zone_label(Zone::Prepare)},
                               {"p", deploy_str(static_cast<long long>(a.bench.size()))},
                               {"u", deploy_str(a.used)},
                               {"limit", deploy_str(limit)}}));
    };
    // Comparing an optional name with a string is false for an empty entry, so padding can never
    // match.
    auto in_rows = [](const Assignment& a, const std::string& name) {
        for (const auto* row : {&a.front, &a.back})
            for (const auto& c : *row)
                if (c.name == name) return true;
        return false;
    };

    Assignment plan = build_assignment(items, F, B, limit);
    log_order(plan);
    const Strategy s = strategy();
    // The first plan decides whether a second is needed. If 风堇 has a place in a row but 藿藿 has
    // none, the plan is rebuilt with 风堇 treated as a front character, whatever its own position
    // says, so it competes for the front row and the back places can go to others.
    if (s == Strategy::Aglaea && in_rows(plan, "风堇") && !in_rows(plan, "藿藿")) {
        plan = build_assignment(items, F, B, limit, {"风堇"});
        log_order(plan);
    } else if (s == Strategy::Seele && has_tracked_character("希儿")) {
        // Here the rebuild does not depend on the first plan: whenever 希儿 is tracked, it is
        // planned as a front character.
        plan = build_assignment(items, F, B, limit, {"希儿"});
        log_order(plan);
    }
    // Padding with empty entries makes a plan index equal a slot number over the whole row. With
    // four places and two planned characters, entries 2 and 3 become empty, so prealign can keep
    // someone already standing in slot 3 there. Without the padding it would stop at index 1 and
    // that character would be dragged for nothing.
    plan.front.resize(std::max<std::size_t>(plan.front.size(), F));
    plan.back.resize(std::max<std::size_t>(plan.back.size(), B));
    plan.bench.resize(std::max(plan.bench.size(), prepare_characters.size()));
    log_zone(Zone::Forward, plan.front);
    log_zone(Zone::Backward, plan.back);
    log_zone(Zone::Prepare, plan.bench);

    // prealign reorders the planned rows in place, so a character already in the right row keeps
    // its slot. The bench is not aligned because the loop below never drags towards a bench plan.
    for (Zone z : {Zone::Forward, Zone::Backward})
        for (int i : prealign(list_of(z), z == Zone::Forward ? plan.front : plan.back))
            ctx_.logger.debug(fill(tr("预先对齐 {zone} 索引 {i}: {name}"),
                                   {{"zone", zone_label(z)},
                                    {"i", deploy_str(i)},
                                    {"name", name_of((z == Zone::Forward ? plan.front : plan.back)[i])}}));
    log_zone(Zone::Forward, plan.front);
    log_zone(Zone::Backward, plan.back);
    log_zone(Zone::Prepare, plan.bench);
    log_board_status();

    int used = count_used();
    for (Zone z : {Zone::Forward, Zone::Backward}) {
        const auto& assigned = z == Zone::Forward ? plan.front : plan.back;
        // Slots are settled from left to right, front row before back row. The eviction below only
        // takes slots after the current one, so it does not undo those already passed.
        for (int t = 0; t < static_cast<int>(assigned.size()); ++t) {
            const auto& d = assigned[t];
            auto& row = list_of(z);
            // Skips empty plan entries and slots that already hold the right name. The bound check
            // is needed because the plan may be longer than the recorded row.
            if (!d.name || (t < static_cast<int>(row.size()) && row[t].name == d.name)) continue;
            const BoardLists board{forward_characters, backward_characters, prepare_characters};
            const auto place = find_current_place(board, *d.name, z, t);
            if (!place) {
                ctx_.logger.error(fill(tr("未找到角色 {name} 的当前位置，跳过移动"), {{"name", *d.name}}));
                continue;
            }
            auto failed = [&](Zone from_zone, int from, const std::string& arrow, Zone to_zone, int to) {
                ctx_.logger.error(
                    fill(tr("交换角色失败: {zone}({index}) {arrow} {to_zone}({to})"), {{"zone", zone_label(from_zone)},
                                                                                       {"index", deploy_str(from)},
                                                                                       {"arrow", arrow},
                                                                                       {"to_zone", zone_label(to_zone)},
                                                                                       {"to", deploy_str(to)}}));
            };
            const bool target_empty = t >= static_cast<int>(row.size()) || !row[t].named();
            // Moving a bench character into an empty slot would raise the count above the limit,
            // so the move takes two drags. With limit 3, row [A, -, B, C] and D wanted in slot 1,
            // D first trades places with B, giving [A, -, D, C] and still three in use; then D
            // moves from slot 2 to slot 1.
            if (place->first == Zone::Prepare && target_empty && used >= limit) {
                const auto evict = first_occupied_after(board, z, t);
                if (!evict) {
                    ctx_.logger.warning(fill(tr("没有可用于腾位置的角色，跳过移动 {name}"), {{"name", *d.name}}));
                    continue;
                }
                if (!drag(place->first, place->second, evict->first, evict->second)) {
                    failed(place->first, place->second, "<->", evict->first, evict->second);
                    continue;
                }
                const BoardLists after{forward_characters, backward_characters, prepare_characters};
                // The exchange has just changed where the character stands, so its place is looked
                // up again in the updated lists instead of reusing the old one.
                const auto again = find_current_place(after, *d.name, z, t);
                if (!again) {
                    ctx_.logger.error(fill(tr("交换后未找到 {name}，跳过"), {{"name", *d.name}}));
                    continue;
                }
                if (!drag(again->first, again->second, z, t)) {
                    failed(again->first, again->second, "->", z, t);
                    continue;
                }
            } else if (!drag(place->first, place->second, z, t)) {
                failed(place->first, place->second, "->", z, t);
                continue;
            }
            // Recounted from the lists instead of adjusted by hand, since a drag from the bench
            // onto an occupied slot leaves the number alone and one onto an empty slot adds one.
            used = count_used();
        }
    }
    log_board_status();

    const bool front_empty = std::none_of(forward_characters.begin(), forward_characters.end(),
                                          [](const auto& c) { return c.named(); });
    // With an empty front list there is no slot 0 to fill, so the repair is skipped.
    if (front_empty && !forward_characters.empty()) {
        ctx_.logger.info(tr("检测到前台角色为0，尝试从后台和备战席查找角色移动到前台"));
        bool moved = false;
        // The back row is tried before the bench. The loop condition holds the result of the last
        // drag, so a failed drag moves on to the next candidate and the first success ends both
        // loops.
        for (int i = 0; i < static_cast<int>(backward_characters.size()) && !moved; ++i) {
            if (!backward_characters[i].named()) continue;
            ctx_.logger.info(fill(tr("从后台找到角色 {name}，移动到前台索引0"), {{"name", *backward_characters[i].name}}));
            moved = drag(Zone::Backward, i, Zone::Forward, 0);
        }
        for (int i = 0; i < static_cast<int>(prepare_characters.size()) && !moved; ++i) {
            if (!prepare_characters[i].named()) continue;
            ctx_.logger.info(fill(tr("从备战席找到角色 {name}，移动到前台索引0"), {{"name", *prepare_characters[i].name}}));
            moved = drag(Zone::Prepare, i, Zone::Forward, 0);
        }
    }

    // Comes after the plan and the front-row repair, because both may change who stands in a first
    // slot. The search starts at 1, as a character in slot 0 is already in place, and the break
    // allows one attempt whether or not the drag succeeds.
    if (s == Strategy::Aglaea) {
        for (int i = 1; i < static_cast<int>(backward_characters.size()); ++i) {
            if (backward_characters[i].name != "藿藿") continue;
            ctx_.logger.info(tr("阿格莱雅策略下检测到藿藿不在后台首位，尝试交换到第一个位置"));
            if (!drag(Zone::Backward, i, Zone::Backward, 0)) ctx_.logger.error(tr("藿藿调整到后台首位失败"));
            break;
        }
    } else if (s == Strategy::Seele && has_seele && !forward_characters.empty() &&
               forward_characters[0].name != "希儿") {
        // The enclosing condition has already ruled out slot 0. The swap puts its former occupant
        // into slot i, so the number of characters in the row stays the same.
        for (int i = 1; i < static_cast<int>(forward_characters.size()); ++i) {
            if (forward_characters[i].name != "希儿") continue;
            ctx_.logger.info(tr("希儿策略下检测到希儿不在前台首位，尝试交换到第一个位置"));
            if (!drag(Zone::Forward, i, Zone::Forward, 0)) ctx_.logger.error(tr("希儿调整到前台首位失败"));
            break;
        }
    }
    ctx_.logger.info(tr("角色移动操作完成"));
}

}  // namespace kv
