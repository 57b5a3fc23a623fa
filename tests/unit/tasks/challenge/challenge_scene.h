#pragma once

// A memory-of-chaos week on the scripted game: guide4's entry and pane with the star line, the
// mode page's labels and star counts, the team set-up with a character list of two pages, the
// start-up pop-up, two rooms, the end pages and the star rewards; memory one's level 01 beside.

#include <map>
#include <string>
#include <vector>

#include "support/scripted_game.h"

namespace kv::test {

std::string asset(const std::string& relative);

struct ChaosWeek {
    std::string star_line = "20/36";        // "" shows none
    std::map<int, int> stars = {{1, 3}, {2, 0}, {3, 0}, {4, 0}};  // labels on the mode page
    // Portraits by list page; a character in none is missing.
    std::vector<std::vector<std::string>> pages = {{"kiana", "bronya", "seele", "welt", "himeko", "march"},
                                                   {"natasha", "gepard"}};
    int wins_first = 0;      // fights won before the losses begin
    int losses = 0;          // fights lost after those, before the next one won
    bool red_mark = true;    // the reward mark on the mode page
    int rewards = 2;         // receive.png shown this many times
    int first_below = 0;     // levels from this one show once the page is scrolled down; 0: all show
};

void build_chaos_week(ScriptedGame& g, const ChaosWeek& week);

// The memory page with level 01 (shown once the page is scrolled up 30 notches), its set-up
// (start2.png) and a fight; `losses` fights are lost.
void build_memory_one(ScriptedGame& g, const ChaosWeek& week);

// Screen positions of the scene.
inline const cv::Rect kPortrait0{50, 190, 128, 128};
cv::Rect label_box(int level);

}  // namespace kv::test
