#WVEQ CMD FILE FOR occ.mdm
numit:5000
stopval:0.0000000001
level1:Y=INTRCPT1+TIME+RANDOM
level2:INTRCPT1=INTRCPT2+W+random
level3:INTRCPT2=INTRCPT3+G+random
level3:W=INTRCPT3
level2:TIME=INTRCPT2+random
level3:INTRCPT2=INTRCPT3+random
fixtau2:3
fixtau3:3
accel:5
hypoth:n
r_e_model:homol1var
title:occasions within persons within groups
output:front.lis
fulloutput:n
