// The estimation state of NOKT: what the fits compute and the reports read. Filled in as the
// estimation is built; the driver resets it before each analysis.
#pragma once

namespace nokt {

struct EstimState {
  int converged = 0;
  int userstop = 0;
};
extern EstimState est;

// Clears est.
void resetestimation();

}  // namespace nokt
