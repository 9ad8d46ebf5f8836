// The entry of the non-linear engines for the macro loop: the unit source from plain vectors, the
// design rows of a record, the starting centres of the quadrature, and the Laplace-6 and
// quadrature phases with their listing, failure and iteration-limit paths.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/nonlinear/nlentry.h"
#include "veq3/tests/nlfixture.h"

namespace {

using namespace veq3;

// Two level-3 units (two level-2 units and one), records 2, 1 and 3; P = 1, Q = 1, F = 2.
NlRecords smallrecords() {
  NlRecords r;
  r.jk = {2, 1};
  r.nj = {2, 1, 3};
  r.y = {1, 0, 1, 0, 0, 1};
  r.m = {1, 2, 3, 4, 5, 6};
  for (int i = 0; i < 6; ++i) {
    r.X.insert(r.X.end(), {1.0, 0.1 * i});
    r.Z3.push_back(1.0);
    r.Z2.push_back(10.0 + i);
  }
  return r;
}

TEST(NlEntry, SourceFromPlainVectors) {
  NlDims d;
  d.P = 1;
  d.Q = 1;
  d.F = 2;
  NlRecords rec = smallrecords();
  NlMemorySource src = nlmemorysource(d, rec);
  ASSERT_EQ(src.units.size(), 2u);
  ASSERT_EQ(src.units[0].l2.size(), 2u);
  ASSERT_EQ(src.units[1].l2.size(), 1u);
  const NlLevel2Unit& last = src.units[1].l2[0];
  EXPECT_EQ(last.n, 3);
  EXPECT_EQ(last.y, (std::vector<double>{0, 0, 1}));
  EXPECT_EQ(last.m, (std::vector<double>{4, 5, 6}));
  EXPECT_EQ(last.X, (std::vector<double>{1.0, 0.1 * 3, 1.0, 0.1 * 4, 1.0, 0.1 * 5}));
  EXPECT_EQ(last.Z2, (std::vector<double>{13, 14, 15}));
  EXPECT_EQ(src.units[0].l2[1].Z2, (std::vector<double>{12}));
  const NlCounts n = nlcounts(src);
  EXPECT_EQ(n.K, 2);
  EXPECT_EQ(n.J, 3);
  EXPECT_EQ(n.N, 6);
  EXPECT_EQ(n.maxn, 3);
  rec.m.clear();
  EXPECT_TRUE(nlmemorysource(d, rec).units[1].l2[0].m.empty());
}

// Counts that do not add up end the run with code 100, whichever vector is off.
TEST(NlEntry, MismatchedVectorsEndTheRun) {
  NlDims d;
  d.P = 1;
  d.Q = 1;
  d.F = 2;
  const std::vector<void (*)(NlRecords&)> spoil = {
      [](NlRecords& r) { r.jk = {2, 2}; },           [](NlRecords& r) { r.nj.push_back(1); },
      [](NlRecords& r) { r.y.pop_back(); },          [](NlRecords& r) { r.m.pop_back(); },
      [](NlRecords& r) { r.X.push_back(0.0); },      [](NlRecords& r) { r.Z3.pop_back(); },
      [](NlRecords& r) { r.Z2.push_back(1.0); },     [](NlRecords& r) { r.nj = {3, -1, 4}; },
  };
  for (size_t c = 0; c < spoil.size(); ++c) {
    NlRecords rec = smallrecords();
    spoil[c](rec);
    EXPECT_EQ(veqtest::fatalcode([&] { nlmemorysource(d, rec); }), 100) << "case " << c;
  }
}

// X = x'AW, Z3 and Z2 the random entries in the order of the lists. Coefficient 0 (intercept) has
// the level-2 terms INTRCPT2 and W1 (value 2), coefficient 1 the term INTRCPT2; fixed effects:
// term 0 with INTRCPT3 and Z (value -1), term 1 with INTRCPT3, term 2 with INTRCPT3.
TEST(NlEntry, RecordRows) {
  const double x[2] = {1.0, 0.5};
  const double A[2 * 3] = {1, 0, 2, 0, 0, 1};                        // column-major P0 x Q0
  const double W[3 * 4] = {1, 0, 0, -1, 0, 0, 0, 1, 0, 0, 0, 1};     // column-major Q0 x F
  double X[4], Z3[2], Z2[1];
  nlrecordrows(2, 3, 4, x, A, W, {1}, {0, 2}, X, Z3, Z2);
  // x'A = (1, 2, 0.5).
  EXPECT_DOUBLE_EQ(X[0], 1.0);
  EXPECT_DOUBLE_EQ(X[1], -1.0);
  EXPECT_DOUBLE_EQ(X[2], 2.0);
  EXPECT_DOUBLE_EQ(X[3], 0.5);
  EXPECT_DOUBLE_EQ(Z3[0], 1.0);
  EXPECT_DOUBLE_EQ(Z3[1], 0.5);
  EXPECT_DOUBLE_EQ(Z2[0], 0.5);
}

// Each level-2 unit's rule sits on r_j given u_k: covariance M_j^-1, slope -M_j^-1 CA_j.
TEST(NlEntry, StartCentres) {
  NlDims d;
  d.P = 1;
  d.Q = 1;
  const std::vector<int> jk = {2, 1};
  const std::vector<double> uhat = {0.3, -0.2}, ucov = {0.5, 0.25}, rhat = {1, 2, 3};
  const std::vector<double> Minv = {0.4, 0.5, 0.6}, CA = {2, 3, 4};
  const AgqCentres c = agqstartcentres(d, jk, uhat, ucov, rhat, Minv, CA);
  EXPECT_EQ(c.umean, uhat);
  EXPECT_EQ(c.ucov, ucov);
  EXPECT_EQ(c.rmean, rhat);
  ASSERT_EQ(c.rcov.size(), 3u);
  EXPECT_EQ(c.rcov, Minv);
  ASSERT_EQ(c.rslope.size(), 3u);
  EXPECT_DOUBLE_EQ(c.rslope[0], -0.4 * 2);
  EXPECT_DOUBLE_EQ(c.rslope[1], -0.5 * 3);
  EXPECT_DOUBLE_EQ(c.rslope[2], -0.6 * 4);
  EXPECT_EQ(veqtest::fatalcode([&] { agqstartcentres(d, {1, 1}, uhat, ucov, rhat, Minv, CA); }), 100);
}

class NlPhase : public testing::Test {
 protected:
  void SetUp() override {
    resetrunstate();
    saved_ = veq::outfile;
    veq::outfile = std::tmpfile();
    veq::htmlmode = 0;
  }
  void TearDown() override {
    std::fclose(veq::outfile);
    veq::outfile = saved_;
  }
  std::string listing() {
    std::fflush(veq::outfile);
    std::rewind(veq::outfile);
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, veq::outfile)) > 0) text.append(buf, n);
    std::fseek(veq::outfile, 0, SEEK_END);
    return text;
  }
  static int count(const std::string& text, const std::string& what) {
    int c = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++c;
    return c;
  }
  FILE* saved_ = nullptr;
};

