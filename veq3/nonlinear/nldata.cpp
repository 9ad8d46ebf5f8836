#include "veq3/nonlinear/nldata.h"

#include <algorithm>

namespace veq3 {

NlCounts nlcounts(NlUnitSource& src) {
  NlCounts c;
  src.rewind();
  while (const NlLevel3Unit* u = src.next()) {
    ++c.K;
    c.J += static_cast<long>(u->l2.size());
    c.maxJk = std::max(c.maxJk, static_cast<int>(u->l2.size()));
    for (const auto& j : u->l2) {
      c.N += j.n;
      c.maxn = std::max(c.maxn, j.n);
    }
  }
  src.rewind();
  return c;
}

}  // namespace veq3
