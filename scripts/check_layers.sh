#!/usr/bin/env bash
# Fails when a source file includes a folder its layer must not see, or when
# Qt reaches a folder that is plain C++. The layers, lowest first:
#   common -> firmware, link -> session -> app; sim sits beside session and
#   never sees it; tools sit on top (isp-line reads the tool's command line).
# Usage: scripts/check_layers.sh [repository root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"

# The project folders each folder may include from.
declare -A allowed=(
  [common]="common"
  [firmware]="common firmware"
  [link]="common link"
  [session]="common firmware link session"
  [sim]="common firmware link sim"
  [app]="common firmware link session app"
  [tools]="common firmware link session sim tools"
)
# Files that may include Qt outside app/: the Qt serial back end, and
# isp-line's program (its child processes and event loop).
qt_allowed='^(link/(qt_serial_backend|serial_low_latency_[a-z0-9]+)|tools/isp_line(_posix)?)\.(h|cpp)$'

status=0
for dir in "${!allowed[@]}"; do
  [ -d "$dir" ] || continue
  while IFS= read -r file; do
    while IFS= read -r line; do
      target=${line#*\"}
      target=${target%%/*}
      case " common firmware link session sim app tools tests " in
        *" $target "*) ;;
        *) continue ;;
      esac
      if [[ " ${allowed[$dir]} " != *" $target "* ]]; then
        echo "layers: $file includes $target/ ($dir/ may include: ${allowed[$dir]})"
        status=1
      fi
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$file" || true)
    if [ "$dir" != app ] && [[ ! $file =~ $qt_allowed ]] &&
       grep -qE '^[[:space:]]*#[[:space:]]*include[[:space:]]+<Q' "$file"; then
      echo "layers: $file includes Qt ($dir/ is plain C++)"
      status=1
    fi
  done < <(find "$dir" -type f \( -name '*.h' -o -name '*.cpp' \) | sort)
done
[ "$status" -eq 0 ] && echo "layers: every include points down"
exit "$status"
