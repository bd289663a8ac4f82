#!/usr/bin/env bash
# Whole HID updates in real time: the tool's session against the in-process
# HID bus, whose modules run on their own thread and answer each message
# after their own delay (1 ms; the erase 1.5 s), as hidapi's reader threads
# deliver. Layout 63428 (495 blocks), a framed module (141) and the plain one
# (138), each found in its boot loader. Prints per module the wall time, the
# floor (the device's own time plus the pauses the session prescribes itself:
# the drains before its text reads and its sleeps), their ratio, and the CPU
# time of the tool's thread.
#   goal: ratio <= 1.05 and tool CPU <= 2 % of wall time
# With --no-wake the bus does not raise the wake-up signal (how HID sessions
# ran before the idle wait included it): for comparison.
# Usage: bench/hid.sh [build-dir] [--no-wake] [--verbose]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ISP_BUILD_DIR:-$root/build}
if [[ $# -gt 0 && $1 != --* ]]; then build=$1; shift; fi
bench=$build/bench/bench_hid
[[ -x $bench ]] || { echo "missing $bench" >&2; exit 1; }
out=$("$bench" "$@" 141 138)
echo "$out"
# The goal, from the figures just printed.
echo "$out" | awk '
  /^hid / {
    n++
    for (i = 1; i <= NF; i++) {
      if ($i == "ratio") ratio = $(i + 1)
      if ($i == "%" && $(i + 1) == "of") cpu = substr($(i - 1), 2)
    }
    if (ratio + 0 > 1.05 || cpu + 0 > 2) bad++
  }
  END {
    if (n == 0) { print "hid: no figures"; exit 1 }
    printf "hid: %d updates, %s\n", n, bad ? "goal missed" : "goal met (ratio <= 1.05, tool CPU <= 2 % of wall)"
    exit bad ? 1 : 0
  }'
