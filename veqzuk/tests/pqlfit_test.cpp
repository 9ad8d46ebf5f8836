// The non-linear fits against a PQL loop written in R on the same simulated records
// (tools/veqzuk/pqlfit.R): the fixed effects, sigma2, Tau, Omega and Delta of every macro
// iteration, the first being the linear fit of the raw outcome with sigma2 held at the variance
// its mean implies. The Bernoulli estimates agree to 1e-4 (in fact to 1e-6). The Poisson unit
// variance of macro iteration 2 lies on its boundary 0, which EM approaches only slowly: after the
// 20000 iterations it is still 4e-4, and the later estimates of that run agree to 5e-4; counts
// whose variances stay inside their range (tools/veqzuk/pqlmore.R) agree to 1e-4 with their
// standard errors, as do Bernoulli records with a design weight. The level-1 residual file of a
// non-linear run and a nested model against MASS::glmmPQL follow.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "veqzuk/estimation/fitreports.h"
#include "veqzuk/model/estimstate.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/results/residhook.h"
#include "veqzuk/tests/vzfit.h"
#include "veqzuk/tests/vzunit.h"

namespace {

// The estimates at the end of each macro iteration (the fixed-effects table is written then).
std::vector<veqzuk::EstimationState> macros;

class PqlFit : public vzunit::VzTest {};

TEST_F(PqlFit, EveryMacroIterationMatchesTheRLoop) {
  const struct {
    const char* data;
    const char* ref;
    const char* kind;
    double tol;  // from macro iteration 2 on; the linear fit of macro iteration 1 agrees to 1e-4
  } cases[] = {{"pql_b.dat", "pql_b.ref", "BERNOULLI", 1e-4}, {"pql_p.dat", "pql_p.ref", "POISSON", 5e-4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    std::map<std::string, double> want;
    std::ifstream ex(std::string(VEQ_TEST_DATA) + "/veqzuk/" + c.ref);
    std::string name;
    double v;
    while (ex >> name >> v) want[name] = v;
    ASSERT_EQ(want.size(), 28u);
    macros.clear();
    vzfit::testreports.outcome = [](int, const int*, int, double, const double*, const double*) {
      macros.push_back(veqzuk::est);
    };
    const std::string cmd = std::string("NUMIT:20000\nSTOPMICRO:0.0000000001\nMACROIT:4\nSTOPMACRO:0.0000000001\nNONLIN:") +
                            c.kind +
                            "\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+SES+random\n"
                            "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nROWCOL:SES=THETA\nlevel2:X1=INTRCPT2\n"
                            "ROWCOL:INTRCPT2=THETA\n";
    const vzfit::FitRun run = vzfit::fit(vzfit::lineardata(-2e300, c.data), cmd);
    vzfit::testreports.outcome = nullptr;
    ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
    ASSERT_EQ(macros.size(), 4u);
    for (int m = 0; m < 4; ++m) {
      SCOPED_TRACE(m + 1);
      const veqzuk::EstimationState& e = macros[static_cast<size_t>(m)];
      const std::string k = "m" + std::to_string(m + 1) + "_";
      const std::map<std::string, double> got{{"g0", e.Gammas[0]}, {"g1", e.Gammas[1]}, {"g2", e.Gammas[2]},
                                              {"sigma2", e.Sigma2},  {"tau", e.Tau[0]},    {"omega", e.Omega[0]},
                                              {"delta", e.Delta[0]}};
      for (const auto& [n, g] : got) {
        const double w = want.at(k + n);
        EXPECT_NEAR(g, w, (m == 0 ? 1e-4 : c.tol) * std::max(1.0, std::fabs(w))) << n;
      }
    }
  }
}

}  // namespace

namespace {

std::map<std::string, double> readref(const std::string& file) {
  std::map<std::string, double> want;
  std::ifstream ex(std::string(VEQ_TEST_DATA) + "/veqzuk/" + file);
  std::string name;
  double v;
  while (ex >> name >> v) want[name] = v;
  return want;
}

// The model of every PQL fixture (gammas: intercept, SES, X1), NUMIT and MACROIT lines first.
std::string pqlcmd(const std::string& kind, const std::string& head, const std::string& tail = "") {
  return head + "NONLIN:" + kind +
         "\nLEVEL1:Y=INTRCPT1+X1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+SES+random\n"
         "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nROWCOL:SES=THETA\nlevel2:X1=INTRCPT2\nROWCOL:INTRCPT2=THETA\n" +
         tail;
}
const char* const kFourMacros = "NUMIT:20000\nSTOPMICRO:0.0000000001\nMACROIT:4\nSTOPMACRO:0.0000000001\n";

struct MacroRun {
  vzunit::Result r;
  std::vector<veqzuk::EstimationState> macros;  // the estimates at the end of each macro iteration
  veqzuk::FitResult result;                      // what the fit returned
};

MacroRun runmacros(const vztest::MdmLayout& layout, const std::string& cmd, const std::function<void()>& setup = {}) {
  macros.clear();
  vzfit::testreports.outcome = [](int, const int*, int, double, const double*, const double*) {
    macros.push_back(veqzuk::est);
  };
  MacroRun run;
  vzfit::FitRun fit = vzfit::fit(layout, cmd, "", setup);
  run.r = fit.r;
  run.result = std::move(fit.result);
  vzfit::testreports.outcome = nullptr;
  run.macros = macros;
  return run;
}

// The estimates of macro iteration m (from 1) against the R loop: gammas, their standard
// errors, sigma2 and the three variances, each to tol relative (absolute below 1).
void expectmacro(const veqzuk::EstimationState& e, const std::map<std::string, double>& want, int m, double tol) {
  SCOPED_TRACE("macro iteration " + std::to_string(m));
  const std::string k = "m" + std::to_string(m) + "_";
  auto se = [&](size_t a) { return std::sqrt(e.GammaCov[a * 3 + a] * e.Sigma2); };
  const std::map<std::string, double> got{{"g0", e.Gammas[0]}, {"g1", e.Gammas[1]}, {"g2", e.Gammas[2]},
                                          {"se0", se(0)},      {"se1", se(1)},      {"se2", se(2)},
                                          {"sigma2", e.Sigma2}, {"tau", e.Tau[0]},  {"omega", e.Omega[0]},
                                          {"delta", e.Delta[0]}};
  for (const auto& [n, g] : got) {
    const double w = want.at(k + n);
    EXPECT_NEAR(g, w, tol * std::max(1.0, std::fabs(w))) << n;
  }
}

// Poisson counts whose variances stay inside their range: every macro iteration, the linear
// fit of the raw counts included, agrees with the R loop to 1e-4.
TEST_F(PqlFit, PoissonWithInteriorVariancesMatchesTheRLoopEveryMacroIteration) {
  const auto want = readref("pql_p2.ref");
  ASSERT_EQ(want.size(), 40u);
  const MacroRun run = runmacros(vzfit::lineardata(-2e300, "pql_p2.dat"), pqlcmd("POISSON", kFourMacros));
  ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
  ASSERT_EQ(run.macros.size(), 4u);
  for (int m = 1; m <= 4; ++m) expectmacro(run.macros[static_cast<size_t>(m - 1)], want, m, 1e-4);
}

// The residual-file lists as the driver hands them to the fit: each list's members first, in
// slot order, then zeros.
void driverlists() {
  for (std::vector<int>& l : veqzuk::reslists.resfil1) {
    std::vector<int> members;
    for (int v : l)
      if (v != 0) members.push_back(v);
    std::fill(l.begin(), l.end(), 0);
    std::copy(members.begin(), members.end(), l.begin());
  }
}

// The variables of a Stata file (release 113) whose variables are all doubles: their names in
// file order and their observations by name.
struct Dta {
  std::vector<std::string> names;
  std::map<std::string, std::vector<double>> cols;
};
Dta readdta(const std::string& path) {
  const std::string b = vzunit::readfile_or_empty(path);
  Dta d;
  std::map<std::string, std::vector<double>>& cols = d.cols;
  std::vector<std::string>& names = d.names;
  EXPECT_GT(b.size(), 109u) << path;
  if (b.size() <= 109) return d;
  EXPECT_EQ(static_cast<unsigned char>(b[0]), 113u);
  int16_t nvar;
  int32_t nobs;
  std::memcpy(&nvar, &b[4], 2);
  std::memcpy(&nobs, &b[6], 4);
  for (int v = 0; v < nvar; ++v) {
    EXPECT_EQ(static_cast<unsigned char>(b[109 + static_cast<size_t>(v)]), 255u) << "variable " << v;
    std::string n(&b[109 + static_cast<size_t>(nvar) + 33 * static_cast<size_t>(v)], 33);
    n = n.substr(0, n.find_first_of(std::string(" \0", 2)));
    names.push_back(n);
  }
  // Types, names, sort list, formats, value-label names, labels, the end of the expansion fields.
  size_t at = 109 + static_cast<size_t>(nvar) * (1 + 33 + 2 + 12 + 33 + 81) + 2 + 5;
  EXPECT_EQ(b.size(), at + static_cast<size_t>(nobs) * static_cast<size_t>(nvar) * 8) << path;
  for (int i = 0; i < nobs && at + 8 * static_cast<size_t>(nvar) <= b.size(); ++i)
    for (int v = 0; v < nvar; ++v, at += 8) {
      double x;
      std::memcpy(&x, &b[at], 8);
      cols[names[static_cast<size_t>(v)]].push_back(x);
    }
  return d;
}

// The level-1 file of a Poisson run holds the working records of the last macro iteration: the
// working variate's fitted value (the linear predictor with the EB effects) and its residual
// against the R loop, the observed count and the predictor; a chosen level-1 variable that the
// working records do not carry is left out.
TEST_F(PqlFit, LevelOneFileOfAPoissonRunHoldsTheWorkingRecords) {
  const auto want = readref("pql_p2.ref");
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veqzuk/pql_p2.resid");
  std::vector<std::array<double, 6>> rec;
  std::array<double, 6> r;
  while (in >> r[0] >> r[1] >> r[2] >> r[3] >> r[4] >> r[5]) rec.push_back(r);
  ASSERT_EQ(rec.size(), 389u);
  const vztest::MdmLayout layout =
      vzfit::addlevel1(vzfit::lineardata(-2e300, "pql_p2.dat"), "EXTRA", [](size_t i) { return 0.25 * static_cast<double>(i); });
  const MacroRun run = runmacros(layout, pqlcmd("POISSON", kFourMacros,
                                                "RESFILTYPE:STATA\nRESFIL1:Y/EXTRA///\nRESFIL1NAME:l1.dta\n"
                                                "RESFIL2:N\nRESROW:N\nRESCOL:N\n"),
                                 driverlists);
  ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
  veqzuk::writefitresidfiles(run.result);
  const Dta dta = readdta("l1.dta");
  std::remove("l1.dta");
  const auto& cols = dta.cols;
  EXPECT_EQ(dta.names, (std::vector<std::string>{"L2ID", "ROWID", "COLID", "L1RESID", "FITVAL", "SIGMA", "Y", "X1", "SES"}));
  ASSERT_EQ(cols.count("FITVAL"), 1u);
  ASSERT_EQ(cols.at("FITVAL").size(), rec.size());
  for (size_t i = 0; i < rec.size(); ++i) {
    SCOPED_TRACE("record " + std::to_string(i));
    EXPECT_EQ(cols.at("Y")[i], rec[i][0]);
    EXPECT_EQ(cols.at("X1")[i], rec[i][1]);
    EXPECT_NEAR(cols.at("FITVAL")[i], rec[i][4], 1e-4 * std::max(1.0, std::fabs(rec[i][4])));
    EXPECT_NEAR(cols.at("L1RESID")[i], rec[i][5], 1e-4 * std::max(1.0, std::fabs(rec[i][3])));
    EXPECT_NEAR(cols.at("SIGMA")[i], std::sqrt(want.at("m4_sigma2")), 1e-4);
  }
}


// The design weight of record i of the weighted fixture.
double designweight(size_t i) { return 0.5 + static_cast<double>((7 * i) % 5) * 0.375; }

// A level-1 design weight (the dialogue's, the third level-1 variable WT) multiplies the working
// weight of every record: weights of 1 leave a Bernoulli run as it is; a constant weight c
// leaves a linear fit as it is but for sigma2, c times larger; varying weights agree with the R
// loop to 1e-4 in every macro iteration; a weight below 0 ends the run.
TEST_F(PqlFit, DesignWeightMultipliesTheWorkingWeight) {
  const auto weighton = [] { veqzuk::options.l1weightvar = 3; };
  const vztest::MdmLayout bern = vzfit::lineardata(-2e300, "pql_b.dat");
  const MacroRun plain = runmacros(bern, pqlcmd("BERNOULLI", kFourMacros));
  ASSERT_EQ(plain.r.code, -1) << plain.r.text << plain.r.out;
  ASSERT_EQ(plain.macros.size(), 4u);
  {
    SCOPED_TRACE("weights of 1");
    const MacroRun ones = runmacros(vzfit::addlevel1(bern, "WT", [](size_t) { return 1.0; }),
                                    pqlcmd("BERNOULLI", kFourMacros), weighton);
    ASSERT_EQ(ones.r.code, -1) << ones.r.text << ones.r.out;
    ASSERT_EQ(ones.macros.size(), 4u);
    for (size_t m = 0; m < 4; ++m) {
      EXPECT_EQ(ones.macros[m].Gammas, plain.macros[m].Gammas) << m;
      EXPECT_EQ(ones.macros[m].Tau, plain.macros[m].Tau) << m;
      EXPECT_EQ(ones.macros[m].Omega, plain.macros[m].Omega) << m;
      EXPECT_EQ(ones.macros[m].Delta, plain.macros[m].Delta) << m;
      EXPECT_EQ(ones.macros[m].Sigma2, plain.macros[m].Sigma2) << m;
    }
  }
  {
    // The two fits stop at their own iterations (their likelihoods differ by a constant).
    SCOPED_TRACE("constant weight, linear model");
    const std::string cmd =
        "NUMIT:5000\nSTOPMICRO:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n"
        "level2:INTRCPT1=INTRCPT2+SES+random\nROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nROWCOL:SES=THETA\n"
        "level2:X1=INTRCPT2\nROWCOL:INTRCPT2=THETA\n";
    const vztest::MdmLayout lin = vzfit::lineardata();
    const MacroRun one = runmacros(lin, cmd);
    const MacroRun c = runmacros(vzfit::addlevel1(lin, "WT", [](size_t) { return 2.5; }), cmd, weighton);
    ASSERT_EQ(one.r.code, -1) << one.r.text << one.r.out;
    ASSERT_EQ(c.r.code, -1) << c.r.text << c.r.out;
    ASSERT_EQ(one.macros.size(), 1u);
    ASSERT_EQ(c.macros.size(), 1u);
    const veqzuk::EstimationState &a = one.macros[0], &b = c.macros[0];
    for (size_t k = 0; k < 3; ++k) EXPECT_NEAR(b.Gammas[k], a.Gammas[k], 1e-6) << k;
    EXPECT_NEAR(b.Tau[0], a.Tau[0], 1e-6 * a.Tau[0]);
    EXPECT_NEAR(b.Omega[0], a.Omega[0], 1e-6 * a.Omega[0]);
    EXPECT_NEAR(b.Delta[0], a.Delta[0], 1e-6 * a.Delta[0]);
    EXPECT_NEAR(b.Sigma2, 2.5 * a.Sigma2, 1e-6 * a.Sigma2);
  }
  {
    SCOPED_TRACE("varying weights");
    const auto want = readref("pql_bw.ref");
    ASSERT_EQ(want.size(), 40u);
    const MacroRun w = runmacros(vzfit::addlevel1(bern, "WT", designweight), pqlcmd("BERNOULLI", kFourMacros), weighton);
    ASSERT_EQ(w.r.code, -1) << w.r.text << w.r.out;
    ASSERT_EQ(w.macros.size(), 4u);
    for (int m = 1; m <= 4; ++m) expectmacro(w.macros[static_cast<size_t>(m - 1)], want, m, 1e-4);
  }
  {
    SCOPED_TRACE("a negative weight");
    const MacroRun neg = runmacros(vzfit::addlevel1(bern, "WT", [](size_t i) { return i == 17 ? -1.0 : 1.0; }),
                                   pqlcmd("BERNOULLI", kFourMacros), weighton);
    EXPECT_EQ(neg.r.code, 100);
    EXPECT_NE(neg.r.out.find("Level-1 weights must not be negative!"), std::string::npos) << neg.r.out;
  }
}

// With a design weight the level-1 file of a non-linear run carries the weight after the
// working records' values, under its own name.
TEST_F(PqlFit, LevelOneFileOfAWeightedRunCarriesTheDesignWeight) {
  const MacroRun run = runmacros(vzfit::addlevel1(vzfit::lineardata(-2e300, "pql_b.dat"), "WT", designweight),
                                 pqlcmd("BERNOULLI", "NUMIT:200\nMACROIT:2\n",
                                        "RESFILTYPE:STATA\nRESFIL1:Y/WT///\nRESFIL1NAME:l1.dta\n"
                                        "RESFIL2:N\nRESROW:N\nRESCOL:N\n"),
                                 [] {
                                   driverlists();
                                   veqzuk::options.l1weightvar = 3;
                                 });
  ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
  veqzuk::writefitresidfiles(run.result);
  const Dta dta = readdta("l1.dta");
  std::remove("l1.dta");
  EXPECT_EQ(dta.names, (std::vector<std::string>{"L2ID", "ROWID", "COLID", "L1RESID", "FITVAL", "SIGMA", "Y", "X1", "WT", "SES"}));
  ASSERT_EQ(dta.cols.count("WT"), 1u);
  ASSERT_EQ(dta.cols.at("WT").size(), 389u);
  for (size_t i = 0; i < 389; ++i) EXPECT_EQ(dta.cols.at("WT")[i], designweight(i)) << i;
}


// One column makes the model nested (units in rows), which MASS::glmmPQL fits: veqzuk's macro
// iterations reach the fixed point of glmmPQL's iteration (tools/veqzuk/pqlnested.R) to 1e-4.
// The column variance, confounded with the intercept, has its maximum at 0, which EM approaches
// like 1/t over all micro iterations: 30 macro iterations of at most 1000 bring it to 5e-6 and
// every estimate to within 1e-5 of glmmPQL's.
TEST_F(PqlFit, OneColumnReachesTheGlmmPqlFixedPoint) {
  const auto want = readref("pql_nest.ref");
  ASSERT_EQ(want.size(), 9u);
  const MacroRun run = runmacros(vzfit::lineardata(-2e300, "pql_nest.dat"),
                                 pqlcmd("BERNOULLI", "NUMIT:1000\nSTOPMICRO:0.0000000001\nMACROIT:30\nSTOPMACRO:0.0000001\n"));
  ASSERT_EQ(run.r.code, -1) << run.r.text << run.r.out;
  ASSERT_EQ(run.macros.size(), 30u);
  const veqzuk::EstimationState& e = run.macros.back();
  auto se = [&](size_t a) { return std::sqrt(e.GammaCov[a * 3 + a] * e.Sigma2); };
  const std::map<std::string, double> got{{"g0", e.Gammas[0]}, {"g1", e.Gammas[1]}, {"g2", e.Gammas[2]},
                                          {"se0", se(0)},      {"se1", se(1)},      {"se2", se(2)},
                                          {"sigma2", e.Sigma2}, {"tau", e.Tau[0]},  {"omega", e.Omega[0]}};
  for (const auto& [n, g] : got) {
    const double w = want.at(n);
    EXPECT_NEAR(g, w, 1e-4 * std::max(1.0, std::fabs(w))) << n;
  }
  EXPECT_LT(e.Delta[0], 1e-4);
}

}  // namespace
