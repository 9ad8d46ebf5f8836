libname dir ".";
data dir.resfil3;
infile cards;
INPUT (L4ID L3ID NKL
EB0 
PV00 
      W1 
) ($12. $12. 10.
#2  1*11.5 
#3  1*11.6 
#4  1*11.5 
);
cards;
        D1 x          C1         2
    0.10000
    1.00000
    1.00000
        D1 x          C2         1
   -0.20000
    2.00000
    2.00000
          D2          C3         1
    0.30000
    3.00000
    3.00000
;
