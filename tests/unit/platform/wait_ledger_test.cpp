// The accounting of the main thread's time: scopes give the time to the innermost kind, sleeps
// inside a poll stay polls, a wait until the game changed credits the game's pace up to the start
// of the last look that missed, and other threads count nothing.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wait_ledger.h"

namespace kv::platform {
namespace {

struct Ledger {
    double now = 100;
    WaitLedger ledger{[this] { return now; }};
    Ledger() { ledger.attach_this_thread(); }
    double of(WaitKind k) const { return ledger.totals().of(k); }
};

TEST(WaitLedger, InnermostScopeGetsTheTimeAndSleepsTakeTheKindAroundThem) {
    Ledger l;
    l.now += 1;  // own work
    {
        const auto sleep = WaitScope::sleeping(l.ledger);  // a bare sleep is a prescribed pause
        l.now += 2;
    }
    {
        const WaitScope poll(WaitKind::Poll, l.ledger);
        l.now += 0.5;
        {
            const WaitScope capture(WaitKind::Capture, l.ledger);
            l.now += 0.25;
        }
        const auto sleep = WaitScope::sleeping(l.ledger);  // a sleep inside a poll is the poll's
        l.now += 3;
    }
    l.now += 0.125;
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Work), 1.125);
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Prescribed), 2);
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Poll), 3.5);
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Capture), 0.25);
    EXPECT_DOUBLE_EQ(l.ledger.totals().total(), 6.875);
    EXPECT_EQ(l.ledger.totals().entries[static_cast<int>(WaitKind::Prescribed)], 1u);
    EXPECT_EQ(l.ledger.totals().entries[static_cast<int>(WaitKind::Poll)], 2u);
}

// A look: a capture and a little matching, then a pause when it missed (a poll, or a step whose
// length the routine fixes).
void look(Ledger& l, UntilWait& until, bool hit, WaitKind pause = WaitKind::Poll, bool captures = true) {
    if (captures) {
        const WaitScope capture(WaitKind::Capture, l.ledger);
        {
            const WaitScope inner(WaitKind::Capture, l.ledger);  // a capture inside the capture
            l.now += 0.125;
        }
        l.now += 0.125;
    } else {
        l.now += 0.25;  // a frame taken before stands in
    }
    l.now += 0.125;  // matching
    if (hit) {
        until.reached();
        return;
    }
    until.missed();
    const WaitScope between(pause, l.ledger);
    const auto sleep = WaitScope::sleeping(l.ledger);  // the pause's sleep takes its kind
    l.now += 0.5;
}

TEST(WaitLedger, UntilWaitCreditsThePaceUpToTheStartOfTheLastMissOnlyWhenReached) {
    struct Case {
        int misses;
        bool reached;
        double pacing;  // the looks before the last that missed, and the pauses after them
    };
    for (const WaitKind pause : {WaitKind::Poll, WaitKind::Step}) {
        const WaitKind other = pause == WaitKind::Poll ? WaitKind::Step : WaitKind::Poll;
        for (const Case c : {Case{0, true, 0}, Case{1, true, 0}, Case{3, true, 2 * 0.875}, Case{3, false, 0}}) {
            SCOPED_TRACE(std::string(wait_kind_name(pause)) + ", " + std::to_string(c.misses) + " misses, reached " +
                         std::to_string(c.reached));
            Ledger l;
            UntilWait until(l.ledger);
            for (int i = 0; i < c.misses; ++i) look(l, until, false, pause);
            if (c.reached) look(l, until, true, pause);
            const double whole = l.ledger.totals().total();
            EXPECT_DOUBLE_EQ(l.of(WaitKind::Pacing), c.pacing);
            EXPECT_DOUBLE_EQ(whole, c.misses * 0.875 + (c.reached ? 0.375 : 0)) << "time is moved, never made";
            // What was not the game's stays where it was counted: the pause after the last miss, or
            // every pause of a wait that never reached its end.
            const double pauses = c.reached ? (c.misses > 0 ? 0.5 : 0) : c.misses * 0.5;
            EXPECT_DOUBLE_EQ(l.of(pause), pauses);
            EXPECT_DOUBLE_EQ(l.of(other), 0);
            EXPECT_DOUBLE_EQ(l.of(WaitKind::Prescribed), 0);
            // The capture of the last look that missed stays a capture.
            const int looks = c.misses + (c.reached ? 1 : 0);
            const int credited = c.reached && c.misses > 0 ? c.misses - 1 : 0;
            EXPECT_DOUBLE_EQ(l.of(WaitKind::Capture), (looks - credited) * 0.25);
        }
    }
}

