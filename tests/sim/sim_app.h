#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kv::test {

class RunnerFolder;
class SimServer;

// A program folder with a start script that opens a simulated program (the game, the maker's
// launcher) in a Chromium app window on the given screen, with a profile of its own that marks
// every process of it and lets the page read the clipboard. The script notes its arguments in "arguments.txt" beside it.
struct SimApp {
    std::filesystem::path script;
    std::string profile;
};

SimApp install_sim_app(const std::filesystem::path& folder, const SimServer& server, const std::string& start_screen,
                       int width = 1920, int height = 1080);

// The simulated game installed as the local client of a run folder: the program folder
// "Star Rail/Game" with its start script as `game_path`; the mainland client's settings key in the
// folder's registry store (the game ran on this machine before, so the server reads "cn"); and a
// `game_process_name` that no process has, so a stop ends nothing the test did not start.
SimApp install_local_game(RunnerFolder& folder, const SimServer& server, const std::string& start_screen);

// Processes whose command line holds `part` in one of its arguments.
std::vector<pid_t> processes_with_argument(const std::string& part);
// `root` and every process below it in the process table now.
std::vector<pid_t> process_tree(pid_t root);

// Ends every process of a simulated program when the test ends, however it ends.
struct EndApp {
    std::string marker;
    ~EndApp();
};

}  // namespace kv::test
