/*
 * Runs commands given as argument lists. Both public functions build their spec with make_spec();
 * one shares the console and answers with a bool, the other captures the output and answers with
 * nullopt for a non-zero status or a std::exception.
 */
#include "utils/command.h"

#include "module/localization/localization.h"
#include "module/logger/logger.h"
#include "platform/process.h"

#include <signal.h>

#include <stdexcept>

namespace kv {

namespace {

platform::ProcessSpec make_spec(const std::vector<std::string>& command) {
    // front() and begin() + 1 below need at least one element.
    if (command.empty()) throw std::runtime_error("empty command");
    platform::ProcessSpec spec;
    spec.program = command.front();
    spec.args.assign(command.begin() + 1, command.end());
    return spec;
}

}  // namespace

bool subprocess_with_timeout(const std::vector<std::string>& command, double timeout_s,
                             const std::optional<std::filesystem::path>& working_directory,
                             const std::optional<std::map<std::string, std::string>>& env) {
    platform::ProcessSpec spec = make_spec(command);
    if (working_directory) spec.cwd = *working_directory;
    if (env) {
        // An empty map differs from nullopt: the child then starts with no variables at all, not
        // even PATH.
        spec.clear_env = true;
        for (const auto& [k, v] : *env) spec.env[k] = v;
    }
    auto child = platform::Process::start(spec, false);
    // An empty status means that the time ran out.
    if (auto status = child->wait(timeout_s)) return *status == 0;
    log().error(tr("超时停止"));
    ::kill(child->pid(), SIGTERM);
    // Waits again, this time without a limit, so the child has ended and been reaped before the
    // caller goes on.
    child->wait();
    return false;
}

std::optional<std::string> subprocess_with_stdout(const std::vector<std::string>& command) {
    try {
        platform::ProcessSpec spec = make_spec(command);
        spec.discard_stderr = true;  // a warning on standard error must not become part of the answer
        platform::ProcessResult result = platform::run_process(spec);
        if (result.exit_code != 0) return std::nullopt;
        const std::string& out = result.output;
        auto b = out.find_first_not_of(" \t\r\n\v\f");
        // Blank output from a successful command is an empty string, which callers can tell from
        // nullopt.
        if (b == std::string::npos) return std::string();
        auto e = out.find_last_not_of(" \t\r\n\v\f");
        return out.substr(b, e - b + 1);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kv
