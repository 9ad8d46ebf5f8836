// The engine of the design "(row by column) within clusters" on an MDM file against lme4's ML fit
// of the same data (every row and column in one cluster), at the default settings: fixed effects
// and their standard errors, Sigma2, Tau, Delta1, Delta2, the deviance and the EB effects; a
// column table not grouped by cluster fits the same; records deleted at run time leave the fit
// of the data without them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "zuk3/estimation/estimate.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/labels.h"
#include "zuk3/results/fittables.h"
#include "zuk3/results/residhook.h"
#include "zuk3/tests/fitfixture.h"
#include "zuk3/tests/withinfit.h"

namespace {

using zuk3::est;

const char* kModel =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
    "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n";

// The fixed effects in the order of the model (theta, Z, W, V, X's theta) from lme4's order
// (intercept, x, w, v, z).
const int kFromR[5] = {0, 4, 2, 3, 1};

// The MDM layout of the fixture; order[c] is the place of column c in the column table.
z3test::MdmLayout layout(const z3within::Fit& f, const std::vector<int>& order = {}) {
  z3test::MdmLayout m;
  m.l1 = {"Y", "X"};
  m.rows = {"W"};
  m.cols = {"V"};
  m.clus = {"Z"};
  m.designflag = 1;
  m.deletenow = 0;
  const size_t C = static_cast<size_t>(f.C);
  std::vector<int> place(C);
  for (size_t c = 0; c < C; ++c) place[c] = order.empty() ? static_cast<int>(c) : order[c];
  m.colids.assign(C, 0);
  m.colclus.assign(C, 0);
  m.coldata.assign(C, {0.0});
  m.rowids.clear();
  m.rowdata.clear();
  m.clusids.clear();
  m.clusdata.clear();
  m.blocks.assign(static_cast<size_t>(f.R), {});
  for (int r = 0; r < f.R; ++r) m.rowids.push_back(r + 1);
  m.rowdata.assign(static_cast<size_t>(f.R), {0.0});
  for (int k = 0; k < f.K; ++k) m.clusids.push_back(k + 1);
  m.clusdata.assign(static_cast<size_t>(f.K), {0.0});
  for (const auto& d : f.recs) {
    const size_t c = static_cast<size_t>(place[static_cast<size_t>(d.c)]);
    m.colids[c] = d.c + 1;
    m.colclus[c] = d.k + 1;
    m.coldata[c] = {d.v};
    m.rowdata[static_cast<size_t>(d.r)] = {d.w};
    m.clusdata[static_cast<size_t>(d.k)] = {d.z};
    m.blocks[static_cast<size_t>(d.r)].push_back({static_cast<int>(c), d.k, {d.y, d.x}});
  }
  return m;
}

void expectlme4(const z3within::Fit& f, const std::vector<int>& order = {}) {
  EXPECT_NEAR(-2.0 * est.LogLik, f.deviance, 1e-7 * f.deviance);
  ASSERT_EQ(est.Gammas.size(), 5u);
  for (int j = 0; j < 5; ++j) {
    const size_t k = static_cast<size_t>(kFromR[j]);
    EXPECT_NEAR(est.Gammas[static_cast<size_t>(j)], f.gamma[k], 1e-5 * std::max(1.0, std::fabs(f.gamma[k]))) << j;
    const double se = std::sqrt(est.Sigma2 * est.GammaCov[static_cast<size_t>(j) * 6]);
    EXPECT_NEAR(se, std::sqrt(f.vcov[k * 6]), 1e-5 * std::sqrt(f.vcov[k * 6])) << j;
  }
  EXPECT_NEAR(est.Sigma2, f.sigma2, 1e-5 * f.sigma2);
  EXPECT_NEAR(est.Tau[0], f.tau, 1e-5 * f.tau);
  EXPECT_NEAR(est.Delta1[0], f.delta1, 1e-5 * f.delta1);
  EXPECT_NEAR(est.Delta2[0], f.delta2, 1e-5 * f.delta2);
  for (int r = 0; r < f.R; ++r) EXPECT_NEAR(est.RowEffects[static_cast<size_t>(r)], f.rowef[static_cast<size_t>(r)], 1e-4);
  for (int c = 0; c < f.C; ++c) {
    const size_t at = order.empty() ? static_cast<size_t>(c) : static_cast<size_t>(order[static_cast<size_t>(c)]);
    EXPECT_NEAR(est.ColEffects[at], f.colef[static_cast<size_t>(c)], 1e-4) << c;
  }
  for (int k = 0; k < f.K; ++k) EXPECT_NEAR(est.ClusEffects[static_cast<size_t>(k)], f.clusef[static_cast<size_t>(k)], 1e-4);
}

TEST(WithinFit, AgreesWithLme4AtTheDefaultSettings) {
  const z3within::Fit f = z3within::loadfit();
  const z3fit::FitRun r = z3fit::fit(layout(f), kModel, zuk3::estwithin);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectlme4(f);
  EXPECT_EQ(est.stopkind, 1);
  EXPECT_NE(r.listing.find("\nIterations stopped due to small change in likelihood function\n"), std::string::npos);
  // The robust covariance: R's dense cluster sandwich at its fit; 12 clusters give the note.
  ASSERT_EQ(est.RobustCov.size(), 25u);
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const size_t a = static_cast<size_t>(kFromR[i]), b = static_cast<size_t>(kFromR[j]);
      EXPECT_NEAR(est.RobustCov[static_cast<size_t>(i + 5 * j)], f.robust[a * 5 + b],
                  1e-4 * std::sqrt(f.robust[a * 6] * f.robust[b * 6]))
          << i << "," << j;
    }
  EXPECT_NE(r.listing.find("large number of level 3 units.  These data do not meet this criterion."), std::string::npos);
  EXPECT_NE(r.listing.find("For starting values, data from 210 level-1 records, 49 rows, 30 column,"), std::string::npos)
      << r.listing;
}

