#include "zuk2/model/family.h"

#include "zuk2/model/runstate.h"

namespace zuk2 {

namespace {

using K = veq::FamilyKind;
// nonlintype, hascountvar, ordinal -> family
constexpr veq::FamilyCode kFamilies[] = {
    {1, 0, -1, K::bernoulli},   {1, 1, -1, K::binomial}, {2, 0, -1, K::poisson}, {2, 1, -1, K::poissonexposure},
    {3, -1, 0, K::multinomial}, {3, -1, 1, K::ordinal},
};

}  // namespace

veq::OutcomeFamily outcomefamily() {
  return veq::outcomefamily(kFamilies, settings.nonlintype, settings.hascountvar != 0 ? 1 : 0, settings.ordinal != 0 ? 1 : 0, 60.0, "ZUK2");
}

}  // namespace zuk2
