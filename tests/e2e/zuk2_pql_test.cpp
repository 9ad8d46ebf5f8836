// zuk2 fitting Bernoulli and Poisson outcomes by PQL macro iterations: every macro iteration
// against an R loop that fits the same working data (tools/zuk2/make_pql_fixtures.R), the
// listing that keeps the linear results and the last macro iteration only, the macro warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "../../zuk2/tests/fitdata.h"
#include "../support/testsupport.h"
#include "runprog.h"

using e2e::readfile;
using e2e::writefile;

namespace {

const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk2/";

const char* const kModel =
    "LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nROWCOL:X1=THETA\n"
    "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nTITLE:pql\nOUTPUT:out.txt\n";

e2e::ProgResult run(const e2e::WorkDir& w, const std::string& data, const std::string& cmd,
                    const std::string& model = kModel) {
  z2test::writefile(w.path("data.mdm"), z2test::mdmbytes(zuk2fit::layout(kData, data)));
  writefile(w.path("m.cmd"), cmd + model);
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
}

// The estimates of the results block of the listing: gammas of the first fixed-effects table,
// sigma2 and the two tau values.
struct Fitted {
  double g0 = NAN, g1 = NAN, sigma2 = NAN, taurows = NAN, taucols = NAN;
};

double after(const std::string& l, const std::string& key, size_t from, int skip = 0) {
  size_t p = l.find(key, from);
  if (p == std::string::npos) return NAN;
  p += key.size();
  double v = NAN;
  for (int k = 0; k <= skip; ++k) {
    char* end = nullptr;
    v = std::strtod(l.c_str() + p, &end);
    p = static_cast<size_t>(end - l.c_str());
  }
  return v;
}

Fitted fitted(const std::string& l) {
  Fitted f;
  f.sigma2 = after(l, "sigma^2 = ", 0);
  f.taurows = after(l, "ICPTROW,b00\n", 0);
  f.taucols = after(l, "ICPTCOL,c00\n", 0);
  f.g0 = after(l, "INTERCEPT,theta0", 0);
  f.g1 = after(l, "INTERCEPT,theta1", 0);
  return f;
}

// vartol: the tolerance of sigma2 and the taus, relative to sigma2 when it exceeds 1.
void expectmacro(const std::string& data, const char* nonlin, int macro, double vartol = 1e-4) {
  e2e::WorkDir w;
  const std::string cmd = std::string("NONLIN:") + nonlin + "\nMACROIT:" + std::to_string(macro) +
                          ",N\nMICROIT:20000\nSTOPMICRO:0.0000000001\nACCEL:5\n";
  const e2e::ProgResult r = run(w, data, cmd);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string l = readfile(w.path("out.txt"));
  const std::map<std::string, double> ref = zuk2fit::readref(kData + data + ".ref");
  const std::string m = "m" + std::to_string(macro) + "_";
  // The listing shows the last macro iteration's results after the linear ones.
  const size_t last = macro == 1 ? l.find("RESULTS FOR LINEAR MODEL") : l.find("(macro iteration " + std::to_string(macro) + ")");
  ASSERT_NE(last, std::string::npos) << l;
  const Fitted f = fitted(l.substr(last));
  SCOPED_TRACE(data + " macro " + std::to_string(macro));
  EXPECT_NEAR(f.g0, ref.at(m + "g0"), 1e-4) << l.substr(last);
  EXPECT_NEAR(f.g1, ref.at(m + "g1"), 1e-4);
  if (macro > 1) {
    EXPECT_NEAR(f.sigma2, ref.at(m + "sigma2"), vartol * std::max(1.0, ref.at(m + "sigma2"))) << l.substr(last, 600);
  }
  EXPECT_NEAR(f.taurows, ref.at(m + "taurows"), vartol);
  EXPECT_NEAR(f.taucols, ref.at(m + "taucols"), vartol);
}

TEST(Zuk2Pql, BernoulliMacroIterationsMatchTheRLoop) {
  for (int m = 1; m <= 4; ++m) expectmacro("pql_b", "BERNOULLI", m);
}

}  // namespace

