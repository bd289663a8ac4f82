#!/usr/bin/env bash
# The Windows build: cross-compiles isp.exe (window and headless), its
# window module and the tests with mingw-w64 (posix threads, static
# runtime) against a Qt and a hidapi built once for mingw from Debian's own
# sources (scripts/windows_deps.sh, cached outside the tree), then under
# wine: runs the unit and widget tests, renders the window and its dialogs
# to PNGs, updates the virtual device over an emulated COM port (isp-sim on
# a pseudo-terminal linked as COM5) in the window and headless (exit code 6,
# then 5), and lists the HID devices wine's HID services report. Last, the
# release archive: build-win/isp-windows-<version>.zip with SHA256SUMS.
# Its last line:
#   windows: N passed, M failed; e2e A then B; window e2e C then D; shots K; hid enumerated H
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" windows

native=${ISP_BUILD_DIR:-$root/build}
win=${ISP_WIN_BUILD_DIR:-$root/build-win}
jobs=${ISP_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$win"

# Qt and hidapi for mingw: built on the first run, reused afterwards.
deps=$(ISP_DEPS_JOBS=${ISP_DEPS_JOBS:-$jobs} "$root/scripts/windows_deps.sh" all)
qt=$(sed -n 's/^qt=//p' <<<"$deps")
hidapi=$(sed -n 's/^hidapi=//p' <<<"$deps")

# The build machine's isp-pack (it makes the built-in loader image and the
# test images) and isp-sim.
if [ ! -f "$native/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$native" -j "$jobs" --target isp-pack isp-sim

# GoogleTest from the source Debian ships, built once per build folder.
gtest=$win/gtest-install
if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$win/gtest-build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
  cmake --build "$win/gtest-build" -j "$jobs"
  cmake --install "$win/gtest-build" >/dev/null
fi

# The JSON library is header-only: its headers alone, from the build machine.
json=$win/json-include
mkdir -p "$json"
ln -sfn /usr/include/nlohmann "$json/nlohmann"

# Warnings are errors here as in the native test build. Release at -O2, the
# level of the native build (RelWithDebInfo): at -O3 GCC 12 warns inside
# libstdc++'s vector::insert about bounds the code never reaches (sim/hid_bus.cpp
# and two test tables), which -O2 does not.
cmake -S "$root" -B "$win/isp" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DISP_WITH_QT=ON -DISP_BUILD_BENCH=OFF -DISP_WERROR=ON \
  -DCMAKE_FIND_ROOT_PATH="$qt;$hidapi" -DCMAKE_PREFIX_PATH="$qt;$hidapi" \
  -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
  -DISP_NATIVE_PACK="$native/tools/isp-pack" -DGTest_DIR="$gtest/lib/cmake/GTest" \
  -DISP_JSON_INCLUDE_DIR="$json" >/dev/null
cmake --build "$win/isp" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$win/isp/CMakeCache.txt")

# The release folder: isp.exe, its window module, the Qt DLLs and plugins it
# loads (the platform plugin and the native style), the settings, the
# Windows text and the checksums of them all.
release=$win/isp-windows-$version
rm -rf "$release" && mkdir -p "$release/platforms" "$release/styles"
cp "$win/isp/app/isp.exe" "$win/isp/app/isp-window.dll" "$release/"
for dll in Qt6Core Qt6Gui Qt6Widgets; do cp "$qt/bin/$dll.dll" "$release/"; done
cp "$qt/plugins/platforms/qwindows.dll" "$release/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$release/styles/"
cp "$root/resources/isp.ini" "$release/"
sed 's/$/\r/' "$root/docs/windows.md" >"$release/README-windows.txt"
(cd "$release" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort |
  xargs sha256sum >SHA256SUMS)

# The window draws on a virtual X server of its own; the wine prefix lives
# in the build folder (scripts/wine_env.sh).
exec 4>"$win/xvfb.display"
Xvfb -displayfd 4 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfbpid=$!
exec 4>&-
for _ in $(seq 100); do [ -s "$win/xvfb.display" ] && break; sleep 0.05; done
export DISPLAY=:$(head -n1 "$win/xvfb.display")
simpid=
cleanup() {
  [[ -n $simpid ]] && kill "$simpid" 2>/dev/null
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfbpid" 2>/dev/null || true
}
trap cleanup EXIT
source "$root/scripts/wine_env.sh"

# Unit and widget tests: every GoogleTest program, and the fuzz corpus replayers.
passed=0 failed=0
run_test() {
  (cd "$(dirname "$exe")" && QT_QPA_PLATFORM=offscreen timeout 600 wine "$exe" "${args[@]}") \
    >"$log" 2>&1 && rc=0 || rc=$?
}
while IFS= read -r exe; do
  name=$(basename "$exe" .exe)
  [[ $name == isp_screenshots || $name == hid_enumerate ]] && continue
  log=$win/$name.log
  args=()
  case $name in
    *_fuzz) args=("$root/tests/fuzz/corpus/${name%_fuzz}") ;;
    *) args=(--gtest_brief=1) ;;
  esac
  run_test
  # A program cut off by the wine server (the server went away under it) has
  # not run its tests: it runs once more, and the first log is kept.
  if ((rc != 0)) && grep -q '^wine client error' "$log"; then
    echo "windows: $name was cut off by the wine server; running it again"
    cp "$log" "$log.cut"
    run_test
  fi
  if [[ $name == *_fuzz ]]; then
    if ((rc == 0)); then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAILED: $name"; fi
    continue
  fi
  p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  f=$(sed -n 's/^\[  FAILED  \] \([0-9]*\) test.*/\1/p' "$log" | tail -n1)
  passed=$((passed + ${p:-0}))
  failed=$((failed + ${f:-0}))
  if ((rc != 0)); then
    [[ -n $f ]] || failed=$((failed + 1))
    echo "FAILED: $name (exit $rc)"
    grep -E '^\[  FAILED  \]|Failure|error' "$log" | head -n 20 || true
  fi
