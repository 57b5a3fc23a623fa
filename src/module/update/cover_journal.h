#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "module/update/downloader.h"

namespace kv {

// One file that a cover writes: `source` in the extract folder, `target` in the installation and,
// when the target exists before the cover, `backup`: where the old file is kept until the cover
// is committed (a hard link, so keeping it costs nothing). All paths absolute.
struct CoverEntry {
    std::filesystem::path source;
    std::filesystem::path target;
    std::optional<std::filesystem::path> backup;
};

// What a cover will do, in writing order, written down before the installation is touched.
struct CoverPlan {
    std::filesystem::path install_dir;
    std::filesystem::path extract_folder;
    std::optional<std::filesystem::path> package;
    std::vector<CoverEntry> entries;
    std::vector<std::filesystem::path> new_folders;  // folders the cover creates, parents first
};

// The journal of an unfinished cover, and the lock every cover and recovery takes, in the
// installation's temp folder.
std::filesystem::path cover_journal_path(const std::filesystem::path& install_dir);
std::filesystem::path cover_lock_path(const std::filesystem::path& install_dir);

// Blocks SIGTERM and SIGHUP for the scope's lifetime: they are recorded, and delivered again
// (with the handling they had before) when the last hold ends.
class HeldStopSignals {
public:
    HeldStopSignals();
    ~HeldStopSignals();
    HeldStopSignals(const HeldStopSignals&) = delete;
    HeldStopSignals& operator=(const HeldStopSignals&) = delete;
};

// An exclusive advisory lock on the cover's lock file, held for the object's lifetime.
class CoverLock {
public:
    explicit CoverLock(const std::filesystem::path& install_dir);
    ~CoverLock();
    CoverLock(const CoverLock&) = delete;
    CoverLock& operator=(const CoverLock&) = delete;

private:
    int fd_ = -1;
};

// A cover as a transaction over the installation. The journal is written (atomically, synced)
// before the first change; every later step can be repeated, so a process that ends at any
// moment leaves a state that recover_unfinished_update completes or undoes. The caller holds a
// CoverLock and a HeldStopSignals for the transaction's lifetime.
class CoverTransaction {
public:
    explicit CoverTransaction(CoverPlan plan);
    // Writes the journal and creates the new folders.
    void begin();
    // Writes every entry that is not yet in place; `after_each(done)` runs after each entry.
    void apply(const std::function<void(std::size_t)>& after_each = {});
    // Every target equal to its source: the relative path of the first one that is not.
    std::optional<std::filesystem::path> first_mismatch() const;
    // Makes the new installation final: the journal and the kept copies go (the updater's own
    // ".old" backup stays for its cleaner).
    void commit();
    // Puts back every file that was there before and removes what the cover added.
    void roll_back();

    const CoverPlan& plan() const { return plan_; }

private:
    CoverPlan plan_;
};

enum class RecoveryOutcome { NONE, COMPLETED, ROLLED_BACK, FAILED };

struct Recovery {
    RecoveryOutcome outcome = RecoveryOutcome::NONE;
    std::string message;  // the one line that says what happened; empty for NONE
};

// Finds a cover that ended before it was committed (the process was killed, the machine lost
// power) and either completes it from the extract folder, when that still holds every file of
// it, or puts the old installation back. Waits for a cover that is running in another process.
// Never throws.
Recovery recover_unfinished_update(const std::filesystem::path& install_dir, const UpdateLogFn& log = {});

// The test hook of the cover's steps: with KORVELL_COVER_FAULT_STEP=N (or N:SIGNAL, e.g. 5:TERM)
// the process sends itself SIGKILL (or the named signal) at its Nth step.
void cover_fault_point();

}  // namespace kv
