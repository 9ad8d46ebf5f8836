#!/usr/bin/env bash
# The directions of use between the folders of the tree. Fails and lists every include that
# breaks one of them:
#   - a program never includes another program, and common/ includes no program;
#   - inside a program: driver/ may use everything; estimation/ never includes results/ or driver/
#     (it returns its state and the driver calls the report); results/, mdm/ and cmdfile/ never
#     include driver/; mdm/ and cmdfile/ use only model/ of their program; model/ (the run-state
#     records and kind enums) includes nothing of its program;
#   - nonlinear/ and spatial/ (the fits of their own kinds of model) are estimation as well: they
#     never include results/ or driver/; spatial/ is the driver's only: nothing else of the
#     program includes it, nonlinear/ neither.
#   - the front end's model/ (the document, its records and its resets) is its ground floor: it
#     includes none of the layers built on it; those register their own resets with it.
#   layers.sh ROOT
set -euo pipefail
root=${1:?usage: layers.sh ROOT}
cd "$root"
progs=(veq2 veq3 veq4 zuk2 zuk3 veqzuk nokt nokt2 wveq)
bad=""
add() { [ -n "$1" ] && bad+="$1"$'\n'; return 0; }
# includes of $p/<one of the folders $3> from folder $2 of program $1
banned() {
  local p=$1 from=$2 to=$3
  [ -d "$p/$from" ] || return 0
  add "$(grep -rnE --include='*.cpp' --include='*.h' "#include \"$p/($to)/" "$p/$from" || true)"
}
for p in "${progs[@]}"; do
  [ -d "$p" ] || continue
  for q in "${progs[@]}"; do
    [ "$p" = "$q" ] && continue
    add "$(grep -rn --include='*.cpp' --include='*.h' "#include \"$q/" "$p" || true)"
  done
  add "$(grep -rn --include='*.cpp' --include='*.h' "#include \"$p/" common || true)"
  banned "$p" model 'driver|estimation|results|mdm|cmdfile|nonlinear|spatial'
  for f in estimation nonlinear spatial; do banned "$p" "$f" 'driver|results'; done
  banned "$p" results driver
  for f in mdm cmdfile; do banned "$p" "$f" 'driver|estimation|results|nonlinear|spatial'; done
  for f in estimation results nonlinear; do banned "$p" "$f" spatial; done
done
banned wveq model 'display|graphs|mdmbuild|settings|explore|cmdfile|app|resources|tests'
if [ -n "$bad" ]; then
  printf '%s' "$bad"
  echo "Shared code belongs in common/; inside a program: driver -> estimation; results, mdm and"
  echo "cmdfile never include driver/; estimation, nonlinear and spatial include neither results/"
  echo "nor driver/; mdm and cmdfile use only model/; model/ includes only common/ and model/;"
  echo "spatial/ is included by driver/ alone; wveq/model/ includes no other folder of wveq."
  exit 1
fi
echo "every include runs one way"