TEST(WithinFit, AColumnTableNotGroupedByClusterFitsTheSame) {
  const z3within::Fit f = z3within::loadfit();
  // Column c at place 7c mod C: the clusters' columns interleaved.
  std::vector<int> order(static_cast<size_t>(f.C));
  for (int c = 0; c < f.C; ++c) order[static_cast<size_t>(c)] = (c * 7) % f.C;
  std::vector<int> seen(order);
  std::sort(seen.begin(), seen.end());
  ASSERT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end());
  const z3fit::FitRun r = z3fit::fit(layout(f, order), kModel, zuk3::estwithin);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectlme4(f, order);
}

TEST(WithinFit, RecordsDeletedAtRunTimeLeaveTheFitWithoutThem) {
  const z3within::Fit f = z3within::loadfit();
  z3test::MdmLayout with = layout(f), without = with;
  // The second record of the first row: its X missing in one file, absent from the other.
  with.blocks[0][1].values[1] = -1.0e36;
  without.blocks[0].erase(without.blocks[0].begin() + 1);
  const std::string cmd = std::string(kModel) + "LEVEL1DELETION:X\n";
  ASSERT_EQ(z3fit::fit(without, kModel, zuk3::estwithin).code, -1);
  const double sigma2 = est.Sigma2, loglik = est.LogLik;
  const std::vector<double> gammas = est.Gammas;
  const z3fit::FitRun r = z3fit::fit(with, cmd, zuk3::estwithin);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  // Sigma2 divides by the records kept.
  EXPECT_NEAR(est.Sigma2, sigma2, 1e-9 * sigma2);
  EXPECT_NEAR(est.LogLik, loglik, 1e-9 * std::fabs(loglik));
  for (size_t j = 0; j < gammas.size(); ++j) EXPECT_NEAR(est.Gammas[j], gammas[j], 1e-9);
  EXPECT_NE(r.listing.find("data from 209 level-1 records"), std::string::npos);
}

// A fixture file of tools/zuk3/make_within_more_fixtures.R: lists of numbers under their keys.
std::map<std::string, std::vector<double>> keyed(const std::string& name) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/zuk3/" + name);
  std::map<std::string, std::vector<double>> m;
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream s(line);
    std::string key;
    s >> key;
    double x;
    while (s >> x) m[key].push_back(x);
  }
  return m;
}

