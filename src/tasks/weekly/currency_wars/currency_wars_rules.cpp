/*
 * Holds the screen tables and the decisions that need no screen access: each function works from
 * its arguments and the constant tables and returns a value, without touching a running task. The
 * slot tables say where the places are, the text helpers turn recognized text into numbers or an
 * empty optional, and the strategy functions supply names, values and phases. build_assignment
 * turns a list of characters into rows and bench, prealign fits a row of that plan to the present
 * one, and the two place searches then tell the caller what to drag from where.
 */
#include "tasks/weekly/currency_wars/currency_wars_rules.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>

namespace kv::currency_wars {

namespace {

// Rectangles are x, y, width and height in screen pixels, ordered from left to right, so a
// position in the table is the slot number.
const std::vector<cv::Rect> kForward = {{684, 324, 123, 145}, {825, 328, 125, 139}, {967, 326, 127, 142},
                                        {1109, 327, 129, 140}};
// The back row has one table per size from six to nine. The whole row shifts as it widens, its
// first slot starting at x 543 with six places and x 347 with nine, so a shorter table cannot
// simply be extended.
const std::vector<cv::Rect> kBackward6 = {{543, 594, 124, 148}, {686, 594, 125, 147}, {824, 598, 127, 141},
                                          {967, 598, 128, 141}, {1105, 599, 134, 140}, {1246, 598, 139, 140}};
const std::vector<cv::Rect> kBackward7 = {{482, 601, 109, 135},  {619, 600, 116, 137},  {759, 601, 120, 137},
                                          {896, 600, 126, 138},  {1037, 601, 131, 138}, {1175, 600, 137, 138},
                                          {1314, 600, 138, 134}};
const std::vector<cv::Rect> kBackward8 = {{400, 596, 121, 140},  {549, 600, 114, 136},  {690, 601, 115, 133},
                                          {830, 601, 118, 133},  {972, 602, 120, 133},  {1107, 601, 130, 136},
                                          {1244, 600, 142, 138}, {1389, 601, 135, 135}};
const std::vector<cv::Rect> kBackward9 = {{347, 605, 94, 126},   {485, 605, 103, 128},  {625, 606, 103, 124},
                                          {763, 606, 111, 126},  {903, 607, 116, 124},  {1038, 600, 131, 139},
                                          {1178, 604, 132, 131}, {1318, 602, 135, 131}, {1455, 599, 146, 137}};
const std::vector<cv::Rect> kPrepare = {{382, 846, 115, 134}, {508, 844, 113, 137},  {631, 845, 117, 137},
                                        {755, 844, 119, 137}, {880, 844, 116, 136},  {1004, 844, 118, 137},
                                        {1129, 843, 119, 135}, {1254, 842, 118, 138}, {1377, 842, 119, 138}};

// The order is part of the data: reward_path joins neighbours in this list, so reordering the
// entries changes the route.
const std::vector<cv::Rect> kRewardIcons = {
    {1564, 138, 26, 20}, {1289, 138, 26, 20}, {1291, 182, 23, 21}, {1561, 181, 23, 20}, {1569, 225, 24, 23},
    {1297, 227, 24, 22}, {1302, 275, 25, 22}, {1580, 274, 25, 23}, {1588, 309, 26, 21}, {1305, 308, 27, 20},
    {1311, 343, 23, 21}, {1596, 343, 27, 23}, {1603, 378, 25, 23}, {1315, 377, 26, 22}, {1320, 411, 24, 24},
    {1589, 413, 27, 21}, {1551, 449, 25, 22}, {1324, 449, 24, 23}};

// The trailblazer has no entry because its name comes from a setting; character_purchase_cost
// deals with it before looking here.
const std::map<std::string, int> kPurchaseCosts = {
    {"阿格莱雅", 1}, {"藿藿", 1},   {"风堇", 2},     {"缇宝", 2}, {"花火", 2}, {"佩拉", 2},   {"希儿", 3},
    {"星期日", 3},   {"刻律德菈", 3}, {"符玄", 4}, {"银狼", 4}, {"瓦尔特", 5}, {"昔涟", 5}};

// Reports whether whitespace starts at byte i and how many bytes it takes. For other non-ASCII
// text width is left unset, so callers may read it only after a true result. Bytes from 0x80 up
// never reach isspace, which could misjudge pieces of a UTF-8 character.
bool is_space_at(const std::string& s, std::size_t i, std::size_t* width) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
        *width = 1;
        return std::isspace(c) != 0;
    }
    // U+3000, the ideographic space.
    if (s.compare(i, 3, "\xE3\x80\x80") == 0) {
        *width = 3;
        return true;
    }
    return false;
}

