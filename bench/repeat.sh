#!/usr/bin/env bash
# The unthrottled 2 MB update (layout 2145860, a device that answers at once)
# N times in a row against a fresh isp-sim each time: prints how many ended
# with exit code 6 and their wall times. Each failure shows the end of the
# tool's output. Goal: every run.
# Usage: bench/repeat.sh [build-dir] [N]   (N default 20)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ISP_BUILD_DIR:-$root/build}}
n=${2:-20}
isp=$build/app/isp pack=$build/tools/isp-pack sim=$build/tools/isp-sim
for p in "$isp" "$pack" "$sim"; do [[ -x $p ]] || { echo "missing $p" >&2; exit 1; }; done
work=$(mktemp -d)
simpid=
trap '[[ -n $simpid ]] && kill $simpid 2>/dev/null; rm -rf "$work"' EXIT

layout=2145860
"$pack" make-image --layout $layout --device 1 --version 2.04 --date 2026-11-20 --seed 7 -o "$work/new.img" >/dev/null
"$pack" make-image --layout $layout --device 1 --version 1.10 --date 2025-03-02 --seed 3 -o "$work/old.img" >/dev/null
"$pack" append --exe "$isp" --out "$work/isp" "$work/new.img" >/dev/null
chmod +x "$work/isp"
[[ -f $build/app/isp.ini ]] && cp "$build/app/isp.ini" "$work/"
ok=0 walls=()
for i in $(seq "$n"); do
  : >"$work/sim.out"
  "$sim" --code 1 --layout $layout --flash "$work/old.img" --reply-ms 0 --ready-mark-ms 20 \
    --write-ms 0 --erase-ms 0 --blank-check-ms 0 >"$work/sim.out" 2>/dev/null &
  simpid=$!
  port=
  for _ in $(seq 200); do port=$(head -n1 "$work/sim.out" 2>/dev/null || true); [[ -n $port ]] && break; sleep 0.05; done
  [[ -n $port ]] || { echo "isp-sim did not start" >&2; exit 1; }
  /usr/bin/time -f "%e" -o "$work/time" "$work/isp" "$port" AUTO --headless >"$work/isp.log" 2>&1
  code=$?
  kill $simpid 2>/dev/null; wait $simpid 2>/dev/null; simpid=
  walls+=("$(tail -n1 "$work/time")")
  if [[ $code -eq 6 ]]; then
    ok=$((ok + 1))
  else
    echo "run $i: exit code $code"
    tail -n3 "$work/isp.log"
  fi
done
echo "layout $layout unthrottled: $ok of $n runs ended 6; walls (s): ${walls[*]}"
[[ $ok -eq $n ]]
