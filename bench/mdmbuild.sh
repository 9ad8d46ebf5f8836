#!/usr/bin/env bash
# Times the MDM build from fixed-format ASCII files: RECORDS level-1 records (default 1,000,000)
# in UNITS level-2 units (default 10,000), 3 level-1 and 2 level-2 variables, through
# veq2 -nowait -r with a creation template. Prints wall time, peak memory and the time per record
# for 1/4, 1/2 and all of the records, so that linear scaling can be seen. The build time is the
# process's CPU time (user + system): the wall time also holds the exit pause, which with
# -nowait rounds the run up to a whole second of the process clock.
# usage: bench/mdmbuild.sh BUILD_FOLDER [RECORDS] [UNITS]
set -euo pipefail
build=$(cd "${1:?usage: bench/mdmbuild.sh BUILD_FOLDER [RECORDS] [UNITS]}" && pwd)
records=${2:-1000000}
units=${3:-10000}
veq2="$build/bin/veq2"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Deterministic data: unit u (1..units) holds records/units records.
makedata() {
  local n=$1 j=$2
  awk -v n="$n" -v j="$j" 'BEGIN {
    per = int(n / j)
    for (u = 1; u <= j; u++) {
      printf "U%05d%8.2f%8.2f\n", u, (u % 97) / 10, u % 2 > "l2.dat"
      for (i = 1; i <= per; i++)
        printf "U%05d%8.2f%8.2f%8.2f\n", u, ((u * 7 + i * 13) % 101) / 4, (i % 17) - 8, (u + i) % 2 > "l1.dat"
    }
  }'
}

cat > tmpl.mdmt <<'TEMPLATE'
#VEQ2 MDM CREATION TEMPLATE
rawdattype:ascii
l1fname:l1.dat
l2fname:l2.dat
numl1var:3
numl2var:2
l1format:(A6,3F8.2)
l2format:(A6,2F8.2)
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
TEMPLATE

printf "%10s %8s %10s %10s %12s %14s\n" records units "cpu (s)" "wall (s)" "peak (MB)" "us per record"
for frac in 4 2 1; do
  n=$((records / frac))
  rm -f l1.dat l2.dat bench.mdm
  makedata "$n" "$units"
  /usr/bin/time -f "%U %S %e %M" -o time.txt "$veq2" -nowait -r tmpl.mdmt > out.txt
  grep -q "$n level-1 records have been processed" out.txt || { cat out.txt; exit 1; }
  read -r usr sys wall kb < time.txt
  awk -v n="$n" -v j="$units" -v u="$usr" -v s="$sys" -v w="$wall" -v kb="$kb" \
    'BEGIN { c = u + s; printf "%10d %8d %10.2f %10.2f %12.1f %14.3f\n", n, j, c, w, kb / 1024, c * 1e6 / n }'
done
