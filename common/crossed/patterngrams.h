// The absorbed units' products with the inverse of the joint system on its sparse route: for
// absorbed unit g, M_g = F_g' Z_g F_g, where Z_g is the block of A^-1 at the distinct unknowns of
// g's entries and F_g (ns x qa) sums the blocks B_e' of its entries at them. Those unknowns are
// joined in the system's own pattern, so that Z_g lies on the factor's pattern. What depends on
// the layout alone (the unknowns, F_g and where each entry of Z_g is held) is found once; each
// iteration then only gathers and multiplies.
#pragma once
#include <vector>

#include "common/crossed/absorb.h"
#include "common/crossed/jointsystem.h"

namespace veq::crossed {

class PatternGrams {
 public:
  // For the analysed sparse-route system js and the absorbed units of c with their blocks B
  // (per entry qa x q, laid out as c.G; null where only block() is wanted). False when a pair lies
  // off the factor's pattern. The places in the inverse are kept only up to maxplaces in all (then
  // each unit looks them up).
  bool build(const JointSystem& js, const Couplings& c, const double* B, long maxplaces = 64L << 20);
  bool built() const { return !uptr.empty(); }
  // Absorbed unit g's distinct unknowns, in the order its entries first meet them, and the block
  // of A^-1 at them (ns x ns, column-major), after js.invert(); false when a pair lies off the
  // pattern.
  long count(long g) const { return uptr[static_cast<size_t>(g) + 1] - uptr[static_cast<size_t>(g)]; }
  const long* unknowns(long g) const { return idx.data() + uptr[static_cast<size_t>(g)]; }
  bool block(const JointSystem& js, long g, double* Zg) const;
  // Where each entry of that block is held in js.inverse() (ns x ns, column-major), null when
  // the places were not kept.
  const int* places(long g) const {
    return zptr.empty() || !used.empty() ? nullptr : place.data() + zptr[static_cast<size_t>(g)];
  }
  // M (qa x qa, overwritten) of absorbed unit g, after js.invert(); false when a pair lies off the
  // pattern.
  bool gram(const JointSystem& js, long g, double* M) const;
  // Where B was given and the places kept: the entries the units read, copied from js.inverse()
  // into one short array in the order they are held there (one forward pass), which gram() then
  // reads in place of the inverse (the same values, nearer together). To be called after every
  // js.invert(); until the first call gram() gathers each block from the inverse.
  void refresh(const JointSystem& js);
  // After refresh(): that short copy, and where each entry of unit g's block (ns x ns,
  // column-major) is held in it; null before the first refresh() or where it is not kept.
  const double* nearvalues() const {
    return !used.empty() && compact.size() == used.size() ? compact.data() : nullptr;
  }
  const int* nearplaces(long g) const {
    return nearvalues() ? place.data() + zptr[static_cast<size_t>(g)] : nullptr;
  }

 private:
  int qa = 0;
  std::vector<long> uptr;     // unit g's distinct unknowns: idx[uptr[g] .. uptr[g+1])
  std::vector<long> idx;
  std::vector<double> F;      // per unit ns x qa, column-major, from qa * uptr[g]
  std::vector<long> zptr;     // per unit its ns x ns places, from zptr[g]; empty when not kept
  std::vector<int> place;
  std::vector<int> used;           // where B was given: the distinct places read (place then
                                   // holds indices among them)
  std::vector<double> compact;    // the inverse at used, as of the last refresh()
  mutable std::vector<double> Z, T;
};

}  // namespace veq::crossed
