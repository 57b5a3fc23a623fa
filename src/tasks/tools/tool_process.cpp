/*
 * Starts child processes and polls them until they end, a time limit passes or the work is
 * cancelled. Both public functions go through start and wait; they differ in whether wait gets a
 * limit and in what they do with its result.
 */
#include "tasks/tools/tool_process.h"

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/cancellation.h"
#include "platform/process.h"

namespace kv {

namespace {

std::unique_ptr<platform::Process> start(const std::vector<std::string>& command, const std::filesystem::path& cwd,
                                         const ToolEnvironment& env) {
    if (command.empty()) throw std::runtime_error("empty command");
    platform::ProcessSpec spec;
    spec.program = command.front();
    spec.args.assign(command.begin() + 1, command.end());
    spec.cwd = cwd;
    if (env) {
        // A given map replaces the inherited environment, so a variable left out of it, PATH
        // included, is missing in the child.
        spec.clear_env = true;
        for (const auto& [k, v] : *env) spec.env[k] = v;
    }
    return platform::Process::start(spec, false);
}

// Waits up to `timeout_s` (none: without end) in short slices, so that a cancel is seen.
std::optional<int> wait(platform::Process& child, std::optional<double> timeout_s) {
    const auto deadline = timeout_s ? std::chrono::steady_clock::now() + std::chrono::duration<double>(*timeout_s)
                                    : std::chrono::steady_clock::time_point::max();
    for (;;) {
        if (platform::cancellation().cancelled()) {
            // The tree is ended before the exception leaves, or the child could run on after its
            // caller has stopped.
            child.kill_tree(2.0);
            platform::throw_if_cancelled();
        }
        double slice = 0.1;
        if (timeout_s) {
            const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            // With 0.03 s left the slice shrinks from 0.1 to 0.03, so the limit is not overrun by
            // a full slice.
            slice = std::min(slice, left);
        }
        if (auto status = child.wait(slice)) return status;
    }
}

}  // namespace

int run_and_wait(const std::vector<std::string>& command, const std::filesystem::path& cwd,
                 const ToolEnvironment& env) {
    auto child = start(command, cwd, env);
    // Without a limit wait returns only with a status, so the dereference has a value.
    return *wait(*child, std::nullopt);
}

bool run_with_timeout(Logger& logger, const std::vector<std::string>& command, double timeout_s,
                      const std::filesystem::path& cwd, const ToolEnvironment& env) {
    auto child = start(command, cwd, env);
    if (auto status = wait(*child, timeout_s)) return *status == 0;
    logger.error(tr("超时停止"));
    child->kill_tree(3.0);
    return false;
}

}  // namespace kv
