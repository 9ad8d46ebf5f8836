// The working data of the non-linear macro iterations: the per-record values against their
// closed forms, the end of a logit run whose predictor runs away, and the working layout of the
// level-1 data (names, model terms and residual-file selection found again by name).
#include <cmath>
#include <string>
#include <vector>

#include "zuk3/estimation/workdata.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/tests/z3unit.h"

namespace {

using namespace zuk3;
using z3unit::readtext;
using z3unit::Z3Test;

TEST_F(Z3Test, WorkingValuesOfOneRecord) {
  const struct {
    const char* what;
    int kind;  // 1 logit, 2 log
    bool first, justafterlinear;
    int macro;
    double M, eta, y;
    double w, z;
  } cases[] = {
      {"first logit, fit above 1", 1, true, false, 1, -1.0, 1.2, 1.0, 0.0099, std::log(99.0) + 0.01 / 0.0099},
      {"first logit, fit below 0", 1, true, false, 1, -1.0, -0.3, 0.0, 0.0099, std::log(0.01 / 0.99) - 0.01 / 0.0099},
      {"first log, negative fit", 2, true, false, 1, -1.0, -3.0, 0.0, 0.001, std::log(0.001) - 1.0},
      {"first log, fit above the largest count", 2, true, false, 1, 4.0, 6.5, 2.0, 4.0, std::log(4.0) - 0.5},
      {"later logit within bounds", 1, false, false, 3, -1.0, 0.5, 1.0, 1.0 / (1.0 + std::exp(-0.5)) / (1.0 + std::exp(0.5)),
       0.5 + (1.0 - 1.0 / (1.0 + std::exp(-0.5))) * (1.0 + std::exp(-0.5)) * (1.0 + std::exp(0.5))},
      {"later logit beyond 30 before macro 8", 1, false, false, 5, -1.0, 31.0, 1.0,
       1.0 / (1.0 + std::exp(-2.0)) / (1.0 + std::exp(2.0)),
       2.0 + (1.0 - 1.0 / (1.0 + std::exp(-2.0))) * (1.0 + std::exp(-2.0)) * (1.0 + std::exp(2.0))},
      {"later log just after the linear fit, mean above the largest count", 2, false, true, 2, 3.0, std::log(5.0), 3.0, 3.0,
       std::log(3.0)},
      {"later log, huge mean: weight capped, z exact", 2, false, false, 4, -1.0, std::log(2e6), 1.0, 999999.0,
       std::log(2e6) + (1.0 - 2e6) / 2e6},
  };
  for (const auto& c : cases) {
    options.nonlinkind = c.kind;
    WorkCall call;
    call.first = c.first;
    call.justafterlinear = c.justafterlinear;
    call.macro = c.macro;
    call.M = c.M;
    const WorkRecord r = workrecord(call, c.eta, c.y, 1.0);
    EXPECT_NEAR(r.w, c.w, 1e-9 * std::max(1.0, c.w)) << c.what;
    EXPECT_NEAR(r.z, c.z, 1e-9 * std::max(1.0, std::fabs(c.z))) << c.what;
    EXPECT_EQ(r.y, c.y) << c.what;
  }
}

TEST_F(Z3Test, RunawayLogitPredictorAfterMacroSevenEndsTheRun) {
  options.nonlinkind = 1;
  for (const double eta : {31.0, -31.0}) {
    WorkCall call;
    call.macro = 8;
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([&] { workrecord(call, eta, 1.0, 1.0); });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, veq::kExitMessage) << eta;
    EXPECT_NE(out.find("ZUK3 cannot estimate the model you have specified.\n"), std::string::npos) << out;
  }
  // A bounded predictor in macro iteration 8 goes on.
  WorkCall call;
  call.macro = 8;
  EXPECT_EQ(veqtest::fatalcode([&] { workrecord(call, 29.0, 1.0, 1.0); }), -1);
}

// Level-1 Y X1 X2 of the small MDM file: a model with X2 only.
TEST_F(Z3Test, WorkingLayoutKeepsTheModelsVariablesByName) {
  ASSERT_EQ(readtext("NUMIT:50\nLEVEL1:Y=INTRCPT1+X2+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\n"
                     "CLUS:THETA=ICPTCLUS+RANDOMD\nROWCOL:X2=THETA+RANDOMB\nRESFIL1:Y/X1,X2,Y///\n")
                .code,
            -1);
  const std::vector<int> preds = workpredictors();
  ASSERT_EQ(preds, std::vector<int>({2}));  // X2's column
  const double old[3] = {1.0, 7.0, 9.0};    // Y X1 X2
  double rec[4];
  workinglayoutrecord({0.25, 1.0, 3.5}, old, preds, rec);
  EXPECT_EQ(std::vector<double>(rec, rec + 4), std::vector<double>({0.25, 1.0, 3.5, 9.0}));
  workinglayout(preds);
  ASSERT_EQ(mdm.names[kL1].size(), 5u);
  const char* want[] = {"INTRCPT1", "NONLINWT", "Y", "Z", "X2"};
  for (int k = 0; k < 5; ++k) EXPECT_EQ(listname(kL1, k), want[k]) << k;
  EXPECT_EQ(slotname(kL1, 1), "NONLINWT    ");
  EXPECT_EQ(slotname(kL1, 3), "       Z    ");
  EXPECT_EQ(counts.nvar[kL1], 4);
  EXPECT_EQ(options.outcomevar, 3);
  EXPECT_EQ(sel.l1role, std::vector<int>({1, 0, -1, 0, 1}));
  EXPECT_EQ(sel.center[kL1], std::vector<int>(5, 0));
  // X1 is not in the working data and leaves the residual file; Y and X2 keep their places.
  EXPECT_EQ(sel.resl1[kL1], std::vector<int>({0, 0, 2, 0, 4}));
  // Every record of the X2 coefficient now names slot 4, the intercept's keep slot 0.
  int x2 = 0;
  for (const TermRecord* table : {FixedTermTable, RowTermTable, ColTermTable, ClusTermTable})
    for (int i = 0; i < kTermSlots && table[i].inuse; ++i) {
      EXPECT_TRUE(table[i].factorvar[0] == 0 || table[i].factorvar[0] == 4) << i;
      x2 += table[i].factorvar[0] == 4;
    }
  EXPECT_EQ(x2, 3);  // its THETA, row intercept and column intercept
}

TEST_F(Z3Test, SavedEstimatesTakeTheFixedLevel1Variance) {
  est.Sigma2 = 0.7;
  est.Gammas = {1.0, 2.0};
  est.Tau = {0.5};
  options.fixsigma2 = 1.0;
  saveworkestimates(true);
  EXPECT_EQ(est.SaveSigma2, 1.0);
  EXPECT_EQ(est.SaveGammas, est.Gammas);
  EXPECT_EQ(est.SaveTau, est.Tau);
  est.Sigma2 = 0.6;
  saveworkestimates(false);
  EXPECT_EQ(est.SaveSigma2, 0.6);
}

}  // namespace
