// The outcome family (link, variance, log-likelihood, the programs' code tables) and the working
// data of one record over it, against closed forms.
#include "common/stats/family.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "common/nonlinear/pqlwork.h"
#include "common/stats/categories.h"
#include "common/stats/familycodes.h"
#include "common/run/fatal.h"

namespace {

using veq::FamilyKind;
using veq::LinkKind;

// Builds the family under test with a chosen bound on the linear predictor. The other clamp
// settings keep their defaults, so the expected values below that depend on them, such as the
// macro iteration after which a reset is no longer made, follow the defaults of OutcomeFamily.
veq::OutcomeFamily family(FamilyKind k, double etabound = 50.0) {
  veq::OutcomeFamily f;
  f.kind = k;
  f.clamps.etabound = etabound;
  f.clamps.program = "TEST";
  return f;
}

// Each row is checked in both directions, mu to L and L back to mu, so a link and its inverse
// cannot drift apart unnoticed. The classifying queries (pql, multiplier, categorical, catkind)
// are checked on the same rows against rules written out in the loop.
TEST(OutcomeFamily, LinkVarianceAndLogLikelihood) {
  struct Case {
    FamilyKind kind;
    LinkKind link;
    double mu, L, v;   // L(mu), v(mu)
    double y, n, ll;   // log-likelihood of y with multiplier n at mu
  };
  // Zero: the categorical rows expect no contribution from loglik, and the link and variance there
  // reduce to the identity and 1.
  const double ln = std::log(1.0);
  // For the Bernoulli rows mu = 0.25 gives log(0.25/0.75) = log(1/3) and 0.25 * 0.75 = 0.1875. The
  // multiplier enters only the log-likelihood: the exposure row has variance 1.5, the rate, while
  // its likelihood uses the mean 2 * 1.5 = 3. The normal row expects 0 although y = 1 differs from
  // mu = 0.7.
  const Case cases[] = {
      {FamilyKind::normal, LinkKind::identity, 0.7, 0.7, 1.0, 1.0, 1.0, 0.0},
      {FamilyKind::bernoulli, LinkKind::logit, 0.25, std::log(1.0 / 3.0), 0.1875, 1.0, 1.0, std::log(0.25)},
      {FamilyKind::bernoulli, LinkKind::logit, 0.25, std::log(1.0 / 3.0), 0.1875, 0.0, 1.0, std::log(0.75)},
      // C(5,2) 0.4^2 0.6^3
      {FamilyKind::binomial, LinkKind::logit, 0.4, std::log(0.4 / 0.6), 0.24, 2.0, 5.0, std::log(10 * 0.16 * 0.216)},
      // e^-2 2^3 / 3!
      {FamilyKind::poisson, LinkKind::log, 2.0, std::log(2.0), 2.0, 3.0, 1.0, -2.0 + 3 * std::log(2.0) - std::log(6.0)},
      // exposure 2 at rate 1.5: mean 3
      {FamilyKind::poissonexposure, LinkKind::log, 1.5, std::log(1.5), 1.5, 3.0, 2.0,
       -3.0 + 3 * std::log(3.0) - std::log(6.0)},
      {FamilyKind::multinomial, LinkKind::multilogit, 0.3, 0.3, 1.0, 1.0, 1.0, ln},
      {FamilyKind::ordinal, LinkKind::cumlogit, 0.3, 0.3, 1.0, 1.0, 1.0, ln},
      {FamilyKind::qorva, LinkKind::cumlogit, 0.3, 0.3, 1.0, 1.0, 1.0, ln},
  };
  for (const Case& c : cases) {
    const veq::OutcomeFamily f = family(c.kind);
    const int k = static_cast<int>(c.kind);
    EXPECT_EQ(f.link(), c.link) << k;
    EXPECT_NEAR(f.linkfun(c.mu), c.L, 1e-14) << k;
    EXPECT_NEAR(f.linkinv(c.L), c.mu, 1e-14) << k;
    EXPECT_NEAR(f.variance(c.mu), c.v, 1e-15) << k;
    EXPECT_NEAR(f.loglik(c.y, c.mu, c.n), c.ll, 1e-12) << k;
    EXPECT_EQ(f.pql(), f.logit() || f.count()) << k;
    EXPECT_EQ(f.multiplier(), c.kind == FamilyKind::binomial || c.kind == FamilyKind::poissonexposure) << k;
    EXPECT_EQ(f.categorical(), c.link == LinkKind::multilogit || c.link == LinkKind::cumlogit) << k;
    // Kinds that are not categorical also expect catmultinomial, so catkind alone does not tell a
    // multinomial outcome from a normal or a count; categorical() does.
    const int cat = c.kind == FamilyKind::ordinal ? veq::catordinal
                    : c.kind == FamilyKind::qorva ? veq::catqorva
                                                  : veq::catmultinomial;
    EXPECT_EQ(f.catkind(), cat) << k;
  }
}

// A program's table: (kind code, multiplier named, sub-kind) -> family, -1 matching anything;
// no line: normal.
TEST(OutcomeFamily, CodeTableLookup) {
  constexpr veq::FamilyCode table[] = {
      {1, 0, -1, FamilyKind::bernoulli},        {1, 1, -1, FamilyKind::binomial},
      {2, 0, -1, FamilyKind::poisson},          {2, 1, -1, FamilyKind::poissonexposure},
      {3, -1, 0, FamilyKind::multinomial},      {3, -1, 1, FamilyKind::ordinal},
  };
  struct Case {
    int code, multiplier, sub;
    FamilyKind want;
  };
  // Code 1 with sub-kind 2 is still Bernoulli because that line has -1 for the sub-kind. Code 3
  // with sub-kind 2 matches the code but neither of its two lines, so it falls to normal and not
  // to the nearest line.
  const Case cases[] = {
      {1, 1, 0, FamilyKind::binomial}, {1, 0, 2, FamilyKind::bernoulli}, {2, 0, 0, FamilyKind::poisson},
      {3, 1, 1, FamilyKind::ordinal},  {0, 0, 0, FamilyKind::normal},    {3, 1, 2, FamilyKind::normal},
  };
  for (const Case& c : cases)
    EXPECT_EQ(veq::familykind(table, c.code, c.multiplier, c.sub), c.want) << c.code << c.multiplier << c.sub;
}

// The programs' shared NONLIN: encoding, with the program's bound and name.
TEST(OutcomeFamily, SharedNonlinCodes) {
  struct Case {
    int code, multiplier, sub;
    FamilyKind want;
  };
  // Unlike in the table of the previous test, code 3 with sub-kind 2 has a meaning here: it gives
  // qorva, also with a multiplier named.
  const Case cases[] = {
      {0, 0, 0, FamilyKind::normal},  {1, 0, 0, FamilyKind::bernoulli},      {1, 1, 0, FamilyKind::binomial},
      {2, 0, 0, FamilyKind::poisson}, {2, 1, 0, FamilyKind::poissonexposure}, {3, 0, 0, FamilyKind::multinomial},
      {3, 0, 1, FamilyKind::ordinal}, {3, 1, 2, FamilyKind::qorva},
  };
  for (const Case& c : cases) {
    const veq::OutcomeFamily f = veq::nonlinfamily(c.code, c.multiplier, c.sub, 60.0, "VEQ3");
    EXPECT_EQ(f.kind, c.want) << c.code << c.multiplier << c.sub;
    EXPECT_EQ(f.clamps.etabound, 60.0);
    EXPECT_STREQ(f.clamps.program, "VEQ3");
  }
}

// Working data of one record: which mean (first call clamped, later from eta, bounded for the
// logit), the cap of a Poisson mean at the largest count, the multiplier and the weight cap.
TEST(OutcomeFamily, WorkingDataOfOneRecord) {
  // When first is set, eta holds a starting mean and not a linear predictor: 1.3 is clamped to
  // 0.99 and a count of 0 to 0.001. Otherwise it is on the link scale, as in log(10) for a mean of
  // 10. A ymax of -1 means that no largest count is tracked.
  struct Case {
    const char* what;
    FamilyKind kind;
    bool first, afterlinear;
    double ymax, eta, y, n;
    double mu, L, w, wfit, z;
  };
  // The mean at eta = 2, the value to which a logit predictor past the bound is reset; about 0.88.
  const double e2 = 1.0 / (1.0 + std::exp(-2.0));
  // The expected values follow w = n v(mu) and z = L + (y - n mu) / w. With 4 trials, mu = 0.5 and
  // y = 3 this gives w = 4 * 0.25 = 1 and z = 0 + (3 - 2) / 1 = 1. In the last row only wfit is
  // capped, at 999999; z still divides by the full weight, 1e5 / 2e6 = 0.05.
  const Case cases[] = {
      {"first logit above 0.99", FamilyKind::bernoulli, true, false, -1, 1.3, 1, 1, 0.99, std::log(99.0), 0.0099,
       0.0099, std::log(99.0) + 0.01 / 0.0099},
      {"first logit at 0.01", FamilyKind::bernoulli, true, false, -1, 0.01, 0, 1, 0.01, std::log(1.0 / 99), 0.0099,
       0.0099, std::log(1.0 / 99) - 0.01 / 0.0099},
      {"first binomial, 4 trials", FamilyKind::binomial, true, false, -1, 0.5, 3, 4, 0.5, 0.0, 1.0, 1.0, 1.0},
      {"first count at 0", FamilyKind::poisson, true, false, -1, 0.0, 0, 1, 0.001, std::log(0.001), 0.001, 0.001,
       std::log(0.001) - 1.0},
      {"first count capped", FamilyKind::poisson, true, false, 6, 10.0, 6, 1, 6.0, std::log(6.0), 6.0, 6.0,
       std::log(6.0)},
      {"after linear capped", FamilyKind::poisson, false, true, 6, std::log(10.0), 6, 1, 6.0, std::log(6.0), 6.0,
       6.0, std::log(6.0)},
      {"later not capped", FamilyKind::poisson, false, false, 6, std::log(10.0), 6, 1, 10.0, std::log(10.0), 10.0,
       10.0, std::log(10.0) - 0.4},
      {"no count tracked", FamilyKind::poisson, false, true, -1, std::log(10.0), 6, 1, 10.0, std::log(10.0), 10.0,
       10.0, std::log(10.0) - 0.4},
      {"exposure 2", FamilyKind::poissonexposure, false, false, -1, std::log(3.0), 4, 2, 3.0, std::log(3.0), 6.0,
       6.0, std::log(3.0) - 2.0 / 6.0},
      {"logit past the bound", FamilyKind::bernoulli, false, false, -1, 40.0, 1, 1, e2, 2.0, e2 * (1 - e2),
       e2 * (1 - e2), 2.0 + (1 - e2) / (e2 * (1 - e2))},
      {"logit inside the bound", FamilyKind::bernoulli, false, false, -1, 0.0, 1, 1, 0.5, 0.0, 0.25, 0.25, 2.0},
      {"weight above the cap", FamilyKind::poisson, false, false, -1, std::log(2.0e6), 2.1e6, 1, 2.0e6,
       std::log(2.0e6), 2.0e6, 999999.0, std::log(2.0e6) + 0.05},
  };
  for (const Case& c : cases) {
    veq::PqlStep step;
    step.first = c.first;
    step.justafterlinear = c.afterlinear;
    // Early enough that eta = 40 beyond the bound of 30 is reset to 2; in a later macro iteration
    // the same value would end the run.
    step.macroiter = 3;
    step.ymax = c.ymax;
    const veq::PqlRecordWork r = veq::pqlworkdata(family(c.kind, 30.0), step, c.eta, c.y, c.n);
    // The tolerance is relative for means above 1, since exp(log(2e6)) cannot be exact to 1e-14 in
    // absolute terms, and absolute below that.
    EXPECT_NEAR(r.mean.mu, c.mu, 1e-14 * std::max(1.0, c.mu)) << c.what;
    EXPECT_NEAR(r.mean.link, c.L, 1e-13) << c.what;
    EXPECT_NEAR(r.work.w, c.w, 1e-9) << c.what;
    EXPECT_NEAR(r.work.wfit, c.wfit, 1e-9) << c.what;
    EXPECT_NEAR(r.work.z, c.z, 1e-12) << c.what;
  }
}

// The family's clamps are the program's: its own bound, reset iteration and name.
TEST(OutcomeFamily, BoundEndsTheRunAfterTheResetIterations) {
  veq::OutcomeFamily f = family(FamilyKind::bernoulli, 30.0);
  f.clamps.program = "ZUK3";
  // The reset keeps the sign, so -30.5 becomes -2, and iteration 7 still allows it. A value
  // exactly at the bound passes unchanged even in iteration 8.
  EXPECT_EQ(veq::pqlboundeta(f, -30.5, 7), -2.0);
  EXPECT_EQ(veq::pqlboundeta(f, 30.0, 8), 30.0);
  // The message goes to the console before the exception leaves the call, so the capture has to be
  // open by then.
  testing::internal::CaptureStdout();
  EXPECT_THROW(veq::pqlboundeta(f, 31.0, 8), veq::FatalExit);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "ZUK3 cannot estimate the model you have specified.\n");
}

}  // namespace
