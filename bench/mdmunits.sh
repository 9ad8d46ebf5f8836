#!/usr/bin/env bash
# The two-level MDM build against one plain read of the same files, from ASCII and from SPSS, at
# several numbers of units: the data of gendemo (a random intercept and slope design, character
# IDs in the ASCII files) for 10,000 units of about 100 records, 100,000 of about 10, 250,000 of
# about 4 (about 1,000,000 records each) and 999,999 units of about 10 (10,000,000 records); the
# SPSS twins are written by R (haven::write_sav, numeric IDs). Each figure is the least CPU time
# (user + system) of REPEATS runs: `cat` of the raw files to /dev/null and `veq2 -nowait -r` of
# the build's template. With two build folders the builds alternate, run by run, and the MDM files
# of the two are compared (cmp).
# usage: bench/mdmunits.sh DATA_FOLDER BUILD_FOLDER [OTHER_BUILD_FOLDER]
#   env: REPEATS=5, SIZES="10000:100 100000:10 250000:4 999999:10", NOSPSS=1 leaves SPSS out
set -euo pipefail
mkdir -p "${1:?usage: bench/mdmunits.sh DATA_FOLDER BUILD_FOLDER [OTHER_BUILD_FOLDER]}"
data=$(cd "$1" && pwd)
builds=("$(cd "${2:?build folder}" && pwd)")
[ -z "${3:-}" ] || builds+=("$(cd "$3" && pwd)")
here=$(cd "$(dirname "$0")" && pwd)
repeats=${REPEATS:-5}
sizes=${SIZES:-"10000:100 100000:10 250000:4 999999:10"}

# The least CPU seconds over the repeats of one command, its output thrown away.
least() {
  /usr/bin/python3 -c '
import resource, subprocess, sys
n = int(sys.argv[1]); best = None
for _ in range(n):
    a = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(sys.argv[2:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    b = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = b.ru_utime - a.ru_utime + b.ru_stime - a.ru_stime
    best = t if best is None or t < best else best
print("%.3f" % best)' "$repeats" "$@"
}

cat > "$data/tosav.R" <<'RSCRIPT'
suppressPackageStartupMessages(library(haven))
dir <- commandArgs(TRUE)[1]
l1 <- readLines(file.path(dir, "demo_l1.dat"))
d1 <- data.frame(G = as.numeric(substr(l1, 1, 6)), Y = as.numeric(substr(l1, 7, 16)),
                 X = as.numeric(substr(l1, 17, 26)), Z = as.numeric(substr(l1, 27, 36)))
rm(l1)
write_sav(d1, file.path(dir, "demo_l1.sav"))
l2 <- readLines(file.path(dir, "demo_l2.dat"))
d2 <- data.frame(G = as.numeric(substr(l2, 1, 6)), W = as.numeric(substr(l2, 7, 16)))
write_sav(d2, file.path(dir, "demo_l2.sav"))
RSCRIPT

printf "%8s %10s %7s %7s %8s %7s %7s %7s %8s %7s\n" units build catA veq2A "A/cat" catS veq2S "S/cat" mdm ""
for s in $sizes; do
  units=${s%%:*}
  per=${s##*:}
  dir="$data/u$units"
  if [ ! -f "$dir/ready" ]; then
    mkdir -p "$dir"
    "${builds[0]}/bin/gendemo" "$units" "$per" 4242 "$dir" >/dev/null
    [ -n "${NOSPSS:-}" ] || Rscript "$data/tosav.R" "$dir"
    cp "$here/../examples/demo.mdmt" "$dir/a.mdmt"
    sed 's/^MDMNAME:demo.mdm/MDMNAME:demos.mdm/' "$here/../examples/demo_spss.mdmt" > "$dir/s.mdmt"
    touch "$dir/ready"
  fi
  cd "$dir"
  ca=$(least cat demo_l1.dat demo_l2.dat)
  cs=-
  [ -n "${NOSPSS:-}" ] || cs=$(least cat demo_l1.sav demo_l2.sav)
  declare -A va vs
  # The builds alternate: every repeat of each build, then the next build, twice over.
  for round in 1 2; do
    for i in "${!builds[@]}"; do
      b=${builds[$i]}
      t=$(least "$b/bin/veq2" -nowait -r a.mdmt)
      [ -z "${va[$b]:-}" ] || t=$(awk -v a="$t" -v b="${va[$b]}" 'BEGIN { print (a < b) ? a : b }')
      va[$b]=$t
      cp demo.mdm "demo-$i-$round.mdm"
      if [ -z "${NOSPSS:-}" ]; then
        t=$(least "$b/bin/veq2" -nowait -r s.mdmt)
        [ -z "${vs[$b]:-}" ] || t=$(awk -v a="$t" -v b="${vs[$b]}" 'BEGIN { print (a < b) ? a : b }')
        vs[$b]=$t
        cp demos.mdm "demos-$i-$round.mdm"
      fi
    done
  done
  same=-
  if [ ${#builds[@]} -eq 2 ]; then
    same=same
    cmp -s demo-0-1.mdm demo-1-1.mdm || same=DIFFER
    [ -n "${NOSPSS:-}" ] || cmp -s demos-0-1.mdm demos-1-1.mdm || same=DIFFER
  fi
  for b in "${builds[@]}"; do
    a=${va[$b]}
    sp=${vs[$b]:--}
    ra=$(awk -v a="$a" -v c="$ca" 'BEGIN { printf "%.1f", (c > 0 ? a / c : 0) }')
    rs=-
    [ -n "${NOSPSS:-}" ] || rs=$(awk -v a="$sp" -v c="$cs" 'BEGIN { printf "%.1f", (c > 0 ? a / c : 0) }')
    printf "%8s %10s %7s %7s %8s %7s %7s %7s %8s\n" "$units" "$(basename "$(dirname "$b")")/$(basename "$b")" "$ca" "$a" "$ra" "$cs" "$sp" "$rs" "$same"
  done
  unset va vs
  rm -f demo-*.mdm demos-*.mdm
done
echo "load $(cut -d' ' -f1-3 /proc/loadavg)"