// The variance components and fixed effects of a fit against a reference of R (fixed effects in
// lme4's order).
void expectestimates(const std::map<std::string, std::vector<double>>& ref, double tol) {
  EXPECT_NEAR(-2.0 * est.LogLik, ref.at("deviance")[0], 1e-7 * ref.at("deviance")[0]);
  EXPECT_NEAR(est.Sigma2, ref.at("sigma2")[0], tol * ref.at("sigma2")[0]);
  EXPECT_NEAR(est.Tau[0], ref.at("tau")[0], tol * ref.at("tau")[0]);
  EXPECT_NEAR(est.Delta1[0], ref.at("delta1")[0], tol * ref.at("delta1")[0]);
  EXPECT_NEAR(est.Delta2[0], ref.at("delta2")[0], tol * ref.at("delta2")[0]);
  ASSERT_EQ(est.Gammas.size(), 5u);
  for (int j = 0; j < 5; ++j) {
    const double want = ref.at("gamma")[static_cast<size_t>(kFromR[j])];
    EXPECT_NEAR(est.Gammas[static_cast<size_t>(j)], want, tol * std::max(1.0, std::fabs(want))) << j;
  }
}

// The fixed-effects table's covariance and scale, as the report receives them.
std::vector<double> tablecov;
double tablescale = 0.0;
void capturecov(int type, const int*, const double* cov, double scale) {
  if (type != 1) return;
  tablecov.assign(cov, cov + 25);
  tablescale = scale;
}

// The fixture with weight variables: WT at level 1, WR of the rows, WL of the clusters.
z3test::MdmLayout weighted(const z3within::Fit& f, const std::vector<double>& w1, const std::vector<double>& wr,
                           const std::vector<double>& wl) {
  z3test::MdmLayout m = layout(f);
  m.l1 = {"Y", "X", "WT"};
  m.rows = {"W", "WR"};
  m.clus = {"Z", "WL"};
  size_t i = 0;
  for (auto& b : m.blocks)
    for (auto& r : b) r.values.push_back(w1[i++]);
  for (size_t r = 0; r < m.rowdata.size(); ++r) m.rowdata[r].push_back(wr[r]);
  for (size_t k = 0; k < m.clusdata.size(); ++k) m.clusdata[k].push_back(wl[k]);
  return m;
}

TEST(WithinFit, WeightedRunAgreesWithTheClosedFormOfR) {
  const z3within::Fit f = z3within::loadfit();
  const auto ref = keyed("within_wfit.txt");
  z3fit::beforefit = [] { z3fit::testreports.outcome = capturecov; };
  const z3fit::FitRun r = z3fit::fit(weighted(f, ref.at("w1"), ref.at("wr"), ref.at("wl")),
                                     std::string(kModel) + "LEVEL1WEIGHT:WT\nROWWEIGHT:WR\nCLUSTERWEIGHT:WL\n",
                                     zuk3::estwithin);
  z3fit::beforefit = nullptr;
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectestimates(ref, 1e-5);
  // The table reports the sandwich in absolute units.
  ASSERT_EQ(tablecov.size(), 25u);
  EXPECT_EQ(tablescale, 1.0);
  const std::vector<double>& w = ref.at("wcov");
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) {
      const size_t a = static_cast<size_t>(kFromR[i]), b = static_cast<size_t>(kFromR[j]);
      EXPECT_NEAR(tablecov[static_cast<size_t>(i + 5 * j)], w[a * 5 + b], 1e-4 * std::sqrt(w[a * 6] * w[b * 6]))
          << i << "," << j;
    }
}

// The fixed effects of a random cluster term, its intercept and the cluster predictor that follows
// it, are counted against the clusters alike (K less the two), in both designs.
std::vector<int> tabledf;
void capturedf(int type, const int* df, const double*, double) {
  if (type == 1) tabledf.assign(df, df + 10);
}

TEST(WithinFit, ClusterInterceptAndClusterPredictorShareTheClustersDegreesOfFreedom) {
  const z3within::Fit f = z3within::loadfit();
  const struct {
    const char* design;
    z3test::MdmLayout layout;
    zuk3::FitResult (*engine)(zuk3::FitReports&);
    int K;
  } cases[] = {{"row by (column within clusters)", z3fit::layout("fit_a"),
                [](zuk3::FitReports& r) {
                  zuk3::buildlabels();
                  return zuk3::estfull(r);
                },
                6},
               {"(row by column) within clusters", layout(f),
                [](zuk3::FitReports& r) {
                  zuk3::buildlabels();
                  return zuk3::estwithin(r);
                },
                f.K}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.design);
    tabledf.clear();
    z3fit::beforefit = [] { z3fit::testreports.outcome = capturedf; };
    const z3fit::FitRun r = z3fit::fit(c.layout, kModel, c.engine);
    z3fit::beforefit = nullptr;
    ASSERT_EQ(r.code, -1) << r.console << r.listing;
    ASSERT_EQ(tabledf.size(), 10u);
    // theta, Z, W, V, X's theta; then the level-1 flags.
    EXPECT_EQ(tabledf[0], c.K - 2);
    EXPECT_EQ(tabledf[1], c.K - 2);
    EXPECT_EQ(tabledf[5], 0);
    EXPECT_EQ(tabledf[6], 0);
  }
}

