// Serves the simulated game for a person: the scene's page on 127.0.0.1, the cloud edition's page
// at /cloud (its QR code counts as scanned as soon as it is shown, so the login goes through
// without a phone), and the game's variables and event log as JSON (GET /state, GET /events).
// Open the first line's address in a browser to play; point the runner's `cloud_game_url` at the
// second line's address to watch a task play.
//
// Usage: sim_serve [--port N] [--scene SCENE.json] [--state OVERRIDES.json]
//   --port   the port to listen on (default: one the system chooses)
//   --scene  the scene (default: tests/sim/scenes/main.json)
//   --state  a JSON object laid over the scene's "state" (the day's stamina, badges, outcomes)
// Runs until interrupted (Ctrl+C) or terminated.
#include <pthread.h>
#include <signal.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "sim/sim_cloud_page.h"
#include "sim/sim_server.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

struct Options {
    int port = 0;
    fs::path scene;
    fs::path state;
};

[[noreturn]] void usage(const std::string& error) {
    std::fprintf(stderr, "sim_serve: %s\nusage: sim_serve [--port N] [--scene SCENE.json] [--state OVERRIDES.json]\n",
                 error.c_str());
    std::exit(2);
}

Options parse(int argc, char** argv) {
    Options o;
    o.scene = kv::test::SimServer::default_scene();
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) usage("missing value after " + arg);
        const std::string value = argv[++i];
        if (arg == "--port") {
            std::size_t used = 0;
            int port = -1;
            try {
                port = std::stoi(value, &used);
            } catch (const std::exception&) {
            }
            if (used != value.size() || port < 0 || port > 65535) usage("not a port: " + value);
            o.port = port;
        } else if (arg == "--scene") {
            o.scene = value;
        } else if (arg == "--state") {
            o.state = value;
        } else {
            usage("unknown option " + arg);
        }
    }
    return o;
}

json event_json(const kv::test::SimEvent& e) {
    json out = {{"load", e.load},     {"seq", e.seq},         {"type", e.type}, {"x", e.x},
                {"y", e.y},           {"button", e.button},   {"key", e.key},   {"delta", e.delta},
                {"screen", e.screen}, {"message", e.message}, {"time", e.time}};
    // A state change carries every variable: shown as the object it is.
    if (!e.state.empty()) {
        json state = json::parse(e.state, nullptr, false);
        out["state"] = state.is_discarded() ? json(e.state) : state;
    }
    return out;
}

std::string lower_case(const std::string& text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool same_name(const std::string& a, const std::string& b) {
    return lower_case(a) == lower_case(b);
}

// Headers that belong to one connection, not to the message passed on.
bool hop_by_hop(const std::string& name) {
    static const std::set<std::string> names = {"connection", "content-length",    "host",
                                                "keep-alive", "transfer-encoding", "upgrade"};
    return names.count(lower_case(name)) > 0;
}

// Passes a request on to the simulated game's own server and its answer back.
void forward(int game_port, const httplib::Request& req, httplib::Response& res) {
    httplib::Client client("127.0.0.1", game_port);
    client.set_read_timeout(30, 0);
    httplib::Headers headers;
    // The game's server is asked for the plain body: this server compresses its own answer for the
    // browser, once, as the browser's request allows.
    for (const auto& [name, value] : req.headers)
        if (!hop_by_hop(name) && !same_name(name, "Accept-Encoding") && name != "REMOTE_ADDR" &&
            name != "REMOTE_PORT" && name != "LOCAL_ADDR" && name != "LOCAL_PORT")
            headers.emplace(name, value);
    std::string target = req.path;
    if (!req.params.empty()) target += "?" + httplib::detail::params_to_query_str(req.params);
    const std::string type = req.get_header_value("Content-Type");
    httplib::Result answer =
        req.method == "POST" ? client.Post(target, headers, req.body, type) : client.Get(target, headers);
    if (!answer) {
        res.status = 502;
        res.set_content("the simulated game's server did not answer", "text/plain");
        return;
    }
    res.status = answer->status;
    // The body arrives decoded: an encoding header passed on would name an encoding it no longer has
    // (and the compression of this server's answer adds its own).
    for (const auto& [name, value] : answer->headers)
        if (!hop_by_hop(name) && !same_name(name, "Content-Type") && !same_name(name, "Content-Encoding"))
            res.headers.emplace(name, value);
    res.set_content(answer->body, answer->get_header_value("Content-Type").empty()
                                      ? "application/octet-stream"
                                      : answer->get_header_value("Content-Type"));
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    // The signals are taken by a thread of our own, so the server stops outside a signal handler.
    sigset_t stop_signals;
    sigemptyset(&stop_signals);
    sigaddset(&stop_signals, SIGINT);
    sigaddset(&stop_signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
    try {
        json overrides = json::object();
        if (!options.state.empty()) {
            overrides = json::parse(kv::platform::read_file(options.state));
            if (!overrides.is_object()) throw std::runtime_error(options.state.string() + " is not a JSON object");
        }
        kv::test::SimServer game(options.scene);
        game.set_state(overrides);
        game.cloud().set({.paid = 120,
                          .free = 30,
                          .choose_queue = false,
                          .queue_seconds = 1,
                          .auto_scan = true,
                          // The player opens on the enter screen, where a cloud start waits.
                          .game_start = "enter"});

        httplib::Server front;
        front.Get("/state", [&game](const httplib::Request&, httplib::Response& res) {
            res.set_content(game.state().dump(), "application/json");
        });
        front.Get("/events", [&game](const httplib::Request&, httplib::Response& res) {
            json out = json::array();
            for (const auto& e : game.events()) out.push_back(event_json(e));
            res.set_content(out.dump(), "application/json");
        });
        const int game_port = game.port();
        const auto pass_on = [game_port](const httplib::Request& req, httplib::Response& res) {
            forward(game_port, req, res);
        };
        front.Get(".*", pass_on);
        front.Post(".*", pass_on);

        int port = options.port;
        if (port == 0) {
            port = front.bind_to_any_port("127.0.0.1");
        } else if (!front.bind_to_port("127.0.0.1", port)) {
            port = -1;
        }
        if (port <= 0) throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(options.port));

        std::thread stopper([&front, &stop_signals] {
            int signal = 0;
            sigwait(&stop_signals, &signal);
            front.stop();
        });
        std::printf("http://127.0.0.1:%d/\n", port);
        std::printf("cloud page: http://127.0.0.1:%d/cloud\n", port);
        std::printf("state: http://127.0.0.1:%d/state  events: http://127.0.0.1:%d/events\n", port, port);
        std::fflush(stdout);
        const bool listened = front.listen_after_bind();
        if (!listened && front.is_running()) front.stop();
        // A stop without a signal (the listener failed) still lets the waiting thread end.
        pthread_kill(stopper.native_handle(), SIGTERM);
        stopper.join();
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sim_serve: %s\n", e.what());
        return 1;
    }
}
