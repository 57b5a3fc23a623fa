/*
 * Replaces files whole, and keeps processes apart with flock on lock files, naming the holder when
 * one is in the way. The waiting FileLock constructor polls without blocking and ends in the lock
 * or an exception, while try_lock does not wait. User texts go through tr first and have their
 * {fields} filled in afterwards. The translator and the lock observer are process-wide and share
 * one mutex, which is not held while they run. remove_stale_temporaries matches the names
 * atomic_write makes, so the two must change together.
 */
#include "platform/files.h"

#include "platform/cancellation.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

namespace kv::platform {

namespace fs = std::filesystem;

namespace {
// Takes the error number as an argument because cleanup between the failed call and this one can
// overwrite errno.
std::runtime_error os_error(const std::string& what, const fs::path& path, int err) {
    return std::runtime_error(what + " " + path.string() + ": " + std::strerror(err));
}
}  // namespace

void atomic_write(const fs::path& path, std::string_view data, unsigned mode) {
    fs::path dir = path.parent_path();
    // A bare name such as "a.json" has an empty parent, which open would reject.
    if (dir.empty()) dir = ".";
    std::random_device rd;
    fs::path tmp = dir / ("." + path.filename().string() + ".tmp" + std::to_string(rd()));
    // The temporary file sits in the target's folder because rename cannot cross file systems.
    // O_EXCL makes a name that already exists an error instead of writing into somebody else's
    // file.
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode & 07777);
    if (fd < 0) throw os_error("cannot create", tmp, errno);
    auto fail = [&](const char* what) {
        // Saved first, since close and unlink may change errno.
        int err = errno;
        ::close(fd);
        ::unlink(tmp.c_str());
        throw os_error(what, path, err);
    };
    ::fchmod(fd, mode & 07777);  // the umask may have narrowed the creation mode
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write may accept only part of the data, so the loop moves on by what was taken: 100
        // bytes with 60 accepted leaves 40 for the next round.
        ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write");
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the target's
    // name on an empty or partial file.
    if (::fsync(fd) != 0) fail("cannot sync");
    // Does not go through fail, which would close the descriptor a second time; by then another
    // thread could have been given the same number.
    if (::close(fd) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw os_error("cannot close", path, err);
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        throw os_error("cannot replace", path, err);
    }
    // Syncing the folder makes the rename itself survive a crash. Failure here is ignored, because
    // the new content is already in place under its name.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::string read_file(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw os_error("cannot read", path, errno);
    auto fail = [&](int err) {
        ::close(fd);
        throw os_error("cannot read", path, err);
    };
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail(errno);
    // Linux lets a folder be opened for reading, so it is turned away here before any read.
    if (S_ISDIR(st.st_mode)) fail(EISDIR);
    std::string out;
    // The size is only a hint for the allocation. Files in /proc report 0 and a file may grow
    // meanwhile, so the loop below reads until read returns 0.
    if (S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail(errno);
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return out;
}

std::optional<std::string> try_read_file(const fs::path& path) {
    try {
        return read_file(path);
    } catch (const std::runtime_error&) {
        // Only runtime errors become an empty result; running out of memory, for instance, still
        // reaches the caller.
        return std::nullopt;
    }
}

namespace {

// Guards the process-wide hooks below.
std::mutex& hooks_mutex() {
    // Allocated once and not freed, so a lock released while static objects are destroyed at exit
    // can still use it.
    static std::mutex* m = new std::mutex;
    return *m;
}
std::function<std::string(std::string_view)>& translator() {
    static auto* t = new std::function<std::string(std::string_view)>;
    return *t;
}

// Fills in the first occurrence only and leaves the text alone when the field is absent, so a
// translation may reorder or drop fields.
std::string replaced(std::string text, std::string_view field, const std::string& value) {
    const auto at = text.find(field);
    if (at != std::string::npos) text.replace(at, field.size(), value);
    return text;
}

// "保存配置文件" + "未完成：" + rest, or the rest alone for a wait without a purpose.
std::string with_purpose(const std::string& purpose, const std::string& rest) {
    return purpose.empty() ? rest : replaced(replaced(tr("{purpose}未完成：{rest}"), "{purpose}", purpose), "{rest}", rest);
}

// Falls back to the number when the user has no entry or the entry does not fit the buffer: uid
// 1000 becomes "1000".
std::string owner_name(uid_t uid) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[1024];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found) return found->pw_name;
    return std::to_string(uid);
}

