#include "veqzuk/model/estimstate.h"

namespace veqzuk {

FitSizes sizes;
EstimationState est;

void resetestimation() {
  sizes = FitSizes{};
  est = EstimationState{};
}

}  // namespace veqzuk
