#!/usr/bin/env bash
# The run without a window as a production line sees it: every end without a
# result has its exit code and its stderr line; usage errors are refused;
# --help, --version and --list need no display; a signal stops a session in
# progress; piped progress; --log and --report on a real session.
# Arguments: isp isp-pack isp-sim report_fields work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 fields=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

layout=63428
make_keypad_tool $layout
[[ -x $work/isp ]] || fail "isp-pack append did not make an executable"

# check EXPECTED-CODE STDERR-PATTERN COMMAND...: runs the command without a
# display and with stdin not a terminal, checks its exit code and that its
# stderr has a line matching the pattern.
check() {
  local want=$1 pattern=$2; shift 2
  # err stays set after the call: the stderr of the last check.
  err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM timeout 60 "$@" 2>&1 >"$work/out" </dev/null)
  local code=$?
  [[ $code -eq $want ]] || fail "$*: exit code $code, expected $want (stderr: $err)"
  if [[ -n $pattern ]]; then
    grep -qE -- "$pattern" <<<"$err" || fail "$*: stderr '$err' does not match '$pattern'"
  fi
}

# Usage errors and the ways a run ends before a device answers.
check 64 '^isp: "0" is not a port: give a number 1\.\.256 or a device path$' "$work/isp" 0 AUTO --headless
check 64 '"257" is not a port' "$work/isp" 257 AUTO --headless
check 64 '"abc" is not a port' "$work/isp" --headless abc
check 64 '^isp: unknown option --bogus \(isp --help lists them\)$' "$work/isp" 7 AUTO --headless --bogus
check 64 'unknown option --bogus' "$work/isp" --bogus
check 64 '^isp: option --log needs a file name$' "$work/isp" 7 AUTO --headless --log
check 64 'no port given, and no terminal to ask for one' "$work/isp" --headless
check 64 '^isp: --report: cannot open /nonexistent/r.jsonl: No such file or directory$' "$work/isp" /dev/null AUTO --headless --report /nonexistent/r.jsonl
check 64 'no display for the window' "$work/isp" 7 AUTO
check 2 '^isp: cannot open /dev/nonexistent: no such device$' "$work/isp" /dev/nonexistent AUTO --headless --log "$work/open.log"
# The log keeps why the port did not open, stamped like every line.
grep -qE '^[0-9-]{10} [0-9:.]{12}  cannot open /dev/nonexistent: no such device$' "$work/open.log" || fail "log: no open failure cause: $(cat "$work/open.log")"
check 2 '^isp: cannot open /dev/null: not a serial port$' "$work/isp" /dev/null FULLAUTO --headless
check 1 '^isp: no firmware in this executable \(isp-pack append adds some\)$' "$isp" /dev/null AUTO --headless
check 0 '' "$work/isp" -h
grep -q '^Usage: isp' "$work/out" || fail "-h: no usage text"
check 0 '' "$work/isp" --version
grep -q '^isp [0-9]' "$work/out" || fail "--version: no version"
check 0 '' "$work/isp" --list
grep -q 'v2.04' "$work/out" || fail "--list: no program line"
# An executable that carries nothing says so and fails, as a session would.
check 1 '^isp: no programs carried' "$isp" --list
[[ -s $work/out ]] && fail "--list without programs printed: $(cat "$work/out")"
check 0 '' "$work/isp" --ports

# A run without a window loads no Qt library at all (it starts in a few
# milliseconds): the window comes from its module, which a copy of the
# program elsewhere finds too.
if ldd "$work/isp" | grep -qE 'libQt6'; then fail "isp links Qt: $(ldd "$work/isp" | grep -oE 'libQt6[A-Za-z]*' | tr '\n' ' ')"; fi
# (The sanitizer build has no window module: its isp is the headless one.)
if [[ -f $(dirname "$isp")/isp-window.so ]]; then
  code=0
  QT_QPA_PLATFORM=offscreen timeout 60 "$work/isp" /dev/nonexistent FULLAUTO --log "$work/window.log" \
    >/dev/null 2>"$work/window.err" </dev/null || code=$?
  [[ $code -eq 2 ]] || fail "the window on a missing port: exit code $code, expected 2 ($(cat "$work/window.err"))"
  grep -q 'exit code 2 (port could not be opened)' "$work/window.log" || fail "the window's session left no log"