// Tie-breaker for equal values: lower goes first, and "all" shares the last rank with any unknown
// text.
int position_rank(const std::string& pos) {
    if (pos == "forward") return 0;
    if (pos == "backward") return 1;
    return 2;
}

}  // namespace

// These strings are the keys that zone_from_name reads back, so the two must stay in step.
// zone_label is for display only.
std::string zone_name(Zone zone) {
    switch (zone) {
        case Zone::Forward: return "forward";
        case Zone::Backward: return "backward";
        case Zone::Prepare: return "prepare";
    }
    return "prepare";
}

// The match is exact, and an unknown name gives an empty result, which move_character turns into
// an exception.
std::optional<Zone> zone_from_name(const std::string& name) {
    if (name == "forward") return Zone::Forward;
    if (name == "backward") return Zone::Backward;
    if (name == "prepare") return Zone::Prepare;
    return std::nullopt;
}

std::string zone_label(Zone zone) {
    switch (zone) {
        case Zone::Forward: return "前台";
        case Zone::Backward: return "后台";
        case Zone::Prepare: return "备战席";
    }
    return "备战席";
}

// An unknown position is passed through unchanged, so it remains visible in the log.
std::string position_label(const std::optional<std::string>& pos) {
    if (!pos) return "None";
    if (*pos == "forward") return "前台";
    if (*pos == "backward") return "后台";
    if (*pos == "all") return "前后台";
    return *pos;
}

const std::vector<cv::Rect>& forward_slots() {
    return kForward;
}

// Sizes outside six to nine fall back to the nearest table, so the result always holds at least
// six slots.
const std::vector<cv::Rect>& backward_slots(int places) {
    if (places <= 6) return kBackward6;
    if (places == 7) return kBackward7;
    if (places == 8) return kBackward8;
    return kBackward9;
}

const std::vector<cv::Rect>& prepare_slots() {
    return kPrepare;
}

// Both counts widen the row, but the last peipei_count places are then cut off its right end. With
// one of each, n is 8, the eight-place layout is used and its first seven slots remain. With 1 and
// 0 the result has six slots, yet with the coordinates of the seven-place layout.
std::vector<cv::Rect> backward_table(int peipei_count, int diamond_count) {
    const int n = 6 + peipei_count + diamond_count;
    if (n <= 6) return kBackward6;
    const std::vector<cv::Rect>& full = backward_slots(std::min(n, 9));
    // The subtraction uses the size of the chosen table, not n, because n may exceed nine: counts
    // of 2 and 2 give n = 10, the nine-place table and seven slots. The clamp keeps the end
    // iterator inside the table.
    const int keep = std::clamp(static_cast<int>(full.size()) - peipei_count, 0, static_cast<int>(full.size()));
    return {full.begin(), full.begin() + keep};
}

// Any unrecognized value, including an empty one, selects the default strategy.
Strategy strategy_from(const std::string& value) {
    if (value == "aglaea") return Strategy::Aglaea;
    if (value == "seele") return Strategy::Seele;
    return Strategy::Default;
}

