#include "platform/process_tree.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>

#include "platform/process.h"

namespace kv::platform {

namespace {

int open_pidfd(pid_t pid) {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}
void send(int fd, int sig) {
    ::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0);
}
bool has_exited(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0;
}

// The process group of a process, -1 when unreadable. The group is the third field after the
// name in /proc/PID/stat (the name may hold blanks and ")").
pid_t group_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    std::getline(in, stat);
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string state;
    long ppid = 0, pgrp = -1;
    if (!(fields >> state >> ppid >> pgrp)) return -1;
    return static_cast<pid_t>(pgrp);
}

double now_s() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Held {
    pid_t pid;
    int fd;
};

// This process and its ancestors.
std::set<pid_t> protected_pids(const std::map<pid_t, pid_t>& parent_of) {
    std::set<pid_t> out{::getppid()};
    pid_t p = ::getpid();
    while (p > 0 && out.insert(p).second) {
        const auto it = parent_of.find(p);
        if (it == parent_of.end()) break;
        p = it->second;
    }
    out.insert(::getpid());
    return out;
}

}  // namespace

std::vector<pid_t> kill_process_tree(pid_t pid, double grace_s) {
    if (pid <= 0) throw std::runtime_error("no process id");
    const auto table = process_table();
    std::map<pid_t, pid_t> parent_of;
    std::multimap<pid_t, pid_t> children;
    for (const auto& info : table) {
        parent_of[info.pid] = info.ppid;
        children.emplace(info.ppid, info.pid);
    }
    const std::set<pid_t> untouchable = protected_pids(parent_of);
    if (untouchable.count(pid))
        throw std::runtime_error("process " + std::to_string(pid) + " is this program or one of its ancestors");

    const int root_fd = open_pidfd(pid);
    if (root_fd < 0)
        throw std::runtime_error("cannot hold process " + std::to_string(pid) + ": " + std::strerror(errno));

    std::vector<Held> held;
    std::set<pid_t> seen{pid};
    // A pid is held only while it still has the parent (or group) it was collected with, so a
    // pid freed and taken by another process between the scan and pidfd_open is left alone.
    auto hold = [&](pid_t p, auto still_ours) {
        if (untouchable.count(p) || !seen.insert(p).second) return false;
        const int fd = open_pidfd(p);
        if (fd < 0) return false;
        const auto now = process_info(p);
        if (!now || !still_ours(*now)) {
            ::close(fd);
            return false;
        }
        held.push_back({p, fd});
        return true;
    };
    std::vector<pid_t> stack{pid};
    while (!stack.empty()) {
        const pid_t parent = stack.back();
        stack.pop_back();
        auto [lo, hi] = children.equal_range(parent);
        for (auto it = lo; it != hi; ++it) {
            const pid_t child = it->second;
            if (hold(child, [parent](const ProcessInfo& i) { return i.ppid == parent; })) stack.push_back(child);
        }
    }
    // Members of the group that left the tree (their parent ended and they were adopted).
    for (const auto& info : table)
        if (group_of(info.pid) == pid) hold(info.pid, [pid](const ProcessInfo& i) { return group_of(i.pid) == pid; });

    std::vector<pid_t> signalled;
    for (const auto& h : held) {
        send(h.fd, SIGTERM);
        signalled.push_back(h.pid);
    }
    send(root_fd, SIGTERM);
    signalled.push_back(pid);

    const double deadline = now_s() + grace_s;
    auto all_gone = [&] {
        if (!has_exited(root_fd)) return false;
        for (const auto& h : held)
            if (!has_exited(h.fd)) return false;
        return true;
    };
    while (!all_gone() && now_s() < deadline) ::usleep(10000);

    for (const auto& h : held) send(h.fd, SIGKILL);
    send(root_fd, SIGKILL);
    for (const auto& h : held) ::close(h.fd);
    ::close(root_fd);
    return signalled;
}

}  // namespace kv::platform
