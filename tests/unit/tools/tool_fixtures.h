#pragma once

// Stand-ins for the outside tools' tests: the services on a scripted task environment (its
// config, logger and fake clock; pauses recorded), executable scripts that play the tools and
// the interpreter, and what those scripts recorded.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "module/update/tool_services.h"
#include "platform/files.h"
#include "support/scripted_task_env.h"
#include "utils/http_client.h"

namespace kv::test {

// A pause that was reached. Tests make pause_and_retry throw it when a retry loop must end.
struct PauseReached {
    std::string which;
};

struct ToolHarness {
    explicit ToolHarness(ScriptedTaskEnv& env) : env(env) {
        services.config = &env.config();
        services.logger = &env.logger;
        services.clock = &env.clock;
        services.client = &http_client();
        services.program_folder = env.dir / "program";
        services.console = &console;
        services.pause_and_retry = [this] {
            pauses.push_back("retry");
            if (retry_throws_after >= 0 && retries() > retry_throws_after) throw PauseReached{"retry"};
        };
        services.pause_and_continue = [this] { pauses.push_back("continue"); };
        services.pause_on_error = [this] { pauses.push_back("error"); };
        services.pause_always = [this] { pauses.push_back("always"); };
        services.proxies = UpdateProxies{};
        std::filesystem::create_directories(services.program_folder);
    }
    int retries() const {
        int n = 0;
        for (const auto& p : pauses) n += p == "retry";
        return n;
    }

    ScriptedTaskEnv& env;
    ToolServices services;
    std::ostringstream console;
    std::vector<std::string> pauses;
    // Retry pauses allowed before the next one throws PauseReached (-1: never).
    int retry_throws_after = -1;
};

// Writes an executable shell script.
inline std::filesystem::path write_script(const std::filesystem::path& path, const std::string& body) {
    std::filesystem::create_directories(path.parent_path());
    platform::atomic_write(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
    return path;
}

inline std::string quoted(const std::filesystem::path& p) {
    return "'" + p.string() + "'";
}

// A program that records its arguments (one a line), working folder and environment into
// `record`/{args,cwd,env}; with `child_seconds` it starts a child of its own that sleeps that
// long (its pid in `record`/child) and waits for it; then exits with `status`.
inline std::filesystem::path write_recording_tool(const std::filesystem::path& path,
                                                  const std::filesystem::path& record, int status = 0,
                                                  int child_seconds = 0) {
    std::filesystem::create_directories(record);
    std::string body = "for a; do printf '%s\\n' \"$a\"; done > " + quoted(record / "args") + "\npwd > " +
                       quoted(record / "cwd") + "\nenv > " + quoted(record / "env") + "\necho $$ > " +
                       quoted(record / "pid") + "\n";
    if (child_seconds > 0)
        body += "sleep " + std::to_string(child_seconds) + " &\necho $! > " + quoted(record / "child") + "\nwait\n";
    body += "exit " + std::to_string(status) + "\n";
    return write_script(path, body);
}

inline std::vector<std::string> recorded_lines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A stand-in interpreter: "-V", the pointer-width query, "-m pip -V", get-pip.py and
// "-m pip install ..." (recorded, one call a line, in `record`/pip).
struct FakePython {
    std::string version = "3.11.5";
    std::string arch = "64bit";
    bool pip = true;
    int bootstrap_status = 1;
    int install_status = 0;
    // "-m pip install -r requirements.txt" fails this many times before it succeeds.
    int requirements_failures = 0;
};

inline std::filesystem::path write_fake_python(const std::filesystem::path& path, const FakePython& py,
                                               const std::filesystem::path& record) {
    std::filesystem::create_directories(record);
    const std::string counter = quoted(record / "requirements_calls");
    std::string body;
    body += "case \"$1\" in\n";
    body += "-V) echo 'Python " + py.version + "'; exit 0;;\n";
    body += "-c) echo '" + py.arch + "'; exit 0;;\n";
    body += "-m)\n";
    body += "  if [ \"$3\" = -V ]; then " +
            std::string(py.pip ? "echo 'pip 23.2.1 from /x/pip (python 3.11)'; exit 0" : "exit 1") + "; fi\n";
    body += "  echo \"$* @ $(pwd)\" >> " + quoted(record / "pip") + "\n";
    body += "  case \"$*\" in *requirements.txt*)\n";
    body += "    n=$(cat " + counter + " 2>/dev/null || echo 0); n=$((n+1)); echo $n > " + counter + "\n";
    body += "    [ $n -le " + std::to_string(py.requirements_failures) + " ] && exit 1;;\n";
    body += "  esac\n";
    body += "  exit " + std::to_string(py.install_status) + ";;\n";
    body += "*get-pip.py) echo \"$*\" >> " + quoted(record / "bootstrap") + "; exit " +
            std::to_string(py.bootstrap_status) + ";;\n";
    body += "esac\n";
    body += "for a; do printf '%s\\n' \"$a\"; done > " + quoted(record / "args") + "\npwd > " + quoted(record / "cwd") +
            "\n";
    body += "env > " + quoted(record / "env") + "\nexit 0\n";
    return write_script(path, body);
}

}  // namespace kv::test
