#!/usr/bin/env bash
# The Windows build: cross-compiles isp.exe and the unit tests with mingw-w64
# (posix threads, static runtime), runs the tests under wine, then a whole
# update of the virtual device over an emulated COM port (isp-sim on a
# pseudo-terminal linked as COM5): exit code 6, then 5.
# Its last line: "windows: N passed, M failed; e2e 6 then 5".
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" windows

native=${ISP_BUILD_DIR:-$root/build}
win=${ISP_WIN_BUILD_DIR:-$root/build-win}
jobs=${ISP_JOBS:-$(nproc)}
toolchain=$root/cmake/mingw-w64-x86_64.cmake
mkdir -p "$win"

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

cmake -S "$root" -B "$win/isp" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DISP_WITH_QT=OFF -DISP_BUILD_BENCH=OFF \
  -DISP_NATIVE_PACK="$native/tools/isp-pack" -DGTest_DIR="$gtest/lib/cmake/GTest" \
  -DISP_JSON_INCLUDE_DIR="$json" >/dev/null
cmake --build "$win/isp" -j "$jobs"

# A fresh wine prefix in the build folder; its server runs detached from
# this shell (setsid), so nothing waits on the descriptors it inherits.
export WINEPREFIX=$win/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  rm -rf "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1 || true
fi
setsid wineserver -p 30 </dev/null >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT

# Unit tests: every GoogleTest program, and the fuzz corpus replayers.
passed=0 failed=0
while IFS= read -r exe; do
  name=$(basename "$exe" .exe)
  log=$win/$name.log
  args=()
  case $name in
    *_fuzz) args=("$root/tests/fuzz/corpus/${name%_fuzz}") ;;
    *) args=(--gtest_brief=1) ;;
  esac
  (cd "$(dirname "$exe")" && timeout 600 wine "$exe" "${args[@]}") >"$log" 2>&1 && rc=0 || rc=$?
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

# End to end: isp.exe updates isp-sim on COM5, then finds it up to date.
work=$win/e2e
rm -rf "$work" && mkdir -p "$work"
pack=$native/tools/isp-pack sim=$native/tools/isp-sim
"$pack" make-image --layout 63428 --device 1 --version 2.04 --date 2026-11-20 --seed 7 -o "$work/new.img" >/dev/null
"$pack" make-image --layout 63428 --device 1 --version 1.10 --date 2025-03-02 --seed 3 -o "$work/old.img" >/dev/null
"$pack" append --exe "$win/isp/app/isp.exe" --out "$work/isp.exe" "$work/new.img" >/dev/null
[ -f "$root/resources/isp.ini" ] && cp "$root/resources/isp.ini" "$work/"
listed=$(wine "$work/isp.exe" --list 2>&1 | tr -d '\r')
echo "isp.exe --list: $listed"
"$sim" --code 1 --layout 63428 --flash "$work/old.img" >"$work/sim.out" 2>"$work/sim.err" &
simpid=$!
trap 'kill $simpid 2>/dev/null || true; wineserver -k >/dev/null 2>&1 || true' EXIT
port=
for _ in $(seq 200); do
  port=$(head -n1 "$work/sim.out" 2>/dev/null || true)
  [[ -n $port ]] && break
  sleep 0.05
done
[[ -n $port ]] || { cat "$work/sim.err"; echo "windows: isp-sim did not start"; exit 1; }
ln -sfn "$port" "$WINEPREFIX/dosdevices/com5"
wine reg add 'HKLM\Software\Wine\Ports' /v COM5 /d "$port" /f >/dev/null 2>&1 || true
codes=()
for run in 1 2; do
  (cd "$work" && timeout 120 wine "$work/isp.exe" 5 AUTO) >"$work/run$run.log" 2>&1 && rc=0 || rc=$?
  tr -d '\r' <"$work/run$run.log" | tail -n 4
  codes+=("$rc")
done
kill $simpid 2>/dev/null || true

e2e="e2e ${codes[0]} then ${codes[1]}"
echo "windows: $passed passed, $failed failed; $e2e"
((failed == 0)) && [[ ${codes[0]} == 6 && ${codes[1]} == 5 ]] && [[ $listed == *2.04* ]]