fi

start_sim --code 1 --layout $layout --flash "$work/old.img" --silent
check 3 "^isp: no answer from the device on $port \(check cable, power, entry speed\)$" "$work/isp" "$port" AUTO --headless
grep -q 'Starting ISP mode.*?$' "$work/out" || fail "silent device: no ? after the entry line"

# A signal while the blocks are written: the session stops, the port is
# closed, and the line says the device may be half-written. Piped progress
# shows meanwhile.
start_sim --code 1 --layout $layout --flash "$work/old.img" --write-ms 15
"$work/isp" "$port" AUTO --headless --log "$work/stop.log" --report "$work/stop.jsonl" >"$work/stop.out" 2>"$work/stop.err" </dev/null &
isp_pid=$!
for _ in $(seq 400); do
  grep -q '^Programming  30%' "$work/stop.out" && break
  sleep 0.05
done
grep -qE '^Programming  [0-9]+%  [0-9]+/[0-9]+ blocks  [0-9.]+ kB/s  [0-9:]+ left$' "$work/stop.out" || { cat "$work/stop.out"; fail "piped: no progress line"; }
kill -INT $isp_pid
wait $isp_pid
code=$?
[[ $code -eq 4 ]] || fail "SIGINT: exit code $code, expected 4"
grep -q "^isp: stopped by SIGINT on $port; the device may be left half-written" "$work/stop.err" || fail "SIGINT: $(cat "$work/stop.err")"
grep -qE 'session end: port .*exit code 4 \(update refused or failed\)' "$work/stop.log" || fail "SIGINT: no session end in the log"
# The report says why, and how much was written before the stop.
"$fields" "$work/stop.jsonl" >"$work/stop.fields" || fail "SIGINT: report is not JSON Lines"
grep -qx "1.cause=stopped_by_signal" "$work/stop.fields" || fail "SIGINT: $(grep cause "$work/stop.fields")"
grep -qE '^1.bytes_written=[1-9][0-9]*$' "$work/stop.fields" || fail "SIGINT: $(grep bytes "$work/stop.fields")"

# A device that waits for someone to power it off and on: the wait is named
# on stderr, and --person-wait ends it as Stop does, with its cause.
"$pack" make-image --layout $layout --device 51 --version 2.04 --date 2026-11-20 --seed 7 -o "$work/d51.img" >/dev/null || fail "make-image 51"
"$pack" append --exe "$isp" --out "$work/isp-51" "$work/d51.img" >/dev/null || fail "append 51"
start_sim --code 51 --layout $layout
check 3 '^isp: waiting for someone to act on the device: Power off and next power on the device \(--person-wait 1 s\)$' "$work/isp-51" "$port" AUTO --headless --person-wait 1 --report "$work/person.jsonl"
grep -q '^isp: stopped: nobody acted on the device within --person-wait 1 s$' <<<"$err" || fail "person wait: $err"
grep -q "no answer" <<<"$err" && fail "person wait: $err"
"$fields" "$work/person.jsonl" | grep -qx "1.cause=wait_limit" || fail "person wait: $("$fields" "$work/person.jsonl" | grep cause)"

# Quiet: an update prints nothing but its result line.
start_sim --code 1 --layout $layout --flash "$work/old.img"
check 6 '' "$work/isp" "$port" AUTO --headless -q
[[ $(cat "$work/out") == "$port: device updated (exit code 6)" ]] || fail "quiet: $(cat "$work/out")"

# A region that is no region: an automatic run names it and does nothing.
start_sim --code 1 --layout $layout --flash "$work/old.img"
check 64 '^isp: REG=12=: not a region' "$work/isp" "$port" AUTO REG=12= --headless
grep -q "Starting ISP mode" "$work/out" && fail "bad region: the device was reached"
# The same in the window: named on stderr, nothing done, the usage error's code.
if [[ -f $(dirname "$isp")/isp-window.so ]]; then
  code=0
  QT_QPA_PLATFORM=offscreen timeout 60 "$work/isp" "$port" AUTO REG=12= --log "$work/window-reg.log" \
    >/dev/null 2>"$work/window.err" </dev/null || code=$?
  [[ $code -eq 64 ]] || fail "the window with a bad region: exit code $code, expected 64 ($(cat "$work/window.err"))"
  grep -q '^isp: REG=12=: not a region' "$work/window.err" || fail "the window with a bad region: $(cat "$work/window.err")"
  grep -q "Starting ISP mode" "$work/window-reg.log" && fail "the window with a bad region: the device was reached"
