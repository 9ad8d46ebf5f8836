// EM-Laplace estimation: the closed-form terms of a random intercept against their fractions
// typed a second time in R, their convergence on one Poisson unit to the exact integral, the
// agreement of the scalar order-2 term with the general second-order step, the sixth-order
// Laplace standard errors against numDeriv outer products, whole fits against lme4::glmer,
// and the stage's failure path.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "common/stats/distrib.h"
#include "common/report/output.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/nonlinear/emlaplace.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using emtest::Model;
using namespace veq2;

std::map<std::string, std::vector<double>> emref(const std::string& name) {
  return emtest::readref(std::string(VEQ_TEST_DATA) + "/veq2/" + name + ".ref");
}

void nearrel(double got, double want, double tol, const std::string& what) {
  EXPECT_LE(std::fabs(got - want), tol * std::fabs(want)) << what << ": " << got << " vs " << want;
}

// Orders 3 to 6: increments of c, d, w and the Emu numerator (d = 0.1, w = 0.2) on a grid.
TEST(EmLaplaceTerms, AgreeWithTheFractionsTypedInR) {
  auto R = emref("eml_terms");
  const std::vector<double>& g = R["grid"];
  const size_t row = 18;
  ASSERT_EQ(g.size() % row, 0u);
  ASSERT_GT(g.size(), 0u);
  for (size_t at = 0; at < g.size(); at += row) {
    double v = g[at], S = g[at + 1];
    for (int o = 3; o <= 6; ++o) {
      const double* e = &g[at + 2 + 4 * (o - 3)];
      UvTerms t = laplaceincrement(o, v, S);
      std::string tag = "order " + std::to_string(o) + " v " + std::to_string(v) + " S " + std::to_string(S);
      nearrel(t.dc, e[0], 1e-10, tag + " c");
      nearrel(t.dd, e[1], 1e-10, tag + " d");
      nearrel(t.dw, e[2], 1e-10, tag + " w");
      nearrel(laplacenumerator(o, v, S, 0.1, 0.2), e[3], 1e-10, tag + " N");
    }
  }
}

// One unit as the E-step reads it: a = (1, x), z = 1.
AgqData oneunit(int kind, const std::vector<double>& y, const std::vector<double>& ft, const std::vector<double>& x) {
  AgqData d;
  d.kind = kind;
  d.r = 1;
  d.F = 2;
  d.J = 1;
  d.first = {0, static_cast<long>(y.size())};
  for (size_t k = 0; k < y.size(); ++k) {
    d.a.push_back(1.0);
    d.a.push_back(x[k]);
    d.z.push_back(1.0);
  }
  d.y = y;
  d.ft = ft;
  return d;
}

void setunit(const std::vector<double>& gamma, double tau) {
  resetestimstate();
  settings.stopmacro = 1e-12;
  est.F = 2;
  est.f = 1;
  est.J = 1;
  est.gamma = gamma;
  est.T = {tau};
  est.u = {0.1};
  est.D = {0.0};
  veq::outfile = nullptr;
}

EmWork sizedwork(const AgqData& d) {
  EmWork w;
  w.r = 1;
  w.L1.assign(1, 0.0);
  w.c.assign(1, 1.0);
  w.d.assign(1, 0.0);
  w.m.assign(1, 0.0);
  w.w.assign(1, 0.0);
  w.S2.assign(1, 0.0);
  w.mu.assign(d.y.size(), 0.0);
  w.mexp.assign(d.y.size(), 0.0);
  w.Emu.assign(d.y.size(), 0.0);
  return w;
}

// A Poisson unit with an exposure and small v S: the corrected posterior mean and ln c + L1
// come closer to the exact values as the order rises.
TEST(EmLaplaceTerms, PoissonUnitApproachesTheExactIntegral) {
  auto R = emref("eml_terms");
  AgqData d = oneunit(2, R["unity"], R["unitft"], R["unitx"]);
  double errl[7], errm[7];
  for (int order = 1; order <= 6; ++order) {
    setunit(R["unitgamma"], R["unittau"][0]);
    EmWork w = sizedwork(d);
    testing::internal::CaptureStdout();
    ASSERT_EQ(emlaplacev0(d, order, w), 1);
    testing::internal::GetCapturedStdout();
    double l = w.L1[0], m = est.u[0];
    if (order >= 2) {
      laplaceterms(d, order, w);
      l += std::log(w.c[0]);
      m += w.d[0] / w.c[0];
    }
    errl[order] = std::fabs(l - R["unitlnL"][0]);
    errm[order] = std::fabs(m - R["unitmean"][0]);
  }
  EXPECT_LT(errl[2], errl[1]);
  EXPECT_LT(errl[6], errl[2]);
  EXPECT_LT(errm[2], errm[1]);
  EXPECT_LT(errm[6], errm[2]);
  EXPECT_LT(errl[6], 1e-5);
  EXPECT_LT(errm[6], 1e-5);
}

