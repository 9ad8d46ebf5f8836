// One iteration of the cross-classified EM with its extrapolation, on a toy: one 1 x 1 variance
// component, a scripted log-likelihood per step. An extrapolated step that lowers the likelihood
// is undone (every estimate back) and redone as a plain step; a plain step whose likelihood falls
// is taken; an extrapolation that leaves an unacceptable matrix is refused before the step; the
// program hears whether a plain step follows a tried extrapolation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/em/crossstep.h"

namespace {

using veq::em::CrossStep;

struct Toy {
  std::vector<double> tau{1.0}, gamma{0.5}, gammacov{0.1};
  double sigma2 = 2.0, loglik = 0.0;
  std::vector<double> steps;      // the log-likelihood each step returns, in order
  std::vector<std::string> log;   // what the iteration asked of the program
  double extrapolated = 3.0;      // the value the extrapolation puts in tau
  CrossStep c;

  Toy() {
    c.cov = {&tau};
    c.order = {1};
    c.gammas = &gamma;
    c.gammacov = &gammacov;
    c.sigma2 = &sigma2;
    c.loglik = &loglik;
    c.accel = 3;
    c.extrapolate = [this](double*) {
      log.push_back("extrapolate");
      tau[0] = extrapolated;
      return true;
    };
    c.plain = [this](bool tried) { log.push_back(tried ? "plain after try" : "plain"); };
    c.step = [this] {
      log.push_back("step from " + std::to_string(tau[0]).substr(0, 4));
      const double L = steps.at(0);
      steps.erase(steps.begin());
      tau[0] += 0.25;
      gamma[0] += 1.0;
      return L;
    };
    c.theta = [this] { return std::vector<double>{tau[0], gamma[0], sigma2}; };
    c.refused = [this](const std::vector<bool>& ok, double) { log.push_back(ok[0] ? "refused, fine" : "refused, bad"); };
    c.start();
  }
  double run(int t) {
    veq::em::Loop l(stop, limit);
    l.t = t;
    return c.iterate(l);
  }
  int stop = 0, limit = 100;
};

TEST(CrossStep, AnExtrapolationThatLowersTheLikelihoodIsUndoneAndRedoneAsAPlainStep) {
  Toy y;
  y.steps = {-10.0, -9.0, -11.0, -9.5};
  EXPECT_EQ(y.run(1), -10.0);
  EXPECT_EQ(y.run(2), -9.0);
  // Iteration 3 extrapolates tau to 3, whose step lowers the likelihood: back to tau 1.5, gamma
  // 2.5, and a plain step from there, whose lower likelihood is then taken.
  EXPECT_EQ(y.run(3), -9.5);
  EXPECT_EQ(y.log, (std::vector<std::string>{"plain", "step from 1.00", "plain", "step from 1.25", "extrapolate",
                                             "step from 3.00", "plain", "step from 1.50", "refused, fine"}));
  EXPECT_DOUBLE_EQ(y.tau[0], 1.75);
  EXPECT_DOUBLE_EQ(y.gamma[0], 3.5);
  EXPECT_EQ(y.loglik, -9.5);
}

TEST(CrossStep, AnUnacceptableExtrapolationIsRefusedBeforeTheStep) {
  Toy y;
  y.extrapolated = -1.0;  // a negative variance
  y.steps = {-10.0, -9.0, -8.5};
  y.run(1);
  y.run(2);
  EXPECT_EQ(y.run(3), -8.5);
  EXPECT_EQ(y.log.back(), "step from 1.50");
  EXPECT_EQ(y.log[y.log.size() - 2], "plain after try");
  EXPECT_DOUBLE_EQ(y.tau[0], 1.75);
}

}  // namespace
