/*
 * Runs the simulated game's web server and keeps a sorted record of what the page reports. Request
 * handlers write events into the shared Impl, while the test's queries and waits read them, all
 * under one mutex. Waits poll that record and release the mutex between looks, so new posts can
 * arrive. State overrides are merged in when the scene is fetched, so they have to be set before
 * the page loads.
 */
#include "sim/sim_server.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>

#include <nlohmann/json.hpp>

#include "platform/clock.h"
#include "platform/files.h"
#include "sim/sim_cloud_page.h"
#include "support/counting_input.h"
#include "support/http_server.h"
#include "support/test_paths.h"

namespace kv::test {

namespace {

std::string content_type(const std::filesystem::path& p) {
    const auto ext = p.extension().string();
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".js") return "text/javascript; charset=utf-8";
    if (ext == ".json") return "application/json; charset=utf-8";
    if (ext == ".png") return "image/png";
    if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
    return "application/octet-stream";
}

// Reads the file anew for each request and forbids caching, so a changed file shows at the next
// load.
ScriptedResponse file_response(const std::filesystem::path& p) {
    auto data = platform::try_read_file(p);
    if (!data) return {404, "not found", "text/plain"};
    return {200, std::move(*data), content_type(p), {{"Cache-Control", "no-store"}}, false};
}

// A missing field takes its default, but a field of the wrong type makes value() throw, which the
// events route answers with 400.
SimEvent parse_event(const nlohmann::json& j) {
    SimEvent e;
    e.seq = j.value("seq", 0L);
    e.type = j.value("type", "");
    e.x = j.value("x", 0);
    e.y = j.value("y", 0);
    e.button = j.value("button", -1);
    e.key = j.value("key", "");
    e.delta = j.value("delta", 0.0);
    e.time = j.value("time", 0.0);
    // Checked by type first, so a null screen is left empty where value() would throw. The state
    // below gets the same care and is stored as text, which SimServer::state() parses again.
    if (j.contains("screen") && j["screen"].is_string()) e.screen = j["screen"].get<std::string>();
    e.message = j.value("message", "");
    if (j.contains("state") && j["state"].is_object()) e.state = j["state"].dump();
    e.released = j.value("released", 0L);
    e.notches = j.value("notches", 0L);
    e.keys = j.value("keys", 0L);
    return e;
}

}  // namespace

struct SimServer::Impl {
    std::filesystem::path scene;
    std::filesystem::path root;
    LoopbackServer server;
    // Guards events, loads and overrides, which the request handlers and the test's calls both
    // use.
    mutable std::mutex mutex;
    std::vector<SimEvent> events;
    // Page load token to load number.
    std::map<std::string, long> loads;
    std::unique_ptr<SimCloudPage> cloud;
    nlohmann::json overrides = nlohmann::json::object();

    // The caller must hold the mutex, as this reads the overrides. The scene file is read again
    // each time and throws if it is missing or not valid JSON.
    nlohmann::json served_scene() const {
        auto scene_json = nlohmann::json::parse(platform::read_file(scene));
        if (!scene_json.contains("state") || !scene_json["state"].is_object())
            scene_json["state"] = nlohmann::json::object();
        // An override replaces the whole value of its key; nested objects are not merged. A state
        // of a 1, b 2 with an override of b 5 is served as a 1, b 5.
        for (auto it = overrides.begin(); it != overrides.end(); ++it) scene_json["state"][it.key()] = it.value();
        return scene_json;
    }
};

std::filesystem::path SimServer::default_root() {
    return kv::test::source_dir() / "tests/sim";
}

std::filesystem::path SimServer::default_scene() {
    return default_root() / "scenes/main.json";
}

// Checks the scene before any route is registered, so a wrong path fails in the test and not as a
// 500 in the browser. Several handlers keep a pointer to this object, which works because it can
// be neither copied nor moved.
SimServer::SimServer(std::filesystem::path scene, std::filesystem::path sim_root) : impl_(std::make_unique<Impl>()) {
    impl_->scene = std::move(scene);
    impl_->root = std::move(sim_root);
    if (!std::filesystem::is_regular_file(impl_->scene))
        throw std::runtime_error("scene file not found: " + impl_->scene.string());
    auto& s = impl_->server;
    const auto page = impl_->root / "page";
    s.on("GET", "/", [page](const RecordedRequest&) { return file_response(page / "index.html"); });
    s.on("GET", "/sim.js", [page](const RecordedRequest&) { return file_response(page / "sim.js"); });
    s.on("GET", "/scene.json", [this](const RecordedRequest&) {
        try {
            std::lock_guard lock(impl_->mutex);
            // The scene (close to 1 MB) goes uncompressed: brotli would take 1.7 CPU-s at every load.
            return ScriptedResponse{200, impl_->served_scene().dump(), "application/json", {}, false};
        } catch (const std::exception& e) {
            return ScriptedResponse{500, e.what(), "text/plain"};
        }
    });
    // Only plain names below images/: no way out of the folder.
    s.on("GET", R"(/images/([A-Za-z0-9_\-]+(?:/[A-Za-z0-9_\-]+)*\.png))",
         [this](const RecordedRequest& r) { return file_response(impl_->root / r.path.substr(1)); });
    impl_->cloud = std::make_unique<SimCloudPage>(s, page);
    s.on("GET", "/favicon.ico", ScriptedResponse{204, "", "image/x-icon"});
    s.on("POST", "/events", [this](const RecordedRequest& r) {
        try {
            const auto j = nlohmann::json::parse(r.body);
            SimEvent e = parse_event(j);
            const auto token = j.value("load", "");
            std::lock_guard lock(impl_->mutex);
            // The size is taken before the insertion, so the first token gets 0 and the next new
            // one 1. For a known token emplace() inserts nothing and returns the number it already
            // has.
            e.load = impl_->loads.emplace(token, static_cast<long>(impl_->loads.size())).first->second;
            // Posts of one load may overtake one another; keep the page's order.
            auto& ev = impl_->events;
            const auto later = [](const SimEvent& a, const SimEvent& b) {
                return std::tie(a.load, a.seq) < std::tie(b.load, b.seq);
            };
            // With (load 0, seq 1) and (0, 3) stored, a late (0, 2) goes between them; an equal
            // pair goes after the one already there. The move is only a cast until insert() runs,
            // so upper_bound() still sees the intact event.
            ev.insert(std::upper_bound(ev.begin(), ev.end(), e, later), std::move(e));
        } catch (const std::exception& ex) {
            return ScriptedResponse{400, ex.what(), "text/plain"};
        }
        return ScriptedResponse{204, "", "text/plain"};
    });
}

