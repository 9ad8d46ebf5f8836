libname dir ".";
data dir.resfil4;
infile cards;
INPUT (L4ID NL
EB0 
PV00 
      V2 
) (12. 10.
#2  1*11.5 
#3  1*11.6 
#4  1*11.5 
);
cards;
          41         2
  -99.00000
    0.50000
    0.50000
          42         1
    0.04000
    0.25000
  -99.00000
;
