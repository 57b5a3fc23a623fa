/*
 * Plays the page's part against a SimServer in the same process: events are posted to its port
 * over HTTP, and the outcome is read back over HTTP and through the server's own methods. The
 * fixture gives its tests a fresh server with a one-screen scene from a temporary folder, while
 * the tests on state and on a missing file set up their own. Events carry a load name and a
 * sequence number, and much of what is checked is how these two order the log and decide which
 * report, screen or state is the current one.
 */
#include "sim/sim_server.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "platform/fake_desktop_input.h"
#include "support/counting_input.h"
#include "support/temp_dir.h"

namespace kv::test {
namespace {

using nlohmann::json;

class SimServerTest : public ::testing::Test {
protected:
    SimServerTest() : scene_(dir_.write("scene.json", R"({"start":"a","screens":[{"id":"a"}]})")), server_(scene_) {}

    // Gives the HTTP status, or -1 when there was no response at all.
    int post(const json& event) {
        httplib::Client c("127.0.0.1", server_.port());
        auto res = c.Post("/events", event.dump(), "application/json");
        return res ? res->status : -1;
    }
    httplib::Result get(const std::string& path) {
        httplib::Client c("127.0.0.1", server_.port());
        return c.Get(path);
    }

    // The order of these three matters: the scene is written into the folder and the server is
    // built from the scene. Destruction runs the other way, so the server is gone before the
    // folder object.
    TempDir dir_;
    std::filesystem::path scene_;
    SimServer server_;
};

TEST_F(SimServerTest, ServesThePageTheChosenSceneAndImagesOnly) {
    auto page = get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("sim.js"), std::string::npos);
    auto scene = get("/scene.json");
    ASSERT_TRUE(scene);
    EXPECT_EQ(json::parse(scene->body)["start"], "a");
    auto image = get("/images/phone.png");
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    // Nothing outside the images folder, and nothing that is not a PNG.
    for (const char* path :
         {"/images/../sim_server.cpp", "/images/%2e%2e/scenes/main.json", "/images/x.json", "/sim_server.h"}) {
        // The paths cover plain dots, dots that appear only after percent-decoding, a wrong
        // extension inside the folder and a file beside the page. A response is required first, so
        // a dropped connection doesn't pass for a refusal.
        auto res = get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
    }
}

// Within a load the sequence number decides the order, and loads follow each other as they first
// appeared. The posts arrive as click, a, b, c, and the log reads a, click, c, b.
TEST_F(SimServerTest, KeepsThePageOrderAcrossOvertakingPostsAndReloads) {
    // Load "one" posts seq 1 before seq 0; then a reload ("two") starts counting at 0 again.
    ASSERT_EQ(
        post({{"load", "one"}, {"seq", 1}, {"type", "click"}, {"x", 5}, {"y", 6}, {"button", 0}, {"screen", "a"}}),
        204);
    ASSERT_EQ(post({{"load", "one"}, {"seq", 0}, {"type", "screen"}, {"screen", "a"}}), 204);
    ASSERT_EQ(post({{"load", "two"}, {"seq", 0}, {"type", "screen"}, {"screen", "b"}}), 204);
    // A late post of the old load: it must sort before the event of "two" and must not become the
    // current screen.
    ASSERT_EQ(post({{"load", "one"}, {"seq", 2}, {"type", "screen"}, {"screen", "c"}}), 204);
    EXPECT_EQ(post(json("not an object")), 400);

    std::vector<std::string> order;
    for (const auto& e : server_.events()) order.push_back(e.type + ":" + e.screen);
    EXPECT_EQ(order, (std::vector<std::string>{"screen:a", "click:a", "screen:c", "screen:b"}));
    EXPECT_EQ(server_.screen(), "b");
    // No waiting time is needed, as "b" is already current. "c" is in the log but not current, so
    // the next wait has to run out.
    EXPECT_TRUE(server_.wait_screen("b", 0));
    EXPECT_FALSE(server_.wait_screen("c", 0.05));

    // Events logged before the call count too, so a wait of 0 finds the click.
    const auto click = server_.wait_for([](const SimEvent& e) { return e.type == "click"; }, 0);
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x, 5);
    EXPECT_EQ(click->y, 6);
    EXPECT_EQ(click->button, 0);

    server_.clear_events();
    EXPECT_TRUE(server_.events().empty());
    // The current screen goes with the log: after clearing there is none until a new screen event
    // arrives.
    EXPECT_EQ(server_.screen(), "");
}

