# Shared by the end-to-end scripts (sourced after they set $sim and $work):
# the virtual devices they start are killed on exit, `fail` ends the script
# with a message, `start_sim` starts one isp-sim and sets $port, and the
# settings file beside isp comes along into the work folder.
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Copies isp.ini from beside the given isp into $work, when there is one.
copy_settings() {
  [[ -f $(dirname "$1")/isp.ini ]] && cp "$(dirname "$1")/isp.ini" "$work/"
  return 0
}

# The keypad of the session scripts at layout $1: $work/new.img (2.04, carried
# by $work/isp, made from $isp with isp-pack $pack) and $work/old.img (1.10,
# for a device to update), and the settings beside the copy.
make_keypad_tool() {
  "$pack" make-image --layout "$1" --device 1 --version 2.04 --date 2026-11-20 --seed 7 -o "$work/new.img" >/dev/null || fail "make-image"
  "$pack" make-image --layout "$1" --device 1 --version 1.10 --date 2025-03-02 --seed 3 -o "$work/old.img" >/dev/null || fail "make-image"
  "$pack" append --exe "$isp" --out "$work/isp" "$work/new.img" >/dev/null || fail "append"
  copy_settings "$isp"
}

# Starts a virtual device with the given options; sets $port. Returns 1
# (after showing isp-sim's errors) when it prints no port.
try_start_sim() {
  local out=$work/sim${#pids[@]}.out
  "$sim" "$@" >"$out" 2>"$out.err" &
  pids+=($!)
  port=
  for _ in $(seq 200); do
    port=$(head -n1 "$out" 2>/dev/null)
    [[ -n $port ]] && return 0
    sleep 0.05
  done
  cat "$out.err" >&2
  return 1
}

# The same, ending the script when it fails.
start_sim() {
  try_start_sim "$@" || fail "isp-sim did not print its port"
}

# CTest runs the cases of a script apart (one CTest each, E2E_CASE naming
# the case) so that `ctest -j` spreads them; without E2E_CASE a script runs
# every case. `want NAME` says whether case NAME runs; `cases_done` ends a
# script that was asked for a case it does not have.
cases_run=0
want() {
  [[ -n ${E2E_CASE:-} && $E2E_CASE != "$1" ]] && return 1
  cases_run=$((cases_run + 1))
  return 0
}
cases_done() {
  [[ -z ${E2E_CASE:-} || $cases_run -gt 0 ]] || fail "no case named $E2E_CASE"
}
