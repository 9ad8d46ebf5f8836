#!/usr/bin/env bash
# zuk2's growth design (100,000 records in 2,000 rows crossed with 1,000 and with 4,000 columns, the
# data and model of zuk2bench.sh) with one or two builds on the same files: the fit's CPU (user +
# system) for each build, alternating, and whether their listings (clock lines aside) and start
# values agree; then the CPU at 4,000 columns over the CPU at 1,000.
# usage: bash bench/zuk2/growthcpu.sh BUILD [OTHER_BUILD] [REPEATS]
set -euo pipefail
builds=("$(cd "${1:?usage: growthcpu.sh BUILD [OTHER_BUILD] [REPEATS]}" && pwd)")
if [ -n "${2:-}" ] && [ "$2" != - ]; then builds+=("$(cd "$2" && pwd)"); fi
reps=${3:-1}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/growthcpu.XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$here/files.sh"
for C in 1000 4000; do
  d=$work/c$C
  mkdir -p "$d"
  cd "$d"
  Rscript "$here/lmer_zuk2_time.R" gen 2000 "$C" 100000 "$d" >/dev/null
  zuk2files "zuk2 growth"
  "${builds[0]}/bin/zuk2" -nowait -r t.mdmt </dev/null >/dev/null
  for ((r = 0; r < reps; r++)); do
    for i in "${!builds[@]}"; do
      rm -f sv.txt
      /usr/bin/time -f "%U %S" -o t.txt "${builds[$i]}/bin/zuk2" -nowait b.mdm b.cmd </dev/null >/dev/null
      echo "$C $i $(awk '{print $1 + $2}' t.txt)" >>"$work/times.txt"
      grep -v -i -e 'time' -e 'date' b.lis >"lis.$i"
      cp sv.txt "sv.$i"
    done
  done
  for i in "${!builds[@]}"; do
    [ "$i" = 0 ] || { cmp -s lis.0 "lis.$i" && cmp -s sv.0 "sv.$i" && echo "columns $C: build $i's listing and start values are build 0's" ||
      echo "columns $C: build $i DIFFERS from build 0"; }
  done
  grep -m1 ' Deviance  ' b.lis | sed "s/^ */columns $C: /"
done
for i in "${!builds[@]}"; do
  awk -v i="$i" -v b="${builds[$i]}" '$2 == i { if (!($1 in m) || $3 < m[$1]) m[$1] = $3 }
    END { printf "build %s (%s): least fit CPU %.2f s at 1,000 columns, %.2f s at 4,000: %.1f times\n", i, b, m[1000], m[4000], m[4000] / m[1000] }' "$work/times.txt"
done
