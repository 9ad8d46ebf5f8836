* Reads the spatial SPSS residual files kept as goldens (tests/data/golden/spatresid).
* Run from the repository root:  pspp -O format=txt -o tools/spatresidread_pspp.log tools/spatresidread.sps
GET FILE='tests/data/golden/spatresid/num_2.sav'.
DISPLAY DICTIONARY.
LIST /CASES=FROM 1 TO 5.
GET FILE='tests/data/golden/spatresid/chr_2.sav'.
LIST /CASES=FROM 1 TO 5.
GET FILE='tests/data/golden/spatresid/num_1.sav'.
DESCRIPTIVES /VARIABLES=ALL.
