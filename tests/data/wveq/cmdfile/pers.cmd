#WVEQ CMD FILE FOR pers.mdm
numit:5000
stopval:0.0000000001
level1:Y=INTRCPT1+TIME+X+RANDOM
level2:INTRCPT1=INTRCPT2+W+random
level2:TIME=INTRCPT2+random
level2:X=INTRCPT2
fixtau:3
accel:5
hypoth:n
r_e_model:homol1var
lvr:n
title:occasions within persons
output:front.lis
fulloutput:n
