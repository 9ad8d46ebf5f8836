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
#include <sstream>
#include <string>
#include <vector>

#include "zuk3/estimation/estimate.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/labels.h"
#include "zuk3/results/fittables.h"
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

TEST(WithinFit, RunsThisEngineDoesNotFitEndWithAMessage) {
  const z3within::Fit f = z3within::loadfit();
  const struct {
    const char* extra;
    const char* message;
  } cases[] = {
      {"DEFLECTION:CUMULATIVE\n", "The cumulative Z-structure of the design (row by column) within clusters"},
      {"LEVEL1WEIGHT:X\n", "Weighted analyses of the design (row by column) within clusters"},
  };
  for (const auto& c : cases) {
    const z3fit::FitRun r = z3fit::fit(layout(f), std::string(kModel) + c.extra, zuk3::estwithin);
    EXPECT_EQ(r.code, 100) << c.extra;
    EXPECT_NE(r.listing.find(c.message), std::string::npos) << c.extra << r.listing;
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

void fitwithfiles() {
  zuk3::buildlabels();
  zuk3::installfitreports();
  zuk3::estwithin();
}

TEST(WithinFit, ResidualFilesHoldTheFitOfEveryRecordAndLme4sEffects) {
  const z3within::Fit f = z3within::loadfit();
  const std::string cmd =
      "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
      "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFILTYPE:SAS\nRESFIL1:Y\nRESROW:Y\nRESCOL:Y\nRESCLUS:Y\n"
      "RESFIL1NAME:w1.sas\nRESROWNAME:wr.sas\nRESCOLNAME:wc.sas\nRESCLUSNAME:wk.sas\n";
  const z3fit::FitRun r = z3fit::fit(layout(f), cmd, fitwithfiles);
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  zuk3::fitreports = zuk3::FitReports{};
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
