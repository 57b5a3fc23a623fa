#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "support/temp_dir.h"

namespace kv {
class Config;
}

namespace kv::test {

class CloudRunLock;

// An installation of the runner (and the launcher, when built) of its own for end-to-end runs: the program copied into
// a temporary folder (it makes its own folder the working folder, and a link would resolve to the build's), the build's
// assets and ONNX Runtime linked beside it, and a configuration store on the folder's config.yaml that tests fill
// before they run the program.
class RunnerFolder {
public:
    explicit RunnerFolder(const std::string& name = "korvell-runner");
    ~RunnerFolder();

    const std::filesystem::path& path() const { return dir_.path(); }
    // The folder's configuration: the shipped defaults, the first-start question answered.
    Config& cfg() { return *config_; }

    // Runs the program with `args`, the runner started from a console (not the launcher), with
    // `env` on top of this process's environment; ends it after `timeout_s` seconds.
    platform::ProcessResult run(const std::vector<std::string>& args,
                                const std::map<std::string, std::optional<std::string>>& env = {},
                                double timeout_s = 60) const;
    // The same for another program of the folder: "Korvell Launcher" is copied in too when the
    // build made it (a test copies any other program it starts itself).
    platform::ProcessResult run_program(const std::string& program, const std::vector<std::string>& args,
                                        const std::map<std::string, std::optional<std::string>>& env = {},
                                        double timeout_s = 60) const;
    // The same run started in the background, its output captured; the caller waits for it.
    std::unique_ptr<platform::Process> start(const std::vector<std::string>& args,
                                             const std::map<std::string, std::optional<std::string>>& env = {}) const;
    // The same for another program of the folder, started in the background.
    std::unique_ptr<platform::Process> start_program(
        const std::string& program, const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& env = {}) const;
    // Puts a copy of `source` at `relative` under the folder's own assets/ ("model/x.onnx"), never
    // writing into the build's: each folder on the way becomes a real folder whose other entries
    // stay links to the build's. A file already there is replaced.
    void put_asset(const std::string& relative, const std::filesystem::path& source);
    // Every log file written so far, in date order.
    std::string log_text() const;
    // Takes the cloud tests' turn (support/cloud_run_lock.h) until this folder goes. A run without
    // "KORVELL_CLOUD_GAME_ENABLE" set to "false" plays the cloud edition and takes it by itself.
    void hold_cloud_lock() const;

    // How `program` of the folder is started by the calls above, for a test that wraps the start.
    platform::ProcessSpec spec(const std::vector<std::string>& args,
                               const std::map<std::string, std::optional<std::string>>& env,
                               const std::string& program = "Korvell Rurodavir") const;

private:

    TempDir dir_;
    std::unique_ptr<Config> config_;
    mutable std::unique_ptr<CloudRunLock> cloud_lock_;
};

}  // namespace kv::test
