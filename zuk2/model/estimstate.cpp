/*
 * Holds the fit's shared state and resets its three objects together.
 */
#include "zuk2/model/estimstate.h"

namespace zuk2 {

FitSizes sizes;
EstimationState est;
L1Store l1data;

void resetestimation() {
  sizes = FitSizes{};
  est = EstimationState{};
  l1data = L1Store{};
}

}  // namespace zuk2