// The calls below add up to 2 releases, 3 notches and 2 keys, the typed character counting as a
// key. A report covers them when each of its counts is at least as high, so 2, 3, 5 passes and 2,
// 2, 2 does not.
TEST_F(SimServerTest, CaughtUpOnlyOnceTheLatestPaintedReportOfThisLoadCoversEverythingSent) {
    // Sent so far: two mouse buttons released, three wheel notches, one key and one typed character.
    platform::FakeDesktopInput desktop;
    CountingInput sent(desktop);
    for (int i = 0; i < 2; ++i) {
        sent.button_down();
        sent.button_up();
    }
    for (int i = 0; i < 3; ++i) sent.wheel_step(false);
    sent.key_down("esc");
    sent.key_up("esc");
    sent.type_character(U'a');

    const auto painted = [](const char* load, int seq, long released, long notches, long keys) {
        return json{{"load", load},         {"seq", seq},         {"type", "painted"},
                    {"released", released}, {"notches", notches}, {"keys", keys}};
    };
    struct Case {
        const char* what;
        std::vector<json> posts;
        bool caught_up;
    };
    // The last two cases post two reports each. In the first, sequence number 1 outranks the zeros
    // that arrive after it; in the second, the zeros of the new load count although the old load
    // had covered everything.
    const std::vector<Case> cases = {
        {"nothing painted yet", {{{"load", "one"}, {"seq", 0}, {"type", "screen"}, {"screen", "a"}}}, false},
        {"every count covered", {painted("one", 0, 2, 3, 2)}, true},
        {"more handled than sent (key repeats)", {painted("one", 0, 2, 3, 5)}, true},
        {"a release not yet handled", {painted("one", 0, 1, 3, 2)}, false},
        {"a notch not yet handled", {painted("one", 0, 2, 2, 2)}, false},
        {"a key not yet handled", {painted("one", 0, 2, 3, 1)}, false},
        {"an older report posted last", {painted("one", 1, 2, 3, 2), painted("one", 0, 0, 0, 0)}, true},
        {"a reload counts again from nothing", {painted("one", 0, 2, 3, 2), painted("two", 0, 0, 0, 0)}, false},
    };
    for (const auto& c : cases) {
        // The cases share one server and reuse load names and sequence numbers, so reports of the
        // case before must not remain.
        server_.clear_events();
        for (const auto& e : c.posts) ASSERT_EQ(post(e), 204) << c.what;
        EXPECT_EQ(server_.caught_up(sent), c.caught_up) << c.what;
    }
}

TEST(SimServer, StateOverridesAreServedAndThePostedStateIsTheGamesUntilAReload) {
    TempDir dir;
    SimServer server(
        dir.write("scene.json", R"({"start":"a","state":{"stamina":180,"mail":1},"screens":[{"id":"a"}]})"));
    server.set_state({{"stamina", 35}, {"reserve", 60}});
    httplib::Client c("127.0.0.1", server.port());
    auto scene = c.Get("/scene.json");
    ASSERT_TRUE(scene);
    EXPECT_EQ(json::parse(scene->body)["state"], (json{{"stamina", 35}, {"mail", 1}, {"reserve", 60}}));
    // Before any page has posted, the server's state is the same merge that the scene carries.
    EXPECT_EQ(server.state(), (json{{"stamina", 35}, {"mail", 1}, {"reserve", 60}}));
    EXPECT_THROW(server.set_state(json::array({1})), std::invalid_argument);

    auto post = [&](const json& e) { return c.Post("/events", e.dump(), "application/json")->status; };
    ASSERT_EQ(post({{"load", "one"}, {"seq", 0}, {"type", "screen"}, {"screen", "a"}}), 204);
    ASSERT_EQ(post({{"load", "one"}, {"seq", 1}, {"type", "state"}, {"state", {{"stamina", 95}, {"reserve", 0}}}}),
              204);
    // The posted state replaces the merged one whole, so mail is gone.
    EXPECT_EQ(server.state(), (json{{"stamina", 95}, {"reserve", 0}}));
    // A reload that has posted no state yet shows the scene's.
    ASSERT_EQ(post({{"load", "two"}, {"seq", 0}, {"type", "screen"}, {"screen", "a"}}), 204);
    // The new load's first event is enough to drop the state posted by "one". The value is 35 from
    // the overrides, not the posted 95 or the file's 180.
    EXPECT_EQ(server.state()["stamina"], 35);
}

TEST(SimServer, RefusesAMissingSceneFile) {
    TempDir dir;
    // Nothing was written to the folder, so the file can't exist, and the constructor itself has
    // to throw.
    EXPECT_THROW(SimServer(dir / "none.json"), std::runtime_error);
}

}  // namespace
}  // namespace kv::test
