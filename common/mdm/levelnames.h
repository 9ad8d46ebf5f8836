// The variable-name lists of an MDM file's levels as the analysis holds them: slot 0 the level's
// intercept, then its variables, each name in 12 places.
#pragma once
#include <string>
#include <vector>

#include "common/io/names.h"

namespace veq {

// The lists of nlevels levels (only level's when level >= 0) sized to nvar[l] + 1 blank slots,
// slot 0 the intercept's 12 places intercepts[l].
void initnamelists(std::vector<VarName13>* names, int nlevels, const int* nvar, const char* const* intercepts,
                   int level);

// Slot k of a list as its 12 places; empty outside the list.
std::string slottext(const std::vector<VarName13>& list, int k);

// Slot k of a list without its leading blanks, cut at its first blank or zero; empty outside
// the list.
std::string slotword(const std::vector<VarName13>& list, int k);

}  // namespace veq
