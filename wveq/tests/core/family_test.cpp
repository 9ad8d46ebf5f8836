// The outcome family of the run settings as the reader and the Basic dialogue leave them: the
// kind code, the trials or exposure variable (an index of a level-1 variable) and the kind of
// categories.
#include <gtest/gtest.h>

#include "wveq/model/family.h"

using namespace wveq;
using veq::FamilyKind;

namespace {

TEST(Family, EachDistributionOfTheBasicDialogue) {
  struct Case {
    int nonlin, countvar, nonlinsub;
    FamilyKind want;
  };
  const Case cases[] = {
      {0, 0, 0, FamilyKind::normal},       {1, 0, 0, FamilyKind::bernoulli},      {1, 5, 0, FamilyKind::binomial},
      {2, 0, 0, FamilyKind::poisson},      {2, 3, 0, FamilyKind::poissonexposure}, {3, 0, 0, FamilyKind::multinomial},
      {3, 0, 1, FamilyKind::ordinal},      {3, 0, 2, FamilyKind::qorva},
  };
  for (const Case& c : cases) {
    RunSettings s;
    s.nonlin = c.nonlin;
    s.countvar = c.countvar;
    s.nonlinsub = c.nonlinsub;
    EXPECT_EQ(outcomefamily(s).kind, c.want) << c.nonlin << "," << c.countvar << "," << c.nonlinsub;
  }
}

}  // namespace