int open_lock_file(const fs::path& path, const std::string& purpose) {
    // Readable by everybody: a lock file that another user (root, through sudo) created can
    // still be opened for reading, which is all a lock needs.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    int err = errno;
    // flock works on a read-only descriptor, so missing write permission or a read-only file
    // system is no obstacle if the file exists. Other errors, such as the one O_NOFOLLOW gives for
    // a symbolic link, are final.
    if (fd < 0 && (err == EACCES || err == EROFS || err == EPERM)) {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // A missing file that could not be created: the first reason is the one that counts.
        if (fd < 0 && errno != ENOENT) err = errno;
    }
    if (fd >= 0) {
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
        ::close(fd);
        err = EINVAL;  // not a plain file (a FIFO or a device in its place)
    }
    std::string reason = std::strerror(err);
    struct stat st {};
    // lstat looks at the path itself without following a link, matching the O_NOFOLLOW opens
    // above.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) reason = std::strerror(EISDIR);
        if (st.st_uid != ::geteuid())
            reason = replaced(replaced(tr("{reason}，属于用户 {owner}"), "{reason}", reason), "{owner}",
                              owner_name(st.st_uid));
    }
    std::string text = tr("无法打开锁文件 {path}（{reason}）；请删除它，或让当前用户能读写它");
    text = replaced(replaced(text, "{path}", path.string()), "{reason}", reason);
    throw LockError(LockError::Kind::Unopenable, path, with_purpose(purpose, text));
}

std::string holder_text(const std::optional<LockHolder>& holder) {
    if (!holder) return tr("另一个程序");
    std::string text = holder->stopped ? tr("进程 {pid}（{name}，已暂停）") : tr("进程 {pid}（{name}）");
    return replaced(replaced(text, "{pid}", std::to_string(holder->pid)), "{name}", holder->name);
}

// Default stream formatting drops trailing zeros: 10.0 reads "10" and 0.5 reads "0.5".
std::string seconds_text(double seconds) {
    std::ostringstream out;
    out << seconds;
    return out.str();
}

// A stop signal (SIGINT, SIGTERM, SIGHUP) waiting for this thread, which blocks it: the runner
// blocks them from its first line, so they never interrupt a wait by themselves.
bool stop_signal_pending() {
    // With a null set, pthread_sigmask changes nothing and only reports the current mask. The
    // pending signal is not consumed either, so whoever collects it later still gets it.
    sigset_t blocked, pending;
    if (::pthread_sigmask(SIG_BLOCK, nullptr, &blocked) != 0 || ::sigpending(&pending) != 0) return false;
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        if (sigismember(&blocked, sig) == 1 && sigismember(&pending, sig) == 1) return true;
    return false;
}

}  // namespace

void set_text_translator(std::function<std::string(std::string_view)> t) {
    std::lock_guard lock(hooks_mutex());
    translator() = std::move(t);
}

std::string tr(std::string_view source) {
    std::function<std::string(std::string_view)> t;
    {
        std::lock_guard lock(hooks_mutex());
        // Copied under the mutex and called after its release, so a translator may itself call tr
        // or install another one without deadlocking.
        t = translator();
    }
    return t ? t(source) : std::string(source);
}

namespace {
std::function<void(const fs::path&, LockEvent)>& lock_observer() {
    static auto* observer = new std::function<void(const fs::path&, LockEvent)>;
    return *observer;
}
void tell_observer(const fs::path& path, LockEvent event) {
    std::function<void(const fs::path&, LockEvent)> observer;
    {
        // Called outside the mutex, as in tr: an observer may take another FileLock, which comes
        // back through here.
        std::lock_guard lock(hooks_mutex());
        observer = lock_observer();
    }
    if (observer) observer(path, event);
}
}  // namespace

void set_lock_observer(std::function<void(const fs::path&, LockEvent)> observer) {
    std::lock_guard lock(hooks_mutex());
    lock_observer() = std::move(observer);
}