// Strips ASCII whitespace and the ideographic space from both ends and leaves inner spaces alone.
// The backward loop tests the three-byte form first, because its last byte alone is not ASCII and
// would end the loop. Text made only of spaces becomes empty.
std::string trim(const std::string& text) {
    std::size_t begin = 0, end = text.size(), w = 0;
    while (begin < end && is_space_at(text, begin, &w)) begin += w;
    while (end > begin) {
        // Step back over one character: ASCII or the 3-byte ideographic space.
        if (end >= begin + 3 && text.compare(end - 3, 3, "\xE3\x80\x80") == 0) {
            end -= 3;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(text[end - 1]);
        if (c < 0x80 && std::isspace(c)) {
            --end;
            continue;
        }
        break;
    }
    return text.substr(begin, end - begin);
}

// Replaces full-width forms with their ASCII counterparts and copies everything else byte by byte,
// so other multi-byte characters come through intact. For example EF BC 91, the full-width 1,
// gives code 0x11 and, with 0x20 added, 0x31.
std::string normalize_width(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char a = static_cast<unsigned char>(text[i]);
        // U+FF01..U+FF5E is EF BC 81..EF BD 9E in UTF-8.
        if (a == 0xEF && i + 2 < text.size()) {
            const unsigned char b = static_cast<unsigned char>(text[i + 1]);
            const unsigned char c = static_cast<unsigned char>(text[i + 2]);
            // Each lead pair covers 64 code points, so the BD block continues 0x40 after the BC
            // block: EF BD 81 gives 0x41, then 0x61, the letter a.
            const int code = b == 0xBC ? c - 0x80 : b == 0xBD ? c - 0x80 + 0x40 : -1;
            const int ascii = code + 0x20;
            // The bounds exclude the neighbours in the same two blocks: EF BC 80 would map to 0x20
            // and EF BD 9F to 0x7F, and both are copied unchanged.
            if (code >= 0 && c >= 0x80 && c <= 0xBF && ascii >= 0x21 && ascii <= 0x7E) {
                out += static_cast<char>(ascii);
                i += 3;
                continue;
            }
        }
        out += text[i++];
    }
    return out;
}

// A blank setting means no trailblazer, which switches off the rules in this namespace that
// compare against that name.
std::optional<std::string> trailblazer_name(const std::string& setting) {
    std::string name = trim(setting);
    if (name.empty()) return std::nullopt;
    return name;
}

// An empty result means the cost is unknown, which is different from zero. The trailblazer is
// compared first, so a configured name takes precedence over a table entry of the same name.
std::optional<int> character_purchase_cost(const std::string& name, const std::optional<std::string>& trailblazer) {
    const std::string n = trim(name);
    if (n.empty()) return std::nullopt;
    if (trailblazer && n == *trailblazer) return REMEMBRANCE_TRAILBLAZER_PURCHASE_COST;
    const auto it = kPurchaseCosts.find(n);
    if (it == kPurchaseCosts.end()) return std::nullopt;
    return it->second;
}

// The default strategy returns early with an empty set, so the trailblazer is added only for the
// two named strategies.
std::set<std::string> keep_set(Strategy strategy, const std::optional<std::string>& trailblazer) {
    std::set<std::string> out;
    if (strategy == Strategy::Aglaea)
        out = {"昔涟", "符玄", "缇宝", "花火", "藿藿", "银狼", "风堇", "星期日", "瓦尔特", "阿格莱雅"};
    else if (strategy == Strategy::Seele)
        out = {"佩拉", "希儿", "符玄", "缇宝", "花火", "风堇", "瓦尔特", "刻律德菈"};
    else
        return out;
    if (trailblazer) out.insert(*trailblazer);
    return out;
}

