// The engine of the design "row by (column within clusters)" against lme4's maximum-likelihood
// fits of the same data (rows crossing clusters): fixed effects, their standard errors, Sigma2,
// the three covariance matrices and the deviance.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zuk3/estimation/estimate.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/labels.h"
#include "zuk3/results/fittables.h"
#include "zuk3/results/residhook.h"
#include "zuk3/tests/fitfixture.h"

namespace {

using zuk3::est;

const char* kModel =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
    "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n";

void expectrel(const std::vector<double>& got, const std::vector<double>& want, double tol, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t k = 0; k < got.size(); ++k)
    EXPECT_NEAR(got[k], want[k], tol * std::max(std::fabs(want[k]), 1e-3)) << what << " " << k;
}

// Every estimate of the fit in zuk3::est against the reference; the deviance to 1e-7.
void expectfit(const std::string& name, double tol = 1e-5) {
  const auto ref = z3fit::reference(name);
  std::vector<double> se;
  const size_t p = est.Gammas.size();
  for (size_t j = 0; j < p; ++j) se.push_back(std::sqrt(est.Sigma2 * est.GammaCov[j + j * p]));
  expectrel({-2 * est.LogLik}, ref.at("deviance"), 1e-7, "deviance");
  expectrel(est.Gammas, ref.at("gamma"), tol, "gamma");
  expectrel(se, ref.at("se"), tol, "se");
  expectrel({est.Sigma2}, ref.at("sigma2"), tol, "sigma2");
  expectrel(est.Tau, ref.at("tau"), tol, "tau");
  expectrel(est.Delta1, ref.at("delta1"), tol, "delta1");
  expectrel(est.Delta2, ref.at("delta2"), tol, "delta2");
}

TEST(FullFit, RandomInterceptsAgreeWithLme4) {
  const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_a"), kModel);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectfit("fit_a");
  EXPECT_EQ(est.stopkind, 1);
  EXPECT_NE(r.listing.find("Iterations stopped due to small change in likelihood function"), std::string::npos);
}

// STOPVAL: decides when the iterations stop: a looser value stops sooner, a tighter one later,
// and from the default on the fit is lme4's. No iteration lowers the likelihood.
TEST(FullFit, TheStoppingValueSetsWhereTheIterationsStop) {
  int previous = 0;
  for (const char* stopval : {"0.01", "0.000001", "0.0000000001"}) {
    SCOPED_TRACE(stopval);
    const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_a"), std::string(kModel) + "STOPVAL:" + stopval + "\n");
    ASSERT_EQ(r.code, -1) << r.console << r.listing;
    EXPECT_EQ(est.stopkind, 1);
    EXPECT_GT(est.iterations, previous);
    previous = est.iterations;
    veqtest::expectrisinglikelihood(r.console, est.iterations);
    if (std::string(stopval) != "0.01") expectfit("fit_a");
  }
}

TEST(FullFit, AFullColumnSystemFactoredDenselyAgreesWithLme4) {
  // 80 columns, each row in 12 of them: the column system is full once the rows are absorbed.
  const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_e"), kModel);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectfit("fit_e");
  EXPECT_EQ(est.stopkind, 1);
  EXPECT_EQ(est.ColPostVar.size(), 80u);
  EXPECT_EQ(est.RowPostVar.size(), 120u);
}

TEST(FullFit, ASparseColumnSystemOnTheCholeskyKitAgreesWithLme4) {
  // 81 columns, each row in two neighbouring ones: the column system stays a band once the rows
  // are absorbed, and is factored and inverted on its pattern.
  const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_chain"), kModel);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectfit("fit_chain");
  EXPECT_EQ(est.stopkind, 1);
  EXPECT_EQ(est.ColPostVar.size(), 81u);
  for (double v : est.ColPostVar) EXPECT_GT(v, 0.0);
  for (double v : est.RowPostVar) EXPECT_GT(v, 0.0);
  // The rows' and columns' effects and posterior variances are lme4's conditional modes and
  // variances at the maximum.
  const auto post = z3fit::reference("fit_chain", ".post");
  const auto expectnear = [](const std::vector<double>& got, const std::vector<double>& want, double scale,
                             double tol, const char* what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i] * scale, want[i], tol) << what << " " << i;
  };
  expectnear(est.RowEffects, post.at("rowmode"), 1.0, 5e-6, "row effect");
  expectnear(est.ColEffects, post.at("colmode"), 1.0, 5e-6, "column effect");
  expectnear(est.RowPostVar, post.at("rowvar"), est.Sigma2, 5e-6, "row posterior variance");
  expectnear(est.ColPostVar, post.at("colvar"), est.Sigma2, 5e-6, "column posterior variance");
}

}  // namespace

