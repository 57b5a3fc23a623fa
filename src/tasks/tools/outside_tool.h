#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "module/update/tool_services.h"
#include "tasks/tools/tool_process.h"

namespace kv {

class Config;
class Logger;
struct TaskContext;

// The folder a setting names for an outside tool. Blank, the program folder, or a folder that
// holds the program folder is refused with an error naming the setting: an installation would
// otherwise be copied over the program.
std::filesystem::path checked_tool_folder(const Config& config, const std::string& key,
                                          const std::filesystem::path& program_folder);

// What tells one outside tool from the other: its settings, files and release.
struct ToolSpec {
    std::string name;                          // "Fhoe-Rail"
    std::string folder_key;                    // fight_path
    std::string mode_key;                      // fight_operation_mode
    std::string requirements_key;              // fight_requirements
    std::string timeout_key;                   // fight_timeout (hours)
    std::string owner_key;                     // the setting naming the repository's account
    std::string extract_name;                  // root folder of a release archive
    std::optional<std::string> delete_folder;  // folder of the tool removed before copying
    std::string source_archive;                // path of the default branch's archive under {owner}/
    std::string source_extract_name;
    std::vector<std::string> exe_files;
    std::vector<std::string> source_files;
    const char* missing_message;  // "...路径不存在: {path}"
};

// The parts both outside tools share: their folder and mode, installation from a release or from
// the source archive, the interpreter and packages of the source mode, and the run's settings.
class OutsideTool {
public:
    // `ctx`: the game's context, needed by the runs only (the updates and windows never touch the
    // game, so they work without a display); null when there is none.
    OutsideTool(ToolServices services, const ToolSpec& spec, TaskContext* ctx);
    virtual ~OutsideTool() = default;

    // Installs or updates the tool in its mode ("exe" from its release, "source" from its
    // default branch's archive); any other mode does nothing.
    virtual void update() = 0;

    std::filesystem::path folder() const;
    std::string mode() const;
    // Installs the tool when one of its files for the mode is missing.
    void check_path();
    // Source mode: pip upgraded, then requirements.txt installed, once per update.
    void check_requirements();
    bool before_start();

protected:
    // Refuses a tool folder that is blank, or the program folder or one that holds it, before
    // anything is downloaded (the copy would land over the installation).
    std::filesystem::path checked_folder() const;
    // The latest release's first asset, installed with its digest when it lists one; an answer
    // other than 200 is logged and ends the update; no asset ends the runner with status 0.
    void update_from_release(const std::string& repo);
    void update_from_source();
    void install(const std::string& url, const std::string& extract_name, const std::string& sha256 = {});
    // The time-out setting in seconds; a value that is not a number raises naming the key.
    double timeout_seconds() const;
    // Inherited in "exe" mode; the store's environment (interpreter first on PATH) otherwise.
    ToolEnvironment run_environment() const;
    std::vector<std::string> python_command(const std::string& script) const;

    Config& cfg() const { return services_.cfg(); }
    Logger& log() const { return services_.log(); }
    // The game's context; raises when the tool was built without one.
    TaskContext& game() const;
    // The platform fact of the context: false without one.
    bool windows() const;

    TaskContext* ctx_;
    ToolServices services_;
    const ToolSpec& spec_;
};

}  // namespace kv
