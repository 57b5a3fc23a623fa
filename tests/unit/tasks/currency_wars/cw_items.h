#pragma once

// The item bar of a currency wars planning screen on the scripted game, with the carry on front
// slot 0: items are icons in the bar (their template names: "shoe", "boots", "e7"...); a drag
// of an item onto the carry moves it onto the carry, the furnace dragged onto a basic item
// turns that item into `smelts_into`, the wrench takes the carry's shoes and boots off, and a
// lucky token opens its option screen, whose picked option lands in the bar.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core/types.hpp>

#include "support/scripted_game.h"

namespace kv::test {

class CwItems {
public:
    explicit CwItems(ScriptedGame& game);
    CwItems(const CwItems&) = delete;
    CwItems& operator=(const CwItems&) = delete;

    // ---- set-up, before build() ----
    std::vector<std::string> bar;                                  // the bar's places in order; "" for an empty place
    std::vector<std::string> token_options;                        // the token's choices, left to right (option names)
    std::string smelts_into = "e7";                                // what a basic item becomes under the furnace
    std::function<void(CwItems&, const std::string&)> after_drag;  // after an item reached the carry
    // Adds the bar, the carry slot and the token screen to "cw_planning" and shows it.
    void build();

    // ---- what happened ----
    ScriptedGame& game;
    std::vector<std::string> carry;    // items dragged onto the carry, in order
    std::vector<std::string> smelted;  // the basic items the furnace was used on
    int tokens_used = 0;

    static cv::Rect place(int i) { return {1396 + (i % 4) * 125, 103 + (i / 4) * 120, 100, 100}; }
    static cv::Rect carry_slot() { return {684, 324, 123, 145}; }
    // What the token's option names give in the bar.
    static std::string item_of(const std::string& option);
    // Puts an item into the first empty place (or a new one).
    void add(const std::string& item);
    int count(const std::string& item) const;

private:
    void dropped(int from, cv::Point at);
};

}  // namespace kv::test
