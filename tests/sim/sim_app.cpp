/*
 * Sets up simulated programs as shell scripts that open Chromium on a page of the simulation
 * server, and finds or ends processes through the process table. The profile path links the two
 * halves: it is passed to Chromium as an argument and returned in SimApp, so it can serve as the
 * marker to search command lines for.
 */
#include "sim/sim_app.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>

#include "module/config/config.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/registry_store.h"
#include "sim/sim_browser.h"
#include "sim/sim_server.h"
#include "support/runner_folder.h"

namespace kv::test {

namespace fs = std::filesystem;

SimApp install_sim_app(const fs::path& folder, const SimServer& server, const std::string& start_screen, int width,
                       int height) {
    const fs::path profile = folder / "profile";
    fs::create_directories(profile / "Default");
    // The page may read the clipboard (the game's paste buttons), as the cloud page's player may.
    std::string origin = server.url(start_screen);
    // Cuts the page's URL down to its origin. With a four-letter scheme "://" is at 4, so the
    // search for the path's slash starts at 7, past the two slashes; without a path the whole
    // string is kept.
    origin = origin.substr(0, origin.find('/', origin.find("://") + 3)) + ",*";
    const nlohmann::json allowed = {{origin, {{"setting", 1}}}};
    std::ofstream(profile / "Default/Preferences")
        << nlohmann::json{{"translate", {{"enabled", false}}},
                          {"browser", {{"has_seen_welcome_page", true}}},
                          {"profile", {{"content_settings", {{"exceptions", {{"clipboard", allowed}}}}}}}}
               .dump();
    // With exec the shell becomes Chromium, so the started process id stays that of the browser.
    // The quotes keep a path with spaces, such as "Star Rail/Game", in one argument.
    std::string command = "exec '" + platform::which("chromium").string() + "'";
    for (const auto& f : sim_chromium_flags(profile.string(), width, height)) command += " '" + f + "'";
    command += " --class=UnityWndClass '--app=" + server.url(start_screen) + "'";
    const fs::path script = folder / "start";
    // The temporary stream closes at the end of this statement, so the script is complete before
    // it is made executable.
    std::ofstream(script) << "#!/bin/sh\necho \"$@\" > arguments.txt\n" << command << " >/dev/null 2>&1\n";
    fs::permissions(script, fs::perms::owner_all);
    return {script, profile.string()};
}

SimApp install_local_game(RunnerFolder& folder, const SimServer& server, const std::string& start_screen) {
    SimApp game = install_sim_app(folder.path() / "Star Rail/Game", server, start_screen);
    platform::RegistryStore(folder.path() / "settings/registry.json")
        .set("HKEY_CURRENT_USER\\Software\\miHoYo\\崩坏：星穹铁道", "App_LastUserID_h2841727341",
             platform::RegValue::dword(100000001));
    Config& c = folder.cfg();
    c.set_value("game_path", game.script.string());
    // The process id keeps the name distinct between test processes running at the same time.
    c.set_value("game_process_name", "korvell-sim-game-" + std::to_string(::getpid()));
    return game;
}

// An empty `part` is found in any argument, so it would match every process that has one.
std::vector<pid_t> processes_with_argument(const std::string& part) {
    std::vector<pid_t> out;
    for (const auto& p : platform::process_table())
        if (std::any_of(p.cmdline.begin(), p.cmdline.end(),
                        [&](const std::string& a) { return a.find(part) != std::string::npos; }))
            out.push_back(p.pid);
    return out;
}

std::vector<pid_t> process_tree(pid_t root) {
    const auto table = platform::process_table();
    std::vector<pid_t> tree{root};
    // The list grows while it is walked, so it is indexed: push_back would invalidate iterators.
    // With 11 a child of 10 and 12 a child of 11, root 10 gives 10, 11, 12.
    for (std::size_t i = 0; i < tree.size(); ++i)
        for (const auto& p : table)
            if (p.ppid == tree[i]) tree.push_back(p.pid);
    return tree;
}

EndApp::~EndApp() {
    for (pid_t pid : processes_with_argument(marker)) ::kill(pid, SIGKILL);
}

}  // namespace kv::test