// Starts from the values passed in and replaces only what the strategy specifies. For aglaea, 银狼
// gets money 2 and keeps its position. A name with no branch comes back unchanged and untracked.
Override apply_override(Strategy strategy, const std::optional<std::string>& trailblazer, const std::string& name,
                        int money, const std::string& pos) {
    Override o{money, pos, false, false};
    const bool is_trailblazer = trailblazer && name == *trailblazer;
    // Calling this with two empty values is meaningful: money and position stay, but the character
    // is still marked as tracked.
    auto set = [&](std::optional<int> value, std::optional<std::string> position) {
        if (value) o.money = *value;
        if (position) o.pos = *position;
        o.tracked = true;
    };
    if (strategy == Strategy::Aglaea) {
        if (name == "阿格莱雅") set(10, std::nullopt);
        else if (name == "风堇") set(8, "backward");
        else if (name == "缇宝") set(9, "backward");
        else if (name == "藿藿") set(7, "backward");
        else if (name == "星期日") set(std::nullopt, std::nullopt);
        else if (is_trailblazer) set(std::nullopt, "forward");
        else if (name == "符玄") set(std::nullopt, std::nullopt);
        else if (name == "银狼") set(2, std::nullopt);
        else if (name == "花火") set(std::nullopt, "all");
        else if (name == "瓦尔特" || name == "昔涟") set(std::nullopt, std::nullopt);
    } else if (strategy == Strategy::Seele) {
        if (name == "希儿") {
            set(10, std::nullopt);
            // Only reported through the result; the function changes no state, so acting on the
            // flag is up to the caller.
            o.sets_has_seele = true;
        } else if (name == "风堇") set(9, std::nullopt);
        else if (name == "花火") set(std::nullopt, "all");
        else if (is_trailblazer) set(std::nullopt, "forward");
        else if (name == "瓦尔特" || name == "刻律德菈" || name == "符玄" || name == "佩拉" || name == "缇宝")
            set(std::nullopt, std::nullopt);
    }
    return o;
}

// The seele names of keep_set without 希儿 itself, as an ordered list. A configured trailblazer
// comes third.
std::vector<std::string> seele_shopping_list(const std::optional<std::string>& trailblazer) {
    std::vector<std::string> out = {"瓦尔特", "刻律德菈"};
    if (trailblazer) out.push_back(*trailblazer);
    for (const char* n : {"符玄", "花火", "佩拉", "风堇", "缇宝"}) out.push_back(n);
    return out;
}

// The three-star flag outranks the plain one, and each state has its own level threshold. Three
// stars at level 8 gives phase 5 and at level 9 phase 6; without 希儿, level 5 gives 1 and level 6
// gives 2.
int seele_phase(bool has_seele, bool has_seele_three_star, int level) {
    if (has_seele_three_star) return level < 9 ? 5 : 6;
    if (has_seele) return level < 7 ? 3 : 4;
    return level < 6 ? 1 : 2;
}

std::vector<std::string> boss_stages(const std::string& type) {
    if (type == "normal") return {"1-9", "2-7", "3-7"};
    if (type == "overclock") return {"1-6", "2-5", "3-5"};
    return {};
}

// Agrees with the last entry of boss_stages for the two known types. An unknown type still gets
// "3-5" here, while boss_stages returns an empty list for it.
std::string last_boss_stage(const std::string& type) {
    return type == "normal" ? "3-7" : "3-5";
}

// Accepts exactly one digit, a dash and one digit: "2-7" passes, "1-10" fails on its length. The
// size test comes first, which keeps the indexing in range.
bool is_stage_label(const std::string& text) {
    return text.size() == 3 && std::isdigit(static_cast<unsigned char>(text[0])) && text[1] == '-' &&
           std::isdigit(static_cast<unsigned char>(text[2]));
}

// Matches whole names, so "银狼LV.999" is slow while "银狼" is not. The set is built once, on the
// first call.
bool is_slow_character(const std::string& name) {
    static const std::set<std::string> slow = {"花火", "大丽花", "星期日", "知更鸟", "黑天鹅", "银狼LV.999"};
    return slow.count(name) > 0;
}

