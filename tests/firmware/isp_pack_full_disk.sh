#!/usr/bin/env bash
# isp-pack on a full file system: every write fails with the system's reason,
# leaves no file (and no temporary) behind, and an existing target keeps its
# bytes. Needs a small tmpfs, so it runs as root only (skipped otherwise).
# Usage: isp_pack_full_disk.sh ISP-PACK
set -uo pipefail
pack=$1
[[ $(id -u) -eq 0 ]] || { echo "skipped: mounting a tmpfs needs root"; exit 77; }
work=$(mktemp -d)
disk=$work/disk
mkdir -p "$disk"
mount -t tmpfs -o size=256k tmpfs "$disk" 2>/dev/null || { rm -rf "$work"; echo "skipped: no tmpfs"; exit 77; }
trap 'umount "$disk" 2>/dev/null; rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; ls -la "$disk"; exit 1; }

"$pack" make-image --layout 63428 --device 1 --version 1.00 --date 2024-01-01 -o "$work/a.img" >/dev/null ||
  fail "make-image outside the small disk"
cp "$pack" "$work/exe"  # a program larger than the disk

expect_no_space() {  # command...: exit 1, the reason, nothing new on the disk
  local before after err
  before=$(ls -A "$disk" | sort)
  err=$("$@" 2>&1 >/dev/null)
  local rc=$?
  [[ $rc -eq 1 ]] || fail "$* exited $rc"
  [[ $err == *"No space left on device"* ]] || fail "$* said: $err"
  after=$(ls -A "$disk" | sort)
  [[ $before == "$after" ]] || fail "$* left files behind: $after"
}

# A 63 KiB image fits; a second one next to a large executable does not.
expect_no_space "$pack" append --exe "$work/exe" --out "$disk/isp" "$work/a.img"
"$pack" make-image --layout 63428 --device 1 --version 1.00 --date 2024-01-01 -o "$disk/a.img" >/dev/null ||
  fail "make-image on the disk while it has room"
head -c 150000 /dev/zero >"$disk/filler"
expect_no_space "$pack" make-image --layout 63428 --device 1 --version 2.00 --date 2024-01-01 -o "$disk/b.img"
# Replacing a file in place: the old bytes stay when the new ones do not fit.
sum=$(md5sum <"$disk/a.img")
expect_no_space "$pack" make-image --layout 63428 --device 1 --version 2.00 --date 2024-01-01 -o "$disk/a.img"
[[ $(md5sum <"$disk/a.img") == "$sum" ]] || fail "a.img changed"
echo "ok"
