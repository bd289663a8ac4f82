#!/usr/bin/env bash
# The real isp (headless, automatic mode) against isp-sim with a panel of
# three expanders on a pseudo-terminal: the whole batch (exit code 6 and the
# summary lines, one report record and one log line per expander), then a
# production-line choice that names an address nobody holds (nothing is
# programmed, exit code 3, and stderr says so and nothing else).
# Arguments: isp isp-pack isp-sim report_fields work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 fields=$4 work=$5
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

if want batch; then
log=$(timeout 120 "$work/isp" "$port" AUTO --headless --report "$work/batch.jsonl" --log "$work/batch.log" </dev/null 2>&1)
code=$?
echo "$log"
echo "-- exit code $code"
[[ $code -eq 6 ]] || fail "batch: exit code $code, expected 6"
for a in 0003 0007 000C; do
  grep -q "^0x$a: .* - updated$" <<<"$log" || fail "batch: no summary line for 0x$a"
  grep -q "^  *[0-9]*  \[x\] 0x$a (" <<<"$log" || fail "batch: 0x$a not listed as chosen"
done
[[ $(grep -c "^Verifying  *ok$" <<<"$log") -eq 3 ]] || fail "batch: not three expanders programmed"
# One record per expander: its address, its type and versions as it
# answered, the firmware of its type, and what became of it.
"$fields" "$work/batch.jsonl" >"$work/batch.fields" || fail "batch: report is not JSON Lines"
expect() { grep -qxF -- "$1" "$work/batch.fields" || { cat "$work/batch.fields"; fail "batch report: no '$1'"; }; }
expect "records=3"
i=0
for entry in 3:193:1.02 7:195:1.00 12:201:2.01.007; do
  IFS=: read -r a code before <<<"$entry"
  i=$((i + 1))
  expect "$i.expander_address=$a"
  expect "$i.device_code=$code"
  expect "$i.cause=updated"
  expect "$i.exit_code=6"
  expect "$i.firmware_after=2.04 2026-11-20"
  expect "$i.firmware_file.sha256=$(sha256sum "$work/exp$code.img" | cut -d' ' -f1)"
  grep -q "^$i.firmware_before=$before" "$work/batch.fields" || fail "batch report: $i.firmware_before"
  grep -qE "^$i.bytes_written=[1-9][0-9]*$" "$work/batch.fields" || fail "batch report: $i.bytes_written"
done
# The summary box in the log: one stamped line per expander.
for a in 0003 0007 000C; do
  grep -qE "^[0-9-]{10} [0-9:.]{12}  0x$a: .* - updated$" "$work/batch.log" || { cat "$work/batch.log"; fail "batch log: no stamped summary line of 0x$a"; }
done
grep -vqE '^[0-9-]{10} [0-9:.]{12}  ' "$work/batch.log" && fail "batch log: a line without its stamp: $(grep -vE '^[0-9-]{10} ' "$work/batch.log" | head -1)"
fi

if want missing; then
log=$(timeout 120 "$work/isp" "$port" AUTO --headless --expanders 7,99 </dev/null 2>"$work/missing.err")
code=$?
echo "$log"
cat "$work/missing.err"
[[ $(cat "$work/missing.err") == "isp: --expanders: no expander that can be updated at 0x0063
isp: no expanders chosen on $port; nothing was programmed" ]] || fail "missing address: stderr $(cat "$work/missing.err")"
log+=$(cat "$work/missing.err")
echo "-- exit code $code"
[[ $code -eq 3 ]] || fail "missing address: exit code $code, expected 3"
grep -q "no expander that can be updated at 0x0063" <<<"$log" || fail "missing address: not named"
grep -q "^Programming" <<<"$log" && fail "missing address: something was programmed"
fi
cases_done
exit 0
