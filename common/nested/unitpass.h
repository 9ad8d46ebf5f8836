// The unit passes of a nested design of any number of levels.
//
// A pass visits the units from the top level down: each unit of depth d owns a contiguous run of
// units of depth d + 1 (its children), and a unit is entered, its children are visited in unit
// order, and the unit is left. The programs supply the arithmetic of each level (their own
// kernels: the level-2 block of a three-level fit is not the one of a four-level fit), this file
// the walk, the interrupt polling and the order of the sums.
//
// The order of the sums: a pass is work on each top-level unit (which writes only to that unit's
// own slots: its own and its descendants' posteriors, inverses and contributions) followed by a
// reduction that adds the unit's contributions to the pass totals, unit after unit. Run one unit
// after the other, as now, work(u) and reduce(u) alternate; run over several threads, every work
// may go first and the reductions follow in unit order, so that the totals are the same sums
// added in the same order, to the last digit.
#pragma once
#include <cstddef>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/run/interrupt.h"

namespace veq::nested {

// Units first .. last - 1 of one depth.
struct UnitRange {
  long first = 0, last = 0;
  struct iterator {
    long u;
    long operator*() const { return u; }
    iterator& operator++() {
      ++u;
      return *this;
    }
    bool operator!=(const iterator& o) const { return u != o.u; }
  };
  iterator begin() const { return {first}; }
  iterator end() const { return {last}; }
  long size() const { return last - first; }
};

// The nesting of the units a pass visits: top units at depth 0 and, for each depth d below it,
// the offsets first[d] of the children: unit u of depth d owns the units first[d][u] ..
// first[d][u + 1] - 1 of depth d + 1 (first[d] has one entry more than depth d has units).
class Hierarchy {
 public:
  Hierarchy() = default;
  explicit Hierarchy(long topunits, std::vector<std::span<const long>> offsets = {})
      : top_(topunits), first_(std::move(offsets)) {}
  // Number of unit levels the pass visits (1: the top level only).
  int depth() const { return static_cast<int>(first_.size()) + 1; }
  long topunits() const { return top_; }
  UnitRange children(int d, long u) const {
    const std::span<const long>& f = first_[static_cast<size_t>(d)];
    return {f[static_cast<size_t>(u)], f[static_cast<size_t>(u) + 1]};
  }

 private:
  long top_ = 0;
  std::vector<std::span<const long>> first_;
};

// Offsets of the children of n units from their counts: first[u] = count[0] + ... + count[u-1].
template <class Count>
std::vector<long> offsets(std::span<const Count> count) {
  std::vector<long> first(count.size() + 1, 0);
  for (size_t u = 0; u < count.size(); ++u) first[u + 1] = first[u] + static_cast<long>(count[u]);
  return first;
}

// Visits unit u of depth d: enter(d, u), the children in unit order, leave(d, u).
template <class Enter, class Leave>
void descend(const Hierarchy& h, int d, long u, Enter&& enter, Leave&& leave) {
  enter(d, u);
  if (d + 1 < h.depth())
    for (long c : h.children(d, u)) descend(h, d + 1, c, enter, leave);
  leave(d, u);
}

// The children of unit u of depth d, each visited as descend does.
template <class Enter, class Leave>
void descendchildren(const Hierarchy& h, int d, long u, Enter&& enter, Leave&& leave) {
  for (long c : h.children(d, u)) descend(h, d + 1, c, enter, leave);
}

// A pass over n units of independent work and a reduction in unit order (see the head of this
// file): work(u) writes only unit u's own slots; reduce(u) adds them to the totals. A pending
// interrupt ends the run before each unit. A work that returns false (a unit whose matrices
// fail) ends the pass there: inorder then returns false.
template <class Work, class Reduce>
bool inorder(long n, Work&& work, Reduce&& reduce) {
  for (long u = 0; u < n; ++u) {
    veq::checkinterrupt();
    if constexpr (std::is_same_v<std::invoke_result_t<Work&, long>, bool>) {
      if (!work(u)) return false;
    } else {
      work(u);
    }
    reduce(u);
  }
  return true;
}

// A pass over n units whose work also forms the sums (the reduction is part of the work).
template <class Work>
bool inorder(long n, Work&& work) {
  return inorder(n, work, [](long) {});
}

// A whole pass over the hierarchy: each top-level unit with its descendants, in unit order.
template <class Enter, class Leave>
void walk(const Hierarchy& h, Enter&& enter, Leave&& leave) {
  inorder(h.topunits(), [&](long u) { descend(h, 0, u, enter, leave); });
}

}  // namespace veq::nested