TEST(WithinFit, ConstantWeightsReproduceTheUnweightedFit) {
  const z3within::Fit f = z3within::loadfit();
  const std::vector<double> two(static_cast<size_t>(f.N), 2.0), rows(static_cast<size_t>(f.R), 3.0),
      clus(static_cast<size_t>(f.K), 0.5);
  for (const char* weights : {"LEVEL1WEIGHT:WT\n", "LEVEL1WEIGHT:WT\nROWWEIGHT:WR\nCLUSTERWEIGHT:WL\n"}) {
    z3fit::beforefit = [] { z3fit::testreports.outcome = capturecov; };
    const z3fit::FitRun r = z3fit::fit(weighted(f, two, rows, clus), std::string(kModel) + weights, zuk3::estwithin);
    z3fit::beforefit = nullptr;
    ASSERT_EQ(r.code, -1) << r.console << r.listing;
    expectlme4(f);
    // Weights that normalise to 1: the sandwich is the model-based covariance.
    ASSERT_EQ(tablecov.size(), 25u);
    for (size_t i = 0; i < 25; ++i)
      EXPECT_NEAR(tablecov[i], est.Sigma2 * est.GammaCov[i],
                  1e-4 * std::sqrt(est.Sigma2 * est.GammaCov[(i % 5) * 6] * est.Sigma2 * est.GammaCov[(i / 5) * 6]))
          << weights << i;
  }
}

TEST(WithinFit, WeightsOfZeroOrBelowEndTheRun) {
  const z3within::Fit f = z3within::loadfit();
  std::vector<double> w1(static_cast<size_t>(f.N), 1.0), wr(static_cast<size_t>(f.R), 1.0), wl(static_cast<size_t>(f.K), 1.0);
  w1[3] = 0.0;
  const z3fit::FitRun r = z3fit::fit(weighted(f, w1, wr, wl), std::string(kModel) + "LEVEL1WEIGHT:WT\n", zuk3::estwithin);
  EXPECT_EQ(r.code, 100);
  EXPECT_NE(r.console.find("Level-1 Weights must be positive!"), std::string::npos) << r.console;
}

TEST(WithinFit, CumulativeColumnEffectsAgreeWithTheMaximumLikelihoodOfR) {
  const z3within::Fit f = z3within::loadfit();
  const z3fit::FitRun r = z3fit::fit(layout(f), std::string(kModel) + "DEFLECTION:CUMULATIVE\n", zuk3::estwithin);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  expectestimates(keyed("within_cumul.txt"), 1e-5);
}

// The same records with the design flag cleared (as FORCEFULL:Y builds them) go through the
// engine of the design "row by (column within clusters)" and reach the same optimum. (Under the
// cumulative structure that engine lets the cluster effects cumulate too: another model.)
TEST(WithinFit, TheFullEngineReachesTheSameOptimum) {
  const z3within::Fit f = z3within::loadfit();
  for (const char* extra : {"", "ACCEL:3\n"}) {
    const std::string cmd = std::string(kModel) + extra + "STOPVAL:1e-10\n";
    ASSERT_EQ(z3fit::fit(layout(f), cmd, zuk3::estwithin).code, -1);
    const zuk3::EstimationState within = est;
    z3test::MdmLayout full = layout(f);
    full.designflag = 0;
    const z3fit::FitRun r = z3fit::fit(full, cmd, zuk3::estfull);
    ASSERT_EQ(r.code, -1) << r.console << r.listing;
    EXPECT_NEAR(est.LogLik, within.LogLik, 1e-9 * std::fabs(within.LogLik)) << extra;
    for (size_t j = 0; j < within.Gammas.size(); ++j) EXPECT_NEAR(est.Gammas[j], within.Gammas[j], 1e-5) << extra << j;
    EXPECT_NEAR(est.Sigma2, within.Sigma2, 1e-5 * within.Sigma2) << extra;
    EXPECT_NEAR(est.Tau[0], within.Tau[0], 1e-5 * within.Tau[0]) << extra;
    EXPECT_NEAR(est.Delta1[0], within.Delta1[0], 1e-5 * within.Delta1[0]) << extra;
    EXPECT_NEAR(est.Delta2[0], within.Delta2[0], 1e-5 * within.Delta2[0]) << extra;
  }
}

