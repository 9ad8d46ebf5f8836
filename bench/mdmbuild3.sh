#!/usr/bin/env bash
# Times the three-level MDM build from fixed-format ASCII files: RECORDS level-1 records
# (default 1,000,000) in L2UNITS level-2 units (default 20,000) in L3UNITS level-3 units
# (default 1,000), 3 level-1, 2 level-2 and 2 level-3 variables, through veq3 -nowait -r with a
# creation template, for 1/4, 1/2 and all of the records (linear scaling shows as a constant time
# per record). The peer is the same merge in R (read.table of the three files, unit counts and
# means with rowsum, level-2 and level-3 rows matched by their IDs), timed in the same run; its
# N1, N2 and N3 must equal the build's.
# usage: bench/mdmbuild3.sh BUILD_FOLDER [RECORDS] [L2UNITS] [L3UNITS] [noR]
set -euo pipefail
build=$(cd "${1:?usage: bench/mdmbuild3.sh BUILD_FOLDER [RECORDS] [L2UNITS] [L3UNITS] [noR]}" && pwd)
records=${2:-1000000}
units=${3:-20000}
groups=${4:-1000}
withr=${5:-R}
veq3="$build/bin/veq3"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Deterministic data: level-2 unit u (1..units) lies in level-3 unit (u - 1) % groups + 1 after
# sorting, and holds records/units records.
makedata() {
  local n=$1 j=$2 k=$3
  awk -v n="$n" -v j="$j" -v k="$k" 'BEGIN {
    per = int(n / j); perk = int(j / k)
    for (g = 1; g <= k; g++) {
      printf "G%04d %8.2f%8.2f\n", g, (g % 13) / 3, g % 2 > "l3.dat"
      for (v = 1; v <= perk; v++) {
        u = (g - 1) * perk + v
        printf "G%04d U%05d %8.2f%8.2f\n", g, u, (u % 97) / 10, u % 2 > "l2.dat"
        for (i = 1; i <= per; i++)
          printf "G%04d U%05d %8.2f%8.2f%8.2f\n", g, u, ((u * 7 + i * 13) % 101) / 4, (i % 17) - 8, (u + i) % 2 > "l1.dat"
      }
    }
  }'
}

cat > tmpl.mdmt <<'TEMPLATE'
#VEQ3 MDM CREATION TEMPLATE
rawdattype:ascii
l1fname:l1.dat
l2fname:l2.dat
l3fname:l3.dat
numl1var:3
numl2var:2
numl3var:2
l1format:(A5,1X,A6,1X,3F8.2)
l2format:(A5,1X,A6,1X,2F8.2)
l3format:(A5,1X,2F8.2)
l1missing:n
timeofdeletion:now
mdmname:bench.mdm
*begin l1vars
y
x
d
*end l1vars
*begin l2vars
w
s
*end l2vars
*begin l3vars
z
t
*end l3vars
TEMPLATE

cat > merge.R <<'RSCRIPT'
t <- system.time({
  l1 <- read.table("l1.dat", colClasses = c("character", "character", "numeric", "numeric", "numeric"))
  l2 <- read.table("l2.dat", colClasses = c("character", "character", "numeric", "numeric"))
  l3 <- read.table("l3.dat", colClasses = c("character", "numeric", "numeric"))
  key1 <- paste(l1$V1, l1$V2)
  u <- unique(key1)
  n <- tabulate(match(key1, u))
  means <- rowsum(as.matrix(l1[, 3:5]), match(key1, u), reorder = FALSE) / n
  j <- match(paste(l2$V1, l2$V2), u)
  keep <- !is.na(j) & l2$V1 %in% l3$V1
  N3 <- sum(l3$V1 %in% l2$V1[keep])
})
cat(sprintf("R %d %d %d %.2f\n", sum(n[j[keep]]), sum(keep), N3, t[["elapsed"]]))
RSCRIPT

printf "%10s %8s %8s %10s %12s %14s %10s %8s\n" records l2units l3units "cpu (s)" "peak (MB)" "us per record" "R (s)" "R/veq3"
for frac in 4 2 1; do
  n=$((records / frac / units * units))
  rm -f l1.dat l2.dat l3.dat bench.mdm
  makedata "$n" "$units" "$groups"
  /usr/bin/time -f "%U %S %e %M" -o time.txt "$veq3" -nowait -r tmpl.mdmt > out.txt
  grep -q " $n level-1 records have been processed" out.txt || { cat out.txt; exit 1; }
  read -r usr sys wall kb < time.txt
  rsec="-"
  ratio="-"
  if [ "$withr" != noR ]; then
    read -r _ rn1 rn2 rn3 rsec < <(Rscript merge.R)
    grep -q " $rn1 level-1 records" out.txt && grep -q " $rn2 level-2 records" out.txt &&
      grep -q " $rn3 level-3 records" out.txt || { echo "R's merge differs: $rn1 $rn2 $rn3"; cat out.txt; exit 1; }
    ratio=$(awk -v r="$rsec" -v u="$usr" -v s="$sys" 'BEGIN { printf "%.1f", r / (u + s) }')
  fi
  awk -v n="$n" -v j="$units" -v k="$groups" -v u="$usr" -v s="$sys" -v kb="$kb" -v r="$rsec" -v q="$ratio" \
    'BEGIN { c = u + s; printf "%10d %8d %8d %10.2f %12.1f %14.3f %10s %8s\n", n, j, k, c, kb / 1024, c * 1e6 / n, r, q }'
done
