// The graph-equation file of NOKT (GRAPHGAMMAS:): the fixed effects of the last model fitted and
// the level-1 predictors and level-2 variables of the model with their means, standard
// deviations and percentiles, for the front end's drawings of the fitted equations.
#pragma once
#include "nokt/model/fitdata.h"

namespace nokt {

// Writes model.graphname from est and the persons' data (the level-2 values as the start-up of
// the fit centred them).
void writegraphfile(const FitModel& model, const UnitStore& units);

}  // namespace nokt
