#!/usr/bin/env bash
# The full daily run at the game's pace: plays the first pass of the full run ("main") on the
# simulated game in the cloud edition (headless), through the full run's end-to-end test, which
# also checks the game's end state, and the daily routine on the local client under Xvfb. Each
# runner appends its own accounting of the main thread's time (KORVELL_WAIT_LEDGER) and this
# script reports, per front end and as medians over the repeats:
#   whole        the pass, from the runner's start of work to its end
#   prescribed   the routine's fixed pauses (sleeps outside any poll)
#   pacing       the game's own pace: waits until a screen showed, up to the start of the last look
#                that missed
#   step         pauses between looks whose length the routine fixes (a find's retry_delay, the
#                capture's retry), after the last look that missed
#   poll         pauses between looks at a step the runner chooses, after the last look that missed
#   capture      blocked on captures of the game
#   work         the runner's own work (matching, OCR, decoding, input)
#   ratio        whole / (prescribed + pacing + step): the run against what the routine and the
#                game prescribe. The steps are the routine's own fixed pauses (a find sleeps its
#                retry_delay after a miss with attempts left), so they count with its other pauses.
#   ratio, steps as the runner's   whole / (prescribed + pacing): the stricter figure, as the
#                pauses between looks were all counted before steps and polls were told apart
#   pace credit  the waits' pacing by the ledger (up to the start of the last look that missed)
#                beside the game's own event log (up to the first frame painted after the screen
#                changed), and both ratios with the log's figure in place of the ledger's
#   capture/find capture seconds per find that asked for a capture; per whole capture and per
#                look at a part of the page alone (where a screen's template was last found)
#   own work by kind: OCR, template matching, screen detection, input (of which DevTools commands)
# Two cases: "idle", the machine as it is, and "busy", the test and everything it starts held to
# CORES cores (taskset) beside LOAD processes that spin on the same cores, as on a small desktop or
# server at work. Each case prints its own figures and both ratios.
# Not a timed test: run by hand; quote the load averages (printed before and after each pass), and
# compare figures of passes taken under the same conditions.
#
# Usage: bench/full_run_pace.sh [BUILD_DIR] [REPEATS] [cloud|local|both] [CORES] [LOAD] [idle|busy|both]
set -euo pipefail
build=${1:-build}
repeats=${2:-1}
which=${3:-both}
cores=${4:-3}
load=${5:-4}
cases=${6:-both}
tests="$build/tests/kv_e2e_tests"
[ -x "$tests" ] || { echo "no $tests: build the e2e tests first" >&2; exit 2; }
case $cases in idle | busy | both) ;; *) echo "cases: idle, busy or both" >&2; exit 2 ;; esac
available=$(nproc)
if [ "$cores" -lt 1 ] || [ "$cores" -gt "$available" ] || [ "$load" -lt 0 ]; then
    echo "CORES must be 1..$available and LOAD at least 0" >&2
    exit 2
fi
out=$(mktemp -d /tmp/kv-pace.XXXXXX)
spinners=()
stop_load() {
    local pid
    for pid in "${spinners[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${spinners[@]}"; do wait "$pid" 2>/dev/null || true; done
    spinners=()
}
trap 'stop_load; rm -rf "$out"' EXIT
# The cores of the busy case: the last CORES of those this script may use.
pinned="$(( available - cores ))-$(( available - 1 ))"
prefix=()  # what runs the test program: nothing (idle) or taskset (busy)
start_load() {
    local i
    for i in $(seq 1 "$load"); do
        taskset -c "$pinned" sh -c 'while :; do :; done' &
        spinners+=("$!")
    done
}

