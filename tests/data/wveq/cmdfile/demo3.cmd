#WVEQ CMD FILE FOR demo3.mdm
nonlin:n
numit:1000,n
stopval:0.0000001000
level1:Y=INTRCPT1+X+RANDOM
level2:INTRCPT1=INTRCPT2+W+random/
level3:INTRCPT2=INTRCPT3+Z+random/
level3:W=INTRCPT3/
level2:X=INTRCPT2+random/
level3:INTRCPT2=INTRCPT3/
fixtau2:3
fixtau3:3
accel:5
level1weight:none
level2weight:none
level3weight:none
varianceknown:none
hypoth:n
resfil1:n
resfil2:n
resfil3:n
constrain:N
lvr-beta:n
title:veq3 demo
output:front.lis
fulloutput:n
fishertype:2
