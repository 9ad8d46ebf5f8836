#!/usr/bin/env bash
# The ASCII MDM builds against the floor of plain I/O: for each record count, the CPU time (user +
# system, least of REPEATS runs) of one plain read of the raw files (cat to /dev/null), of the
# two-level build (veq2 -r, the data of bench/mdmbuild.sh: 10,000 units), of the three-level
# build (veq3 -r, the data of bench/mdmbuild3.sh: 20,000 level-2 units in 1,000 level-3 units),
# and of R's data.table::fread of the same files on one thread (only the fread calls are timed,
# inside R). Prints the ratios build / cat and fread / build. KEEP, when given, is a folder where
# each build's MDM file is left as bench2_RECORDS.mdm and bench3_RECORDS.mdm (to compare two
# versions with cmp).
# usage: bench/mdmfloor.sh BUILD_FOLDER [RECORDS ...]   (env: REPEATS=3, KEEP=folder, NOR=1)
set -euo pipefail
build=$(cd "${1:?usage: bench/mdmfloor.sh BUILD_FOLDER [RECORDS ...]}" && pwd)
shift
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(1000000 3000000)
repeats=${REPEATS:-3}
keep=${KEEP:-}
[ -z "$keep" ] || keep=$(mkdir -p "$keep" && cd "$keep" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# CPU seconds (user + system) of one run of the command, its output thrown away.
cpu() {
  /usr/bin/python3 -c '
import resource, subprocess, sys
subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, check=True)
r = resource.getrusage(resource.RUSAGE_CHILDREN)
print("%.4f" % (r.ru_utime + r.ru_stime))' "$@"
}

# The least of REPEATS timings.
least() {
  local best="" t
  for ((i = 0; i < repeats; i++)); do
    t=$(cpu "$@")
    best=$(awk -v a="$best" -v b="$t" 'BEGIN { print (a == "" || b < a) ? b : a }')
  done
  echo "$best"
}

makedata2() {
  awk -v n="$1" -v j=10000 'BEGIN {
    per = int(n / j)
    for (u = 1; u <= j; u++) {
      printf "U%05d%8.2f%8.2f\n", u, (u % 97) / 10, u % 2 > "l2.dat"
      for (i = 1; i <= per; i++)
        printf "U%05d%8.2f%8.2f%8.2f\n", u, ((u * 7 + i * 13) % 101) / 4, (i % 17) - 8, (u + i) % 2 > "l1.dat"
    }
  }'
}

makedata3() {
  awk -v n="$1" -v j=20000 -v k=1000 'BEGIN {
    per = int(n / j); perk = int(j / k)
    for (g = 1; g <= k; g++) {
      printf "G%04d %8.2f%8.2f\n", g, (g % 13) / 3, g % 2 > "m3.dat"
      for (v = 1; v <= perk; v++) {
        u = (g - 1) * perk + v
        printf "G%04d U%05d %8.2f%8.2f\n", g, u, (u % 97) / 10, u % 2 > "m2.dat"
        for (i = 1; i <= per; i++)
          printf "G%04d U%05d %8.2f%8.2f%8.2f\n", g, u, ((u * 7 + i * 13) % 101) / 4, (i % 17) - 8, (u + i) % 2 > "m1.dat"
      }
    }
  }'
}

cat > t2.mdmt <<'TEMPLATE'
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
mdmname:bench2.mdm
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

cat > t3.mdmt <<'TEMPLATE'
#VEQ3 MDM CREATION TEMPLATE
rawdattype:ascii
l1fname:m1.dat
l2fname:m2.dat
l3fname:m3.dat
numl1var:3
numl2var:2
numl3var:2
l1format:(A5,1X,A6,1X,3F8.2)
l2format:(A5,1X,A6,1X,2F8.2)
l3format:(A5,1X,2F8.2)
l1missing:n
timeofdeletion:now
mdmname:bench3.mdm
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

# fread of the given files on one thread; prints the least CPU time over the repeats.
cat > fread.R <<'RSCRIPT'
suppressMessages(library(data.table))
setDTthreads(1)
args <- commandArgs(TRUE)
reps <- as.integer(args[1])
files <- args[-1]
best <- Inf
for (r in seq_len(reps)) {
  t0 <- proc.time()
  for (f in files) d <- fread(f, header = FALSE, nThread = 1, showProgress = FALSE)
  t <- proc.time() - t0
  best <- min(best, t[["user.self"]] + t[["sys.self"]])
}
cat(sprintf("%.4f\n", best))
RSCRIPT

printf "%10s %8s %8s %8s %8s %8s %9s %8s %8s %8s %9s\n" records cat2 veq2 fread2 "v2/cat" "fr/v2" \
  cat3 veq3 fread3 "v3/cat" "fr/v3"
for n in "${sizes[@]}"; do
  rm -f ./*.dat bench2.mdm bench3.mdm
  makedata2 "$n"
  makedata3 "$n"
  c2=$(least cat l1.dat l2.dat)
  v2=$(least "$build/bin/veq2" -nowait -r t2.mdmt)
  c3=$(least cat m1.dat m2.dat m3.dat)
  v3=$(least "$build/bin/veq3" -nowait -r t3.mdmt)
  f2="-"
  f3="-"
  if [ -z "${NOR:-}" ]; then
    f2=$(Rscript fread.R "$repeats" l1.dat l2.dat)
    f3=$(Rscript fread.R "$repeats" m1.dat m2.dat m3.dat)
  fi
  if [ -n "$keep" ]; then
    cp bench2.mdm "$keep/bench2_$n.mdm"
    cp bench3.mdm "$keep/bench3_$n.mdm"
  fi
  awk -v n="$n" -v c2="$c2" -v v2="$v2" -v f2="$f2" -v c3="$c3" -v v3="$v3" -v f3="$f3" 'BEGIN {
    r2 = f2 == "-" ? "-" : sprintf("%.2f", f2 / v2); r3 = f3 == "-" ? "-" : sprintf("%.2f", f3 / v3)
    printf "%10d %8.3f %8.3f %8s %8.1f %8s %9.3f %8.3f %8s %8.1f %9s\n", n, c2, v2, f2, v2 / c2, r2, c3, v3, f3, v3 / c3, r3
  }'
done
