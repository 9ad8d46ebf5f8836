#WVEQ CMD FILE FOR rowcol.mdm
nonlin:n
numit:5000,n
stopval:0.0000010000
level1:Y=INTRCPT1+X+RANDOM
level2:INTRCPT1=INTRCPT2+X2+random
rowcol:INTRCPT2=theta+W1(FIXED)+Z1(FIXED)+randomb+randomc
rowcol:X2=theta
level2:X=INTRCPT2+random
rowcol:INTRCPT2=theta
fixtau:3
fixdelta:3
fixomega:3
accel:5
hypoth:n
resfil1:n
resfil2:n
resrow:n
rescol:n
title:units in rows by columns
output:front.lis
fulloutput:n
