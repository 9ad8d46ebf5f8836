// The four-level fit in-process: estimates against lme4's full-ML fit of the same data, the
// extrapolation's optimum, the iteration limit, reliabilities, the starting-values file, and the
// checks of unit blocks and small matrices.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "veq4/driver/analysis.h"
#include "veq4/estimation/estimate.h"
#include "veq4/estimation/fitwork.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/runstate.h"
#include "veq4/tests/veq4fixture.h"

namespace {

const std::string kFit = std::string(VEQ_TEST_DATA) + "/veq4/fit/";

std::string modellines() {
  std::ifstream in(kFit + "fit.veq");
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("LEVEL", 0) == 0) out += line + "\n";
  return out;
}

std::map<std::string, double> expected() {
  std::map<std::string, double> e;
  std::ifstream in(kFit + "lmer_expected.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    std::string k;
    double v = 0;
    s >> k >> v;
    e[k] = v;
  }
  return e;
}

struct FitRun {
  int code = -1;  // exit code, -1 when the fit returned
  std::string out;
};

// Reads the MDM file and the command file, then fits with no report hooks and no listing.
FitRun fit(const std::string& mdm, const std::string& settings) {
  veq4::resetrunstate();
  veq4::runfiles.mdmname = mdm;
  veq4::runfiles.mdmfile = std::fopen(mdm.c_str(), "rb");
  FitRun r;
  testing::internal::CaptureStdout();
  try {
    veq4::readmdmheader();
    v4test::writetext("fitcmd.veq", settings);
    veq4::runfiles.cmdname = "fitcmd.veq";
    veq4::readcmdfile();
    veq4::countmodel();
    veq4::resetestimation();
    veq::outfile = nullptr;
    veq4::FitObserver silent;
    veq4::estimate(silent);
    veq4::endfit();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
  }
  r.out = testing::internal::GetCapturedStdout();
  std::fclose(veq4::runfiles.mdmfile);
  veq4::runfiles.mdmfile = nullptr;
  std::remove("fitcmd.veq");
  return r;
}

void expectrel(double got, double want, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::fabs(want)) << what << ": " << got << " vs " << want;
}

TEST(Veq4Fit, MatchesFullMaximumLikelihoodOfLme4) {
  const FitRun r = fit(kFit + "fit.mdm", "NUMIT:5000\nSTOPVAL:0.000001\n" + modellines());
  ASSERT_EQ(r.code, -1) << r.out;
  const auto e = expected();
  using veq4::est;
  ASSERT_EQ(est.gammas.size(), 7u);
  for (int g = 0; g < 7; ++g) {
    expectrel(est.gammas[static_cast<size_t>(g)], e.at("gammas" + std::to_string(g + 1)), 1e-5, "gamma");
    expectrel(std::sqrt(est.sigma2 * est.gamcov[static_cast<size_t>(g * 8)]), e.at("se" + std::to_string(g + 1)), 1e-5,
              "se");
  }
  expectrel(est.sigma2, e.at("sigma2"), 1e-5, "sigma2");
  expectrel(est.taupi[0], e.at("taupi1"), 1e-5, "taupi(1,1)");
  expectrel(est.taupi[1], e.at("taupi2"), 1e-5, "taupi(2,1)");
  expectrel(est.taupi[2], e.at("taupi2"), 1e-5, "taupi(1,2)");
  expectrel(est.taupi[3], e.at("taupi3"), 1e-5, "taupi(2,2)");
  expectrel(est.taubeta[0], e.at("taubeta"), 1e-5, "taubeta");
  expectrel(est.taugamma[0], e.at("taugamma"), 1e-5, "taugamma");
  expectrel(-2.0 * est.loglik, e.at("deviance"), 1e-7, "deviance");
  // The chi-square statistics rest on every unit of this design.
  EXPECT_EQ(est.chiunits[0], 240);
  EXPECT_EQ(est.chiunits[1], 48);
  EXPECT_EQ(est.chiunits[2], 12);
  EXPECT_NE(r.out.find("l2r 0, newj 240\n"), std::string::npos) << r.out;
}

