libname dir ".";
data dir.rescol;
infile cards;
INPUT (COLID NK
EB0 EB1 EB2 
PV0 PV1 PV2 PV3 PV4 PV5 
CV       
) (12. 5.
#2  3*11.5 
#3  6*11.6 
#4  1*11.5 
);
cards;
           7    2
    0.05000    0.01000    0.00000
   1.000000   0.000000   2.000000   0.000000   0.000000   3.000000
   99.00000
;