// From the reference's starting values the phase reaches the maximiser of the approximation;
// every iteration's report replaces the one before it after the mark, and the model fit follows.
TEST_F(NlPhase, Laplace6IteratesToTheMaximum) {
  NlDims d;
  NlMemorySource src = nltest::readdata("lap6_small.csv", false, false, d);
  d.kind = 1;
  auto ref = nltest::readref("lap6_small.ref");
  auto formula = nltest::readref("lap6_small_formula.ref");
  NlParams p = nltest::params(d, ref["theta0"]);
  L6Modes modes;
  std::fputs("before the engines\n", veq::outfile);
  long mark = std::ftell(veq::outfile);
  double ll = veq::missingval;
  testing::internal::CaptureStdout();
  const int got = laplace6phase(src, d, p, modes, NlUnitSpecific{}, NlReportLayout{}, 5, mark, ll);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(got, 1);
  const auto th = nltest::theta(d, p);
  const auto& want = formula["l6thetamax"];
  for (size_t e = 0; e < th.size(); ++e) EXPECT_NEAR(th[e], want[e], 1e-3 * std::fabs(want[e])) << e;
  const std::string text = listing();
  EXPECT_EQ(text.rfind("before the engines\n", 0), 0u);
  EXPECT_EQ(count(text, "RESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION: Laplace Model"), 1) << text;
  EXPECT_EQ(count(text, "Statistics for the current model"), 1);
  EXPECT_NE(text.find("Number of estimated parameters = 5"), std::string::npos);
  EXPECT_EQ(mark, static_cast<long>(text.size()));
  EXPECT_GT(settings.laplaceit, 0);
}

