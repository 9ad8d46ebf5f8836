/*
 * Sizes the per-variable arrays of the shared level-1 and level-2 model and lists its selected
 * level-1 variables in coefficient order, the order the centring codes are then put in.
 */
#include "common/multivariate/mvmodel.h"

#include <algorithm>

namespace veq::multivar {

void sizelevel2model(Level2Model& m, int n1, int n2) {
  const size_t w1 = static_cast<size_t>(n1) + 1;
  const size_t w2 = static_cast<size_t>(n2) + 1;
  m.l1select.assign(w1, 0);
  m.l1center.assign(w1, 0);
  m.coefcenter.assign(w1, 0);
  m.timevar.assign(w1, 0);
  m.fixedcoef.assign(w1, 0);
  m.nl2terms.assign(w1, 0);
  m.l2width = static_cast<int>(w2);
  m.l2map.assign(w1 * w2, -99);
  m.l2center.assign(w2, 0);
}

std::vector<int> coefvariables(const Level2Model& m) {
  std::vector<int> v;
  for (int k = 0; k < static_cast<int>(m.l1select.size()); ++k)
    if (m.l1select[static_cast<size_t>(k)] > 0) v.push_back(k);
  return v;
}

void coefcentering(Level2Model& m, const std::vector<int>& coefs) {
  // Clearing first keeps codes of a longer earlier list from staying behind: coefs {0, 3} fills
  // slots 0 and 1 from l1center[0] and l1center[3].
  std::fill(m.coefcenter.begin(), m.coefcenter.end(), 0);
  for (size_t g = 0; g < coefs.size(); ++g) m.coefcenter[g] = m.l1center[static_cast<size_t>(coefs[g])];
}

}  // namespace veq::multivar
