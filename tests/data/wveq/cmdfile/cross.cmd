#WVEQ CMD FILE FOR cross.mdm
nonlin:n
numit:1000,n
stopval:0.0000010000
level1:SCORE=INTRCPT1+SES,2+RANDOM
rowcol:INTRCPT1=theta+W1(FIXED)+Z1(FIXED)+randomb+randomc
rowcol:SES=theta
fixtaurows:3
fixtaucols:3
accel:5
level1weight:none
rowweight:none
hypoth:n
resfil1:n
resrow:n
rescol:n
deflection:independent
title:cross-classified example
output:front.lis
fulloutput:n
