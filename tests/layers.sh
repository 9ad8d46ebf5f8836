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
#   - the front end reads and writes the package's files through common/ only: no keyword of a
#     command file is spelled in its sources (each comes from the programs' keyword tables in
#     common/cmdfile/keys), its MDM headers are read by common/mdm's header reader and no magic
#     is spelled in it, and no template keyword is spelled in its Make-MDM folder.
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

# The front end's files through common/. front_checks lists the checks that are on.
front_checks=(cmdkeywords mdmheader templates)
wveqsrc() { find wveq \( -name '*.cpp' -o -name '*.h' \) -not -path '*/tests/*' | sort; }
# Command files: every word of the keyword tables as the start of a string literal (any case);
# a word without a colon (GAMMA) as a whole literal; in the command-file folder also a word's stem
# without its colon as a whole literal (a keyword put together from pieces), except the stems that
# are values of other keywords.
stemvalues=(UNRESTRICTED)
check_cmdkeywords() {
  local words w pat stems
  words=$(sed -n 's/^ *{"\([^"]*\)", [0-9]*, [0-9]*, \(CmdKey\|K\)::.*/\1/p' common/cmdfile/keys/*.cpp | sort -u)
  [ -n "$words" ] || add "common/cmdfile/keys: no keyword read from the tables"
  pat=$(mktemp) stems=$(mktemp)
  for w in $words; do
    case $w in *:*) printf '"%s\n' "$w" ;; *) printf '"%s"\n' "$w" ;; esac
  done >"$pat"
  add "$(wveqsrc | xargs grep -nFi -f "$pat" || true)"
  for w in $words; do
    case $w in *:) printf '"%s"\n' "${w%:}" ;; esac
  done | grep -vFix -f <(printf '"%s"\n' "${stemvalues[@]}") >"$stems"
  add "$(find wveq/cmdfile \( -name '*.cpp' -o -name '*.h' \) -not -path '*/tests/*' | sort | xargs grep -nFi -f "$stems" || true)"
  rm -f "$pat" "$stems"
}
# MDM headers: read by common/mdm's header reader alone (the unit blocks after the header are
# read through common's MdmReader, the front end's MDM data readers of graphs/ and explore/ read
# them as well); no raw reads in the front end's model/; no magic of a program spelled in the
# front end.
check_mdmheader() {
  add "$(wveqsrc | grep '^wveq/model/' | xargs grep -nE 'fread|get_(i32|f32|f64)' || true)"
  grep -q 'MdmHeaderReader' wveq/model/mdmheader.cpp || add "wveq/model/mdmheader.cpp: reads the header without common/mdm's MdmHeaderReader"
  local magics
  magics=$(sed -n 's/^ *\.\(old\)\{0,1\}magic = \("[^"]*"\),.*/\2/p' common/base/programs.h)
  [ -n "$magics" ] || add "common/base/programs.h: no magic read from the table"
  add "$(wveqsrc | xargs grep -nF -f <(printf '%s\n' "$magics") || true)"
}
# Creation templates: read and written by common/mdm alone; no keyword of a template (an upper-case
# word with its colon) spelled in the front end's Make-MDM folder.
check_templates() {
  add "$(wveqsrc | grep '^wveq/mdmbuild/' | xargs grep -nE '"[A-Z][A-Z0-9]*:' || true)"
}
for c in "${front_checks[@]}"; do "check_$c"; done

if [ -n "$bad" ]; then
  printf '%s' "$bad"
  echo "Shared code belongs in common/; inside a program: driver -> estimation; results, mdm and"
  echo "cmdfile never include driver/; estimation, nonlinear and spatial include neither results/"
  echo "nor driver/; mdm and cmdfile use only model/; model/ includes only common/ and model/;"
  echo "spatial/ is included by driver/ alone; wveq/model/ includes no other folder of wveq;"
  echo "the front end takes every keyword of a command file from common/cmdfile's tables."
  exit 1
fi
echo "every include runs one way"