namespace {

// The working data after the linear fit give a macro-2 fit whose taus lie on the boundary (0 in
// R), which EM only approaches: its variance components, and sigma2 of the macro iteration built
// from it, are compared to 1e-3.
TEST(Zuk2Pql, PoissonMacroIterationsMatchTheRLoop) {
  const double vartol[] = {1e-4, 1e-3, 1e-3, 1e-4};
  for (int m = 1; m <= 4; ++m) expectmacro("pql_p", "POISSON", m, vartol[m - 1]);
}

}  // namespace

namespace {

size_t count(const std::string& l, const std::string& s) {
  size_t n = 0;
  for (size_t p = l.find(s); p != std::string::npos; p = l.find(s, p + 1)) ++n;
  return n;
}

const char* const kWarning = "WARNING: the macro iterations were stopped prior to convergence.\n"
                             "You may want to re-run the analysis with a higher number of macro iterations.\n";

// What the listing keeps: the linear results of macro iteration 1 and the results of the last
// macro iteration only (earlier ones are overwritten and the rest cut away); the macro warning
// once at the limit, none on convergence; the residual file of the last macro iteration.
TEST(Zuk2Pql, ListingKeepsTheLinearAndTheLastMacroIteration) {
  struct Case {
    const char* name;
    const char* macroit;
    int last;        // the macro iteration whose results end the listing
    bool warning;
  } cases[] = {
      {"one macro iteration: the linear fit is final", "1,N", 1, true},
      {"the limit before convergence", "3,N", 3, true},
      {"convergence", "100,N", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WorkDir w;
    const std::string cmd = std::string("NONLIN:BERNOULLI\nMACROIT:") + c.macroit + "\nMICROIT:2000\nSTOPMICRO:0.0000001\n";
    std::string model = cmd;
    const e2e::ProgResult r = run(w, "pql_b", model);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string l = readfile(w.path("out.txt"));
    EXPECT_EQ(count(l, "RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION"), 1u);
    EXPECT_EQ(count(l, "RESULTS FOR NON-LINEAR MODEL WITH THE LOGIT LINK FUNCTION:"), c.last == 1 ? 0u : 1u) << l;
    EXPECT_EQ(count(l, kWarning), c.warning ? 1u : 0u);
    if (c.last > 1) {
      EXPECT_NE(l.find("(macro iteration " + std::to_string(c.last) + ")"), std::string::npos);
    }
    EXPECT_EQ(l.find("(macro iteration 2)\n") == std::string::npos, c.last != 2) << l;
    // The run's last text ends the file: nothing of a longer earlier macro iteration follows.
    const size_t tail = l.rfind("Final estimation of column level variance components");
    ASSERT_NE(tail, std::string::npos);
    const std::string rest = l.substr(tail);
    EXPECT_EQ(count(rest, "Random Effect"), 1u) << rest;
    EXPECT_EQ(l.find("nan"), std::string::npos);
    EXPECT_EQ(l.find("inf "), std::string::npos);
    EXPECT_NE(r.out.find("MACRO ITERATION 1\n"), std::string::npos);
  }
}

}  // namespace

namespace {

// The level-1 residual file of a Bernoulli run describes the last fit: its outcome is the working
// outcome, so fitted value plus residual is off 0 and 1 and higher for the records with y = 1.
TEST(Zuk2Pql, ResidualFileHoldsTheWorkingOutcome) {
  e2e::WorkDir w;
  const std::string cmd = "NONLIN:BERNOULLI\nMACROIT:3,N\nMICROIT:2000\nSTOPMICRO:0.0000001\n";
  std::string model = kModel;
  model.replace(model.find("RESFIL1:N"), 9, "RESFIL1:Y\nRESFILTYPE:FREEFORMAT\nRESFIL1NAME:r1.dat");
  const e2e::ProgResult r = run(w, "pql_b", cmd, model);
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string r1 = readfile(w.path("r1.dat"));
  const z2test::MdmLayout m = zuk2fit::layout(kData, "pql_b");
  std::vector<double> y;
  for (const auto& block : m.blocks)
    for (const auto& rec : block) y.push_back(rec.second[0]);
  size_t n = 0, at = 0;
  double sum[2] = {0, 0};
  size_t cnt[2] = {0, 0};
  while (at < r1.size()) {
    const size_t end = r1.find('\n', at);
    const std::string line = r1.substr(at, end - at);
    at = end == std::string::npos ? r1.size() : end + 1;
    double id = 0, col = 0, res = 0, fit = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "%lf,%lf,%lf,%lf", &id, &col, &res, &fit), 4) << line;
    ASSERT_LT(n, y.size());
    const double z = res + fit;
    EXPECT_GT(std::fabs(z - y[n]), 1e-3) << "record " << n;
    const int k = y[n] > 0.5 ? 1 : 0;
    sum[k] += z;
    ++cnt[k];
    ++n;
  }
  EXPECT_EQ(n, y.size());
  ASSERT_GT(cnt[0], 0u);
  ASSERT_GT(cnt[1], 0u);
  EXPECT_GT(sum[1] / cnt[1], sum[0] / cnt[0] + 1.0);
}

}  // namespace

