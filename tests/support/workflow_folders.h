#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "module/screen/screen_driver.h"
#include "module/workflow/workflow_environment.h"
#include "platform/fake_clock.h"
#include "support/scratch_config.h"
#include "support/temp_dir.h"

namespace kv::test {

// A screen driver for graph questions only: it sees nothing and does nothing.
class BlindScreenDriver : public ScreenDriver {
public:
    void take_screenshot() override {}
    std::optional<double> find_image(const std::string&, double, bool) override { return std::nullopt; }
    bool click_image(const std::string&, double, bool) override { return false; }
    void press_key(const std::string&) override {}
    std::vector<std::string> read_texts() override { return {}; }
    void perform(const std::string&, const nlohmann::json&, const nlohmann::json&) override {}
};

// A working folder of its own for the workflow operations: config/workflows and
// assets/config/workflows below a temporary folder, a logger there, a small screen graph
// (main -> menu -> mail; "island" reachable from nowhere) and a fake clock.
class WorkflowFolders {
public:
    WorkflowFolders();
    ~WorkflowFolders();

    const std::filesystem::path& root() const { return dir.path(); }
    const WorkflowEnvironment& env() const { return env_; }
    std::filesystem::path user_root() const { return env_.user_root; }
    std::filesystem::path example_root() const { return env_.example_root; }
    // Writes <root>/<folder>/workflow.yaml and returns the folder.
    std::filesystem::path write_workflow(const std::filesystem::path& root, const std::string& folder,
                                         const std::string& yaml) const;
    std::vector<std::string> folder_names(const std::filesystem::path& root) const;
    std::string log_text() const;

    TempDir dir;
    ScratchConfig config;
    Logger logger;
    platform::FakeClock clock;
    BlindScreenDriver driver;
    std::optional<Screen> graph;

private:
    WorkflowEnvironment env_;
};

}  // namespace kv::test