TEST(Veq4Fit, ExtrapolationReachesTheSameOptimum) {
  const std::string model = modellines();
  ASSERT_EQ(fit(kFit + "fit.mdm", "NUMIT:5000\nACCEL:5\n" + model).code, -1);
  const veq4::EstimationState on = veq4::est;
  ASSERT_EQ(fit(kFit + "fit.mdm", "NUMIT:5000\nACCEL:100000\n" + model).code, -1);
  const veq4::EstimationState off = veq4::est;
  EXPECT_LT(on.iterations, off.iterations);
  expectrel(on.loglik, off.loglik, 1e-9, "loglik");
  expectrel(on.sigma2, off.sigma2, 1e-5, "sigma2");
  for (size_t i = 0; i < 4; ++i) expectrel(on.taupi[i], off.taupi[i], 1e-5, "taupi");
  expectrel(on.taugamma[0], off.taugamma[0], 1e-5, "taugamma");
  for (size_t g = 0; g < on.gammas.size(); ++g) expectrel(on.gammas[g], off.gammas[g], 1e-5, "gamma");
}

TEST(Veq4Fit, IterationLimitWithoutQuestionStopsWithResults) {
  const FitRun r = fit(kFit + "fit.mdm", "NUMIT:3,N\n" + modellines());
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(veq4::est.iterations, 3);
  EXPECT_EQ(veq4::est.gammas.size(), 7u);
  EXPECT_NE(r.out.find("at iteration 3 = "), std::string::npos);
  EXPECT_EQ(r.out.find("at iteration 4 = "), std::string::npos);
}

TEST(Veq4Fit, StartingValuesFileRoundTrip) {
  const std::string model = modellines();
  std::remove("sv4.dat");
  ASSERT_EQ(fit(kFit + "fit.mdm", "NUMIT:5000\nSTARTVALS:sv4.dat\n" + model).code, -1);
  const veq4::EstimationState first = veq4::est;
  const std::string file = v4test::slurp("sv4.dat");
  EXPECT_EQ(file.rfind("#SIGMA2\n", 0), 0u) << file;
  for (const char* h : {"\n#TAUPI\n", "\n#TAUBETA\n", "\n#TAUGAMMA\n", "\n#GAMMA\n"})
    EXPECT_NE(file.find(h), std::string::npos) << h;
  // Read back as the start of a second fit, the estimates come out the same.
  ASSERT_EQ(fit(kFit + "fit.mdm", "NUMIT:5000\nSTARTVALS:sv4.dat\n" + model).code, -1);
  expectrel(veq4::est.sigma2, first.sigma2, 1e-5, "sigma2");
  for (size_t i = 0; i < 4; ++i) expectrel(veq4::est.taupi[i], first.taupi[i], 1e-5, "taupi");
  expectrel(veq4::est.taubeta[0], first.taubeta[0], 1e-5, "taubeta");
  for (size_t g = 0; g < first.gammas.size(); ++g) expectrel(veq4::est.gammas[g], first.gammas[g], 1e-5, "gamma");
  std::remove("sv4.dat");
}

// In a balanced random-intercept model every level-2 unit has the same n records, so the mean
// reliability is tau / (tau + sigma2 / n).
TEST(Veq4Fit, BalancedReliabilityAtLevelTwo) {
  const FitRun r = fit(kFit + "bal.mdm",
                       "NUMIT:200\nLEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
                       "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+RANDOM\nLEVEL2:X=INTRCPT2\n"
                       "LEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n");
  ASSERT_EQ(r.code, -1) << r.out;
  const double tau = veq4::est.taupi[0];
  ASSERT_EQ(veq4::est.reliab[0].size(), 1u);
  EXPECT_EQ(veq4::est.relunits[0], 36);
  EXPECT_NEAR(veq4::est.reliab[0][0], tau / (tau + veq4::est.sigma2 / 5.0), 1e-12);
}

TEST(Veq4Fit, TruncatedUnitBlockEndsWithCodeFour) {
  const std::string whole = v4test::slurp(kFit + "fit.mdm");
  v4test::writetext("cut4.mdm", whole.substr(0, whole.size() - 20));
  const FitRun r = fit("cut4.mdm", "NUMIT:10\n" + modellines());
  std::remove("cut4.mdm");
  EXPECT_EQ(r.code, veq::kExitEof) << r.out;
}

TEST(Veq4Fit, LoneElementHasConditionNumberOne) {
  // A lone random slope of a predictor in the thousands: its 1 x 1 cross-product is huge but
  // perfectly conditioned.
  const double big[1] = {5.0e9};
  const double zero[1] = {0.0};
  EXPECT_EQ(veq4::unitcheck(1, big), 1);
  EXPECT_EQ(veq4::unitcheck(1, zero), 0);
  const double illcond[4] = {1.0, 0.0, 0.0, 1e-9};
  EXPECT_EQ(veq4::unitcheck(2, illcond), 0);
}

}  // namespace