namespace {

// A binomial outcome with a number-of-trials variable N: the linear fit takes the proportion
// Y/N, the working weight is N mu (1 - mu) and the mean N mu.
TEST(Zuk2Pql, BinomialWithTrialsMatchesTheRLoop) {
  // Macro iteration 2 builds the first working data from the linear fit, 4 later ones.
  for (int m : {2, 4}) expectmacro("pql_t", "BINOMIAL,N", m);
}

// Sampling weights with PQL: constant level-1 weights normalise to 1 and give the unweighted fit
// of the R loop; weights that vary still give a finite fit close to it.
TEST(Zuk2Pql, WeightedBernoulliRunsToASensibleFit) {
  const std::map<std::string, double> ref = zuk2fit::readref(kData + "pql_b.ref");
  const struct {
    const char* name;
    bool constant;
    double tol;
  } cases[] = {{"constant weights", true, 1e-4}, {"varying weights", false, 0.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::WorkDir w;
    z2test::MdmLayout m = zuk2fit::layout(kData, "pql_b");
    m.l1.push_back("WT");
    int k = 0;
    for (auto& block : m.blocks)
      for (auto& rec : block) rec.second.push_back(c.constant ? 3.0 : 0.6 + 0.1 * (k++ % 9));
    z2test::writefile(w.path("data.mdm"), z2test::mdmbytes(m));
    writefile(w.path("m.cmd"), std::string("NONLIN:BERNOULLI\nMACROIT:2,N\nMICROIT:20000\nSTOPMICRO:0.0000000001\n"
                                           "LEVEL1WEIGHT:WT\n") + kModel);
    e2e::ProgOptions o;
    o.cwd = w.dir;
    const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "data.mdm", "m.cmd"}, o);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string l = readfile(w.path("out.txt"));
    const size_t last = l.find("(macro iteration 2)");
    ASSERT_NE(last, std::string::npos) << l;
    const Fitted f = fitted(l.substr(last));
    EXPECT_EQ(l.find("nan"), std::string::npos);
    EXPECT_EQ(l.find("not computable"), std::string::npos);
    EXPECT_NEAR(f.g0, ref.at("m2_g0"), c.tol);
    EXPECT_NEAR(f.g1, ref.at("m2_g1"), c.tol);
    EXPECT_NEAR(f.taurows, ref.at("m2_taurows"), c.tol);
    EXPECT_NEAR(f.taucols, ref.at("m2_taucols"), c.tol);
  }
}

}  // namespace
