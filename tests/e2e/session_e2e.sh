#!/usr/bin/env bash
# The real isp (headless, automatic mode) against isp-sim on a pseudo-terminal:
# an update (exit code 6), the same device again (5), and a silent device (3).
# Arguments: isp isp-pack isp-sim work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Makes keypad images of a layout, $1-new.img (2.04) and $1-old.img (1.10),
# with any further make-image options, and carries the new one in $work/isp.
make_images() {
  local name=$1 layout=$2; shift 2
  "$pack" make-image --layout "$layout" --device 1 --version 2.04 --date 2026-11-20 --seed 7 "$@" -o "$work/$name-new.img" >/dev/null || fail "make-image"
  "$pack" make-image --layout "$layout" --device 1 --version 1.10 --date 2025-03-02 --seed 3 "$@" -o "$work/$name-old.img" >/dev/null || fail "make-image"
  carry "$name"
}
carry() {
  "$pack" append --exe "$isp" --out "$work/isp" "$work/$1-new.img" >/dev/null || fail "append"
  chmod +x "$work/isp"
}

layout=63428
make_images keypad $layout
[[ -f $(dirname "$isp")/isp.ini ]] && cp "$(dirname "$isp")/isp.ini" "$work/"

# Starts a virtual device with the given options; sets $port.
start_sim() {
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
  fail "isp-sim did not print its port"
}

# Runs isp on $port; sets $code and $log.
run_isp() {
  log=$(timeout 60 "$work/isp" "$port" AUTO --headless)
  code=$?
  echo "$log"
  echo "-- exit code $code"
}

start_sim --code 1 --layout $layout --flash "$work/keypad-old.img"
run_isp
[[ $code -eq 6 ]] || fail "update: exit code $code, expected 6"
grep -q "program successfully updated" <<<"$log" || fail "update: no success line"
grep -q "Starting ISP mode" <<<"$log" || fail "update: no entry line"

run_isp
[[ $code -eq 5 ]] || fail "second run: exit code $code, expected 5"
grep -q "program successfully updated" <<<"$log" && fail "second run: success line shown"

# Every '+' to the key offers after the ready handshake is lost: the session
# goes on with the key last offered.
start_sim --code 1 --layout $layout --flash "$work/keypad-old.img" --refuse-key-offers 4
run_isp
[[ $code -eq 6 ]] || fail "refused key offers: exit code $code, expected 6"

start_sim --code 1 --layout $layout --flash "$work/keypad-old.img" --silent
run_isp
[[ $code -eq 3 ]] || fail "silent device: exit code $code, expected 3"
tail -n1 <<<"$log" | grep -q '?$' || fail "silent device: no ? after the session"
# An option-byte chip with read-out protection off and other option bytes:
# protection goes on, the image's option bytes are written, the update ends 6.
make_images opt 8523 --options 00112233445566
start_sim --code 1 --layout 8523 --flash "$work/opt-old.img" --unprotected --option-bytes 00000000000000
run_isp
[[ $code -eq 6 ]] || fail "option bytes: exit code $code, expected 6"
grep -q "Option registers.*protected" <<<"$log" || fail "option bytes: protection not switched on"
grep -q "written" <<<"$log" || fail "option bytes: not written"
run_isp
[[ $code -eq 5 ]] || fail "option bytes, second run: exit code $code, expected 5"

# A boot loader 5.00 with region G: the region shows and rides on the exit
# code (a shell sees its low byte only: 5 and 6 stay 5 and 6).
carry keypad
start_sim --code 1 --layout $layout --flash "$work/keypad-old.img" --loader-version 5.00 --version-shape Y --region G
run_isp
[[ $code -eq 6 ]] || fail "region: exit code $code, expected 6"
grep -q "5.00 / 0100000000000000 = G" <<<"$log" || fail "region: not shown"

echo "e2e ok"
