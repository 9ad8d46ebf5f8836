// Bernoulli and Poisson outcomes of the design "(row by column) within clusters" by PQL against a
// PQL loop in R (tools/zuk3/make_within_more_fixtures.R): the estimates at the end of each of the
// first four macro iterations (the linear fit with the outcome's level-1 variance, then lme4 on
// the working data of the one before).
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zuk3/tests/fitfixture.h"

namespace {

using zuk3::est;

const char* kModel =
    "LEVEL1:Y=INTRCPT1+X+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+RANDOMD\n"
    "ROWCOL:X=THETA\nNUMIT:5000\nSTOPVAL:1e-9\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\nMACROIT:4,N\n";

// The estimates when each macro iteration's results are written: g0, g1, sigma2, tau, delta1, delta2.
std::vector<std::vector<double>> macros;

void capture(int type, const int*, const double*, double) {
  if (type != 1) return;  // not the robust table
  macros.push_back({est.Gammas[0], est.Gammas[1], est.Sigma2, est.Tau[0], est.Delta1[0], est.Delta2[0]});
}

TEST(WithinPql, EachMacroIterationAgreesWithTheRLoop) {
  for (const char* kind : {"b", "p"}) {
    const std::string name = std::string("pqlw_") + kind;
    const auto ref = z3fit::reference(name);
    macros.clear();
    z3fit::beforefit = [] { z3fit::testreports.outcome = capture; };
    z3test::MdmLayout m = z3fit::layout(name);
    m.designflag = 1;
    const z3fit::FitRun r = z3fit::fit(m, std::string(kModel) + "NONLIN:" + (kind[0] == 'b' ? "BERNOULLI" : "POISSON") + "\n",
                                       zuk3::estwithin);
    z3fit::beforefit = nullptr;
    ASSERT_EQ(r.code, -1) << r.console << r.listing;
    ASSERT_EQ(macros.size(), 4u) << name;
    const char* keys[] = {"g0", "g1", "sigma2", "tau", "delta1", "delta2"};
    for (size_t k = 0; k < 4; ++k)
      for (size_t j = 0; j < 6; ++j) {
        const double want = ref.at("m" + std::to_string(k + 1) + "_" + keys[j])[0];
        EXPECT_NEAR(macros[k][j], want, 1e-4 * std::fabs(want)) << name << " macro " << k + 1 << " " << keys[j];
      }
    // The listing keeps the linear results and ends with those of the last macro iteration,
    // after the warning of the macro-iteration limit; the robust standard errors follow the
    // non-linear fits only.
    EXPECT_NE(r.listing.find("RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION"), std::string::npos);
    EXPECT_NE(r.listing.find("(macro iteration 4)"), std::string::npos) << name;
    EXPECT_EQ(r.listing.find("(macro iteration 3)"), std::string::npos) << name;
    EXPECT_NE(r.listing.find("WARNING: the macro iterations were stopped prior to convergence."), std::string::npos);
    EXPECT_NE(r.console.find("MACRO ITERATION 4"), std::string::npos);
  }
}

}  // namespace
