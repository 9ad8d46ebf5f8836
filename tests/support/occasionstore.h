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

// Fit data with some occasions taken out of some persons' records: person j keeps the records
// at the occasions t (the first non-zero indicator of a record) for which keep(j, t) holds, or
// its first record when none does, so that every person keeps at least one.
template <class Store, class Keep>
void keeprecords(Store& u, int T, int n1, Keep keep) {
  std::vector<double> l1, ind;
  size_t rec = 0;
  long j = 0;
  for (int& n : u.nrec) {
    std::vector<size_t> kept;
    for (int r = 0; r < n; ++r) {
      const double* a = &u.indicvalues[(rec + r) * static_cast<size_t>(T)];
      int t = 0;
      while (t < T - 1 && a[t] == 0.0) ++t;
      if (keep(j, t)) kept.push_back(rec + r);
    }
    if (kept.empty()) kept.push_back(rec);
    for (size_t k : kept) {
      l1.insert(l1.end(), &u.level1values[k * n1], &u.level1values[k * n1] + n1);
      ind.insert(ind.end(), &u.indicvalues[k * T], &u.indicvalues[k * T] + T);
    }
    rec += static_cast<size_t>(n);
    n = static_cast<int>(kept.size());
    ++j;
  }
  u.level1values = l1;
  u.indicvalues = ind;
}

}  // namespace occtest
