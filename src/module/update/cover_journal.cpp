/*
 * Replaces the files of an installation in such a way that a kill or power cut part-way can be
 * settled at the next start. A CoverTransaction writes its plan to disk as a journal, then swaps
 * the targets one by one after keeping a copy of the old ones, and finally deletes the journal,
 * which is the moment the cover counts as done. Calls go begin, apply, first_mismatch, commit; on
 * failure mark_failed comes first, then roll_back. Recovery finds a leftover journal, rebuilds the
 * plan from it and finishes the cover if the unpacked files match their digests, otherwise
 * restores the kept copies. The journal's presence and name are the whole persistent state, so the
 * order of syncs, renames and deletions matters throughout.
 */
#include "module/update/cover_journal.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>

#include <nlohmann/json.hpp>

#include "module/localization/localization.h"
#include "platform/files.h"

namespace fs = std::filesystem;

namespace kv {

namespace {

// 2: every entry carries the digest of its new file. 1 (earlier versions, in temp/): without
// digests, so such a cover is never completed, only rolled back.
constexpr int kJournalFormat = 2;
const fs::path kVersionFile = fs::path("assets") / "config" / "version.txt";

[[noreturn]] void cover_fail(const std::string& what, const fs::path& path, int err) {
    throw std::system_error(err, std::generic_category(), what + " " + path.string());
}

// A rename, link or deletion is durable once the folder holding the name is synced, not when the
// file is. This is best effort: a folder that cannot be opened is skipped.
void cover_fsync_folder(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

void cover_fsync_file(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// The renames of a cover reach the disk: every folder that a target or a kept copy lies in.
void sync_folders(const CoverPlan& plan) {
    // A set, because many targets share a folder and one sync covers them together.
    std::set<fs::path> folders;
    for (const auto& e : plan.entries) {
        folders.insert(e.target.parent_path());
        if (e.backup) folders.insert(e.backup->parent_path());
    }
    // The name of a new folder is stored in its parent, so the parent is what needs the sync.
    for (const auto& f : plan.new_folders) folders.insert(f.parent_path());
    for (const auto& f : folders) cover_fsync_folder(f);
}

void cover_write_all(int fd, const char* data, std::size_t size, const fs::path& path) {
    // write may take fewer bytes than offered, so the loop moves on by what was taken; a call
    // interrupted by a signal before writing is repeated.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            cover_fail("cannot write", path, errno);
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// The journal in one rename: a reader finds the whole plan or none.
void write_journal(const fs::path& path, const std::string& text) {
    // The temporary file lies beside the journal, so the rename stays within one file system and
    // replaces the name atomically.
    fs::path tmp = path;
    tmp += ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) cover_fail("cannot create", tmp, errno);
    try {
        // Writing in two halves puts a fault point where the temporary file is incomplete; a stop
        // there leaves no journal under the real name.
        const std::size_t half = text.size() / 2;
        cover_write_all(fd, text.data(), half, tmp);
        cover_fault_point();
        cover_write_all(fd, text.data() + half, text.size() - half, tmp);
        // The contents must be on disk before the rename, or a power cut could leave the journal's
        // name on incomplete data.
        if (::fsync(fd) != 0) cover_fail("cannot sync", tmp, errno);
    } catch (...) {
        ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    ::close(fd);
    try {
        cover_fault_point();
        if (::rename(tmp.c_str(), path.c_str()) != 0) cover_fail("cannot rename", tmp, errno);
    } catch (...) {
        ::unlink(tmp.c_str());
        throw;
    }
    cover_fault_point();
    // begin relies on this sync: the journal's name has to be on disk before the first change to
    // the installation.
    cover_fsync_folder(path.parent_path());
}

// Appends to the file name itself, not as a new path component: "bin/tool" with ".kv-new" gives
// "bin/tool.kv-new", in the same folder.
fs::path cover_with_suffix(const fs::path& path, const char* suffix) {
    fs::path out = path;
    out += suffix;
    return out;
}

// A copy of `from` appears at `to` in one rename: a hard link where the file system allows it
// (the source keeps its name, so the step can be repeated), else a synced copy.
void place_copy(const fs::path& from, const fs::path& to) {
    // A leftover from an interrupted run has to go first, because link fails when the name exists.
    const fs::path tmp = cover_with_suffix(to, ".kv-new");
    ::unlink(tmp.c_str());
    if (::link(from.c_str(), tmp.c_str()) != 0) {
        fs::copy_file(from, tmp, fs::copy_options::overwrite_existing);
        // The mode bits are set explicitly so that an executable stays executable when the hard
        // link was not possible.
        fs::permissions(tmp, fs::status(from).permissions());
        int fd = ::open(tmp.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }
    cover_fault_point();
    // The old file stays under `to` until this rename, so the name is not missing in between. When
    // both names already link to one file, rename does nothing and the temporary name stays; apply
    // avoids that by skipping targets equal to their source.
    if (::rename(tmp.c_str(), to.c_str()) != 0) {
        // Saved first, since the unlink may overwrite errno.
        const int err = errno;
        ::unlink(tmp.c_str());
        cover_fail("cannot rename over", to, err);
    }
}

// lstat does not follow links, so a symbolic link with a missing destination still counts as
// present.
bool cover_lexists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool cover_same_inode(const fs::path& a, const fs::path& b) {
    struct stat sa {}, sb {};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Equal when both are regular files with the same bytes.
bool cover_same_content(const fs::path& a, const fs::path& b) {
    // After a hard link by place_copy, source and target are one file, and this answers without
    // reading it.
    if (cover_same_inode(a, b)) return true;
    std::error_code ec1, ec2;
    if (!fs::is_regular_file(a, ec1) || !fs::is_regular_file(b, ec2)) return false;
    // On error file_size returns its largest value, so two failing calls would compare equal; the
    // error codes settle that case.
    if (fs::file_size(a, ec1) != fs::file_size(b, ec2) || ec1 || ec2) return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    if (!fa || !fb) return false;
    std::vector<char> ba(65536), bb(65536);
    for (;;) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        const auto na = fa.gcount(), nb = fb.gcount();
        if (na != nb) return false;
        // The end is seen as an empty read. Two equal files of 70000 bytes give 65536, then 4464
        // with the end flag set, then 0, and the flag still set makes the result true.
        if (na == 0) return fa.eof() && fb.eof();
        if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) return false;
        if (fa.bad() || fb.bad()) return false;
    }
}

fs::path rollback_folder(const fs::path& install_dir) {
    return cover_state_folder(install_dir) / "kept";
}

fs::path legacy_rollback_folder(const fs::path& install_dir) {
    return install_dir / "temp" / ".cover-rollback";
}

// The digest of a file, or empty when it cannot be read.
std::string digest_or_empty(const fs::path& path) {
    // A missing or unreadable file gives the empty string. Callers rule out an empty recorded
    // digest before comparing, so this result cannot pass as a match.
    try {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) return {};
        return file_sha256(path);
    } catch (const std::exception&) {
        return {};
    }
}

// The target holds what this cover wrote there: the new file, by its digest. An entry without a
// digest (a journal of an earlier version) counts every file as written by it, as it did then.
bool written_by_cover(const CoverEntry& e) {
    // The inode check saves hashing when the target is a hard link to the unpacked file.
    if (e.sha256.empty() || cover_same_inode(e.source, e.target)) return true;
    return digest_or_empty(e.target) == e.sha256;
}

// The kept copies go, and the cover's folder with them when nothing else is left in it.
void remove_kept(const fs::path& install_dir) {
    // Call this only once no journal is left, because the copies deleted here are what a rollback
    // needs. Errors are ignored: the cover is settled by then, and the rmdir at the end fails
    // harmlessly while the folder holds anything else.
    std::error_code ec;
    for (const fs::path& journal : {cover_journal_path(install_dir), cover_undo_journal_path(install_dir)})
        ::unlink(cover_with_suffix(journal, ".tmp").c_str());
    fs::remove_all(rollback_folder(install_dir), ec);
    fs::remove_all(legacy_rollback_folder(install_dir), ec);
    ::rmdir(cover_state_folder(install_dir).c_str());
}

// A path of the journal, relative to the installation: it must name something inside it.
fs::path journal_inside(const fs::path& install_dir, const std::string& rel_text) {
    // Normalising first brings hidden climbs to the front: "a/../../x" becomes "../x" and is
    // refused, while "a/../b" becomes "b" and passes.
    const fs::path rel = fs::path(rel_text).lexically_normal();
    if (rel_text.empty() || rel.is_absolute() || rel.empty() || *rel.begin() == ".." || rel == ".")
        throw std::runtime_error("the cover journal names a path outside the installation: " + rel_text);
    return install_dir / rel;
}

// Paths are stored relative to the installation and joined to it again by read_journal, so the
// journal does not depend on where the installation lies.
std::string journal_rel(const fs::path& install_dir, const fs::path& path) {
    return path.lexically_relative(install_dir).generic_string();
}

// An entry's source is not stored: read_journal rebuilds it as the extract folder plus the entry's
// path. Each source must therefore lie at the same relative path as its target.
std::string journal_text(const CoverPlan& plan) {
    nlohmann::json entries = nlohmann::json::array();
    for (const auto& e : plan.entries) {
        nlohmann::json entry = {{"path", journal_rel(plan.install_dir, e.target)}, {"sha256", e.sha256}};
        // A null backup tells a later rollback that there is no old file to restore, and that the
        // new one is to be deleted instead.
        entry["backup"] = e.backup ? nlohmann::json(journal_rel(plan.install_dir, *e.backup)) : nlohmann::json();
        entries.push_back(entry);
    }
    nlohmann::json folders = nlohmann::json::array();
    for (const auto& f : plan.new_folders) folders.push_back(journal_rel(plan.install_dir, f));
    nlohmann::json j = {{"format", kJournalFormat},
                        {"extract_folder", journal_rel(plan.install_dir, plan.extract_folder)},
                        {"entries", entries},
                        {"new_folders", folders}};
    j["package"] = plan.package ? nlohmann::json(journal_rel(plan.install_dir, *plan.package)) : nlohmann::json();
    return j.dump(1) + "\n";
}

CoverPlan read_journal(const fs::path& path, const fs::path& install_dir) {
    // Unreadable text, a missing required key or a path outside the installation throws, and the
    // caller then leaves the installation untouched. A missing "format" reads as 0 and is refused
    // too.
    const nlohmann::json j = nlohmann::json::parse(platform::read_file(path));
    if (!j.is_object() || (j.value("format", 0) != kJournalFormat && j.value("format", 0) != 1))
        throw std::runtime_error("unknown format");
    CoverPlan plan;
    plan.install_dir = install_dir;
    plan.extract_folder = journal_inside(install_dir, j.at("extract_folder").get<std::string>());
    if (j.contains("package") && j["package"].is_string())
        plan.package = journal_inside(install_dir, j["package"].get<std::string>());
    for (const auto& e : j.at("entries")) {
        const std::string rel = e.at("path").get<std::string>();
        CoverEntry entry{plan.extract_folder / fs::path(rel).lexically_normal(), journal_inside(install_dir, rel), std::nullopt};
        if (e.contains("backup") && e["backup"].is_string())
            entry.backup = journal_inside(install_dir, e["backup"].get<std::string>());
        // A missing digest stays empty, which makes unverified_source refuse to complete the
        // cover.
        if (e.contains("sha256") && e["sha256"].is_string()) entry.sha256 = e["sha256"].get<std::string>();
        plan.entries.push_back(std::move(entry));
    }
    for (const auto& f : j.at("new_folders")) plan.new_folders.push_back(journal_inside(install_dir, f.get<std::string>()));
    return plan;
}

// Trims blanks and line ends on both sides. A missing or blank file gives an empty string, and the
// recovery message then goes without a version.
std::string installed_version(const fs::path& install_dir) {
    std::string text = platform::try_read_file(install_dir / kVersionFile).value_or("");
    const auto end = text.find_last_not_of(" \t\r\n");
    text = end == std::string::npos ? std::string() : text.substr(0, end + 1);
    const auto start = text.find_first_not_of(" \t\r\n");
    return start == std::string::npos ? std::string() : text.substr(start);
}

// The held signals: how many holds are open, what each signal did before, what arrived.
std::mutex g_hold_mutex;
// Holds nest: the first one installs the recording handler and the last one restores what was
// there before. The mutex guards this count and the saved actions.
int g_holds = 0;
struct sigaction g_previous_term {}, g_previous_hup {};
// Written from the signal handler, hence the type; a flag also means that several arrivals of one
// signal are delivered as one.
volatile sig_atomic_t g_pending_term = 0, g_pending_hup = 0;

// Runs as a signal handler, so it does nothing beyond setting flags.
void cover_record_signal(int sig) {
    if (sig == SIGTERM) g_pending_term = 1;
    if (sig == SIGHUP) g_pending_hup = 1;
}

}  // namespace

// Inside the installation, so that renames between kept copies and targets normally stay on one
// file system.
fs::path cover_state_folder(const fs::path& install_dir) {
    return install_dir / ".update";
}

// While this file exists the cover is unfinished and recovery may still complete it.
fs::path cover_journal_path(const fs::path& install_dir) {
    return cover_state_folder(install_dir) / "cover-journal";
}

// The same journal under this name may only be rolled back, even if all unpacked files are intact.
fs::path cover_undo_journal_path(const fs::path& install_dir) {
    return cover_state_folder(install_dir) / "cover-journal.failed";
}

fs::path legacy_cover_journal_path(const fs::path& install_dir) {
    return install_dir / "temp" / ".cover-journal";
}

fs::path cover_lock_path(const fs::path& install_dir) {
    // Where earlier versions take it too: an older updater and this one never cover at once.
    return install_dir / "temp" / ".cover.lock";
}

std::unique_ptr<platform::FileLock> try_lock_installation(const fs::path& install_dir) {
    const fs::path path = cover_lock_path(install_dir);
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return platform::FileLock::try_lock(path);
}

// A hook for interrupting a cover at a chosen step, and without effect when the variable is unset.
// "7" kills the process at the seventh call, "7:TERM" sends SIGTERM there, and "7:ENOSPC" throws
// as if the disk were full. The variable is read once per process.
void cover_fault_point() {
    static const std::pair<long, int> fault = [] {
        const char* text = std::getenv("KORVELL_COVER_FAULT_STEP");
        if (!text || !*text) return std::pair<long, int>{0, SIGKILL};
        char* end = nullptr;
        const long step = std::strtol(text, &end, 10);
        int sig = SIGKILL;
        if (end && *end == ':') {
            const std::string name = end + 1;
            if (name == "TERM") sig = SIGTERM;
            if (name == "HUP") sig = SIGHUP;
            if (name == "STOP") sig = SIGSTOP;
            // 0 is no real signal; it marks the case that throws instead of calling kill.
            if (name == "ENOSPC") sig = 0;
        }
        return std::pair<long, int>{step, sig};
    }();
    static std::atomic<long> steps{0};
    if (fault.first <= 0) return;
    // The count runs across the whole process and all threads, and equality makes the fault fire
    // at one step only, so the rollback that follows an injected error is not hit again.
    if (++steps != fault.first) return;
    if (fault.second == 0) throw std::system_error(ENOSPC, std::generic_category(), "cannot write (injected)");
    ::kill(::getpid(), fault.second);
}

HeldStopSignals::HeldStopSignals() {
    std::lock_guard lock(g_hold_mutex);
    if (g_holds++ > 0) return;
    g_pending_term = 0;
    g_pending_hup = 0;
    struct sigaction hold {};
    hold.sa_handler = cover_record_signal;
    sigemptyset(&hold.sa_mask);
    // Interrupted system calls that can be restarted are resumed instead of failing with EINTR.
    hold.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &hold, &g_previous_term);
    ::sigaction(SIGHUP, &hold, &g_previous_hup);
}

HeldStopSignals::~HeldStopSignals() {
    std::lock_guard lock(g_hold_mutex);
    // Only the last hold goes on. The earlier actions must be back before the kills below,
    // otherwise the signals would just be recorded again.
    if (--g_holds > 0) return;
    ::sigaction(SIGTERM, &g_previous_term, nullptr);
    ::sigaction(SIGHUP, &g_previous_hup, nullptr);
    // Delivered now, as they would have been: the process's own handling decides.
    if (g_pending_hup) ::kill(::getpid(), SIGHUP);
    if (g_pending_term) ::kill(::getpid(), SIGTERM);
}

// journal_ is computed from plan_, because the parameter has been moved from by then; plan_ must
// therefore be declared before journal_ in the class.
CoverTransaction::CoverTransaction(CoverPlan plan, std::optional<fs::path> journal)
    : plan_(std::move(plan)), journal_(journal ? *journal : cover_journal_path(plan_.install_dir)) {}

void CoverTransaction::begin() {
    // The unpacked files reach the disk before the journal that relies on them; an entry without
    // the digest of its verified package member takes its source's.
    for (auto& e : plan_.entries) {
        cover_fsync_file(e.source);
        if (e.sha256.empty()) e.sha256 = file_sha256(e.source);
    }
    const fs::path state = cover_state_folder(plan_.install_dir);
    if (::mkdir(state.c_str(), 0755) != 0 && errno != EEXIST) cover_fail("cannot create", state, errno);
    // Up to here no installed file has changed. From here on a stop leaves a plan that recovery
    // can act on.
    write_journal(journal_, journal_text(plan_));
    // mkdir makes one level, so parents must come before their children in the list. An existing
    // folder is accepted.
    for (const auto& folder : plan_.new_folders) {
        if (::mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) cover_fail("cannot create", folder, errno);
        cover_fault_point();
    }
}

// Can be repeated after a stop at any step: finished entries are skipped and existing kept copies
// are left alone. Recovery depends on this to continue a cover.
void CoverTransaction::apply(const std::function<void(std::size_t)>& after_each) {
    std::size_t done = 0;
    for (const auto& e : plan_.entries) {
        if (!cover_same_content(e.source, e.target)) {
            // An existing kept copy is not replaced: the target may already hold something else,
            // and copying it again would lose the original.
            if (e.backup && !cover_lexists(*e.backup) && cover_lexists(e.target)) {
                fs::create_directories(e.backup->parent_path());
                // With a hard link the old file now has two names. Replacing the target afterwards
                // changes only that name, and the old contents live on under the kept one.
                place_copy(e.target, *e.backup);
                cover_fault_point();
            }
            fs::create_directories(e.target.parent_path());
            place_copy(e.source, e.target);
            cover_fault_point();
        }
        // Skipped entries count as well, so the number reported reaches the size of the plan.
        ++done;
        if (after_each) after_each(done);
    }
}

std::optional<fs::path> CoverTransaction::first_mismatch() const {
    for (const auto& e : plan_.entries)
        if (!cover_same_content(e.source, e.target)) return e.target.lexically_relative(plan_.install_dir);
    return std::nullopt;
}

// Deleting the journal is the step that commits. A stop before it lets recovery apply the plan
// again; a stop after it leaves only kept copies, which recovery clears away.
void CoverTransaction::commit() {
    sync_folders(plan_);
    cover_fault_point();
    if (::unlink(journal_.c_str()) != 0 && errno != ENOENT) cover_fail("cannot delete", journal_, errno);
    // Must come before the kept copies go, or a power cut could bring the journal back with
    // nothing left to restore.
    cover_fsync_folder(journal_.parent_path());
    cover_fault_point();
    remove_kept(plan_.install_dir);
}

// Call before roll_back. Under its new name the journal can no longer lead to completion, so an
// interrupted rollback is continued and not turned round halfway.
void CoverTransaction::mark_failed() {
    const fs::path undo = cover_undo_journal_path(plan_.install_dir);
    // Nothing to do when already marked, or when begin failed before the journal was written.
    if (journal_ == undo || !cover_lexists(journal_)) return;
    ::mkdir(undo.parent_path().c_str(), 0755);
    if (::rename(journal_.c_str(), undo.c_str()) != 0) {
        // A journal of an earlier version, in temp/ on another file system: written anew.
        const int err = errno;
        if (err != EXDEV) cover_fail("cannot rename", journal_, err);
        // The new journal is written before the old one is deleted; if both exist after a stop,
        // find_journal takes this one.
        write_journal(undo, journal_text(plan_));
        if (::unlink(journal_.c_str()) != 0 && errno != ENOENT) cover_fail("cannot delete", journal_, errno);
    }
    cover_fsync_folder(undo.parent_path());
    journal_ = undo;
}

// Can be repeated as well: a restored entry has no kept copy left and is passed over next time.
// Failures are collected so that one bad file does not keep the others from being restored.
void CoverTransaction::roll_back() {
    std::string failures;
    for (auto it = plan_.entries.rbegin(); it != plan_.entries.rend(); ++it) {
        const CoverEntry& e = *it;
        ::unlink(cover_with_suffix(e.target, ".kv-new").c_str());
        // Entries with a kept copy get it back. For entries without one the target is deleted,
        // provided its digest shows it is the cover's file.
        if (e.backup) {
            ::unlink(cover_with_suffix(*e.backup, ".kv-new").c_str());
            // No kept copy: the target was never touched.
            if (!cover_lexists(*e.backup)) continue;
            int rc = 0;
            // Both names are one file when the stop came between keeping the copy and replacing
            // the target. rename would do nothing here, so the extra name is simply deleted.
            if (cover_same_inode(*e.backup, e.target))
                rc = ::unlink(e.backup->c_str());
            else if (cover_lexists(e.target) && !written_by_cover(e))
                continue;  // not this cover's file: it stays, and so does the kept copy until the end
            else
                rc = ::rename(e.backup->c_str(), e.target.c_str());
            if (rc != 0 && errno == EXDEV) {
                // A kept copy of an earlier version's cover, in temp/ on another file system.
                try {
                    place_copy(*e.backup, e.target);
                    // The kept copy goes only after the target is in place, so a failed copy can
                    // be tried again.
                    rc = ::unlink(e.backup->c_str());
                } catch (const std::exception&) {
                    // The exception need not leave a meaningful errno, and the message below is
                    // built from it.
                    errno = EXDEV;
                }
            }
            if (rc != 0) failures += "\n" + e.target.string() + ": " + std::strerror(errno);
        } else if (cover_lexists(e.target) && written_by_cover(e) && ::unlink(e.target.c_str()) != 0 &&
                   errno != ENOENT) {
            failures += "\n" + e.target.string() + ": " + std::strerror(errno);
        }
        cover_fault_point();
    }
    // Reverse order takes children before parents. rmdir removes only empty folders, so one that
    // has gained other files stays.
    for (auto it = plan_.new_folders.rbegin(); it != plan_.new_folders.rend(); ++it) ::rmdir(it->c_str());
    // Thrown before the journal is deleted: journal and remaining kept copies stay for the next
    // attempt.
    if (!failures.empty()) throw std::runtime_error("cannot restore" + failures);
    sync_folders(plan_);
    cover_fault_point();
    if (::unlink(journal_.c_str()) != 0 && errno != ENOENT) cover_fail("cannot delete", journal_, errno);
    cover_fsync_folder(journal_.parent_path());
    remove_kept(plan_.install_dir);
}

namespace {

// The journal a recovery settles: a failed cover's first, then this version's, then an earlier
// version's in temp/.
std::optional<fs::path> find_journal(const fs::path& install_dir) {
    // The undo journal has to win: a cover that was being undone must not be completed from
    // another journal.
    for (const fs::path& p :
         {cover_undo_journal_path(install_dir), cover_journal_path(install_dir), legacy_cover_journal_path(install_dir)}) {
        if (cover_lexists(p)) return p;
    }
    return std::nullopt;
}

// Why the plan's files cannot complete the cover, or empty when every source is there with the
// digest recorded for it.
std::string unverified_source(const CoverPlan& plan) {
    // Checks all sources before the first is put in place. They are still there after an
    // interrupted apply, because place_copy leaves the source's name alone.
    for (const auto& e : plan.entries) {
        const std::string rel = e.target.lexically_relative(plan.install_dir).generic_string();
        if (e.sha256.empty()) return tr("更新记录中没有文件校验值") + ": " + rel;
        std::error_code ec;
        if (!fs::is_regular_file(e.source, ec)) return tr("解压的更新文件缺失") + ": " + rel;
        if (digest_or_empty(e.source) != e.sha256) return tr("解压的更新文件已损坏") + ": " + rel;
    }
    return {};
}

}  // namespace

// The caller must already hold the installation's lock. Failures of reading, completing or
// restoring come back as an outcome with a message.
Recovery recover_unfinished_update_locked(const fs::path& install_dir, const UpdateLogFn& log) {
    const std::optional<fs::path> journal = find_journal(install_dir);
    if (!journal) {
        // What a cover ended before its journal was written, or after it was deleted (committed
        // or rolled back), leaves behind: nothing there is needed any more.
        if (cover_lexists(cover_state_folder(install_dir))) remove_kept(install_dir);
        return {};
    }
    Recovery result;
    // SIGTERM and SIGHUP wait until this function returns, so they do not cut the recovery short.
    HeldStopSignals hold;
    CoverPlan plan;
    try {
        plan = read_journal(*journal, install_dir);
    } catch (const std::exception& e) {
        result.outcome = RecoveryOutcome::FAILED;
        result.message = tr("更新记录无法读取") + ": " + journal->string() + " (" + e.what() + ")\n" +
                         tr("上次的更新没有结束，安装目录中可能混有新旧两个版本的文件。") + "\n" +
                         tr("修复方法：将完整的安装包解压覆盖到安装目录，然后删除这个文件") + ": " +
                         journal->string();
        if (log) log("error", result.message);
        return result;
    }
    try {
        // begin is not called, since the journal is already on disk.
        CoverTransaction transaction(plan, *journal);
        const bool failed_before = *journal == cover_undo_journal_path(install_dir);
        std::string why = failed_before ? tr("上次的更新在覆盖时失败") : unverified_source(plan);
        bool completed = false;
        if (why.empty()) {
            try {
                transaction.apply();
                // Checked before commit, because commit deletes the copies a rollback would need.
                if (auto bad = transaction.first_mismatch())
                    throw std::runtime_error("not in place after the cover: " + bad->generic_string());
                transaction.commit();
                completed = true;
            } catch (const std::exception& e) {
                why = e.what();
                if (log) log("warning", std::string("完成中断的更新失败，改为恢复原安装: ") + e.what());
            }
        }
        if (completed) {
            // The process that kept these is gone: nothing cleans them up after it.
            std::error_code ec;
            for (const auto& e : plan.entries) {
                if (!e.backup) continue;
                const fs::path rel = e.backup->lexically_relative(install_dir);
                // Kept copies beneath .update/kept already went with commit. One elsewhere, say
                // "assets/x.old", is deleted here.
                if (!rel.empty() && *rel.begin() != ".." && rel.begin()->string() != ".update" &&
                    rel.begin()->string() != "temp")
                    fs::remove(*e.backup, ec);
            }
            if (plan.package) fs::remove(*plan.package, ec);
            fs::remove_all(plan.extract_folder, ec);
            result.outcome = RecoveryOutcome::COMPLETED;
            result.message = tr("上次中断的更新已完成安装");
        } else {
            transaction.mark_failed();
            transaction.roll_back();
            result.outcome = RecoveryOutcome::ROLLED_BACK;
            result.message = tr("上次中断的更新已撤销，已恢复原来的安装");
            result.detail = why;
        }
        // Read after the cover is settled, so the message names the version now in place.
        const std::string version = installed_version(install_dir);
        if (!version.empty()) result.message += " (" + version + ")";
    } catch (const std::exception& e) {
        result.outcome = RecoveryOutcome::FAILED;
        result.message = tr("上次中断的更新无法恢复") + ": " + e.what() + "\n" +
                         tr("安装目录中混有新旧两个版本的文件；原来的文件保存在") + " " +
                         cover_state_folder(install_dir).string() + "\n" +
                         tr("修复方法：解决上面的问题（例如释放磁盘空间）后再次启动程序，原来的安装会自动恢复");
        // The reason is already in the message, so no second line is logged.
        result.detail.clear();
    }
    if (log) {
        log(result.outcome == RecoveryOutcome::FAILED ? "error" : "warning", result.message);
        if (!result.detail.empty()) log("warning", result.detail);
    }
    return result;
}

Recovery recover_unfinished_update(const fs::path& install_dir, const UpdateLogFn& log) {
    // With neither journal nor state folder the function returns without creating or taking the
    // lock.
    if (!find_journal(install_dir) && !cover_lexists(cover_state_folder(install_dir))) return {};
    std::unique_ptr<platform::FileLock> lock;
    try {
        std::error_code ec;
        fs::create_directories(cover_lock_path(install_dir).parent_path(), ec);
        // Waits for a cover that another program is running; that one settles its own journal.
        // A cover takes seconds; a holder that keeps it for a minute is stopped or hung.
        platform::LockWait wait;
        wait.purpose = tr("安装更新");
        wait.give_up_after = 60;
        lock = std::make_unique<platform::FileLock>(cover_lock_path(install_dir), wait);
    } catch (const std::exception& e) {
        Recovery result;
        result.outcome = RecoveryOutcome::FAILED;
        result.message = tr("上次中断的更新无法恢复") + ": " + e.what();
        if (log) log("error", result.message);
        return result;
    }
    // The journal is looked up again under the lock, since the previous holder may have settled it
    // in the meantime.
    return recover_unfinished_update_locked(install_dir, log);
}

}  // namespace kv
