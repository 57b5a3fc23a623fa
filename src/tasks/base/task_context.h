#pragma once

// What every task acts on, given by reference: the facade on the game, the screen graph, the
// configuration, the logger, the clock and the notification hub, plus named slots that other
// task modules fill in when they are built.
//
// How a task uses it: take `TaskContext&` in the constructor (or as the first argument of a
// static operation) and reach the game only through it, e.g.
//
//     ctx.screen.change_to("map");
//     if (ctx.facade.click_element("传送", "text", text_in(ctx_region))) ctx.clock.sleep(1);
//     ctx.logger.info(tr("..."));
//
// The runner's context is filled once in task_wiring.cpp from the process's services
// (`task_context()`); tests build one on the scripted game (tests/support/scripted_task_env.h).

#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json_fwd.hpp>

namespace kv {

class Config;
class GameFacade;
class Logger;
class Notification;
class Screen;
namespace platform {
class Clock;
}

// An instance type and instance name ("拟造花萼（金）", "...").
using InstanceChoice = std::pair<std::string, std::string>;

struct TaskContext {
    GameFacade& facade;
    Screen& screen;
    Config& config;
    Logger& logger;
    platform::Clock& clock;
    Notification& hub;

    // The build target's instance for the stamina routine and for the weekly echo of war:
    // (type, name) or none; may throw. Empty until the build-target module fills it; a caller
    // with `build_target_enable` on treats an empty slot as a failed lookup.
    std::function<std::optional<InstanceChoice>()> build_target_instance;
    std::function<std::optional<InstanceChoice>()> build_target_echo_instance;
    // The raw instance name table (type -> {instance name -> entry}); empty object when the
    // table is missing.
    std::function<nlohmann::ordered_json()> raw_instance_names;
    // Puts a text where the game's paste button reads it (the front end's clipboard); may
    // throw. Empty: no front end to copy through.
    std::function<void(const std::string&)> copy_to_game;
    // The player's server: "cn", "global", or none when it cannot be told.
    std::function<std::optional<std::string>()> game_server;
    // Brings the game window to the front (the active front end's switch_to_game); empty: nothing.
    std::function<void()> switch_to_game;

    // Facts of the platform the runner is on. The outside tools are Windows programs that drive
    // the installed client: they run only where this is true (tests set it to run them).
    bool windows = false;
};

}  // namespace kv
