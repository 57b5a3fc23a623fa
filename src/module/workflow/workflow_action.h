#pragma once

#include <optional>
#include <string>

namespace kv {

// The runner's "--workflow-name" action: loads the workflow (or the one step at the path)
// without writing any workflow file, attaches to the cloud browser in the cloud edition, and
// plays it with every line printed on standard output (and not copied into the log). Returns the
// run's result; load errors ("workflow not found: <name>", "invalid workflow step path: <value>")
// and a failed browser attach raise to the error path.
bool run_workflow_action(const std::string& workflow_name, const std::optional<std::string>& step_path);

}  // namespace kv