// For one random effect the scalar order-2 term is the general second-order step.
TEST(EmLaplaceTerms, BernoulliOrderTwoIsTheGeneralSecondOrderStep) {
  std::vector<double> y = {1, 0, 1, 1, 0, 1, 1}, ft(7, 1.0), x = {0.3, -0.5, 0.8, 0.1, -1.2, 0.4, 2.0};
  AgqData d = oneunit(1, y, ft, x);
  setunit({0.2, 0.6}, 0.9);
  EmWork a = sizedwork(d);
  testing::internal::CaptureStdout();
  int ok = emlaplacev0(d, 2, a);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(ok, 1);
  EmWork b = a;
  emlaplacetheta2(d, a);
  laplaceterms(d, 2, b);
  EXPECT_NEAR(a.c[0], b.c[0], 1e-14);
  EXPECT_NEAR(a.d[0], b.d[0], 1e-14);
  EXPECT_NE(a.d[0], 0.0);
}

// One iteration of the general engine from a given start against its R transcription: a
// Bernoulli unit with one random effect, and three Poisson units with an exposure and two.
class EmLaplaceIteration : public ::testing::TestWithParam<const char*> {};

TEST_P(EmLaplaceIteration, AgreesWithTheRTranscription) {
  auto R = emref(std::string("eml_iter_") + GetParam());
  AgqData d;
  d.kind = static_cast<int>(R["kind"][0]);
  d.r = static_cast<int>(R["r"][0]);
  d.F = static_cast<int>(R["F"][0]);
  d.J = static_cast<long>(R["J"][0]);
  for (double x : R["first"]) d.first.push_back(static_cast<long>(x));
  d.a = R["a"];
  d.z = R["z"];
  d.y = R["y"];
  d.ft = R["ft"];
  const int r = d.r;
  for (int order = 1; order <= 2; ++order) {
    const std::string o = std::to_string(order);
    resetestimstate();
    settings.stopmacro = 1e-6;
    settings.diagtau = 0;
    est.F = d.F;
    est.f = r;
    est.J = d.J;
    est.gamma = R["gamma0"];
    est.T = R["T0"];
    est.u = R["u0"];
    est.D.assign(static_cast<size_t>(d.J) * r * r, 0.0);
    est.c0 = 0.0;
    veq::outfile = nullptr;
    EmWork w = newwork(d);
    std::vector<double> Vg;
    double l = 0.0;
    testing::internal::CaptureStdout();
    int ok = emlaplacestep(d, order, w, Vg, l);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(ok, 1) << order;
    auto same = [&](const std::vector<double>& got, const std::string& key) {
      const std::vector<double>& want = R[key + o];
      ASSERT_EQ(got.size(), want.size()) << key << o;
      for (size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-10 * std::max(1.0, std::fabs(want[i]))) << key << o << " " << i;
    };
    same(est.T, "T");
    same(est.gamma, "gamma");
    same(Vg, "Vg");
    same({l}, "l");
    same(est.u, "u");
    same(est.D, "D");
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, EmLaplaceIteration, ::testing::Values("one", "three"));

const Model kRi{"y", {{"", true, {"", "w"}}, {"x", false, {""}}}, {"w"}};
const Model kRs{"y", {{"", true, {"", "w"}}, {"x", true, {""}}}, {"w"}};

// A PQL run followed by the EM-Laplace stage of the given order.
std::string fit(const char* csv, const Model& m, int kind, int order, int iters, FILE* out = nullptr) {
  pqltest::setuppql(csv, m, kind, kind == 2 ? "n" : "", out);
  settings.fullml = 1;
  settings.emlaplaceorder = order;
  settings.emlaplaceit = iters;
  testing::internal::CaptureStdout();
  estimate();
  return testing::internal::GetCapturedStdout();
}

struct FitCase {
  const char* name;
  const char* csv;
  int kind;
  std::vector<int> higher;  // orders that must come closer to nAGQ = 25 than order 1
};
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }
class EmLaplaceFit : public ::testing::TestWithParam<FitCase> {};

