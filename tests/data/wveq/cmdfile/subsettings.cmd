#WVEQ CMD FILE FOR demo.mdm
nonlin:n
numit:1000,n
stopval:0.0000001000
level1:Y=INTRCPT1+X+RANDOM
level2:INTRCPT1=INTRCPT2+W+random/
level2:X=INTRCPT2+W+random/
fixtau:3
lev1ols:0
accel:5
level1weight:none
level2weight:none
varianceknown:none
hypoth:n
resfiltype:freeformat
resfil1:n
resfil2name:res2.dat
resfil2:y/
homvar:n
constrain:0,1,0,1
heterol1var:n
lvr:n
title:veq demo
output:front.lis
fulloutput:n
mlf:y
