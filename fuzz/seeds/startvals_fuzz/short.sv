#sigma2
5
#tau
1
0
#gamma
1
