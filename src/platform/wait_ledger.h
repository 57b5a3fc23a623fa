#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kv::platform {

// What the accounted thread spends its time on. Everything outside a scope is the program's own
// work (matching, OCR, decoding, sending input, logging).
enum class WaitKind : int {
    Work = 0,    // the program's own work
    Prescribed,  // a fixed pause the routine asks for (a sleep outside any poll)
    Pacing,      // a wait for the game: up to the start of the last look that missed
    Poll,        // pauses between looks at a step the program chooses
    Capture,     // blocked on the capture of the game
    Step,        // a pause between looks whose length the routine fixes (a find's retry_delay)
};
inline constexpr int kWaitKinds = 6;
const char* wait_kind_name(WaitKind kind);

// The time of one thread (the runner's main thread) split by what it was doing: a stack of
// scopes, the innermost of which gets the time. Cheap enough to stay on: two clock reads per
// scope. Scopes on other threads than the attached one count nothing.
class WaitLedger {
public:
    using TimeSource = std::function<double()>;  // seconds on a monotonic scale
    struct Totals {
        std::array<double, kWaitKinds> seconds{};
        std::array<std::uint64_t, kWaitKinds> entries{};
        std::array<double, kWaitKinds> moved{};  // seconds moved out of each kind into Pacing so far
        double of(WaitKind k) const { return seconds[static_cast<int>(k)]; }
        double total() const;
    };

    explicit WaitLedger(TimeSource now = {});

    // Accounts the calling thread from now on (and starts the whole-time count afresh).
    void attach_this_thread();
    bool accounts_this_thread() const;

    // The totals so far, the running segment included.
    Totals totals() const;
    // Named event counters ("captures", "finds", ...), counted on any thread.
    void count(const std::string& name, std::uint64_t n = 1);
    std::map<std::string, std::uint64_t> counters() const;

    // One line of JSON: the seconds and entries of each kind, the whole time and the counters.
    std::string summary_json() const;

    // A point of the accounted thread's time: the totals then, the seconds of the ledger's clock
    // since the attach, and how many captures had begun.
    struct Mark {
        Totals totals;
        double at = 0;
        std::uint64_t captures = 0;
    };
    Mark mark() const;
    // The point where the latest capture began (the outermost Capture scope).
    Mark capture_began() const;

    // Used by the scopes below.
    WaitKind top() const;
    void push(WaitKind kind);
    void pop();
    // Moves the seconds of each of Poll, Step, Capture and Work counted between the two points
    // into Pacing, less what a wait inside that time has moved already.
    void credit_pacing(const Totals& from, const Totals& to);
    // Keeps a wait that reached its end: its start, the end of its pacing credit and its end, as
    // points of the ledger's clock; the summary gives them in seconds of the system clock.
    void note_wait(double start, double credited_to, double end);

private:
    void settle(double now);  // gives the time since the last switch to the top kind

    TimeSource now_;
    mutable std::mutex mutex_;
    std::thread::id thread_{};
    bool attached_ = false;
    std::vector<WaitKind> stack_;
    double mark_ = 0;
    double started_ = 0;
    double wall_started_ = 0;  // the system clock at the attach
    Totals totals_;
    Mark capture_began_;
    std::uint64_t captures_ = 0;
    std::vector<std::array<double, 3>> waits_;
    std::map<std::string, std::uint64_t> counters_;
};

// The process's ledger (on the steady clock).
WaitLedger& wait_ledger();

// Counts the time of its life as `kind` on the ledger (when on the accounted thread).
class WaitScope {
public:
    explicit WaitScope(WaitKind kind, WaitLedger& ledger = wait_ledger());
    // A sleep: a prescribed pause when the program is at its own work, else the kind around it
    // (a sleep inside a poll is part of the poll).
    static WaitScope sleeping(WaitLedger& ledger = wait_ledger());
    ~WaitScope();
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;
    WaitScope(WaitScope&& other) noexcept;

private:
    WaitLedger* ledger_;
};

// Adds the program's own work during its life (the time counted as work, not its pauses or
// captures), in microseconds, to the counter "<name>_us" and one to "<name>_n" (when on the
// accounted thread): what the own work went to (OCR, matching, input).
class WorkTally {
public:
    explicit WorkTally(const char* name, WaitLedger& ledger = wait_ledger());
    ~WorkTally();
    WorkTally(const WorkTally&) = delete;
    WorkTally& operator=(const WorkTally&) = delete;

private:
    WaitLedger* ledger_;
    const char* name_;
    double start_ = 0;  // work seconds at the start
};

// A wait until the game shows something: call missed() when a look at the game did not find it
// (before the pause to the next look) and reached() when a look found it. The game had taken the
// time up to the start of the last look that missed (the start of its capture, or the miss itself
// for a look without a capture of its own): on reached() that time moves from the poll, step,
// capture and work counts to the game's pacing. The look that missed last, the pause after it and
// the look that found it stay where they were counted: a step when the routine fixes the pause's
// length, else a poll. A wait that never reaches its end keeps its time where it was counted.
class UntilWait {
public:
    explicit UntilWait(WaitLedger& ledger = wait_ledger());
    void missed();
    void reached();

private:
    WaitLedger& ledger_;
    WaitLedger::Mark start_;
    WaitLedger::Mark last_miss_;
    std::uint64_t captures_seen_ = 0;  // captures begun before the last miss (or the start)
    bool any_miss_ = false;
    bool done_ = false;
};

}  // namespace kv::platform
