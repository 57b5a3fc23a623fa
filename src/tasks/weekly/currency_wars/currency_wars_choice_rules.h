#pragma once

// The choice screens' fixed lists and the pure rules on them: the preference lists of the box,
// hiring letter, expert invitation and supply screens, the investment white and black lists,
// the boss tags, the special units of an investment option and the score text. Nothing here
// touches the game; CurrencyWars (currency_wars_choices.cpp, currency_wars_score.cpp) applies it.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tasks/weekly/currency_wars/currency_wars_rules.h"

namespace kv::currency_wars {

// The basic items the seele plan combines, in the order the missing set is read.
const std::vector<std::string>& seele_basic_item_order();

// Whether the strategy already tracks a character.
using TrackedTest = std::function<bool(const std::string&)>;

// 瓦尔特, 昔涟, [the trailblazer], 星期日, 符玄, 银狼, 花火, 风堇, 藿藿, 缇宝.
std::vector<std::string> aglaea_character_picks(const std::optional<std::string>& trailblazer);
// Those of 瓦尔特, [the trailblazer], 刻律德菈, 符玄, 花火, 佩拉, 风堇, 缇宝 not yet tracked.
std::vector<std::string> seele_supply_characters(const std::optional<std::string>& trailblazer,
                                                 const TrackedTest& tracked);
// 希儿 until she is had in her three-star form; then the seele supply characters.
std::vector<std::string> seele_character_picks(bool has_seele, bool has_seele_three_star,
                                               const std::optional<std::string>& trailblazer,
                                               const TrackedTest& tracked);
// The missing basic items (in seele_basic_item_order), then 折叠小刀, 轮滑鞋 and 幸运星 as the
// items still to make need them, each once.
std::vector<std::string> seele_basic_items(const std::set<std::string>& missing, int firestorm_count,
                                           int chainsaw_count);
// 火力风暴潮 while fewer than two are fitted, 高周波电锯 while none is.
std::vector<std::string> seele_advanced_items(int firestorm_count, int chainsaw_count);

// ---- investments ----

// The strategy's wanted entries (empty for the default strategy).
const std::vector<std::string>& investment_white_list(Strategy strategy);
// Entries that are refused under every strategy.
const std::vector<std::string>& investment_black_list();
// The first entry of `list` that one of the texts contains, the texts tested in order and,
// for each text, the entries in list order.
std::optional<std::string> first_listed_entry(const std::vector<std::string>& texts,
                                              const std::vector<std::string>& list);

// Special units (姵姵, 佩佩, 叽米) and extra places (财富宝钻, two with 多元化团队) an option brings.
struct SpecialUnits {
    int peipei = 0;
    int diamond = 0;
};
SpecialUnits special_units_of(const std::vector<std::string>& texts);

// ---- boss tags ----

struct BossTags {
    std::vector<std::string> at_once;  // one line restarts
    std::vector<std::string> twice;    // two lines restart
    std::string label;                 // the strategy's name in the logs
};
// The seele row for "seele", the aglaea row for any other strategy.
const BossTags& boss_tags(Strategy strategy);

// The outcome of a look at the boss introduction's lines: the tag that restarts and whether it
// was of the second kind; none when the match goes on.
struct BossTagHit {
    std::string tag;
    bool second_kind = false;
};
std::optional<BossTagHit> restarting_boss_tag(Strategy strategy, const std::vector<std::string>& lines);

// ---- weekly score ----

// The full weekly score, the total the score text must show.
inline const char* const FULL_WEEKLY_SCORE = "18000";
// The score got of a text "got/18000" (two parts, both digits); none for any other form.
std::optional<std::string> parse_weekly_score(const std::string& text);

}  // namespace kv::currency_wars
