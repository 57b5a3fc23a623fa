#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kv {

class Logger;

using ToolEnvironment = std::optional<std::map<std::string, std::string>>;

// Runs an argument list (no shell) sharing the console and waits for its end; the exit status.
// A program that cannot be started raises std::runtime_error; a cancel of the process's work
// (Ctrl+C) ends the child's whole process group and raises platform::Cancelled. `env`, when
// given, is the child's whole environment.
int run_and_wait(const std::vector<std::string>& command, const std::filesystem::path& cwd = {},
                 const ToolEnvironment& env = std::nullopt);

// As run_and_wait, bounded by `timeout_s`: true for exit status 0. Past the time-out it logs
// "超时停止", ends the child's whole process group (the tool's own children included) and gives
// false.
bool run_with_timeout(Logger& logger, const std::vector<std::string>& command, double timeout_s,
                      const std::filesystem::path& cwd = {}, const ToolEnvironment& env = std::nullopt);

}  // namespace kv
