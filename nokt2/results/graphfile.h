// The graph-equation file of NOKT2 (GRAPHGAMMAS:): the fixed effects of the last model fitted and
// the variables of the model at the three levels with their means, standard deviations and
// percentiles, for the front end's drawings of the fitted equations.
#pragma once
#include "nokt2/model/fitdata.h"

namespace nokt2 {

// Writes model.graphname from est and the values the start-up kept for it (units.graphlevel1,
// units.graphlevel2, the level-3 table as centred).
void writegraphfile(const FitModel& model, const UnitStore& units);

}  // namespace nokt2
