#pragma once

// The fixed tables of currency wars and the pure rules that work on them: slot regions, zone
// labels, the strategies' costs, keep-sets and value overrides, the readings' text rules, the
// reward path, the deployment's assignment and search order, and the shop's phases. Nothing
// here touches the game; CurrencyWars (currency_wars.h) applies it.

#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "tasks/weekly/currency_wars/currency_wars_character.h"

namespace kv::currency_wars {

// ---- zones and slots ----

enum class Zone { Forward, Backward, Prepare };

// "forward", "backward", "prepare".
std::string zone_name(Zone zone);
std::optional<Zone> zone_from_name(const std::string& name);
// "前台", "后台", "备战席".
std::string zone_label(Zone zone);
// "前台", "后台", "前后台" for a position; the text itself for anything else.
std::string position_label(const std::optional<std::string>& pos);

// Slot regions in reference pixels, slot 0 first.
const std::vector<cv::Rect>& forward_slots();
const std::vector<cv::Rect>& backward_slots(int places);  // 6, 7, 8 or 9 places
const std::vector<cv::Rect>& prepare_slots();

// The back row's table for the special units and extra places won: the row's last
// `peipei` places are left out, where the special units stand.
std::vector<cv::Rect> backward_table(int peipei_count, int diamond_count);

// ---- strategies ----

enum class Strategy { Default, Aglaea, Seele };
// "aglaea" and "seele"; anything else plays as the default strategy.
Strategy strategy_from(const std::string& value);

// The trimmed trailblazer name setting, none when blank.
std::optional<std::string> trailblazer_name(const std::string& setting);

constexpr int REMEMBRANCE_TRAILBLAZER_PURCHASE_COST = 4;
// The shop price of a character the strategies buy; none for a blank name or one outside the table.
std::optional<int> character_purchase_cost(const std::string& name, const std::optional<std::string>& trailblazer);

// The characters a strategy keeps (empty for the default strategy).
std::set<std::string> keep_set(Strategy strategy, const std::optional<std::string>& trailblazer);

// What a strategy makes of a character at its first reading.
struct Override {
    int money = 1;
    std::string pos;
    bool tracked = false;  // the strategy tracks this character
    bool sets_has_seele = false;
};
Override apply_override(Strategy strategy, const std::optional<std::string>& trailblazer, const std::string& name,
                        int money, const std::string& pos);

// The seele strategy's shopping list: 瓦尔特, 刻律德菈, [the trailblazer], 符玄, 花火, 佩拉, 风堇, 缇宝.
std::vector<std::string> seele_shopping_list(const std::optional<std::string>& trailblazer);

// The seele shop's phase (1 to 6) for the strategy's flags and the line-up level.
int seele_phase(bool has_seele, bool has_seele_three_star, int level);

// ---- stages ----

// The stages where weapons are fitted in fast mode; none for an unknown type.
std::vector<std::string> boss_stages(const std::string& type);
// The last boss stage: "3-7" for "normal", "3-5" otherwise.
std::string last_boss_stage(const std::string& type);
// A digit, a hyphen and a digit.
bool is_stage_label(const std::string& text);

// Characters whose move needs 4 s more.
bool is_slow_character(const std::string& name);

// ---- readings ----

// Only the digits of the text; a level from 3 to 10.
std::optional<int> parse_level(const std::string& text);
// A text that is a whole number.
std::optional<int> parse_whole_number(const std::string& text);
bool all_digits(const std::string& text);
// The limit L of a used/limit panel text, after dropping "i" and ":".
std::optional<int> parse_limit_panel(const std::string& text);
// Two whole numbers joined by "/" (current, needed).
std::optional<std::pair<int, int>> parse_experience(const std::string& text);
// Fullwidth forms (U+FF01-U+FF5E: "６", "／", "－") as their ASCII characters, as OCR may read
// the game's digits and signs.
std::string normalize_width(const std::string& text);
// Trims ASCII and ideographic spaces from both ends.
std::string trim(const std::string& text);

// The number of experience presses ("f", 4 money each): the presses still needed and those
// affordable under "normal" with a readable experience text; the smaller of money / 4 and 10
// otherwise. `enough` is false when "normal" cannot afford the level-up.
struct ExperiencePlan {
    int presses = 0;
    bool enough = true;
    std::optional<int> need;
    std::optional<int> affordable;
};
ExperiencePlan experience_plan(const std::string& type, const std::optional<std::pair<int, int>>& experience,
                               int money);

// ---- reward sweep ----

// The 18 reward icon regions in path order.
const std::vector<cv::Rect>& reward_icons();
// The sweep's points in reference pixels: each pair of centres split into max(2, distance / 50)
// steps, then the last centre.
std::vector<cv::Point2d> reward_path();

// ---- deployment ----

// An occupied slot: its record, zone and index.
struct BoardItem {
    CurrencyWarsCharacter character;
    Zone zone = Zone::Prepare;
    int index = 0;
};

// Where each character goes: the front and back rows (at most F and B entries, `used` in all
// within the limit) and the bench; `order` is the ranking the placement walked.
struct Assignment {
    std::vector<CurrencyWarsCharacter> front;
    std::vector<CurrencyWarsCharacter> back;
    std::vector<CurrencyWarsCharacter> bench;
    std::vector<BoardItem> order;
    int used = 0;
};
Assignment build_assignment(const std::vector<BoardItem>& items, int front_places, int back_places, int limit,
                            const std::set<std::string>& forced_front = {});

// Swaps entries of a row's assignment so that characters already standing where they may
// stay are not moved; returns the indexes aligned.
std::vector<int> prealign(const std::vector<CurrencyWarsCharacter>& current,
                          std::vector<CurrencyWarsCharacter>& assigned);

// The three lists of the board.
struct BoardLists {
    const std::vector<CurrencyWarsCharacter>& front;
    const std::vector<CurrencyWarsCharacter>& back;
    const std::vector<CurrencyWarsCharacter>& bench;
    const std::vector<CurrencyWarsCharacter>& of(Zone zone) const;
};
// A character's current place for a target slot: the zones front, back, bench rotated to begin
// with the target's zone; there the slots after the target, then those before it; elsewhere
// from slot 0.
std::optional<std::pair<Zone, int>> find_current_place(const BoardLists& board, const std::string& name,
                                                       Zone target_zone, int target_index);

// The first occupied slot after (zone, index) in the front row followed by the back row.
std::optional<std::pair<Zone, int>> first_occupied_after(const BoardLists& board, Zone zone, int index);

}  // namespace kv::currency_wars
