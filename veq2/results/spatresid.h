// Residual files of the spatial dependence models: the level-1 file of the stacked data and the
// level-2 file of every unit's innovation v-hat = A u-hat, its u-hat and fitted coefficients.
#pragma once
#include <vector>

#include "veq2/model/spatfit.h"

namespace veq2 {

// Writes the files RESFIL1: and RESFIL2: ask for, in the kind RESFILTYPE: names. type 1: the
// level-1 fitted values hold X gamma + Z u-hat; type 2: X gamma. l1extra: the chosen level-1
// variables of every stacked record (N x nl1res, missingval where a value is missing).
void writespatresid(const SpatFit& s, int type, const std::vector<double>& l1extra);

}  // namespace veq2
