// The estimation of NOKT2: the unrestricted three-level model (EM with a Fisher step every ACCEL
// iterations) and then, when a structured level-1 covariance is chosen, the homogeneous model and
// the chosen structure by Fisher scoring. Results stay in est (nokt2/model/estimstate.h); the
// listing gets them through the observer the fit is handed. Failures end the run through fatalexit.
#pragma once
#include "nokt2/estimation/observer.h"
#include "nokt2/model/fitdata.h"

namespace nokt2 {

// Fits the models of `model` to the persons and groups of `units`; the start-up fills the built
// members of `units` and centres its level-2 and level-3 values in place.
// Reports go to obs as the fit runs; what follows the last model is left to the caller with the
// record returned.
FitResults estimate(const FitModel& model, UnitStore& units, FitObserver& obs);

}  // namespace nokt2
