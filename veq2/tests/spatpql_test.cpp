// The non-linear spatial dependence model: type-2 fits of the PQL working data inside macro
// iterations, against an R PQL loop that maximises the working model's spatial likelihood each
// pass (tools/veq2/spatial_pql_fixtures.R), and the working data it builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq2/results/notation.h"
#include "veq2/driver/analysis.h"
#include "veq2/model/estimstate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/workdata.h"
#include "veq2/spatial/spatcorr.h"
#include "veq2/tests/pqlfixture.h"

namespace {

using namespace veq2;
using emtest::Model;

const std::string kData = std::string(VEQ_TEST_DATA) + "/veq2/";

std::vector<double> neighbourtable() {
  emtest::Csv nb = emtest::readcsv(kData + "spat_nb.csv");
  std::vector<double> t;
  for (size_t r = 0; r < nb.cols[0].size(); ++r)
    for (int k = 1; k <= 4; ++k) {
      double v = nb.cols[k][r];
      t.push_back(v < 0 ? veq::missingval : v);
    }
  return t;
}

// A random-intercept model of outcome yb (kind 1) or yp (kind 2) on x, set up for a spatial run.
void setupspatpql(int kind, FILE* out) {
  pqltest::setuppql("spat_pql", Model{kind == 1 ? "yb" : "yp", {{"", true, {""}}, {"x", false, {""}}}, {}}, kind, "",
                    out);
  settings.dospatial = 1;
  settings.fullml = 1;
  settings.stopmicro = 1.0e-10;
  settings.stopmacro = 1.0e-7;
  settings.microit = 20000;
  mdmflags.nspatvar = 4;
  l2.spatdata = neighbourtable();
  l2.spatlow = -1.0;
  l2.spathigh = 1.0;
}

TEST(SpatPql, MacroIterationsReachTheRPqlLoop) {
  auto ref = emtest::readref(kData + "spat_pql.ref");
  struct Case {
    int kind;
    const char* key;
  } cases[] = {{1, "bern_"}, {2, "pois_"}};
  for (const Case& c : cases) {
    std::string k = c.key;
    FILE* out = std::tmpfile();
    setupspatpql(c.kind, out);
    testing::internal::CaptureStdout();
    int code = veqtest::fatalcode([out] {
      estimate();
      // The tail of a longer report written earlier from the same position.
      long at = std::ftell(out);
      std::fputs(std::string(20000, '#').c_str(), out);
      std::fseek(out, at, SEEK_SET);
      spatcorr2();
    });
    std::string console = testing::internal::GetCapturedStdout();
    std::string listing = emtest::filetext(out);
    veq::outfile = nullptr;
    std::fclose(out);
    ASSERT_LT(code, 0) << console << listing;
    EXPECT_NEAR(est.gamma[0], ref[k + "gamma"][0], 1e-4) << k;
    EXPECT_NEAR(est.gamma[1], ref[k + "gamma"][1], 1e-4) << k;
    EXPECT_NEAR(est.T[0], ref[k + "tau"][0], 1e-4) << k;
    EXPECT_NEAR(spatrho, ref[k + "rho"][0], 1e-4) << k;
    ASSERT_EQ(spatuhat.size(), ref[k + "uhat"].size());
    for (size_t j = 0; j < spatuhat.size(); ++j) EXPECT_NEAR(spatuhat[j], ref[k + "uhat"][j], 1e-4) << k << j;
    EXPECT_NE(console.find("For macro 2/micro iteration 1, the log-likelihood is ="), std::string::npos);
    // One report stands in the listing: each macro pass writes over the previous one.
    size_t at = listing.find("VEQ with spatial dependence model results");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(listing.find("VEQ with spatial dependence model results", at + 1), std::string::npos);
    EXPECT_NE(listing.find("(macro iteration "), std::string::npos);
    EXPECT_EQ(listing.find("###"), std::string::npos);
  }
}

// VARIANCEKNOWN: in a Poisson spatial run: every working record's precision is divided by its known
// variance v_i = 0.5, 1, 1.5, 2, 0.5, ... (record order) in the ordinary and the spatial passes, as
// tools/veq2/vknown/spatial_pql_vknown_fixture.R does.
TEST(SpatPql, KnownLevel1VariancesEnterTheWorkingModel) {
  auto ref = emtest::readref(kData + "vknown/spatpql_v.ref");
  FILE* out = std::tmpfile();
  setupspatpql(2, out);
  emtest::Csv d = emtest::readcsv(kData + "spat_pql.csv");
  d.names.push_back("v");
  d.cols.emplace_back();
  for (size_t i = 0; i < d.cols[0].size(); ++i) d.cols.back().push_back(0.5 + 0.5 * static_cast<double>(i % 4));
  settings.vknownvar = pqltest::addlevel1(d, "v");
  mia.l2extra.assign(static_cast<size_t>(mc.n1p) * 12, -99);
  testing::internal::CaptureStdout();
  int code = veqtest::fatalcode([] {
    estimate();
    spatcorr2();
  });
  std::string console = testing::internal::GetCapturedStdout();
  veq::outfile = nullptr;
  std::fclose(out);
  ASSERT_LT(code, 0) << console;
  EXPECT_NEAR(est.gamma[0], ref["gamma"][0], 1e-4);
  EXPECT_NEAR(est.gamma[1], ref["gamma"][1], 1e-4);
  EXPECT_NEAR(est.T[0], ref["tau"][0], 1e-4);
  EXPECT_NEAR(spatrho, ref["rho"][0], 1e-4);
}

// The listing of a non-linear spatial run after the ordinary fit's part of it.
std::string spatpqllisting(bool html) {
  FILE* out = std::tmpfile();
  setupspatpql(1, out);
  veq::htmlmode = html ? 1 : 0;
  setsymbols();
  testing::internal::CaptureStdout();
  long from = 0;
  int code = veqtest::fatalcode([&] {
    estimate();
    std::fflush(out);
    from = std::ftell(out);
    spatcorr2();
  });
  testing::internal::GetCapturedStdout();
  EXPECT_LT(code, 0);
  std::string text = emtest::filetext(out).substr(static_cast<size_t>(from));
  veq::outfile = nullptr;
  std::fclose(out);
  veq::htmlmode = 0;
  return text;
}

TEST(SpatPqlGolden, BernoulliInText) { veqtest::comparegolden(spatpqllisting(false), "veq2/golden/spat_pql.txt"); }
TEST(SpatPqlGolden, BernoulliInHtml) { veqtest::comparegolden(spatpqllisting(true), "veq2/golden/spat_pql.html"); }

// At the MACROIT: limit without convergence (policy N) the report keeps the warning and the
// fit ends after that pass.
TEST(SpatPql, MacroLimitWarns) {
  FILE* out = std::tmpfile();
  setupspatpql(1, out);
  settings.macroit = 3;
  settings.numitpolicy = 0;
  testing::internal::CaptureStdout();
  long from = 0;
  int code = veqtest::fatalcode([&] {
    estimate();
    std::fflush(out);
    from = std::ftell(out);
    spatcorr2();
  });
  std::string console = testing::internal::GetCapturedStdout();
  std::string text = emtest::filetext(out).substr(static_cast<size_t>(from));
  veq::outfile = nullptr;
  std::fclose(out);
  EXPECT_LT(code, 0);
  size_t spat = console.rfind("MACRO ITERATION 1\n");
  ASSERT_NE(spat, std::string::npos);
  EXPECT_NE(console.find("MACRO ITERATION 3\n", spat), std::string::npos);
  EXPECT_EQ(console.find("MACRO ITERATION 4\n", spat), std::string::npos);
  EXPECT_NE(text.find("(macro iteration 3)"), std::string::npos);
  EXPECT_NE(text.find("WARNING: the macro iterations were stopped prior to convergence.\nYou may want to re-run the "
                      "analysis with a higher number of macro iterations."),
            std::string::npos)
      << text;
}

// The type-1 engine fits linear models only: a non-linear run gets the apology and no results.
TEST(SpatPql, TypeOneGivesTheApology) {
  FILE* out = std::tmpfile();
  setupspatpql(1, out);
  settings.spatcorrtype = 1;
  testing::internal::CaptureStdout();
  long from = 0;
  int code = veqtest::fatalcode([&] {
    estimate();
    std::fflush(out);
    from = std::ftell(out);
    spatcorr1();
  });
  testing::internal::GetCapturedStdout();
  std::string text = emtest::filetext(out).substr(static_cast<size_t>(from));
  veq::outfile = nullptr;
  std::fclose(out);
  EXPECT_LT(code, 0);
  EXPECT_EQ(text, "\nWe're sorry, but the spatial dependence model can only\nbe run with random intercept models at this time.");
}

// The working data of the spatial model are the ordinary ones with u-hat_j in place of u_j: the
// population-average phase and the Taylor terms leave them alone.
TEST(SpatPql, WorkingDataAreThoseOfTheOrdinaryRunGivenUhat) {
  FILE* out = std::tmpfile();
  setupspatpql(1, out);
  settings.dospatial = 0;
  testing::internal::CaptureStdout();
  estimate();
  testing::internal::GetCapturedStdout();
  veq::outfile = nullptr;
  std::fclose(out);
  PqlWorkStore before = pqlwork;
  std::vector<double> uhat(pqlwork.recs.size());
  for (size_t j = 0; j < uhat.size(); ++j) uhat[j] = 0.1 * std::sin(static_cast<double>(j));
  // The ordinary routine with u_j = u-hat_j, unit-specific, no Taylor terms.
  est.u = uhat;
  popavphase = 0;
  settings.taylor = 0;
  pqlworkstep();
  std::vector<std::vector<double>> plain = pqlwork.recs;
  // The spatial switch in the population-average phase with Taylor terms asked for.
  pqlwork = before;
  est.u.assign(uhat.size(), 5.0);
  popavphase = 1;
  settings.taylor = 4;
  settings.taylorn = 0;
  macrocounter = 3;
  pqlworkstep(uhat.data());
  ASSERT_EQ(pqlwork.recs.size(), plain.size());
  for (size_t j = 0; j < plain.size(); ++j) EXPECT_EQ(pqlwork.recs[j], plain[j]) << j;
  popavphase = 0;
  settings.taylor = 0;
}

}  // namespace
