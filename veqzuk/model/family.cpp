#include "veqzuk/model/family.h"

#include "veqzuk/model/runstate.h"

namespace veqzuk {

namespace {

using K = veq::FamilyKind;
// nonlintype -> family
constexpr veq::FamilyCode kFamilies[] = {
    {1, -1, -1, K::bernoulli},
    {2, -1, -1, K::poisson},
};

}  // namespace

veq::OutcomeFamily outcomefamily() {
  return veq::outcomefamily(kFamilies, options.nonlintype, 0, 0, 30.0, "VEQ-ZUK");
}

}  // namespace veqzuk
