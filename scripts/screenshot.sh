#!/usr/bin/env bash
# Renders the main window and the dialogs to PNGs under
# a virtual X server, for a look at the layout.
# Usage: scripts/screenshot.sh [--windows] [folder] [name...]   (folder default /tmp/isp-shots)
# With --windows: the Windows build (build-win/, made by scripts/windows.sh)
# under wine, drawn by Qt's windows platform.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ISP_BUILD_DIR:-$root/build}
windows=0
if [ "${1:-}" = --windows ]; then
  windows=1
  shift
fi
out=${1:-/tmp/isp-shots}
shift || true

case "$(cd "$(dirname "$out")" 2>/dev/null && pwd)/" in
  "$root"/*) echo "screenshot: write the pictures outside the repository" >&2; exit 2 ;;
esac

if ((windows)); then
  win=${ISP_WIN_BUILD_DIR:-$root/build-win}
  program=$win/isp/tests/app/isp_screenshots.exe
  [ -f "$program" ] || { echo "screenshot: no $program (run scripts/windows.sh first)" >&2; exit 1; }
  qt=$("$root/scripts/windows_deps.sh" qt | sed -n 's/^qt=//p')
  mkdir -p "$out"
  out=$(cd "$out" && pwd)
  cd "$(dirname "$program")"
  # The prefix is set up on the virtual display too: wine's desktop process
  # starts with the first wine command and keeps its display.
  export root win qt out
  xvfb-run -a -s "-screen 0 1280x1024x24" bash -c '
    source "$root/scripts/wine_env.sh"
    trap "wineserver -k >/dev/null 2>&1 || true" EXIT
    wine ./isp_screenshots.exe "$(winepath -w "$out")" "$@"' shoot "$@"
  exit
fi

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if ! log=$(cmake --build "$build" -j "${ISP_JOBS:-2}" --target isp_screenshots 2>&1); then
  echo "$log" >&2
  exit 1
fi
mkdir -p "$out"

# Hook: further programs that render shots take the same arguments.
programs=("$build/tests/app/isp_screenshots")

# With a window manager on the virtual screen (openbox, when installed) the
# pictures show the frames and where each window was placed.
shoot='
if command -v openbox >/dev/null; then
  openbox >/dev/null 2>&1 &
  wm=$!
  sleep 1
  rc=0
  ISP_SHOTS_WITH_WM=1 "$@" || rc=$?
  kill "$wm" 2>/dev/null
  exit $rc
fi
exec "$@"'

for program in "${programs[@]}"; do
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" bash -c "$shoot" shoot \
    "$program" "$out" "$@"
done
