#!/usr/bin/env bash
# The directions of use between the folders of the tree: a program never includes another
# program, common/ includes no program, and a program's model/ (its run-state records and kind
# enums) includes nothing of its program. Fails and lists every include that breaks one of them.
#   layers.sh ROOT
set -euo pipefail
root=${1:?usage: layers.sh ROOT}
cd "$root"
progs=(veq2 veq3 veq4 zuk2 zuk3 veqzuk nokt nokt2 wveq)
bad=""
add() { [ -n "$1" ] && bad+="$1"$'\n'; return 0; }
for p in "${progs[@]}"; do
  [ -d "$p" ] || continue
  for q in "${progs[@]}"; do
    [ "$p" = "$q" ] && continue
    add "$(grep -rn --include='*.cpp' --include='*.h' "#include \"$q/" "$p" || true)"
  done
  add "$(grep -rn --include='*.cpp' --include='*.h' "#include \"$p/" common || true)"
  [ -d "$p/model" ] && add "$(grep -rnE --include='*.cpp' --include='*.h' \
    "#include \"$p/(driver|estimation|results|mdm|cmdfile|nonlinear|spatial)/" "$p/model" || true)"
done
if [ -n "$bad" ]; then
  printf '%s' "$bad"
  echo "Shared code belongs in common/; a program's model/ includes only common/ and model/."
  exit 1
fi
echo "every include runs one way"