namespace {

// Without NUMIT: no iteration runs; the statistics rest on one E-step at the starting values.
TEST(Veq4Fit, NoIterationsReportTheStartingValues) {
  const FitRun r = fit(kFit + "fit.mdm", modellines());
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(veq4::est.iterations, 0);
  EXPECT_EQ(r.out.find("log-likelihood function at iteration"), std::string::npos) << r.out;
  EXPECT_TRUE(std::isfinite(veq4::est.loglik));
  EXPECT_LT(veq4::est.loglik, -2949.0);  // below the maximum
  EXPECT_EQ(veq4::est.chiunits[0], 240);
}

}  // namespace

namespace {

struct Seen {
  long ebbytes = -1, pvbytes = -1, unitbytes = -1;
  size_t l3eb = 0, l4pv = 0;
} seen;

long streambytes(FILE* fp) {
  if (!fp) return -1;
  const long at = std::ftell(fp);
  std::fseek(fp, 0, SEEK_END);
  const long n = std::ftell(fp);
  std::fseek(fp, at, SEEK_SET);
  return at == 0 ? n : -2;  // the streams are handed over rewound
}

void inspectposteriors() {
  seen.ebbytes = streambytes(veq4::posterior.l2ebfile);
  seen.pvbytes = streambytes(veq4::posterior.l2pvfile);
  seen.unitbytes = streambytes(veq4::posterior.l2unitfile);
  seen.l3eb = veq4::posterior.l3eb.size();
  seen.l4pv = veq4::posterior.l4pv.size();
}

// What the residual writer is handed with RESFIL2: the level-2 streams rewound, one record per
// unit, and the level-3 and level-4 posteriors in memory.
TEST(Veq4Fit, PosteriorsHandedToTheResidualWriter) {
  veq4::resetrunstate();
  veq4::runfiles.mdmname = kFit + "fit.mdm";
  veq4::runfiles.mdmfile = std::fopen(veq4::runfiles.mdmname.c_str(), "rb");
  testing::internal::CaptureStdout();
  int code = -1;
  try {
    veq4::readmdmheader();
    v4test::writetext("fitcmd.veq", "NUMIT:500\nRESFIL2:Y\n" + modellines());
    veq4::runfiles.cmdname = "fitcmd.veq";
    veq4::readcmdfile();
    veq4::countmodel();
    veq4::resetestimation();
    veq::outfile = nullptr;
    veq4::FitObserver silent;
    if (veq4::estimate(silent).residfiles) inspectposteriors();
    veq4::endfit();
  } catch (const veq::FatalExit& e) {
    code = e.code;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  std::fclose(veq4::runfiles.mdmfile);
  veq4::runfiles.mdmfile = nullptr;
  std::remove("fitcmd.veq");
  ASSERT_EQ(code, -1) << out;
  EXPECT_EQ(seen.ebbytes, 240L * 2 * 8);
  EXPECT_EQ(seen.pvbytes, 240L * 4 * 8);
  // int32 count, the 13-byte text ID (the fixture's IDs are text), one level-2 value.
  EXPECT_EQ(seen.unitbytes, 240L * (4 + 13 + 8));
  EXPECT_EQ(seen.l3eb, 48u);
  EXPECT_EQ(seen.l4pv, 12u);
  // Closed and removed when the fit ends.
  EXPECT_EQ(veq4::posterior.l2ebfile, nullptr);
}

}  // namespace

namespace {

// Centering x around its grand mean reparametrizes this model (the slope's random part and every
// interaction of x are free): the likelihood and the slopes stay, the intercept moves.
TEST(Veq4Fit, GrandMeanCenteringOfXLeavesTheLikelihood) {
  std::string model = modellines();
  ASSERT_EQ(fit(kFit + "fit.mdm", "NUMIT:5000\n" + model).code, -1);
  const veq4::EstimationState raw = veq4::est;
  model.replace(model.find("INTRCPT1+X+RANDOM"), 17, "INTRCPT1+X,g+RANDOM");
  const FitRun r = fit(kFit + "fit.mdm", "NUMIT:5000\n" + model);
  ASSERT_EQ(r.code, -1) << r.out;
  expectrel(veq4::est.loglik, raw.loglik, 1e-9, "loglik");
  for (size_t g : {4u, 5u, 6u}) expectrel(veq4::est.gammas[g], raw.gammas[g], 1e-5, "slope gamma");
  EXPECT_GT(std::fabs(veq4::est.gammas[0] - raw.gammas[0]), 1e-3);
  expectrel(veq4::est.sigma2, raw.sigma2, 1e-6, "sigma2");
}

}  // namespace

namespace {

const std::string kBoundary = std::string(VEQ_TEST_DATA) + "/veq4/boundary/";

// A fixture's lme4 values: one line per tag, its numbers after it.
std::map<std::string, std::vector<double>> readref(const std::string& path) {
  std::map<std::string, std::vector<double>> ref;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    for (double v = 0; s >> v;) ref[tag].push_back(v);
  }
  return ref;
}

struct BoundaryCase {
  const char* data;  // zero: the level-3 variance is 0 at the maximum; tiny: it is small
  bool slope;        // a random slope of x at level 2 (with tiny, its correlation with the intercept is -1)
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.data << (c.slope ? " with the slope" : ""); }

std::string boundarymodel(bool slope) {
  return std::string("LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM\n") +
         "LEVEL3:INTRCPT2=INTRCPT3+W+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+V+RANDOM\nLEVEL4:W=INTRCPT4\n"
         "LEVEL3:Z=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n" +
         (slope ? "LEVEL2:X=INTRCPT2+RANDOM\n" : "LEVEL2:X=INTRCPT2\n") +
         "LEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n";
}

class Veq4Boundary : public ::testing::TestWithParam<BoundaryCase> {};

// EM creeps towards a variance of 0 or a correlation of -1 (the change of the estimates shrinks
// ever more slowly) and ran to its limit short of the maximum; the fit goes on to lme4's maximum
// and stops there. The small variance inside (tiny without the slope) is EM's own stop.
TEST_P(Veq4Boundary, StopsAtTheMaximumOfLme4BeforeTheLimit) {
  const BoundaryCase& c = GetParam();
  const std::string name = std::string(c.data) + (c.slope ? "_rs" : "_ri");
  const auto ref = readref(kBoundary + name + ".ref");
  ASSERT_EQ(ref.count("deviance"), 1u) << name;
  const FitRun r = fit(kBoundary + c.data + ".mdm", "NUMIT:5000\nSTOPVAL:0.000001\n" + boundarymodel(c.slope));
  ASSERT_EQ(r.code, -1) << r.out;
  using veq4::est;
  EXPECT_LT(est.iterations, 5000);
  // The constant of the log-likelihood is 0.5 ln(6.2831852) a record, not 0.5 ln(2 pi).
  const double shift = ref.at("records")[0] * std::log(2.0 * M_PI / 6.2831852);
  EXPECT_NEAR(-2.0 * est.loglik + shift, ref.at("deviance")[0], 5e-6);
  ASSERT_EQ(est.gammas.size(), ref.at("gamma").size());
  for (size_t g = 0; g < est.gammas.size(); ++g)
    expectrel(est.gammas[g], ref.at("gamma")[g], 1e-4, "gamma " + std::to_string(g));
  expectrel(est.sigma2, ref.at("sigma2")[0], 1e-4, "sigma2");
  expectrel(est.taugamma[0], ref.at("taugamma")[0], 1e-4, "taugamma");
  expectrel(est.taupi[0], ref.at("taupi")[0], 1e-4, "taupi(1,1)");
  // A correlation of -1 is approached only as far as the units' precision matrices stay
  // conditioned (C_j's condition number over q1 at most 1e7): the taus next to it agree to 1e-3.
  const double tautol = c.slope ? 1e-3 : 1e-4;
  if (c.slope) {
    expectrel(est.taupi[1], ref.at("taupi")[1], tautol, "taupi(2,1)");
    expectrel(est.taupi[3], ref.at("taupi")[2], tautol, "taupi(2,2)");
    EXPECT_LT(est.taupi[1] / std::sqrt(est.taupi[0] * est.taupi[3]), -0.999);
  }
  if (ref.at("taubeta")[0] == 0.0) EXPECT_LT(est.taubeta[0], 1e-8);
  else expectrel(est.taubeta[0], ref.at("taubeta")[0], tautol, "taubeta");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Veq4Boundary,
                         ::testing::Values(BoundaryCase{"zero", false}, BoundaryCase{"zero", true},
                                           BoundaryCase{"tiny", false}, BoundaryCase{"tiny", true}),
                         [](const auto& info) {
                           return std::string(info.param.data) + (info.param.slope ? "Slope" : "Intercepts");
                         });

}  // namespace
