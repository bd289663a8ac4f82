#!/usr/bin/env bash
# Outputs that go away or fill up never cut a device's update short: a
# closed stdout (| head), a log FIFO whose reader quits, a FIFO nobody reads,
# a report that cannot be written (a full device, a file-size limit: the
# record is cut back whole, the run ends 74 after the device's result).
# Arguments: isp isp-pack isp-sim report_fields work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 fields=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

layout=63428
make_keypad_tool $layout

# up_to_date: a second run on the same device finds it updated (exit 5).
up_to_date() {
  local code=0
  timeout 60 "$work/isp" "$port" AUTO --headless >/dev/null 2>"$work/again.err" </dev/null || code=$?
  [[ $code -eq 5 ]] || fail "$1: the device was not left updated (second run: $code, $(cat "$work/again.err"))"
}

# stdout closed after the first line: the update runs to its end, isp's own
# status is the session's, stderr says the output went.
start_sim --code 1 --layout $layout --flash "$work/old.img"
timeout 120 "$work/isp" "$port" AUTO --headless 2>"$work/pipe.err" </dev/null | head -n 1 >"$work/pipe.out"
codes=("${PIPESTATUS[@]}")
[[ ${codes[0]} -eq 6 ]] || fail "| head -n 1: isp's status ${codes[0]}, expected 6 ($(cat "$work/pipe.err"))"
grep -qx 'isp: standard output is gone (its reader closed it); the session goes on without it' "$work/pipe.err" ||
  fail "| head -n 1: stderr '$(cat "$work/pipe.err")'"
[[ $(wc -l <"$work/pipe.out") -eq 1 ]] || fail "| head -n 1: $(cat "$work/pipe.out")"
up_to_date "| head -n 1"

# A FIFO nobody reads is refused at once, before anything is printed.
mkfifo "$work/fifo"
code=0
timeout 20 "$work/isp" "$port" AUTO --headless --log "$work/fifo" >"$work/fifo.out" 2>"$work/fifo.err" </dev/null || code=$?
[[ $code -eq 64 ]] || fail "--log FIFO without reader: exit code $code, expected 64"
grep -qx "isp: --log: cannot open $work/fifo: a FIFO with no reader" "$work/fifo.err" || fail "--log FIFO: $(cat "$work/fifo.err")"
code=0
timeout 20 "$work/isp" "$port" AUTO --headless --report "$work/fifo" >/dev/null 2>"$work/fifo.err" </dev/null || code=$?
[[ $code -eq 64 ]] || fail "--report FIFO without reader: exit code $code, expected 64"
code=0
timeout 20 "$work/isp" "$port" AUTO --headless --log "$work" >/dev/null 2>"$work/dir.err" </dev/null || code=$?
[[ $code -eq 64 ]] || fail "--log DIRECTORY: exit code $code, expected 64"

# A log FIFO whose reader quits after one line: the session goes on, the
# exit code is the session's.
start_sim --code 1 --layout $layout --flash "$work/old.img"
head -n 1 "$work/fifo" >"$work/fifo.read" &
reader=$!
for _ in $(seq 100); do [[ -d /proc/$reader ]] && break; sleep 0.02; done
code=0
timeout 120 "$work/isp" "$port" AUTO --headless --log "$work/fifo" >/dev/null 2>"$work/fifo.err" </dev/null || code=$?
wait $reader
[[ $code -eq 6 ]] || fail "--log FIFO whose reader quits: exit code $code, expected 6 ($(cat "$work/fifo.err"))"
grep -qx "isp: --log $work/fifo is gone (its reader closed it); the session goes on without it" "$work/fifo.err" ||
  fail "--log FIFO whose reader quits: stderr '$(cat "$work/fifo.err")'"
up_to_date "--log FIFO"

# A report on a full device: the device is updated, the record's loss is
# named and the run ends 74.
start_sim --code 1 --layout $layout --flash "$work/old.img"
code=0
timeout 120 "$work/isp" "$port" AUTO --headless --report /dev/full >/dev/null 2>"$work/full.err" </dev/null || code=$?
[[ $code -eq 74 ]] || fail "--report /dev/full: exit code $code, expected 74 ($(cat "$work/full.err"))"
grep -qx 'isp: --report /dev/full: cannot write the record of this session: No space left on device' "$work/full.err" ||
  fail "--report /dev/full: stderr '$(cat "$work/full.err")'"
grep -qx "isp: the device's result: exit code 6 (device updated); its record was not written in full: exit code 74" "$work/full.err" ||
  fail "--report /dev/full: no device result on stderr: '$(cat "$work/full.err")'"
up_to_date "--report /dev/full"

# A report that reaches a file-size limit in the middle of a record: the
# file is cut back to the records before it, never left with half a line.
start_sim --code 1 --layout $layout --flash "$work/old.img"
head -c 900 /dev/zero | tr '\0' 'x' >"$work/limit.jsonl"
code=0
(ulimit -f 1; exec timeout 120 "$work/isp" "$port" AUTO --headless --report "$work/limit.jsonl" --log "$work/limit.log") \
  >/dev/null 2>"$work/limit.err" </dev/null || code=$?
[[ $code -eq 74 ]] || fail "report at a size limit: exit code $code, expected 74 ($(cat "$work/limit.err"))"
[[ $(stat -c %s "$work/limit.jsonl") -eq 900 ]] || fail "report at a size limit: $(stat -c %s "$work/limit.jsonl") bytes left, expected 900"
grep -q "^isp: --report $work/limit.jsonl: cannot write the record of this session: File too large$" "$work/limit.err" ||
  fail "report at a size limit: stderr '$(cat "$work/limit.err")'"
# The log hit the same limit: whole lines only.
[[ -z $(tail -c 1 "$work/limit.log") ]] || fail "log at a size limit: last line cut"
up_to_date "report at a size limit"
echo "reliability e2e ok"