// Empty text is rejected explicitly, because all_of is true for an empty range. The cast is needed
// since isdigit is undefined for the negative values that UTF-8 bytes take where char is signed.
bool all_digits(const std::string& text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

std::optional<int> parse_whole_number(const std::string& text) {
    // Up to nine digits: more than any count on the screen, and always an int.
    if (!all_digits(text) || text.size() > 9) return std::nullopt;
    // Cannot throw after the checks above: the text holds digits only, and 999999999 is below the
    // largest 32-bit int.
    return std::stoi(text);
}

// Gathers the digits wherever they stand, so "Lv.7" gives 7 and "1 0" gives 10. The range 3 to 10
// then discards misreadings such as "7/8", which collapses to 78.
std::optional<int> parse_level(const std::string& text) {
    std::string digits;
    for (char c : text)
        if (std::isdigit(static_cast<unsigned char>(c))) digits += c;
    const auto n = parse_whole_number(digits);
    if (!n || *n < 3 || *n > 10) return std::nullopt;
    return n;
}

// Returns the number after the slash, so "i:5/8" gives 8. The part before the slash is not
// checked, but a second slash or any character other than a digit after it gives an empty result.
std::optional<int> parse_limit_panel(const std::string& text) {
    std::string kept;
    for (char c : text)
        if (c != 'i' && c != ':') kept += c;
    const std::size_t slash = kept.find('/');
    if (slash == std::string::npos || kept.find('/', slash + 1) != std::string::npos) return std::nullopt;
    return parse_whole_number(kept.substr(slash + 1));
}

// Both sides must be plain digits: "12/20" gives 12 and 20. Text such as "1/2/3" fails because
// "2/3" is not a number.
std::optional<std::pair<int, int>> parse_experience(const std::string& text) {
    const std::size_t slash = text.find('/');
    if (slash == std::string::npos) return std::nullopt;
    const auto current = parse_whole_number(text.substr(0, slash));
    const auto needed = parse_whole_number(text.substr(slash + 1));
    if (!current || !needed) return std::nullopt;
    return std::make_pair(*current, *needed);
}

// With type "normal" and a known experience reading the plan is exact; in every other case it is
// bounded only by the money, at most ten presses. Both use 4 as the price and the gain of one
// press.
ExperiencePlan experience_plan(const std::string& type, const std::optional<std::pair<int, int>>& experience,
                               int money) {
    ExperiencePlan plan;
    if (type == "normal" && experience) {
        const int need = experience->second - experience->first;
        plan.need = need;
        // Adding 3 rounds the division up: a need of 10 takes 3 presses. With money 9 only 2 are
        // affordable, so enough is false. A need of zero or below takes no presses.
        plan.presses = need > 0 ? (need + 3) / 4 : 0;
        plan.affordable = money / 4;
        plan.enough = *plan.affordable >= plan.presses;
        return plan;
    }
    // Money 50 would pay for 12 presses and is cut to 10; money 9 gives 2.
    plan.presses = std::min(money / 4, 10);
    return plan;
}

const std::vector<cv::Rect>& reward_icons() {
    return kRewardIcons;
}

// Builds a dense line of points through the centres of the icons, in table order, by interpolating
// between each pair of neighbours.
std::vector<cv::Point2d> reward_path() {
    std::vector<cv::Point2d> centres;
    for (const auto& r : kRewardIcons) centres.emplace_back(r.x + r.width / 2.0, r.y + r.height / 2.0);
    std::vector<cv::Point2d> out;
    for (std::size_t i = 0; i + 1 < centres.size(); ++i) {
        const cv::Point2d a = centres[i], b = centres[i + 1];
        const double distance = std::hypot(b.x - a.x, b.y - a.y);
        // Roughly one point per 50 pixels, but at least two per section. The first two centres,
        // (1577, 148) and (1302, 148), are 275 apart, which gives 5 points spaced 55 pixels.
        const int n = std::max(2, static_cast<int>(distance / 50));
        // Stops short of the end point, because that is the first point of the next section; only
        // the very last centre has to be added after the loop.
        for (int k = 0; k < n; ++k) {
            const double f = static_cast<double>(k) / n;
            out.emplace_back(a.x + (b.x - a.x) * f, a.y + (b.y - a.y) * f);
        }
    }
    out.push_back(centres.back());
    return out;
}

// Chooses front candidates first, ranks everyone else behind them, then hands out places in that
// single order. At most limit characters land in the rows, each name at most once, and every input
// item ends up in exactly one of front, back and bench.
Assignment build_assignment(const std::vector<BoardItem>& items, int front_places, int back_places, int limit,
                            const std::set<std::string>& forced_front) {
    // A forced name counts as "forward" whatever its own position says, and an absent position
    // counts as "all".
    auto effective = [&](const BoardItem& item) -> std::string {
        if (item.character.name && forced_front.count(*item.character.name)) return "forward";
        return item.character.pos.value_or("all");
    };
    // The limit can be smaller than the row: with four places and a limit of 3, only three front
    // characters are chosen.
    const int front_quota = std::min(front_places, limit);

    // 1-2: the front candidates by value, "forward" before "all".
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string pos = effective(items[i]);
        if (pos == "forward" || pos == "all") candidates.push_back(i);
    }
    // The sort has to be stable: items equal in value and rank keep their input order.
    // deploy_and_optimize lists front, back and then bench, so ties favour whoever is already in a
    // row.
    std::stable_sort(candidates.begin(), candidates.end(), [&](std::size_t a, std::size_t b) {
        if (items[a].character.money != items[b].character.money)
            return items[a].character.money > items[b].character.money;
        return position_rank(effective(items[a])) < position_rank(effective(items[b]));
    });
    std::vector<std::size_t> chosen, front_duplicates;
    std::set<std::string> chosen_names;
    std::vector<bool> taken(items.size(), false);
    for (std::size_t i : candidates) {
        const auto& name = items[i].character.name;
        // A further copy of a chosen name is set aside and marked as taken, so it neither uses up
        // the quota nor returns through the pool.
        if (name && chosen_names.count(*name)) {
            front_duplicates.push_back(i);
            taken[i] = true;
        } else if (name && static_cast<int>(chosen.size()) < front_quota) {
            chosen.push_back(i);
            chosen_names.insert(*name);
            taken[i] = true;
        }
    }

    // 3: everything else by value, then "forward", "backward", "all".
    std::vector<std::size_t> pool;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!taken[i]) pool.push_back(i);
    std::stable_sort(pool.begin(), pool.end(), [&](std::size_t a, std::size_t b) {
        if (items[a].character.money != items[b].character.money)
            return items[a].character.money > items[b].character.money;
        return position_rank(effective(items[a])) < position_rank(effective(items[b]));
    });
    std::vector<std::size_t> rest, rest_duplicates;
    std::set<std::string> rest_names;
    for (std::size_t i : pool) {
        const auto& name = items[i].character.name;
        // Only the first copy of a name not already chosen goes into rest. Repeats and nameless
        // items go to the end of the queue.
        if (name && !chosen_names.count(*name) && !rest_names.count(*name)) {
            rest.push_back(i);
            rest_names.insert(*name);
        } else {
            rest_duplicates.push_back(i);
        }
    }

    // 4-5: placement in that order.
    Assignment out;
    // The four groups are joined without sorting again, so all first copies come before all
    // repeats. A repeat can win a place only if no earlier copy of that name did.
    std::vector<std::size_t> order = chosen;
    for (const auto* part : {&rest, &front_duplicates, &rest_duplicates})
        order.insert(order.end(), part->begin(), part->end());
    std::set<std::string> placed;
    for (std::size_t i : order) {
        const BoardItem& item = items[i];
        out.order.push_back(item);
        const std::string pos = effective(item);
        const std::string name = item.character.name.value_or("");
        const bool free_name = item.character.name && !placed.count(name);
        // When fewer front candidates were chosen than the quota allows, any position may fill the
        // front. With four places, a limit of 6 and two chosen, the next two "backward" characters
        // go to the front and later ones to the back. The test on the row's current size is what
        // ends this, since chosen no longer changes.
        if ((pos == "forward" || pos == "all" || static_cast<int>(chosen.size()) < front_quota) &&
            static_cast<int>(out.front.size()) < front_places && out.used < limit && free_name) {
            out.front.push_back(item.character);
        } else if ((pos == "backward" || pos == "all") && static_cast<int>(out.back.size()) < back_places &&
                   out.used < limit && free_name) {
            out.back.push_back(item.character);
        } else {
            out.bench.push_back(item.character);
            // Skips the two lines after the branches, so a benched character neither counts
            // against the limit nor blocks a later copy of its name.
            continue;
        }
        ++out.used;
        placed.insert(name);
    }
    return out;
}