done < <(find "$win/isp/tests" -name '*.exe' | sort)

# The window and each dialog as the windows platform draws them under wine
# (what scripts/screenshot.sh --windows does on a display of its own).
shots_dir=$win/shots
rm -rf "$shots_dir" && mkdir -p "$shots_dir"
(cd "$win/isp/tests/app" && timeout 300 wine ./isp_screenshots.exe "$(winepath -w "$shots_dir")") \
  >"$win/shots.log" 2>&1 || { echo "FAILED: isp_screenshots"; tail -n 20 "$win/shots.log"; }
shots=$(find "$shots_dir" -name '*.png' | wc -l)

# End to end: the release's isp.exe, with a payload appended, updates isp-sim
# on COM5 headless and in the window, and then finds it up to date.
work=$win/e2e
rm -rf "$work" && cp -r "$release" "$work"
pack=$native/tools/isp-pack sim=$native/tools/isp-sim
"$pack" make-image --layout 63428 --device 1 --version 2.04 --date 2026-11-20 --seed 7 -o "$work/new.img" >/dev/null
"$pack" make-image --layout 63428 --device 1 --version 1.10 --date 2025-03-02 --seed 3 -o "$work/old.img" >/dev/null
"$pack" append --exe "$release/isp.exe" --out "$work/isp.exe" "$work/new.img" >/dev/null
listed=$(wine "$work/isp.exe" --list 2>&1 | tr -d '\r')
echo "isp.exe --list: $listed"

# One virtual device per pair of runs, its pseudo-terminal linked as COM5.
start_sim() {
  "$sim" --code 1 --layout 63428 --flash "$work/old.img" >"$work/sim.out" 2>"$work/sim.err" &
  simpid=$!
  local port=
  for _ in $(seq 200); do
    port=$(head -n1 "$work/sim.out" 2>/dev/null || true)
    [[ -n $port ]] && break
    sleep 0.05
  done
  [[ -n $port ]] || { cat "$work/sim.err"; echo "windows: isp-sim did not start"; exit 1; }
  ln -sfn "$port" "$WINEPREFIX/dosdevices/com5"
  wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$port" /f >/dev/null 2>&1 || true
}
stop_sim() {
  kill "$simpid" 2>/dev/null || true
  wait "$simpid" 2>/dev/null || true
  simpid=
}
# Runs isp.exe with the arguments given; records its exit code in `codes`.
run_isp() {
  local log=$1
  shift
  (cd "$work" && timeout 120 wine "$work/isp.exe" "$@") >"$log" 2>&1 && rc=0 || rc=$?
  tr -d '\r' <"$log" | tail -n 3
  codes+=("$rc")
}

start_sim
ports=$(wine "$work/isp.exe" --ports 2>&1 | tr -d '\r')
echo "isp.exe --ports: ${ports//$'\n'/; }"
codes=()
run_isp "$work/headless1.log" --headless 5 AUTO
run_isp "$work/headless2.log" --headless COM5 AUTO
headless=("${codes[@]}")
stop_sim

start_sim
codes=()
run_isp "$work/window1.log" 5 FULLAUTO
run_isp "$work/window2.log" 5 FULLAUTO
window=("${codes[@]}")
stop_sim

# USB HID: what wine's HID services list (its own mouse and keyboard).
hid=$(cd "$win/isp/tests/link" && wine ./hid_enumerate.exe 2>"$win/hid.err" | tr -d '\r' |
  sed -n 's/^hid devices: //p' || true)
[[ -n $hid ]] || { hid=0; cat "$win/hid.err"; }

# The archive, with its checksum beside it.
archive=$win/isp-windows-$version.zip
rm -f "$archive"
(cd "$win" && zip -qr "$(basename "$archive")" "$(basename "$release")")
(cd "$win" && sha256sum "$(basename "$archive")" >"$(basename "$archive").sha256")
echo "windows: archive $archive ($(du -h "$archive" | cut -f1))"

echo "windows: $passed passed, $failed failed; e2e ${headless[0]} then ${headless[1]};" \
  "window e2e ${window[0]} then ${window[1]}; shots $shots; hid enumerated $hid"
((failed == 0)) && [[ ${headless[0]} == 6 && ${headless[1]} == 5 ]] &&
  [[ ${window[0]} == 6 && ${window[1]} == 5 ]] && [[ $listed == *2.04* ]] && ((shots > 0))
