#!/usr/bin/env bash
# The full daily run at the game's pace: plays the first pass of the full run ("main") on the
# simulated game in the cloud edition (headless), through the full run's end-to-end test, which
# also checks the game's end state, and the daily routine on the local client under Xvfb. Each
# runner appends its own accounting of the main thread's time (KORVELL_WAIT_LEDGER) and this
# script reports, per front end and as medians over the repeats:
#   whole        the pass, from the runner's start of work to its end
#   prescribed   the routine's fixed pauses (sleeps outside any poll)
#   pacing       the game's own pace: waits until a screen showed, up to the last look that missed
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
#   capture/find capture seconds per find that asked for a capture
#   own work by kind: OCR, template matching, screen detection, input (of which DevTools commands)
# Not a timed test: run by hand, on an idle machine where possible; quote the load averages.
#
# Usage: bench/full_run_pace.sh [BUILD_DIR] [REPEATS] [cloud|local|both]
set -euo pipefail
build=${1:-build}
repeats=${2:-1}
which=${3:-both}
tests="$build/tests/kv_e2e_tests"
[ -x "$tests" ] || { echo "no $tests: build the e2e tests first" >&2; exit 2; }
out=$(mktemp -d /tmp/kv-pace.XXXXXX)
trap 'rm -rf "$out"' EXIT

run() {  # name filter
    local name=$1 filter=$2
    for i in $(seq 1 "$repeats"); do
        local ledger="$out/$name-$i.jsonl"
        echo "load before $name #$i: $(cut -d' ' -f1-3 /proc/loadavg)" >&2
        if ! KORVELL_WAIT_LEDGER="$ledger" "$tests" --gtest_filter="$filter" >"$out/$name-$i.log" 2>&1; then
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
    done
    python3 - "$name" "$out/$name.jsonl" <<'EOF'
import json, statistics, sys
name, path = sys.argv[1], sys.argv[2]
rows = [json.loads(l) for l in open(path) if l.strip()]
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
print(f"  capture/find {1000 * med(lambda r: r['capture'] / max(1, r['counters'].get('finds', 0))):.1f} ms, "
      f"capture/capture {1000 * med(lambda r: r['capture'] / max(1, r['counters'].get('captures', 0))):.1f} ms")
tallies = sorted({k[:-3] for r in rows for k in r["counters"] if k.endswith("_us")})
if tallies:
    print("  own work by kind: " + ", ".join(
        f"{t} {med(lambda r: r['counters'].get(t + '_us', 0) / 1e6):.1f} s ({med(lambda r: r['counters'].get(t + '_n', 0)):.0f})"
        for t in tallies))
print(f"  DevTools commands sent to the page directly: {med(lambda r: r['counters'].get('devtools_direct', 0)):.0f}")
for r in rows:
    print("  pass:", json.dumps(r))
EOF
}

case $which in
cloud | both) run cloud 'FullRunE2E.CloudEditionReachesFiveHundredPointsAndCollectsTheTrainingReward' ;;
esac
case $which in
local | both) run local 'DailyLocalE2E.*' ;;
esac