// Reorders the plan, not the board: where a character already stands in this row and is planned
// for another slot of it, the two plan entries trade places. Present [A, B, -] and plan [B, C, A]
// become [A, C, B] and then [A, B, C], leaving only C to be dragged. Returns the slots aligned
// this way.
std::vector<int> prealign(const std::vector<CurrencyWarsCharacter>& current,
                          std::vector<CurrencyWarsCharacter>& assigned) {
    std::vector<int> aligned;
    for (std::size_t i = 0; i < current.size() && i < assigned.size(); ++i) {
        const auto& c = current[i];
        if (!c.name || assigned[i].name == c.name) continue;
        for (std::size_t j = 0; j < assigned.size(); ++j) {
            if (j == i || assigned[j].name != c.name) continue;
            std::swap(assigned[i], assigned[j]);
            aligned.push_back(static_cast<int>(i));
            break;
        }
    }
    return aligned;
}

const std::vector<CurrencyWarsCharacter>& BoardLists::of(Zone zone) const {
    switch (zone) {
        case Zone::Forward: return front;
        case Zone::Backward: return back;
        case Zone::Prepare: return bench;
    }
    return bench;
}

// Finds where a character can be fetched from, leaving out the target slot itself. The target's
// own zone is searched first, so a copy in the same row is preferred to one on the bench.
std::optional<std::pair<Zone, int>> find_current_place(const BoardLists& board, const std::string& name,
                                                       Zone target_zone, int target_index) {
    std::array<Zone, 3> zones = {Zone::Forward, Zone::Backward, Zone::Prepare};
    // Rotation keeps the cyclic order: for a back-row target the search goes back, bench, front.
    std::rotate(zones.begin(), std::find(zones.begin(), zones.end(), target_zone), zones.end());
    for (Zone zone : zones) {
        const auto& list = board.of(zone);
        const int n = static_cast<int>(list.size());
        std::vector<int> order;
        if (zone == target_zone) {
            // Slots after the target come first, then those before it. For target 1 in a row of
            // four the order is 2, 3, 0.
            for (int i = target_index + 1; i < n; ++i) order.push_back(i);
            // The minimum keeps the indices in range when the target lies beyond the end of the
            // list.
            for (int i = 0; i < std::min(target_index, n); ++i) order.push_back(i);
        } else {
            for (int i = 0; i < n; ++i) order.push_back(i);
        }
        for (int i : order)
            if (list[i].name == name) return std::make_pair(zone, i);
    }
    return std::nullopt;
}

// Treats the two rows as one sequence, front then back, and returns the first named entry after
// the given slot. With four front places, front slot 3 starts the search at 4, which is back slot
// 0, and back slot 1 starts it at 6, which is back slot 2. It does not wrap round, so the result
// is empty when nobody stands further on.
std::optional<std::pair<Zone, int>> first_occupied_after(const BoardLists& board, Zone zone, int index) {
    const int front = static_cast<int>(board.front.size());
    const int start = (zone == Zone::Forward ? index : front + index) + 1;
    for (int k = start; k < front + static_cast<int>(board.back.size()); ++k) {
        const bool in_front = k < front;
        const auto& entry = in_front ? board.front[k] : board.back[k - front];
        if (entry.name) return std::make_pair(in_front ? Zone::Forward : Zone::Backward, in_front ? k : k - front);
    }
    return std::nullopt;
}

}  // namespace kv::currency_wars
