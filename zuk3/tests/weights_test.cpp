// Sampling weights: the arrays made from each kind of weight variable, the refusal of a weight
// that is not positive, and a fit whose level-1 weights are all equal, which is the unweighted fit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zuk3/tests/fitfixture.h"

namespace {

using zuk3::weights;

const char* kModel =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+W+V+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z+RANDOMD\n"
    "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n";

// fit_a with a level-1 weight WT (l1), a row weight RW (row) and a cluster weight CW (1, 2, ...).
z3test::MdmLayout weighted(double l1, double row) {
  z3test::MdmLayout m = z3fit::layout("fit_a");
  m.l1.push_back("WT");
  for (auto& b : m.blocks)
    for (auto& rec : b) rec.values.push_back(l1);
  m.rows.push_back("RW");
  for (auto& r : m.rowdata) r.push_back(row);
  m.rowdata[7].back() = row == 3.0 ? 0.0 : row;
  m.clus.push_back("CW");
  for (size_t k = 0; k < m.clusdata.size(); ++k) m.clusdata[k].push_back(static_cast<double>(k + 1));
  return m;
}

TEST(Zuk3Weights, ArraysOfEachKindOfWeight) {
  // Only cluster weights: the level-1 and row weights stay 1, the cluster weights have mean 1.
  z3fit::FitRun r = z3fit::fit(weighted(1.0, 1.0), std::string(kModel) + "CLUSTERWEIGHT:CW\n");
  ASSERT_EQ(r.code, -1) << r.console;
  for (double w : weights.level1) EXPECT_EQ(w, 1.0);
  for (double w : weights.row) EXPECT_EQ(w, 1.0);
  ASSERT_EQ(weights.cluster.size(), 6u);
  for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(weights.cluster[k], (k + 1) / 3.5, 1e-12);
  // Level-1 weights all 2: every weight 1, and the fit is the unweighted one.
  r = z3fit::fit(weighted(2.0, 1.0), std::string(kModel) + "LEVEL1WEIGHT:WT\n");
  ASSERT_EQ(r.code, -1) << r.console;
  for (const auto* v : {&weights.level1, &weights.row, &weights.cluster})
    for (double w : *v) EXPECT_NEAR(w, 1.0, 1e-12);
  const auto ref = z3fit::reference("fit_a");
  EXPECT_NEAR(-2 * zuk3::est.LogLik, ref.at("deviance")[0], 1e-7 * ref.at("deviance")[0]);
  EXPECT_NEAR(zuk3::est.Tau[0], ref.at("tau")[0], 1e-5 * ref.at("tau")[0]);
}

TEST(Zuk3Weights, AWeightThatIsNotPositiveEndsTheRun) {
  const z3fit::FitRun r = z3fit::fit(weighted(1.0, 3.0), std::string(kModel) + "ROWWEIGHT:RW\n");
  EXPECT_EQ(r.code, veq::kExitMessage);
  EXPECT_NE(r.console.find("row-level Weights must be positive!"), std::string::npos) << r.console;
}

}  // namespace