namespace {

const char* kSlopes =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
    "ROWCOL:X=THETA+RANDOMB+RANDOMC\nNUMIT:5000\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n";

TEST(FullFit, RandomSlopesAtRowAndColumnLevelAgreeWithLme4) {
  const z3test::MdmLayout m = z3fit::layout("fit_b");
  const z3fit::FitRun r = z3fit::fit(m, kSlopes);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectfit("fit_b");
  // The same optimum with an extrapolation every 5 iterations and practically none.
  for (const char* accel : {"ACCEL:5\n", "ACCEL:1000\n"}) {
    const z3fit::FitRun a = z3fit::fit(m, std::string(kSlopes) + accel);
    ASSERT_EQ(a.code, -1) << accel << a.console;
    expectfit("fit_b");
  }
}

TEST(FullFit, RandomSlopesOnAFullColumnSystemAgreeWithLme4) {
  // 80 columns with two effects each: a full column system of 160 unknowns, factored densely.
  const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_f"), kSlopes);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectfit("fit_f");
  EXPECT_EQ(est.stopkind, 1);
}

TEST(FullFit, DiagonalMatricesAgreeWithLme4WithoutTheCovariances) {
  const z3fit::FitRun r =
      z3fit::fit(z3fit::layout("fit_b"), std::string(kSlopes) + "DIAGONALIZETAU:Y\nDIAGONALIZEDELTA1:Y\n");
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectfit("fit_d");
}

TEST(FullFit, AFixedSigma2AtTheMaximumKeepsTheOptimum) {
  // Sigma2 held at lme4's estimate: the other estimates are lme4's, and Sigma2 never moves.
  const auto ref = z3fit::reference("fit_a");
  char line[64];
  std::snprintf(line, sizeof line, "FIXSIGMA2:%.12g\n", ref.at("sigma2")[0]);
  const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_a"), std::string(kModel) + line);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  EXPECT_EQ(est.Sigma2, ref.at("sigma2")[0]);
  expectfit("fit_a");
  // No line of an estimated Sigma2 in the results.
  const std::string s2line = " " + zuk3::notation.sigma2 + " = ";
  EXPECT_EQ(r.listing.find(s2line), std::string::npos);
  EXPECT_NE(z3fit::fit(z3fit::layout("fit_a"), kModel).listing.find(s2line), std::string::npos);
}

}  // namespace

