// What the EM loop changes and writes outside a plain linear run: the population-average pass,
// the iteration lines of macro-iteration runs, the console progress and the tau menu prompt.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/driver/analysis.h"
#include "veq2/estimation/datapass.h"
#include "veq2/estimation/emiter.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/startvals.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/tests/emfixture.h"

namespace {

using emtest::Model;
using veq2::est;
using veq2::settings;

const Model kRs{"y", {{"", true, {"", "w"}}, {"x", true, {"", "w"}}, {"z", false, {""}}}, {"w"}};

void setup(FILE* out, bool ml) {
  auto data = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/em_rs.csv");
  emtest::setupmodel(data, kRs, out, true);
  settings.fullml = ml ? 1 : 0;
  settings.accel = ml ? 3 : 5;
  settings.stopmicro = 1e-6;
}

// The data pass and least squares, as the driver runs them before the starting values.
void datapassls() {
  veq2::passdimensions();
  veq2::datapass();
  est.gdf.assign(2 * static_cast<size_t>(est.F), 0);
  veq2::gammamap(est.gdf.data(), est.Q);
  veq2::leastsquares();
}

std::string iterline(int t) {
  return "The value of the log-likelihood function at iteration " + std::to_string(t) + " =";
}

class PopulationAverage : public testing::TestWithParam<bool> {};

// The population-average pass re-estimates gamma at the unit-specific T: neither the EM update
// nor (full likelihood) a Fisher-scoring step may move T.
TEST_P(PopulationAverage, KeepsTauThroughEmAndFisherSteps) {
  bool ml = GetParam();
  setup(nullptr, ml);
  datapassls();
  testing::internal::CaptureStdout();
  veq2::startingvalues();
  std::vector<double> T0 = est.T, g0 = est.gamma;
  veq2::popavphase = 1;
  veq2::emiterations();
  testing::internal::GetCapturedStdout();
  veq2::popavphase = 0;
  EXPECT_GE(est.iterations, 2);
  EXPECT_EQ(est.T, T0);
  EXPECT_NE(est.gamma, g0);
  emtest::closeworkfiles();
}

INSTANTIATE_TEST_SUITE_P(Methods, PopulationAverage, testing::Bool());

// With FULLOUTPUT:Y a linear run lists iterations 1-5 and the last few; the micro iterations of
// a macro-iteration model list every iteration.
TEST(IterationLines, MacroRunsListEveryIterationLinearRunsOnlyTheEnds) {
  for (bool macro : {false, true}) {
    FILE* out = std::tmpfile();
    setup(out, false);
    settings.fulloutput = 1;
    veq2::flags.pqlmodel = macro ? 1 : 0;
    veq2::flags.nonlinkind = 1;
    datapassls();
    testing::internal::CaptureStdout();
    veq2::startingvalues();
    veq2::emiterations();
    testing::internal::GetCapturedStdout();
    std::string got = emtest::filetext(out);
    std::fclose(out);
    int last = est.iterations;
    ASSERT_GE(last, 11) << "the fit must run past the history of the last iterations";
    for (int t = 1; t <= last; ++t) {
      bool listed = got.find(iterline(t)) != std::string::npos;
      bool want = macro || t <= 5 || t >= last - 4;
      EXPECT_EQ(listed, want) << (macro ? "macro " : "linear ") << t;
    }
    veq2::flags.pqlmodel = 0;
    emtest::closeworkfiles();
  }
}

// The console follows the iterations whenever the listing is not the console, also in a pass
// whose results do not reach the listing.
TEST(ConsoleProgress, ShownWhenNoListingIsWritten) {
  setup(nullptr, false);
  std::string keepname = veq::outname;
  veq::outname = "fit.lis";
  testing::internal::CaptureStdout();
  veq2::estimate();
  std::string shown = testing::internal::GetCapturedStdout();
  veq::outname = keepname;
  EXPECT_NE(shown.find("Starting values computed.  Iterations begun.\n"), std::string::npos);
  EXPECT_NE(shown.find("Should you wish to terminate the iterations prior to convergence, enter cntl-c\n"),
            std::string::npos);
  EXPECT_NE(shown.find(iterline(1)), std::string::npos);
  EXPECT_NE(shown.find(iterline(est.iterations)), std::string::npos);
  emtest::closeworkfiles();
}

// sigma2(0) <= 1e-8 with a non-positive least-squares sigma2 ends the run with code 100, also in
// a pass whose results stay out of the listing.
TEST(StartingValues, VirtuallyZeroSigma2EndsTheRunWithOrWithoutAListing) {
  for (bool listing : {true, false}) {
    FILE* out = listing ? std::tmpfile() : nullptr;
    setup(out, false);
    datapassls();
    est.SyyOLS = 0.0;
    est.sigma2ls = 0.0;
    int c = -1;
    testing::internal::CaptureStdout();
    try {
      veq2::startingvalues();
    } catch (const veq::FatalExit& e) {
      c = e.code;
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(c, 100);
    if (out) {
      EXPECT_EQ(emtest::filetext(out), "Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
      std::fclose(out);
    }
    veq::outfile = nullptr;
    emtest::closeworkfiles();
  }
}

// With FULLOUTPUT:Y the headings of the OLS table are listed before a run in which no unit has
// an OLS estimate ends with code 16.
TEST(OlsTable, HeadingsPrecedeTheEndForWantOfOlsEstimates) {
  emtest::Csv d;
  d.names = {"unit", "y", "x"};
  d.cols = {{1, 2, 3, 4}, {1, 2, 3, 5}, {0, 1, 2, 3}};
  FILE* out = std::tmpfile();
  emtest::setupmodel(d, Model{"y", {{"", true, {""}}, {"x", true, {""}}}, {}}, out, true);
  settings.fulloutput = 1;
  EXPECT_EQ(emtest::estimatecode(), 16);
  std::string got = emtest::filetext(out);
  std::fclose(out);
  veq::outfile = nullptr;
  EXPECT_EQ(got.rfind("\f Level-1 OLS regressions\n", 0), 0u) << got;
  EXPECT_EQ(got.find("The average OLS"), std::string::npos);
  emtest::closeworkfiles();
}

TEST(FixTauMenu, ChoicePromptEndsInABlank) {
  veq2::resetestimstate();
  veq2::resetmodelspec();
  est.f = 1;
  est.randcoef = {0};
  veq2::mia.coefnames = {veq::makename("INTRCPT1")};
  settings.fixtaucode = 2;
  double T[1] = {1.0}, Tref[1] = {1.0}, Tinv[1], work[3];
  FILE* saved = stdin;
  stdin = std::fopen("/dev/null", "r");
  testing::internal::CaptureStdout();
  int c = -1;
  try {
    veq2::fixtau(Tinv, work, 1, T, Tref);
  } catch (const veq::FatalExit& e) {
    c = e.code;
  }
  std::string shown = testing::internal::GetCapturedStdout();
  std::fclose(stdin);
  stdin = saved;
  EXPECT_EQ(c, 100);
  EXPECT_NE(shown.find("Quit?                                Enter 4.\n   Your choice =  "), std::string::npos);
}

}  // namespace
