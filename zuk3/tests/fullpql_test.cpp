// Bernoulli and Poisson outcomes by PQL against a PQL loop in R (tools/zuk3/make_pql_fixtures.R):
// the estimates at the end of each of the first four macro iterations (the linear fit with the
// outcome's level-1 variance, then lme4 on the working data of the one before); the working data
// of the cumulative Z-structure.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "zuk3/tests/fitfixture.h"

namespace {

using zuk3::est;

const char* kModel =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+RANDOMD\n"
    "ROWCOL:X=THETA\nNUMIT:5000\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\nMACROIT:4,N\n";

// The estimates when each macro iteration's results are written: g0, g1, sigma2, tau, delta1, delta2.
std::vector<std::vector<double>> macros;

void capture(int, const int*, const double*, double) {
  macros.push_back({est.Gammas[0], est.Gammas[1], est.Sigma2, est.Tau[0], est.Delta1[0], est.Delta2[0]});
}

TEST(FullPql, EachMacroIterationAgreesWithTheRLoop) {
  for (const char* kind : {"b", "p"}) {
    const std::string name = std::string("pql_") + kind;
    const auto ref = z3fit::reference(name);
    macros.clear();
    z3fit::beforefit = [] { z3fit::testreports.outcome = capture; };
    const z3fit::FitRun r =
        z3fit::fit(z3fit::layout(name), std::string(kModel) + "NONLIN:" + (kind[0] == 'b' ? "BERNOULLI" : "POISSON") + "\n");
    z3fit::beforefit = nullptr;
    ASSERT_EQ(r.code, -1) << r.console << r.listing;
    ASSERT_EQ(macros.size(), 4u) << name;
    const char* keys[] = {"g0", "g1", "sigma2", "tau", "delta1", "delta2"};
    for (size_t m = 0; m < 4; ++m)
      for (size_t k = 0; k < 6; ++k) {
        const double want = ref.at("m" + std::to_string(m + 1) + "_" + keys[k])[0];
        EXPECT_NEAR(macros[m][k], want, 1e-5 * std::fabs(want)) << name << " macro " << m + 1 << " " << keys[k];
      }
    // The listing keeps the linear results and ends with those of the last macro iteration,
    // after the warning of the macro-iteration limit.
    EXPECT_NE(r.listing.find("RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION"), std::string::npos);
    EXPECT_NE(r.listing.find("(macro iteration 4)"), std::string::npos) << name;
    EXPECT_EQ(r.listing.find("(macro iteration 3)"), std::string::npos) << name;
    EXPECT_NE(r.listing.find("WARNING: the macro iterations were stopped prior to convergence."), std::string::npos);
  }
}

// The linear fit's estimates and EB effects when its results are written (the working data of the
// next macro iteration are made from them).
std::vector<double> lingamma, linrow, lincol, linclus;

void capturelinear(int, const int*, const double*, double) {
  if (!lingamma.empty()) return;
  lingamma = est.Gammas;
  linrow = est.RowEffects;
  lincol = est.ColEffects;
  linclus = est.ClusEffects;
}

// Under DEFLECTION:CUMULATIVE a record's linear predictor carries the column and cluster effects
// of itself and of every record before it in its row, and so do the working weights made from it.
TEST(FullPql, CumulativeWorkingDataFollowTheCumulatedPredictor) {
  lingamma.clear();
  z3fit::beforefit = [] {
    z3fit::testreports.outcome = capturelinear;
  };
  const z3test::MdmLayout m = z3fit::layout("pql_b");
  const z3fit::FitRun r = z3fit::fit(
      m, "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+RANDOMD\n"
         "ROWCOL:X=THETA\nNUMIT:5,N\nHYPOTH:N\nRESFIL1:Y\nRESROW:N\nRESCOL:N\nRESCLUS:N\nMACROIT:2,N\n"
         "NONLIN:BERNOULLI\nDEFLECTION:CUMULATIVE\n");
  z3fit::beforefit = nullptr;
  ASSERT_EQ(r.code, -1) << r.console << r.listing;
  ASSERT_EQ(lingamma.size(), 2u);
  // The working layout of a record: weight, outcome, working outcome, X.
  // What the residual files take of the fit: the records of the last macro iteration. (The working
  // data follow the linear fit whether or not it has converged.)
  const std::vector<double>& rec = r.result.resid.recvalues;
  size_t k = 0, n = 0;
  for (const auto& b : m.blocks) n += b.size();
  ASSERT_EQ(rec.size(), n * 4);
  for (size_t row = 0; row < m.blocks.size(); ++row) {
    double carried = 0.0;
    for (const auto& d : m.blocks[row]) {
      carried += lincol[static_cast<size_t>(d.col)] + linclus[static_cast<size_t>(d.clus)];
      const double eta = lingamma[0] + lingamma[1] * d.values[1] + linrow[row] + carried;
      const double mu = std::clamp(eta, 0.01, 0.99);
      EXPECT_NEAR(rec[k * 4], mu * (1.0 - mu), 1e-12) << "row " << row << " record " << k;
      EXPECT_EQ(rec[k * 4 + 1], d.values[0]) << k;
      ++k;
    }
  }
}

}  // namespace
