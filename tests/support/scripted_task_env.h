#pragma once

// Everything a task test needs around the scripted game, on one fake clock: a scratch config
// with the test's defaults, a file logger, a notification hub with a recording channel, the real
// Screen loaded from the shipped assets/config/screens.json (its screens and moves loaded into
// the game), and a TaskContext over all of them.
//
//     test::ScriptedTaskEnv env("instance_type: 拟造花萼（金）\n");
//     env.game.screen("map").text("{stamina}/300", {1620, 45, 130, 40});
//     env.game.state["stamina"] = 95;
//     env.game.show("main");
//     EXPECT_EQ(Power(env.context()).get(false), 95);
//     EXPECT_TRUE(env.logged("开拓力: 95/300"));
//     EXPECT_EQ(env.sent.back().content, "...");   // what reached the hub
//
// The hub passes both levels; `Sent::level` is the level the hub announced for the send.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/logger/logger.h"
#include "module/notification/notification.h"
#include "module/notification/notifier_factory.h"
#include "module/screen/screen.h"
#include "platform/fake_clock.h"
#include "support/notify_env.h"
#include "support/scratch_config.h"
#include "support/scripted_game.h"
#include "support/temp_dir.h"
#include "tasks/base/task_context.h"

namespace kv::test {

class ScriptedTaskEnv {
public:
    // One notification that reached the hub.
    struct Sent {
        std::string content;
        std::string level;  // "all" or "error"
        bool image = false;
    };

    explicit ScriptedTaskEnv(const std::string& defaults_yaml = "{}\n");
    ~ScriptedTaskEnv();

    TaskContext context();
    Config& config() { return config_.get(); }
    // The log file holds `text`.
    bool logged(const std::string& text) const;
    std::string log_text() const;
    // Sends through the hub are recorded in `sent`.
    std::vector<Sent> sent() const;

private:
    class Recorder;

public:
    TempDir dir{"korvell-task"};

private:
    ScratchConfig config_;
    ChannelEnv channels_;
    NotifierFactory factory_;

public:
    Logger logger;
    platform::FakeClock clock;
    ScriptedGame game{clock};
    Notification hub;
    std::unique_ptr<Screen> screen;
    // The slots a test may fill before calling context().
    std::function<std::optional<InstanceChoice>()> build_target_instance;
    std::function<std::optional<InstanceChoice>()> build_target_echo_instance;
    nlohmann::ordered_json raw_instance_names = nlohmann::ordered_json::object();
    std::function<void(const std::string&)> copy_to_game;
    std::function<std::optional<std::string>()> game_server;

private:
    std::shared_ptr<Recorder> recorder_;
};

}  // namespace kv::test
