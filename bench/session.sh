#!/usr/bin/env bash
# Whole-session benchmark: updates a virtual device (isp-sim) with the real
# tool, headless, and prints the wall time, the tool's CPU time and context
# switches, and the ratio of wall time to the wire-time lower bound (every
# byte both ways at 10 bits, at the line speed in force when it went over the
# line) and to the session's floor: the wire bound plus the waits the
# protocol itself prescribes.
#   1. layout 63428 through --baud-throttle (the line runs at the tool's speed),
#      median of 3 runs; goal: floor ratio <= 1.01, tool CPU < 1 % of wall time
#   2. layout 2145860 without throttle and with a device that answers at
#      once (no block, erase or blank-check time): goal < 5 s wall time
# Usage: bench/session.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ISP_BUILD_DIR:-$root/build}}
isp=$build/app/isp pack=$build/tools/isp-pack sim=$build/tools/isp-sim
for p in "$isp" "$pack" "$sim"; do [[ -x $p ]] || { echo "missing $p" >&2; exit 1; }; done
work=$(mktemp -d)
simpid=
trap '[[ -n $simpid ]] && kill $simpid 2>/dev/null; rm -rf "$work"' EXIT

# One update: layout, device code, extra isp-sim options. Prints the figures.
bench() {
  local layout=$1 code=$2; shift 2
  "$pack" make-image --layout "$layout" --device "$code" --version 2.04 --date 2026-11-20 --seed 7 -o "$work/new.img" >/dev/null
  "$pack" make-image --layout "$layout" --device "$code" --version 1.10 --date 2025-03-02 --seed 3 -o "$work/old.img" >/dev/null
  "$pack" append --exe "$isp" --out "$work/isp" "$work/new.img" >/dev/null
  chmod +x "$work/isp"
  [[ -f $build/app/isp.ini ]] && cp "$build/app/isp.ini" "$work/"
  "$sim" --code "$code" --layout "$layout" --flash "$work/old.img" --verbose "$@" >"$work/sim.out" 2>"$work/sim.trace" &
  simpid=$!
  local port=
  for _ in $(seq 200); do port=$(head -n1 "$work/sim.out" 2>/dev/null || true); [[ -n $port ]] && break; sleep 0.05; done
  [[ -n $port ]] || { echo "isp-sim did not start" >&2; exit 1; }
  set +e
  # The wall time to the microsecond (time's own %e has 10 ms steps); it
  # includes starting time itself, about a millisecond.
  local t0=$EPOCHREALTIME
  /usr/bin/time -f "%e %U %S %w %c" -o "$work/time" "$work/isp" "$port" AUTO --headless >"$work/isp.log"
  local code_=$?
  local t1=$EPOCHREALTIME
  set -e
  kill $simpid 2>/dev/null; wait $simpid 2>/dev/null || true; simpid=
  read -r _ user sys vcs ics < <(tail -n1 "$work/time")
  local wall
  wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
  [[ $code_ -eq 6 ]] || { echo "update failed (exit code $code_):" >&2; cat "$work/isp.log" >&2; }
  # Wire time: bytes heard and said by the device at the speed then in force.
  # Also the bound of a line that carries both directions at once: the
  # busier direction alone.
  local wire
  wire=$(awk '
    /line speed/ { for (i = 1; i <= NF; i++) if ($i ~ /^[0-9]+$/) speed = $i }
    # Only the bytes on the line: "rx frame" lines repeat decoded frames.
    ($2 == "rx" || $2 == "tx") && $3 != "frame" { n = 0; for (i = 1; i <= NF; i++) if ($i ~ /^[0-9A-F][0-9A-F]$/) n++;
                  if (speed > 0) { t += n * 10 / speed; if ($2 == "rx") r += n * 10 / speed; else x += n * 10 / speed }
                  bytes += n }
    END { printf "%.3f %d %.3f", t, bytes, (r > x ? r : x) }' "$work/sim.trace")
  read -r wiretime bytes duplex <<<"$wire"
  awk -v l="$layout" -v w="$wall" -v u="$user" -v s="$sys" -v t="$wiretime" -v b="$bytes" -v c="$code_" -v d="$duplex" \
      -v p="${ISP_BENCH_PRESCRIBED_S:-0}" -v vcs="$vcs" -v ics="$ics" 'BEGIN {
    cpu = u + s
    printf "layout %-8s exit %d  wall %.3f s  tool CPU %.3f s (%.2f %% of wall)  context switches %d  bytes %d\n", l, c, w, cpu, (w > 0 ? 100 * cpu / w : 0), vcs + ics, b
    printf "  wire bound both ways %.2f s (ratio %.3f); busier direction alone %.2f s (ratio %.3f)\n",
           t, (t > 0 ? w / t : 0), d, (d > 0 ? w / d : 0)
    if (p > 0) printf "  floor (wire bound + %.3f s of prescribed waits) %.3f s (ratio %.4f; goal <= 1.01: %s; CPU goal < 1 %%: %s)\n",
                      p, t + p, w / (t + p), (w / (t + p) <= 1.01 ? "met" : "missed"), (cpu < 0.01 * w ? "met" : "missed") }' \
    | tee -a "$work/figures"
}

# Runs bench three times and prints the run with the median wall time.
median_of_3() {
  local runs=()
  for i in 1 2 3; do
    : >"$work/figures"
    bench "$@" >/dev/null
    runs+=("$(sed -n 1p "$work/figures" | sed 's/.*wall \([0-9.]*\) s.*/\1/') $i")
    cp "$work/figures" "$work/figures.$i"
  done
  local pick
  pick=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p | cut -d' ' -f2)
  echo "  walls: $(printf '%s\n' "${runs[@]}" | sort -n | cut -d' ' -f1 | tr '\n' ' ')s; the median run:"
  cat "$work/figures.$pick"
}

echo "== layout 63428, --baud-throttle, median of 3 (goal: floor ratio <= 1.01, CPU < 1 %)"
# A device that answers at once: wall time is then the line plus the tool's
# own overhead (a real device adds its erase and write times on top). The
# line keeps exact byte times (--exact-timing): otherwise isp-sim's own
# wake-ups, tens to hundreds of microseconds late on a virtual machine, add
# about 0.15 s over a thousand answers, and that is not the tool's. The
# prescribed waits of this session: the 100 ms drain after opening, the
# 200 ms wake-up pause (its first 15 ms overlap the seven wake-up bytes still
# on the line at 4800 bit/s) and four 60 ms drains before the version and tag
# reads. The ready mark comes at once too: on a throttled line it follows the
# entry phrase's last byte, long after the tool has dropped stale input, so
# the unthrottled cases' 20 ms (device time the floor does not hold) is not
# needed here.
ISP_BENCH_PRESCRIBED_S=0.525 median_of_3 63428 1 --baud-throttle --exact-timing --reply-ms 0 --ready-mark-ms 0 --write-ms 0 --erase-ms 0 --blank-check-ms 0
echo "== layout 63428, --baud-throttle, the device's default erase, write and reply times"
bench 63428 1 --baud-throttle
echo "== layout 2145860, unthrottled (goal: wall < 5 s)"
bench 2145860 1 --reply-ms 0 --ready-mark-ms 20 --write-ms 0 --erase-ms 0 --blank-check-ms 0
# The other large layout, unthrottled too.
echo "== layout 1266868, unthrottled"
bench 1266868 1 --reply-ms 0 --ready-mark-ms 20 --write-ms 0 --erase-ms 0 --blank-check-ms 0
