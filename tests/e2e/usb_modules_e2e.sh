#!/usr/bin/env bash
# USB serial modules with the real isp (headless) against isp-sim: code 43
# behind `isp-sim --link`, whose port goes away after its switch command and
# comes back on a fresh pseudo-terminal under the same name (an update, 6;
# then, once the module has restarted on USB after the end command, the
# same device again, 5); isp-sim's link refused over a regular file and
# removed when it is stopped; and the modules that finish an update by
# themselves ("run", "rdy") through the "Waiting for end of programming"
# pass (6, then 5); code 99, whose boot loader starts on its boot phrase at
# 19200 bit/s (6, then 5).
# Arguments: isp isp-pack isp-sim work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "$0")/e2e_lib.sh"
copy_settings "$isp"

# A small layout keeps each session short.
layout=8523
make_tool() {
  local code=$1
  "$pack" make-image --layout $layout --device "$code" --version 2.04 --date 2026-11-20 --seed 7 \
    -o "$work/$code-new.img" >/dev/null || fail "image for $code"
  "$pack" make-image --layout $layout --device "$code" --version 1.10 --date 2025-03-02 --seed 3 \
    -o "$work/$code-old.img" >/dev/null || fail "old image for $code"
  "$pack" append --exe "$isp" --out "$work/isp-$code" "$work/$code-new.img" >/dev/null ||
    fail "isp for $code"
  chmod +x "$work/isp-$code"
}
run_tool() {
  log=$(cd "$work" && timeout 60 "./isp-$1" "$port" AUTO --headless 2>&1)
  rc=$?
}
# Waits (at most 10 s) until isp-sim's trace ($1) holds $2 lines about the
# USB bus.
wait_bus_lines() {
  for _ in $(seq 200); do
    [[ $(grep -c 'USB bus' "$1") -ge $2 ]] && return 0
    sleep 0.05
  done
  return 1
}

# ---- Code 43 behind a link ----
if want code43; then
make_tool 43
link=$work/usb-port
start_sim --code 43 --layout $layout --flash "$work/43-old.img" --erase-ms 50 \
  --link "$link" --usb-gone-ms 1000 --verbose
trace=$work/sim0.out.err
[[ $port == "$link" ]] || fail "code 43: isp-sim printed $port, not its link"
[[ -L $link && -c $link ]] || fail "code 43: $link is no link to a terminal"
run_tool 43
[[ $rc -eq 6 ]] || { echo "$log"; fail "code 43: exit $rc, expected 6"; }
grep -q 'program successfully updated' <<<"$log" || { echo "$log"; fail "code 43: no success line"; }
# The switch command took the port away once, and it came back.
grep -q 'left the USB bus' "$trace" || fail "code 43: the port never went away"
# The end command restarts the module on USB: gone and back again.
wait_bus_lines "$trace" 4 || { grep 'USB bus' "$trace"; fail "code 43: no restart after the end command"; }
[[ -c $link ]] || fail "code 43: $link not back"
run_tool 43
[[ $rc -eq 5 ]] || { echo "$log"; fail "code 43: second run exit $rc, expected 5"; }
echo "code 43: the port went and came back by name (6, then 5)"
kill "${pids[-1]}"
for _ in $(seq 100); do [[ -L $link ]] || break; sleep 0.05; done
[[ -L $link ]] && fail "the link outlived isp-sim"
echo "the link is removed when isp-sim is stopped"
fi

# ---- Something else where the link would go ----
if want link_refused; then
echo keep >"$work/not-a-link"
"$sim" --code 43 --link "$work/not-a-link" >/dev/null 2>"$work/refused.err"
rc=$?
[[ $rc -eq 64 ]] || fail "--link over a file: exit $rc, expected 64"
grep -q 'exists and is not a symbolic link' "$work/refused.err" || { cat "$work/refused.err"; fail "--link over a file: no reason"; }
[[ $(cat "$work/not-a-link") == keep ]] || fail "--link over a file: the file changed"
echo "--link over a regular file: refused (64), the file untouched"
fi

# ---- Code 99: the boot phrase at 19200 bit/s ----
# Its firmware does not answer the version query at 115200 bit/s; the boot
# phrase at 19200 starts its boot loader ('?', then "ISP-Ready"), and the
# session goes on without the ready handshake (6; then the new firmware
# takes the phrase again, 5).
if want code99; then
make_tool 99
start_sim --code 99 --layout $layout --flash "$work/99-old.img" --erase-ms 50 --verbose
trace=$work/sim0.out.err
run_tool 99
[[ $rc -eq 6 ]] || { echo "$log"; fail "code 99: exit $rc, expected 6"; }
grep -q 'program successfully updated' <<<"$log" || { echo "$log"; fail "code 99: no success line"; }
grep -q 'boot phrase' "$trace" || fail "code 99: the boot phrase never reached the module"
run_tool 99
kill "${pids[-1]}"
[[ $rc -eq 5 ]] || { echo "$log"; fail "code 99: second run exit $rc, expected 5"; }
echo "code 99: the boot phrase started the boot loader (6, then 5)"
fi

# ---- Modules that finish by themselves ----
# 121 says "run" on its port when done, 26 says "rdy" through the link.
for code in 121 26; do
  want "$code" || continue
  make_tool "$code"
  start_sim --code "$code" --layout $layout --flash "$work/$code-old.img" --erase-ms 50
  run_tool "$code"
  kill "${pids[-1]}"
  [[ $rc -eq 6 ]] || { echo "$log"; fail "code $code: exit $rc, expected 6"; }
  grep -Eq '^Waiting for end of programming +ok$' <<<"$log" ||
    { echo "$log"; fail "code $code: the wait did not end by the module's word"; }
  grep -q 'program successfully updated' <<<"$log" || { echo "$log"; fail "code $code: no success line"; }
  start_sim --code "$code" --layout $layout --flash "$work/$code-new.img" --erase-ms 50
  run_tool "$code"
  kill "${pids[-1]}"
  [[ $rc -eq 5 ]] || { echo "$log"; fail "code $code: second run exit $rc, expected 5"; }
  echo "code $code: finished the update by itself (6, then 5)"
done
cases_done
