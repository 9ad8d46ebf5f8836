#!/usr/bin/env bash
# Runs every benchmark of a build folder and ends with one table: case, our seconds, the peer's
# seconds (R's fitter on the same data, in the same run) and their ratio (peer / ours).
#   bash bench/run.sh <build folder> [benchmark args]
# The kernel executables first (extra arguments go to each, e.g. --benchmark_filter=syminvdet),
# then the whole-run comparisons, each with its own output as it runs. BENCH_QUICK=1 runs a quick
# subset: the kernels briefly and the comparisons on small data (a minute or two in all); its
# figures show that everything runs, not how fast. BENCH_LOG=folder keeps every case's output.
set -euo pipefail
build=$(cd "${1:?usage: bench/run.sh <build folder> [benchmark args]}" && pwd)
shift
here=$(cd "$(dirname "$0")" && pwd)
quick=${BENCH_QUICK:-0}
logs=${BENCH_LOG:-$(mktemp -d "${TMPDIR:-/tmp}/veqbench.XXXXXX")}
mkdir -p "$logs"
rows=()

# The value a line of a case's output gives: pick is "regex@field" (the first line matching regex,
# its field-th word) or "regex@field@last" (the last such line); several picks joined by ";" are
# added up. Nothing found: "-".
value() {
  local log=$1 pick=$2
  awk -v pick="$pick" '
    BEGIN { n = split(pick, terms, ";"); for (i = 1; i <= n; i++) { split(terms[i], p, "@"); re[i] = p[1]; fld[i] = p[2]; last[i] = (p[3] == "last") } }
    { for (i = 1; i <= n; i++) if ($0 ~ re[i] && (last[i] || !(i in got))) { got[i] = $(fld[i]) } }
    END {
      s = 0
      for (i = 1; i <= n; i++) { if (!(i in got) || got[i] !~ /^[0-9.]+$/) { print "-"; exit } s += got[i] }
      printf "%.2f\n", s
    }' "$log"
}

# One whole-run comparison: name, the script (under bench/), its arguments for a full run and for
# a quick one ("skip": not in the quick subset), the picks of our time and of the peer's ("" none).
compare() {
  local name=$1 script=$2 full=$3 small=$4 ours=$5 peer=$6
  local args=$full
  lastlog=""
  if [ "$quick" = 1 ]; then
    [ "$small" = skip ] && return 0
    args=$small
  fi
  local log="$logs/$(echo "$name" | tr ' /' '__').log"
  echo "== $name ($script $args)"
  # A case that fails is shown and marked in the table; the others still run.
  # shellcheck disable=SC2086
  lastlog=""
  if ! bash "$here/$script" "$build" $args 2>&1 | tee "$log"; then
    rows+=("$name|failed|-|-")
    return 0
  fi
  lastlog=$log
  row "$name" "$log" "$ours" "$peer"
}

