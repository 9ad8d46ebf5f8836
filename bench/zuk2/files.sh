# The template and command file of the zuk2 benchmarks, written into the current folder for the
# raw files of lmer_zuk2_time.R (l1.dat, row.dat, col.dat): a random row intercept and slope and a
# random column intercept, full ML from the start values sv.txt (written by the fit).
# usage (sourced): zuk2files TITLE
zuk2files() {
  printf '%s\n' "#ZUK2 MDM CREATION TEMPLATE" "rawdattype:ascii" "l1fname:l1.dat" "rowfname:row.dat" "colfname:col.dat" \
    "numl1var:2" "numrowvar:1" "numcolvar:1" "l1format:(A6,A6,2F10.4)" "rowformat:(A6,F10.4)" "colformat:(A6,F10.4)" \
    "l1missing:n" "timeofdeletion:now" "mdmname:b.mdm" "*begin l1vars" "Y" "X" "*end l1vars" "*begin rowvars" "W" \
    "*end rowvars" "*begin colvars" "Z" "*end colvars" > t.mdmt
  printf '%s\n' "NUMIT:2000,N" "NONLIN:n" "LEVEL1:Y=INTRCPT1+X+RANDOM" "ROWCOL:INTRCPT1=THETA+W+Z+RANDOMB+RANDOMC" \
    "ROWCOL:X=THETA+RANDOMB" "DEFLECTION:INDEPENDENT" "HYPOTH:N" "RESFIL1:N" "RESROW:N" "RESCOL:N" "FULLOUTPUT:N" \
    "STARTVALS:sv.txt" "OUTPUT:b.lis" "TITLE:$1" > b.cmd
}
