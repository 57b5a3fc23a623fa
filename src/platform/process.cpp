/*
 * Starts, watches and ends Linux processes and looks them up in /proc. Process covers a child that
 * this program reaps itself: start makes it leader of a new process group, read_some and wait
 * follow it, and kill_tree signals the whole group; run_process ties these steps together. The
 * detached starts fork twice, so the program outlives its caller and is reaped by another process.
 * For processes known by pid or name, the /proc readers supply the facts and pidfds supply the
 * exit events. Time limits are measured on the monotonic clock.
 */
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kv::platform {

namespace fs = std::filesystem;

namespace {

// How long a process may take to disappear after SIGKILL.
constexpr double kKillSettle = 2.0;

// Seconds on the steady clock, so a change of the wall clock neither shortens nor extends a
// deadline. Only differences between two values have a meaning.
double mono_now() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Takes the error number as an argument because posix_spawn returns it and the detached children
// send it through a pipe; callers that rely on errno must save it before another call overwrites
// it.
std::runtime_error start_error(const std::string& program, int err) {
    return std::runtime_error("cannot start " + program + ": " + std::strerror(err));
}

// argv and envp built before any fork, so the child only calls async-signal-safe functions.
struct ExecImage {
    std::string path;
    std::vector<std::string> argv_store;
    std::vector<std::string> env_store;
    std::vector<char*> argv;
    std::vector<char*> envp;

    // The path is looked up in PATH when it holds no slash, but argv[0] stays the name as given in
    // the spec. A name that is not found is kept, and the start then reports the error.
    explicit ExecImage(const ProcessSpec& spec) {
        path = spec.program;
        if (path.find('/') == std::string::npos) {
            fs::path found = which(path);
            if (!found.empty()) path = found.string();
        }
        argv_store.push_back(spec.program);
        for (const auto& a : spec.args) argv_store.push_back(a);
        // A map keeps one entry per name: the inherited environment goes in first, then spec.env
        // replaces entries or, with an empty optional, removes them.
        std::map<std::string, std::string> env;
        if (!spec.clear_env) {
            for (char** e = environ; e && *e; ++e) {
                std::string kv(*e);
                auto eq = kv.find('=');
                if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
            }
        }
        for (const auto& [k, v] : spec.env) {
            if (v)
                env[k] = *v;
            else
                env.erase(k);
        }
        for (const auto& [k, v] : env) env_store.push_back(k + "=" + v);
        // Pointers are taken only after both stores have their final size, since a growing vector
        // moves its strings and would leave them dangling. For the same reason the stores must not
        // change afterwards, and a copied ExecImage would point into the original. Both arrays end
        // with the null pointer that exec requires.
        for (auto& s : argv_store) argv.push_back(s.data());
        argv.push_back(nullptr);
        for (auto& s : env_store) envp.push_back(s.data());
        envp.push_back(nullptr);
    }
};

// Follows the shell convention: exit code 3 gives 3, an end by SIGTERM (15) gives 143, by SIGKILL
// (9) gives 137. A program that itself exits with 143 looks the same.
int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Signal 0 delivers nothing and only checks that the group has members. EPERM also means yes:
// members exist, but may not be signalled. An unreaped zombie still counts as a member.
bool group_alive(pid_t pgid) { return ::kill(-pgid, 0) == 0 || errno == EPERM; }

// Reads to the end of the stream instead of asking for a size, because /proc files report a size
// of 0. A file that cannot be opened gives an empty string, which process_info takes as a process
// that is gone.
std::string read_small(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// Works byte by byte; the unsigned char parameter matters because std::tolower is undefined for
// negative values.
std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

}  // namespace

// The child gets its own process group, whose id equals its pid; kill_tree depends on that. With
// capture, stdin is /dev/null and stdout feeds the pipe; without capture or quiet, the child
// shares the caller's standard streams. A failure throws before a Process exists, so the pipe ends
// are closed by hand on that path.
std::unique_ptr<Process> Process::start(const ProcessSpec& spec, bool capture_output) {
    if (spec.program.empty()) throw std::runtime_error("cannot start a program with an empty path");
    ExecImage image(spec);
    int fds[2] = {-1, -1};
    if (capture_output && ::pipe2(fds, O_CLOEXEC) != 0) throw start_error(spec.program, errno);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (capture_output) {
        // dup2 clears close-on-exec on the copy, so the child keeps descriptors 1 and 2 while the
        // original pipe ends, opened with O_CLOEXEC, vanish at exec.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        if (spec.discard_stderr)
            posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        else
            posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else if (spec.quiet) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    if (!spec.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, spec.cwd.c_str());
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    // Ignored signals and the signal mask survive exec. Without this reset a caller that ignores
    // or blocks SIGTERM would pass that on, and kill_tree would have to wait out its grace period
    // and use SIGKILL.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGINT);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, image.path.c_str(), &actions, &attr, image.argv.data(), image.envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent must give up its write end, or read_some would never see the end of the output.
    if (capture_output) ::close(fds[1]);
    // posix_spawn returns the error number itself, hence rc and not errno.
    if (rc != 0) {
        if (capture_output) ::close(fds[0]);
        throw start_error(image.path, rc);
    }
    std::unique_ptr<Process> p(new Process());
    p->pid_ = pid;
    p->out_fd_ = capture_output ? fds[0] : -1;
    return p;
}

Process::~Process() {
    // A child not yet reaped is ended with its group, after a grace of up to one second, so
    // destroying a Process can block. Once wait has stored a status, nothing is signalled.
    if (!status_ && pid_ > 0) kill_tree(1.0);
    if (out_fd_ >= 0) ::close(out_fd_);
}

// Returns at most 8192 bytes. An empty result means a timeout, the end of the output or an already
// closed pipe, so the caller needs running() to tell whether more can come. At the end of the
// output the descriptor is closed and set to -1, which keeps the destructor from closing it again.
std::string Process::read_some(double timeout_s) {
    if (out_fd_ < 0) return {};
    pollfd pfd{out_fd_, POLLIN, 0};
    int r = ::poll(&pfd, 1, static_cast<int>(timeout_s * 1000));
    if (r <= 0) return {};
    char buf[8192];
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
        ::close(out_fd_);
        out_fd_ = -1;
        return {};
    }
    return std::string(buf, static_cast<std::size_t>(n));
}

// Without a timeout this blocks in waitpid; with one it polls every 5 ms and returns none once the
// deadline has passed. A timeout of 0 makes a single check, which is how running() uses it. The
// status is kept in status_, because a child can be reaped once only and its pid may then be
// reused.
std::optional<int> Process::wait(std::optional<double> timeout_s) {
    if (status_) return status_;
    double deadline = timeout_s ? mono_now() + *timeout_s : 0;
    for (;;) {
        int status = 0;
        pid_t r = ::waitpid(pid_, &status, timeout_s ? WNOHANG : 0);
        if (r == pid_) {
            status_ = decode_status(status);
            return status_;
        }
        if (r < 0 && errno != EINTR) {
            // waitpid failed for good, for instance because the child was already reaped
            // elsewhere. Storing -1 makes later calls return at once.
            status_ = -1;
            return status_;
        }
        if (timeout_s) {
            if (mono_now() >= deadline) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
}

bool Process::running() { return !wait(0.0).has_value(); }

// Asks with SIGTERM, then forces with SIGKILL whatever is left of the group after the grace
// period. A grace of 0 goes straight from one to the other.
void Process::kill_tree(double grace_s) {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    double deadline = mono_now() + grace_s;
    while (mono_now() < deadline) {
        // The leader has to be reaped first: as a zombie it would keep group_alive true for the
        // whole grace period. Returning needs both, since descendants can outlive the leader.
        if (!status_) wait(0.0);
        if (status_ && !group_alive(pid_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(-pid_, SIGKILL);
    if (!status_) wait(2.0);
}

// Reads while the program runs, so that it does not block on a full pipe. The deadline is checked
// between slices of 0.05 s, so a timeout can be noticed slightly late. A timed-out program that
// dies of SIGTERM reports 143 along with timed_out.
ProcessResult run_process(const ProcessSpec& spec, std::optional<double> timeout_s, double grace_s) {
    auto p = Process::start(spec, true);
    ProcessResult result;
    double deadline = timeout_s ? mono_now() + *timeout_s : 0;
    for (;;) {
        double slice = 0.05;
        std::string chunk = p->read_some(slice);
        result.output += chunk;
        // Empty output alone proves nothing, as the program may just be silent; it must have
        // exited too. It can still write between the empty read and its exit, hence the drain. The
        // drain does not wait, so a descendant holding the pipe open without writing cannot stall
        // it.
        if (chunk.empty() && !p->running()) {
            // Drain what is left in the pipe.
            for (std::string more; !(more = p->read_some(0)).empty();) result.output += more;
            break;
        }
        if (timeout_s && mono_now() >= deadline) {
            result.timed_out = true;
            p->kill_tree(grace_s);
            break;
        }
    }
    result.exit_code = p->wait().value_or(-1);
    return result;
}

namespace {

// Messages on the pipe from the intermediate and the grandchild, three ints each.
enum DetachedMessage : int { kStarted = 1, kStartFailed = 2, kExecFailed = 3, kExited = 4 };

// Forks an intermediate that forks the real program and exits, which leaves the program to be
// adopted by another process and no zombie for the caller. Pid, errors and an early end come back
// over a pipe. With a watch, the call blocks until the program ends or watch_s has passed.
DetachedStart start_detached_impl(const ProcessSpec& spec, double watch_s) {
    if (spec.program.empty()) throw std::runtime_error("cannot start a program with an empty path");
    ExecImage image(spec);
    int pipefd[2];
    if (::pipe2(pipefd, O_CLOEXEC) != 0) throw start_error(image.path, errno);
    const int watch_ms = watch_s > 0 ? static_cast<int>(watch_s * 1000) : 0;
    pid_t mid = ::fork();
    if (mid < 0) {
        int err = errno;
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        throw start_error(image.path, err);
    }
    if (mid == 0) {
        // Intermediate: new session, start the grandchild, report its pid (and, when asked, how
        // it ended within the watch), exit.
        ::setsid();
        // Not being the session leader, the grandchild cannot acquire a controlling terminal by
        // opening one.
        pid_t child = ::fork();
        if (child < 0) {
            int msg[3] = {kStartFailed, 0, errno};
            (void)!::write(pipefd[1], msg, sizeof msg);
            ::_exit(1);
        }
        if (child == 0) {
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::signal(SIGPIPE, SIG_DFL);
            ::signal(SIGTERM, SIG_DFL);
            ::signal(SIGINT, SIG_DFL);
            ::signal(SIGHUP, SIG_DFL);
            int devnull = ::open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                ::dup2(devnull, 0);
                ::dup2(devnull, 1);
                ::dup2(devnull, 2);
            }
            // Comes before execve, so a relative image.path is resolved from spec.cwd.
            if (!spec.cwd.empty() && ::chdir(spec.cwd.c_str()) != 0) {
                int msg[3] = {kExecFailed, 0, errno};
                (void)!::write(pipefd[1], msg, sizeof msg);
                ::_exit(127);
            }
            ::execve(image.path.c_str(), image.argv.data(), image.envp.data());
            // Reached only when execve fails; on success the pipe end closes by itself through
            // O_CLOEXEC.
            int msg[3] = {kExecFailed, 0, errno};
            (void)!::write(pipefd[1], msg, sizeof msg);
            ::_exit(127);
        }
        int msg[3] = {kStarted, child, 0};
        (void)!::write(pipefd[1], msg, sizeof msg);
        if (watch_ms > 0) {
            // The grandchild is this process's child: its end (and status) is an event here.
            int fd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
            // Without a pidfd the watch is skipped and the start still counts as successful.
            if (fd >= 0) {
                pollfd pfd{fd, POLLIN, 0};
                int r = 0;
                do r = ::poll(&pfd, 1, watch_ms);
                while (r < 0 && errno == EINTR);
                int status = 0;
                // With a watch of 2 s, a program that exits with 3 after 0.1 s makes poll return 1
                // and sends kExited with 3. One still running after 2 s makes poll return 0, and
                // no message is sent.
                if (r > 0 && ::waitpid(child, &status, WNOHANG) == child) {
                    const int code = WIFEXITED(status) ? WEXITSTATUS(status)
                                                       : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
                    int ended[3] = {kExited, child, code};
                    (void)!::write(pipefd[1], ended, sizeof ended);
                }
            }
        }
        ::_exit(0);
    }
    ::close(pipefd[1]);
    int status = 0;
    // Reaping before reading cannot deadlock: the few messages of three ints fit in the pipe's
    // buffer, so the writers need no reader.
    while (::waitpid(mid, &status, 0) < 0 && errno == EINTR) {
    }
    DetachedStart started;
    int err = 0;
    int msg[3] = {0, 0, 0};
    // Ends at end of file, which arrives once the intermediate has exited and the grandchild has
    // either called exec or exited. Writes this small are atomic, so messages do not mix, but
    // kStarted and kExecFailed may arrive in either order; the switch therefore just collects
    // them.
    while (::read(pipefd[0], msg, sizeof msg) == static_cast<ssize_t>(sizeof msg)) {
        switch (msg[0]) {
            case kStarted:
                started.pid = msg[1];
                break;
            case kStartFailed:
            case kExecFailed:
                err = msg[2];
                break;
            case kExited:
                started.exit_status = msg[2];
                break;
            default:
                break;
        }
    }
    ::close(pipefd[0]);
    // An exec failure outweighs a reported pid, because the intermediate sends kStarted without
    // knowing how exec went. ECHILD stands in when neither a pid nor an error came through.
    if (err != 0 || started.pid <= 0) throw start_error(image.path, err ? err : ECHILD);
    return started;
}

}  // namespace

pid_t start_detached(const ProcessSpec& spec) {
    return start_detached_impl(spec, 0).pid;
}

DetachedStart start_detached_watched(const ProcessSpec& spec, double watch_s) {
    return start_detached_impl(spec, watch_s);
}

// Start time in clock ticks since boot. Together with the pid it tells a process from a later one
// that got the same number.
std::optional<unsigned long long> process_start_ticks(pid_t pid) {
    const std::string stat = read_small(fs::path("/proc") / std::to_string(pid) / "stat");
    // The name in parentheses may itself contain spaces and ")", so fields are counted from the
    // last ")". The loop reads 20 fields, 3 to 22, and leaves the last one in field.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // After the name: state is field 3, start time field 22.
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    for (int i = 3; i <= 22; ++i)
        if (!(fields >> field)) return std::nullopt;
    try {
        return std::stoull(field);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<ProcessInfo> process_info(pid_t pid) {
    fs::path dir = fs::path("/proc") / std::to_string(pid);
    std::string status = read_small(dir / "status");
    // No status text means the process is gone. Later reads may fail on their own and then leave
    // exe, name or cmdline empty.
    if (status.empty()) return std::nullopt;
    ProcessInfo info;
    info.pid = pid;
    std::istringstream ss(status);
    std::string line;
    while (std::getline(ss, line)) {
        if (line.rfind("PPid:", 0) == 0) info.ppid = std::stoi(line.substr(5));
        // The line lists several ids; stoul stops after the first, the real uid.
        if (line.rfind("Uid:", 0) == 0) info.uid = static_cast<uid_t>(std::stoul(line.substr(4)));
    }
    std::error_code ec;
    fs::path exe = fs::read_symlink(dir / "exe", ec);
    if (!ec) {
        std::string e = exe.string();
        // The kernel appends this to the link target once the executable has been removed or
        // replaced, as in an update. Cutting it keeps the process findable by its file name.
        const std::string deleted = " (deleted)";
        if (e.size() > deleted.size() && e.compare(e.size() - deleted.size(), deleted.size(), deleted) == 0)
            e.resize(e.size() - deleted.size());
        info.exe = e;
        info.name = fs::path(e).filename().string();
    }
    std::string cmd = read_small(dir / "cmdline");
    std::size_t start = 0;
    while (start < cmd.size()) {
        // Arguments are separated by NUL and empty ones are kept: "a", NUL, NUL, "b", NUL gives
        // "a", "" and "b".
        auto end = cmd.find('\0', start);
        if (end == std::string::npos) end = cmd.size();
        info.cmdline.push_back(cmd.substr(start, end - start));
        start = end + 1;
    }
    return info;
}

std::vector<ProcessInfo> process_table() {
    std::vector<ProcessInfo> out;
    DIR* d = ::opendir("/proc");
    if (!d) return out;
    while (dirent* e = ::readdir(d)) {
        char* end = nullptr;
        long pid = std::strtol(e->d_name, &end, 10);
        // Skips entries that are not purely a number, such as "self". A process that ends during
        // the scan is dropped by process_info returning none.
        if (pid <= 0 || *end != '\0') continue;
        if (auto info = process_info(static_cast<pid_t>(pid))) out.push_back(std::move(*info));
    }
    ::closedir(d);
    return out;
}

bool pid_alive(pid_t pid) {
    if (pid <= 0) return false;
    // EPERM means that the process exists but belongs to someone else.
    if (::kill(pid, 0) != 0 && errno != EPERM) return false;
    // A zombie has exited.
    std::string stat = read_small(fs::path("/proc") / std::to_string(pid) / "stat");
    auto close = stat.rfind(')');
    // The state letter follows the last ")" and one space, hence the offset of 2.
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return false;
    return true;
}

std::vector<pid_t> find_by_name(const std::string& name, const KillByNameOptions& options) {
    std::vector<pid_t> found;
    std::string wanted = trim(name);
    if (wanted.empty()) return found;
    if (options.case_insensitive) wanted = lower(wanted);
    std::set<pid_t> protected_pids;
    // Walks up the parent chain to pid 0, so that a pattern matching this program, its shell or
    // its launcher does not select them.
    for (pid_t p = ::getpid(); p > 0;) {
        protected_pids.insert(p);
        auto info = process_info(p);
        if (!info || info->ppid == p) break;
        p = info->ppid;
    }
    std::optional<fs::path> folder;
    if (options.under_folder) folder = fs::weakly_canonical(*options.under_folder);
    uid_t me = ::getuid();
    for (const auto& info : process_table()) {
        // Limited to the user's own processes. An empty name means the exe link could not be read,
        // and such a process is never matched.
        if (info.uid != me || protected_pids.count(info.pid) || info.name.empty()) continue;
        std::string n = options.case_insensitive ? lower(info.name) : info.name;
        bool match = options.match == NameMatch::Exact ? n == wanted : n.find(wanted) != std::string::npos;
        if (!match) continue;
        if (folder) {
            fs::path exe = fs::weakly_canonical(info.exe);
            // Compares path components, not text: for the folder /opt/app, /opt/app/bin/x gives
            // "bin/x" and stays, while /opt/app2/x gives "../app2/x" and is left out.
            auto rel = exe.lexically_relative(*folder);
            if (rel.empty() || *rel.begin() == "..") continue;
        }
        found.push_back(info.pid);
    }
    return found;
}

namespace {

int pidfd_open(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
bool pidfd_signal(int fd, int sig) {
    return ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0) == 0;
}
// True once the process behind the pidfd has exited (a zombie counts as exited).
bool pidfd_exited(int fd, double timeout_s) {
    const double deadline = mono_now() + timeout_s;
    for (;;) {
        const double left = deadline - mono_now();
        pollfd pfd{fd, POLLIN, 0};
        // The cast cuts fractions of a millisecond, so 1 is added: 0.4 ms left polls for 1 ms
        // instead of 0. With no time left, poll makes a single check.
        const int r = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0);
        if (r > 0) return true;
        if (r < 0 && errno == EINTR) continue;
        return false;
    }
}

}  // namespace

// Returns the pids seen to exit after SIGTERM was delivered, not all that matched. The callback
// before_signal runs once even when nothing matched.
std::vector<pid_t> kill_by_name(const std::string& name, const KillByNameOptions& options) {
    // Every process is held by a pidfd from the scan on, so no signal (the final SIGKILL after
    // the grace period included) can reach a process that took a freed pid in the meantime.
    struct Target {
        pid_t pid;
        int fd;
    };
    std::vector<Target> targets;
    for (pid_t p : find_by_name(name, options)) {
        const int fd = pidfd_open(p);
        if (fd < 0) continue;  // gone since the scan
        targets.push_back({p, fd});
    }
    if (options.before_signal) options.before_signal();
    std::vector<Target> signalled;
    for (const Target& t : targets) {
        if (pidfd_signal(t.fd, SIGTERM))
            signalled.push_back(t);
        else
            ::close(t.fd);  // it ended before the signal: not ours to count
    }
    // One deadline for all targets: everybody has been signalled already, so the grace period runs
    // in parallel. The wait after SIGKILL is counted per target.
    const double deadline = mono_now() + options.grace_s;
    std::vector<pid_t> ended;
    for (const Target& t : signalled) {
        if (!pidfd_exited(t.fd, std::max(0.0, deadline - mono_now()))) {
            pidfd_signal(t.fd, SIGKILL);
            if (!pidfd_exited(t.fd, kKillSettle)) {
                ::close(t.fd);
                continue;  // still there: not ended
            }
        }
        ::close(t.fd);
        ended.push_back(t.pid);
    }
    return ended;
}

bool terminate_process(pid_t pid) { return pid > 0 && ::kill(pid, SIGTERM) == 0; }

// Works for processes that are not children, which waitpid cannot wait for. A pid of 0 or less
// counts as exited.
bool wait_pid_exit(pid_t pid, double timeout_s) {
    if (pid <= 0) return true;
    int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) {
        if (errno == ESRCH) return true;
        // The pidfd could not be had for another reason, such as a kernel without the call or no
        // free descriptor; pid_alive is then polled every 50 ms.
        double deadline = mono_now() + timeout_s;
        while (pid_alive(pid)) {
            if (mono_now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // A zombie child of ours reads as exited: poll reports it readable.
    double deadline = mono_now() + timeout_s;
    for (;;) {
        double left = deadline - mono_now();
        pollfd pfd{fd, POLLIN, 0};
        int r = ::poll(&pfd, 1, left > 0 ? static_cast<int>(left * 1000) + 1 : 0);
        if (r > 0) {
            ::close(fd);
            return true;
        }
        if (r < 0 && errno == EINTR) continue;
        ::close(fd);
        return !pid_alive(pid);
    }
}

std::string exe_name(const std::string& base) { return base; }

fs::path which(const std::string& name) {
    if (name.empty()) return {};
    if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? fs::path(name) : fs::path();
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    // "<=" lets a trailing colon count as an empty entry: for "/bin:" the second round starts at
    // 5, the length, and yields "", which stands for the current directory.
    while (start <= p.size()) {
        auto end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (dir.empty()) dir = ".";
        fs::path cand = fs::path(dir) / name;
        struct stat st{};
        // The regular-file test is needed because a searchable folder passes X_OK as well.
        if (::stat(cand.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(cand.c_str(), X_OK) == 0) return cand;
        start = end + 1;
    }
    return {};
}

}  // namespace kv::platform
