// Starting values of the engine of the design "(row by column) within clusters".
#pragma once
#include "zuk3/estimation/estwithincore.h"

namespace zuk3 {

// Sigma2, Tau, Delta1 and Delta2 by the method of moments from the statistics d and the current
// (least-squares) fixed effects; ybar the outcome's mean. Writes them to the listing and repairs
// an unacceptable matrix.
void startvalswithin(const WithinData& d, double ybar);

}  // namespace zuk3
