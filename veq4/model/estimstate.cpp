/*
 * Holds a fit's shared state and resets it whole.
 */
#include "veq4/model/estimstate.h"

namespace veq4 {

FitSizes sizes;
EstimationState est;
HigherData higher;
PosteriorResults posterior;

void resetestimation() {
  sizes = FitSizes{};
  est = EstimationState{};
  higher = HigherData{};
  // Nulls the stream pointers without closing their files.
  posterior = PosteriorResults{};
}

}  // namespace veq4
