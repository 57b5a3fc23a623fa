/*
 * Splits one thread's elapsed time among kinds of activity and reports it as JSON. Opening or
 * closing a scope first charges the time since the last switch to the innermost open kind, so on a
 * monotonic clock the kinds add up to the time since the attach. A finished wait then shifts part
 * of that time into pacing, which leaves the sum unchanged. Scopes and tallies count nothing until
 * their thread has attached itself.
 */
#include "platform/wait_ledger.h"

#include <algorithm>
#include <chrono>

#include <cstdio>

namespace kv::platform {

namespace {

double steady_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Indexed by the numeric value of WaitKind, so the order must match the enum; the names also
// become JSON keys in the summary.
constexpr std::array<const char*, kWaitKinds> kNames = {"work", "prescribed", "pacing", "poll", "capture", "step"};

}  // namespace

const char* wait_kind_name(WaitKind kind) {
    return kNames[static_cast<std::size_t>(kind)];
}

double WaitLedger::Totals::total() const {
    double sum = 0;
    for (double s : seconds) sum += s;
    return sum;
}

WaitLedger::WaitLedger(TimeSource now) : now_(now ? std::move(now) : TimeSource(steady_seconds)) {}

// Open scopes are forgotten and the times start from zero, but counters_ keeps its values across a
// new attach.
void WaitLedger::attach_this_thread() {
    std::lock_guard lock(mutex_);
    thread_ = std::this_thread::get_id();
    attached_ = true;
    stack_.clear();
    totals_ = {};
    mark_ = started_ = now_();
    wall_started_ = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    capture_began_ = {};
    captures_ = 0;
    waits_.clear();
}

bool WaitLedger::accounts_this_thread() const {
    std::lock_guard lock(mutex_);
    return attached_ && thread_ == std::this_thread::get_id();
}

// The caller must hold mutex_ and call this before changing stack_, or the elapsed time goes to
// the wrong kind.
void WaitLedger::settle(double now) {
    const WaitKind kind = stack_.empty() ? WaitKind::Work : stack_.back();
    totals_.seconds[static_cast<int>(kind)] += std::max(0.0, now - mark_);
    mark_ = now;
}

WaitLedger::Totals WaitLedger::totals() const {
    std::lock_guard lock(mutex_);
    Totals out = totals_;
    // Adds the running segment to the copy, so reading the totals leaves mark_ and the stored
    // seconds untouched.
    if (attached_) {
        const WaitKind kind = stack_.empty() ? WaitKind::Work : stack_.back();
        out.seconds[static_cast<int>(kind)] += std::max(0.0, now_() - mark_);
    }
    return out;
}

WaitLedger::Mark WaitLedger::mark() const {
    Mark m;
    // Taken before the lock below, because totals() locks the same non-recursive mutex.
    m.totals = totals();
    std::lock_guard lock(mutex_);
    m.at = attached_ ? now_() - started_ : 0;
    m.captures = captures_;
    return m;
}

WaitLedger::Mark WaitLedger::capture_began() const {
    std::lock_guard lock(mutex_);
    return capture_began_;
}

WaitKind WaitLedger::top() const {
    std::lock_guard lock(mutex_);
    return stack_.empty() ? WaitKind::Work : stack_.back();
}

void WaitLedger::push(WaitKind kind) {
    std::lock_guard lock(mutex_);
    const double now = now_();
    settle(now);
    // A Capture scope opened inside another one is part of the same capture and leaves the
    // recorded beginning alone.
    if (kind == WaitKind::Capture && std::find(stack_.begin(), stack_.end(), kind) == stack_.end()) {
        capture_began_.totals = totals_;
        capture_began_.at = now - started_;
        capture_began_.captures = ++captures_;
    }
    stack_.push_back(kind);
    ++totals_.entries[static_cast<int>(kind)];
}

void WaitLedger::pop() {
    std::lock_guard lock(mutex_);
    // The stack can be empty here when an attach cleared it while a scope was still open.
    if (stack_.empty()) return;
    settle(now_());
    stack_.pop_back();
}

void WaitLedger::credit_pacing(const Totals& from, const Totals& to) {
    std::lock_guard lock(mutex_);
    double moved = 0;
    // Prescribed is left out, so fixed pauses stay where they were counted.
    for (WaitKind k : {WaitKind::Poll, WaitKind::Step, WaitKind::Capture, WaitKind::Work}) {
        const int i = static_cast<int>(k);
        // The counts as they would be had nothing been moved; a wait inside this one has moved
        // its share already.
        const double counted = (to.seconds[i] + to.moved[i]) - (from.seconds[i] + from.moved[i]);
        // Read from the live totals, since an inner wait may have moved time after `to` was taken.
        // Example: Poll goes from 2 s to 5 s and an inner wait moves 1 s of it, so `to` holds 4 s
        // plus 1 s moved; counted is 3, already is 1, and 2 s move now.
        const double already = totals_.moved[i] - from.moved[i];
        const double share = std::clamp(counted - already, 0.0, totals_.seconds[i]);
        totals_.seconds[i] -= share;
        totals_.moved[i] += share;
        moved += share;
    }
    totals_.seconds[static_cast<int>(WaitKind::Pacing)] += moved;
}

void WaitLedger::note_wait(double start, double credited_to, double end) {
    std::lock_guard lock(mutex_);
    waits_.push_back({start, credited_to, end});
}

void WaitLedger::count(const std::string& name, std::uint64_t n) {
    std::lock_guard lock(mutex_);
    counters_[name] += n;
}

std::map<std::string, std::uint64_t> WaitLedger::counters() const {
    std::lock_guard lock(mutex_);
    return counters_;
}

std::string WaitLedger::summary_json() const {
    const Totals t = totals();
    double whole;
    std::string waits = "[";
    {
        // The lock ends with this block because counters(), called further down, takes it again.
        std::lock_guard lock(mutex_);
        whole = attached_ ? now_() - started_ : 0;
        char w[96];
        for (const auto& [start, credited, end] : waits_) {
            std::snprintf(w, sizeof w, "%s[%.3f,%.3f,%.3f]", waits.size() > 1 ? "," : "", wall_started_ + start,
                          wall_started_ + credited, wall_started_ + end);
            waits += w;
        }
    }
    waits += "]";
    char buf[160];
    std::snprintf(buf, sizeof buf, "{\"whole\":%.3f", whole);
    std::string out = buf;
    for (int i = 0; i < kWaitKinds; ++i) {
        std::snprintf(buf, sizeof buf, ",\"%s\":%.3f,\"%s_entries\":%llu", kNames[i], t.seconds[i], kNames[i],
                      static_cast<unsigned long long>(t.entries[i]));
        out += buf;
    }
    out += ",\"counters\":{";
    bool first = true;
    for (const auto& [name, n] : counters()) {
        out += (first ? "\"" : ",\"") + name + "\":" + std::to_string(n);
        first = false;
    }
    // The waits that reached their end: [start, end of the pacing credit, end] on the system clock.
    return out + "},\"waits\":" + waits + "}";
}

WaitLedger& wait_ledger() {
    static WaitLedger ledger;
    return ledger;
}

// The thread is checked once, here; a null ledger_ makes the destructor skip its pop, which keeps
// pushes and pops paired.
WaitScope::WaitScope(WaitKind kind, WaitLedger& ledger) : ledger_(ledger.accounts_this_thread() ? &ledger : nullptr) {
    if (ledger_) ledger_->push(kind);
}

WaitScope WaitScope::sleeping(WaitLedger& ledger) {
    const WaitKind around = ledger.accounts_this_thread() ? ledger.top() : WaitKind::Work;
    return WaitScope(around == WaitKind::Work ? WaitKind::Prescribed : around, ledger);
}

WaitScope::WaitScope(WaitScope&& other) noexcept : ledger_(other.ledger_) {
    // The moved-from scope must not pop as well, or it would close a scope it does not own.
    other.ledger_ = nullptr;
}

WaitScope::~WaitScope() {
    if (ledger_) ledger_->pop();
}

WorkTally::WorkTally(const char* name, WaitLedger& ledger)
    : ledger_(ledger.accounts_this_thread() ? &ledger : nullptr), name_(name) {
    if (ledger_) start_ = ledger_->totals().of(WaitKind::Work);
}

WorkTally::~WorkTally() {
    if (!ledger_) return;
    // A wait that ends during the tally can move work into pacing and leave less than at the
    // start, hence the floor at zero before the unsigned cast. A gain of 0.0015 s adds 1500.
    const double us = std::max(0.0, ledger_->totals().of(WaitKind::Work) - start_) * 1e6;
    ledger_->count(std::string(name_) + "_us", static_cast<std::uint64_t>(us));
    ledger_->count(std::string(name_) + "_n");
}

UntilWait::UntilWait(WaitLedger& ledger)
    : ledger_(ledger), start_(ledger.mark()), last_miss_(start_), captures_seen_(start_.captures) {}

void UntilWait::missed() {
    // The look that missed began with the latest capture, when one began since the last miss.
    const WaitLedger::Mark began = ledger_.capture_began();
    // With 3 captures seen, a latest capture numbered 4 began after the previous miss, so the
    // credit ends at its start; if the latest is still 3, the look had no capture of its own and
    // the credit ends now.
    last_miss_ = began.captures > captures_seen_ ? began : ledger_.mark();
    captures_seen_ = ledger_.mark().captures;
    any_miss_ = true;
}

void UntilWait::reached() {
    // A look that succeeds at once has no miss to credit up to, and a repeated call must not
    // record the wait twice.
    if (done_ || !any_miss_ || !ledger_.accounts_this_thread()) return;
    done_ = true;
    ledger_.credit_pacing(start_.totals, last_miss_.totals);
    ledger_.note_wait(start_.at, last_miss_.at, ledger_.mark().at);
}

}  // namespace kv::platform
