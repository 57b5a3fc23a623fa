/*
 * Carries out a fixed set of actions on two outside tools: deleting their settings files, opening
 * their folder or opening their project page. run_pseudo_task picks a tool record and a helper by
 * id, and the helper reads the settings it needs from the config at that moment. Failures the
 * helpers detect are thrown as std::runtime_error with the reason in the text.
 */
#include "app/card/pseudo_tasks.h"

#include <QString>

#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "app/common/desktop_opener.h"
#include "module/config/config.h"

namespace kv {

namespace fs = std::filesystem;

namespace {

// Holds the keys of settings and not their values, so a changed setting counts from the next run
// on.
struct Tool {
    const char* pathKey;   // the folder's setting
    const char* ownerKey;  // the setting naming the project's account
    const char* project;   // the project's name on the code host
    std::vector<const char*> settingsFiles;
};

const Tool kUniverse{"universe_path", "universe_github_owner", "Auto_Simulated_Universe", {"info.yml", "info_old.yml"}};
const Tool kFight{"fight_path", "fight_github_owner", "Fhoe-Rail", {"config.json"}};

fs::path folder_of(const Tool& tool, Config& config) {
    const std::string value = config.get_string(tool.pathKey);
    if (value.empty()) throw std::runtime_error(std::string("the setting ") + tool.pathKey + " is empty");
    std::error_code ec;
    // A relative setting is resolved against the working directory. Whether the folder exists is
    // left to the callers.
    const fs::path folder = fs::absolute(value, ec);
    if (ec) throw std::runtime_error(std::string("the setting ") + tool.pathKey + " is not a path: " + value);
    return folder;
}

void reset(const Tool& tool, Config& config) {
    const fs::path folder = folder_of(tool, config);
    // The first file that cannot be deleted ends the loop; those before it stay deleted, and a
    // repeated run passes over them.
    for (const char* name : tool.settingsFiles) {
        const fs::path file = folder / name;
        std::error_code ec;
        if (!fs::exists(file, ec)) continue;
        if (!fs::remove(file, ec) || ec)
            throw std::runtime_error("cannot delete " + file.string() + ": " + ec.message());
    }
}

void open(const QString& address) {
    if (!open_url(address)) throw std::runtime_error("cannot open " + address.toStdString());
}

void open_folder(const Tool& tool, Config& config) {
    const fs::path folder = folder_of(tool, config);
    std::error_code ec;
    // With an error code a failed check gives false and does not throw, so it ends in the message
    // here.
    if (!fs::is_directory(folder, ec)) throw std::runtime_error("the folder does not exist: " + folder.string());
    open(QString::fromStdString(folder.string()));
}

void open_homepage(const Tool& tool, Config& config) {
    std::string host = config.get_string("tool_source_host", "https://github.com");
    while (!host.empty() && host.back() == '/') host.pop_back();
    const std::string owner = config.get_string(tool.ownerKey);
    if (host.empty() || owner.empty())
        throw std::runtime_error(std::string("the settings tool_source_host and ") + tool.ownerKey + " name no page");
    open(QString::fromStdString(host + "/" + owner + "/" + tool.project));
}

}  // namespace

void run_pseudo_task(const std::string& id, Config& config) {
    if (id == "_reset_universe_config") return reset(kUniverse, config);
    if (id == "_open_universe_dir") return open_folder(kUniverse, config);
    if (id == "_open_universe_homepage") return open_homepage(kUniverse, config);
    if (id == "_reset_fight_config") return reset(kFight, config);
    if (id == "_open_fight_dir") return open_folder(kFight, config);
    if (id == "_open_fight_homepage") return open_homepage(kFight, config);
    // Reached only when no id matched, since each branch above returns.
    throw std::runtime_error("unknown home task: " + id);
}

}  // namespace kv
