#pragma once

#include <array>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "module/automation/crop.h"

namespace kv::challenge {

// A configuration value of a challenge mode that cannot be used; the message names the key.
class ChallengeConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One slot of a challenge team: the portrait's id under share/character/ and the technique:
// n > 0 uses it n times before the fight, -1 switches to this character last and opens with it.
struct TeamMember {
    std::string id;
    int technique = 0;
    bool operator==(const TeamMember&) const = default;
};
using ChallengeTeam = std::array<TeamMember, 4>;

// Both inclusive.
struct LevelRange {
    int first = 1;
    int last = 1;
    bool operator==(const LevelRange&) const = default;
};

// Four [text, whole number] pairs, or ChallengeConfigError naming `key`.
ChallengeTeam parse_team(const nlohmann::json& value, const std::string& key);
// Two whole numbers with first <= last, both at least 1, or ChallengeConfigError naming `key`.
LevelRange parse_level_range(const nlohmann::json& value, const std::string& key);

// The game's label of a level: two digits, a leading zero below 10.
std::string level_label(int level);

// The highest-unlocked prompt of apocalyptic shadow starts the run at level 3 at the earliest;
// levels the user left out of the range are never played ([4, 5] stays [4, 5]).
LevelRange range_after_highest_unlocked(LevelRange range);

// The mode's star line among the OCR texts: the first that contains "/" and the total.
struct StarLine {
    std::string text;   // with every "*" removed
    bool full = false;  // the part before the only slash is exactly the total
};
std::optional<StarLine> find_star_line(const std::vector<std::string>& texts, int total);

// What the technique opening does, in order, for one team.
struct OpeningStep {
    enum class Kind { hold_key, press_key, wait, left_click };
    Kind kind;
    std::string key;  // hold_key, press_key
    double seconds = 0;  // hold_key, wait
    bool operator==(const OpeningStep&) const = default;
};
std::vector<OpeningStep> technique_opening(const ChallengeTeam& team, const std::string& technique_key);

// Regions are written in whole pixels of the 1920x1080 reference.
struct Region {
    int x = 0, y = 0, w = 0, h = 0;
};
Crop reference_crop(const Region& region);

struct ClientPoint {
    int x = 0, y = 0;
    bool operator==(const ClientPoint&) const = default;
};
struct ClientSize {
    int width = 1920, height = 1080;
};

// A point found relative to `region` (screen pixels from the region's corner) in window-client
// pixels: the region's origin scaled to the client size plus the relative offset.
ClientPoint client_point(ClientPoint relative, const Region& region, ClientSize client);
// A region of w x h reference pixels whose corner is a window-client point; the corner is
// divided by the client size, so it holds on any client, not only on 1920x1080.
Crop crop_at_client_point(ClientPoint corner, ClientSize client, int w, int h);

// The star count of a level when it is one the game can show (0 to 3).
std::optional<int> star_count(std::optional<int> counted);

// A downed character's readout: exactly "0".
bool readout_shows_downed(const std::optional<std::string>& text);

// The reward loop claims at most this many before it gives up on a reward that stays.
inline constexpr int MAX_REWARD_CLAIMS = 30;

}  // namespace kv::challenge
