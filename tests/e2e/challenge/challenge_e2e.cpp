/*
 * Turns the simulated game's event log into values a test can compare: portrait ids, rooms, click
 * counts and level numbers. Each reader makes one pass over a list the caller has already fetched
 * and keeps nothing between calls, so the order of events alone decides the result. The other
 * helpers prepare the config and the server for a cloud run, search the requests a hook recorded,
 * and load the runner folder's settings from disk again.
 */
#include "challenge_e2e.h"

#include <algorithm>
#include <cctype>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "sim/sim_browser.h"
#include "sim/sim_cloud_page.h"
#include "support/runner_folder.h"
#include "support/text_search.h"
#include "utils/webdriver.h"

namespace kv::test {

using nlohmann::json;

std::optional<std::string> portrait_at(int page, int x, int y) {
    static const char* ids[] = {"kiana", "bronya", "seele", "welt", "himeko", "march",
                                "natasha", "sampo", "pela", "serval", "asta"};
    const int c = (x - 50) / 165, r = (y - 190) / 170;
    // Division rounds toward zero, so x = 40 would still give column 0; the checks against 50 and
    // 190 reject such points. The remainders reject the gaps between the 128 px portraits. For
    // (400, 380), c = 2 and r = 1 with remainders 20 and 20, so k = 5, "march".
    if (x < 50 || y < 190 || c > 2 || (x - 50) % 165 >= 128 || (y - 190) % 170 >= 128) return std::nullopt;
    if (page == 1) return c == 0 && r == 0 ? std::optional<std::string>("gepard") : std::nullopt;
    const int k = r * 3 + c;
    return k < 11 ? std::optional<std::string>(ids[k]) : std::nullopt;
}

std::vector<std::string> setup_clicks(const std::vector<SimEvent>& events, const std::string& screen,
                                      std::optional<std::string> (*other)(const SimEvent&)) {
    std::vector<std::string> out;
    int page = 0;
    for (const auto& e : events) {
        if (e.screen != screen) continue;
        // The page is set from the direction, not counted, so two turns down still mean page 1. It
        // must be updated before later clicks are read, because the same spot names a different
        // portrait on each page.
        if (e.type == "wheel") page = e.delta > 0 ? 1 : 0;
        if (e.type != "click") continue;
        if (auto id = portrait_at(page, e.x, e.y)) out.push_back(*id);
        else if (auto name = other(e)) out.push_back(*name);
    }
    return out;
}

std::vector<Room> rooms(const std::vector<SimEvent>& events, const std::set<std::string>& screens) {
    std::vector<Room> out;
    double w_down = -1;
    for (const auto& e : events) {
        if (!screens.count(e.screen)) continue;
        if (e.type == "keydown" && (e.key == "w" || e.key == "W")) {
            // Only the first keydown of a hold sets the time, so key repeats do not shorten it.
            // The room is added at the release: down at 1000 and up at 5000 gives 4000. Keys and
            // clicks before the first release belong to no room and are dropped.
            if (w_down < 0) w_down = e.time;
        } else if (e.type == "keyup" && (e.key == "w" || e.key == "W") && w_down >= 0) {
            out.push_back({e.time - w_down, {}, 0, 0});
            w_down = -1;
        } else if (!out.empty() && e.type == "keydown") {
            // The page gets DevTools letters in upper case; the game, like the scene, takes either.
            std::string key = e.key;
            // Only one-character names are lowered, so "Escape" keeps the spelling compared below.
            if (key.size() == 1) key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
            if (key == "v") ++out.back().v_presses;
            else if (key != "Escape") out.back().keys.push_back(key);
        } else if (!out.empty() && e.type == "mousedown" && e.button == 0) {
            ++out.back().left_clicks;
        }
    }
    return out;
}

long clicks(const std::vector<SimEvent>& events, const std::string& screen, int x, int y, int w, int h) {
    return std::count_if(events.begin(), events.end(), [&](const SimEvent& e) {
        return e.type == "click" && e.screen == screen && inside(e, x, y, w, h);
    });
}

std::vector<int> levels_entered(const std::vector<SimEvent>& events) {
    std::vector<int> out;
    for (const auto& e : events) {
        if (e.type != "state") continue;
        // With exceptions off, malformed text gives a discarded value, which is not an object and
        // is skipped.
        const json s = json::parse(e.state, nullptr, false);
        if (!s.is_object() || !s.contains("level") || !s["level"].is_number()) continue;
        const int level = s["level"].get<int>();
        // Only neighbouring repeats are merged: reports of 2, 2, 3, 2 give 2, 3, 2, so a return to
        // an earlier level still shows.
        if (out.empty() || out.back() != level) out.push_back(level);
    }
    return out;
}

void use_cloud(Config& c, const SimServer& server) {
    c.set_value("cloud_game_enable", true);
    use_sim_cloud(c, server.cloud_url(), free_loopback_port());
}

void start_cloud(SimServer& server) {
    server.cloud().set({.paid = 100, .free = 25, .choose_queue = false, .queue_seconds = 1, .auto_scan = true,
                        .game_start = "enter"});
}

std::optional<RecordedRequest> request_with(const LoopbackServer& hook, const std::string& text) {
    for (const auto& request : hook.requests()) {
        // The text may stand in the raw body or in one part of a multipart request; the first
        // request with either is returned by value.
        bool found = contains(request.body, text);
        for (const auto& part : request.parts) found = found || contains(part.content, text);
        if (found) return request;
    }
    return std::nullopt;
}

bool has_jpeg(const RecordedRequest& request) {
    // Both the declared type and the first two bytes, the JPEG start marker, must match, so a
    // wrongly labelled part does not count.
    for (const auto& part : request.parts)
        if (part.content_type == "image/jpeg" && part.content.rfind("\xff\xd8", 0) == 0) return true;
    return false;
}

namespace {

// A new Config is built on each call, so the values come from the file as it is now and not from
// the object behind folder.cfg().
Config reread(const RunnerFolder& folder) {
    return Config((folder.path() / "assets/config/version.txt").string(),
                  (folder.path() / "assets/config/config.example.yaml").string(),
                  (folder.path() / "config.yaml").string());
}

}  // namespace

double saved_number(const RunnerFolder& folder, const std::string& key) { return reread(folder).get_double(key, 0); }

json saved_value(const RunnerFolder& folder, const std::string& key) {
    return reread(folder).get_value(key, json());
}

}  // namespace kv::test
