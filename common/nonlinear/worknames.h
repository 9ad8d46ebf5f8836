// The level-1 name list of the working data of a PQL run (slot 0 the level's intercept, then
// "NONLINWT", the outcome, "Z" and the model's level-1 predictors) and the level-1 variable
// numbers of the run carried over to it by name.
#pragma once
#include <vector>

#include "common/io/names.h"

namespace veq {

// The working list from the old level-1 list (slot 0 the intercept, slot v the variable in
// column v-1): slot 0 the old slot 0 ("INTRCPT1" when the old list is empty), "NONLINWT    ",
// the outcome's name (old slot outcome), "       Z    ", then the names of the predictors, given
// by their 0-based columns, in order.
std::vector<VarName13> worknames(const std::vector<VarName13>& old, int outcome, const std::vector<int>& predictors);

// The slot of the old level-1 variable k in the list now (-1 when it is not there).
int workslot(const std::vector<VarName13>& old, int k, const std::vector<VarName13>& now);

// A selection of level-1 variables (the numbers of the chosen variables, 0 entries passed over:
// one slot per variable or the chosen numbers first) as a selection of the list now: one slot
// per variable of now, each chosen variable's number at the slot of its name. The intercept and
// the variables that now lacks are left out.
std::vector<int> workchosen(const std::vector<VarName13>& old, const std::vector<int>& was,
                            const std::vector<VarName13>& now);

}  // namespace veq