// Order 1 reaches the fixed point of the first-order EM transcribed in R, within half a
// standard error of glmer's first-order Laplace fit (the EM's gamma step uses the expected means
// at the modes, not the derivative of the Laplace likelihood, so the two differ by a few per
// cent); the higher orders come closer to the nAGQ = 25 fit.
TEST_P(EmLaplaceFit, OrdersAgainstGlmer) {
  const FitCase& c = GetParam();
  auto R = emref(std::string("eml_") + c.name);
  std::vector<int> orders = {1};
  orders.insert(orders.end(), c.higher.begin(), c.higher.end());
  double dist1 = 0.0;
  for (int order : orders) {
    fit(c.csv, kRi, c.kind, order, 2000);
    ASSERT_EQ(emlapres.valid, 1) << order;
    EXPECT_EQ(emlapres.converged, 1) << order;
    std::vector<double> th = emlapres.gamma;
    th.push_back(emlapres.T[0]);
    double dist = 0.0;
    for (int i = 0; i < 4; ++i) dist += std::fabs(th[i] - R["agq25"][i]);
    if (order == 1) {
      dist1 = dist;
      for (int i = 0; i < 4; ++i) {
        nearrel(th[i], R["em1"][i], 1e-5, "order 1 parameter " + std::to_string(i));
        EXPECT_LT(std::fabs(th[i] - R["agq1"][i]), 0.5 * R["se6"][i]) << i;
      }
    } else {
      EXPECT_LT(dist, dist1) << "order " << order;
    }
  }
}

// The sixth-order Laplace standard errors at the nAGQ = 25 estimates: the numDeriv outer
// product of the units' Laplace-6 scores.
TEST_P(EmLaplaceFit, LaplaceSixStandardErrorsEqualNumDerivOuterProducts) {
  const FitCase& c = GetParam();
  auto R = emref(std::string("eml_") + c.name);
  fit(c.csv, kRi, c.kind, 2, 500);
  ASSERT_EQ(emlapres.valid, 1);
  EXPECT_EQ(emlapres.haveses, 1);
  for (int i = 0; i < 3; ++i) est.gamma[i] = R["agq25"][i];
  est.T.assign(1, R["agq25"][3]);
  settings.stopmacro = 1e-10;
  std::vector<double> vg, se;
  testing::internal::CaptureStdout();
  ASSERT_EQ(laplace6se(vg, se), 0);
  testing::internal::GetCapturedStdout();
  for (int i = 0; i < 3; ++i) nearrel(std::sqrt(vg[i]), R["se6"][i], 1e-5, "se gamma " + std::to_string(i));
  nearrel(se[0], R["se6"][3], 1e-5, "se tau");
}

const FitCase kFits[] = {{"bern", "eml_bern", 1, {2}}, {"pois", "eml_pois", 2, {2, 6}}};
INSTANTIATE_TEST_SUITE_P(Kinds, EmLaplaceFit, ::testing::ValuesIn(kFits),
                         [](const auto& info) { return std::string(info.param.name); });

std::string readall(FILE* out) {
  long end = std::ftell(out);
  std::fflush(out);
  std::rewind(out);
  std::string s(static_cast<size_t>(end), '\0');
  s.resize(std::fread(s.data(), 1, s.size(), out));
  std::fseek(out, end, SEEK_SET);
  return s;
}

bool has(const std::string& s, const char* what) { return s.find(what) != std::string::npos; }