// Finds the file's device and inode numbers in /proc/locks, then reads the process's details from
// /proc. The answer is a snapshot for messages: the holder may let go or exit at any moment, so do
// not decide on it whether the lock is free.
std::optional<LockHolder> lock_holder(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    std::ifstream locks("/proc/locks");
    std::string line;
    long same_inode = 0;  // on a layered file system the device numbers may not match
    long exact = 0;
    while (std::getline(locks, line)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2f:56789 0 EOF"; waiters have "->" after the number.
        std::istringstream in(line);
        std::string number, type, advisory, mode, where;
        long pid = 0;
        if (!(in >> number >> type) || type == "->" || type != "FLOCK") continue;
        if (!(in >> advisory >> mode >> pid >> where)) continue;
        unsigned major_no = 0, minor_no = 0;
        unsigned long inode = 0;
        if (std::sscanf(where.c_str(), "%x:%x:%lu", &major_no, &minor_no, &inode) != 3) continue;
        if (inode != st.st_ino || pid <= 0) continue;
        // An entry with the same device and inode settles it. One with the same inode alone is
        // kept as a fallback, first match wins, and may name an unrelated file's holder on another
        // device.
        if (major_no == major(st.st_dev) && minor_no == minor(st.st_dev)) {
            exact = pid;
            break;
        }
        if (!same_inode) same_inode = pid;
    }
    const long pid = exact ? exact : same_inode;
    if (!pid) return std::nullopt;
    LockHolder holder;
    holder.pid = pid;
    const fs::path proc = "/proc/" + std::to_string(pid);
    std::error_code ec;
    holder.name = fs::read_symlink(proc / "exe", ec).filename().string();
    // The exe link of another user's process is usually unreadable, while comm is open to
    // everybody though cut to 15 characters. If the process has gone meanwhile, the name becomes
    // "?".
    if (ec || holder.name.empty()) {
        holder.name = try_read_file(proc / "comm").value_or("?");
        while (!holder.name.empty() && (holder.name.back() == '\n' || holder.name.back() == ' ')) holder.name.pop_back();
    }
    // The state follows the last ')' of the stat line (the name may hold one).
    if (auto stat_line = try_read_file(proc / "stat")) {
        // In "12 (a)b) T 1" the last ')' is at index 7, so the state is the 'T' at index 9, past
        // the space. A search for the first ')' would read the wrong character.
        const auto close = stat_line->rfind(')');
        if (close != std::string::npos && close + 2 < stat_line->size()) {
            const char state = (*stat_line)[close + 2];
            holder.stopped = state == 'T' || state == 't';
        }
    }
    return holder;
}

std::string describe_lock_holder(const fs::path& path) { return holder_text(lock_holder(path)); }

std::string lock_still_held(const fs::path& path, double waited_seconds) {
    const std::string text = tr("锁文件 {path} 由{holder}持有，已等待 {seconds} 秒");
    return replaced(replaced(replaced(text, "{path}", path.string()), "{holder}", describe_lock_holder(path)),
                    "{seconds}", seconds_text(waited_seconds));
}

FileLock::FileLock(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}

