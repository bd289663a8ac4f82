#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest; then
# builds the fuzz targets with clang and libFuzzer and fuzzes each briefly.
# Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/check_layers.sh" "$root"
"$root/scripts/check_format.sh" "$root"
"$root/scripts/build.sh" -DISP_WERROR=ON

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "${ISP_BUILD_DIR:-$root/build}" --output-on-failure -j "$(nproc)" --timeout 300

# The Debian packages: built in their own folder, checked by lintian, then
# installed on this machine, used, removed and purged (as root; skipped
# otherwise). ISP_SKIP_PACKAGE=1 leaves them out.
if [ "${ISP_SKIP_PACKAGE:-0}" != 1 ]; then
  "$root/scripts/package.sh"
  "$root/scripts/package_test.sh"
fi

# The Qt-free programs and their tests again under AddressSanitizer and
# UndefinedBehaviorSanitizer (a third build folder, no Qt: the window's tests
# and the Qt serial back end's pseudo-terminal tests run in the first one).
if [ "${ISP_SKIP_SANITIZE:-0}" != 1 ]; then
  asanbuild=${ISP_ASAN_BUILD_DIR:-$root/build-asan}
  ISP_BUILD_DIR=$asanbuild "$root/scripts/build.sh" -DISP_SANITIZE=ON -DISP_BUILD_BENCH=OFF \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1
  ASAN_OPTIONS=halt_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --test-dir "$asanbuild" --output-on-failure -j "$(nproc)" --timeout 600
fi

# Fuzzing: core libraries only, a second build folder.
if [ "${ISP_SKIP_FUZZ:-0}" != 1 ] && ls "$root"/tests/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  fuzzbuild=${ISP_FUZZ_BUILD_DIR:-$root/build-fuzz}
  CC=clang CXX=clang++ ISP_BUILD_DIR=$fuzzbuild "$root/scripts/build.sh" -DISP_FUZZ=ON -DISP_BUILD_BENCH=OFF
  for target in "$fuzzbuild"/tests/fuzz/*_fuzz; do
    name=$(basename "$target")
    corpus=$(mktemp -d)
    cp -r "$root/tests/fuzz/corpus/${name%_fuzz}/." "$corpus/" 2>/dev/null || true
    echo "fuzz: $name for ${ISP_FUZZ_SECONDS:-10} s"
    "$target" -max_total_time="${ISP_FUZZ_SECONDS:-10}" -print_final_stats=0 "$corpus" 2>"$corpus.log" \
      || { tail -n 40 "$corpus.log"; echo "fuzz: $name FAILED"; exit 1; }
    rm -rf "$corpus" "$corpus.log"
  done
fi

# The Windows build: cross-built, its tests and a whole update under wine.
if [ "${ISP_SKIP_WINDOWS:-0}" != 1 ]; then
  "$root/scripts/windows.sh"
fi
