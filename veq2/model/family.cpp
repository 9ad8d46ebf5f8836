#include "veq2/model/family.h"

#include "veq2/model/modelspec.h"

namespace veq2 {

namespace {

using K = veq::FamilyKind;
// nonlinkind, trialsflag, catkind -> family
constexpr veq::FamilyCode kFamilies[] = {
    {1, 0, -1, K::bernoulli},   {1, 1, -1, K::binomial},    {2, 0, -1, K::poisson}, {2, 1, -1, K::poissonexposure},
    {3, -1, 0, K::multinomial}, {3, -1, 1, K::ordinal},     {3, -1, 2, K::qorva},
};

}  // namespace

veq::OutcomeFamily outcomefamily() {
  return veq::outcomefamily(kFamilies, flags.nonlinkind, flags.trialsflag != 0 ? 1 : 0, flags.catkind, 50.0, "VEQ2");
}

}  // namespace veq2
