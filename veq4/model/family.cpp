#include "veq4/model/family.h"

#include "veq4/model/runstate.h"

namespace veq4 {

namespace {

using K = veq::FamilyKind;
// nltype -> family
constexpr veq::FamilyCode kFamilies[] = {
    {1, -1, -1, K::bernoulli},
    {2, -1, -1, K::poisson},
};

}  // namespace

veq::OutcomeFamily outcomefamily() {
  veq::OutcomeFamily f;
  f.kind = veq::familykind(kFamilies, settings.nltype, 0, 0);
  f.clamps.etabound = 30.0;
  f.clamps.program = "VEQ4";
  return f;
}

}  // namespace veq4
