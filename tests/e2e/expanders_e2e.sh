#!/usr/bin/env bash
# The real isp (headless, automatic mode) against isp-sim with a panel of
# three expanders on a pseudo-terminal: the whole batch (exit code 6 and the
# summary lines), then a production-line choice that names an address
# nobody holds (nothing is programmed, exit code 3).
# Arguments: isp isp-pack isp-sim work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "${BASH_SOURCE[0]}")/e2e_lib.sh"

# The expander set: the firmware of all fifteen types at 2.04.
layout=63428
images=()
for code in $(seq 193 207); do
  "$pack" make-image --layout $layout --device "$code" --version 2.04 --date 2026-11-20 --seed "$code" \
    -o "$work/exp$code.img" >/dev/null || fail "make-image $code"
  images+=("$work/exp$code.img")
done
"$pack" append --exe "$isp" --out "$work/isp" "${images[@]}" >/dev/null || fail "append"
chmod +x "$work/isp"
copy_settings "$isp"

start_sim --layout $layout --expanders 3:193:1.02,7:195,12:201:2.01.007

log=$(timeout 120 "$work/isp" "$port" AUTO --headless </dev/null 2>&1)
code=$?
echo "$log"
echo "-- exit code $code"
[[ $code -eq 6 ]] || fail "batch: exit code $code, expected 6"
for a in 0003 0007 000C; do
  grep -q "^0x$a: .* - updated$" <<<"$log" || fail "batch: no summary line for 0x$a"
  grep -q "^  *[0-9]*  \[x\] 0x$a (" <<<"$log" || fail "batch: 0x$a not listed as chosen"
done
[[ $(grep -c "^Verifying  *ok$" <<<"$log") -eq 3 ]] || fail "batch: not three expanders programmed"
grep -q "not in this build" <<<"$log" && fail "batch: a step is missing"

log=$(timeout 120 "$work/isp" "$port" AUTO --headless --expanders 7,99 </dev/null 2>&1)
code=$?
echo "$log"
echo "-- exit code $code"
[[ $code -eq 3 ]] || fail "missing address: exit code $code, expected 3"
grep -q "no expander that can be updated at 0x0063" <<<"$log" || fail "missing address: not named"
grep -q "^Programming" <<<"$log" && fail "missing address: something was programmed"
exit 0
