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
  veq::OutcomeFamily f;
  f.kind = veq::familykind(kFamilies, options.nonlintype, 0, 0);
  f.clamps.etabound = 30.0;
  f.clamps.program = "VEQ-ZUK";
  return f;
}

}  // namespace veqzuk
