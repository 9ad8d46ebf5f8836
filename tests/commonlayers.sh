#!/usr/bin/env bash
# The folders of common/ in order: fails and lists
#   - every include by which a folder of common/ reaches back to itself (a cycle of folders);
#   - includes of the numerical kits outside their layer: base/ includes nothing of common/
#     but itself; linalg/ only base/; stats/ only base/ and linalg/ (no run, report or io: they
#     return a status and leave the messages and exits to the layers above).
#   commonlayers.sh ROOT
set -euo pipefail
root=${1:?usage: commonlayers.sh ROOT}
cd "$root/common"
# Edges "from to file:line" between folders.
edges=$(grep -rnoE --include='*.cpp' --include='*.h' '#include "common/[a-z]+/' --exclude-dir=tests . |
  sed -E 's|^\./([a-z]+)/([^:]*):([0-9]+):#include "common/([a-z]+)/$|\1 \4 \1/\2:\3|' | awk '$1 != $2')
bad=""
allowed() {
  case "$1" in
    base) [ "$2" = base ] ;;
    linalg) [ "$2" = base ] ;;
    stats) [ "$2" = base ] || [ "$2" = linalg ] ;;
    *) true ;;
  esac
}
while read -r from to where; do
  [ -n "$from" ] || continue
  allowed "$from" "$to" || bad+="common/$where: $from/ includes $to/"$'\n'
done <<<"$edges"
# A cycle: an edge from -> to where "to" reaches "from" again.
reach() {  # folders reachable from $1
  local seen=" $1 " queue=("$1") f n
  while [ ${#queue[@]} -gt 0 ]; do
    f=${queue[0]}
    queue=("${queue[@]:1}")
    for n in $(awk -v f="$f" '$1 == f {print $2}' <<<"$edges" | sort -u); do
      case "$seen" in *" $n "*) ;; *) seen+="$n "; queue+=("$n") ;; esac
    done
  done
  echo "$seen"
}
for f in $(awk '{print $1}' <<<"$edges" | sort -u); do
  for t in $(awk -v f="$f" '$1 == f {print $2}' <<<"$edges" | sort -u); do
    case "$(reach "$t")" in
      *" $f "*) bad+="$(awk -v f="$f" -v t="$t" '$1 == f && $2 == t {print "common/" $3 ": " f "/ includes " t "/, which reaches " f "/ again"}' <<<"$edges")"$'\n' ;;
    esac
  done
done
if [ -n "$bad" ]; then
  printf '%s' "$bad"
  echo "The folders of common/ run one way: base <- linalg <- stats <- io <- report <- run <- the rest."
  exit 1
fi
echo "the folders of common/ run one way"
