#!/usr/bin/env bash
# isp-line on three virtual devices at once: one is updated, one is up to
# date, one is silent. The line's exit code is the worst (3), its report has
# one record per station, each station keeps its log, and the silent station
# does not hold back the others' results.
# Arguments: isp-line isp isp-pack isp-sim report_fields work-folder
set -uo pipefail
line=$1 isp=$2 pack=$3 sim=$4 fields=$5 work=$6
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

layout=29636
make_keypad_tool $layout

# Each station's virtual device; their ports in order.
ports=()
start_station() {
  start_sim "$@"
  ports+=("$port")
}
start_station --code 1 --layout $layout --flash "$work/old.img"
start_station --code 1 --layout $layout --flash "$work/new.img"
start_station --code 1 --layout $layout --flash "$work/old.img" --silent
name() { local n=${1#/dev/}; echo "${n//\//-}"; }
# The silent station takes a name of its own (NAME=PORT).
updated=$(name "${ports[0]}") same=$(name "${ports[1]}") silent=mute

timeout 120 "$line" --tool "$work/isp" --report "$work/line.jsonl" --log-dir "$work/logs" "${ports[0]}" "${ports[1]}" "mute=${ports[2]}" >"$work/out" 2>"$work/err" </dev/null
code=$?
cat "$work/out"
[[ $code -eq 3 ]] || fail "exit code $code, expected 3 (the silent station's)"

# The firmware the line flashes comes first.
head -n1 "$work/out" | grep -q "^line: flashing .*v2.04" || fail "no firmware line: $(head -n1 "$work/out")"
# Plain lines, each with its station, and every station's result.
grep -q "^$updated  *Programming  [0-9]*%" "$work/out" || fail "no progress line of $updated"
grep -q "^$updated  *result: 6 updated" "$work/out" || fail "$updated not updated"
grep -q "^$same  *result: 5 up to date" "$work/out" || fail "$same not up to date"
grep -q "^$silent  *result: 3 ISP mode not reached" "$work/out" || fail "$silent: no result"
grep -q "^$silent  *isp: no answer from the device" "$work/out" || fail "$silent: no reason"
# Each result is told when its station ends: the silent device gives up
# within seconds, long before the update is done, and its result neither
# waits for the others nor holds them back.
results=$(grep "result:" "$work/out" | awk '{ print $1 }' | tr '\n' ' ')
[[ $results == *"$silent "*"$updated " ]] || fail "results in the order: $results"
grep -q "^ *total  *2  *1" "$work/out" || fail "no totals"
grep -q "^[123] mute  *0  *1  *3 ISP mode not reached" "$work/out" || fail "no numbered summary row of mute"
grep -q "^line: exit code 3" "$work/out" || fail "no line exit code"

# One report for the line: three records, each with its station, in the
# order the stations ended.
"$fields" "$work/line.jsonl" >"$work/fields" || fail "report is not JSON Lines"
grep -qx "records=3" "$work/fields" || fail "report: $(cat "$work/fields")"
grep -qx "3.station=$updated" "$work/fields" || fail "report: the update's record is not last"
grep -qx "3.exit_code=6" "$work/fields" || fail "report: the update's exit code"
for s in "$updated" "$same" "$silent"; do
  grep -q "^[0-9].station=$s$" "$work/fields" || fail "report: no record of $s"
  [[ -s $work/logs/$s.log ]] || fail "no log of $s"
done
grep -q "session end: .*exit code 6" "$work/logs/$updated.log" || fail "log of $updated"

# Mistakes are refused before any station starts.
"$line" --tool "$work/isp" 0 >/dev/null 2>"$work/err0"; [[ $? -eq 64 ]] || fail "port 0 accepted"
grep -q '"0" is not a port' "$work/err0" || fail "port 0: $(cat "$work/err0")"
"$line" --tool "$work/nonexistent" "${ports[0]}" >/dev/null 2>&1; [[ $? -eq 64 ]] || fail "missing tool accepted"
# --version answers; a misused command line is one line and 64.
"$line" --version >"$work/ver" 2>&1; [[ $? -eq 0 ]] || fail "--version: $(cat "$work/ver")"
grep -q "^isp-line [0-9]" "$work/ver" || fail "--version: $(cat "$work/ver")"
for args in "--bogus ${ports[0]}" "" "--mode"; do
  # shellcheck disable=SC2086
  "$line" --tool "$work/isp" $args >/dev/null 2>"$work/err64"; c=$?
  [[ $c -eq 64 ]] || fail "isp-line $args: exit code $c, expected 64"
  [[ $(wc -l <"$work/err64") -eq 1 ]] && grep -q "^isp-line: " "$work/err64" || fail "isp-line $args: $(cat "$work/err64")"
done
# A report FIFO nobody reads, or a folder, is refused at once, before any
# station starts (opening a FIFO without a reader would wait for ever).
mkfifo "$work/fifo"
for target in "$work/fifo:a FIFO with no reader" "$work:Is a directory"; do
  path=${target%%:*} why=${target#*:}
  c=0
  timeout 20 "$line" --tool "$work/isp" --report "$path" "${ports[0]}" >"$work/outr" 2>"$work/errr" </dev/null || c=$?
  [[ $c -eq 64 ]] || fail "--report $path: exit code $c, expected 64 ($(cat "$work/errr"))"
  [[ $(cat "$work/errr") == "isp-line: --report: cannot open $path: $why" ]] || fail "--report $path: $(cat "$work/errr")"
  [[ ! -s $work/outr ]] || fail "--report $path: stations started: $(cat "$work/outr")"
done
# A tool that carries no firmware is refused before any station starts.
"$line" --tool "$isp" "${ports[0]}" >"$work/out1" 2>"$work/err1"; c=$?
[[ $c -eq 1 ]] || fail "a tool without firmware: exit code $c, expected 1"
grep -q "carries no programs" "$work/err1" || fail "a tool without firmware: $(cat "$work/err1")"
[[ ! -s $work/out1 ]] || fail "a tool without firmware started stations: $(cat "$work/out1")"
# A report that cannot be written: the station's result stands, the loss
# is named and the line ends 74.
start_station --code 1 --layout $layout --flash "$work/new.img"
timeout 120 "$line" --tool "$work/isp" --report /dev/full "${ports[-1]}" >"$work/full.out" 2>"$work/full.err" </dev/null
c=$?
[[ $c -eq 74 ]] || fail "--report /dev/full: exit code $c, expected 74 ($(cat "$work/full.err"))"
grep -q "^isp-line: --report /dev/full: cannot write a record" "$work/full.err" || fail "--report /dev/full: $(cat "$work/full.err")"
grep -q "result: 5 up to date" "$work/full.out" || fail "--report /dev/full: no station result"
echo "line e2e ok"
