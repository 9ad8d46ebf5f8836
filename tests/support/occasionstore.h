// Repeated-measures fit data with fewer persons measured at every occasion: of the persons with
// all T records, those after the first keep lose one record, the first, second, ... in turn, so
// that every occasion keeps most of its records. Store is a program's unit
// store (nrec; level1values, n1 values a record; indicvalues, T values a record).
#pragma once
#include <cstddef>
#include <vector>

namespace occtest {

template <class Store>
void keepcomplete(Store& u, int T, int n1, int keep) {
  std::vector<double> l1, ind;
  size_t rec = 0;
  int kept = 0, dropped = 0;
  for (int& n : u.nrec) {
    const bool complete = n == T;
    const bool drop = complete && kept >= keep;
    kept += complete && !drop ? 1 : 0;
    const int gone = drop ? dropped++ % T : -1;
    for (int r = 0; r < n; ++r, ++rec) {
      if (r == gone) continue;
      const double* x = &u.level1values[rec * static_cast<size_t>(n1)];
      const double* a = &u.indicvalues[rec * static_cast<size_t>(T)];
      l1.insert(l1.end(), x, x + n1);
      ind.insert(ind.end(), a, a + T);
    }
    if (drop) --n;
  }
  u.level1values = l1;
  u.indicvalues = ind;
}

}  // namespace occtest