// LAPLACE:Y,0: no iteration and no report, the estimates and likelihood stay, the model fit is
// written.
TEST_F(NlPhase, Laplace6WithoutIterations) {
  NlDims d;
  NlMemorySource src = nltest::readdata("lap6_small.csv", false, false, d);
  d.kind = 1;
  auto ref = nltest::readref("lap6_small.ref");
  NlParams p = nltest::params(d, ref["theta0"]);
  const NlParams entry = p;
  settings.laplaceit = 0;
  L6Modes modes;
  long mark = -999;
  double ll = -321.5;
  testing::internal::CaptureStdout();
  ASSERT_EQ(laplace6phase(src, d, p, modes, NlUnitSpecific{}, NlReportLayout{}, 5, mark, ll), 1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.gamma, entry.gamma);
  EXPECT_EQ(p.taupi, entry.taupi);
  EXPECT_EQ(ll, -321.5);
  const std::string text = listing();
  EXPECT_EQ(text.find("Laplace Model"), std::string::npos);
  EXPECT_NE(text.find("Deviance                       = 643.000000"), std::string::npos) << text;
}

// The phase writes no variance-covariance file itself: with PRINTVARIANCE-COVARIANCE its result
// names the files and holds what they take (LAPLACE:Y,0: the unit-specific covariances at the
// estimates of entry); without it nothing is due.
TEST_F(NlPhase, Laplace6LeavesItsFilesToTheResults) {
  NlDims d;
  NlMemorySource src = nltest::readdata("lap6_small.csv", false, false, d);
  d.kind = 1;
  auto ref = nltest::readref("lap6_small.ref");
  const NlParams entry = nltest::params(d, ref["theta0"]);
  NlUnitSpecific us;
  us.gamcov.assign(static_cast<size_t>(d.F) * d.F, 0.25);
  const size_t R = static_cast<size_t>(d.P * (d.P + 1) / 2 + d.Q * (d.Q + 1) / 2);
  us.taucov.assign(R * R, 0.5);
  for (int printvcv : {0, 2}) {
    settings.laplaceit = 0;
    settings.printvcv = printvcv;
    NlParams p = entry;
    L6Modes modes;
    L6Result r;
    long mark = -999;
    double ll = -321.5;
    testing::internal::CaptureStdout();
    ASSERT_EQ(laplace6phase(src, d, p, modes, us, NlReportLayout{}, 5, mark, ll, &r), 1);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(std::ifstream("gamvcl6.dat").good());
    EXPECT_EQ(r.vcv.printvcv, printvcv);
    if (printvcv == 0) continue;
    EXPECT_EQ(r.vcv.taufile, "tauvcl6.dat");
    EXPECT_EQ(r.vcv.gamfile, "gamvcl6.dat");
    EXPECT_EQ(r.vcv.gamma, entry.gamma);
    EXPECT_EQ(r.vcv.taupi, entry.taupi);
    EXPECT_EQ(r.vcv.gamcov, us.gamcov);
    EXPECT_EQ(r.vcv.taucov, us.taucov);
  }
  settings.printvcv = 0;
}