fi

# A boot loader that refuses every command: stderr does not say both that ISP
# mode was not reached and that the device was left in it.
start_sim --code 1 --layout $layout --flash "$work/old.img" --refuse 1000
check 3 "^isp: the boot loader on $port entered ISP mode but did not tell its version" "$work/isp" "$port" AUTO --headless --report "$work/refuse.jsonl"
grep -q "ISP mode not reached" <<<"$err" && fail "refused: $err"
"$fields" "$work/refuse.jsonl" | grep -qx "1.cause=entry_failed" || fail "refused: $("$fields" "$work/refuse.jsonl" | grep cause)"

# A card-bus module needs its card address: with no terminal to ask on and
# no --card-address, the run is a command-line error that names it.
"$pack" make-image --layout $layout --device 14 --version 2.04 --date 2026-11-20 --seed 7 -o "$work/card.img" >/dev/null || fail "make-image 14"
"$pack" append --exe "$isp" --out "$work/isp-card" "$work/card.img" >/dev/null || fail "append 14"
start_sim --code 14 --layout $layout --card-address 3
check 64 '^isp: the card address of the device is needed and there is no terminal to ask for it: give --card-address N\|auto' "$work/isp-card" "$port" AUTO --headless --report "$work/card.jsonl"
"$fields" "$work/card.jsonl" | grep -qx "1.cause=card_address_not_given" || fail "card: $("$fields" "$work/card.jsonl" | grep cause)"

# A whole update with --log and --report, then the same device again.
start_sim --code 1 --layout $layout --flash "$work/old.img"
for want in 6 5; do
  check $want '' "$work/isp" "$port" AUTO --headless --verbose --log "$work/run.log" --report "$work/run.jsonl"
done
"$fields" "$work/run.jsonl" >"$work/fields" || fail "report: not JSON Lines"
expect() { grep -qxF -- "$1" "$work/fields" || { cat "$work/fields"; fail "report: no '$1'"; }; }
expect "records=2"
expect "1.tool=isp"
expect "1.port=$port"
expect "1.device_code=1"
expect "1.boot_loader=1.06"
expect "1.cause=updated"
grep -qE '^1.device_name=[^n]' "$work/fields" || fail "report: no device name"
expect "1.firmware_device_code=1"
expect "1.firmware_file.program=1"
expect "1.firmware_file.payload_length=$layout"
expect "1.firmware_file.version=2.04 2026-11-20"
# The digest is that of the image file the executable carries.
expect "1.firmware_file.sha256=$(sha256sum "$work/new.img" | cut -d' ' -f1)"
expect "1.firmware_after=2.04 2026-11-20"
expect "1.exit_code=6"
expect "1.result=device updated"
expect "1.region=null"
expect "2.exit_code=5"
expect "2.result=device up to date"
expect "2.cause=up_to_date"
expect "2.bytes_written=0"
grep -q '^1.firmware_before=1.10' "$work/fields" || fail "report: firmware before"
grep -qE '^1.bytes_written=[1-9][0-9]*$' "$work/fields" || fail "report: bytes written"
grep -qE '^1.start=20[0-9]{2}-[0-9]{2}-[0-9]{2}T[0-9:.]{12}Z$' "$work/fields" || fail "report: start"
grep -qE '^[0-9-]{10} [0-9:.]{12}  Starting ISP mode' "$work/run.log" || fail "log: no timestamped line"
grep -q 'session end: port .*exit code 6 (device updated)' "$work/run.log" || fail "log: no session end"
grep -qE '^ +[0-9]+\.[0-9]{3} rx ' <<<"$(cat "$work/out")" && fail "verbose trace went to stdout"
echo "headless e2e ok"
