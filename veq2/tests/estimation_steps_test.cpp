// The convergence test, the acceleration step, the starting-values file and the tau correction.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/startvals.h"
#include "tests/support/testsupport.h"

namespace {

using veq2::est;
using veq2::settings;

// Tests single steps of the estimation without a full fit, by writing straight into the globals
// est, settings, prevgamma and prevT and calling one function. This helper clears the estimation
// state and the model specification and gives T and gamma their sizes, so it has to run before a
// test fills in values. The steps covered are the convergence test, the extrapolation of tau and
// sigma2, the starting-values file and the repair of an improper tau.
void setsizes(int f, int F) {
  veq2::resetestimstate();
  veq2::resetmodelspec();
  est.f = f;
  est.F = F;
  est.T.assign(f * f, 0.0);
  est.gamma.assign(F, 0.0);
}

TEST(CheckConverge, ComparesEveryGammaAndTauAgainstStopmacro) {
  setsizes(2, 2);
  settings.stopmacro = 1e-4;
  est.gamma = {1.0, 2.0};
  veq2::prevgamma = {1.0, 2.0};
  est.T = {1.0, 0.5, 0.5, 2.0};
  veq2::prevT = est.T;
  EXPECT_EQ(veq2::checkconverge(), 1);
  est.gamma[1] = 2.001;  // relative change 5e-4
  EXPECT_EQ(veq2::checkconverge(), 0);
  est.gamma[1] = 2.0;
  veq2::prevgamma[1] = 0.0;  // a previous value of 0 is skipped
  est.gamma[1] = 5.0;
  EXPECT_EQ(veq2::checkconverge(), 1);
  // Gamma and tau differ here: a previous gamma of 0 is passed over, but a tau element that moves
  // from 0 to 0.5 counts as a change.
  veq2::prevT[2] = 0.0;  // tau element that was 0 and is no longer: changed
  EXPECT_EQ(veq2::checkconverge(), 0);
  settings.stopmacro = 0.0;  // the floor 1e-8 can never be met by a compared value
  veq2::prevT = est.T;
  EXPECT_EQ(veq2::checkconverge(), 0);
  // Without random effects and with a previous gamma of 0 there is nothing left to compare, and
  // the answer is converged.
  setsizes(0, 1);
  est.gamma = {3.0};
  veq2::prevgamma = {0.0};
  EXPECT_EQ(veq2::checkconverge(), 1);
}

TEST(AccelStep, AcceptsMeanRatiosUpTo0985AndRejects001) {
  setsizes(1, 1);
  // Holds three successive values of a 1 x 1 tau, the sigma2 ratio passed in, and the expected
  // result. An accepted step gives Tprev + (T - Tprev) / (1 - mean ratio), so the first row gives
  // 2 + 0.5 / 0.5 = 3. The second row shows that a sigma2 ratio of 0 is left out of the mean. The
  // ratios 0.01 and 1.5 are refused and leave T as it was.
  struct Case {
    double Tprev2, Tprev, T, ratio;
    int applied;
    double expectT;
  } cases[] = {
      // ratio (T - Tprev)/(Tprev - Tprev2) = 0.5; with a sigma2 ratio 0.5: mean 0.5
      {1.0, 2.0, 2.5, 0.5, 1, 2.0 + 0.5 / 0.5},
      {1.0, 2.0, 2.985, 0.0, 1, 2.0 + 0.985 / (1.0 - 0.985)},
      {1.0, 2.0, 2.01, 0.0, 0, 2.01},
      {1.0, 2.0, 3.5, 0.0, 0, 3.5},
      {2.0, 2.0, 2.5, 0.0, 0, 2.5},  // 0/0 style quotient: infinite, rejected
  };
  for (const Case& c : cases) {
    // Works on copies, since accelstep overwrites T and the ratio in place.
    double T = c.T, Tp = c.Tprev, Tp2 = c.Tprev2, r = c.ratio;
    EXPECT_EQ(veq2::accelstep(1, &T, &r, &Tp, &Tp2), c.applied) << c.T;
    EXPECT_NEAR(T, c.expectT, 1e-9) << c.T;
  }
}

TEST(AccelStep, DiagonalTauExtrapolatesOnlyTheDiagonal) {
  setsizes(2, 1);
  settings.diagtau = 1;
  // Both variances have the ratio 0.5 / 1 = 0.5, so they move to 2 + 1 = 3 and 4 + 1 = 5. The
  // off-diagonal elements would give 0 / 0 and have to stay out of the mean.
  double T[4] = {2.5, 0.0, 0.0, 4.5}, Tp[4] = {2.0, 0.0, 0.0, 4.0}, Tp2[4] = {1.0, 0.0, 0.0, 3.0};
  double r = 0.0;
  EXPECT_EQ(veq2::accelstep(2, T, &r, Tp, Tp2), 1);
  EXPECT_DOUBLE_EQ(r, 0.5);
  EXPECT_DOUBLE_EQ(T[0], 3.0);
  EXPECT_DOUBLE_EQ(T[3], 5.0);
  EXPECT_EQ(T[1], 0.0);
  EXPECT_EQ(T[2], 0.0);
}

// The starting-values files have relative names, so each test works in a directory of its own that
// is removed afterwards.
struct InTemp {
  std::filesystem::path old, dir;
  InTemp() {
    old = std::filesystem::current_path();
    dir = veqtest::freshtestfolder("veqsv");
    std::filesystem::current_path(dir);
  }
  ~InTemp() {
    std::filesystem::current_path(old);
    std::filesystem::remove_all(dir);
  }
};

TEST(StartValues, FileRoundTripsToThePrintedPrecision) {
  InTemp t;
  setsizes(3, 4);
  settings.startvalsname = "start.dat";
  est.sigma2 = 12.345678;
  double T[9] = {4.1, 0.2, -0.3, 0.2, 2.5, 0.1, -0.3, 0.1, 1.25};
  est.T.assign(T, T + 9);
  est.gamma = {1.5, -2.25, 3.125, 0.0625};
  veq2::writestartvals(0);
  std::ifstream in("start.dat");
  int lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  // Three headers, one sigma2, three rows of tau's lower triangle and four gammas make 11 lines.
  EXPECT_EQ(lines, 1 + 1 + 1 + 3 + 1 + 4);
  // Clears the state so that the values checked below can only come from the file.
  est.T.assign(9, 0.0);
  est.gamma.assign(4, 0.0);
  est.sigma2 = 0.0;
  veq2::readstartvals(0);
  EXPECT_NEAR(est.sigma2, 12.34568, 1e-9);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(est.T[i], T[i], 1e-9);
  EXPECT_NEAR(est.gamma[3], 0.0625, 1e-9);
}

TEST(StartValues, HeadersInLowerCaseShortRowsAndMissingBlocks) {
  InTemp t;
  setsizes(2, 2);
  settings.startvalsname = "s.dat";
  std::ofstream("s.dat") << "#sigma2\r\n3.5\n#tau\n2.0\n\t0.5 1.5\n#Gamma\n1\n2";  // last line without line end
  veq2::readstartvals(0);
  EXPECT_EQ(est.sigma2, 3.5);
  // The file gives only the lower triangle, 2.0 and then 0.5 1.5; the reader mirrors 0.5 into the
  // upper half.
  EXPECT_EQ(est.T, (std::vector<double>{2.0, 0.5, 0.5, 1.5}));
  EXPECT_EQ(est.gamma, (std::vector<double>{1.0, 2.0}));
  // In turn: no header at all, no tau block, no gamma header, and one gamma too few for F = 2.
  struct Bad {
    const char* text;
  } bads[] = {{"3.5\n"}, {"#SIGMA2\n1\n#GAMMA\n1\n2\n"}, {"#SIGMA2\n1\n#TAU\n1\n0 1\n1\n2\n"},
              {"#SIGMA2\n1\n#TAU\n1\n0 1\n#GAMMA\n1\n"}};
  for (const Bad& b : bads) {
    std::ofstream("s.dat") << b.text;
    EXPECT_EQ(veqtest::fatalcode([] { veq2::readstartvals(0); }), 100) << b.text;
  }
  settings.startvalsname = "absent.dat";
  EXPECT_EQ(veqtest::fatalcode([] { veq2::readstartvals(0); }), 100);
}

TEST(FixTau, AutomaticFixupReplacesANegativeVarianceFromTheOlsSpread) {
  setsizes(2, 1);
  settings.fixtaucode = 3;
  settings.fulloutput = 0;
  double T[4] = {-0.5, 0.1, 0.1, 2.0}, Tref[4] = {5.0, 0.0, 0.0, 3.0}, Tinv[4], work[3];
  veq2::fixtau(Tinv, work, 2, T, Tref);
  EXPECT_DOUBLE_EQ(T[0], 1.0);  // 0.2 x 5
  EXPECT_DOUBLE_EQ(T[3], 2.0);
  // The covariance survives, since with the repaired variance the correlation is 0.1 / sqrt(1 *
  // 2), about 0.07, which is a possible value.
  EXPECT_DOUBLE_EQ(T[1], 0.1);
  // Element (0, 0) of Tinv times T: it is 1 only if Tinv was computed from the repaired matrix and
  // not from the one passed in.
  EXPECT_NEAR(Tinv[0] * T[0] + Tinv[2] * T[1], 1.0, 1e-12);
}

TEST(FixTau, ImpossibleCorrelationsShrinkAndCode4Stops) {
  setsizes(2, 1);
  settings.fixtaucode = 3;
  settings.fulloutput = 0;
  // A covariance of 3 with two variances of 1 would mean a correlation of 3.
  double T[4] = {1.0, 3.0, 3.0, 1.0}, Tref[4] = {1, 0, 0, 1}, Tinv[4], work[3];
  veq2::fixtau(Tinv, work, 2, T, Tref);
  EXPECT_LT(std::fabs(T[1]), 1.0);
  EXPECT_EQ(T[1], T[2]);
  settings.fixtaucode = 4;
  double T2[4] = {1.0, 3.0, 3.0, 1.0};
  FILE* out = std::tmpfile();
  veq::outfile = out;
  EXPECT_EQ(veqtest::fatalcode([&] { veq2::fixtau(Tinv, work, 2, T2, Tref); }), 100);
  // Cleared before the file is closed, so that later output cannot go to a closed stream.
  veq::outfile = nullptr;
  std::fclose(out);
}

TEST(FixTau, SettingOffDiagonalsToZeroThatStaysBadAsksOnTheConsole) {
  setsizes(2, 1);
  settings.fixtaucode = 1;
  // Setting the covariance to 0 leaves a variance of -1, so this repair cannot make the matrix
  // proper and the menu has to appear.
  double T[4] = {-1.0, 0.5, 0.5, 1.0}, Tref[4] = {1, 0, 0, 1}, Tinv[4], work[3];
  // Standard input is empty: the menu cannot be answered and the run ends with code 100.
  FILE* saved = stdin;
  stdin = std::fopen("/dev/null", "r");
  testing::internal::CaptureStdout();
  int c = veqtest::fatalcode([&] { veq2::fixtau(Tinv, work, 2, T, Tref); });
  std::string shown = testing::internal::GetCapturedStdout();
  std::fclose(stdin);
  stdin = saved;
  EXPECT_EQ(c, 100);
  EXPECT_NE(shown.find("Set all off diagonal elements to 0?  Enter 1."), std::string::npos);
}

}  // namespace
