libname dir ".";
data dir.rescol;
infile cards;
INPUT (COLID CLUSID JK
EB0 
PV0 
      Z1 
) (12. 12. 5.
#2  1*11.5 
#3  1*11.6 
#4  1*11.5 
);
cards;
         101        1001    2
    0.05000
   0.200000
    0.50000
         102        1001    2
   -0.05000
   0.400000
    1.50000
         103        1002    1
    0.00000
   1.000000
    2.50000
;