namespace {

struct VarComp {
  int entry, q;
  long units, extra;
  std::vector<double> chisq;
};
std::vector<VarComp> varcomps;

void capturevarcomp(int entry, const int*, const double* chisq, int q, long units, long extra, const double*) {
  varcomps.push_back({entry, q, units, extra, std::vector<double>(chisq, chisq + q)});
}

// The chain's column system is taken on the Cholesky kit: its chi-squares too, from the system
// on its pattern, as the dense system of the same fit gives them.
TEST(FullFit, ChiSquaresOfASparseColumnSystemOnTheKit) {
  varcomps.clear();
  z3fit::beforefit = [] { z3fit::testreports.varcomp = capturevarcomp; };
  const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_chain"), kModel);
  z3fit::beforefit = nullptr;
  ASSERT_EQ(r.code, -1) << r.console;
  ASSERT_EQ(varcomps.size(), 3u);
  // The dense system's statistics of this fit (rows, columns, clusters).
  const double dense[4] = {0.0, 306.66814926607412, 140.107889091239, 39.517310923904674};
  for (const VarComp& v : varcomps) EXPECT_NEAR(v.chisq[0], dense[v.entry], 1e-12 * dense[v.entry]) << v.entry;
}

TEST(FullFit, ChiSquaresOfTheThreeLevelsOnlyWhenAsked) {
  for (const bool wanted : {true, false}) {
    varcomps.clear();
    z3fit::beforefit = [] { z3fit::testreports.varcomp = capturevarcomp; };
    const z3fit::FitRun r =
        z3fit::fit(z3fit::layout("fit_a"), std::string(kModel) + (wanted ? "" : "COMPUTECHISQUARES:N\n"));
    z3fit::beforefit = nullptr;
    ASSERT_EQ(r.code, -1) << r.console;
    if (!wanted) {
      EXPECT_TRUE(varcomps.empty());
      continue;
    }
    // Rows, columns (with the clusters used), clusters; every unit used; the strong effects of
    // the simulation give large statistics.
    ASSERT_EQ(varcomps.size(), 3u);
    EXPECT_EQ(varcomps[0].entry, 1);
    EXPECT_EQ(varcomps[0].units, 40);
    EXPECT_EQ(varcomps[1].entry, 2);
    EXPECT_EQ(varcomps[1].units, 24);
    EXPECT_EQ(varcomps[1].extra, 6);
    EXPECT_EQ(varcomps[2].entry, 3);
    EXPECT_EQ(varcomps[2].units, 6);
    for (const VarComp& v : varcomps) {
      ASSERT_EQ(v.chisq.size(), 1u);
      EXPECT_GT(v.chisq[0], static_cast<double>(v.units)) << v.entry;
      EXPECT_TRUE(std::isfinite(v.chisq[0]));
    }
  }
}

}  // namespace

namespace {

// An outcome of mean 0 (a centred one): the starting Sigma2 is not cut to the outcome's size,
// the fit reaches lme4's variance components; a Poisson outcome that is 0 everywhere and a
// Bernoulli outcome outside 0..1 end the run with a message instead of a log of 0.
TEST(FullFit, OutcomesOfMean0AndZeroCountsGiveDefinedResults) {
  z3test::MdmLayout m = z3fit::layout("fit_a");
  const double ybar = m.means[0];
  for (auto& b : m.blocks)
    for (auto& rec : b) rec.values[0] -= ybar;
  m.means[0] = 0.0;
  z3fit::FitRun r = z3fit::fit(m, kModel);
  ASSERT_EQ(r.code, -1) << r.console;
  const auto ref = z3fit::reference("fit_a");
  expectrel({est.Sigma2}, ref.at("sigma2"), 1e-5, "sigma2");
  expectrel(est.Delta2, ref.at("delta2"), 1e-5, "delta2");
  for (auto& b : m.blocks)
    for (auto& rec : b) rec.values[0] = 0.0;
  for (const char* kind : {"POISSON", "BERNOULLI"}) {
    r = z3fit::fit(m, std::string(kModel) + "NONLIN:" + kind + "\nMACROIT:3,N\n");
    EXPECT_EQ(r.code, veq::kExitMessage) << kind;
    EXPECT_NE(r.listing.find("The outcome variable must"), std::string::npos) << kind << r.listing;
    EXPECT_EQ(r.listing.find("nan"), std::string::npos);
  }
}

}  // namespace

