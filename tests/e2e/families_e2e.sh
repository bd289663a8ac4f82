#!/usr/bin/env bash
# The real isp (headless, automatic mode) against isp-sim on a pseudo-terminal,
# one device code per entry family: an update (exit code 6), then the same
# device again (5).
# Arguments: isp isp-pack isp-sim work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"
layout=63428
copy_settings "$isp"

# One family: device code, then isp-sim's options for it, then "--", then
# isp's extra options.
family() {
  local code=$1; shift
  want "$code" || return 0
  local sim_opts=() isp_opts=()
  while [[ $# -gt 0 && $1 != -- ]]; do sim_opts+=("$1"); shift; done
  [[ $# -gt 0 ]] && shift
  isp_opts=("$@")
  "$pack" make-image --layout $layout --device "$code" --version 2.04 --date 2026-11-20 --seed 7 -o "$work/$code-new.img" >/dev/null || fail "make-image"
  "$pack" make-image --layout $layout --device "$code" --version 1.10 --date 2025-03-02 --seed 3 -o "$work/$code-old.img" >/dev/null || fail "make-image"
  "$pack" append --exe "$isp" --out "$work/isp-$code" "$work/$code-new.img" >/dev/null || fail "append"
  chmod +x "$work/isp-$code"
  start_sim --code "$code" --layout $layout --flash "$work/$code-old.img" "${sim_opts[@]}"
  for expected in 6 5; do
    log=$(timeout 90 "$work/isp-$code" "$port" AUTO --headless "${isp_opts[@]}" </dev/null)
    rc=$?
    echo "$log"
    echo "-- code $code: exit code $rc"
    [[ $rc -eq $expected ]] || fail "code $code: exit code $rc, expected $expected"
  done
}

# Phrase family: the firmware listens at 9600 bit/s only (the second attempt).
family 12 --entry-baud 9600
# Card bus: the module at address 3, found by the automatic search; another
# module at 5 answers too and is told to be quiet.
family 14 --card-address 3 --card-other 5 -- --card-address auto
# Keypad bus: phrase at 4800 bit/s, then the speed raise to 38400 (a
# pseudo-terminal has no 6400 bit/s for code 21's raise).
family 52 --entry-baud 4800
# Test fixture: the tester hears its entry at 57600 bit/s.
family 17 --entry-baud 57600 --loader-baud 57600
# Seed exchange: code 51, restarted by the user, agrees a key with the tool
# before its ready mark.
family 51 --entry-baud 57600 --loader-baud 57600 --start-in-loader
# Code 40 with an old boot loader: the tool's built-in boot-loader update
# goes in first, the module restarts into boot loader 1.09 by itself, and
# the same session writes the firmware (a classic 32 KB image).
layout=32772
family 40 --entry-baud 19200 --loader-baud 19200 --loader-version 1.06
cases_done
echo "families e2e ok"
