* Reads the spatial SPSS residual files kept as goldens (tests/data/veq2/golden/spatresid).
* Run from the repository root:  pspp -O format=txt -o tools/veq2/spatresidread_pspp.log tools/veq2/spatresidread.sps
GET FILE='tests/data/veq2/golden/spatresid/num_2.sav'.
DISPLAY DICTIONARY.
LIST /CASES=FROM 1 TO 5.
GET FILE='tests/data/veq2/golden/spatresid/chr_2.sav'.
LIST /CASES=FROM 1 TO 5.
GET FILE='tests/data/veq2/golden/spatresid/num_1.sav'.
DESCRIPTIVES /VARIABLES=ALL.
