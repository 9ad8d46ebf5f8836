#include "common/stats/familycodes.h"

namespace veq {

namespace {

using K = FamilyKind;
// kind code, trials or exposure variable named, kind of categories -> family
constexpr FamilyCode kNonlinCodes[] = {
    {1, 0, -1, K::bernoulli},   {1, 1, -1, K::binomial}, {2, 0, -1, K::poisson}, {2, 1, -1, K::poissonexposure},
    {3, -1, 0, K::multinomial}, {3, -1, 1, K::ordinal},  {3, -1, 2, K::qorva},
};

}  // namespace

OutcomeFamily nonlinfamily(int code, int multiplier, int sub, double etabound, const char* program) {
  return outcomefamily(kNonlinCodes, code, multiplier, sub, etabound, program);
}

}  // namespace veq
