// veq3 fits Bernoulli, binomial and Poisson outcomes by penalized quasi-likelihood from raw files,
// as a user runs it: the unit-specific estimates of tauvc.dat and gamvcus.dat against an R
// implementation of the same macro iterations with the dispersion fixed at 1, and against the
// working model of MASS::glmmPQL when it is estimated (tools/veq3/veq3_pql_fixtures.R); the
// listings of the phases (goldens) and the variance-covariance files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"
#include "veq3support.h"

using e2e::binpath;
using e2e::exists;
using e2e::filenumbers;
using e2e::readfile;
using e2e::rel;
using e2e::runprog;
using e2e::writefile;

namespace {

e2e::ProgResult veq3(const e2e::WorkDir& w, std::vector<std::string> args) {
  return e2e::runveq3(w, std::move(args), 120);
}

// Raw files and the MDM file pql.mdm from a fixture with columns l3, l2, y, n, x, w2, z3; first,
// when given, may change the outcome and the trials of the first record.
using FirstEdit = void (*)(double& y, double& n);
void buildmdm(const e2e::WorkDir& w, const std::string& fixture, FirstEdit first = nullptr) {
  std::vector<std::vector<double>> rows = e2e::readcsv("veq3/" + fixture + ".csv");
  if (first && !rows.empty()) first(rows[0][2], rows[0][3]);
  const e2e::RawLevels r = e2e::rawlevels(rows, {{2, "Y"}, {3, "N"}, {4, "X"}}, {{5, "W2"}}, {{6, "Z3"}});
  e2e::makemdm3(w, r.l1, r.l2, r.l3,
                "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                "numl1var:3\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,3F10.4)\nl2format:(A4,A4,F10.4)\n"
                "l3format:(A4,F10.4)\nl1missing:n\nmdmname:pql.mdm\n*begin l1vars\nY\nN\nX\n*end l1vars\n"
                "*begin l2vars\nW2\n*end l2vars\n*begin l3vars\nZ3\n*end l3vars\n");
}

// The model of the fixtures: Y on X with W2 at level 2 and Z3 at level 3, a random intercept at
// levels 2 and 3 and, with slope, a random X coefficient at level 2.
std::string command(const std::string& nonlin, bool slope, const std::string& extra) {
  return "NONLIN:" + nonlin + "\nMACROIT:300\nMICROIT:5000\nSTOPMICRO:0.0000000001\nSTOPMACRO:0.0000001\n" + extra +
         "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\n"
         "LEVEL3:W2=INTRCPT3/\nLEVEL2:X=INTRCPT2" +
         (slope ? "+RANDOM" : "") +
         "/\nLEVEL3:INTRCPT2=INTRCPT3/\n"
         "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\nCONSTRAIN:N\nLVR-BETA:N\nTITLE:pql\n";
}

struct Fit {
  std::vector<double> gamma, se, taupi, taubeta;
  double sigma2 = 0.0;
};

// The unit-specific estimates of the run's files: gamvcus.dat (gammas, covariance) and tauvc.dat
// (TauPi rows and TauBeta rows first, sigma2 last).
Fit readfit(const e2e::WorkDir& w, int F, int P, int Q) {
  Fit f;
  std::vector<double> g = filenumbers(w.path("gamvcus.dat"));
  EXPECT_EQ(g.size(), static_cast<size_t>(F + F * F));
  if (g.size() != static_cast<size_t>(F + F * F)) return f;
  f.gamma.assign(g.begin(), g.begin() + F);
  for (int i = 0; i < F; ++i) f.se.push_back(std::sqrt(g[F + i * F + i]));
  // TauPi rows, TauBeta rows, the rows of the inverse information of the packed taus, sigma2.
  std::vector<double> t = filenumbers(w.path("tauvc.dat"));
  const int R = P * (P + 1) / 2 + Q * (Q + 1) / 2;
  EXPECT_EQ(t.size(), static_cast<size_t>(P * P + Q * Q + R * R + 1));
  if (t.size() != static_cast<size_t>(P * P + Q * Q + R * R + 1)) return f;
  for (int i = 0; i < P; ++i)
    for (int j = 0; j <= i; ++j) f.taupi.push_back(t[i * P + j]);
  for (int i = 0; i < Q; ++i)
    for (int j = 0; j <= i; ++j) f.taubeta.push_back(t[P * P + i * Q + j]);
  f.sigma2 = t.back();
  return f;
}

