#!/usr/bin/env bash
# The real isp (headless, automatic mode) against isp-sim on a pseudo-terminal:
# an update (exit code 6), the same device again (5), and a silent device (3).
# Arguments: isp isp-pack isp-sim work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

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
copy_settings "$isp"

# Runs isp on $port; sets $code and $log.
run_isp() {
  log=$(timeout 60 "$work/isp" "$port" AUTO --headless)
  code=$?
  echo "$log"
  echo "-- exit code $code"
}

if want update; then
start_sim --code 1 --layout $layout --flash "$work/keypad-old.img"
run_isp
[[ $code -eq 6 ]] || fail "update: exit code $code, expected 6"
grep -q "program successfully updated" <<<"$log" || fail "update: no success line"
grep -q "Starting ISP mode" <<<"$log" || fail "update: no entry line"

run_isp
[[ $code -eq 5 ]] || fail "second run: exit code $code, expected 5"
grep -q "program successfully updated" <<<"$log" && fail "second run: success line shown"
fi

if want key_offers; then
# Every '+' to the key offers after the ready handshake is lost: the session
# goes on with the key last offered.
start_sim --code 1 --layout $layout --flash "$work/keypad-old.img" --refuse-key-offers 4
run_isp
[[ $code -eq 6 ]] || fail "refused key offers: exit code $code, expected 6"
fi

if want silent; then
start_sim --code 1 --layout $layout --flash "$work/keypad-old.img" --silent
run_isp
[[ $code -eq 3 ]] || fail "silent device: exit code $code, expected 3"
tail -n1 <<<"$log" | grep -q '?$' || fail "silent device: no ? after the session"
fi

if want option_bytes; then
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
fi

if want region; then
# A boot loader 5.00 with region G: the region shows and rides on the exit
# code (a shell sees its low byte only: 5 and 6 stay 5 and 6).
carry keypad
start_sim --code 1 --layout $layout --flash "$work/keypad-old.img" --loader-version 5.00 --version-shape Y --region G
run_isp
[[ $code -eq 6 ]] || fail "region: exit code $code, expected 6"
grep -q "5.00 / 0100000000000000 = G" <<<"$log" || fail "region: not shown"
fi

if want lost_port; then
# The device's port vanishes while the image is written (the virtual device
# killed, as an unplugged adapter): the session ends at once with exit code 4,
# names the port, and says the device may hold a partial image and stays in
# ISP mode. The line keeps exact byte times (--exact-timing, as the session
# benchmark runs it).
carry keypad
start_sim --code 1 --layout $layout --flash "$work/keypad-old.img" --baud-throttle --exact-timing
simpid=${pids[-1]}
"$work/isp" "$port" AUTO --headless >"$work/lost.out" 2>&1 &
isppid=$!
for _ in $(seq 600); do
  grep -q "^Programming" "$work/lost.out" && break
  sleep 0.05
done
grep -q "^Programming" "$work/lost.out" || { cat "$work/lost.out"; fail "lost port: programming never began"; }
sleep 2
kill "$simpid"
killed=$(date +%s%N)
wait "$isppid"; code=$?
took=$(( ($(date +%s%N) - killed) / 1000000 ))
cat "$work/lost.out"
echo "-- exit code $code, ended $took ms after the port went"
[[ $code -eq 4 ]] || fail "lost port: exit code $code, expected 4"
(( took < 3000 )) || fail "lost port: took $took ms to end"
grep -q "port $port lost" "$work/lost.out" || fail "lost port: port not named"
grep -q "the device may hold a partial image" "$work/lost.out" || fail "lost port: no partial image line"
# The log's last line (stderr's "isp:" lines come after it).
grep -v "^isp: " "$work/lost.out" | tail -n1 | grep -q "device left in ISP mode: restart it (power) before trying again" ||
  fail "lost port: last line is not the device's state"
grep -q "Error - try again" "$work/lost.out" && fail "lost port: retried"
grep -q "^isp: port $port lost; the device may be left half-written" "$work/lost.out" ||
  fail "lost port: stderr does not name the lost port and the device's state"
[[ $(grep -c "^isp: " "$work/lost.out") -eq 1 ]] || fail "lost port: more than one line on stderr"
fi

if want damaged; then
# A damaged payload: --list and a headless run name it and why, and end with
# exit code 1 before any session.
[[ -n ${port:-} ]] || start_sim --code 1 --layout $layout --flash "$work/keypad-old.img"
cp "$work/isp" "$work/isp-damaged"
size=$(stat -c %s "$work/isp-damaged")
printf '\x5a' | dd of="$work/isp-damaged" bs=1 seek=$((size - 100)) conv=notrunc status=none
err=$("$work/isp-damaged" --list 2>&1 >/dev/null); code=$?
[[ $code -eq 1 ]] || fail "damaged --list: exit code $code, expected 1"
grep -q "payload 1 (length $layout) is damaged: checksum mismatch" <<<"$err" || fail "damaged --list said: $err"
err=$(timeout 20 "$work/isp-damaged" "$port" AUTO --headless 2>&1 >/dev/null); code=$?
[[ $code -eq 1 ]] || fail "damaged headless: exit code $code, expected 1"
grep -q "is damaged: checksum mismatch" <<<"$err" || fail "damaged headless said: $err"
fi

cases_done
echo "e2e ok"
