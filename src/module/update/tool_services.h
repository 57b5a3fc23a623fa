#pragma once

#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>

#include "module/update/download_proxy.h"

namespace kv {

class Config;
class HttpClient;
class Logger;
namespace platform {
class Clock;
}

// What the outside tools' installation acts through: the store, the log, the clock of its waits,
// the HTTP client, the program folder (which holds "temp" and "assets/binary") and the console
// with its pauses. The runner uses default_tool_services(); tests put fakes in.
struct ToolServices {
    Config* config = nullptr;
    Logger* logger = nullptr;
    platform::Clock* clock = nullptr;
    HttpClient* client = nullptr;
    std::filesystem::path program_folder;
    std::ostream* console = nullptr;  // progress bars
    // Console pauses: Enter at a console; a launcher-started or container run ends at
    // pause_and_retry with status 1 and passes the others.
    std::function<void()> pause_and_retry;
    std::function<void()> pause_and_continue;
    std::function<void()> pause_on_error;
    std::function<void()> pause_always;
    // The update proxies; none: read from the settings and the environment at each use.
    std::optional<UpdateProxies> proxies;

    Config& cfg() const { return *config; }
    Logger& log() const { return *logger; }
    UpdateProxies update_proxies() const;
    // "assets/binary/NAME" of the program folder, with the platform's program name.
    std::filesystem::path binary(const std::string& name) const;
};

// The runner's services: cfg(), log(), platform::clock(), http_client(), the working folder,
// standard output and the console pauses.
ToolServices default_tool_services();

}  // namespace kv
