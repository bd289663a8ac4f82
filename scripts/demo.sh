#!/usr/bin/env bash
# Builds the tool and runs its main job on a demo firmware: packs a keypad
# firmware into a copy of isp, lists what it carries, and starts it headless.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
"$root/scripts/build.sh"
build=${ISP_BUILD_DIR:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$build/tools/isp-pack" make-image --layout 63428 --device 1 --version 2.04 --date 2026-11-20 \
  --seed 7 -o "$work/keypad.img" >/dev/null
"$build/tools/isp-pack" append --exe "$build/app/isp" --out "$work/isp" "$work/keypad.img" >/dev/null
cp "$build/app/isp.ini" "$work/"
chmod +x "$work/isp"
echo "== programs carried"
"$work/isp" --list
echo "== start (headless)"
"$work/isp" --headless "$@"
