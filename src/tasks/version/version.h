#pragma once

#include <functional>
#include <optional>
#include <string>

namespace kv {

class Config;
class Logger;
class Notification;
struct UpdateInfo;

// A release check with the source, the mirror key and the prerelease switch: a newer release or
// none; throws when the check fails.
using UpdateCheck =
    std::function<std::optional<UpdateInfo>(const std::string& source, const std::string& cdk, bool prerelease)>;
// The release check of the process (the configured endpoints, complete package, mirror fallback).
UpdateCheck default_update_check();

// The version notice of the full run: tells about a newer release (a notification at level
// error and a log line), never updates. Never fails: a failure is logged at debug level only.
class Version {
public:
    Version(Config& config, Logger& logger, Notification& hub, UpdateCheck check);
    void start();

private:
    Config& config_;
    Logger& logger_;
    Notification& hub_;
    UpdateCheck check_;
};

}  // namespace kv