// The numbers of the data part of a SAS residual program.
std::vector<double> sascards(const std::string& path) {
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

zuk3::FitResult fitwithfiles(zuk3::FitReports&) {
  zuk3::buildlabels();
  zuk3::ReportObserver observer;
  const zuk3::FitResult fit = zuk3::estwithin(observer);
  zuk3::writefitresidfiles(fit);
  return fit;
}

TEST(WithinFit, ResidualFilesHoldTheFitOfEveryRecordAndLme4sEffects) {
  const z3within::Fit f = z3within::loadfit();
  const std::string cmd =
      "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
      "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFILTYPE:SAS\nRESFIL1:Y\nRESROW:Y\nRESCOL:Y\nRESCLUS:Y\n"
      "RESFIL1NAME:w1.sas\nRESROWNAME:wr.sas\nRESCOLNAME:wc.sas\nRESCLUSNAME:wk.sas\n";
  const z3fit::FitRun r = z3fit::fit(layout(f), cmd, fitwithfiles);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  // Per record: ROWID COLID CLUSID L1RESID FITVAL SIGMA, then every variable: Y X, W, V, Z.
  const std::vector<double> l1 = sascards("w1.sas");
  ASSERT_EQ(l1.size(), static_cast<size_t>(f.N) * 11);
  for (int i = 0; i < f.N; ++i) {
    const double* x = l1.data() + static_cast<size_t>(i) * 11;
    const auto& d = f.recs[static_cast<size_t>(i)];
    EXPECT_EQ(x[0], d.r + 1);
    EXPECT_EQ(x[1], d.c + 1);
    EXPECT_EQ(x[2], d.k + 1);
    EXPECT_NEAR(x[3] + x[4], d.y, 2e-5) << i;
    EXPECT_NEAR(x[6], d.y, 1e-5) << i;
    EXPECT_NEAR(x[10], d.z, 1e-5) << i;
  }
  // Per unit: its ID(s), its records, EB, PV, its variable.
  struct Unit {
    const char* file;
    int n, ids;
    const std::vector<double>& eb;
  };
  for (const Unit& u : {Unit{"wr.sas", f.R, 1, f.rowef}, Unit{"wc.sas", f.C, 2, f.colef}, Unit{"wk.sas", f.K, 1, f.clusef}}) {
    const std::vector<double> v = sascards(u.file);
    const size_t w = static_cast<size_t>(u.ids) + 4;
    ASSERT_EQ(v.size(), static_cast<size_t>(u.n) * w) << u.file;
    for (int k = 0; k < u.n; ++k) EXPECT_NEAR(v[static_cast<size_t>(k) * w + w - 3], u.eb[static_cast<size_t>(k)], 1e-4) << u.file << k;
  }
  for (const char* file : {"w1.sas", "wr.sas", "wc.sas", "wk.sas"}) std::remove(file);
}

}  // namespace

zuk3::FitResult fullwithfiles(zuk3::FitReports&) {
  zuk3::buildlabels();
  zuk3::ReportObserver observer;
  const zuk3::FitResult fit = zuk3::estfull(observer);
  zuk3::writefitresidfiles(fit);
  return fit;
}

