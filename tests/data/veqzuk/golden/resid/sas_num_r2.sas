libname dir ".";
data dir.resfil2;
infile cards;
INPUT (L2ID ROWID COLID NJK
EB0 EB1 
PV0 PV1 PV2 
EB02 
) (12. 12. 12. 5.
#2  2*11.5 
#3  3*11.6 
#4  1*11.5 
);
cards;
         101           1           7    2
    0.10000    0.20000
   2.000000   0.400000   1.000000
    5.50000
         102           2           7    1
   -0.10000    0.00000
   2.000000   0.400000   1.000000
    6.50000
;
