#WVEQ CMD FILE FOR pers.mdm
numit:200
stopval:0.0000010000
level1:Y=O1+O2+O3+O4+RANDOM
level2:O1=INTRCPT2+random
level2:O2=INTRCPT2+random
level2:O3=INTRCPT2+random
level2:O4=INTRCPT2+random
fixtau:3
accel:5
hypoth:n
r_e_model:unrestricted
lvr:O,I,I,P
title:lvr of occasions
output:front.lis
fulloutput:n