# The table row of a case from its output.
row() {
  local name=$1 log=$2 ours=$3 peer=$4 o p="-" r="-"
  o=$(value "$log" "$ours")
  [ -n "$peer" ] && p=$(value "$log" "$peer")
  if [ "$o" != - ] && [ "$p" != - ]; then r=$(awk -v a="$p" -v b="$o" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'); fi
  rows+=("$name|$o|$p|$r")
}

# A second case of the run compare made last (nothing when it failed or was skipped).
alsofrom() {
  [ -n "$lastlog" ] && row "$1" "$lastlog" "$2" "$3"
  return 0
}
lastlog=""

# Kernels (Google Benchmark): the executables of bench/*.cpp; the others in bin/ are drivers of
# the whole-run scripts.
for src in "$here"/*.cpp; do
  exe="$build/bin/bench_$(basename "$src" .cpp)"
  case "$src" in *_bench.cpp) exe="$build/bench/$(basename "$src" .cpp)" ;; esac
  [ -x "$exe" ] || continue
  echo "== $(basename "$exe")"
  log="$logs/$(basename "$exe").log"
  extra=()
  [ "$quick" = 1 ] && extra=(--benchmark_min_time=0.01)
  "$exe" --benchmark_counters_tabular=true --benchmark_color=false "${extra[@]}" "$@" | tee "$log"
  # One row per kernel case: its real time per call in seconds (the console table: name, time,
  # unit, ...).
  while IFS='|' read -r n t; do rows+=("$n|$t|-|-"); done < <(awk '
    $1 ~ /^BM_/ && $2 ~ /^[0-9.e+]+$/ {
      f = ($3 == "ns") ? 1e-9 : ($3 == "us") ? 1e-6 : ($3 == "ms") ? 1e-3 : 1
      printf "%s|%.3g\n", $1, $2 * f
    }' "$log")
done

# Whole runs, each against its peer in R (skipped by the scripts when R or the package is missing).
k='@2'
compare "veq2 MDM build" mdmbuild.sh "" "20000 200" '^ *[0-9]+ +[0-9]+ +[0-9.]+ +[0-9.]+@3@last' ""
compare "veq3 MDM build" mdmbuild3.sh "" "20000 400 40" '^ *[0-9]+ +[0-9]+ +[0-9]+ +[0-9.]+@4@last' \
  '^ *[0-9]+ +[0-9]+ +[0-9]+ +[0-9.]+@7@last'
# The builds against the floor of plain reading and against data.table::fread of the same files.
compare "veq2 MDM build, fread" mdmfloor.sh "" "100000" '^ *[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.-]+ +[0-9.]+@3@last' \
  '^ *[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.-]+ +[0-9.]+@4@last'
alsofrom "veq3 MDM build, fread" '^ *[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.-]+ +[0-9.]+@8@last' \
  '^ *[0-9]+ +[0-9.]+ +[0-9.]+ +[0-9.-]+ +[0-9.]+@9@last'
compare "veq2 REML fit, lmer" fit/fitbench.sh "" "500 20" "^veq2_total_seconds$k" "^lmer_fit_seconds$k"
compare "veq2 three random coefficients, lmer" fit/fit3bench.sh "" "300 10" \
  "^veq2_build_plus_fit_seconds$k" "^lmer_fit_seconds$k"
compare "veq2 Bernoulli PQL, glmmPQL" fit/pqlbench.sh "" "500 20" "^veq2_build_plus_fit_seconds$k" \
  "^glmmPQL_fit_seconds$k"
compare "veq2 ordinal PQL, clmm" fit/catbench.sh "" "200 10" "^veq2_build_seconds$k;^veq2_fit_seconds$k" \
  "^clmm_seconds$k"
compare "veq2 spatial PQL, R loop" fit/spatbench.sh "" skip "^veq2_build_plus_fit_seconds$k" \
  "^R_pql_loop_seconds$k"
compare "veq2 quadrature, glmer" agq/agqbench.sh "" "300 10" "^veq2_total_seconds$k" "^glmer_fit_seconds$k"
compare "veq2 Laplace-6, glmer nAGQ=1" laplace/laplacebench.sh "" "300" "^veq2_l6_cpu_seconds$k" \
  "^glmer_nAGQ1_cpu_seconds$k"
compare "veq2 heterogeneous sigma2, nlme" hetl1/hetbench.sh "" "200 10" "^veq2_build_wall$k;^veq2_fit_wall$k" \
  "^nlme_fit_seconds$k"
compare "veq2 known variances, metafor" vknown/vkbench.sh "" "300" "^build_wall$k;^fit_wall$k" \
  "^metafor_seconds$k"
compare "veq3 linear fit, lmer" veq3/veq3bench.sh "" "50 5 10" "^veq3_build_seconds$k;^veq3_fit_seconds$k" \
  "^lmer_fit_seconds$k"
compare "veq3 Bernoulli PQL, glmmPQL" pql3/pql3bench.sh "" "30 5 10" \
  "^veq3_build_seconds$k;^veq3_fit_seconds$k" "^glmmpql_seconds$k"
compare "veq3 quadrature, glmer" agq3/agq3bench.sh "" "20 10 10" "^veq3 AGQ whole process:@5" \
  "^glmer whole process:@4"
compare "veq4 linear fit, lmer" veq4/veq4bench.sh "" "10 3 3 5" "^veq4_total_seconds$k" "^lmer_fit_seconds$k"
compare "veq4 Bernoulli PQL, glmmPQL" veq4/pqlbench.sh "" "20 4 5 10" "^veq4_total_seconds$k" \
  "^glmmPQL_seconds$k"
compare "zuk2 cross-classified, lmer" zuk2/zuk2bench.sh "" "200 50 4000" \
  "^zuk2_build_seconds$k;^zuk2_fit_seconds$k" "^lmer_fit_seconds$k"
compare "zuk2 InstEval, lmer" zuk2/instevalbench.sh "" skip "_whole_seconds$k" "^lmer_fit_seconds$k"
compare "zuk3 cross-classified, lmer" zuk3/zuk3bench.sh "" "500 10 5 5000" "^zuk3_fit_seconds$k" \
  "^lmer_fit_seconds$k"
compare "zuk3 rows within clusters, lmer" zuk3/withinbench.sh "" "20 5" \
  "^zuk3_build_seconds$k;^zuk3_fit_seconds$k" "^lmer_fit_seconds$k"
compare "zuk3 InstEval, lmer" zuk3/instevalbench.sh "" skip "^zuk3_whole_seconds$k" "^lmer_fit_seconds$k"
compare "veqzuk units by rows and columns, lmer" veqzuk/vzbench.sh "" "500 30 20 5000" \
  "^veqzuk_build_seconds$k;^veqzuk_fit_seconds$k" "^lmer_fit_seconds$k"
compare "nokt occasions in persons, gls" nokt/noktbench.sh "" "500 4" "^nokt_total_seconds$k" \
  "^gls_fit_seconds$k"
compare "nokt2 occasions in persons in groups, lme" nokt2/nokt2bench.sh "" "20 10" "^nokt2_fit_wall$k" \
  "^nlme_fit_wall$k"

echo
echo "== Summary (seconds; ratio = peer / ours; kernels: time per call; outputs in $logs)"
printf '%-58s %12s %12s %8s\n' case ours peer ratio
for r in "${rows[@]}"; do
  IFS='|' read -r n o p q <<<"$r"
  printf '%-58s %12s %12s %8s\n' "$n" "$o" "$p" "$q"
done
