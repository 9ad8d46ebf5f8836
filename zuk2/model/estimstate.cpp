#include "zuk2/model/estimstate.h"

namespace zuk2 {

FitSizes sizes;
EstimationState est;

void resetestimation() {
  sizes = FitSizes{};
  est = EstimationState{};
}

}  // namespace zuk2