// A random slope at order 2, with DIAGONALIZETAU:Y; an order above 6 on a random slope runs at
// order 2 and says so; the forced single-intercept engine is ignored on a random slope.
TEST(EmLaplaceRuns, RandomSlopeOrderTwoDiagonalAndReducedOrders) {
  struct Case {
    int order, diag, force;
    const char* heading;
    const char* note;
  } cases[] = {
      {2, 0, 0, "RESULTS FOR EM LAPLACE-2 ITERATION", nullptr},
      {2, 1, 0, "RESULTS FOR EM LAPLACE-2 ITERATION", nullptr},
      {7, 0, 0, "RESULTS FOR EM LAPLACE-2 ITERATION", "EM Laplace of order 7 needs a model"},
      {1, 0, 1, "RESULTS FOR EM LAPLACE-1 ITERATION", "FORCEUVLAPLACE:Y applies only"},
  };
  for (const Case& c : cases) {
    FILE* out = std::tmpfile();
    pqltest::setuppql("pql_bern", kRs, 1, "", out);
    settings.fullml = 1;
    settings.emlaplaceorder = c.order;
    settings.emlaplaceit = 5000;
    settings.stopmacro = 1e-5;
    settings.diagtau = c.diag;
    settings.forceuvlaplace = c.force;
    testing::internal::CaptureStdout();
    estimate();
    testing::internal::GetCapturedStdout();
    std::string lis = readall(out);
    veq::outfile = nullptr;
    std::fclose(out);
    ASSERT_EQ(emlapres.valid, 1) << c.order;
    EXPECT_EQ(emlapres.converged, 1) << c.order << " after " << emlapres.iterations;
    EXPECT_TRUE(has(lis, c.heading)) << c.order;
    if (c.note) {
      EXPECT_TRUE(has(lis, c.note)) << c.order;
    }
    if (c.diag) {
      EXPECT_EQ(emlapres.T[1], 0.0);
      EXPECT_EQ(emlapres.T[2], 0.0);
    } else {
      EXPECT_NE(emlapres.T[1], 0.0);
    }
    EXPECT_GT(emlapres.T[0], 0.0);
    EXPECT_GT(emlapres.T[3], 0.0);
  }
}

// An order above 6 on a random intercept runs every term to order 6 and is printed as given.
TEST(EmLaplaceRuns, OrderAboveSixPrintedAsGiven) {
  FILE* out = std::tmpfile();
  std::string console = fit("eml_pois", kRi, 2, 9, 500, out);
  std::string lis = readall(out);
  veq::outfile = nullptr;
  std::fclose(out);
  ASSERT_EQ(emlapres.valid, 1);
  EXPECT_TRUE(has(lis, "RESULTS FOR EM LAPLACE-9 ITERATION"));
  EXPECT_TRUE(has(lis, "\nThe log-likelihood at EM Laplace-9 iteration "));
  EXPECT_TRUE(has(console, "The log-likelihood at EM Laplace-9 iteration "));
  // One report: each iteration replaced the previous one.
  size_t at = lis.find("RESULTS FOR EM LAPLACE-9 ITERATION");
  EXPECT_EQ(lis.find("RESULTS FOR EM LAPLACE-9 ITERATION", at + 1), std::string::npos);
}

// A stage that ends at its iteration count before convergence says so below its report.
TEST(EmLaplaceRuns, IterationLimitIsNamed) {
  FILE* out = std::tmpfile();
  fit("eml_bern", kRi, 1, 2, 2, out);
  std::string lis = readall(out);
  veq::outfile = nullptr;
  std::fclose(out);
  ASSERT_EQ(emlapres.valid, 1);
  EXPECT_EQ(emlapres.converged, 0);
  EXPECT_EQ(emlapres.iterations, 2);
  EXPECT_TRUE(has(lis, "WARNING: the EM Laplace iterations were stopped by the iteration limit before convergence."));
  size_t em = lis.find("RESULTS FOR EM LAPLACE-2 ITERATION");
  ASSERT_NE(em, std::string::npos);
  EXPECT_EQ(lis.find("Standard error of tau", em), std::string::npos);
}

// A curvature that cannot be inverted (T not a covariance matrix when the stage begins): the
// driver's message and the estimates the stage started from.
TEST(EmLaplaceRuns, SingularCurvatureRestoresTheStartingEstimates) {
  FILE* out = std::tmpfile();
  fit("eml_bern", kRi, 1, 0, 0, out);
  std::rewind(out);
  resultspos = 0;
  est.T = {-1.0};
  std::vector<double> g0 = est.gamma, u0 = est.u;
  settings.emlaplaceorder = 2;
  settings.emlaplaceit = 5;
  testing::internal::CaptureStdout();
  emlaplacestage();
  testing::internal::GetCapturedStdout();
  std::fflush(out);
  std::string lis = readall(out);
  veq::outfile = nullptr;
  std::fclose(out);
  EXPECT_EQ(emlapres.valid, 0);
  // The driver's message replaces the engine's at the results position.
  EXPECT_EQ(lis.rfind("EM Laplace is unable", 0), 0u);
  EXPECT_TRUE(has(lis, "EM Laplace is unable to compute a maximum likehihood estimate within\n"
                       "the parameter space.  Unable to produce EM Laplace results.\n"));
  EXPECT_EQ(est.T[0], -1.0);
  EXPECT_EQ(est.gamma, g0);
  EXPECT_EQ(est.u, u0);
}

}  // namespace
