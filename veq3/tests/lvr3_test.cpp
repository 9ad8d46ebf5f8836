// Latent variable regression on tau(beta): estimates and delta-method standard errors against
// numDeriv::jacobian in R (tools/veq3/veq3_lvr_fixture.R), the closed forms of one outcome and one
// predictor, the tables in text and HTML (golden files) and the cases without a regression.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/tests/refdata.h"
#include "tests/support/testsupport.h"
#include "veq3/results/lvr3.h"
#include "veq3/tests/listing3.h"

namespace {

using namespace veq3;

// B00 predictor (INTRCPT3, Z), B10 outcome (INTRCPT3 only), B20 ignored (INTRCPT3, S).
Lvr3Input fixtureinput(const veqtest::RefData& ref) {
  Lvr3Input in;
  LvrCoef3 b00, b10, b20;
  b00.role = 2;
  b00.taurow = 0;
  b00.p = 0;
  b00.q = 0;
  b00.l1name = veq::makename("INTRCPT1");
  b00.l2name = veq::makename("INTRCPT2");
  b00.gidx = {0, 1, -1};
  b10.role = 1;
  b10.taurow = 1;
  b10.p = 1;
  b10.q = 0;
  b10.l1name = veq::makename("X");
  b10.l2name = veq::makename("INTRCPT2");
  b10.gidx = {2, -1, -1};
  b20.role = 0;
  b20.taurow = 2;
  b20.p = 2;
  b20.q = 0;
  b20.l1name = veq::makename("T");
  b20.l2name = veq::makename("INTRCPT2");
  b20.gidx = {3, -1, 4};
  in.coefs = {b00, b10, b20};
  in.n3 = 3;
  in.taubeta = ref["taubeta"].v;
  in.n2 = 1;
  in.fisherinv = ref["fisher"].v;
  in.gamma = ref["gamma"].v;
  in.vgamma = ref["vg"].v;
  in.sigma2 = ref["sigma2"].scalar();
  in.K = 20;
  in.l3names = {veq::makename("INTRCPT3"), veq::makename("Z"), veq::makename("S")};
  return in;
}

TEST(Lvr3, EstimatesAndStandardErrorsEqualNumDeriv) {
  veqtest::RefData ref("veq3/veq3_lvr_ref.txt");
  Lvr3Result res = lvrcompute(fixtureinput(ref));
  ASSERT_EQ(res.r.ok, 1);
  EXPECT_EQ(res.cols, (std::vector<int>{0, 1}));  // S is used only by the ignored coefficient
  EXPECT_EQ(res.df, 17);                          // K - W - Y = 20 - 2 - 1
  const auto& est = ref["estimates"].v;
  const auto& se = ref["se"].v;
  // One outcome, one predictor: B' = tau_OP / tau_PP, gamma* = gamma_O - B' gamma_P per column;
  // the outcome lacks Z, so its original coefficient is 0 and its adjusted one -B' G001.
  std::vector<double> got = {res.r.B[0], res.r.adj[0], res.r.adj[1], res.r.diff[0], res.r.diff[1]};
  std::vector<double> gotse = {res.r.seB[0], res.r.seadj[0], res.r.seadj[1], res.r.sediff[0], res.r.sediff[1]};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(got[i], est[i], 1e-12) << i;
    EXPECT_NEAR(gotse[i], se[i], 1e-6) << i;
  }
  EXPECT_EQ(res.r.gammaO[1], 0.0);
  EXPECT_NEAR(res.r.varu[0], ref["varu"].scalar(), 1e-12);
}

TEST(Lvr3, TablesInTextAndHtml) {
  veqtest::RefData ref("veq3/veq3_lvr_ref.txt");
  for (int html : {0, 1}) {
    veq3test::Listing l(html);
    lvr(fixtureinput(ref));
    veqtest::comparegolden(l.text(), html ? "veq3/golden/lvr.html" : "veq3/golden/lvr.txt");
  }
}

TEST(Lvr3, NoRegressionPossible) {
  veqtest::RefData ref("veq3/veq3_lvr_ref.txt");
  struct Case {
    const char* what;
    std::vector<int> roles;
  };
  // Two predictors with perfectly correlated effects; no predictor; no outcome.
  for (const Case& c : {Case{"singular predictors", {2, 1, 2}}, Case{"no predictor", {1, 1, 0}},
                        Case{"no outcome", {2, 0, 2}}}) {
    Lvr3Input in = fixtureinput(ref);
    for (int i = 0; i < 3; ++i) in.coefs[i].role = c.roles[i];
    if (std::string(c.what) == "singular predictors") {
      // tau(beta) rows 0 and 2 proportional: correlation 1.
      in.taubeta = {0.5, 0.12, 1.0, 0.12, 0.2, 0.24, 1.0, 0.24, 2.0};
    }
    veq3test::Listing l(0);
    lvr(in);
    EXPECT_EQ(l.text(), "Unable to compute latent variable regression.\n") << c.what;
  }
}

TEST(Lvr3, TooFewLevel3UnitsForPValues) {
  veqtest::RefData ref("veq3/veq3_lvr_ref.txt");
  Lvr3Input in = fixtureinput(ref);
  in.K = 4;  // K - W - Y = 1
  veq3test::Listing l(0);
  lvr(in);
  std::string s = l.text();
  EXPECT_NE(s.find("Unable to compute\n"), std::string::npos);
  in.K = 5;  // 2 degrees of freedom: p-values again
  veq3test::Listing l2(0);
  lvr(in);
  EXPECT_EQ(l2.text().find("Unable to compute"), std::string::npos);
}

}  // namespace
