// veq4 from raw ASCII files to the fitted model: the MDM build from a template, the analysis, the
// iteration messages of the listing, the iteration limit, and the starting-values file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

const std::string kFit = std::string(VEQ_TEST_DATA) + "/veq4/fit/";

e2e::ProgResult runveq4(const e2e::WorkDir& w, const std::vector<std::string>& args) {
  std::vector<std::string> argv{e2e::binpath("veq4"), "-nowait"};
  argv.insert(argv.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 30;
  return e2e::runprog(argv, o);
}

// The raw files built into fit.mdm in w, and the model lines of the fixture's command file.
std::string buildfit(const e2e::WorkDir& w) {
  for (const char* f : {"fit1.dat", "fit2.dat", "fit3.dat", "fit4.dat", "fit.mdmt"})
    e2e::writefile(w.path(f), e2e::readfile(kFit + f));
  const e2e::ProgResult b = runveq4(w, {"-r", "fit.mdmt"});
  EXPECT_EQ(b.exitcode, 0) << b.out;
  std::string model;
  const std::string cmd = e2e::readfile(kFit + "fit.veq");
  for (size_t at = 0; at < cmd.size();) {
    const size_t end = cmd.find('\n', at);
    const std::string line = cmd.substr(at, end - at);
    if (line.rfind("LEVEL", 0) == 0) model += line + "\n";
    at = end == std::string::npos ? cmd.size() : end + 1;
  }
  return model;
}

TEST(Veq4FitE2e, RawDataToConvergedListing) {
  e2e::WorkDir w;
  const std::string model = buildfit(w);
  e2e::writefile(w.path("m.veq"), "NUMIT:500\nOUTPUT:out.txt\nSTARTVALS:sv.dat\n" + model);
  const e2e::ProgResult r = runveq4(w, {"fit.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("l2r 0, newj 240\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Starting values computed.  Iterations begun.\n"), std::string::npos) << r.out;
  const std::string listing = e2e::readfile(w.path("out.txt"));
  for (const char* part : {"\n\n Least Squares Estimates\n -----------------------\n\n sigma^2 = ",
                           " For starting values, data from 1469 level-1, 240 level-2, 48 level-3\n and 12 level-4 records were used\n",
                           "\n\n\n STARTING VALUES\n ---------------\n sigma^2(0) = ",
                           "\nIterations stopped due to small change in likelihood function\n\f******* ITERATION ",
                           " sigma^2 =      2.24779\n", " = -2.949021E+03\n"})
    EXPECT_NE(listing.find(part), std::string::npos) << part << "\n" << listing;
  EXPECT_EQ(listing.find("nan"), std::string::npos);
  const std::string sv = e2e::readfile(w.path("sv.dat"));
  EXPECT_EQ(sv.rfind("#SIGMA2\n     2.24779\n#TAUPI\n", 0), 0u) << sv;

  // The same run in HTML: the final heading names the iteration.
  e2e::writefile(w.path("h.veq"), "NUMIT:500\nOUTPUT:out.html\n" + model);
  const e2e::ProgResult h = runveq4(w, {"fit.mdm", "h.veq"});
  ASSERT_EQ(h.exitcode, 0) << h.out;
  const std::string page = e2e::readfile(w.path("out.html"));
  EXPECT_NE(page.find("<h2>Least Squares Estimates</h2>"), std::string::npos);
  EXPECT_NE(page.find("<h2>Final Results - Iteration "), std::string::npos);
  EXPECT_NE(page.find("<b>Iterations stopped due to small change in likelihood function</b><br>\n<br>\n"),
            std::string::npos);
}

TEST(Veq4FitE2e, IterationLimitWithoutQuestion) {
  e2e::WorkDir w;
  const std::string model = buildfit(w);
  e2e::writefile(w.path("m.veq"), "NUMIT:3,N\nOUTPUT:out.txt\n" + model);
  const e2e::ProgResult r = runveq4(w, {"fit.mdm", "m.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(r.out.find("Do you want to continue"), std::string::npos) << r.out;
  const std::string listing = e2e::readfile(w.path("out.txt"));
  EXPECT_NE(listing.find("\nWARNING: the iterations were stopped prior to convergence.\nYou may want to re-run the "
                         "analysis with a higher number of iterations.\n\f******* ITERATION 3 *******\n"),
            std::string::npos)
      << listing;
}

// The values of lmer_expected.txt by name.
std::map<std::string, double> lme4values() {
  std::istringstream in(e2e::readfile(kFit + "lmer_expected.txt"));
  std::map<std::string, double> v;
  std::string key;
  double x = 0.0;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream l(line);
    if (!line.empty() && line[0] != '#' && (l >> key >> x)) v[key] = x;
  }
  return v;
}

// The number after the first occurrence of key in text, 1e300 when key is missing.
double after(const std::string& text, const std::string& key, size_t from = 0) {
  const size_t at = text.find(key, from);
  if (at == std::string::npos) return 1e300;
  return std::strtod(text.c_str() + at + key.size(), nullptr);
}

// A command file without an iteration limit never fits nothing: a batch run ends with code 100
// naming the keyword (MICROIT: once the run is non-linear), before any listing is written; the
// same command file with the limit reproduces lme4 to the printed digits.
TEST(Veq4FitE2e, MissingIterationLimitEndsTheBatchRunAndTheLimitFitsLikeLme4) {
  e2e::WorkDir w;
  const std::string model = buildfit(w);
  struct Case {
    const char* head;
    const char* keyword;
  };
  for (const Case& c : {Case{"", "NUMIT:"}, Case{"NONLIN:N\n", "NUMIT:"},
                        Case{"NONLIN:BERNOULLI\nMACROIT:5\n", "MICROIT:"}}) {
    SCOPED_TRACE(c.head);
    e2e::writefile(w.path("m.veq"), std::string(c.head) + "STOPVAL:0.0000010000\nOUTPUT:out.txt\n" + model);
    const e2e::ProgResult r = runveq4(w, {"fit.mdm", "m.veq"});
    EXPECT_EQ(r.exitcode, 100) << r.out;
    EXPECT_NE(r.out.find(std::string(c.keyword) + " not given and no console input"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Iterations begun"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(w.path("out.txt")));
  }

  // A console user is asked instead and the run goes on with the answer.
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.input = "0\n3\n";
  o.timeout = 30;
  e2e::writefile(w.path("m.veq"), "OUTPUT:ask.txt\n" + model);
  const e2e::ProgResult a = e2e::runprog({e2e::binpath("veq4"), "-nowait", "fit.mdm", "m.veq"}, o);
  ASSERT_EQ(a.exitcode, 0) << a.out;
  EXPECT_NE(e2e::readfile(w.path("ask.txt")).find("  The maximum number of iterations = 3\n"), std::string::npos);

  // The fixture's own command file gives NUMIT:5000.
  e2e::writefile(w.path("fit.veq"), e2e::readfile(kFit + "fit.veq"));
  const e2e::ProgResult r = runveq4(w, {"fit.mdm", "fit.veq"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string listing = e2e::readfile(w.path("fit.txt"));
  const std::map<std::string, double> e = lme4values();
  const size_t fin = listing.find(" Final estimation of fixed effects");
  ASSERT_NE(fin, std::string::npos) << listing;
  const char* const terms[] = {"INTRCPT4, D(0,0,0,0)", "V, D(0,0,0,1)", "INTRCPT4, D(0,0,1,0)", "INTRCPT4, D(0,1,0,0)",
                               "INTRCPT4, D(1,0,0,0)", "V, D(1,0,0,1)", "INTRCPT4, D(1,1,0,0)"};
  size_t at = fin;
  for (int g = 0; g < 7; ++g) {
    // Coefficient and standard error printed with six decimals.
    at = listing.find(terms[g], at);
    ASSERT_NE(at, std::string::npos) << terms[g];
    std::istringstream row(listing.substr(at + std::string(terms[g]).size()));
    double coef = 0.0, se = 0.0;
    row >> coef >> se;
    EXPECT_NEAR(coef, e.at("gammas" + std::to_string(g + 1)), 1.5e-6) << terms[g];
    EXPECT_NEAR(se, e.at("se" + std::to_string(g + 1)), 1.5e-6) << terms[g];
  }
  // Variance components with five decimals.
  const size_t last = listing.rfind(" sigma^2 = ");
  EXPECT_NEAR(after(listing, " sigma^2 = ", last), e.at("sigma2"), 1.5e-5);
  EXPECT_NEAR(after(listing, " INTRCPT1,P0 ", last), e.at("taupi1"), 1.5e-5);
  EXPECT_NEAR(after(listing, "        X,P1 ", last), e.at("taupi2"), 1.5e-5);
  EXPECT_NEAR(after(listing, "INTRCPT2,B00 \n", last), e.at("taubeta"), 1.5e-5);
  EXPECT_NEAR(after(listing, "INTRCPT3,G000 \n", last), e.at("taugamma"), 1.5e-5);
  // The deviance takes 2 pi as 6.2831852: below lme4's by N1 ln(2 pi / 6.2831852), 2.5e-5 here.
  const double shift = 1469.0 * std::log(2.0 * M_PI / 6.2831852);
  EXPECT_NEAR(after(listing, " Deviance                       = "), e.at("deviance") - shift, 1.5e-6);
}

// The whole report of two models, as a user reads it: the fixture's model in text with every
// block (FULLOUTPUT:Y), and a smaller model with a fixed level-4 slope, hypothesis tests and a
// model comparison in HTML. Set VEQ_UPDATE_GOLDEN=1 to rewrite them after a deliberate change.
TEST(Veq4FitE2e, WholeReportsMatchTheirGoldens) {
  e2e::WorkDir w;
  const std::string model = buildfit(w);
  e2e::writefile(w.path("a.veq"), "NUMIT:500\nFULLOUTPUT:Y\nTITLE:four levels, full output\nOUTPUT:a.txt\n" + model);
  const e2e::ProgResult a = runveq4(w, {"fit.mdm", "a.veq"});
  ASSERT_EQ(a.exitcode, 0) << a.out;
  veqtest::comparegolden(e2e::readfile(w.path("a.txt")), "veq4/golden/report_full.txt");

  e2e::writefile(w.path("b.veq"),
                 "NUMIT:500\nFULLOUTPUT:N\nOUTPUT:b.html\nDEVIANCE:5950.5\nDF:9\n"
                 "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+W+RANDOM\n"
                 "LEVEL4:INTRCPT3=INTRCPT4+V+RANDOM\nLEVEL4:W=INTRCPT4\nLEVEL3:Z=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
                 "LEVEL2:X=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
                 "GAMMA1:0,1,0,0,0\nGAMMA1:0,0,1,0,0\nGAMMA2:0,0,0,1,-1\n");
  const e2e::ProgResult b = runveq4(w, {"fit.mdm", "b.veq"});
  ASSERT_EQ(b.exitcode, 0) << b.out;
  veqtest::comparegolden(e2e::readfile(w.path("b.html")), "veq4/golden/report_glht.html");
}

}  // namespace
