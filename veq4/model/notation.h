// The symbols of VEQ4's printed equations and tables, by MDM type and output mode, and the
// centring notes of the model summary.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq4 {

// The name of a slot as the listing and the command file show it: leading blanks removed, cut
// at the first blank (at most 8 characters for a normalised name).
std::string namestr(const veq::VarName13& slot);
// The name of variable v of level l (0..3), empty outside the list.
std::string varname(int l, int v);

// Fills the notation from mdm.mdmtype and the listing's mode (veq::htmlmode).
void setsymbols();
// The centring notes of one level: for the codes 2, 3, 4 and 5 in turn, when any of the variables
// 0..n has the code, a line break, their names each followed by a blank, and "has been centered
// around the <level-2|level-3|level-4|grand> mean." ("have" for more than one).
void centernote(int n, const std::vector<int>& codes, const std::vector<veq::VarName13>& names);

}  // namespace veq4
