#!/usr/bin/env bash
# Every serial device code of the catalogue (neither USB nor a bus expander)
# entered by the real isp (headless, automatic mode) on isp-sim over a
# pseudo-terminal: an update (exit code 6), then the same device again (5).
# Prints one line per code. By default one code per entry procedure; with
# --all every code.
# Arguments: isp isp-pack isp-sim work-folder [--all]
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4 all=${5:-}
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "$0")/e2e_lib.sh"

# One code per procedure: the speed search, the greeting, the switch
# commands, the modem, the name entries, code 24's text frames, the phrase
# sent byte by byte, the commands followed by 0xFF, the module that
# announces its own ready text, the alternating tries, the boot loader that
# listens without an entry, the clock cycling.
sample="3 7 10 11 19 24 46 50 116 135 139 254"
# The catalogue's codes without the USB modules, the HID devices and the bus
# expanders (199 is entered as a single device on RS-232).
every="1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 21 22 23 24 25 26 27 28 29 30 31 32 33 34 35 36 37 40 41 42
  44 45 46 47 48 49 50 51 52 53 54 55 56 57 58 59 60 61 62 63 64 65 66 67 68 69 70 71 72 73 74 75 76 77 78 79 80 81 82 83
  84 85 86 88 89 90 91 92 93 94 95 97 100 101 102 103 104 109 110 111 112 113 114 115 116 117 118 119 120 121 122 123 124 125 126 127 128 129 132 133 134 135 136 137 139 140 143 146 147 148 149 150 151 152 199 254 255"
codes=$sample
[[ $all == --all ]] && codes=$every

# A small layout keeps each session short; the panels that keep session
# bytes in their image, and code 40 (whose boot-loader update is a classic
# image), use a classic layout.
layout_of() { case $1 in 6|57|40) echo 32772;; *) echo 8523;; esac; }
# The card family asks for the card's address: a production line answers
# it on the command line.
options_of() { case $1 in 14|15|16|20|59|60) echo --card-address auto;; esac; }
# After its first update code 40 runs the boot loader the tool installed.
second_sim_of() { case $1 in 40) echo --loader-version 1.09;; esac; }
# The panels with an encrypted link hold the key the tool's settings give;
# code 51 is entered by the user's power cycle only.
sim_of() {
  case $1 in
    146|147|148|152) echo --secure-key "$(sed -n 's/^secureKey *= *//p' "$work/isp.ini")";;
    51) echo --start-in-loader;;
  esac
}

passed=0 failed=0
for code in $codes; do
  want "$code" || continue
  layout=$(layout_of "$code")
  new=$work/$code-new.img old=$work/$code-old.img
  "$pack" make-image --layout "$layout" --device "$code" --version 2.04 --date 2026-11-20 --seed 7 -o "$new" >/dev/null &&
    "$pack" make-image --layout "$layout" --device "$code" --version 1.10 --date 2025-03-02 --seed 3 -o "$old" >/dev/null &&
    "$pack" append --exe "$isp" --out "$work/isp-$code" "$new" >/dev/null || { echo "code $code: images not made"; failed=$((failed + 1)); continue; }
  chmod +x "$work/isp-$code"
  copy_settings "$isp"
  # An update (6); then a device that already holds the firmware (5).
  start=$(date +%s%N)
  first=1 second=1 log= log2=
  if try_start_sim --code "$code" --layout "$layout" --flash "$old" --erase-ms 50 $(sim_of "$code"); then
    log=$(cd "$work" && timeout 60 "./isp-$code" "$port" AUTO --headless $(options_of "$code") 2>&1); first=$?
    kill "${pids[-1]}" 2>/dev/null
  fi
  if try_start_sim --code "$code" --layout "$layout" --flash "$new" --erase-ms 50 $(sim_of "$code") $(second_sim_of "$code"); then
    log2=$(cd "$work" && timeout 60 "./isp-$code" "$port" AUTO --headless $(options_of "$code") 2>&1); second=$?
    kill "${pids[-1]}" 2>/dev/null
  fi
  took=$((($(date +%s%N) - start) / 100000000))
  if [[ $first -eq 6 && $second -eq 5 ]]; then
    printf 'code %3d: ok (6, then 5) in %d.%d s\n' "$code" $((took / 10)) $((took % 10))
    passed=$((passed + 1))
  else
    printf 'code %3d: FAIL (%d, then %d)\n' "$code" "$first" "$second"
    { echo "$log"; echo "  --"; echo "$log2"; } | sed 's/^/    /' | tail -n 12
    failed=$((failed + 1))
  fi
done
cases_done
echo "$passed updated, $failed failed"
[[ $failed -eq 0 ]]