TEST(WaitLedger, ALookWithoutACaptureOfItsOwnIsCreditedUpToItsMissAndTheWaitIsKept) {
    Ledger l;
    l.now += 1;  // work before the wait
    UntilWait until(l.ledger);
    look(l, until, false);                          // 0 .. 0.875
    look(l, until, false, WaitKind::Poll, false);   // a reused frame: credited up to its miss
    look(l, until, true);
    // The first look and its pause, and the second look up to its miss.
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Pacing), 0.875 + 0.375);
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Poll), 0.5);
    const std::string json = l.ledger.summary_json();
    const auto at = json.find("\"waits\":[[");
    ASSERT_NE(at, std::string::npos) << json;
    // Seconds of the system clock: the wait began a second after the attach, its credit ended
    // 1.25 s later and it ended 0.875 s after that.
    double start = 0, credited = 0, end = 0;
    ASSERT_EQ(std::sscanf(json.c_str() + at, "\"waits\":[[%lf,%lf,%lf]]", &start, &credited, &end), 3) << json;
    EXPECT_NEAR(credited - start, 1.25, 1e-3);
    EXPECT_NEAR(end - credited, 0.875, 1e-3);
    const double wall = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    EXPECT_NEAR(start, wall, 60) << "on the system clock";
}

TEST(WaitLedger, NestedWaitsMoveTheSameTimeOnce) {
    Ledger l;
    UntilWait outer(l.ledger);
    {
        UntilWait inner(l.ledger);
        look(l, inner, false);
        look(l, inner, false);
        look(l, inner, true);  // credits the first look and its pause (0.875 s)
    }
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Pacing), 0.875);
    // The outer's first look (the inner wait) missed: the game's up to the start of its last
    // capture, the inner's third look; the inner's credit is not moved again.
    outer.missed();
    look(l, outer, true);
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Pacing), 2 * 0.875);
    EXPECT_DOUBLE_EQ(l.ledger.totals().total(), 2 * 0.875 + 2 * 0.375);
}

TEST(WaitLedger, OtherThreadsCountNothingButCountersAndTheSummaryIsOneLineOfJson) {
    Ledger l;
    std::thread([&] {
        const WaitScope poll(WaitKind::Poll, l.ledger);
        l.ledger.count("captures", 2);
    }).join();
    l.now += 1;
    l.ledger.count("finds");
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Poll), 0);
    EXPECT_DOUBLE_EQ(l.of(WaitKind::Work), 1);
    EXPECT_EQ(l.ledger.counters().at("captures"), 2u);
    const std::string json = l.ledger.summary_json();
    EXPECT_EQ(json.find('\n'), std::string::npos);
    EXPECT_NE(json.find("\"whole\":1.000"), std::string::npos) << json;
    EXPECT_NE(json.find("\"step\":0.000,\"step_entries\":0"), std::string::npos) << json;
    EXPECT_NE(json.find("\"counters\":{\"captures\":2,\"finds\":1}"), std::string::npos) << json;
}

TEST(WaitLedger, AWorkTallyCountsOnlyTheOwnWorkInsideItAndNothingOnOtherThreads) {
    Ledger l;
    {
        const WorkTally ocr("ocr", l.ledger);
        l.now += 0.25;  // reading
        {
            const WaitScope capture(WaitKind::Capture, l.ledger);  // not work
            l.now += 1;
        }
        {
            const WorkTally inner("match", l.ledger);  // a tally inside another counts in both
            l.now += 0.125;
        }
        const auto sleep = WaitScope::sleeping(l.ledger);  // not work either
        l.now += 2;
    }
    {
        const WorkTally again("ocr", l.ledger);
        l.now += 0.5;
    }
    std::thread([&] {
        const WorkTally other("ocr", l.ledger);
        l.now += 4;
    }).join();
    const auto counters = l.ledger.counters();
    EXPECT_EQ(counters.at("ocr_us"), 875000u);
    EXPECT_EQ(counters.at("ocr_n"), 2u);
    EXPECT_EQ(counters.at("match_us"), 125000u);
    EXPECT_EQ(counters.at("match_n"), 1u);
}

}  // namespace
}  // namespace kv::platform
