#!/usr/bin/env bash
# isp-line killed (SIGKILL) while its two stations are writing their devices:
# each isp child loses the reader of its output in the middle of the update,
# goes on to its end all the same (its log ends with the session's end,
# exit code 6) and leaves its device updated (a second run finds it up to
# date), instead of dying of the closed pipe.
# Arguments: isp-line isp isp-pack isp-sim work-folder
set -uo pipefail
line=$1 isp=$2 pack=$3 sim=$4 work=$5
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

layout=29636
make_keypad_tool $layout

# Devices that take bytes no faster than their line: the writing lasts a few
# seconds, so the kill falls in the middle of it.
start_sim --code 1 --layout $layout --flash "$work/old.img" --baud-throttle
port_a=$port
start_sim --code 1 --layout $layout --flash "$work/old.img" --baud-throttle
port_b=$port

mkfifo "$work/out"
"$line" --tool "$work/isp" --log-dir "$work/logs" "a=$port_a" "b=$port_b" >"$work/out" 2>"$work/err" </dev/null &
line_pid=$!
pids+=("$line_pid")
# Both stations under way: each has shown its first "Programming" line.
seen=""
exec 3<"$work/out"
while IFS= read -r -t 60 l <&3; do
  echo "$l" >>"$work/out.seen"
  case $l in
    "a "*Programming*) [[ $seen == *a* ]] || seen+=a ;;
    "b "*Programming*) [[ $seen == *b* ]] || seen+=b ;;
  esac
  [[ ${#seen} -eq 2 ]] && break
done
[[ ${#seen} -eq 2 ]] || fail "the stations did not both start writing: $(cat "$work/out.seen" 2>/dev/null)"
children=$(pgrep -P "$line_pid")
[[ $(wc -w <<<"$children") -eq 2 ]] || fail "isp-line runs $(wc -w <<<"$children") isp children, expected 2"
kill -KILL "$line_pid"
wait "$line_pid" 2>/dev/null
# Nothing reads isp-line's output any more; the children's pipes to it are
# closed now.
exec 3<&-

# Each orphaned isp runs to its own end.
for c in $children; do
  timeout 120 tail --pid="$c" -f /dev/null || fail "isp $c did not end within 120 s"
done
for s in a b; do
  log=$work/logs/$s.log
  grep -q "session end: port .*exit code 6 (device updated), cause updated$" "$log" ||
    fail "station $s did not run to its end: $(tail -n 5 "$log")"
  # It was still writing when isp-line went: its log goes on past that.
  grep -q "Verifying" "$log" || fail "station $s: no verify in its log"
done

# Both devices hold the new firmware.
for p in "$port_a" "$port_b"; do
  code=0
  timeout 60 "$work/isp" "$p" AUTO --headless >/dev/null 2>"$work/again.err" </dev/null || code=$?
  [[ $code -eq 5 ]] || fail "$p: the device was not left updated (second run: $code, $(cat "$work/again.err"))"
done
echo "line killed e2e ok"
