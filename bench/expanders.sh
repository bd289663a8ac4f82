#!/usr/bin/env bash
# Expander batch benchmark: the real tool, headless, updates three expanders
# behind a virtual panel (isp-sim --expanders) on a line that moves bytes no
# faster than 38400 bit/s, and prints the wall time, the tool's CPU time and
# the floor of the batch on the half-duplex bus: every byte both ways at 10
# bits (requests and replies cannot overlap), plus the session's own drains
# (the ten 0xA4 broadcasts' 5.9 s among them; the tool reports their total
# with --verbose), plus 80 ms for each presence query nobody answers (the
# wait runs until fewer than 200 of its 280 ms are left). The bytes sent
# inside a drain or an unanswered query's wait (the broadcasts, those
# queries) are counted once, in the pause. The older figure, the busier
# direction alone plus the broadcasts and 80 ms for every query, is printed
# too, named for what it is: it is no bound (it leaves out the replies).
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
/usr/bin/time -f "%e %U %S" -o "$work/time" "$work/isp" "$port" AUTO --headless --verbose \
  >"$work/isp.log" 2>"$work/isp.trace"
code=$?
set -e
kill $simpid 2>/dev/null; wait $simpid 2>/dev/null || true; simpid=
read -r wall user sys < <(tail -n1 "$work/time")
[[ $code -eq 6 ]] || { echo "batch failed (exit code $code):" >&2; cat "$work/isp.log" >&2; }
drains=$(awk '/^isp: drains / { print $3 / 1000 }' "$work/isp.trace")
[[ -n $drains ]] || { echo "the tool did not report its drains" >&2; exit 1; }
# The tool's own speed only: the expanders' boot loaders note speeds of their
# own that never reach the tool's line. A presence query is unanswered when
# the tool's next bytes come before any answer.
read -r wiretime bytes queries duplex unanswered inpause < <(awk '
  function wire(n) { return speed > 0 ? n * 10 / speed : 0 }
  /tool.s line speed/ { speed = $NF }
  /presence query/ { q++; pending = 1; qbytes = last }
  ($2 == "rx" || $2 == "tx") && $3 != "frame" {
    n = 0; for (i = 1; i <= NF; i++) if ($i ~ /^[0-9A-F][0-9A-F]$/) n++
    t += wire(n); if ($2 == "rx") r += wire(n); else x += wire(n)
    bytes += n
    if ($2 == "tx") pending = 0
    if ($2 == "rx") {
      if (pending) { u++; inpause += wire(qbytes) }
      pending = 0; last = n
      if (n == 1 && $3 == "A4") inpause += wire(1)
    }
  }
  END { if (pending) { u++; inpause += wire(qbytes) }
        printf "%.3f %d %d %.3f %d %.3f\n", t, bytes, q, (r > x ? r : x), u, inpause }' "$work/sim.trace")
awk -v w="$wall" -v u="$user" -v s="$sys" -v t="$wiretime" -v b="$bytes" -v q="$queries" -v c="$code" \
    -v d="$duplex" -v dr="$drains" -v un="$unanswered" -v ip="$inpause" 'BEGIN {
  cpu = u + s; floor = t - ip + dr + 0.08 * un; old = d + 5.9 + 0.08 * q
  printf "3 expanders, layout 63428, 38400 bit/s: exit %d  wall %.2f s  tool CPU %.2f s (%.1f %% of wall)\n", c, w, cpu, (w > 0 ? 100 * cpu / w : 0)
  printf "  bytes %d both ways %.2f s, drains %.2f s, %d of %d presence queries unanswered (80 ms each)\n", b, t, dr, un, q
  printf "  floor %.2f s (every byte both ways, the drains, the unanswered queries; %.2f s of bytes inside them counted once): ratio %.3f\n",
         floor, ip, (floor > 0 ? w / floor : 0)
  printf "  not a bound, for comparison with older figures: busier direction alone %.2f s + broadcasts 5.9 s + 80 ms per query = %.2f s (ratio %.3f)\n",
         d, old, (old > 0 ? w / old : 0) }'
