#!/usr/bin/env bash
# The command lines of isp-pack and isp-sim: a usage error is one line on
# stderr and exit code 64, --version exits 0; isp-pack never writes a copy
# over one of its images (by the same name or through a link) and appends
# only to a program; isp --list names a program whose tag names no device in one line.
# Arguments: isp isp-pack isp-sim work-folder
set -uo pipefail
isp=$1 pack=$2 sim=$3 work=$4
rm -rf "$work" && mkdir -p "$work"
source "$(dirname "$0")/e2e_lib.sh"

# Runs a command; its exit code in $rc, stderr in $err.
run() {
  "$@" >"$work/out" 2>"$work/err"
  rc=$?
  err=$(cat "$work/err")
}

# A usage error: exit 64, one line on stderr that contains the given text.
usage_error() {
  local want=$1
  shift
  run "$@"
  [[ $rc -eq 64 ]] || fail "$*: exit $rc, expected 64 ($err)"
  [[ $(wc -l <"$work/err") -eq 1 ]] || fail "$*: stderr is not one line: $err"
  grep -qF -- "$want" <<<"$err" || fail "$*: stderr \"$err\" does not name \"$want\""
}

# ---- Usage errors and --version ----
for program in "$pack" "$sim"; do
  name=$(basename "$program")
  run timeout 10 "$program" --version
  [[ $rc -eq 0 ]] || fail "$name --version: exit $rc"
  grep -q "^$name " "$work/out" || fail "$name --version printed: $(cat "$work/out")"
  usage_error "--bogus" timeout 10 "$program" --bogus
done
usage_error "a subcommand is required" "$pack"
usage_error "--layout is required" "$pack" make-image --version 1.00 --date 2024-01-01 -o "$work/x.img"
usage_error "File does not exist" "$pack" list "$work/no-such-file"
usage_error "--code" timeout 10 "$sim" --code
usage_error '"x" is not a number' timeout 10 "$sim" --code x
usage_error "need --expanders" timeout 10 "$sim" --expander-late 3
echo "usage errors: one line and 64; --version 0"

# ---- isp-pack never writes a copy over one of its images ----
"$pack" make-image --layout 29636 --device 1 --version 2.00 --date 2024-05-01 --seed 2 \
  -o "$work/new.img" >/dev/null || fail "make-image"
cp "$isp" "$work/isp-copy"
cp "$work/new.img" "$work/keep.img"
ln -s keep.img "$work/keep-link"
ln "$work/keep.img" "$work/keep-hard"
check_untouched() {
  cmp -s "$work/isp-copy" "$isp" || fail "$1: the executable changed"
  cmp -s "$work/keep.img" "$work/new.img" || fail "$1: the image changed"
}
usage_error "is the image" "$pack" append --exe "$work/isp-copy" --out "$work/keep.img" "$work/keep.img"
check_untouched "--out equal to an image"
usage_error "is the image" "$pack" append --exe "$work/isp-copy" --out "$work/keep-link" "$work/keep.img"
check_untouched "--out a symbolic link to an image"
usage_error "is the image" "$pack" append --exe "$work/isp-copy" --out "$work/keep-hard" "$work/keep.img"
check_untouched "--out a hard link to an image"
usage_error "is the image" "$pack" resource "$work/keep.img" -o "$work/keep-link"
check_untouched "resource -o its own image"
echo "--out over an image: refused (64), nothing changed"

# ---- isp-pack appends only to a program ----
printf 'release notes\n' >"$work/notes.txt"
run "$pack" append --exe "$work/notes.txt" --out "$work/notes-isp" "$work/new.img"
[[ $rc -eq 1 ]] || fail "append to a text: exit $rc, expected 1"
grep -q "notes.txt is not an executable" <<<"$err" || fail "append to a text said: $err"
[[ -e $work/notes-isp ]] && fail "append to a text left $work/notes-isp"
run "$pack" append --exe "$work/new.img" --out "$work/img-isp" "$work/new.img"
[[ $rc -eq 1 ]] || fail "append to an image: exit $rc, expected 1"
echo "append to a file that is no program: refused (1), nothing written"

# ---- isp --list on a program whose tag names no device ----
"$pack" make-image --layout 29636 --format 0 --version 1.00 --date 2024-05-01 --seed 3 \
  -o "$work/untagged.img" >/dev/null || fail "untagged image"
"$pack" append --exe "$isp" --out "$work/isp-two" "$work/new.img" "$work/untagged.img" >/dev/null ||
  fail "append two"
run "$work/isp-two" --list </dev/null
[[ $rc -eq 0 ]] || fail "--list: exit $rc ($err)"
[[ $(wc -l <"$work/out") -eq 2 ]] || fail "--list printed $(wc -l <"$work/out") lines: $(head -c 400 "$work/out")"
grep -q "^ 1: .* v2.00" "$work/out" || fail "--list: no line of program 1: $(cat "$work/out")"
grep -qx " 2: ??? (the program names no device)" "$work/out" || fail "--list: program 2 is: $(sed -n 2p "$work/out")"
grep -q "Choose device" "$work/out" "$work/err" && fail "--list asked for a device"
echo "isp --list: a program naming no device is one line"
