#pragma once

namespace kv {
class Automation;
class Config;
class Logger;
class Notification;
class Screen;
namespace platform {
class Clock;
}
}  // namespace kv

namespace kv::challenge {

// What a challenge mode acts through.
struct ChallengeContext {
    Automation& game;
    Screen& screen;
    Config& config;
    Logger& logger;
    platform::Clock& clock;
    Notification& hub;
};

}  // namespace kv::challenge