// Under DEFLECTION:CUMULATIVE a record carries the column effects (and, in the design "row by
// (column within clusters)", the cluster effects) of itself and of the records before it in its
// row: the level-1 file's FITVAL is X gamma plus those effects, and the unit files hold the EB
// effects and posterior variances of that model, as R's dense ML fit of it gives them.
TEST(WithinFit, CumulativeResidualFilesHoldTheFitOfTheCumulatedDesign) {
  const z3within::Fit f = z3within::loadfit();
  const auto ref = keyed("cumul_resid.txt");
  const std::string cmd =
      "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
      "ROWCOL:X=THETA\nNUMIT:5000\nSTOPVAL:1e-10\nHYPOTH:N\nDEFLECTION:CUMULATIVE\nRESFILTYPE:SAS\nRESFIL1:Y\n"
      "RESROW:Y\nRESCOL:Y\nRESCLUS:Y\nRESFIL1NAME:w1.sas\nRESROWNAME:wr.sas\nRESCOLNAME:wc.sas\nRESCLUSNAME:wk.sas\n";
  struct Engine {
    const char* model;
    int designflag;
    zuk3::FitResult (*fit)(zuk3::FitReports&);
  };
  for (const Engine& e : {Engine{"within", 1, fitwithfiles}, Engine{"full", 0, fullwithfiles}}) {
    const std::string m = e.model;
    z3test::MdmLayout mdm = layout(f);
    mdm.designflag = e.designflag;
    const z3fit::FitRun r = z3fit::fit(mdm, cmd, e.fit);
    ASSERT_EQ(r.code, -1) << m << r.console << r.listing;
    EXPECT_NEAR(-2.0 * est.LogLik, ref.at(m + "_deviance")[0], 1e-7 * ref.at(m + "_deviance")[0]) << m;
    const std::vector<double> l1 = sascards("w1.sas");
    const std::vector<double>& fit = ref.at(m + "_fit");
    ASSERT_EQ(l1.size(), static_cast<size_t>(f.N) * 11) << m;
    for (int i = 0; i < f.N; ++i) {
      const double* x = l1.data() + static_cast<size_t>(i) * 11;
      const double y = f.recs[static_cast<size_t>(i)].y, want = fit[static_cast<size_t>(i)];
      EXPECT_NEAR(x[4], want, 1e-4) << m << " record " << i;
      EXPECT_NEAR(x[3], y - want, 1e-4) << m << " record " << i;
    }
    struct Unit {
      const char* file;
      int n, ids;
      const char* key;
    };
    for (const Unit& u : {Unit{"wr.sas", f.R, 1, "row"}, Unit{"wc.sas", f.C, 2, "col"}, Unit{"wk.sas", f.K, 1, "clus"}}) {
      const std::vector<double> v = sascards(u.file);
      const size_t w = static_cast<size_t>(u.ids) + 4;
      const std::vector<double>&eb = ref.at(m + "_" + u.key + "ef"), &pv = ref.at(m + "_" + u.key + "pv");
      ASSERT_EQ(v.size(), static_cast<size_t>(u.n) * w) << m << u.file;
      for (size_t k = 0; k < static_cast<size_t>(u.n); ++k) {
        EXPECT_NEAR(v[k * w + w - 3], eb[k], 1e-4) << m << u.file << k;
        EXPECT_NEAR(v[k * w + w - 2], pv[k], 1e-5) << m << u.file << k;
      }
    }
  }
  for (const char* file : {"w1.sas", "wr.sas", "wc.sas", "wk.sas"}) std::remove(file);
}
namespace {

// What the variance-component tables of a fit are given: per entry (1 rows, 2 columns, 3
// clusters) the units and the extra factor of the column table.
long tableunits[4], tableextra[4];
void keeptable(int entry, const int*, const double*, int, long units, long extra, const double*) {
  tableunits[entry] = units;
  tableextra[entry] = extra;
}

// The column table's degrees of freedom subtract the clusters used plus one, times the fixed
// effects of the term: it is given the clusters that entered the cluster statistics.
TEST(WithinFit, TheColumnChiSquaresCountTheClustersUsed) {
  const z3within::Fit f = z3within::loadfit();
  for (long& v : tableunits) v = -1;
  for (long& v : tableextra) v = -1;
  z3fit::beforefit = [] { z3fit::testreports.varcomp = keeptable; };
  const z3fit::FitRun r = z3fit::fit(layout(f), kModel, zuk3::estwithin);
  z3fit::beforefit = nullptr;
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  EXPECT_EQ(tableunits[3], f.K);
  EXPECT_EQ(tableextra[2], tableunits[3]);
  EXPECT_EQ(tableextra[1], 0);
  EXPECT_EQ(tableextra[3], 0);
}

}  // namespace
