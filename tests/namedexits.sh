#!/usr/bin/env bash
# Every exit of a program is called by its name in the program's exit table: fails and lists the
# calls of fatalexit or finishrun, and every FatalExit made, with a bare number in the sources
# under ROOT (tests excepted).
#   namedexits.sh ROOT [FOLDER...]   (folders relative to ROOT; default: common and every program)
set -euo pipefail
root=${1:?usage: namedexits.sh ROOT [FOLDER...]}
shift
folders=("$@")
[ ${#folders[@]} -eq 0 ] && folders=(common veq2 veq3 veq4 zuk2 zuk3 veqzuk nokt nokt2)
cd "$root"
found=$(find "${folders[@]}" -type d -name tests -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print |
  sort | xargs -r perl -0777 -ne \
    'while (/\b(fatalexit|finishrun|FatalExit)\s*[({]\s*-?\d/g) { my $l = 1 + (substr($_, 0, $-[0]) =~ tr/\n//); print "$ARGV:$l: $1 with a bare code\n"; }')
if [ -n "$found" ]; then
  echo "$found"
  echo "Call exits by the names of the program's exit table (common/run/fatal.h, <program>/model/exitcodes.h)."
  exit 1
fi
echo "every exit is called by name"
