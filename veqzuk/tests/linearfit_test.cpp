// The linear fit against lme4's maximum-likelihood fit of the same simulated data (units nested
// in row x column cells; tools/veqzuk/linearfit.R): fixed effects, their standard errors, Tau,
// Omega, Delta, sigma2 and the deviance, at the default settings of a command file. At fixed
// parameters, the log-likelihood and the chi-square statistics of the variance components
// against their computation from the dense N x N covariance matrix (tools/veqzuk/densecheck.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/report/output.h"
#include "veqzuk/estimation/estimate.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/model/labels.h"
#include "veqzuk/results/fittables.h"
#include "veqzuk/tests/vzunit.h"

namespace {

struct Fixture {
  vztest::MdmLayout layout;
  std::map<std::string, double> want;
};

// The simulated data as an MDM layout; onecolumn puts every unit in a single column.
Fixture loadfixture(const std::string& expected, bool onecolumn, const std::string& data = "linear.dat") {
  Fixture f;
  vztest::MdmLayout& m = f.layout;
  m.l1 = {"Y", "X1"};
  m.l2 = {"SES"};
  m.rows = {"R1"};
  m.cols = {"C1"};
  m.units.clear();
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veqzuk/" + data);
  int unit, row, col, last = -1, maxrow = 0, maxcol = 0;
  double y, x, w;
  while (in >> unit >> row >> col >> y >> x >> w) {
    if (onecolumn) col = 0;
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
  std::ifstream ex(std::string(VEQ_TEST_DATA) + "/veqzuk/" + expected);
  std::string name;
  double v;
  while (ex >> name >> v) f.want[name] = v;
  EXPECT_FALSE(f.want.empty()) << expected;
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

// Fits the model of the command file to the layout; the code of the run (-1 when it returned).
vzunit::Result fit(const vztest::MdmLayout& layout, const std::string& cmd) {
  EXPECT_EQ(vzunit::loadheader(layout).code, -1);
  const std::string path = "vzfit.mdm";
  vztest::writefile(path, vztest::mdmbytes(layout));
  EXPECT_EQ(vzunit::readtext(cmd).code, -1);
  veqzuk::runfiles.mdmfile = std::fopen(path.c_str(), "rb");
  veq::outfile = std::tmpfile();
  veqzuk::resetestimation();
  veqzuk::FitReports silent;
  const vzunit::Result r = vzunit::capture([&] { veqzuk::estimate(silent); });
  std::fclose(veq::outfile);
  veq::outfile = nullptr;
  std::fclose(veqzuk::runfiles.mdmfile);
  std::remove(path.c_str());
  return r;
}

class LinearFit : public vzunit::VzTest {};

// The estimates of the fit in veqzuk::est against the fixture's (relative to at least 1).
void expectwanted(const Fixture& f, double tol, double devtol) {
  const veqzuk::EstimationState& e = veqzuk::est;
  ASSERT_EQ(e.Gammas.size(), 3u);
  ASSERT_EQ(e.Tau.size(), 4u);
  const std::map<std::string, double> got{
      {"gamma0", e.Gammas[0]}, {"gamma1", e.Gammas[1]}, {"gamma2", e.Gammas[2]},
      {"se0", std::sqrt(e.Sigma2 * e.GammaCov[0])}, {"se1", std::sqrt(e.Sigma2 * e.GammaCov[4])},
      {"se2", std::sqrt(e.Sigma2 * e.GammaCov[8])}, {"tau00", e.Tau[0]}, {"tau10", e.Tau[1]},
      {"tau11", e.Tau[3]}, {"omega", e.Omega[0]}, {"delta", e.Delta[0]}, {"sigma2", e.Sigma2},
      {"deviance", -2.0 * e.LogLik}};
  for (const auto& [name, want] : f.want)
    EXPECT_NEAR(got.at(name), want, (name == "deviance" ? devtol : tol) * std::max(1.0, std::fabs(want))) << name;
}

// The full model; Tau kept diagonal (lme4's (1 + x || unit)); every unit in one column, which
// leaves the column effect nothing to explain and gives the nested fit. There Delta's maximum is
// on its boundary 0, which EM approaches only like 1/t (Delta is not extrapolated by the
// acceleration, and the change of the likelihood falls below any stop value long before): the
// nested fit is reached to 1e-5 by running 10000 iterations (Delta then about 7e-6).
TEST_F(LinearFit, MatchesTheMaximumLikelihoodFitsOfLme4) {
  const struct {
    const char* expected;
    const char* extra;
    bool onecolumn;
    double tol, devtol;
  } cases[] = {{"linear.expected", "", false, 1e-5, 1e-7},
               {"lineardiag.expected", "DIAGONALIZETAU:Y\n", false, 1e-5, 1e-7},
               {"linearonecol.expected", "NUMIT:10000\nSTOPVAL:0.0000000001\n", true, 1e-5, 1e-7}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    const Fixture f = loadfixture(c.expected, c.onecolumn);
    const vzunit::Result r = fit(f.layout, std::string(kModel) + c.extra);
    ASSERT_EQ(r.code, -1) << r.text << r.out;
    expectwanted(f, c.tol, c.devtol);
    const veqzuk::EstimationState& e = veqzuk::est;
    if (c.onecolumn) EXPECT_LT(e.Delta[0], 1e-3);
    if (std::string(c.extra).find("DIAG") != std::string::npos) EXPECT_EQ(e.Tau[1], 0.0);
  }
}

// 80 columns, each row in two neighbouring ones: the column system stays a band once the rows
// are absorbed and is factored and inverted on its pattern; the fit is lme4's, and every
// posterior covariance the residual files read is positive.
TEST_F(LinearFit, ASparseColumnSystemOnTheCholeskyKitMatchesLme4) {
  const Fixture f = loadfixture("chain.expected", false, "chain.dat");
  const vzunit::Result r = fit(f.layout, std::string(kModel) + "RESROW:Y\nRESCOL:Y\n");
  ASSERT_EQ(r.code, -1) << r.text << r.out;
  expectwanted(f, 1e-5, 1e-7);
  const veqzuk::EstimationState& e = veqzuk::est;
  ASSERT_EQ(e.ccov.size(), 80u);
  for (double v : e.ccov) EXPECT_GT(v, 0.0);
  for (size_t k = 0; k < e.bcov.size(); ++k) EXPECT_GT(e.bcov[k], 0.0);
  for (size_t k = 0; k < e.ucov.size(); k += 4) EXPECT_GT(e.ucov[k], 0.0);
}

// STOPVAL: decides when the iterations stop: a looser value stops sooner, a tighter one later,
// and from the default on the fit is lme4's. No iteration lowers the likelihood.
TEST_F(LinearFit, TheStoppingValueSetsWhereTheIterationsStop) {
  const Fixture f = loadfixture("linear.expected", false);
  int previous = 0;
  for (const char* stopval : {"0.01", "0.000001", "0.0000000001"}) {
    SCOPED_TRACE(stopval);
    const vzunit::Result r = fit(f.layout, std::string(kModel) + "STOPVAL:" + stopval + "\n");
    ASSERT_EQ(r.code, -1) << r.text << r.out;
    EXPECT_EQ(veqzuk::est.stopkind, 1);
    EXPECT_GT(veqzuk::est.iterations, previous);
    previous = veqzuk::est.iterations;
    veqtest::expectrisinglikelihood(r.out, veqzuk::est.iterations);
    if (std::string(stopval) != "0.01") expectwanted(f, 1e-5, 1e-7);
  }
}

// The degrees of freedom and chi-square of the first table row whose label ends with effect.
std::pair<long, double> chisquare(const std::string& listing, const std::string& effect) {
  const size_t at = listing.find(effect);
  if (at == std::string::npos) return {-1, -1.0};
  std::istringstream line(listing.substr(at + effect.size(), listing.find('\n', at) - at - effect.size()));
  // The symbol and subscript come before the numbers: standard deviation, variance, df, chi-square.
  std::vector<double> v;
  for (std::string word; line >> word;) {
    char* end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    if (end != word.c_str() && *end == '\0') v.push_back(x);
  }
  if (v.size() < 4) return {-1, -1.0};
  return {static_cast<long>(v[2]), v[3]};
}

// The E-step's likelihood and the chi-squares at fixed parameters, from the sufficient statistics
// and the absorbed systems, equal the dense computation over the N x N covariance matrix. In the
// second fixture unit 1 keeps a single record: Z'Z is singular there, so the unit has no
// least-squares estimate and the level-2 chi-squares rest on the 9 other units (with a note),
// while the likelihood and the other levels still count it. The third is the 80-column chain
// of the sparse kit, whose column chi-square is taken from the inverse of its own factored system.
TEST_F(LinearFit, LikelihoodAndChiSquaresAtFixedParametersEqualTheDenseComputation) {
  const char* const kNote = "Note: The chi-square statistics reported above are based on only 9 of 10";
  const struct {
    std::string name, data;
    bool note;
    long dfu, dfb, dfc;  // N2 - rows - columns - 1, rows - 1, columns - 1
  } cases[] = {{"dense30", "dense30.dat", false, 2, 3, 2},
               {"dense28", "dense28.dat", true, 2, 3, 2},
               {"chainfixed", "chain.dat", false, 159, 79, 79}};
  for (const auto& [name, data, note, dfu, dfb, dfc] : cases) {
    SCOPED_TRACE(name);
    const Fixture f = loadfixture(name + ".expected", false, data);
    ASSERT_EQ(vzunit::loadheader(f.layout).code, -1);
    const std::string path = "vzdense.mdm";
    vztest::writefile(path, vztest::mdmbytes(f.layout));
    ASSERT_EQ(vzunit::readtext(kModel).code, -1);
    veqzuk::buildrandomnames();
    veqzuk::runfiles.mdmfile = std::fopen(path.c_str(), "rb");
    veq::outfile = std::tmpfile();
    veqzuk::resetestimation();
    veqzuk::ReportObserver observer;
    const veqzuk::ReportsBinding bind(observer);
    veqzuk::EstimationState& e = veqzuk::est;
    e.Gammas = {1.0, 0.3, 0.5};
    e.Tau = {0.8, 0.2, 0.2, 0.3};
    e.Omega = {0.5};
    e.Delta = {0.4};
    e.Sigma2 = 1.2;
    double L = 0.0;
    const vzunit::Result r = vzunit::capture([&] { L = veqzuk::loglikelihoodat(true); });
    std::fclose(veqzuk::runfiles.mdmfile);
    std::remove(path.c_str());
    std::string listing;
    std::rewind(veq::outfile);
    for (int ch; (ch = std::fgetc(veq::outfile)) != EOF;) listing += static_cast<char>(ch);
    std::fclose(veq::outfile);
    veq::outfile = nullptr;
    ASSERT_EQ(r.code, -1) << r.text << r.out;
    EXPECT_NEAR(L, f.want.at("loglik"), 1e-10 * std::fabs(f.want.at("loglik")));
    // The tables print 5 decimals.
    const struct {
      const char* effect;
      const char* name;
      long df;
    } chis[] = {{" INTRCPT1,", "chiu0", dfu}, {"X1 slope,", "chiu1", dfu}, {"ICPTROW,", "chib", dfb}, {"ICPTCOL,", "chic", dfc}};
    for (const auto& c : chis) {
      const auto [df, chi] = chisquare(listing, c.effect);
      EXPECT_EQ(df, c.df) << c.effect << listing;
      EXPECT_NEAR(chi, f.want.at(c.name), 6e-6 + 1e-9 * f.want.at(c.name)) << c.effect << listing;
    }
    EXPECT_EQ(listing.find(kNote) != std::string::npos, note) << listing;
  }
}

}  // namespace