// Each round tries the lock first, so one that has just come free is taken even if a stop or the
// time limit is due. Then come cancellation, stop requests, the spoken notice and the limit, in
// that order. The steady clock keeps changes of the system time out of the waiting time.
FileLock::FileLock(const fs::path& path, const LockWait& wait) : fd_(open_lock_file(path, wait.purpose)), path_(path) {
    using clock = std::chrono::steady_clock;
    const auto started = clock::now();
    bool spoke = false;
    // The destructor does not run when a constructor throws, so every failing exit has to close
    // the descriptor by hand.
    auto fail = [&](LockError::Kind kind, const std::string& text) {
        ::close(fd_);
        throw LockError(kind, path, with_purpose(wait.purpose, text));
    };
    bool busy = false;
    for (;;) {
        // LOCK_NB keeps control in this loop; a blocking flock would leave no chance to notice a
        // cancellation or the time limit.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            tell_observer(path_, LockEvent::Taken);
            return;
        }
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) {
            const int err = errno;
            ::close(fd_);
            throw os_error("cannot lock", path, err);
        }
        if (!busy) {
            busy = true;
            tell_observer(path_, LockEvent::Busy);
        }
        if (cancellation().cancelled()) {
            ::close(fd_);
            throw Cancelled{};
        }
        const double waited = std::chrono::duration<double>(clock::now() - started).count();
        if (stop_signal_pending() || (wait.stop_requested && wait.stop_requested())) {
            std::string text = tr("等待锁文件 {path}（由{holder}持有）时被停止");
            fail(LockError::Kind::Stopped,
                 replaced(replaced(text, "{path}", path.string()), "{holder}", describe_lock_holder(path)));
        }
        // Said before giving up too, however late this look came: the wait is never silent.
        if (!spoke && waited >= wait.speak_after) {
            spoke = true;
            std::string text = tr("等待锁文件 {path}，它由{holder}持有；按 Ctrl+C 可停止等待，{seconds} 秒后放弃");
            text = replaced(replaced(text, "{path}", path.string()), "{holder}", describe_lock_holder(path));
            text = replaced(text, "{seconds}", seconds_text(wait.give_up_after));
            if (!wait.purpose.empty())
                text = replaced(replaced(tr("{purpose}：{rest}"), "{purpose}", wait.purpose), "{rest}", text);
            if (wait.say)
                wait.say(text);
            else
                std::cerr << text << std::endl;
        }
        // Checked only after a failed attempt, so a limit of 0 still tries once. The message gives
        // the configured limit, not the slightly longer measured time.
        if (waited >= wait.give_up_after) {
            fail(LockError::Kind::GaveUp, lock_still_held(path, wait.give_up_after));
        }
        // Short steps: a stop and the holder's release are both seen within a twentieth of a second.
        cancellation().wait_for(0.05);
    }
}

// Null means only that another holder has the lock; other failures throw. No Busy event is sent,
// since nothing waits.
std::unique_ptr<FileLock> FileLock::try_lock(const fs::path& path, const std::string& purpose) {
    const int fd = open_lock_file(path, purpose);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return nullptr;
        throw os_error("cannot lock", path, err);
    }
    tell_observer(path, LockEvent::Taken);
    // Hands the locked descriptor to the private constructor, which std::make_unique cannot reach.
    // From here the object owns it and closes it.
    return std::unique_ptr<FileLock>(new FileLock(fd, path));
}

FileLock::~FileLock() {
    ::close(fd_);
    // Told after the close, so an observer can take the same lock at this moment.
    tell_observer(path_, LockEvent::Released);
}

void FileLock::write_note(std::string_view text) {
    // Emptied first, so a shorter note leaves no tail of a longer one. pwrite with explicit
    // offsets starts each note at 0, because it ignores and does not move the file position.
    if (::ftruncate(fd_, 0) != 0) throw os_error("cannot write", path_, errno);
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::pwrite(fd_, text.data() + done, text.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw os_error("cannot write", path_, errno);
        }
        done += static_cast<std::size_t>(n);
    }
}

int remove_stale_temporaries(const fs::path& path) {
    const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");
    // atomic_write's names: "." + file name + ".tmp" + digits.
    const std::string prefix = "." + path.filename().string() + ".tmp";
    int removed = 0;
    std::error_code ec;
    // With the error code, a folder that cannot be opened yields no entries and the result is 0.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const std::string name = entry.path().filename().string();
        // At least one digit must follow the prefix. For "a.json", ".a.json.tmp4071" is removed,
        // while ".a.json.tmp" and ".a.json.tmpx" stay.
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0) continue;
        if (name.find_first_not_of("0123456789", prefix.size()) != std::string::npos) continue;
        if (!entry.is_regular_file(ec) || entry.is_symlink(ec)) continue;
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

std::uint64_t available_memory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (in >> key >> value) {
        // Drops the rest of the line, so the unit "kB" is not taken for the next key.
        std::getline(in, unit);
        // The file counts in units of 1024 bytes: 2048 kB gives 2097152.
        if (key == "MemAvailable:") return value * 1024;
    }
    return 0;
}

// Empty when the link cannot be read, and exe_dir is then empty too.
fs::path exe_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : p;
}

fs::path exe_dir() { return exe_path().parent_path(); }

// The working folder belongs to the whole process, so this changes how relative paths resolve in
// every thread.
void chdir_to_exe_dir() {
    fs::path dir = exe_dir();
    if (dir.empty() || ::chdir(dir.c_str()) != 0)
        throw os_error("cannot change to the program folder", dir, errno);
}

}  // namespace kv::platform
