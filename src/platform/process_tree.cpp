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

namespace {

// A process and everything it started, each held by a pidfd from the moment it is collected.
class HeldTree {
public:
    explicit HeldTree(pid_t pid) : root_(pid) {
        if (pid <= 0) throw std::runtime_error("no process id");
        collect(true);
    }
    ~HeldTree() {
        for (const auto& h : held_) ::close(h.fd);
        if (root_fd_ >= 0) ::close(root_fd_);
    }
    HeldTree(const HeldTree&) = delete;
    HeldTree& operator=(const HeldTree&) = delete;

    // Adds the descendants and group members not held yet. The first call also holds the root.
    void collect(bool first = false) {
        const auto table = process_table();
        std::map<pid_t, pid_t> parent_of;
        std::multimap<pid_t, pid_t> children;
        for (const auto& info : table) {
            parent_of[info.pid] = info.ppid;
            children.emplace(info.ppid, info.pid);
        }
        if (first) {
            untouchable_ = protected_pids(parent_of);
            if (untouchable_.count(root_))
                throw std::runtime_error("process " + std::to_string(root_) +
                                         " is this program or one of its ancestors");
            root_fd_ = open_pidfd(root_);
            if (root_fd_ < 0)
                throw std::runtime_error("cannot hold process " + std::to_string(root_) + ": " + std::strerror(errno));
            seen_.insert(root_);
        }
        // A pid is held only while it still has the parent (or group) it was collected with, so
        // a pid freed and taken by another process between the scan and pidfd_open is left alone.
        auto hold = [&](pid_t p, auto still_ours) {
            if (untouchable_.count(p) || seen_.count(p)) return false;
            const int fd = open_pidfd(p);
            if (fd < 0) return false;
            const auto now = process_info(p);
            if (!now || !still_ours(*now)) {
                ::close(fd);
                return false;
            }
            seen_.insert(p);
            held_.push_back({p, fd});
            return true;
        };
        // Walk from the root and from every process already held: a held process whose parent
        // ended was adopted elsewhere, but what it starts is still part of the tree.
        std::vector<pid_t> stack{root_};
        for (const auto& h : held_) stack.push_back(h.pid);
        std::set<pid_t> walked;
        while (!stack.empty()) {
            const pid_t parent = stack.back();
            stack.pop_back();
            if (!walked.insert(parent).second) continue;
            auto [lo, hi] = children.equal_range(parent);
            for (auto it = lo; it != hi; ++it) {
                const pid_t child = it->second;
                hold(child, [parent](const ProcessInfo& i) { return i.ppid == parent; });
                if (seen_.count(child)) stack.push_back(child);
            }
        }
        // Members of the group that left the tree (their parent ended and they were adopted).
        for (const auto& info : table)
            if (group_of(info.pid) == root_)
                hold(info.pid, [this](const ProcessInfo& i) { return group_of(i.pid) == root_; });
    }

    bool root_gone() const { return has_exited(root_fd_); }
    bool all_gone() const {
        if (!root_gone()) return false;
        for (const auto& h : held_)
            if (!has_exited(h.fd)) return false;
        return true;
    }
    void signal_root(int sig) { send(root_fd_, sig); }
    void signal_descendants(int sig) {
        for (const auto& h : held_) send(h.fd, sig);
    }
    std::vector<pid_t> pids() const {
        std::vector<pid_t> out;
        for (const auto& h : held_) out.push_back(h.pid);
        out.push_back(root_);
        return out;
    }

private:
    pid_t root_;
    int root_fd_ = -1;
    std::set<pid_t> untouchable_;
    std::set<pid_t> seen_;
    std::vector<Held> held_;
};

void tree_wait_all_gone(const HeldTree& tree, double seconds) {
    const double deadline = now_s() + seconds;
    while (!tree.all_gone() && now_s() < deadline) ::usleep(10000);
}

}  // namespace

std::vector<pid_t> kill_process_tree(pid_t pid, double grace_s) {
    HeldTree tree(pid);
    tree.signal_descendants(SIGTERM);
    tree.signal_root(SIGTERM);
    tree_wait_all_gone(tree, grace_s);
    tree.signal_descendants(SIGKILL);
    tree.signal_root(SIGKILL);
    return tree.pids();
}

bool stop_process_tree(pid_t pid, double grace_s, double kill_grace_s) {
    HeldTree tree(pid);
    tree.signal_root(SIGTERM);
    const double deadline = now_s() + grace_s;
    // What the process starts while it ends belongs to the tree too.
    while (!tree.root_gone() && now_s() < deadline) {
        ::usleep(20000);
        if (!tree.root_gone()) tree.collect();
    }
    const bool in_time = tree.root_gone();
    if (tree.all_gone()) return in_time;
    tree.signal_descendants(SIGTERM);
    tree.signal_root(SIGTERM);
    tree_wait_all_gone(tree, kill_grace_s);
    tree.signal_descendants(SIGKILL);
    tree.signal_root(SIGKILL);
    return in_time;
}

}  // namespace kv::platform