SimServer::~SimServer() {
    // Stopped first, because the events, the load map and the cloud page are declared after the
    // server and so are destroyed before it, while a handler could still use them.
    impl_->server.stop();
}

std::string SimServer::url(const std::string& start) const {
    return impl_->server.url(start.empty() ? "/" : "/?start=" + start);
}

SimCloudPage& SimServer::cloud() {
    return *impl_->cloud;
}

std::string SimServer::cloud_url() const {
    return impl_->server.url("/cloud");
}

int SimServer::port() const {
    return impl_->server.port();
}

std::vector<SimEvent> SimServer::events() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->events;
}

// Load numbers and overrides stay. Until the page posts again, state() falls back to the scene and
// the waits find nothing.
void SimServer::clear_events() {
    std::lock_guard lock(impl_->mutex);
    impl_->events.clear();
}

// Adds to the overrides of earlier calls: a repeated key takes the newer value, and the other keys
// remain.
void SimServer::set_state(const nlohmann::json& overrides) {
    if (!overrides.is_object()) throw std::invalid_argument("state overrides are an object");
    std::lock_guard lock(impl_->mutex);
    for (auto it = overrides.begin(); it != overrides.end(); ++it) impl_->overrides[it.key()] = it.value();
}

nlohmann::json SimServer::state() const {
    std::lock_guard lock(impl_->mutex);
    // Only the latest page load counts: a reload starts again from the scene's state.
    const long latest = impl_->events.empty() ? 0 : impl_->events.back().load;
    // The events are sorted by load and then seq, so walking back from the end meets the newest
    // first and can stop at the first older load.
    for (auto it = impl_->events.rbegin(); it != impl_->events.rend() && it->load == latest; ++it)
        if (it->type == "state" && !it->state.empty()) return nlohmann::json::parse(it->state);
    return impl_->served_scene()["state"];
}

// Looks across all loads, unlike state() and last(): after a reload it returns the earlier load's
// screen until the new one reports.
std::string SimServer::screen() const {
    std::lock_guard lock(impl_->mutex);
    for (auto it = impl_->events.rbegin(); it != impl_->events.rend(); ++it)
        if (it->type == "screen") return it->screen;
    return {};
}

std::optional<SimEvent> SimServer::last(const std::string& type) const {
    std::lock_guard lock(impl_->mutex);
    const long latest = impl_->events.empty() ? 0 : impl_->events.back().load;
    for (auto it = impl_->events.rbegin(); it != impl_->events.rend() && it->load == latest; ++it)
        if (it->type == type) return *it;
    return std::nullopt;
}

// Returns the first match in page order, which may be an event recorded before the call. A timeout
// of 0 still checks once.
std::optional<SimEvent> SimServer::wait_for(const std::function<bool(const SimEvent&)>& pred, double timeout_s) const {
    auto& clock = platform::clock();
    const double end = clock.monotonic() + timeout_s;
    for (;;) {
        {
            // The predicate runs with the mutex held, so it must not call back into this server.
            // The block ends before the sleep to let new posts in.
            std::lock_guard lock(impl_->mutex);
            for (const auto& e : impl_->events)
                if (pred(e)) return e;
        }
        if (clock.monotonic() >= end) return std::nullopt;
        clock.sleep(0.02);
    }
}

// An error event also ends the first wait, so a broken page fails at once without using up the
// timeout. The second call, with timeout 0, only looks whether an error is on record.
bool SimServer::wait_ready(double timeout_s) const {
    return wait_for([](const SimEvent& e) { return e.type == "ready" || e.type == "error"; }, timeout_s).has_value() &&
           !wait_for([](const SimEvent& e) { return e.type == "error"; }, 0).has_value();
}

// Both stages get the full timeout, so 20 s can become nearly 40 s in the worst case.
bool SimServer::wait_drawn(double timeout_s) const {
    return wait_ready(timeout_s) &&
           wait_for([](const SimEvent& e) { return e.type == "drawn"; }, timeout_s).has_value();
}

bool SimServer::wait_screen(const std::string& screen, double timeout_s) const {
    auto& clock = platform::clock();
    const double end = clock.monotonic() + timeout_s;
    while (this->screen() != screen) {
        if (clock.monotonic() >= end) return false;
        clock.sleep(0.02);
    }
    return true;
}

// False while the latest load has posted no "painted" report. All three counts must have reached
// the sent ones, as a report may cover the clicks but not yet the keys.
bool SimServer::caught_up(const CountingInput& sent) const {
    const auto painted = last("painted");
    return painted && painted->released >= sent.released && painted->notches >= sent.notches &&
           painted->keys >= sent.keys;
}

}  // namespace kv::test
