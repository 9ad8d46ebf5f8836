// VEQ3's command-file writer: the settings and the model of the run as a command file that the
// reader takes back ("newcmd.veq", and the command file of the next plausible-value pass).
#pragma once
#include <cstdio>
#include <string>

namespace veq3 {

// Writes the command file name (whole, under a temporary name until it is complete).
void writecmdfile(const std::string& name);
// The LEVEL3: lines of level-1 coefficient coef (model order) of equation set set.
void writelevel3lines(FILE* fp, int set, int coef);

}  // namespace veq3
