#pragma once

// The instance guide, an instance's entry, team, support list, fight, result and relic salvage,
// scripted for the stamina tests. State keys the scene reads and writes:
//   stamina, immersifier   counters shown on "map" and "guide3"
//   page, type             the guide's types list (page 1 after a 12-notch scroll) and the
//                          selected type's index in kTypes
//   attempts               the attempt count set with "+" (1 on arrival)
//   lose_at                the fight (counted in `fights`) that is lost; never_end: fights never end
//   bag_notice             the bag-full notice on show during a fight (from bag_full_fight at 10 s)
//   bag_full_start         the bag-full notice after "开始挑战"; bag_full_fight: during the fight
//   relics                 relics the salvage can break (0: "break" does not show)
//   fights, spent          fights started and stamina spent by them
//   auto                   auto battle on (else the not-auto indicator shows)
//   support                the support list is open; page2: its second page
//   supported              a support joined the team
//   preset                 the ornament team was filled from its first preset team (ornament_slots)

#include <string>
#include <vector>

#include "support/scripted_game.h"

namespace kv::test {

struct SceneInstance {
    std::string type;
    std::string name;
    int cost;
};

// In the order of the guide's types list: three on the first page, three after scrolling.
const std::vector<SceneInstance>& scene_instances();

void instance_scene(ScriptedGame& g);
// Support list: `character` on the given page (0 or 1) owned by `owner`; `full` shows the
// "已满" notice for the first pick; `cancel` ends the join with "取消" instead of "解除支援".
void support_list(ScriptedGame& g, const std::string& character, const std::string& owner, int page, bool full,
                  bool cancel);
// The ornament entry's three empty team slots: a slot opens the preset teams, whose first team
// (a card around the reference point (260, 175)) fills the team; Esc goes back to the entry.
void ornament_slots(ScriptedGame& g);

}  // namespace kv::test