void compare(const Fit& f, const std::string& ref, double tol) {
  auto r = e2e::readrefs("veq3/" + ref);
  auto same = [&](const char* key, const std::vector<double>& got) {
    const std::vector<double>& want = r[key];
    ASSERT_EQ(got.size(), want.size()) << ref << " " << key;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_LT(rel(got[i], want[i]), tol) << ref << " " << key << i << ": " << got[i] << " " << want[i];
  };
  same("gamma", f.gamma);
  same("se", f.se);
  same("taupi", f.taupi);
  same("taubeta", f.taubeta);
  EXPECT_LT(rel(f.sigma2, r["sigma2"][0]), tol) << ref << " sigma2";
}

struct Case {
  const char* fixture;
  const char* nonlin;
  bool slope;
  bool fixed;
  const char* ref;
};

class Veq3Pql : public ::testing::TestWithParam<Case> {};

TEST_P(Veq3Pql, UnitSpecificEstimatesAgreeWithR) {
  const Case& c = GetParam();
  e2e::WorkDir w;
  buildmdm(w, c.fixture);
  const std::string extra = std::string("PRINTVARIANCE-COVARIANCE:Y\nFIXSIGMA2:") + (c.fixed ? "1\n" : "N\n") +
                            "FULLOUTPUT:N\nOUTPUT:pql.lis\n";
  writefile(w.path("pql.veq"), command(c.nonlin, c.slope, extra));
  auto r = veq3(w, {"pql.mdm", "pql.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const int P = c.slope ? 2 : 1;
  compare(readfit(w, 4, P, 1), c.ref, 1e-3);
  for (const char* f : {"gamvcpa.dat", "gamvcpar.dat"}) EXPECT_TRUE(exists(w.path(f))) << f;
}

INSTANTIATE_TEST_SUITE_P(Fits, Veq3Pql,
                         ::testing::Values(Case{"pql3_bern", "BERNOULLI", true, true, "pql3_bern.ref"},
                                           Case{"pql3_binom", "BINOMIAL,N", false, true, "pql3_binom.ref"},
                                           Case{"pql3_pois", "POISSON,N", false, true, "pql3_pois.ref"},
                                           Case{"pql3_bern", "BERNOULLI", true, false, "pql3_bern_od.ref"},
                                           Case{"pql3_pois", "POISSON,N", false, false, "pql3_pois_od.ref"}),
                         [](const auto& info) {
                           return std::string(info.param.ref).substr(0, std::string(info.param.ref).size() - 4);
                         });

// The listings of a Bernoulli run (unit-specific and population-average results with odds ratios)
// and of a Poisson run with exposure (event-rate ratios), text and HTML.
TEST(Veq3PqlListing, BernoulliAndPoissonGoldens) {
  struct Run {
    const char* fixture;
    const char* nonlin;
    bool slope;
    const char* golden;
  };
  const Run runs[] = {{"pql3_bern", "BERNOULLI", true, "pql3_bern"}, {"pql3_pois", "POISSON,N", false, "pql3_pois"}};
  for (const Run& run : runs) {
    e2e::WorkDir w;
    buildmdm(w, run.fixture);
    for (const char* ext : {"lis", "html"}) {
      const std::string out = std::string("pql.") + ext;
      writefile(w.path("pql.veq"), "NONLIN:" + std::string(run.nonlin) +
                                       "\nMACROIT:50\nMICROIT:200\nFIXSIGMA2:1\nPRINTVARIANCE-COVARIANCE:Y\n"
                                       "FULLOUTPUT:N\nOUTPUT:" + out + "\n" +
                                       command(run.nonlin, run.slope, "").substr(command(run.nonlin, run.slope, "").find("LEVEL1:")));
      auto r = veq3(w, {"pql.mdm", "pql.veq"});
      ASSERT_EQ(r.exitcode, 0) << r.out;
      veqtest::comparegolden(readfile(w.path(out)), "veq3/golden/" + std::string(run.golden) + "." + ext);
    }
    veqtest::comparegolden(readfile(w.path("gamvcpa.dat")), "veq3/golden/" + std::string(run.golden) + "_gamvcpa.dat");
  }
}

// W2 and Z3 held equal (CONSTRAIN:0,1,1,0): in every odds-ratio table, unit-specific and
// population-average (model-based and robust), the kept gamma G001 carries the "*" and the table
// ends with the note on constrained gammas; the other rows carry none.
TEST(Veq3PqlListing, OddsRatioTablesMarkTheConstrainedGammas) {
  e2e::WorkDir w;
  buildmdm(w, "pql3_bern");
  std::string cmd = command("BERNOULLI", false, "");
  cmd = "NONLIN:BERNOULLI\nMACROIT:50\nMICROIT:200\nFIXSIGMA2:1\nFULLOUTPUT:N\n" + cmd.substr(cmd.find("LEVEL1:"));
  cmd.replace(cmd.find("CONSTRAIN:N"), 11, "CONSTRAIN:0,1,1,0");
  const std::string note = " The \"*\" gammas have been constrained.  See the table on the header page.";
  for (const char* out : {"c.lis", "c.html"}) {
    SCOPED_TRACE(out);
    const bool html = std::string(out) == "c.html";
    writefile(w.path("c.veq"), cmd + "OUTPUT:" + out + "\n");
    auto r = veq3(w, {"pql.mdm", "c.veq"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    const std::string lis = readfile(w.path(out));
    const std::string head = html ? "&nbsp;Odds<br>Ratio</td>" : "Odds           Confidence\n";
    const std::string end = html ? "</tbody></table>\n" + note + "<br>\n" : std::string(" ") + std::string(70, '-') + "\n" + note + "\n";
    int tables = 0;
    for (size_t p = lis.find(head); p != std::string::npos; p = lis.find(head, p + 1)) {
      ++tables;
      const size_t e = lis.find(html ? "</tbody></table>\n" : std::string(" ") + std::string(70, '-') + "\n", p + head.size() + 80);
      ASSERT_NE(e, std::string::npos);
      EXPECT_EQ(lis.compare(e, end.size(), end), 0) << lis.substr(p, e - p + end.size());
      const std::string table = lis.substr(p, e - p);
      if (html) {
        EXPECT_NE(table.find("<i>001</i></small></sub>*</td>"), std::string::npos) << table;
        EXPECT_EQ(table.find("*</td>"), table.rfind("*</td>")) << table;
      } else {
        EXPECT_NE(table.find("            Z3, G001*       0."), std::string::npos) << table;
        EXPECT_NE(table.find("      INTRCPT3, G000  "), std::string::npos) << table;
        EXPECT_NE(table.find("      INTRCPT3, G100  "), std::string::npos) << table;
      }
    }
    EXPECT_EQ(tables, 4) << lis;
  }
}

// The first pass with full output shows the linear fit of the outcome; with MACROIT:2 and ",N" the
// limit is reached after one unit-specific pass: the warning, then the population-average pass.
TEST(Veq3PqlListing, MacroLimitWarnsOnceAndStillRunsThePopulationAveragePass) {
  e2e::WorkDir w;
  buildmdm(w, "pql3_bern");
  writefile(w.path("pql.veq"),
            "NONLIN:BERNOULLI\nMACROIT:2,N\nMICROIT:200\nFIXSIGMA2:1\nPOPAVIT:3\nPRINTVARIANCE-COVARIANCE:Y\n"
            "FULLOUTPUT:Y\nOUTPUT:pql.lis\n" +
                command("BERNOULLI", true, "").substr(command("BERNOULLI", true, "").find("LEVEL1:")));
  auto r = veq3(w, {"pql.mdm", "pql.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string lis = readfile(w.path("pql.lis"));
  auto count = [&](const std::string& s) {
    size_t n = 0;
    for (size_t p = lis.find(s); p != std::string::npos; p = lis.find(s, p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("WARNING: the macro iterations were stopped prior to convergence."), 1u) << lis;
  EXPECT_EQ(count("RESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION"), 1u);
  EXPECT_EQ(count("(macro iteration 2)"), 1u);
  EXPECT_EQ(count("RESULTS FOR POPULATION-AVERAGE MODEL"), 1u);
  EXPECT_LT(lis.find("(macro iteration 2)"), lis.find("RESULTS FOR POPULATION-AVERAGE MODEL"));
  EXPECT_NE(r.out.find("MACRO ITERATION 3"), std::string::npos);
  EXPECT_EQ(r.out.find("MACRO ITERATION 4"), std::string::npos);
  // POPAVIT:3 runs as 1: one population-average pass that writes every file its note names.
  for (const char* f : {"tauvc.dat", "gamvcus.dat", "gamvcpa.dat", "gamvcpar.dat"}) EXPECT_TRUE(exists(w.path(f))) << f;
  EXPECT_NE(lis.find("gamvcpar.dat, containing the robust population average variance-covariance"), std::string::npos);
}

// LAPLACE: after the unit-specific phase (tools/veq3/veq3_laplace6_fixtures.R, small level-2 units with
// large variances): the Laplace-6 iterations run from the PQL estimates; their variance components
// lie nearer to the maximiser of the marginal likelihood than glmer's Laplace ones, as the
// engine's own from the reference start do; the listing holds the unit-specific, Laplace-6 and
// population-average results in that order, and the files of both phases are written.
// The MDM file l6.mdm from an engine fixture with columns l3, l2, y, m, x, w (W at level 2).
void buildenginemdm(const e2e::WorkDir& w, const std::string& fixture) {
  const e2e::RawLevels r =
      e2e::rawlevels(e2e::readcsv("veq3/" + fixture + ".csv"), {{2, "Y"}, {3, "M"}, {4, "X"}}, {{5, "W"}}, {{-1, "Z3"}});
  e2e::makemdm3(w, r.l1, r.l2, r.l3,
                "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
                "numl1var:3\nnuml2var:1\nnuml3var:1\nl1format:(A4,A4,3F10.4)\nl2format:(A4,A4,F10.4)\n"
                "l3format:(A4,F10.4)\nl1missing:n\nmdmname:l6.mdm\n*begin l1vars\nY\nM\nX\n*end l1vars\n"
                "*begin l2vars\nW\n*end l2vars\n*begin l3vars\nZ3\n*end l3vars\n");
}

// The engines' model: random intercepts at levels 2 and 3, X at level 1, W at level 2.
std::string enginemodel(const std::string& head) {
  return head +
         "PRINTVARIANCE-COVARIANCE:Y\nFULLOUTPUT:N\nOUTPUT:l6.lis\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
         "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL3:W=INTRCPT3/\n"
         "LEVEL2:X=INTRCPT2/\nLEVEL3:INTRCPT2=INTRCPT3/\nLEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nHYPOTH:n\n"
         "CONSTRAIN:N\nLVR-BETA:N\nTITLE:l6\n";
}

TEST(Veq3PqlListing, LaplaceSixAfterTheUnitSpecificPhase) {
  e2e::WorkDir w;
  buildenginemdm(w, "lap6_small");
  writefile(w.path("l6.veq"), enginemodel("NONLIN:BERNOULLI\nMACROIT:100\nMICROIT:500\nLAPLACE:Y,50\nSTOPMACRO:0.000001\n"));
  auto r = veq3(w, {"l6.mdm", "l6.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // theta: tau(pi), tau(beta), then the gammas of INTRCPT1, X and W.
  auto ref = e2e::readrefs("veq3/lap6_small.ref");
  const std::vector<double> t = filenumbers(w.path("tauvcl6.dat"));
  const std::vector<double> g = filenumbers(w.path("gamvcl6.dat"));
  ASSERT_EQ(t.size(), 6u);
  ASSERT_EQ(g.size(), 12u);
  const auto& best = ref["thetamax"];
  const auto& glmer = ref["glmertheta"];
  EXPECT_LT(std::fabs(t[0] - best[0]), std::fabs(glmer[0] - best[0])) << t[0];
  EXPECT_LT(std::fabs(t[1] - best[1]), std::fabs(glmer[1] - best[1])) << t[1];
  EXPECT_LT(std::fabs(g[0] - best[2]), 0.05);
  EXPECT_LT(std::fabs(g[2] - best[3]), 0.05);
  EXPECT_LT(std::fabs(g[1] - best[4]), 0.05);
  const std::string lis = readfile(w.path("l6.lis"));
  const size_t us = lis.find("Unit-Specific Model, PQL Estimation");
  const size_t l6 = lis.find("LINK FUNCTION: Laplace Model");
  const size_t fit = lis.find(" Statistics for the current model");
  const size_t pa = lis.find("RESULTS FOR POPULATION-AVERAGE MODEL");
  ASSERT_NE(us, std::string::npos) << lis;
  ASSERT_NE(l6, std::string::npos) << lis;
  EXPECT_LT(us, l6);
  EXPECT_LT(l6, fit);
  EXPECT_LT(fit, pa);
  EXPECT_NE(lis.find("gamvcl6.dat, containing the Laplace variance-covariance matrix of gamma"), std::string::npos);
  for (const char* f : {"tauvc.dat", "gamvcus.dat", "gamvcpa.dat", "gamvcpar.dat"}) EXPECT_TRUE(exists(w.path(f))) << f;
}

// AGQ: after the unit-specific phase, from the PQL estimates, for a Bernoulli, a binomial (trials)
// and a Poisson (exposure) outcome: the maximiser of the marginal likelihood of
// tools/veq3/veq3_agq_fixtures.R (product rules with enough points that more change nothing) and its
// standard errors, with the points and tolerances of the engine's own tests (50 trials a record
// and 12 level-3 units: 30 points a dimension).
TEST(Veq3PqlListing, QuadratureAfterTheUnitSpecificPhase) {
  struct Case {
    const char* fixture;
    const char* nonlin;
    int points;
    double tol;
  };
  for (const Case& c : {Case{"agq_ri_bern", "BERNOULLI", 20, 1e-3}, Case{"agq_ri_binom", "BINOMIAL,M", 20, 1e-3},
                        Case{"agq_ri_pois", "POISSON,M", 20, 1e-3}, Case{"agq_ri_binom50", "BINOMIAL,M", 30, 1e-3}}) {
    e2e::WorkDir w;
    buildenginemdm(w, c.fixture);
    writefile(w.path("l6.veq"), enginemodel("NONLIN:" + std::string(c.nonlin) +
                                            "\nMACROIT:100\nMICROIT:500\nAGQ:Y,100," + std::to_string(c.points) +
                                            "\nSTOPMACRO:0.000001\n"));
    auto r = veq3(w, {"l6.mdm", "l6.veq"});
    ASSERT_EQ(r.exitcode, 0) << c.fixture << r.out;
    auto ref = e2e::readrefs("veq3/" + std::string(c.fixture) + ".ref");
    const std::vector<double> t = filenumbers(w.path("tauvcagq.dat"));
    const std::vector<double> g = filenumbers(w.path("gamvcagq.dat"));
    ASSERT_EQ(t.size(), 6u) << c.fixture;
    ASSERT_EQ(g.size(), 12u) << c.fixture;
    // theta: tau(pi), tau(beta), then the gammas of INTRCPT1, X and W; the files list INTRCPT1, W, X.
    const std::vector<double> got = {t[0], t[1], g[0], g[2], g[1]};
    const std::vector<double> se = {std::sqrt(t[2]), std::sqrt(t[5]), std::sqrt(g[3]), std::sqrt(g[3 + 8]),
                                    std::sqrt(g[3 + 4])};
    const auto& want = ref["thetamax"];
    const auto& wantse = ref["se"];
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_LT(rel(got[i], want[i]), c.tol) << c.fixture << " theta " << i << ": " << got[i] << " " << want[i];
      EXPECT_LT(rel(se[i], wantse[i]), 1e-2) << c.fixture << " se " << i << ": " << se[i] << " " << wantse[i];
    }
    EXPECT_NE(readfile(w.path("l6.lis")).find(" Statistics for the current model"), std::string::npos);
  }
}

// A quadrature that ends without estimates leaves its message in the listing, before the
// population-average results, and the run goes on to exit 0: one point a dimension puts every
// posterior covariance at 0, and the second iteration cannot place its rules.
TEST(Veq3PqlListing, QuadratureFailureStaysInTheListing) {
  e2e::WorkDir w;
  buildenginemdm(w, "agq_ri_bern");
  writefile(w.path("l6.veq"), enginemodel("NONLIN:BERNOULLI\nMACROIT:100\nMICROIT:500\nAGQ:Y,100,1\n"));
  auto r = veq3(w, {"l6.mdm", "l6.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("Unable to compute AGQ T(hat)("), std::string::npos) << r.out;
  const std::string lis = readfile(w.path("l6.lis"));
  const size_t msg = lis.find("Unable to compute AGQ T(hat)(");
  ASSERT_NE(msg, std::string::npos) << lis;
  EXPECT_LT(msg, lis.find("RESULTS FOR POPULATION-AVERAGE MODEL"));
  EXPECT_EQ(lis.find("ADAPTIVE GAUSSIAN QUADRATURE"), std::string::npos);
  EXPECT_FALSE(exists(w.path("tauvcagq.dat")));
}

TEST(Veq3PqlListing, EnginesAndOutcomeErrorsEndWithCode100) {
  struct Case {
    const char* fixture;
    FirstEdit first;
    const char* nonlin;
    const char* extra;
    const char* message;
  };
  const Case cases[] = {
      {"pql3_pois", nullptr, "BINOMIAL,N", "", "must be less than or equal to the number of trials"},
      {"pql3_pois", nullptr, "BERNOULLI", "", "\nThe outcome variable must take on values between 0 and 1.\n"},
      {"pql3_bern", [](double& y, double&) { y = 2.0; }, "BERNOULLI", "",
       "\nPlease check your data.  The outcome variable Y must be between 0 and 1.\n"},
      {"pql3_bern", [](double&, double& n) { n = 0.0; }, "BINOMIAL,N", "", "must be greater than 0.0\n"},
  };
  for (const Case& c : cases) {
    e2e::WorkDir w;
    buildmdm(w, c.fixture, c.first);
    writefile(w.path("pql.veq"), "NONLIN:" + std::string(c.nonlin) + "\nMACROIT:5\nMICROIT:20\n" + c.extra +
                                     "OUTPUT:pql.lis\n" +
                                     command("BERNOULLI", false, "").substr(command("BERNOULLI", false, "").find("LEVEL1:")));
    auto r = veq3(w, {"pql.mdm", "pql.veq"});
    EXPECT_EQ(r.exitcode, 100) << c.nonlin << r.out;
    const std::string all = r.out + readfile(w.path("pql.lis"));
    EXPECT_NE(all.find(c.message), std::string::npos) << c.nonlin << all;
  }
}

}  // namespace
