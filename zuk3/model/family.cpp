#include "zuk3/model/family.h"

#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

using K = veq::FamilyKind;
// nonlinkind, countvar named -> family
constexpr veq::FamilyCode kFamilies[] = {
    {1, 0, -1, K::bernoulli}, {1, 1, -1, K::binomial}, {2, 0, -1, K::poisson}, {2, 1, -1, K::poissonexposure},
};

}  // namespace

veq::OutcomeFamily outcomefamily() {
  return veq::outcomefamily(kFamilies, options.nonlinkind, options.countvar != 0 ? 1 : 0, 0, 30.0, "ZUK3");
}

}  // namespace zuk3
