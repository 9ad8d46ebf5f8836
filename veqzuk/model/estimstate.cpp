/*
 * Holds the fit's shared results; a reset replaces all three objects.
 */
#include "veqzuk/model/estimstate.h"

namespace veqzuk {

FitSizes sizes;
EstimationState est;
ResidData residdata;

void resetestimation() {
  sizes = FitSizes{};
  est = EstimationState{};
  residdata = ResidData{};
}

}  // namespace veqzuk
