#!/usr/bin/env bash
# Expander batch benchmark: the real tool, headless, updates three expanders
# behind a virtual panel (isp-sim --expanders) on a line that moves bytes no
# faster than 38400 bit/s, and prints the wall time, the tool's CPU time and
# two bounds: the wire time (every byte both ways at 10 bits) and the wire
# time plus the pauses the bus protocol prescribes (ten 0xA4 broadcasts,
# 5.9 s; about 80 ms per presence query).
# Usage: bench/expanders.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-${ISP_BUILD_DIR:-$root/build}}
isp=$build/app/isp pack=$build/tools/isp-pack sim=$build/tools/isp-sim
for p in "$isp" "$pack" "$sim"; do [[ -x $p ]] || { echo "missing $p" >&2; exit 1; }; done
work=$(mktemp -d)
simpid=
trap '[[ -n $simpid ]] && kill $simpid 2>/dev/null; [[ -n ${KEEP:-} ]] || rm -rf "$work"' EXIT

layout=63428
images=()
for code in $(seq 193 207); do
  "$pack" make-image --layout $layout --device "$code" --version 2.04 --date 2026-11-20 --seed "$code" \
    -o "$work/exp$code.img" >/dev/null
  images+=("$work/exp$code.img")
done
"$pack" append --exe "$isp" --out "$work/isp" "${images[@]}" >/dev/null
chmod +x "$work/isp"
[[ -f $build/app/isp.ini ]] && cp "$build/app/isp.ini" "$work/"

# Expanders that answer at once: the wall time is the line, the protocol's
# pauses and the tool's own overhead.
"$sim" --layout $layout --expanders 3:193:1.02,7:195:1.00,12:201:2.01 --baud-throttle \
  --reply-ms 0 --write-ms 0 --erase-ms 0 --blank-check-ms 0 --verbose >"$work/sim.out" 2>"$work/sim.trace" &
simpid=$!
port=
for _ in $(seq 200); do port=$(head -n1 "$work/sim.out" 2>/dev/null || true); [[ -n $port ]] && break; sleep 0.05; done
[[ -n $port ]] || { echo "isp-sim did not start" >&2; exit 1; }
set +e
/usr/bin/time -f "%e %U %S" -o "$work/time" "$work/isp" "$port" AUTO --headless >"$work/isp.log"
code=$?
set -e
kill $simpid 2>/dev/null; wait $simpid 2>/dev/null || true; simpid=
read -r wall user sys < <(tail -n1 "$work/time")
[[ $code -eq 6 ]] || { echo "batch failed (exit code $code):" >&2; cat "$work/isp.log" >&2; }
# The tool's own speed only: the expanders' boot loaders note speeds of their
# own that never reach the tool's line.
read -r wiretime bytes queries duplex < <(awk '
  /tool.s line speed/ { speed = $NF }
  /presence query/ { q++ }
  ($2 == "rx" || $2 == "tx") && $3 != "frame" { n = 0; for (i = 1; i <= NF; i++) if ($i ~ /^[0-9A-F][0-9A-F]$/) n++;
                if (speed > 0) { t += n * 10 / speed; if ($2 == "rx") r += n * 10 / speed; else x += n * 10 / speed }
                bytes += n }
  END { printf "%.3f %d %d %.3f\n", t, bytes, q, (r > x ? r : x) }' "$work/sim.trace")
awk -v w="$wall" -v u="$user" -v s="$sys" -v t="$wiretime" -v b="$bytes" -v q="$queries" -v c="$code" -v d="$duplex" 'BEGIN {
  cpu = u + s; pauses = 5.9 + 0.08 * q
  printf "3 expanders, layout 63428, 38400 bit/s: exit %d  wall %.2f s  tool CPU %.2f s (%.1f %% of wall)\n", c, w, cpu, (w > 0 ? 100 * cpu / w : 0)
  printf "  bytes %d, wire bound both ways %.2f s, busier direction alone %.2f s\n", b, t, d
  printf "  busier direction + the protocol pauses (ten 0xA4 broadcasts, %d presence queries of 80 ms) %.2f s (ratio %.3f)\n",
         q, d + pauses, (d + pauses > 0 ? w / (d + pauses) : 0) }'
