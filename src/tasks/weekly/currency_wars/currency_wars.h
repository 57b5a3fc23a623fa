#pragma once

// Currency wars: whole matches of the game's auto-battler mode, played unattended.
//
// One object per runner task; `start` plays matches until one ends without a restart and sends
// the result, `loop` plays the match on screen to the home page (the take-over task), and the
// endless task calls `start` again and again on one object so that the character information
// cache carries over. The match loop (currency_wars.cpp), the board and deployment
// (currency_wars_board.cpp, currency_wars_deploy.cpp) and the strategies' shop and selling
// (currency_wars_shop.cpp) are operations of this one class and share its state.
//
// The item equipping of the strategies (currency_wars_equip.cpp), the choice screens: box,
// investment, supply, boss tags (currency_wars_choices.cpp), and the weekly score, score
// rewards and ornament extraction (currency_wars_score.cpp) are each one call at its place in
// the loop, the planning turn, the continue screen and `start`. A hook given for one of them
// replaces that call (tests watch or stub a step through it).

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include "module/automation/game_facade.h"
#include "tasks/weekly/currency_wars/currency_wars_character.h"
#include "tasks/weekly/currency_wars/currency_wars_rules.h"

namespace kv {

struct TaskContext;

class CurrencyWars {
public:
    // Replacements for the operations of the same names; an empty hook leaves the operation.
    struct Hooks {
        // Planning turn, step 9: a box screen.
        std::function<void(CurrencyWars&)> check_box;
        // Match loop: the investment/encounter and supply screens.
        std::function<void(CurrencyWars&)> check_investment_environment;
        std::function<void(CurrencyWars&)> check_supply_phase;
        // After a click of the boss introduction's "下一步": the OCR lines of that capture are
        // the facade's current OCR result.
        std::function<void(CurrencyWars&)> check_boss_tags;
        // The strategies' item equipping.
        std::function<void(CurrencyWars&)> equip_aglaea;
        std::function<void(CurrencyWars&)> equip_seele;
        // After the matches: score rewards, weekly score, ornament extraction.
        std::function<bool(CurrencyWars&)> get_reward;
        std::function<bool(CurrencyWars&)> check_currency_wars_score;
        std::function<bool(CurrencyWars&)> process_ornament;
    };

    // Consecutive restarts after which `run` gives up.
    static constexpr int MAX_RESTARTS = 20;
    // Clicks of "合成"/"穿戴" per character in the weapon recommendation.
    static constexpr int MAX_WEAPON_CLICKS = 10;
    static constexpr double LOOP_LIMIT_SECONDS = 7200;

    explicit CurrencyWars(TaskContext& ctx, Hooks hooks = {});
    ~CurrencyWars();
    CurrencyWars(const CurrencyWars&) = delete;
    CurrencyWars& operator=(const CurrencyWars&) = delete;

    // ---- entry operations ----
    void start();
    bool run();
    // Whether the last `run` started a match.
    bool last_run_started() const { return last_run_started_; }
    bool loop();
    bool start_war(const std::string& type);
    bool choose_level();

    // ---- match loop and screens ----
    void check_main_screen();
    void check_festival_star_popup();
    void identify_current_stage();
    void collect_reward();
    void check_auto_battle();
    void check_click_continue();
    bool check_return_home();
    void give_up_and_settle();
    void click_origin();
    // Saves a capture of the whole window under `debug_dir` and names it in the log; a name
    // already taken gets a numeric suffix. A folder that cannot be written is logged.
    void save_debug_capture();

    // ---- board ----
    void check_character_status();
    CurrencyWarsCharacter check_character_info(const cv::Rect& region, bool use_rgb_check = false);
    void reset_tracked_characters();
    bool mark_tracked_character(const std::string& name, const std::optional<std::string>& zone_name = std::nullopt);
    void mark_tracked_characters(const std::vector<CurrencyWarsCharacter>& records,
                                 const std::optional<std::string>& zone_name = std::nullopt);
    bool has_tracked_character(const std::string& name) const;
    bool get_level();
    int check_money();
    int check_character_limit();
    void update_backward();
    void deploy_and_optimize();
    // Each of src and dst a pair of a zone text and a whole number; throws std::invalid_argument
    // for anything else.
    bool move_character(const nlohmann::json& src, const nlohmann::json& dst);
    std::optional<Box> find_deployed_character_position(const std::string& name);
    void sell_characters();
    bool _sell_single_character(int index, const std::vector<cv::Rect>* slots = nullptr);
    void equip_weapons();
    void _equip_single_character(const cv::Rect& region);
    void buy_experience();

    // ---- item equipping ----
    void equip_aglaea();
    void equip_seele();
    // Drags from one located box onto another: 2 s, press, 1 s, move, 1 s, release, 2 s.
    void try_equip(const Box& from, const Box& to);
    // Drags two basic items (templates and names) onto the carry, which makes the advanced item.
    bool try_synthesize(const std::string& first, const std::string& second, const std::string& first_name,
                        const std::string& second_name, const Box& carry);

    // ---- choice screens ----
    void check_box();
    void check_investment_environment();
    void check_supply_phase();
    // On the facade's current OCR lines (the capture in which the boss's "下一步" was clicked).
    void _check_boss_tag();
    void check_special_characters(const std::vector<std::string>& texts);

