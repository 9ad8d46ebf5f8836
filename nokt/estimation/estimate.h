// The estimation of NOKT: the unrestricted model (EM with a Fisher step every ACCEL iterations)
// and then, when a structured level-1 covariance is chosen, the homogeneous model and the chosen
// structure by Fisher scoring. Results stay in est (nokt/model/estimstate.h); the listing gets
// them through the observer the fit is handed. Failures end the run through fatalexit.
#pragma once
#include "nokt/estimation/observer.h"
#include "nokt/model/fitdata.h"

namespace nokt {

// Fits the models of `model` to the persons of `units`; the start-up fills the built members
// of `units` and centres its level-2 values in place. Reports go to obs as the fit runs; what
// follows the last model is left to the caller with the record returned.
FitResults estimate(const FitModel& model, UnitStore& units, FitObserver& obs);

}  // namespace nokt
