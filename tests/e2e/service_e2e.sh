#!/usr/bin/env bash
# The steps after an update that talk to the device's firmware, with the real
# isp (headless) against isp-sim on a pseudo-terminal: the default settings
# of a code-12 panel restored on FULLAUTODEFAULT, and the serial number of a
# code-118 module written on SetSN=n with the service marker of the test's own
# settings file, then read back.
# Arguments: isp isp-pack isp-sim work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "$0")/e2e_lib.sh"

# An update (6) of a device that holds an older firmware.
run_update() {
  local code=$1 layout=$2
  shift 2
  "$pack" make-image --layout "$layout" --device "$code" --version 2.09 --date 2026-11-20 --seed 7 \
    -o "$work/$code-new.img" >/dev/null || fail "image for $code"
  "$pack" make-image --layout "$layout" --device "$code" --version 1.10 --date 2025-03-02 --seed 3 \
    -o "$work/$code-old.img" >/dev/null || fail "old image for $code"
  "$pack" append --exe "$isp" --out "$work/isp-$code" "$work/$code-new.img" >/dev/null ||
    fail "isp for $code"
  chmod +x "$work/isp-$code"
  start_sim --code "$code" --layout "$layout" --flash "$work/$code-old.img" --erase-ms 50 "${sim_options[@]}"
  log=$(cd "$work" && ISP_SETTINGS="$work/service.ini" timeout 120 "./isp-$code" "$port" "$@" --headless 2>&1)
  rc=$?
}

# The service marker: a file holding the access code the settings name.
printf 'open-sesame' >"$work/service.key"
cat >"$work/service.ini" <<INI
[service]
markerFile = $work/service.key
accessCode = open-sesame
INI

# Code 12: the defaults restored without a question.
sim_options=()
run_update 12 8523 FULLAUTODEFAULT
[[ $rc -eq 6 ]] || { echo "$log"; fail "code 12: exit $rc, expected 6"; }
grep -Eq '^Restoring default settings +ok$' <<<"$log" || { echo "$log"; fail "code 12: defaults not restored"; }
echo "code 12: defaults restored (6)"

# Code 118: serial number 77 written without a dialog, read back and shown.
sim_options=(--serial 4660 --guard 305419896)
run_update 118 8523 AUTO SetSN=77
[[ $rc -eq 6 ]] || { echo "$log"; fail "code 118: exit $rc, expected 6"; }
grep -Eq '^Writing serial number +ok$' <<<"$log" || { echo "$log"; fail "code 118: not written"; }
grep -Eq 'SN = 77$' <<<"$log" || { echo "$log"; fail "code 118: 77 not read back"; }
grep -q 'program successfully updated' <<<"$log" || { echo "$log"; fail "code 118: no success line"; }
echo "code 118: serial number 77 written and read back (6)"

# SetSN alone asks for the number: with no terminal to ask on, the update
# stands (written and verified) and stderr says the number could not be
# asked for.
sim_options=(--serial 4660 --guard 305419896)
run_update 118 8523 AUTO SetSN
[[ $rc -eq 4 ]] || { echo "$log"; fail "code 118 SetSN: exit $rc, expected 4"; }
grep -q '^isp: the new firmware was written and verified on .*; the serial number could not be asked for' <<<"$log" || { echo "$log"; fail "code 118 SetSN: no cause on stderr"; }
grep -q 'update refused or failed' <<<"$log" && { echo "$log"; fail "code 118 SetSN: says the update failed"; }
echo "code 118 with SetSN and no terminal: written, the number not asked for (4)"

# A serial-number write the device never acknowledges: the update stands,
# the exit code is 4, and stderr and the report say what became of the
# number and of the firmware.
sim_options=(--serial 4660 --guard 305419896 --serial-write-unanswered)
rm -f "$work/sn.jsonl"
run_update 118 8523 AUTO --report "$work/sn.jsonl" SetSN=77
note='firmware updated and verified; serial number 77 not written (the device did not acknowledge it)'
[[ $rc -eq 4 ]] || { echo "$log"; fail "code 118 write unanswered: exit $rc, expected 4"; }
grep -qx "isp: $note" <<<"$log" || { echo "$log"; fail "code 118 write unanswered: not named on stderr"; }
record=$(cat "$work/sn.jsonl")
grep -qF "\"serial_number_note\":\"$note\"" <<<"$record" || fail "code 118 write unanswered: report $record"
grep -qF '"cause":"serial_number_failed"' <<<"$record" || fail "code 118 write unanswered: cause in $record"
grep -qF '"firmware_after":"2.09' <<<"$record" || fail "code 118 write unanswered: firmware_after in $record"
echo "code 118 with a serial-number write unanswered: updated, the number not written (4)"

# Without the marker SetSN=77 would only read the number: an automatic run
# says so and does nothing (64), so a script never believes it was set.
printf 'wrong' >"$work/service.key"
run_update 118 8523 AUTO SetSN=77
[[ $rc -eq 64 ]] || { echo "$log"; fail "code 118 SetSN without marker: exit $rc, expected 64"; }
grep -q '^isp: SetSN=77: the service marker file is missing, so the serial number is only read$' <<<"$log" || { echo "$log"; fail "code 118 SetSN without marker: not named"; }
grep -q 'Starting ISP mode' <<<"$log" && { echo "$log"; fail "code 118 SetSN without marker: the device was reached"; }
echo "code 118 with SetSN=77 and without the marker: refused before anything (64)"
# An update without SetSN only shows the number.
run_update 118 8523 AUTO
[[ $rc -eq 6 ]] || { echo "$log"; fail "code 118 without marker: exit $rc, expected 6"; }
grep -q 'Writing serial number' <<<"$log" && { echo "$log"; fail "code 118 without marker: written"; }
grep -Eq 'SN = 4660$' <<<"$log" || { echo "$log"; fail "code 118 without marker: 4660 not shown"; }
echo "code 118 without the marker: 4660 shown, nothing written (6)"
