#!/usr/bin/env bash
# Builds the tool and runs its main job. Without a real device attached it
# starts the window (or, with no display, the headless tool) so the start-up,
# firmware scan and log can be seen.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
build=${ISP_BUILD_DIR:-$root/build}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  "$build/app/isp" --headless "$@"
else
  "$build/app/isp" "$@"
fi