run() {  # name filter
    local name=$1 filter=$2
    rm -f "$out/$name.jsonl"
    for i in $(seq 1 "$repeats"); do
        local ledger="$out/$name-$i.jsonl"
        echo "load before $name #$i: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
        rm -f "$out/$name-$i.events"
        if ! KORVELL_WAIT_LEDGER="$ledger" KORVELL_SIM_EVENTS="$out/$name-$i.events" "${prefix[@]}" "$tests" --gtest_filter="$filter" >"$out/$name-$i.log" 2>&1; then
            local kept
            kept=$(mktemp /tmp/kv-pace-failed-"$name"-"$i".XXXXXX.log)
            cp "$out/$name-$i.log" "$kept"
            echo "$name #$i: the end-to-end run failed (its whole output: $kept; the end below)" >&2
            tail -40 "$out/$name-$i.log" >&2
            exit 1
        fi
        echo "load after $name #$i: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
        # The first line is the first pass.
        head -1 "$ledger" >>"$out/$name.jsonl"
        # The game's own log of the first pass, where the test kept it.
        if [ -s "$out/$name-$i.events" ]; then
            python3 -c 'import json,sys; print(json.dumps([json.loads(l) for l in open(sys.argv[1]) if l.strip()]))' \
                "$out/$name-$i.events" >>"$out/$name.events"
        else
            echo null >>"$out/$name.events"
        fi
    done
    python3 - "$name" "$out/$name.jsonl" "$out/$name.events" <<'EOF'
import bisect, json, statistics, sys
name, path, events_path = sys.argv[1], sys.argv[2], sys.argv[3]
rows = [json.loads(l) for l in open(path) if l.strip()]
logs = [json.loads(l) for l in open(events_path) if l.strip()]

def log_credit(row, log):
    """The game's pace by its own log: for each wait the ledger kept, the time from its start to
    the moment the game last changed before the wait ended (the first frame painted after the
    last screen change, else the last frame painted), none when nothing changed."""
    screens = sorted(e["time"] for e in log if e["type"] == "screen")
    painted = sorted(e["time"] for e in log if e["type"] == "painted")
    total = 0.0
    for start, _, end in row.get("waits", []):
        i = bisect.bisect_right(screens, end) - 1
        changed = None
        if i >= 0 and screens[i] > start:
            j = bisect.bisect_left(painted, screens[i])
            changed = painted[j] if j < len(painted) and painted[j] <= end else screens[i]
        else:
            j = bisect.bisect_right(painted, end) - 1
            if j >= 0 and painted[j] > start:
                changed = painted[j]
        if changed is not None:
            total += changed - start
    return total

for r, log in zip(rows, logs + [None] * len(rows)):
    r["ledger_credit"] = sum(c - s for s, c, _ in r.get("waits", []))
    if log is not None:
        r["log_credit"] = log_credit(r, log)
def med(f):
    return statistics.median(f(r) for r in rows)
keys = ["whole", "prescribed", "pacing", "step", "poll", "capture", "work"]
print(f"== {name}: {len(rows)} pass(es), medians ==")
for k in keys:
    print(f"  {k:<11}{med(lambda r: r.get(k, 0)):9.1f} s")
print(f"  {'ratio':<11}{med(lambda r: r['whole'] / max(1e-9, r['prescribed'] + r['pacing'] + r.get('step', 0))):9.2f}")
print(f"  ratio, steps as the runner's: {med(lambda r: r['whole'] / max(1e-9, r['prescribed'] + r['pacing'])):.2f}")
finds = med(lambda r: r["counters"].get("finds", 0))
caps = med(lambda r: r["counters"].get("captures", 0))
print(f"  finds {finds:.0f}, captures {caps:.0f}, reused frames {med(lambda r: r['counters'].get('frames_reused', 0)):.0f}, "
      f"OCR runs {med(lambda r: r['counters'].get('ocr_runs', 0)):.0f}, shared {med(lambda r: r['counters'].get('ocr_shared', 0)):.0f}")
print(f"  unchanged pages: files not decoded again {med(lambda r: r['counters'].get('frames_undecoded', 0)):.0f}, "
      f"searches answered from the same pixels {med(lambda r: r['counters'].get('matches_shared', 0)):.0f}")
area_s = lambda r: r["counters"].get("area_look_us", 0) / 1e6
print(f"  capture/find {1000 * med(lambda r: r['capture'] / max(1, r['counters'].get('finds', 0))):.1f} ms, "
      f"capture/capture {1000 * med(lambda r: (r['capture'] - area_s(r)) / max(1, r['counters'].get('captures', 0))):.1f} ms, "
      f"looks at a part {med(lambda r: r['counters'].get('area_looks', 0)):.0f} "
      f"({med(area_s):.1f} s, {1000 * med(lambda r: area_s(r) / max(1, r['counters'].get('area_looks', 0))):.1f} ms each)")
tallies = sorted({k[:-3] for r in rows for k in r["counters"] if k.endswith("_us")})
if tallies:
    print("  own work by kind: " + ", ".join(
        f"{t} {med(lambda r: r['counters'].get(t + '_us', 0) / 1e6):.1f} s ({med(lambda r: r['counters'].get(t + '_n', 0)):.0f})"
        for t in tallies))
with_log = [r for r in rows if "log_credit" in r]
if with_log:
    print(f"  pace credit of the waits: ledger {statistics.median(r['ledger_credit'] for r in with_log):.1f} s, "
          f"the game's event log {statistics.median(r['log_credit'] for r in with_log):.1f} s "
          f"({statistics.median(len(r.get('waits', [])) for r in with_log):.0f} waits)")
    by_log = lambda r: r["pacing"] - r["ledger_credit"] + r["log_credit"]
    print(f"  ratio with the event log's pace: "
          f"{statistics.median(r['whole'] / max(1e-9, r['prescribed'] + by_log(r) + r.get('step', 0)) for r in with_log):.2f}, "
          f"steps as the runner's {statistics.median(r['whole'] / max(1e-9, r['prescribed'] + by_log(r)) for r in with_log):.2f}")
print(f"  DevTools commands sent to the page directly: {med(lambda r: r['counters'].get('devtools_direct', 0)):.0f}")
for r in rows:
    print("  pass:", json.dumps({k: v for k, v in r.items() if k != "waits"}))
EOF
}

passes() {  # case
    echo "#### $1 case: $2" >&2
    case $which in
    cloud | both) run "cloud-$1" 'FullRunE2E.CloudEditionReachesFiveHundredPointsAndCollectsTheTrainingReward' ;;
    esac
    case $which in
    local | both) run "local-$1" 'DailyLocalE2E.*' ;;
    esac
}

if [ "$cases" != busy ]; then
    prefix=()
    passes idle "every core ($available), no added load"
fi
if [ "$cases" != idle ]; then
    prefix=(taskset -c "$pinned")
    start_load
    passes busy "$cores cores ($pinned) beside $load spinning processes"
    stop_load
fi
