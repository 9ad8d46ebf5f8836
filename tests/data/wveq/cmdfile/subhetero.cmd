#WVEQ CMD FILE FOR demo.mdm
nonlin:n
microit:1000
macroit:20,n
stopmicro:0.0000001000
stopmacro:0.0001000000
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
resfil1:n
resfil2:n
homvar:n
constrain:N
heterol1var:Z
lvr:n
title:veq demo
output:front.lis
fulloutput:n
mlf:y
