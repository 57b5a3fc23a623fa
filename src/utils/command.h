#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

// Runs an argument list (no shell) sharing the console. True for exit status 0. When
// `timeout_s` runs out it logs "超时停止", terminates the child (not its descendants), waits
// for it and returns false. A child that cannot be started raises std::runtime_error.
// `env`, when given, is the child's whole environment.
bool subprocess_with_timeout(const std::vector<std::string>& command, double timeout_s,
                             const std::optional<std::filesystem::path>& working_directory = std::nullopt,
                             const std::optional<std::map<std::string, std::string>>& env = std::nullopt);

// Runs an argument list to its end; its output with surrounding white space removed for exit
// status 0, nullopt for any other status or a failure to start. Never raises.
std::optional<std::string> subprocess_with_stdout(const std::vector<std::string>& command);

}  // namespace kv
