#pragma once

// A currency wars match on the scripted game: the mode's variant and stage selections, the
// planning screen with its board (front row, back row, bench) whose slots open a panel from
// a character table, money, level, experience, the shop with rows of offers, the battle, the
// continue screen, the result pages and the way home. The board lives in this object; the
// scripted game's conditions and effects read and change it, so a test sets it up, runs the
// task and looks at it afterwards.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/types.hpp>

#include "support/scripted_game.h"

namespace kv::test {

struct CwCharacter {
    std::string pos = "all";  // "forward", "backward" or "all": the panel's icon
    std::string cost = "1";   // the panel's cost text; "" shows none
};

struct CwCard {
    std::string name;
    bool three_star = false;
};

class CwScene {
public:
    explicit CwScene(ScriptedGame& game);
    CwScene(const CwScene&) = delete;
    CwScene& operator=(const CwScene&) = delete;

    // ---- set-up, before build() ----
    std::map<std::string, CwCharacter> characters;
    std::vector<std::string> front = std::vector<std::string>(4);
    std::vector<std::string> back = std::vector<std::string>(6);
    std::vector<std::string> bench = std::vector<std::string>(9);
    std::vector<std::string> stages = {"1-1", "1-2"};  // "" reads nothing
    std::vector<std::vector<CwCard>> offers;            // the shop's rows; "d" shows the next
    bool win = true;                                    // the result page says so
    bool open_match = false;                            // an unfinished match at the variant selection
    bool rewards = false;                               // reward icons on the planning screen
    int highest_buttons = 0;                            // "返回最高职级" shown this many times
    int difficulty_clicks_needed = -1;                  // level_1.png after this many clicks; -1 never
    bool start_button = true;                           // "开始对局"
    std::string limit_panel;                            // the used/limit panel's text
    int recommend_clicks = 0;                           // "合成"/"穿戴" offered this many times
    bool recommend_button = false;                      // "装备推荐" on an open panel
    std::string popup;                                  // festival pop-up title on the planning screen
    int refused_presses = 0;                            // experience presses that take no money
    std::function<void(CwScene&)> on_start;             // called as each match starts
    // Builds the elements and moves; the game shows the mode's home page afterwards.
    void build();

    // ---- state while it runs ----
    ScriptedGame& game;
    std::optional<std::pair<int, int>> panel;  // zone (0 front, 1 back, 2 bench), index
    int stage = 0;
    int offer_row = 0;
    bool shop_open = false;
    std::vector<std::vector<bool>> bought;
    std::vector<std::string> events;  // "buy X", "sell X", "refresh", "fight 1-1", "settled"
    int difficulty_clicks = 0;
    int highest_clicks = 0;
    int recommend_done = 0;
    int refused_done = 0;

    // What stands in a slot ("" for none).
    std::string occupant() const;
    std::vector<std::string>& zone(int z) { return z == 0 ? front : z == 1 ? back : bench; }

    // Positions of the scene.
    static cv::Rect card(int slot) { return {420 + slot * 260, 100, 160, 40}; }

private:
    void add_board();
    void add_shop();
    void add_match_flow();
    void on_drag_done();
    std::optional<std::pair<int, int>> slot_at(cv::Point p) const;
};

// The slot regions the board's slots answer to: front, back (six places) and bench.
const std::vector<cv::Rect>& cw_slots(int zone);

}  // namespace kv::test
