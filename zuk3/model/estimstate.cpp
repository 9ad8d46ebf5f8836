/*
 * Holds the global state of a fit and sets it back to defaults.
 */
#include "zuk3/model/estimstate.h"

namespace zuk3 {

FitSizes sizes;
EstimationState est;
SamplingWeights weights;

void resetestimation() {
  sizes = FitSizes{};
  est = EstimationState{};
  weights = SamplingWeights{};
}

}  // namespace zuk3
