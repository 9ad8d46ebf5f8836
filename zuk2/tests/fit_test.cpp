// The linear engine against lme4's maximum-likelihood fits of cross-classified data, and the
// behaviours that need no outside reference: the two column-effect structures with one record
// per row, extrapolation on and off, double-mean centring, the starting-values file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "fitdata.h"
#include "z2unit.h"
#include "zuk2testutil.h"
#include "zuk2/estimation/estimate.h"
#include "zuk2/estimation/fitreports.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/notation.h"

namespace {

using zuk2::est;

struct FitRun {
  int code = -1;
  std::string out;
};

// Fits data set name with the command file text; est holds the results.
FitRun fit(const std::string& name, const std::string& cmd, const z2test::MdmLayout* given = nullptr) {
  const std::string path = "z2fit.mdm";
  z2test::writefile(path, z2test::mdmbytes(given ? *given : zuk2fit::layout(zuk2test::kData, name)));
  FitRun r;
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  zuk2::runfiles.mdmname = path;
  zuk2::runfiles.mdmfile = fp;
  EXPECT_EQ(veqtest::fatalcode([&] { zuk2::readmdmheader(fp, path); }), -1);
  const z2unit::Result c = z2unit::readtext(cmd);
  EXPECT_EQ(c.code, -1) << c.out << c.text;
  zuk2::setsymbols();
  zuk2::resetestimation();
  zuk2::fitreports = zuk2::FitReports{};
  veq::outfile = std::tmpfile();
  testing::internal::CaptureStdout();
  r.code = veqtest::fatalcode([] { zuk2::estimate(); });
  r.out = testing::internal::GetCapturedStdout();
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  std::fclose(fp);
  zuk2::runfiles.mdmfile = nullptr;
  std::remove(path.c_str());
  return r;
}

double rel(double a, double b) { return std::fabs(a - b) / std::max(std::fabs(b), 1e-300); }

class Zuk2Fit : public z2unit::Z2Test {};

TEST_F(Zuk2Fit, MatchesLme4MaximumLikelihood) {
  const auto ref = zuk2fit::readref(zuk2test::kData + "fit_a.ref");
  const FitRun r = fit("fit_a", zuk2fit::kSlopeModel);
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(est.stopkind, 1);
  EXPECT_LT(rel(est.Sigma2, ref.at("sigma2")), 1e-5);
  EXPECT_LT(rel(-2.0 * est.LogLik, ref.at("deviance")), 1e-7) << -2.0 * est.LogLik;
  ASSERT_EQ(est.Gammas.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_LT(rel(est.Gammas[k], ref.at("gamma" + std::to_string(k))), 1e-5) << k;
    EXPECT_LT(rel(std::sqrt(est.Sigma2 * est.GammaCov[k + 4 * k]), ref.at("se" + std::to_string(k))), 1e-5) << k;
  }
  EXPECT_LT(rel(est.TauRows[0], ref.at("taurows00")), 1e-5);
  EXPECT_LT(rel(est.TauRows[1], ref.at("taurows10")), 1e-5);
  EXPECT_LT(rel(est.TauRows[3], ref.at("taurows11")), 1e-5);
  EXPECT_LT(rel(est.TauCols[0], ref.at("taucols00")), 1e-5);
}

}  // namespace
