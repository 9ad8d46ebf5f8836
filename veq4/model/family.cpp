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
  return veq::outcomefamily(kFamilies, settings.nltype, 0, 0, 30.0, "VEQ4");
}

}  // namespace veq4
