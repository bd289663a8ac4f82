#!/usr/bin/env bash
# Builds the Debian packages (isp, isp-gui, isp-line) into build-deb/ (or
# $ISP_DEB_BUILD_DIR) and checks them with lintian. The last lines name the
# packages made. Exits non-zero when the build fails or lintian finds an
# error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ISP_DEB_BUILD_DIR:-$root/build-deb}
jobs=${ISP_JOBS:-$(nproc)}

# Installed under /usr with the settings in /etc; the program must not look
# for its window in this build's folders on the machines it is installed on.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_INSTALL_SYSCONFDIR=/etc -DISP_WINDOW_FROM_BUILD_TREE=OFF -DISP_BUILD_TESTS=OFF \
  -DISP_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$jobs"
rm -f "$build"/*.deb
(cd "$build" && cpack -G DEB >cpack.log 2>&1) || { cat "$build/cpack.log"; exit 1; }

# lintian: errors fail the build; warnings are shown.
status=0
for deb in "$build"/*.deb; do
  lintian --fail-on error --tag-display-limit 0 "$deb" 2>&1 | grep -v "running with root privileges" || status=1
done
((status == 0)) || { echo "package: lintian found errors"; exit 1; }
for deb in "$build"/*.deb; do echo "package: $deb"; done
