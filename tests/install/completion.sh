#!/usr/bin/env bash
# The bash completion of the four programs, against the programs of this
# build: options from their --help, the words and values they take.
# Usage: completion.sh COMPLETION_FILE APP_DIR TOOLS_DIR
set -euo pipefail
helpers=/usr/share/bash-completion/bash_completion
[ -f "$helpers" ] || { echo "completion: no bash-completion on this machine (scripts/deps.sh installs it)"; exit 1; }
set +eu
source "$helpers"
source "$1"
PATH=$2:$3:$PATH
status=0
# complete FUNCTION WORD... WANT: the words offered for the last WORD.
expect() {
  local fn=$1 want=${*: -1}
  local words=("${@:2:$#-2}")
  COMP_WORDS=("${words[@]}") COMP_CWORD=$((${#words[@]} - 1)) COMPREPLY=()
  COMP_LINE="${words[*]}" COMP_POINT=${#COMP_LINE}
  "$fn" "${words[0]}" "${words[-1]}" "${words[-2]}"
  local got="${COMPREPLY[*]}"
  if [ "$got" != "$want" ]; then
    echo "completion: ${words[*]} -> \"$got\", not \"$want\""
    status=1
  fi
}
expect _isp isp --he "--headless --help"
expect _isp isp --card-address 1 "1 10 11 12 13 14 15"
expect _isp isp /dev/ttyS0 FU "FULLAUTO FULLAUTODEFAULT"
expect _isp isp OV "OVERWRITE"
expect _isp_pack isp-pack ma "make-image"
expect _isp_pack isp-pack make-image --la "--layout --language"
expect _isp_sim isp-sim --garb "--garble-every --garble-reply-every"
expect _isp_line isp-line --mo "--mode"
expect _isp_line isp-line --mode F "FULLAUTO FULLAUTODEFAULT"
[ "$status" -eq 0 ] && echo "completion: every case completes"
exit "$status"
