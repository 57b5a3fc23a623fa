#pragma once

#include <sys/types.h>

#include <filesystem>
#include <functional>

#include "tasks/version/version.h"

namespace kv {

class Config;
class Logger;
namespace platform {
struct ProcessSpec;
}

// The "app_update" action: hands a newer release to the updater program, which is started
// detached in a session of its own with the package's address, file name and digest; the runner
// then ends with status 0 (ExitRequest). Nothing to do, or a failure (logged), returns.
class AppUpdate {
public:
    using Starter = std::function<pid_t(const platform::ProcessSpec&)>;

    // `updater`: the updater program of the program folder.
    AppUpdate(Config& config, Logger& logger, UpdateCheck check, std::filesystem::path updater, Starter starter);
    void start();

    // "./Korvell Updater" of the working folder (the program folder), absolute.
    static std::filesystem::path default_updater();

private:
    Config& config_;
    Logger& logger_;
    UpdateCheck check_;
    std::filesystem::path updater_;
    Starter starter_;
};

}  // namespace kv
