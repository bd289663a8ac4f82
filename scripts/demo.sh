#!/usr/bin/env bash
# The tool's main job without hardware: builds, packs a keypad firmware into
# a copy of isp, starts the virtual device as that keypad holding older
# firmware, and updates it headless (exit code 6); a second run finds it up
# to date (exit code 5). Extra arguments go to both runs of isp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ISP_BUILD_DIR:-$root/build}
if [[ -z "${ISP_SKIP_BUILD:-}" ]]; then
  "$root/scripts/deps.sh"
  # The demo needs the tool, the packer and the virtual device only;
  # scripts/test.sh builds the tests, fuzz replayers and benchmarks.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "${ISP_JOBS:-$(nproc)}" --target isp isp-pack isp-sim
fi
pack=$build/tools/isp-pack
sim=$build/tools/isp-sim
[[ -x $sim ]] || { echo "demo: $sim is missing (the virtual device is not built)" >&2; exit 1; }
work=$(mktemp -d)
simpid=
cleanup() {
  [[ -n $simpid ]] && kill "$simpid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

layout=63428
"$pack" make-image --layout $layout --device 1 --version 2.04 --date 2026-11-20 --seed 7 \
  -o "$work/keypad-2.04.img" >/dev/null
"$pack" make-image --layout $layout --device 1 --version 1.10 --date 2025-03-02 --seed 3 \
  -o "$work/keypad-1.10.img" >/dev/null
"$pack" append --exe "$build/app/isp" --out "$work/isp" "$work/keypad-2.04.img" >/dev/null
cp "$build/app/isp.ini" "$work/" 2>/dev/null || true
chmod +x "$work/isp"

echo "== programs carried"
"$work/isp" --list

# The keypad with its older firmware, on a pseudo-terminal.
"$sim" --code 1 --layout $layout --flash "$work/keypad-1.10.img" >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
for _ in $(seq 100); do
  port=$(head -n1 "$work/sim.out" 2>/dev/null || true)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n ${port:-} ]] || { echo "demo: the virtual device did not start" >&2; cat "$work/sim.err" >&2; exit 1; }
echo "== virtual keypad on $port"

run() {
  echo "== isp $port AUTO --headless $*"
  set +e
  "$work/isp" "$port" AUTO --headless "$@"
  local code=$?
  set -e
  echo "== exit code $code"
  return $code
}
first=0; run "$@" || first=$?
second=0; run "$@" || second=$?
if [[ $first -eq 6 && $second -eq 5 ]]; then
  echo "== demo ok: updated (6), then up to date (5)"
else
  echo "== demo: expected exit codes 6 then 5, got $first then $second" >&2
  exit 1
fi
