// NOKT2's model in equation form, written before the iterations of each model: the level-1
// model of the outcome over the occasions, the level-2 model of every level-1 coefficient, the
// level-3 model of every level-2 coefficient and the covariance form of the structure.
#pragma once
#include "nokt2/model/fitdata.h"

namespace nokt2 {

// To veq::outfile, text or HTML by veq::htmlmode; structure 0-4 (CovStructure). The design A of
// a structured model is est.zmatrix (T rows of est.nrandom values).
void printmodelsummary(const FitModel& model, int structure);

}  // namespace nokt2
