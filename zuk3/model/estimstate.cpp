#include "zuk3/model/estimstate.h"

namespace zuk3 {

FitSizes sizes;
EstimationState est;

void resetestimation() {
  sizes = FitSizes{};
  est = EstimationState{};
}

}  // namespace zuk3
