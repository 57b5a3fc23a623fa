#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module/update/downloader.h"

namespace kv {

namespace platform {
class FileLock;
}

// One file that a cover writes: `source` in the extract folder, `target` in the installation and,
// when the target exists before the cover, `backup`: where the old file is kept until the cover
// is committed (a hard link inside the installation, so keeping it costs nothing and putting it
// back is a rename). `sha256`: the digest the new file must have (taken from the verified package;
// filled in from the source when the journal is written without one). All paths absolute.
struct CoverEntry {
    std::filesystem::path source;
    std::filesystem::path target;
    std::optional<std::filesystem::path> backup;
    std::string sha256;
};

// What a cover will do, in writing order, written down before the installation is touched.
struct CoverPlan {
    std::filesystem::path install_dir;
    std::filesystem::path extract_folder;
    std::optional<std::filesystem::path> package;
    std::vector<CoverEntry> entries;
    std::vector<std::filesystem::path> new_folders;  // folders the cover creates, parents first
};

// The folder of a running cover inside the installation (on its own file system, whatever temp/
// is): the journal and the kept copies of the replaced files.
std::filesystem::path cover_state_folder(const std::filesystem::path& install_dir);
std::filesystem::path cover_journal_path(const std::filesystem::path& install_dir);
// The journal of a cover that failed: it is only ever rolled back, never completed.
std::filesystem::path cover_undo_journal_path(const std::filesystem::path& install_dir);
// Where earlier versions kept the journal (in temp/): still read, so a cover they left is settled.
std::filesystem::path legacy_cover_journal_path(const std::filesystem::path& install_dir);
// The lock that one update holds from its plan to its clean-up, and every recovery takes.
std::filesystem::path cover_lock_path(const std::filesystem::path& install_dir);
// The installation's update lock when no other process holds it, else null. Throws
// std::runtime_error naming the lock file when it cannot be opened.
std::unique_ptr<platform::FileLock> try_lock_installation(const std::filesystem::path& install_dir);

// Blocks SIGTERM and SIGHUP for the scope's lifetime: they are recorded, and delivered again
// (with the handling they had before) when the last hold ends.
class HeldStopSignals {
public:
    HeldStopSignals();
    ~HeldStopSignals();
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
};

// A cover as a transaction over the installation. The journal is written (atomically, synced)
// before the first change; every later step can be repeated, so a process that ends at any
// moment leaves a state that recover_unfinished_update completes or undoes. The caller holds the
// installation's update lock and a HeldStopSignals for the transaction's lifetime.
class CoverTransaction {
public:
    // `journal`: the journal file this transaction settles (default: cover_journal_path).
    explicit CoverTransaction(CoverPlan plan, std::optional<std::filesystem::path> journal = std::nullopt);
    // Writes the journal (with each entry's digest) and creates the new folders.
    void begin();
    // Writes every entry that is not yet in place; `after_each(done)` runs after each entry.
    void apply(const std::function<void(std::size_t)>& after_each = {});
    // Every target equal to its source: the relative path of the first one that is not.
    std::optional<std::filesystem::path> first_mismatch() const;
    // Makes the new installation final: the journal and the kept copies go (the updater's own
    // ".old" backup stays for its cleaner).
    void commit();
    // Marks the cover as failed (the journal is renamed, which needs no space on the disk): from
    // now on it is only ever rolled back, also by a later start.
    void mark_failed();
    // Puts back every file that was there before and removes what the cover added. A file that
    // the cover did not write (its digest is not the recorded one) is left where it is.
    void roll_back();

    const CoverPlan& plan() const { return plan_; }

private:
    CoverPlan plan_;
    std::filesystem::path journal_;
};

enum class RecoveryOutcome { NONE, COMPLETED, ROLLED_BACK, FAILED };

struct Recovery {
    RecoveryOutcome outcome = RecoveryOutcome::NONE;
    std::string message;  // the one line that says what happened; empty for NONE
    std::string detail;   // why a cover was undone rather than completed; empty otherwise
};

// Finds a cover that ended before it was committed (the process was killed, the machine lost
// power) and either completes it from the extract folder, when every file of it is there with
// its recorded digest, or puts the old installation back. A cover that failed is always put back.
// Waits for a cover that is running in another process. FAILED (a journal that cannot be read, a
// file that cannot be put back) says in its message which file, the installation's state and the
// step that mends it: a program that gets it stops. Never throws.
Recovery recover_unfinished_update(const std::filesystem::path& install_dir, const UpdateLogFn& log = {});
// The same, for a caller that holds the installation's update lock already.
Recovery recover_unfinished_update_locked(const std::filesystem::path& install_dir, const UpdateLogFn& log = {});

// The test hook of the cover's steps: with KORVELL_COVER_FAULT_STEP=N (or N:SIGNAL, e.g. 5:TERM)
// the process sends itself SIGKILL (or the named signal: TERM, HUP, STOP) at its Nth step; with
// N:ENOSPC the step fails as a write to a full disk does.
void cover_fault_point();

}  // namespace kv
