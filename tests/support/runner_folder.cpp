/*
 * Builds a private folder that holds a runnable copy of the program and starts processes from it.
 * The constructor fills the folder and opens a configuration store on it; run, run_program, start
 * and start_program all turn their arguments into a process description through spec, which also
 * takes the cloud lock when the run may need it. put_asset swaps linked assets for real files one
 * folder level at a time, and log_text reads back what a run logged.
 */
#include "support/runner_folder.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "support/cloud_run_lock.h"
#include "support/test_paths.h"

namespace kv::test {

namespace fs = std::filesystem;

RunnerFolder::RunnerFolder(const std::string& name) : dir_(name) {
    const fs::path dist = kv::test::dist_dir();
    // The runner itself has to be there, so a missing build throws here; the launcher and the
    // evaluator below are copied only when they exist.
    fs::copy_file(dist / "Korvell Rurodavir", path() / "Korvell Rurodavir");
    if (fs::exists(dist / "Korvell Launcher")) fs::copy_file(dist / "Korvell Launcher", path() / "Korvell Launcher");
    if (fs::exists(dist / "korvell-pac-eval")) fs::copy_file(dist / "korvell-pac-eval", path() / "korvell-pac-eval");
    // One link stands for the whole assets tree, until put_asset has to open it up.
    fs::create_directory_symlink(dist / "assets", path() / "assets");
    fs::create_symlink(dist / "libonnxruntime.so.1", path() / "libonnxruntime.so.1");
    config_ = std::make_unique<Config>((path() / "assets/config/version.txt").string(),
                                       (path() / "assets/config/config.example.yaml").string(),
                                       (path() / "config.yaml").string());
    config_->set_value("auto_update", true);
}

// Defined here because the header only forward-declares Config and CloudRunLock, and unique_ptr
// needs the complete types to delete them. Members go in reverse order, so the lock is released
// before the folder object is destroyed.
RunnerFolder::~RunnerFolder() = default;

platform::ProcessResult RunnerFolder::run(const std::vector<std::string>& args,
                                          const std::map<std::string, std::optional<std::string>>& env,
                                          double timeout_s) const {
    return platform::run_process(spec(args, env), timeout_s);
}

platform::ProcessResult RunnerFolder::run_program(const std::string& program, const std::vector<std::string>& args,
                                                  const std::map<std::string, std::optional<std::string>>& env,
                                                  double timeout_s) const {
    return platform::run_process(spec(args, env, program), timeout_s);
}

std::unique_ptr<platform::Process> RunnerFolder::start(
    const std::vector<std::string>& args, const std::map<std::string, std::optional<std::string>>& env) const {
    return platform::Process::start(spec(args, env), true);
}

std::unique_ptr<platform::Process> RunnerFolder::start_program(
    const std::string& program, const std::vector<std::string>& args,
    const std::map<std::string, std::optional<std::string>>& env) const {
    return platform::Process::start(spec(args, env, program), true);
}

platform::ProcessSpec RunnerFolder::spec(const std::vector<std::string>& args,
                                         const std::map<std::string, std::optional<std::string>>& env,
                                         const std::string& program) const {
    platform::ProcessSpec spec;
    spec.program = (path() / program).string();
    spec.args = args;
    // Started from the root, the program can't find its files through the working directory it
    // inherits.
    spec.cwd = "/";
    // The run depends on its folder's configuration only, not on what the test process was given.
    for (const char* name :
         {"KORVELL_GUI_STARTED", "KORVELL_DOCKER_STARTED", "KORVELL_CLOUD_GAME_ENABLE",
          "KORVELL_BROWSER_HEADLESS_ENABLE", "KORVELL_BROWSER_HEADLESS_RESTART_ON_NOT_LOGGED_IN",
          "KORVELL_BROWSER_DOWNLOAD_USE_MIRROR", "KORVELL_LOG_LEVEL", "KORVELL_AFTER_FINISH", "KORVELL_BROWSER_TYPE",
          "KORVELL_BROWSER_PATH", "KORVELL_DRIVER_PATH", "KORVELL_REGISTRY_FILE"})
        spec.env[name] = std::nullopt;
    // Applied after the clearing above, so a test's own value wins over the removal.
    for (const auto& [key, value] : env) spec.env[key] = value;
    const auto cloud = spec.env.find("KORVELL_CLOUD_GAME_ENABLE");
    // Only the exact text "false" avoids the lock; an unset variable, "true" or "False" all take
    // it. It is taken while the description is built, hence before any process starts.
    if (cloud == spec.env.end() || !cloud->second || *cloud->second != "false") hold_cloud_lock();
    return spec;
}

void RunnerFolder::put_asset(const std::string& relative, const std::filesystem::path& source) {
    // Normalising first exposes a path that climbs out: "model/../../x" becomes "../x" and is
    // refused, while "model/../x" becomes "x" and passes.
    const fs::path rel = fs::path(relative).lexically_normal();
    if (rel.empty() || rel.is_absolute() || *rel.begin() == "..")
        throw std::invalid_argument("asset path outside assets/: " + relative);
    fs::path at = path() / "assets";
    const auto unlink_folder = [](const fs::path& dir) {
        if (!fs::is_symlink(dir)) return;
        // The target is read before the link goes, as it can't be recovered afterwards. Removing a
        // symlink deletes the link alone and leaves the build's folder as it was.
        const fs::path target = fs::read_symlink(dir);
        fs::remove(dir);
        fs::create_directory(dir);
        for (const auto& entry : fs::directory_iterator(target))
            fs::create_symlink(entry.path(), dir / entry.path().filename());
    };
    unlink_folder(at);
    // Stops before the last component, which is the file. For "model/x.onnx" assets/ was opened
    // above, which left "model" as a link; this pass opens "model" in turn, so the final copy
    // lands in a real folder.
    for (auto it = rel.begin(); std::next(it) != rel.end(); ++it) {
        at /= *it;
        if (fs::exists(at)) unlink_folder(at);
        else fs::create_directory(at);
    }
    at /= rel.filename();
    // exists follows links and is false for a dangling one, so is_symlink is asked as well. The
    // old entry must go first, because copy_file refuses an existing destination.
    if (fs::is_symlink(at) || fs::exists(at)) fs::remove(at);
    fs::copy_file(source, at);
}

void RunnerFolder::hold_cloud_lock() const {
    // The member is mutable so that the const spec can take the lock; further calls keep the one
    // already held.
    if (!cloud_lock_) cloud_lock_ = std::make_unique<CloudRunLock>();
}

std::string RunnerFolder::log_text() const {
    std::vector<fs::path> files;
    if (fs::is_directory(path() / "logs"))
        for (const auto& e : fs::directory_iterator(path() / "logs"))
            if (e.path().extension() == ".log") files.push_back(e.path());
    // Directory iteration has no defined order, so the paths are sorted; date order follows from
    // the file names sorting by date. Without a logs folder the result is empty text.
    std::sort(files.begin(), files.end());
    std::string text;
    for (const auto& f : files) text += platform::read_file(f);
    return text;
}

}  // namespace kv::test
