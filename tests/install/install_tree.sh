#!/usr/bin/env bash
# `cmake --install BUILD --prefix TREE` gives a tree that works on its own:
# its isp says the build's version, opens its window (offscreen) from the
# tree's own module, reads the tree's settings; the manual pages render, the
# udev rule names the shipped settings' vendor ID, the completion parses.
# Usage: install_tree.sh BUILD SOURCE WORK
set -euo pipefail
build=$1 source=$2 work=$3
fail() { echo "install tree: FAILED: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work"
tree=$work/tree
cmake --install "$build" --prefix "$tree" >"$work/install.log" || fail "cmake --install"

[ "$("$tree/bin/isp" --version)" = "$("$build/app/isp" --version)" ] || fail "isp --version"
for p in isp isp-pack isp-sim; do [ -x "$tree/bin/$p" ] || fail "no bin/$p"; done
module=$(find "$tree/lib" -name isp-window.so)
[ -n "$module" ] || fail "no isp-window.so in the tree"

# The window: nothing carried, so it ends with 1 (without a module: 64).
rc=0
QT_QPA_PLATFORM=offscreen LD_DEBUG=files LD_DEBUG_OUTPUT=$work/ld timeout 60 "$tree/bin/isp" 200 FULLAUTO \
  --verbose >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" -eq 1 ] || { cat "$work/err"; fail "the window ended with $rc, not 1"; }
grep -q "file=$module .*dynamically loaded" "$work"/ld.* || fail "the window did not come from $module"
grep -qx "isp: settings: $tree/etc/isp/isp.ini" "$work/err" || { cat "$work/err"; fail "settings not read from the tree"; }
# ISP_SETTINGS still wins.
printf '[usb]\nvendorId = 04d8\n' >"$work/named.ini"
# (The tree's isp carries no programs: its --list ends with 1.)
ISP_SETTINGS=$work/named.ini "$tree/bin/isp" --headless --list --verbose 2>"$work/err" >/dev/null || [ $? -eq 1 ]
grep -qx "isp: settings: $work/named.ini" "$work/err" || fail "ISP_SETTINGS was not read first"

for page in isp isp-pack isp-sim isp-line; do
  f=$tree/share/man/man1/$page.1.gz
  [ -f "$f" ] || fail "no manual page $page"
  MANWIDTH=80 man -l "$f" 2>"$work/man.err" | grep -q "^NAME" || fail "$page.1 does not render"
  [ ! -s "$work/man.err" ] || { cat "$work/man.err"; fail "$page.1 renders with complaints"; }
done

vendor=$(sed -n '/^\[usb\]/,/^\[/s/^vendorId *= *\([0-9A-Fa-f]\{4\}\).*/\1/p' "$source/resources/isp.ini" | tr A-F a-f)
rule=$tree/lib/udev/rules.d/70-isp.rules
[ "$(grep -c "^SUBSYSTEM==\"\(hidraw\|tty\)\", ATTRS{idVendor}==\"$vendor\", TAG+=\"uaccess\"$" "$rule")" -eq 2 ] ||
  fail "$rule does not give hidraw and tty of vendor $vendor"
# A settings file without a usable vendor ID makes no rule.
for bad in "" "vendorId = 12345" "vendorId = 12g4"; do
  printf '[usb]\n%s\n' "$bad" >"$work/bad.ini"
  if cmake -DINI="$work/bad.ini" -DIN="$source/packaging/70-isp.rules.in" -DOUT="$work/bad.rules" \
      -P "$source/cmake/udev_rule.cmake" >"$work/udev.log" 2>&1; then
    fail "a rule was made from \"$bad\""
  fi
  grep -q "usb/vendorId" "$work/udev.log" || fail "the refusal of \"$bad\" does not name usb/vendorId"
  [ ! -e "$work/bad.rules" ] || fail "a rule file was left for \"$bad\""
done

for c in isp isp-pack isp-sim isp-line; do
  bash -n "$tree/share/bash-completion/completions/$c" || fail "completion $c"
done
grep -q '^Exec=isp$' "$tree/share/applications/isp.desktop" || fail "desktop entry"
[ -f "$tree/share/icons/hicolor/scalable/apps/isp.svg" ] || fail "icon"
echo "install tree: $tree works"
