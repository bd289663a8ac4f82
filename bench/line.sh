#!/usr/bin/env bash
# Production-line benchmark: isp-line updating 8 virtual devices at once
# (isp-sim --baud-throttle, layout 63428) against one station alone, in the
# same run. Prints both wall times, their ratio, and the CPU the line used.
#   goal: 8-station wall time <= 1.10 x the single station's, and the
#   stations (isp-line and its 8 isp) under 30 % of the machine's 2 cores.
# The virtual devices' own CPU is printed apart: they stand in for hardware.
# Usage: bench/line.sh [build-dir] [stations]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ISP_BUILD_DIR:-$root/build}}
stations=${2:-8}
isp=$build/app/isp line=$build/app/isp-line pack=$build/tools/isp-pack sim=$build/tools/isp-sim
for p in "$isp" "$line" "$pack" "$sim"; do [[ -x $p ]] || { echo "missing $p" >&2; exit 1; }; done
cores=$(getconf _NPROCESSORS_ONLN)
work=$(mktemp -d)
simpids=()
stop_sims() { for p in "${simpids[@]}"; do kill "$p" 2>/dev/null; wait "$p" 2>/dev/null || true; done; simpids=(); }
trap 'stop_sims; rm -rf "$work"' EXIT

layout=63428
"$pack" make-image --layout $layout --device 1 --version 2.04 --date 2026-11-20 --seed 7 -o "$work/new.img" >/dev/null
"$pack" make-image --layout $layout --device 1 --version 1.10 --date 2025-03-02 --seed 3 -o "$work/old.img" >/dev/null
"$pack" append --exe "$isp" --out "$work/isp" "$work/new.img" >/dev/null
[[ -f $build/app/isp.ini ]] && cp "$build/app/isp.ini" "$work/"

# Starts n throttled devices that answer at once; sets ports.
start_sims() {
  ports=()
  local i port
  for ((i = 0; i < $1; i++)); do
    "$sim" --code 1 --layout $layout --flash "$work/old.img" --baud-throttle \
      --reply-ms 0 --write-ms 0 --erase-ms 0 --blank-check-ms 0 --ready-mark-ms 0 \
      >"$work/sim$i.out" 2>/dev/null &
    simpids+=($!)
  done
  for ((i = 0; i < $1; i++)); do
    port=
    for _ in $(seq 200); do port=$(head -n1 "$work/sim$i.out" 2>/dev/null || true); [[ -n $port ]] && break; sleep 0.05; done
    [[ -n $port ]] || { echo "isp-sim did not start" >&2; exit 1; }
    ports+=("$port")
  done
}

# CPU ticks (user + system) of the running virtual devices.
sim_ticks() {
  local t=0 p
  for p in "${simpids[@]}"; do
    t=$((t + $(awk '{ print $14 + $15 }' "/proc/$p/stat")))
  done
  echo $t
}

# One line run over n stations: prints "wall cpu simcpu exit".
run_line() {
  start_sims "$1"
  local before after
  before=$(sim_ticks)
  set +e
  /usr/bin/time -f "%e %U %S" -o "$work/time" "$line" --tool "$work/isp" --report "$work/r$1.jsonl" "${ports[@]}" >"$work/line$1.out" </dev/null
  local code=$?
  set -e
  after=$(sim_ticks)
  stop_sims
  read -r wall user sys < <(tail -n1 "$work/time")
  local hz
  hz=$(getconf CLK_TCK)
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }') $(awk -v d=$((after - before)) -v h="$hz" 'BEGIN { print d / h }') $code"
}

read -r wall1 cpu1 sim1 code1 < <(run_line 1)
read -r walln cpun simn coden < <(run_line "$stations")
[[ $code1 -eq 0 && $coden -eq 0 ]] || { echo "a station failed (exit codes $code1, $coden)"; cat "$work/line$stations.out"; }
awk -v w1="$wall1" -v wn="$walln" -v c1="$cpu1" -v cn="$cpun" -v s1="$sim1" -v sn="$simn" -v n="$stations" -v k="$cores" 'BEGIN {
  printf "one station:   wall %.2f s  isp-line+isp CPU %.2f s (%.1f %% of %d cores)  devices %.2f s\n", w1, c1, 100 * c1 / (w1 * k), k, s1
  printf "%d stations:    wall %.2f s  isp-line+isp CPU %.2f s (%.1f %% of %d cores)  devices %.2f s (%.1f %%)\n", n, wn, cn, 100 * cn / (wn * k), k, sn, 100 * sn / (wn * k)
  printf "ratio %.3f (goal <= 1.10); stations CPU %.1f %% (goal < 30 %%)\n", wn / w1, 100 * cn / (wn * k) }'
