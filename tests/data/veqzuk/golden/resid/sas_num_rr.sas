libname dir ".";
data dir.resrow;
infile cards;
INPUT (ROWID NJ
EB0 
PV0 
RV       
) (12. 5.
#2  1*11.5 
#3  1*11.6 
#4  1*11.5 
);
cards;
           1    1
    0.30000
   1.000000
   10.00000
           2    1
   -0.30000
   1.000000
   20.00000
;
