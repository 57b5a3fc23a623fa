// The sim_serve program: the simulated game for a person on a port given or chosen, with the
// day's state from a file, the cloud page, and the state and event log over HTTP.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/eventually.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"
#include "utils/webdriver.h"

namespace kv::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

const std::string kServe = (kv::test::test_bin_dir() / "sim_serve").string();

// The program's output until its first line is complete (bounded in time).
std::string first_line(platform::Process& p) {
    std::string out;
    eventually(
        [&] {
            out += p.read_some(0.2);
            return out.find('\n') != std::string::npos || !p.running();
        },
        20);
    // Without a newline find gives npos and substr returns everything read, so a failed start
    // shows its partial output in the caller's assertion.
    return out.substr(0, out.find('\n'));
}

int port_of(const std::string& address) {
    const std::string prefix = "http://127.0.0.1:";
    if (address.rfind(prefix, 0) != 0 || address.back() != '/') return -1;
    return std::stoi(address.substr(prefix.size()));
}

class SimServeTest : public ::testing::Test {
protected:
    SimServeTest()
        : scene_(dir_.write("scene.json", R"({"start":"a","state":{"stamina":180,"mail":1},"screens":[{"id":"a"}]})")) {
    }

    // Must stay declared before scene_: members are initialised in this order, and scene_ is made
    // by writing into this folder.
    TempDir dir_;
    fs::path scene_;
};

TEST_F(SimServeTest, ServesTheSceneWithTheDaysStateAndShowsStateAndEvents) {
    // One key the scene has and one it lacks, so the merge has to replace stamina, add reserve and
    // keep mail.
    const fs::path overrides = dir_.write("day.json", R"({"stamina": 35, "reserve": 60})");
    const int wanted = free_loopback_port();
    auto p = platform::Process::start(
        {kServe, {"--port", std::to_string(wanted), "--scene", scene_.string(), "--state", overrides.string()}});
    // The requests below are not retried, so the test takes this line as the sign that the port
    // answers.
    const std::string address = first_line(*p);
    ASSERT_EQ(address, "http://127.0.0.1:" + std::to_string(wanted) + "/");

    httplib::Client c("127.0.0.1", wanted);
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("sim.js"), std::string::npos);
    // The scene the page loads carries the day's state.
    auto scene = c.Get("/scene.json");
    ASSERT_TRUE(scene);
    EXPECT_EQ(json::parse(scene->body)["state"], (json{{"stamina", 35}, {"mail", 1}, {"reserve", 60}}));
    auto state = c.Get("/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(json::parse(state->body), (json{{"stamina", 35}, {"mail", 1}, {"reserve", 60}}));
    // The cloud page is there, and nothing outside the page's files.
    auto cloud = c.Get("/cloud");
    ASSERT_TRUE(cloud);
    EXPECT_EQ(cloud->status, 200);
    auto outside = c.Get("/images/../sim_server.cpp");
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->status, 404);

    // What the page posts is the game's: its state and its event log.
    auto post = [&](const json& e) {
        // A request without any response becomes -1, which can't be mistaken for an HTTP status.
        auto res = c.Post("/events", e.dump(), "application/json");
        return res ? res->status : -1;
    };
    ASSERT_EQ(post({{"load", "one"}, {"seq", 0}, {"type", "screen"}, {"screen", "a"}}), 204);
    ASSERT_EQ(
        post({{"load", "one"}, {"seq", 1}, {"type", "click"}, {"x", 5}, {"y", 6}, {"button", 0}, {"screen", "a"}}),
        204);
    // This state has no mail. The check on /state below expects it gone, because a posted state
    // replaces the earlier one and is not merged into it.
    ASSERT_EQ(post({{"load", "one"}, {"seq", 2}, {"type", "state"}, {"state", {{"stamina", 95}, {"reserve", 0}}}}),
              204);
    // A JSON string parses but is no object. It is refused and leaves no entry, so the log below
    // still has three.
    EXPECT_EQ(post(json("not an object")), 400);
    state = c.Get("/state");
    ASSERT_TRUE(state);
    EXPECT_EQ(json::parse(state->body), (json{{"stamina", 95}, {"reserve", 0}}));
    auto events = c.Get("/events");
    ASSERT_TRUE(events);
    const json log = json::parse(events->body);
    ASSERT_EQ(log.size(), 3u) << log.dump();
    EXPECT_EQ(log[0]["type"], "screen");
    EXPECT_EQ(log[1]["type"], "click");
    EXPECT_EQ(log[1]["x"], 5);
    EXPECT_EQ(log[1]["y"], 6);
    EXPECT_EQ(log[2]["state"], (json{{"stamina", 95}, {"reserve", 0}}));

    // Terminated, it ends and gives the port back.
    p->kill_tree(5);
    // A Get without a response converts to false. A new client on each try means that no earlier
    // connection is reused.
    EXPECT_TRUE(eventually([&] { return !httplib::Client("127.0.0.1", wanted).Get("/state"); }, 10));
}

TEST_F(SimServeTest, ChoosesAPortWhenNoneIsGivenAndRefusesBadInput) {
    {
        auto p = platform::Process::start({kServe, {"--scene", scene_.string()}});
        // port_of gives -1 for anything but the address line, so a start that failed is caught
        // here.
        const int port = port_of(first_line(*p));
        ASSERT_GT(port, 0);
        auto state = httplib::Client("127.0.0.1", port).Get("/state");
        ASSERT_TRUE(state);
        // Without --state the scene's own values are served unchanged.
        EXPECT_EQ(json::parse(state->body), (json{{"stamina", 180}, {"mail", 1}}));
    }
    // Valid JSON of the wrong kind, so that the object check refuses it and not the parser.
    const fs::path list = dir_.write("list.json", "[1, 2]");
    // Exit code 2 stands for a command line that is wrong in itself, 1 for a well-formed one that
    // names an unusable file. "80a" begins with a number, so it is refused only if the whole text
    // is checked; 70000 lies above the highest port, 65535.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        int exit_code;
        std::string message;
    } cases[] = {
        {"port not a number", {"--port", "80a"}, 2, "not a port: 80a"},
        {"port out of range", {"--port", "70000"}, 2, "not a port: 70000"},
        {"unknown option", {"--colour", "red"}, 2, "unknown option --colour"},
        {"option without a value", {"--scene"}, 2, "missing value after --scene"},
        {"state not an object", {"--scene", scene_.string(), "--state", list.string()}, 1, "is not a JSON object"},
        {"missing scene", {"--scene", (dir_.path() / "none.json").string()}, 1, "scene file not found"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const auto r = platform::run_process({kServe, k.args}, 20);
        EXPECT_EQ(r.exit_code, k.exit_code) << r.output;
        EXPECT_NE(r.output.find(k.message), std::string::npos) << r.output;
    }
}

}  // namespace
}  // namespace kv::test
