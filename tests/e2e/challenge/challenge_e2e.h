#pragma once

// What the challenge modes' end-to-end runs share: reading the simulated game's event log
// (set-up clicks, rooms fought), the cloud edition's settings and what the runner left behind.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/sim_server.h"
#include "support/http_server.h"

namespace kv {
class Config;
}

namespace kv::test {

class RunnerFolder;

// The set-up's character list as the scene lays it out: 11 portraits on the first page, gepard
// alone on the second; three columns of 165 px from (50, 190), rows 170 px apart.
std::optional<std::string> portrait_at(int page, int x, int y);

// What a set-up screen was clicked for, in order: the portraits by id (wheel turns follow the
// page), and whatever `other` names for the rest (nothing when it gives no value).
std::vector<std::string> setup_clicks(const std::vector<SimEvent>& events, const std::string& screen,
                                      std::optional<std::string> (*other)(const SimEvent&));

// One room: how long "w" was held, the keys pressed after it (besides w, v and esc), the left
// clicks and the "v" presses, until the next hold of "w".
struct Room {
    double w_held_ms = 0;
    std::vector<std::string> keys;
    int left_clicks = 0;
    int v_presses = 0;
};
std::vector<Room> rooms(const std::vector<SimEvent>& events, const std::set<std::string>& screens);

// Clicks on `screen` inside the area.
long clicks(const std::vector<SimEvent>& events, const std::string& screen, int x, int y, int w, int h);
// The values "level" took in the page's state reports, in order.
std::vector<int> levels_entered(const std::vector<SimEvent>& events);

void use_cloud(Config& c, const SimServer& server);
void start_cloud(SimServer& server);
// The request to the hook that carries `text`, if any.
std::optional<RecordedRequest> request_with(const LoopbackServer& hook, const std::string& text);
bool has_jpeg(const RecordedRequest& request);
// A key of the folder's config.yaml read again from disk.
double saved_number(const RunnerFolder& folder, const std::string& key);
nlohmann::json saved_value(const RunnerFolder& folder, const std::string& key);

}  // namespace kv::test
