#pragma once

#include <filesystem>
#include <functional>
#include <optional>

namespace kv {

class Logger;
class Screen;
namespace platform {
class Clock;
}

// Where the workflow operations find their folders and services. The process's environment is
// made once, on first use, from the working folder; tests put one of their own in place.
struct WorkflowEnvironment {
    std::filesystem::path working_dir;   // absolute; "./" paths resolve against it
    std::filesystem::path user_root;     // working_dir/config/workflows
    std::filesystem::path example_root;  // working_dir/assets/config/workflows
    Logger* logger = nullptr;            // null: the process's logger
    std::function<Screen&()> screen;     // empty: the process's screen graph (built when asked)
    platform::Clock* clock = nullptr;    // null: the process's clock (capture names)

    // The folders below an (absolute) working folder, services of the process.
    static WorkflowEnvironment under(const std::filesystem::path& working_dir);

    Logger& log() const;
    Screen& screen_graph() const;
    platform::Clock& time() const;
};

inline constexpr const char* WORKFLOW_USER_ROOT = "./config/workflows";
inline constexpr const char* WORKFLOW_EXAMPLE_ROOT = "./assets/config/workflows";
inline constexpr const char* OFFICIAL_WORKFLOWS_FILE = "official_workflows.yaml";
inline constexpr const char* CURRENT_WORKFLOW_FILE = ".current";
inline constexpr const char* WORKFLOW_FILE = "workflow.yaml";
inline constexpr const char* TEMPLATE_DIR_NAME = "templates";
inline constexpr const char* OCR_DIR_NAME = "ocr";

const WorkflowEnvironment& workflow_environment();
// Replaces the process's environment (nullopt: back to the working folder's). Not thread-safe.
void set_workflow_environment(std::optional<WorkflowEnvironment> environment);

}  // namespace kv
