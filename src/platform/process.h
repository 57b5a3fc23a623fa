#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kv::platform {

// What to start: a program and its argument list (never a command string).
struct ProcessSpec {
    std::string program;                 // path, or a name looked up on PATH
    std::vector<std::string> args;       // arguments after the program
    std::filesystem::path cwd;           // empty: inherit
    // Variables to set (value) or remove (nullopt) on top of the current environment.
    std::map<std::string, std::optional<std::string>> env;
    bool clear_env = false;              // start from an empty environment instead
    // With captured output: standard error goes to /dev/null instead of into the capture.
    bool discard_stderr = false;
    // Without captured output: the standard streams go to /dev/null instead of this process's.
    bool quiet = false;
};

struct ProcessResult {
    int exit_code = -1;                  // exit status, or 128+signal when killed by a signal
    bool timed_out = false;
    std::string output;                  // stdout, and stderr unless discarded
};

// A started child process in its own process group. Destroying a running Process ends its tree.
class Process {
public:
    // Starts the child; throws std::runtime_error with the program's path and the OS reason when
    // it cannot be started. `capture_output` merges stdout and stderr into a pipe read by
    // read_some(); otherwise the child inherits this process's streams.
    static std::unique_ptr<Process> start(const ProcessSpec& spec, bool capture_output = true);

    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    // Reads what output is available, waiting up to `timeout_s`; empty at end of output.
    std::string read_some(double timeout_s);
    // Waits for the exit; nullopt on time-out (the child keeps running).
    std::optional<int> wait(std::optional<double> timeout_s = std::nullopt);
    bool running();
    // Ends the whole process group: SIGTERM, then SIGKILL after `grace_s`.
    void kill_tree(double grace_s = 3.0);

private:
    Process() = default;
    pid_t pid_ = -1;
    int out_fd_ = -1;
    std::optional<int> status_;
};

// Runs to the end (or the time-out, which ends the whole process group) and collects the output.
ProcessResult run_process(const ProcessSpec& spec, std::optional<double> timeout_s = std::nullopt,
                          double grace_s = 3.0);

// Starts a detached child (new session, standard streams on /dev/null) that outlives this
// process. Returns its pid; throws like Process::start.
pid_t start_detached(const ProcessSpec& spec);

struct DetachedStart {
    pid_t pid = -1;
    std::optional<int> exit_status;  // set when it ended within the watch: its code, or 128+signal
};
// As start_detached, then waits up to `watch_s` for the program to end (an event on its pidfd,
// not a sleep): `exit_status` tells a program that ended at once from one that runs on.
DetachedStart start_detached_watched(const ProcessSpec& spec, double watch_s);

struct ProcessInfo {
    pid_t pid = 0;
    pid_t ppid = 0;
    uid_t uid = 0;
    std::string name;                    // base name of /proc/PID/exe (never the cut `comm`)
    std::filesystem::path exe;           // empty when unreadable
    std::vector<std::string> cmdline;
};

std::vector<ProcessInfo> process_table();
// When the process started, in clock ticks since boot (field 22 of /proc/PID/stat); with the pid it
// names one process for good, as a pid alone is reused. nullopt when it is gone.
std::optional<unsigned long long> process_start_ticks(pid_t pid);
std::optional<ProcessInfo> process_info(pid_t pid);
bool pid_alive(pid_t pid);

enum class NameMatch { Exact, Contains };

struct KillByNameOptions {
    NameMatch match = NameMatch::Exact;
    bool case_insensitive = false;
    // Only processes whose executable lies under this folder.
    std::optional<std::filesystem::path> under_folder;
    double grace_s = 3.0;
    // Runs between the scan and the first signal (tests end a process in that window).
    std::function<void()> before_signal;
};

// Ends the current user's processes whose name matches: SIGTERM, then SIGKILL after grace_s,
// both through the pidfd taken at the scan. An empty or blank name matches nothing; the calling
// process and its ancestors are never ended. Returns the pids this call ended: a process that
// was gone before its signal, or that outlived SIGKILL, is not among them.
std::vector<pid_t> kill_by_name(const std::string& name, const KillByNameOptions& options = {});

// Pids of the current user's processes that match (same rules as kill_by_name, without ending).
std::vector<pid_t> find_by_name(const std::string& name, const KillByNameOptions& options = {});

// Asks one process to end (SIGTERM). False when it is gone or may not be signalled.
bool terminate_process(pid_t pid);

// Waits for a foreign process to exit (pidfd). True when it exited (or never existed) in time.
bool wait_pid_exit(pid_t pid, double timeout_s);

// The platform's file name of a program: the name itself on Linux.
std::string exe_name(const std::string& base);

// Full path of a program found on PATH, empty when not found.
std::filesystem::path which(const std::string& name);

}  // namespace kv::platform
