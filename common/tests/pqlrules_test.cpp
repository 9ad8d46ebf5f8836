// The per-record rules of the PQL working data and the macro-iteration limit policy.
#include "common/stats/pqlrules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using veq::MacroLimit;

veq::OutcomeFamily family(bool bern) {
  veq::OutcomeFamily f;
  f.kind = bern ? veq::FamilyKind::bernoulli : veq::FamilyKind::poisson;
  return f;
}

TEST(PqlRules, FirstCallClampsAndLinks) {
  struct Case {
    bool bern;
    double fit, mu, link, var;
  };
  const Case cases[] = {
      {true, 1.3, 0.99, std::log(0.99 / 0.01), 0.99 * 0.01},
      {true, -0.2, 0.01, std::log(0.01 / 0.99), 0.01 * 0.99},
      {true, 0.5, 0.5, 0.0, 0.25},
      {true, 0.01, 0.01, std::log(0.01 / 0.99), 0.01 * 0.99},
      {false, 0.0, 0.001, std::log(0.001), 0.001},
      {false, 0.001, 0.001, std::log(0.001), 0.001},
      {false, 2.5, 2.5, std::log(2.5), 2.5},
  };
  for (const Case& c : cases) {
    const veq::PqlMean m = veq::pqlfirstmean(family(c.bern), c.fit);
    EXPECT_DOUBLE_EQ(m.mu, c.mu) << c.fit;
    EXPECT_DOUBLE_EQ(m.link, c.link) << c.fit;
    EXPECT_NEAR(m.var, c.var, 1e-15) << c.fit;
  }
}

TEST(PqlRules, LaterCallsUseTheLinearPredictor) {
  veq::PqlMean b = veq::pqllatermean(family(true), std::log(3.0));
  EXPECT_DOUBLE_EQ(b.mu, 0.75);
  EXPECT_DOUBLE_EQ(b.var, 0.1875);
  EXPECT_DOUBLE_EQ(b.link, std::log(3.0));
  veq::PqlMean p = veq::pqllatermean(family(false), std::log(4.0));
  EXPECT_DOUBLE_EQ(p.mu, 4.0);
  EXPECT_DOUBLE_EQ(p.var, 4.0);
}

TEST(PqlRules, WorkingOutcomeTrialsAndWeightCap) {
  // Binomial: 4 trials, y = 3, mu = 0.5: w = 1, e = 1, Z = L + 1.
  veq::PqlMean half{0.5, 0.0, 0.25};
  veq::PqlWorking w = veq::pqlworking(half, 3.0, 4.0);
  EXPECT_DOUBLE_EQ(w.w, 1.0);
  EXPECT_DOUBLE_EQ(w.wfit, 1.0);
  EXPECT_DOUBLE_EQ(w.z, 1.0);
  // Poisson whose weight mu n exceeds the cap: the fit takes the cap, Z the true weight.
  veq::PqlMean big{2.0e6, std::log(2.0e6), 2.0e6};
  w = veq::pqlworking(big, 2.1e6, 1.0);
  EXPECT_DOUBLE_EQ(w.wfit, 999999.0);
  EXPECT_DOUBLE_EQ(w.w, 2.0e6);
  EXPECT_DOUBLE_EQ(w.z, std::log(2.0e6) + 0.05);
  // A weight that underflowed carries no information.
  veq::PqlMean zero{0.0, -800.0, 0.0};
  w = veq::pqlworking(zero, 1.0, 1.0);
  EXPECT_EQ(w.wfit, 0.0);
  EXPECT_EQ(w.z, -800.0);
}

int answer = 0;
int calls = 0;
int ask() {
  ++calls;
  return answer;
}

TEST(PqlRules, MacroLimitPolicy) {
  struct Case {
    int policy;
    bool raised;
    int answer;
    MacroLimit want;
    bool raisedafter;
    int asked;
  };
  const Case cases[] = {
      {0, false, 1, MacroLimit::stopwarn, false, 0},  // ",N": the warning
      {1, false, 0, MacroLimit::raise, true, 0},      // ",Y": to 10000 ...
      {1, true, 0, MacroLimit::stopwarn, true, 0},    // ... once; reaching it again stops
      {2, false, 1, MacroLimit::raise, true, 1},      // asked: yes
      {2, true, 1, MacroLimit::raise, true, 1},       // a console user may say yes again
      {2, false, 0, MacroLimit::stop, false, 1},      // asked: no ends quietly
      {2, false, -1, MacroLimit::stopwarn, false, 1}, // end of input: as ",N"
  };
  for (const Case& c : cases) {
    bool raised = c.raised;
    answer = c.answer;
    calls = 0;
    EXPECT_EQ(veq::macrolimitpolicy(c.policy, raised, ask), c.want) << c.policy << " " << c.answer;
    EXPECT_EQ(raised, c.raisedafter) << c.policy << " " << c.answer;
    EXPECT_EQ(calls, c.asked);
  }
}

}  // namespace