    // ---- weekly score, score rewards, ornament extraction ----
    // True when the weekly score reads 18000 of 18000 (the time is then recorded).
    bool check_currency_wars_score();
    bool get_reward();
    bool process_ornament();
    // The build target's (type, name) pairs; empty: the build target's own reading.
    std::function<std::vector<std::pair<std::string, std::string>>()> build_target_instances;

    // ---- strategies and shop ----
    std::optional<std::string> get_remembrance_trailblazer_name() const;
    std::optional<int> get_character_purchase_cost(const std::string& name) const;
    bool can_afford_character(int money, const std::string& name) const;
    int spend_character_purchase_cost(int money, const std::string& name) const;
    bool try_buy_character(const std::string& name, double wait_time = 1.0);
    std::vector<std::string> _get_ocr_texts_in_crop(const cv::Rect& region);
    static std::optional<std::string> _find_text_in_texts(const std::vector<std::string>& texts,
                                                          const std::vector<std::string>& targets, bool include);
    void sell_characters_aglaea_strategy();
    void sell_characters_seele_strategy();
    void buy_aglaea(bool only_aglaea = false);
    void buy_aglaea2();
    void buy_seele();

    // ---- match state (reset at every match) ----
    std::optional<cv::Mat> screenshot;
    std::optional<bool> result;
    int peipei_count = 0;
    int diamond_count = 0;
    int current_level = 0;
    std::string current_stage = "0-0";
    int _stage_unchanged_count = 0;
    bool need_exit = false;
    bool need_restart = false;
    std::vector<CurrencyWarsCharacter> forward_characters;
    std::vector<CurrencyWarsCharacter> backward_characters;
    std::vector<CurrencyWarsCharacter> prepare_characters;
    std::map<std::string, bool> character_flags;
    bool has_aglaea_three_star = false;
    bool allow_buy_experience = false;
    bool allow_equip_weapons = false;
    int propeller_count = 0;
    int shoe_count = 0;
    bool has_seele = false;
    bool has_seele_three_star = false;
    int seele_firestorm_count = 0;
    int seele_chainsaw_count = 0;
    bool allow_seele_equip_weapons = false;
    std::set<std::string> seele_missing_basic_equips;

    // ---- kept for the object's life ----
    std::map<std::string, CurrencyWarsCharacter> character_info_cache;
    std::vector<cv::Rect> backward_pos;
    // Where failed planning turns leave their capture.
    std::filesystem::path debug_dir = "./debug";

    TaskContext& context() { return ctx_; }
    const Hooks& hooks() const { return hooks_; }

private:
    void reset_match_state();
    std::string strategy_text() const;
    currency_wars::Strategy strategy() const;
    std::string war_type() const;
    void read_match_result();
    void sleep(double seconds);
    bool click_region(const cv::Rect& region);
    bool click_text(const nlohmann::json& targets, const cv::Rect& region, bool include = false, int attempts = 1);
    std::optional<std::string> read_line(const cv::Rect& region,
                                         const std::optional<std::vector<std::string>>& blacklist = std::nullopt);
    std::vector<CurrencyWarsCharacter>& list_of(currency_wars::Zone zone);
    const std::vector<cv::Rect>& slots_of(currency_wars::Zone zone) const;
    void log_board_status();
    void log_zone(currency_wars::Zone zone, const std::vector<CurrencyWarsCharacter>& list);
    int count_used() const;
    bool drag(currency_wars::Zone from_zone, int from, currency_wars::Zone to_zone, int to);
    void run_strategy_equipment();
    // Shop
    void open_shop(int* money);
    void close_shop(bool bought);
    void rescan_if_stale();
    bool shop_has(const std::string& template_path, double threshold = 0.9);
    bool purchase(const std::string& name, int* money, bool only_untracked, double wait_time = 1.0);
    void refresh(int* money);
    void sell_by_keep_set_from(currency_wars::Zone zone, const std::set<std::string>& keep, const std::string& log);
    // Items
    std::optional<Box> find_item(const std::string& path);
    void use_projectors(const Box& carry, bool three_star);
    void smelt(const std::vector<int>& basic_items);
    void note_missing(const std::string& first, const std::string& second, bool has_first, bool has_second);
    // Choices
    std::optional<std::string> click_first_of(const std::vector<std::string>& names, const cv::Rect& region);
    bool tracked_or_seen(const std::string& name) const;
    std::vector<std::string> seele_picks() const;
    bool text_shown(const std::string& text, const cv::Rect& region);
    bool supply_refresh_left();
    void refresh_supply();
    bool take_supply_aglaea();
    bool take_supply_seele();
    // Score
    std::string ornament_instance();

    TaskContext& ctx_;
    Hooks hooks_;
    bool shop_scan_stale_ = true;
    bool last_run_started_ = false;
};

// The runner's three currency wars tasks. "currencywars": one `start` on a new object.
// "currencywarsloop": `start` again and again on one object, so the information cache carries
// over; three passes in a row that could not start a match end it with an error.
// "currencywarstemp": `loop` once on a new object, taking over the match on screen.
void run_currency_wars(TaskContext& ctx, CurrencyWars::Hooks hooks = {});
[[noreturn]] void run_currency_wars_endless(TaskContext& ctx, CurrencyWars::Hooks hooks = {});
bool run_currency_wars_takeover(TaskContext& ctx, CurrencyWars::Hooks hooks = {});

}  // namespace kv
