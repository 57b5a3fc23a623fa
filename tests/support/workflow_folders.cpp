/*
 * Sets up a temporary working folder with a small screen graph and installs a workflow environment
 * that points into it. The constructor writes the graph file, loads it and hands the environment
 * to the workflow code; the destructor takes it back. The other functions write workflow folders
 * and read back folder names and the log.
 */
#include "support/workflow_folders.h"

#include <algorithm>

#include "platform/files.h"

namespace fs = std::filesystem;

namespace kv::test {

namespace {
const char* kGraph = R"([
 {"id": "main", "name": "主界面", "image_path": "main.png",
  "actions": [{"target_screen": "menu", "actions_list": [{"op": "press_key", "args": ["esc"]}]}]},
 {"id": "menu", "name": "菜单", "image_path": "menu.png",
  "actions": [{"target_screen": "main", "actions_list": [{"op": "press_key", "args": ["esc"]}]},
              {"target_screen": "mail", "actions_list": [{"op": "press_key", "args": ["k"]}]}]},
 {"id": "mail", "name": "邮件", "image_path": "mail.png",
  "actions": [{"target_screen": "menu", "actions_list": [{"op": "press_key", "args": ["esc"]}]}]},
 {"id": "island", "name": "孤岛", "image_path": "island.png", "actions": []}
])";
}  // namespace

WorkflowFolders::WorkflowFolders()
    : dir("korvell-workflow"),
      config(dir.path()),
      logger("DEBUG", 30, dir / "logs"),
      env_(WorkflowEnvironment::under(dir.path())) {
    const auto screens = dir.write("screens.json", kGraph);
    graph.emplace(screens, logger, config.get(), driver, clock, [] { return 8ULL << 30; });
    // The environment refers to this object's own logger, clock and graph, so the object has to
    // stay at one address while it is installed.
    env_.logger = &logger;
    env_.clock = &clock;
    env_.screen = [this]() -> Screen& { return *graph; };
    set_workflow_environment(env_);
}

WorkflowFolders::~WorkflowFolders() {
    // Withdrawn in the destructor's body, before the members it points to are destroyed.
    set_workflow_environment(std::nullopt);
}

fs::path WorkflowFolders::write_workflow(const fs::path& root, const std::string& folder,
                                         const std::string& yaml) const {
    fs::create_directories(root / folder);
    platform::atomic_write(root / folder / "workflow.yaml", yaml);
    return root / folder;
}

std::vector<std::string> WorkflowFolders::folder_names(const fs::path& root) const {
    std::vector<std::string> names;
    // With the error code, a root that cannot be opened gives an empty list instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root, ec))
        if (e.is_directory()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::string WorkflowFolders::log_text() const {
    return platform::read_file(logger.file_path());
}

}  // namespace kv::test
