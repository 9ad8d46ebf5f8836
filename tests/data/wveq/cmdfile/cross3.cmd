#WVEQ CMD FILE FOR cross3.mdm
nonlin:n
numit:200,n
stopval:0.0000010000
level1:Y=INTRCPT1+X+RANDOM
rowcol:INTRCPT1=theta+W(RANDOM)+V(RANDOM)+randomb+randomc
clus:theta=ICPTCLUS+Z(RANDOM)+randomd
clus:W=ICPTCLUS
clus:V=ICPTCLUS
rowcol:X=theta
clus:theta=ICPTCLUS
fixtau:3
fixdelta1:3
fixdelta2:3
accel:5
hypoth:n
resfil1:n
resrow:n
rescol:n
resclus:n
deflection:independent
title:cross-classified example with clusters
output:front.lis
fulloutput:n
