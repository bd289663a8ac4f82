#!/usr/bin/env bash
# Fails when a C++ file of ours differs from what clang-format (with the
# project's .clang-format) makes of it. Fix with: clang-format -i FILE...
# Usage: scripts/check_format.sh [repository root]
set -euo pipefail
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root"
format=${CLANG_FORMAT:-clang-format}
mapfile -t files < <(git ls-files -- common firmware link session sim app tools tests bench |
                     grep -E '\.(h|cpp)$')
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "format: the files above need clang-format -i"
  exit 1
fi
echo "format: ${#files[@]} files as clang-format makes them"
