#!/usr/bin/env bash
# Installs the Debian packages of build-deb/ (scripts/package.sh makes them)
# on this machine, uses them, removes and purges them, and checks that
# nothing of them is left. Needs root (dpkg). Safe to run twice and from
# several checkouts at once: one run at a time holds the lock; a run that
# was cut short is cleaned up by the next. A machine where an isp package
# was installed by someone else is left alone (the check is skipped).
# Its last line: "package test: installed, used and removed cleanly".
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ISP_DEB_BUILD_DIR:-$root/build-deb}
packages=(isp isp-gui isp-line)
state=/var/lib/isp-package-test
marker=$state/installed-by-test

fail() { echo "package test: FAILED: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qv '^unknown\|not-installed\|config-files' ; }
# dpkg refuses while another dpkg or apt holds its lock: wait for it.
dpkg_retry() {
  local i
  for ((i = 0; i < 60; i++)); do
    if out=$(dpkg "$@" 2>&1); then return 0; fi
    grep -q 'lock' <<<"$out" || { echo "$out" >&2; return 1; }
    sleep 2
  done
  echo "$out" >&2
  return 1
}
purge_ours() {
  dpkg_retry --purge "${packages[@]}" >/dev/null
  rm -f "$marker"
  rmdir "$state" 2>/dev/null || true
}

[ "$(id -u)" -eq 0 ] || { echo "package test: skipped (needs root for dpkg)"; exit 0; }
debs=()
for p in "${packages[@]}"; do
  deb=$(ls "$build/${p}_"*.deb 2>/dev/null | head -n1) || true
  [ -n "$deb" ] || fail "no $p package in $build (scripts/package.sh makes them)"
  debs+=("$deb")
done

# One run at a time, whichever checkout it comes from: the lock is taken on
# dpkg's own folder (dpkg itself locks files inside it, in another way), so
# no lock file is left behind.
exec 9</var/lib/dpkg
flock -w 900 9 || fail "another package test holds the lock on /var/lib/dpkg"

mkdir -p "$state"
if [ -e "$marker" ]; then
  echo "package test: removing what a run that was cut short installed"
  purge_ours
fi
for p in "${packages[@]}"; do
  if installed "$p"; then
    echo "package test: skipped ($p is installed on this machine and not by this test)"
    rmdir "$state" 2>/dev/null || true
    exit 0
  fi
done

# Every file and folder of the packages (absolute paths), to check after
# the purge.
work=$(mktemp -d)
trap 'rm -rf "$work"; [ -e "$marker" ] && purge_ours' EXIT
for deb in "${debs[@]}"; do dpkg-deb -c "$deb" | awk '{print substr($6, 2)}'; done |
  sed 's|/$||' | sort -u >"$work/paths"

touch "$marker"
dpkg_retry -i "${debs[@]}" >"$work/dpkg.log" || { cat "$work/dpkg.log"; fail "dpkg -i"; }
echo "package test: installed ${debs[*]##*/}"

# The programs and their version.
want=$("$build/app/isp" --version)
[ "$(/usr/bin/isp --version)" = "$want" ] || fail "/usr/bin/isp --version says $(/usr/bin/isp --version), not $want"
for p in isp-pack isp-sim isp-line; do
  [ "$("/usr/bin/$p" --version)" = "$p ${want#isp }" ] || fail "$p --version: $("/usr/bin/$p" --version)"
done
[ "$(man -w isp)" = /usr/share/man/man1/isp.1.gz ] || fail "man -w isp: $(man -w isp 2>&1)"
for p in isp-pack isp-sim isp-line; do man -w "$p" >/dev/null || fail "man -w $p"; done

# The window's module and the settings: the window opens offscreen, finds
# that it carries nothing and ends with 1 (without its module: 64).
rc=0
QT_QPA_PLATFORM=offscreen timeout 60 /usr/bin/isp 200 FULLAUTO --verbose >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" -eq 1 ] || { cat "$work/err"; fail "the installed isp's window ended with $rc, not 1"; }
grep -qx 'isp: settings: /etc/isp/isp.ini' "$work/err" || { cat "$work/err"; fail "the installed isp did not read /etc/isp/isp.ini"; }
# A copy carrying firmware, anywhere: it lists its program and opens the
# installed window (a port that does not exist: 2).
/usr/bin/isp-pack make-image --layout 29636 --device 1 --version 2.00 --date 2024-05-01 --seed 2 \
  -o "$work/new.img" >/dev/null
/usr/bin/isp-pack append --exe /usr/bin/isp --out "$work/isp-copy" "$work/new.img" >/dev/null
"$work/isp-copy" --list --headless | grep -q . || fail "the copy lists no program"
rc=0
QT_QPA_PLATFORM=offscreen timeout 60 "$work/isp-copy" 200 FULLAUTO >"$work/out" 2>"$work/err" || rc=$?
[ "$rc" -eq 2 ] || { cat "$work/out" "$work/err"; fail "a copy of the installed isp ended with $rc, not 2"; }

# The udev rule: udev reads it without a complaint, and it names the
# vendor ID of the shipped settings.
rule=/usr/lib/udev/rules.d/70-isp.rules
vendor=$(sed -n '/^\[usb\]/,/^\[/s/^vendorId *= *\([0-9A-Fa-f]\{4\}\).*/\1/p' /etc/isp/isp.ini | tr A-F a-f)
[ "$(grep -c "ATTRS{idVendor}==\"$vendor\", TAG+=\"uaccess\"" "$rule")" -eq 2 ] || fail "$rule does not name vendor $vendor"
if command -v udevadm >/dev/null; then
  udevadm test /sys/class/tty/tty0 >"$work/udev" 2>&1 || true
  grep -q "Reading rules file: $rule" "$work/udev" || fail "udevadm did not read $rule"
  if grep "^$rule:" "$work/udev"; then fail "udevadm finds fault with $rule"; fi
fi

# Removal keeps only the administrator's settings; the purge takes them too.
dpkg_retry -r isp-gui isp-line isp >/dev/null || fail "dpkg -r"
left=$(while read -r p; do if [ -f "$p" ]; then echo "$p"; fi; done <"$work/paths")
[ "$left" = /etc/isp/isp.ini ] || fail "after dpkg -r: ${left:-nothing} left, not /etc/isp/isp.ini"
purge_ours
for p in "${packages[@]}"; do installed "$p" && fail "$p still installed"; done
dpkg-query -W -f='${Status}\n' "${packages[@]}" 2>/dev/null | grep -q config-files && fail "configuration left after the purge"
while read -r p; do
  case $p in
    /etc/isp | /usr/lib/*/isp | /usr/share/doc/isp*) [ ! -e "$p" ] || fail "$p left after the purge" ;;
    *) [ -d "$p" ] || [ ! -e "$p" ] || fail "$p left after the purge" ;;
  esac
done <"$work/paths"
echo "package test: installed, used and removed cleanly"
