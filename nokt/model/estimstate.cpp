/*
 * Holds the single estimation state; a reset returns every member to its default initialiser.
 */
#include "nokt/model/estimstate.h"

namespace nokt {

EstimState est;

void resetestimation() { est = EstimState{}; }

}  // namespace nokt
