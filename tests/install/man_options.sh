#!/usr/bin/env bash
# Every option a program's --help names (and each isp-pack command's) is in
# its manual page's source, so the pages keep up with the programs.
# Usage: man_options.sh MAN_SOURCE_DIR NAME=PROGRAM...
set -euo pipefail
dir=$1
shift
status=0
for entry in "$@"; do
  name=${entry%%=*} program=${entry#*=}
  page=$dir/$name.1.scd
  help=$("$program" --help)
  if [ "$name" = isp-pack ]; then
    for sub in make-image append resource list layouts; do
      help+=$'\n'$("$program" "$sub" --help)
      grep -q -- "^\*$sub\*" "$page" || { echo "man_options: $name.1 has no command $sub"; status=1; }
    done
  fi
  while read -r option; do
    grep -qF -- "*$option*" "$page" || { echo "man_options: $name.1 does not name $option"; status=1; }
  # The options a line of the help begins with: "  -h,--help", "  --verbose, -v ...".
  done < <(sed -nE 's/^ +(-[^ ,]*(, ?-[^ ,]*)?).*/\1/p' <<<"$help" | tr ',' '\n' | tr -d ' ' |
           grep -E '^-(-[a-z][a-z0-9-]*|[a-z])$' | sort -u)
done
[ "$status" -eq 0 ] && echo "man_options: every option is in its page"
exit "$status"
