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
  veq::OutcomeFamily f;
  f.kind = veq::familykind(kFamilies, settings.nonlintype, settings.hascountvar != 0 ? 1 : 0, settings.ordinal != 0 ? 1 : 0);
  f.clamps.etabound = 60.0;
  f.clamps.program = "ZUK2";
  return f;
}

}  // namespace zuk2
