// Robust standard errors with clusters as units: the sandwich from the per-cluster cross
// products and the EB effects of an lme4 fit equals the dense cluster sandwich computed in R; the
// table, the note on few clusters (20 give it, 21 do not), a refused matrix, the hypothesis tests
// on the robust matrix.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "zuk3/estimation/fitreports.h"
#include "zuk3/estimation/robust.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/labels.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"
#include "zuk3/results/fittables.h"
#include "zuk3/tests/withinfit.h"
#include "zuk3/tests/z3unit.h"

namespace {

using namespace zuk3;

// Rebuilds each cluster's cross products record by record, hands them with the fitted effects to
// robustcov, and compares the p x p result element by element with the matrix loaded in f.robust.
TEST(Zuk3Robust, TheSandwichEqualsTheDenseClusterSandwichOfR) {
  const z3within::Fit f = z3within::loadfit();
  ASSERT_EQ(f.recs.size(), static_cast<size_t>(f.N));
  const int p = 5;
  // Columns are numbered cluster after cluster: each cluster's first column.
  std::vector<long> colstart(static_cast<size_t>(f.K), -1), colend(static_cast<size_t>(f.K), 0);
  for (const auto& d : f.recs) {
    long& s = colstart[static_cast<size_t>(d.k)];
    // A start of -1 means no record of the cluster has been seen yet; the end is one past the last
    // column, so columns 3 to 5 give start 3, end 6 and M = 3.
    if (s < 0 || d.c < s) s = d.c;
    colend[static_cast<size_t>(d.k)] = std::max(colend[static_cast<size_t>(d.k)], static_cast<long>(d.c) + 1);
  }
  std::vector<RobustCluster> clusters(static_cast<size_t>(f.K));
  for (size_t l = 0; l < clusters.size(); ++l) {
    const size_t M = static_cast<size_t>(colend[l] - colstart[l]);
    clusters[l] = {std::vector<double>(p), std::vector<double>(p * p), std::vector<double>(M * p),
                   std::vector<double>(p), std::vector<double>(p)};
  }
  for (const auto& d : f.recs) {
    RobustCluster& k = clusters[static_cast<size_t>(d.k)];
    const std::vector<double> x = z3within::Fit::xrow(d);
    // M is recovered from the size of zcx, which was allocated as M * p; m is the column's
    // position within its own cluster, not its overall number.
    const size_t M = k.zcx.size() / p, m = static_cast<size_t>(d.c - colstart[static_cast<size_t>(d.k)]);
    for (size_t i = 0; i < p; ++i) {
      k.xy[i] += x[i] * d.y;
      for (size_t j = 0; j < p; ++j) k.xx[i + j * p] += x[i] * x[j];
      // The random column and cluster effects are intercepts with design value 1, so their cross
      // products with x are plain sums of x. Both zcx and xx are filled column by column.
      k.zcx[m + i * M] += x[i];
      k.xzs[i] += x[i];
      k.xzrb[i] += x[i] * f.rowef[static_cast<size_t>(d.r)];
    }
  }
  std::vector<double> gammacov(f.vcov);
  // The covariance goes in relative to sigma2, since robustcov gets no sigma2 argument and the
  // cross products above are not divided by it either.
  for (double& v : gammacov) v /= f.sigma2;
  const std::vector<double> got = robustcov(p, f.gamma.data(), gammacov.data(), clusters, 1, f.colef.data(), colstart, 1,
                                            f.clusef.data());
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) {
      // With p = 5 the diagonal elements lie 6 apart, so the tolerance is relative to the product
      // of the two standard errors; a covariance near zero is then not held to its own tiny size.
      const double scale = std::sqrt(f.robust[static_cast<size_t>(i) * 6] * f.robust[static_cast<size_t>(j) * 6]);
      EXPECT_NEAR(got[static_cast<size_t>(i + j * p)], f.robust[static_cast<size_t>(i * p + j)], 1e-6 * scale) << i << "," << j;
    }
}

class Zuk3RobustTable : public z3unit::Z3Test {
 protected:
  // Returns what robustse prints for a two-coefficient model; extra appends further command lines
  // to the model text.
  std::string table(long clusters, std::vector<double> robust, const std::string& extra = "") {
    const z3unit::Result r = z3unit::readtext("LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n"
                                              "CLUS:THETA=ICPTCLUS+RANDOMD\nROWCOL:X1=THETA\nCLUS:THETA=ICPTCLUS\n" +
                                              extra);
    // A fatal ASSERT cannot be used here because the function returns a value.
    EXPECT_EQ(r.code, -1) << r.out << r.text;
    setsymbols();
    buildlabels();
    resetestimation();
    ReportObserver observer;
    const ReportsBinding bind(observer);
    est.Gammas = {2.0, 0.5};
    const int df[4] = {30, 30, 0, 0};
    std::FILE* fp = std::tmpfile();
    veq::outfile = fp;
    robustse(robust, df, clusters);
    // The global stream is cleared before fp is closed, so it never points to a closed file.
    veq::outfile = nullptr;
    // The position after the last write is the length of the text; the rewind is also required
    // before switching from writing to reading.
    const long size = std::ftell(fp);
    std::rewind(fp);
    std::string text(static_cast<size_t>(size), '\0');
    EXPECT_EQ(std::fread(text.data(), 1, text.size(), fp), text.size());
    std::fclose(fp);
    return text;
  }
};

TEST_F(Zuk3RobustTable, TheNoteOnFewClustersAndTheTests) {
  const std::vector<double> robust{0.04, 0.001, 0.001, 0.01};
  const std::string note = "large number of level 3 units.  These data do not meet this criterion.\n";
  const std::string twenty = table(20, robust);
  EXPECT_NE(twenty.find(" Final estimation of fixed effects\n (with robust standard errors)\n"), std::string::npos) << twenty;
  // se sqrt(0.04) = 0.2 with the scale 1.
  EXPECT_NE(twenty.find("      2.000000    0.200000     10.000 "), std::string::npos) << twenty;
  EXPECT_NE(twenty.find(note), std::string::npos) << twenty;
  EXPECT_EQ(table(21, robust).find(note), std::string::npos);
  // The accepted matrix is kept unchanged in est by the latest call of table.
  EXPECT_EQ(est.RobustCov, robust);
  EXPECT_EQ(table(21, robust).find("Hypothesis"), std::string::npos);
  // Hypotheses of the command file are tested on the robust matrix: (0.5)^2 / 0.01.
  const std::string tests = table(21, robust, "GAMMA1:0,1\n");
  // GAMMA1:0,1 picks the second coefficient: 0.25 / 0.01 = 25.
  EXPECT_NE(tests.find("Chi-square statistic = 25.000000\n"), std::string::npos) << tests;
}

TEST_F(Zuk3RobustTable, ARefusedMatrixWritesOnlyWhy) {
  const std::string why = "\nThe robust standard errors cannot be computed for this model.\n";
  // In the second matrix the covariance equals the product of the standard errors, 0.02 = 0.2 *
  // 0.1.
  for (const std::vector<double>& bad : {std::vector<double>{-0.04, 0.0, 0.0, 0.01},  // a negative variance
                                         std::vector<double>{0.04, 0.02, 0.02, 0.01},  // correlation 1
                                         std::vector<double>{0.04}}) {               // not p x p
    // The whole output is compared, so neither the table nor the few-clusters note may appear,
    // although 5 clusters would otherwise call for the note.
    EXPECT_EQ(table(5, bad), why);
    EXPECT_TRUE(est.RobustCov.empty());
  }
}

}  // namespace
