#!/bin/bash
# The per-set runs of the PQL series fixture (tools/veq3/veq3_pqlseries_fixture.R): one veq3 run per
# data set of tests/data/veq3/pqlseries.csv (outcome Yi), each leaving gamvcus.dat and gamvcpa.dat as
# <dir>/y_<i>_us.dat and <dir>/y_<i>_pa.dat.  Usage: tools/veq3/veq3_pqlseries_runs.sh <veq3 binary> <dir>
set -euo pipefail
veq3=$(realpath "$1"); dir=$(realpath "$2")
csv=$(realpath tests/data/veq3/pqlseries.csv)
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
cd "$work"
for series in y; do
  for i in 1 2 3; do
    # l3, l2, y1, y2, y3, x, z3
    yc=$((2 + i)); xc=6
    awk -F, -v yc=$yc -v xc=$xc 'NR > 1 { printf "%4d%4d%10.4f%10.4f\n", $1, $2, $yc, $xc }' "$csv" > l1.dat
    awk -F, 'NR > 1 && $2 != last { printf "%4d%4d%10.4f\n", $1, $2, $2 / 1000; last = $2 }' "$csv" > l2.dat
    awk -F, 'NR > 1 && $1 != last { printf "%4d%10.4f\n", $1, $7; last = $1 }' "$csv" > l3.dat
    printf '#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\nnuml1var:2\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,2F10.4)\nl2format:(A4,A4,1F10.4)\nl3format:(A4,1F10.4)\nl1missing:n\nmdmname:s.mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nW\n*end l2vars\n*begin l3vars\nZ3\n*end l3vars\n' > t.mdmt
    "$veq3" -nowait -r t.mdmt > /dev/null
    printf 'NONLIN:BERNOULLI\nMACROIT:300\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\nFIXSIGMA2:1\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nFULLOUTPUT:N\nTITLE:pql series\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:s.lis\n' > s.veq
    "$veq3" -nowait s.mdm s.veq > /dev/null
    cp gamvcus.dat "$dir/${series}_${i}_us.dat"
    cp gamvcpa.dat "$dir/${series}_${i}_pa.dat"
  done
done
