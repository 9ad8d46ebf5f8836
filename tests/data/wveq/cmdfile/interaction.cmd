#WVEQ CMD FILE FOR cross.mdm
nonlin:n
numit:100
stopval:0.0000010000
level1:SCORE=INTRCPT1+SES,D+RANDOM
rowcol:INTRCPT1=theta+W1(RANDOM),2+W2*Z1+randomb+randomc
rowcol:SES=theta
fixtaurows:3
fixtaucols:3
accel:5
level1weight:SES
rowweight:none
hypoth:n
resfil1:n
resrow:n
rescol:n
deflection:cumulative
title:no title
output:edge.lis
fulloutput:n
