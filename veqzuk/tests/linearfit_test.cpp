// The linear fit against lme4's maximum-likelihood fit of the same simulated data (units nested
// in row x column cells; tools/veqzuk/linearfit.R): fixed effects, their standard errors, Tau,
// Omega, Delta, sigma2 and the deviance, at the default settings of a command file.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/report/output.h"
#include "veqzuk/estimation/estimate.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/tests/vzunit.h"

namespace {

struct Fixture {
  vztest::MdmLayout layout;
  std::map<std::string, double> want;
};

Fixture loadfixture() {
  Fixture f;
  vztest::MdmLayout& m = f.layout;
  m.l1 = {"Y", "X1"};
  m.l2 = {"SES"};
  m.rows = {"R1"};
  m.cols = {"C1"};
  m.units.clear();
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veqzuk/linear.dat");
  int unit, row, col, last = -1, maxrow = 0, maxcol = 0;
  double y, x, w;
  while (in >> unit >> row >> col >> y >> x >> w) {
    if (unit != last) {
      m.units.push_back({row, col, {}, static_cast<double>(unit), {w}});
      last = unit;
    }
    m.units.back().records.push_back({y, x});
    maxrow = std::max(maxrow, row);
    maxcol = std::max(maxcol, col);
  }
  m.rowids.clear();
  m.rowdata.clear();
  for (int r = 0; r <= maxrow; ++r) m.rowids.push_back(r + 1), m.rowdata.push_back({0.0});
  m.colids.clear();
  m.coldata.clear();
  for (int c = 0; c <= maxcol; ++c) m.colids.push_back(c + 1), m.coldata.push_back({0.0});
  std::ifstream ex(std::string(VEQ_TEST_DATA) + "/veqzuk/linear.expected");
  std::string name;
  double v;
  while (ex >> name >> v) f.want[name] = v;
  return f;
}

const char* const kModel =
    "NUMIT:2000\n"
    "LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
    "level2:INTRCPT1=INTRCPT2+SES+random\n"
    "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\n"
    "ROWCOL:SES=THETA\n"
    "level2:X1=INTRCPT2+random\n"
    "ROWCOL:INTRCPT2=THETA\n";

class LinearFit : public vzunit::VzTest {};

TEST_F(LinearFit, MatchesTheMaximumLikelihoodFitOfLme4) {
  const Fixture f = loadfixture();
  ASSERT_EQ(vzunit::loadheader(f.layout).code, -1);
  const std::string path = "vzfit.mdm";
  vztest::writefile(path, vztest::mdmbytes(f.layout));
  ASSERT_EQ(vzunit::readtext(kModel).code, -1);
  veqzuk::runfiles.mdmfile = std::fopen(path.c_str(), "rb");
  veq::outfile = std::tmpfile();
  veqzuk::resetestimation();
  const vzunit::Result r = vzunit::capture([] { veqzuk::estimate(); });
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  std::fclose(veqzuk::runfiles.mdmfile);
  std::remove(path.c_str());
  ASSERT_EQ(r.code, -1) << r.text << r.out;
  const veqzuk::EstimationState& e = veqzuk::est;
  ASSERT_EQ(e.Gammas.size(), 3u);
  auto rel = [&](const char* n, double got, double tol) {
    const double w = f.want.at(n);
    EXPECT_NEAR(got, w, tol * std::max(1.0, std::fabs(w))) << n;
  };
  rel("gamma0", e.Gammas[0], 1e-5);
  rel("gamma1", e.Gammas[1], 1e-5);
  rel("gamma2", e.Gammas[2], 1e-5);
  for (int k = 0; k < 3; ++k)
    rel(("se" + std::to_string(k)).c_str(), std::sqrt(e.Sigma2 * e.GammaCov[static_cast<size_t>(k * 4)]), 1e-5);
  rel("tau00", e.Tau[0], 1e-5);
  rel("tau10", e.Tau[1], 1e-5);
  rel("tau11", e.Tau[3], 1e-5);
  rel("omega", e.Omega[0], 1e-5);
  rel("delta", e.Delta[0], 1e-5);
  rel("sigma2", e.Sigma2, 1e-5);
  rel("deviance", -2.0 * e.LogLik, 1e-7);
}

}  // namespace