// A failing iteration: the listing goes back to the mark and says so, the estimates of entry
// return.
TEST_F(NlPhase, Laplace6FailureRestoresTheEstimates) {
  NlDims d;
  d.P = 3;
  d.Q = 1;
  d.F = 1;
  NlMemorySource src;
  NlLevel2Unit u;
  u.n = 1;
  u.y = {1.0};
  u.X = {0.0};
  u.Z2 = {1.0, 0.0, 0.0};
  u.Z3 = {1.0};
  src.units.push_back(NlLevel3Unit{{u, u}});
  NlParams p;
  p.gamma = {0.0};
  p.taupi = {-4, 0, 0, 0, -4, 0, 0, 0, 1};  // C_11 = w - 0.25 = 0 at eta 0
  p.taubeta = {1.0};
  const NlParams entry = p;
  std::fputs("kept\n", veq::outfile);
  long mark = std::ftell(veq::outfile);
  std::fputs("a report of the unit-specific pass that goes\n", veq::outfile);
  L6Modes modes;
  modes.r.assign(6, 0.0);
  modes.u.assign(1, 0.0);
  double ll = -1.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(laplace6phase(src, d, p, modes, NlUnitSpecific{}, NlReportLayout{}, 5, mark, ll), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(p.taupi, entry.taupi);
  EXPECT_EQ(listing(),
            "kept\n\nFisher scoring is unable to compute a maximum likehihood estimate within\n"
            "the parameter space.  Unable to produce Laplace results.\n\n");
}

// A stage that its iteration limit ends before it converges says so under its results (the
// quadrature's just below its heading), in text and in HTML; a converged stage does not.
TEST_F(NlPhase, StageAtItsIterationLimitWarns) {
  struct Row {
    bool agq;
    int limit;
    int html;
    const char* warning;
  };
  const Row rows[] = {
      {false, 1, 0, "\nWARNING: the Laplace iterations were stopped prior to convergence.\n\n\n Statistics"},
      {false, 1, 1, "<br>\n<b>WARNING: the Laplace iterations were stopped prior to convergence.</b><br>\n<h4>"},
      {false, 50, 0, nullptr},
      {true, 1, 0, "    Iteration 1\n\nWARNING: the AGQ iterations were stopped prior to convergence.\n\n"},
      {true, 1, 1, "</h2><b>WARNING: the AGQ iterations were stopped prior to convergence.</b><br>\n<br>\n"},
      {true, 100, 0, nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.agq ? "AGQ " : "Laplace ") + std::to_string(row.limit) + (row.html ? " html" : ""));
    std::fclose(veq::outfile);
    veq::outfile = std::tmpfile();
    resetrunstate();
    veq::htmlmode = row.html;
    NlDims d;
    NlMemorySource src = nltest::readdata(row.agq ? "agq_ri_bern.csv" : "lap6_small.csv", false, false, d);
    d.kind = 1;
    auto ref = nltest::readref(row.agq ? "agq_ri_bern.ref" : "lap6_small.ref");
    NlParams p = nltest::params(d, ref["theta0"]);
    long mark = -999;
    double ll = veq::missingval;
    testing::internal::CaptureStdout();
    if (row.agq) {
      settings.agqpoints = 20;
      settings.agqit = row.limit;
      AgqCentres c = nltest::priorcentres(src, d, p);
      AgqResult r;
      ASSERT_EQ(agqphase(src, d, p, c, NlReportLayout{}, 5, mark, ll, &r), 1);
      EXPECT_EQ(r.converged, row.warning ? 0 : 1);
    } else {
      settings.laplaceit = row.limit;
      L6Modes modes;
      ASSERT_EQ(laplace6phase(src, d, p, modes, NlUnitSpecific{}, NlReportLayout{}, 5, mark, ll), 1);
    }
    testing::internal::GetCapturedStdout();
    const std::string text = listing();
    EXPECT_EQ(count(text, "iterations were stopped prior to convergence"), row.warning ? 1 : 0) << text;
    if (row.warning) EXPECT_NE(text.find(row.warning), std::string::npos) << text;
  }
  veq::htmlmode = 0;
}

// The quadrature phase: estimates, likelihood and model fit on success; too many random effects
// leave the estimates of entry and no model fit.
TEST_F(NlPhase, Quadrature) {
  NlDims d;
  NlMemorySource src = nltest::readdata("agq_ri_bern.csv", false, false, d);
  d.kind = 1;
  auto ref = nltest::readref("agq_ri_bern.ref");
  settings.agqpoints = 20;
  settings.agqit = 100;
  NlParams p = nltest::params(d, ref["theta0"]);
  AgqCentres c = nltest::priorcentres(src, d, p);
  long mark = -999;
  double ll = 0.0;
  testing::internal::CaptureStdout();
  ASSERT_EQ(agqphase(src, d, p, c, NlReportLayout{}, 5, mark, ll), 1);
  testing::internal::GetCapturedStdout();
  const auto th = nltest::theta(d, p);
  for (size_t e = 0; e < th.size(); ++e) EXPECT_NEAR(th[e], ref["thetamax"][e], 1e-3 * std::fabs(ref["thetamax"][e]));
  const NlCounts n = nlcounts(src);
  EXPECT_NEAR(ll + n.N * std::log(kAgqTwoPi) / 2.0, ref["loglikmax"][0], 1e-6 * std::fabs(ref["loglikmax"][0]));
  std::string text = listing();
  EXPECT_NE(text.find("ADAPTIVE GAUSSIAN QUADRATURE"), std::string::npos);
  EXPECT_NE(text.find("Statistics for the current model"), std::string::npos);
  EXPECT_EQ(mark, static_cast<long>(text.size()));

  NlDims big = d;
  big.P = 11;
  NlParams q = p;
  mark = -999;
  ll = 7.0;
  testing::internal::CaptureStdout();
  EXPECT_EQ(agqphase(src, big, q, c, NlReportLayout{}, 5, mark, ll), 0);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(q.gamma, p.gamma);
  EXPECT_EQ(ll, 7.0);
  // The engine's message stays: what the run writes next goes after it.
  text = listing();
  EXPECT_NE(text.find("There are too many random effects for AGQ!"), std::string::npos);
  EXPECT_EQ(mark, static_cast<long>(text.size()));
}

}  // namespace