namespace {

// Records with the missing-value code leave the fit at run time when the MDM file kept them; a
// row that loses every record keeps its place. LEVEL1DELETION:NONE deletes nothing.
TEST(FullFit, RunTimeDeletionOfRecordsWithMissingValues) {
  z3test::MdmLayout m = z3fit::layout("fit_a");
  m.deletenow = 0;
  long N = 0, missing = 0;
  for (auto& rec : m.blocks[0]) {
    rec.values[1] = -1.0e36;  // the whole first row
    ++missing;
  }
  m.blocks[5][2].values[1] = -1.0e36;
  ++missing;
  for (const auto& b : m.blocks) N += static_cast<long>(b.size());
  z3fit::FitRun r = z3fit::fit(m, std::string(kModel) + "LEVEL1DELETION:X\n");
  ASSERT_EQ(r.code, -1) << r.console;
  EXPECT_EQ(zuk3::sizes.N, N - missing);
  EXPECT_EQ(zuk3::sizes.R, 40);
  EXPECT_EQ(est.RowEffects.size(), 40u);
  EXPECT_NE(r.listing.find("data from " + std::to_string(N - missing) + " level-1 records, 39 rows"), std::string::npos)
      << r.listing;
  EXPECT_TRUE(std::isfinite(est.LogLik));
  // Without the deletion the missing-value codes stay in the data (and the fit cannot use them).
  r = z3fit::fit(m, std::string(kModel) + "LEVEL1DELETION:NONE\nNUMIT:1,N\n");
  EXPECT_EQ(zuk3::sizes.N, N);
}

// The numbers of the data part of a SAS residual program.
std::vector<double> sasnumbers(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line) && line != "cards;") {
  }
  std::vector<double> v;
  while (std::getline(in, line) && line != ";") {
    std::stringstream s(line);
    double x;
    while (s >> x) v.push_back(x);
  }
  return v;
}

// The records of a CSV fixture after its header, as numbers.
std::vector<std::vector<double>> csvrows(const std::string& name) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/zuk3/" + name);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream s(line);
    std::string cell;
    while (std::getline(s, cell, ',')) r.push_back(std::stod(cell));
    rows.push_back(r);
  }
  return rows;
}

// The residual files of this engine hold every record and every unit of the data.
TEST(FullFit, ResidualFilesHoldEveryRecordAndUnit) {
  const std::string cmd =
      "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
      "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFILTYPE:SAS\nRESFIL1:Y\nRESROW:Y\nRESCOL:Y\nRESCLUS:Y\n"
      "RESFIL1NAME:f1.sas\nRESROWNAME:fr.sas\nRESCOLNAME:fc.sas\nRESCLUSNAME:fk.sas\n";
  const z3fit::FitRun r = z3fit::fit(z3fit::layout("fit_a"), cmd, [](zuk3::FitReports&) {
    zuk3::buildlabels();
    zuk3::ReportObserver observer;
    const zuk3::FitResult fit = zuk3::estfull(observer);
    zuk3::writefitresidfiles(fit);
    return fit;
  });
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  // Per record: ROWID COLID CLUSID L1RESID FITVAL SIGMA, then Y X, W, V, Z.
  const auto recs = csvrows("fit_a.csv");
  const std::vector<double> l1 = sasnumbers("f1.sas");
  ASSERT_EQ(l1.size(), recs.size() * 11);
  for (size_t i = 0; i < recs.size(); ++i) {
    const double* x = l1.data() + i * 11;
    EXPECT_EQ(x[0], recs[i][0]) << i;
    EXPECT_EQ(x[1], recs[i][1]) << i;
    EXPECT_EQ(x[2], recs[i][2]) << i;
    EXPECT_NEAR(x[3] + x[4], recs[i][3], 2e-5) << i;
    EXPECT_NEAR(x[6], recs[i][3], 1e-5) << i;
    EXPECT_NEAR(x[7], recs[i][4], 1e-5) << i;
  }
  // Per unit: its ID(s), its count of records, EB, PV, its variable; the counts add up to N.
  const struct {
    const char* file;
    const char* units;
    size_t ids;
  } files[] = {{"fr.sas", "fit_a_rows.csv", 1}, {"fc.sas", "fit_a_cols.csv", 2}, {"fk.sas", "fit_a_clus.csv", 1}};
  for (const auto& f : files) {
    const std::vector<double> v = sasnumbers(f.file);
    const size_t w = f.ids + 4, n = csvrows(f.units).size();
    ASSERT_EQ(v.size(), n * w) << f.file;
    double total = 0.0;
    for (size_t k = 0; k < n; ++k) total += v[k * w + f.ids];
    EXPECT_EQ(total, static_cast<double>(recs.size())) << f.file;
  }
  for (const char* file : {"f1.sas", "fr.sas", "fc.sas", "fk.sas"}) std::remove(file);
}

}  // namespace
