libname dir ".";
data dir.resclus;
infile cards;
INPUT (CLUSID K
EB0 
PV0 
     CV2 
) ($12. 5.
#2  1*11.5 
#3  1*11.6 
#4  1*11.5 
);
cards;
          K1    4
    0.20000
   2.000000
    7.00000
          K2    1
   -0.10000
   1.000000
    8.00000
;
