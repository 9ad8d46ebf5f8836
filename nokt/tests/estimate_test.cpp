// The NOKT fits against maximum-likelihood fits of nlme on one small repeated-measures data set
// with missing occasions (tests/data/nokt/fit.csv, oracle values in fit.ref; both made by
// tools/nokt/fitfixtures.R): the unrestricted model (gls with a free correlation and a variance
// per occasion) and the structured models (lme with a random intercept and time slope).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "nokt/estimation/estimate.h"
#include "nokt/model/estimstate.h"
#include "nokt/results/fittables.h"
#include "nokt/results/lvr.h"
#include "nokt/tests/fitdata.h"
#include "tests/support/occasionstore.h"

namespace {

using nokt::est;

using nkfit::kT;

std::map<std::string, double> readref() {
  std::ifstream in(VEQ_TEST_DATA "/nokt/fit.ref");
  std::map<std::string, double> ref;
  std::string name;
  double v = 0.0;
  while (in >> name >> v) ref[name] = v;
  return ref;
}

void loaddata(nokt::FitModel& m, nokt::UnitStore& u) {
  nkfit::loadfitdata(m, u);
  m.numit = 2000;
  m.continuepolicy = 0;
  m.stopval = 1e-10;
  m.fulloutput = 0;
}

struct Fit {
  nokt::FitModel m;
  nokt::UnitStore u;
  Fit() { loaddata(m, u); }
  void run() {
    veq::outfile = nullptr;
    testing::internal::CaptureStdout();
    nokt::FitObserver quiet;
    results = nokt::estimate(m, u, quiet);
    console = testing::internal::GetCapturedStdout();
  }
  std::string console;
  nokt::FitResults results;
};

double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

TEST(NoktUnrestricted, MatchesGlsWithFreeCovarianceForEveryAccel) {
  const auto ref = readref();
  for (int accel : {1, 5}) {
    SCOPED_TRACE(accel);
    Fit f;
    f.m.accel = accel;
    f.run();
    ASSERT_EQ(est.N1, static_cast<long>(ref.at("unr.N1")));
    EXPECT_LT(rel(est.loglik, ref.at("unr.loglik")), 1e-7) << est.loglik;
    for (int k = 0; k < 4; ++k) EXPECT_LT(rel(est.Gammas[k], ref.at("unr.gamma" + std::to_string(k))), 1e-5) << k;
    for (int i = 0; i < kT; ++i)
      for (int k = 0; k < kT; ++k)
        EXPECT_LT(rel(est.OccasionCov[i + k * kT], ref.at("unr.delta" + std::to_string(i) + std::to_string(k))), 1e-5)
            << i << "," << k;
    // Standard errors of the elements of Delta from the information at the estimates.
    ASSERT_EQ(est.phise.size(), 10u);
    for (int k = 0; k < 10; ++k) EXPECT_LT(rel(est.phise[k], ref.at("unr.se" + std::to_string(k))), 1e-4) << k;
    ASSERT_EQ(est.ModelFitList.size(), 1u);
    EXPECT_EQ(est.ModelFitList[0].nparams, 4 + 10);
    EXPECT_DOUBLE_EQ(est.ModelFitList[0].deviance, -2.0 * est.loglik);
  }
}

TEST(NoktStructured, MatchesLmeForEveryLevel1Structure) {
  const auto ref = readref();
  const struct {
    int structure;
    const char* tag;
    int nl1;
    const char* homotag;
  } cases[] = {{1, "homo", 1, "homo"}, {2, "het", 4, "homo"}, {3, "loglin", 2, "homo"}, {4, "ar1", 2, "ar1homo"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    Fit f;
    f.m.covstructure = c.structure;
    if (c.structure == 3) f.m.timevars = {1};
    // The autoregressive model has a random intercept only.
    const int r = c.structure == 4 ? 1 : 2;
    if (r == 1) f.m.coefs[1].random = false;
    f.run();
    const std::string t = c.tag;
    EXPECT_LT(rel(est.loglik, ref.at(t + ".loglik")), 1e-7) << est.loglik;
    for (int k = 0; k < 4; ++k) EXPECT_LT(rel(est.Gammas[k], ref.at(t + ".gamma" + std::to_string(k))), 1e-5) << k;
    EXPECT_LT(rel(est.Tau[0], ref.at(t + ".tau00")), 1e-5) << est.Tau[0];
    if (r == 2) {
      // lme's heterogeneous fit stops 1.4e-5 short in tau10 (polished, the maximum has 0.1475260).
      EXPECT_LT(rel(est.Tau[1], ref.at(t + ".tau10")), c.structure == 2 ? 2e-5 : 1e-5) << est.Tau[1];
      EXPECT_LT(rel(est.Tau[3], ref.at(t + ".tau11")), 1e-5) << est.Tau[3];
    }
    if (c.structure == 1) {
      EXPECT_LT(rel(est.Sigma2, ref.at("homo.sigma2")), 1e-5);
    }
    if (c.structure == 2) {
      for (int k = 0; k < kT; ++k) EXPECT_LT(rel(est.sigma2t[k], ref.at("het.sigma2_" + std::to_string(k))), 1e-5) << k;
    }
    if (c.structure == 3) {
      EXPECT_LT(rel(est.alpha[0], ref.at("loglin.alpha0")), 1e-5);
      EXPECT_LT(rel(est.alpha[1], ref.at("loglin.alpha1")), 1e-5);
    }
    if (c.structure == 4) {
      EXPECT_LT(rel(est.Sigma2, ref.at("ar1.sigma2")), 1e-5);
      EXPECT_LT(rel(est.rho, ref.at("ar1.rho")), 1e-5);
    }
    // Standard errors of Phi (tau elements, then the level-1 parameters).
    if (c.structure == 1 || c.structure == 4) {
      ASSERT_EQ(est.phise.size(), static_cast<size_t>(r * (r + 1) / 2 + c.nl1));
      for (size_t k = 0; k < est.phise.size(); ++k)
        EXPECT_LT(rel(est.phise[k], ref.at(t + ".se" + std::to_string(k))), 1e-4) << k;
    }
    // The fit list: unrestricted, homogeneous, then the chosen structure; each deviance is -2
    // times that model's log-likelihood.
    const std::vector<std::string> tags = c.structure == 1 ? std::vector<std::string>{"unr", "homo"}
                                                           : std::vector<std::string>{"unr", c.homotag, t};
    ASSERT_EQ(est.ModelFitList.size(), tags.size());
    for (size_t k = 0; k < tags.size(); ++k)
      EXPECT_LT(rel(est.ModelFitList[k].deviance, -2.0 * ref.at(tags[k] + ".loglik")), 1e-7) << tags[k];
    EXPECT_EQ(est.ModelFitList.back().nparams, 4 + r * (r + 1) / 2 + c.nl1);
  }
}

TEST(NoktStructured, WithoutTheUnrestrictedModelTheHomogeneousFitStartsTheList) {
  const auto ref = readref();
  Fit f;
  f.m.covstructure = 2;
  f.m.unrestricted = false;
  f.run();
  ASSERT_EQ(est.ModelFitList.size(), 2u);
  EXPECT_EQ(est.ModelFitList[0].structure, 1);
  EXPECT_LT(rel(est.ModelFitList[0].deviance, -2.0 * ref.at("homo.loglik")), 1e-7);
  EXPECT_LT(rel(est.ModelFitList[1].deviance, -2.0 * ref.at("het.loglik")), 1e-7);
}

// The events of a fit in the order the observer sees them, and the record the fit returns.
struct Recorder : nokt::FitObserver {
  std::vector<std::string> calls;
  void modelsummary(const nokt::FitModel&, int s) override { calls.push_back("summary" + std::to_string(s)); }
  void finalheading(int, int) override { calls.push_back("heading"); }
  void finalresults(const nokt::FitModel&, int s) override {
    calls.push_back("final" + std::to_string(s) + ":" + std::to_string(est.phise.size()) + "/" + std::to_string(est.K));
  }
  void fixedeffects(const nokt::FitModel&) override { calls.push_back("fixed"); }
  void modelfit(const nokt::FitModel&, int n, double) override { calls.push_back("fit" + std::to_string(n)); }
  void glht(const nokt::FitModel&) override { calls.push_back("glht"); }
};

TEST(NoktStructured, ObserverSeesEachModelInTurnAndTheRecordListsTheFits) {
  Fit f;
  f.m.covstructure = 2;
  f.m.contrasts = {{0, 1, 0, 0}};
  Recorder r;
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  const nokt::FitResults res = nokt::estimate(f.m, f.u, r);
  testing::internal::GetCapturedStdout();
  // F = 4 gammas; K = 10 (free Delta), 4 (tau and sigma2), 7 (tau and four sigma2_t).
  const std::vector<std::string> expected = {"summary0", "heading", "final0:10/10", "fixed", "fit14", "glht",
                                             "summary1", "heading", "final1:4/4",   "fixed", "fit8",  "glht",
                                             "summary2", "heading", "final2:7/7",   "fixed", "fit11", "glht"};
  EXPECT_EQ(r.calls, expected);
  EXPECT_TRUE(res.structured);
  ASSERT_EQ(res.fits.size(), 3u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(res.fits[i].structure, est.ModelFitList[i].structure);
}

TEST(NoktStructured, SingularOccasionDesignStopsWithAMessage) {
  Fit f;
  f.m.covstructure = 1;
  f.m.zcols = 2;
  f.m.zfile = {1, 1, 1, 1, 1, 1, 1, 1};  // two equal columns: Z'Z is singular
  try {
    f.run();
    FAIL() << "no exit";
  } catch (const veq::FatalExit& e) {
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(e.code, veq::kExitMessage);
    EXPECT_EQ(e.text, "Unable to invert Z'Z");
  }
}

}  // namespace

namespace {

// Models the fit cannot start from end the run with their code and message.
TEST(NoktFitErrors, ModelsThatCannotBeFittedEndTheRun) {
  const struct {
    const char* name;
    void (*setup)(nokt::FitModel&);
    int code;
    const char* text;
  } cases[] = {
      {"no random effect", [](nokt::FitModel& m) { for (auto& c : m.coefs) c.random = false; }, 100, ""},
      {"the same fixed effect twice", [](nokt::FitModel& m) { m.coefs[2].level2 = {0, 0}; }, 11, ""},
      {"as many random effects as occasions",
       [](nokt::FitModel& m) {
         m.covstructure = 1;
         m.zcols = 4;
         m.zfile = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
       },
       100, ""},
      {"a level-2 variable the data do not have", [](nokt::FitModel& m) { m.coefs[1].level2 = {0, 2}; }, 100,
       "The model or the data of the fit are incomplete."},
      {"the unrestricted model suppressed and chosen",
       [](nokt::FitModel& m) { m.unrestricted = false; }, 100,
       "\nYou cannot both select an unrestricted model _and_ choose to suppress it!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fit f;
    c.setup(f.m);
    try {
      f.run();
      ADD_FAILURE() << "no exit";
    } catch (const veq::FatalExit& e) {
      testing::internal::GetCapturedStdout();
      EXPECT_EQ(e.code, c.code);
      EXPECT_EQ(e.text, c.text);
    }
  }
}

// The occasion values of Z are means over the persons measured at every occasion: a structured
// model that takes its Z from them needs two such persons and is refused before anything is
// fitted without them; the unrestricted model and a ZFILE's Z do without.
TEST(NoktFitErrors, StructuredModelsFromOccasionValuesNeedTwoCompletePersons) {
  const struct {
    const char* name;
    int keep;       // persons left with all four records
    int structure;  // CovStructure
    bool zfile;
    const char* refusal;  // the console's first line ("" the fit runs)
    bool interceptonly = false;  // only the intercept random: its Z is 1 at every occasion
  } cases[] = {
      {"homogeneous, none complete", 0, 1, false, "No person is measured at all 4 occasions."},
      {"heterogeneous, one complete", 1, 2, false, "Only 1 person is measured at all 4 occasions."},
      {"homogeneous, two complete", 2, 1, false, ""},
      {"unrestricted, none complete", 0, 0, false, ""},
      {"homogeneous from a ZFILE, none complete", 0, 1, true, ""},
      {"homogeneous with a random intercept only, none complete", 0, 1, false, "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fit f;
    occtest::keepcomplete(f.u, kT, 3, c.keep);
    f.m.covstructure = c.structure;
    if (c.interceptonly)
      for (nokt::Level1Coef& k : f.m.coefs) k.random = k.slot == 0;
    if (c.zfile) {
      f.m.zcols = 2;
      f.m.zfile = {1, 1, 1, 1, 0, 1, 2, 3};
    }
    try {
      f.run();
      EXPECT_STREQ(c.refusal, "") << "fitted";
      EXPECT_EQ(est.ModelFitList.size(), c.structure == 0 ? 1u : 2u);
    } catch (const veq::FatalExit& e) {
      const std::string console = testing::internal::GetCapturedStdout();
      ASSERT_STRNE(c.refusal, "") << e.code << " " << e.text << console;
      EXPECT_EQ(e.code, veq::kExitMessage);
      EXPECT_EQ(console.find(std::string(c.refusal) + " The structured models take the values of\n"), 0u) << console;
      EXPECT_NE(console.find("only the unrestricted model can be fitted to these data.\n"), std::string::npos) << console;
      EXPECT_TRUE(est.ModelFitList.empty());
    }
  }
}

// Persons measured at the first two occasions only or at the last two only: the covariances
// across the two pairs enter no person's likelihood. The fit counts only the estimable elements of
// Delta, their standard errors come from the information without the others (9999.9999 for
// these), the listing names them, and a latent variable regression that would use one is refused.
TEST(NoktUnrestricted, CovariancesOfOccasionsNeverMeasuredTogetherAreNotEstimated) {
  Fit f;
  occtest::keeprecords(f.u, kT, 3, [](long j, int t) { return (j % 2 == 0) == (t < 2); });
  f.m.fecoeflabels = {"INTRCPT1, P0", "", "    TIME slope, P1", "       X slope, P2"};
  f.m.fepredlabels = {"INTRCPT2, B00", "W, B01", "INTRCPT2, B10", "INTRCPT2, B20"};
  FILE* listing = std::tmpfile();
  veq::outfile = listing;
  testing::internal::CaptureStdout();
  nokt::ReportObserver reports;
  nokt::estimate(f.m, f.u, reports);
  testing::internal::GetCapturedStdout();
  veq::outfile = nullptr;
  std::rewind(listing);
  std::string text;
  for (int ch; (ch = std::fgetc(listing)) != EOF;) text += static_cast<char>(ch);
  std::fclose(listing);

  ASSERT_EQ(est.ModelFitList.size(), 1u);
  EXPECT_EQ(est.ModelFitList[0].nparams, 4 + 10 - 4);
  EXPECT_NE(text.find("Number of estimated parameters = 10\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nNote: no person was measured at both occasions of D(OCC1,OCC3), D(OCC1,OCC4),\n"
                      "D(OCC2,OCC3), D(OCC2,OCC4). The data cannot estimate these elements:"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Standard errors of D\n"), std::string::npos) << text;
  // Elements in covbasis order: (0,0) (1,0) (1,1) (2,0) (2,1) (2,2) (3,0) (3,1) (3,2) (3,3).
  ASSERT_EQ(est.phise.size(), 10u);
  for (int k : {3, 4, 6, 7}) EXPECT_EQ(est.phise[k], 9999.9999) << k;
  for (int k : {0, 1, 2, 5, 8, 9}) EXPECT_LT(est.phise[k], 10.0) << k;
  for (int i = 0; i < 2; ++i)
    for (int k = 2; k < kT; ++k) EXPECT_EQ(est.OccasionCov[i + k * kT], 0.0) << i << "," << k;

  const struct {
    std::vector<int> roles;  // per occasion: 1 outcome, 2 predictor
    bool computed;
  } cases[] = {{{1, 2, 0, 0}, true}, {{0, 0, 2, 1}, true}, {{2, 0, 1, 0}, false}, {{1, 1, 0, 2}, false}};
  for (const auto& c : cases) {
    f.m.lvrroles = c.roles;
    EXPECT_EQ(nokt::lvrcompute(f.m, nokt::kUnrestricted).ok, c.computed) << c.roles[0] << c.roles[1] << c.roles[2];
  }
}

// An occasion without any record is refused before the fit, naming it, when the fit needs data
// there: the unrestricted model, or a level-1 variance per occasion.
TEST(NoktFitErrors, OccasionWithoutRecordsIsRefusedWhereTheFitNeedsIt) {
  const struct {
    const char* name;
    bool unrestricted;
    int structure;
    bool refused;
  } cases[] = {
      {"unrestricted", true, 0, true},
      {"homogeneous after the unrestricted model", true, 1, true},
      {"heterogeneous alone", false, 2, true},
      {"homogeneous alone", false, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fit f;
    occtest::keeprecords(f.u, kT, 3, [](long, int t) { return t != 3; });
    // A person seen only at the last occasion is seen at the one before instead.
    for (size_t r = 0; r < f.u.indicvalues.size(); r += kT)
      if (f.u.indicvalues[r + 3] != 0.0) std::swap(f.u.indicvalues[r + 2], f.u.indicvalues[r + 3]);
    for (nokt::Level1Coef& k : f.m.coefs) k.random = k.slot == 0;
    f.m.unrestricted = c.unrestricted;
    f.m.covstructure = c.structure;
    try {
      f.run();
      EXPECT_FALSE(c.refused) << "fitted";
    } catch (const veq::FatalExit& e) {
      const std::string console = testing::internal::GetCapturedStdout();
      ASSERT_TRUE(c.refused) << e.code << " " << e.text << console;
      EXPECT_EQ(e.code, veq::kExitMessage);
      EXPECT_EQ(console.find("No record was taken at occasion 4 (OCC4): its indicator is 0 in every record.\n"), 0u)
          << console;
      EXPECT_TRUE(est.ModelFitList.empty());
    }
  }
}

// The iteration limit with the policy "stop" (NUMIT:n,N) ends the fit there, unconverged.
TEST(NoktFitErrors, IterationLimitWithoutContinuationStopsThere) {
  Fit f;
  f.m.numit = 3;
  f.m.accel = 1;
  f.run();
  EXPECT_EQ(est.iterations, 3);
  EXPECT_EQ(est.converged, 0);
  EXPECT_EQ(est.history.it[0], 3);
  EXPECT_EQ(est.history.it[2], 1);
  // Each iteration with a kept Fisher step raised the likelihood.
  EXPECT_GT(est.history.loglik[0], est.history.loglik[1]);
  EXPECT_GT(est.history.loglik[1], est.history.loglik[2]);
}

}  // namespace

namespace {

// Makes the occasion covariance that the second step of the homogeneous model reached impossible
// (seen through the results of a debugging run), so that the third scoring pass fails.
struct Spoiler : Recorder {
  int passes = 0;
  void finalresults(const nokt::FitModel& m, int s) override {
    Recorder::finalresults(m, s);
    if (s == nokt::kHomogeneous && ++passes == 2) est.OccasionCov[0] = std::nan("");
  }
};

// A homogeneous fit without the unrestricted model, stopped by the limit after one iteration or
// spoiled after two; returns its record and the console.
nokt::FitResults stoppedorspoiled(bool spoil, std::string& console) {
  Fit f;
  f.m.unrestricted = false;
  f.m.covstructure = nokt::kHomogeneous;
  if (spoil) {
    f.m.debuglevel = 1;
  } else {
    f.m.numit = 1;
  }
  Spoiler s;
  nokt::FitObserver quiet;
  veq::outfile = nullptr;
  testing::internal::CaptureStdout();
  nokt::FitResults res;
  EXPECT_NO_THROW(res = nokt::estimate(f.m, f.u, spoil ? static_cast<nokt::FitObserver&>(s) : quiet));
  console = testing::internal::GetCapturedStdout();
  return res;
}

}  // namespace

TEST(NoktStructured, FailedPassReportsTheModelAtItsLastEstimates) {
  std::string console;
  const nokt::FitResults stopped = stoppedorspoiled(false, console);
  const nokt::FitResults spoiled = stoppedorspoiled(true, console);
  EXPECT_NE(console.find("Invalid info, score, or likelihood"), std::string::npos) << console;
  ASSERT_EQ(stopped.fits.size(), 1u);
  ASSERT_EQ(spoiled.fits.size(), 1u);
  // Reported at the estimates of its second pass, the ones the first step reached.
  EXPECT_EQ(spoiled.fits[0].flaw, veq::kFitScoringFailed);
  EXPECT_LT(rel(spoiled.fits[0].deviance, stopped.fits[0].deviance), 1e-10);
}
