/*
 * Keeps the one workflow environment of the process and picks the services it uses.
 * workflow_environment() builds it from the current folder on first use, and log(), screen_graph()
 * and time() return the member that is set or else the process's own service.
 */
#include "module/workflow/workflow_environment.h"

#include "module/logger/logger.h"
#include "module/screen/screen.h"
#include "platform/clock.h"

namespace fs = std::filesystem;

namespace kv {

namespace {
std::optional<WorkflowEnvironment>& slot() {
    static std::optional<WorkflowEnvironment> environment;
    return environment;
}
}  // namespace

WorkflowEnvironment WorkflowEnvironment::under(const fs::path& working_dir) {
    WorkflowEnvironment e;
    e.working_dir = fs::absolute(working_dir).lexically_normal();
    e.user_root = (e.working_dir / "config" / "workflows").lexically_normal();
    e.example_root = (e.working_dir / "assets" / "config" / "workflows").lexically_normal();
    return e;
}

Logger& WorkflowEnvironment::log() const {
    return logger ? *logger : kv::log();
}
Screen& WorkflowEnvironment::screen_graph() const {
    return screen ? screen() : kv::screen();
}
platform::Clock& WorkflowEnvironment::time() const {
    return clock ? *clock : platform::clock();
}

const WorkflowEnvironment& workflow_environment() {
    auto& e = slot();
    if (!e) e = WorkflowEnvironment::under(fs::current_path());
    return *e;
}

// A reference obtained earlier from workflow_environment() must not be used across this call,
// since the value in the slot is overwritten or destroyed.
void set_workflow_environment(std::optional<WorkflowEnvironment> environment) {
    slot() = std::move(environment);
}

}  // namespace kv
