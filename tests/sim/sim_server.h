#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kv::test {

class CountingInput;
class LoopbackServer;
class SimCloudPage;

// One input event (or screen change) that the simulated game reported. Coordinates are in the
// 1920x1080 reference frame of the scene.
struct SimEvent {
    long load = 0;     // page loads in the order the server first heard of them
    long seq = 0;      // order within one page load
    std::string type;  // mousedown, mouseup, click, auxclick, keydown, keyup, wheel, screen, ready, drawn, error
    int x = 0;
    int y = 0;
    int button = -1;
    std::string key;        // KeyboardEvent.key
    double delta = 0;       // wheel deltaY
    std::string screen;     // the screen shown when the event was handled (the new one for "screen")
    std::string message;    // error text of the page
    std::string state;      // "state": every variable after the change, as JSON text
    double time = 0;        // the page's clock (ms since the epoch), e.g. how long a key was held
    // "painted": the input the page had handled (mouse buttons released, wheel notches, keys
    // pressed) when everything up to then was on the screen.
    long released = 0;
    long notches = 0;
    long keys = 0;
};

// Whether the event's point lies in the area at (x, y) of size w x h.
inline bool inside(const SimEvent& e, int x, int y, int w, int h) {
    return e.x >= x && e.y >= y && e.x < x + w && e.y < y + h;
}

// Serves the simulated game on 127.0.0.1 with a port chosen at run time: the page, the scene
// chosen by the test and the images under tests/sim/images; records the events the page posts.
class SimServer {
public:
    // `scene` is a scene JSON file; `sim_root` holds page/ and images/.
    explicit SimServer(std::filesystem::path scene, std::filesystem::path sim_root = default_root());
    ~SimServer();
    SimServer(const SimServer&) = delete;
    SimServer& operator=(const SimServer&) = delete;

    static std::filesystem::path default_root();
    static std::filesystem::path default_scene();

    // The cloud edition's page served beside the game ("/cloud"), see sim_cloud_page.h.
    SimCloudPage& cloud();
    std::string cloud_url() const;

    // Variables laid over the scene's "state" in the scene served from now on (a test's day:
    // stamina, badges, fight outcomes); the page reads them when it loads.
    void set_state(const nlohmann::json& overrides);
    // The game's variables: the last state the page posted, else the scene's state with the
    // overrides.
    nlohmann::json state() const;

    // The page's address; `start` opens it on that screen instead of the scene's start screen.
    std::string url(const std::string& start = {}) const;
    int port() const;

    // Every event posted so far, in the page's order.
    std::vector<SimEvent> events() const;
    void clear_events();
    // The screen the page last reported, empty before the first report.
    std::string screen() const;
    // The last event of `type` of the latest page load.
    std::optional<SimEvent> last(const std::string& type) const;
    // Waits (real time, bounded) until an event satisfies `pred`; returns it.
    std::optional<SimEvent> wait_for(const std::function<bool(const SimEvent&)>& pred, double timeout_s = 10) const;
    // Waits until the page reported it is ready (scene loaded, first screen drawn).
    bool wait_ready(double timeout_s = 20) const;
    // Waits until the page reported that the screen it loaded on, images and fonts in, has
    // reached the window (a few frames after it was ready).
    bool wait_drawn(double timeout_s = 20) const;
    // Waits until the page reported showing `screen`.
    bool wait_screen(const std::string& screen, double timeout_s = 10) const;
    // Whether the page has handled all the input `sent` counted and painted what it led to, with
    // no delayed transition still to come (its latest "painted" report covers the counts).
    bool caught_up(const CountingInput& sent) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kv::test
