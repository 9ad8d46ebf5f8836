// ZUK2's result tables: text and HTML goldens of every table with estimates and labels set by
// hand, the titles and widths that change with the matrix and the run, the p-values, the values
// that have no finite form, and the hypothesis tests against R's Wald statistic.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/stats/distrib.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"
#include "zuk2/results/fittables.h"
#include "zuk2/estimation/fitreports.h"
#include "zuk2/results/reporttables.h"
#include "zuk2/tests/z2unit.h"
#include "zuk2/tests/zuk2testutil.h"

namespace {

using namespace zuk2;

// What f writes to the listing in the given mode.
template <class F>
std::string listing(bool html, F f) {
  veq::htmlmode = html;
  std::FILE* fp = std::tmpfile();
  veq::outfile = fp;
  f();
  veq::outfile = nullptr;
  const long size = std::ftell(fp);
  std::rewind(fp);
  std::string text(static_cast<size_t>(size), '\0');
  EXPECT_EQ(std::fread(text.data(), 1, text.size(), fp), text.size());
  std::fclose(fp);
  return text;
}

int count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// No number in a listing may read nan or inf.
void expectfinite(const std::string& text) {
  for (const char* bad : {"nan", "inf", "NAN", "INF"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
}

void fixedrecord(int i, int nfactors, int category) {
  FixedTermTable[i].inuse = 1;
  FixedTermTable[i].nfactors = nfactors;
  FixedTermTable[i].product = nfactors == 3;
  FixedTermTable[i].category = category;
}

class Zuk2Tables : public z2unit::Z2Test {
 protected:
  // A linear run: four fixed effects (one a three-factor term), tau(rows) 3 x 3 with a term of
  // zero variance, tau(columns) 1 x 1, sigma2 estimated; labels in the listing's mode.
  void linearrun(bool html) {
    veq::htmlmode = html;
    setsymbols();
    cleartermtables();
    resetmodelstate();
    resetestimation();
    for (int i = 0; i < 4; ++i) fixedrecord(i, i == 3 ? 3 : 2, 0);
    labels.outcomename = "MATHACH";
    labels.gammalabels[0] = {"INTRCPT1, P0", "", "      X1, P1", ""};
    labels.gammalabels[1] = html ? std::vector<std::string>{" INTERCEPT,&theta;<sub><small><i>0</i></small></sub>",
                                                            "      W1, <i>&gamma;</i><sub><small><i>01</i></small></sub>",
                                                            " INTERCEPT,&theta;<sub><small><i>1</i></small></sub>",
                                                            "  W1*Z1, <i>&gamma;</i><sub><small><i>12</i></small></sub>"}
                                 : std::vector<std::string>{" INTERCEPT,theta0", "      W1, G01", " INTERCEPT,theta1",
                                                            "  W1*Z1, G12"};
    labels.taurowlabels[0] = {"INTRCPT1", "INTRCPT1", "X1"};
    labels.taurowlabels[1] = {"ICPTROW", "Z1", "ICPTROW"};
    labels.taucollabels[0] = {"INTRCPT1"};
    labels.taucollabels[1] = {"ICPTCOL"};
    labels.rowrandsymbols = html ? std::vector<std::string>{"<i>b</i><sub><small><i>00j</i></small></sub>",
                                                            "<i>b</i><sub><small><i>01j</i></small></sub>",
                                                            "<i>b</i><sub><small><i>10j</i></small></sub>"}
                                 : std::vector<std::string>{"b00", "b01", "b10"};
    labels.colrandsymbols = {html ? "<i>c</i><sub><small><i>00k</i></small></sub>" : "c00"};
    est.Gammas = {1.25, 0.5, -0.75, 2.0};
    // Column-major; gamma 1 has no variance (standard error 0).
    est.GammaCov = {0.04, 0.0, 0.002, 0.0,  //
                    0.0,  0.0, 0.0,   0.0,  //
                    0.002, 0.0, 0.01, 0.001,  //
                    0.0,  0.0, 0.001, 1.0};
    est.Sigma2 = 0.8;
    est.TauRows = {0.5, 0.1, 0.0, 0.1, 0.2, 0.0, 0.0, 0.0, 0.0};
    est.TauCols = {0.3};
    // df 100 (from the t distribution), 1, 25 with an approximate p-value, 100.
    est.df = {100, 1, 25, 100, 0, 0, 1, 0};
    sizes.nf = 4;
    sizes.qr = 3;
    sizes.qc = 1;
  }

  // Every table of a fit in the order the estimation writes them.
  std::string alltables(bool html) {
    linearrun(html);
    return listing(html, [] {
      printnewtau(1, 0, 0, 3, est.TauRows.data());
      printtaucorr(1, 3, est.TauRows.data());
      printnewtau(1, 1, 0, 3, est.TauRows.data());
      printnewtau(2, 0, 1, 1, est.TauCols.data());
      printtaucorr(2, 1, est.TauCols.data());
      printnewtau(2, 1, 0, 1, est.TauCols.data());
      printnewtau(2, 2, 1, 1, est.TauCols.data());
      printoutcome(est.df.data(), est.GammaCov.data(), est.Sigma2);
      const double rowchi[3] = {45.2, 20.1, 0.0}, colchi[1] = {35.0};
      const int rowfixed[3] = {1, 1, 30}, colfixed[1] = {1};
      printvarcomp(1, 3, 30, est.TauRows.data(), rowchi, rowfixed);
      printvarcomp(2, 1, 20, est.TauCols.data(), colchi, colfixed);
    });
  }
};

TEST_F(Zuk2Tables, GoldensOfTheTablesOfALinearRun) {
  for (bool html : {false, true}) {
    const std::string text = alltables(html);
    expectfinite(text);
    veqtest::comparegolden(text, html ? "zuk2/golden/tables_linear.html" : "zuk2/golden/tables_linear.txt");
  }
}

TEST_F(Zuk2Tables, TitlesOfTheCovarianceMatrices) {
  linearrun(false);
  const std::string se3 = listing(false, [] { printnewtau(1, 1, 0, 3, est.TauRows.data()); });
  EXPECT_EQ(se3.rfind("Standard errors of tau(rows)\n", 0), 0u) << se3;
  const std::string se1 = listing(false, [] { printnewtau(2, 1, 0, 1, est.TauCols.data()); });
  EXPECT_EQ(se1.rfind("Standard error of tau(columns)\n", 0), 0u) << se1;
  const std::string start = listing(false, [] { printnewtau(1, 0, 1, 3, est.TauRows.data()); });
  EXPECT_EQ(start.rfind("\ntau(rows)(0)\n", 0), 0u) << start;
  EXPECT_EQ(listing(false, [] { printnewtau(1, 2, 0, 3, est.TauRows.data()); }).rfind("New tau(rows)\n", 0), 0u);

  // Eight columns: two blocks (six and two columns), each under its own title.
  std::vector<double> tau(64, 0.0);
  for (int i = 0; i < 8; ++i) tau[static_cast<size_t>(i) * 9] = 1.0 + i;
  labels.taucollabels[0].assign(8, "X1");
  labels.taucollabels[1].assign(8, "Z1");
  labels.colrandsymbols.assign(8, "c10");
  const std::string wide = listing(false, [&] { printnewtau(2, 0, 0, 8, tau.data()); });
  EXPECT_EQ(count(wide, "tau(columns)\n"), 2) << wide;
  EXPECT_EQ(count(wide, "    8.00000  \n"), 1) << wide;  // the last diagonal element, in the second block
  const std::string widehtml = listing(true, [&] { printnewtau(2, 0, 0, 8, tau.data()); });
  EXPECT_EQ(count(widehtml, "<table border=0 cellpadding=0>"), 2);
}

TEST_F(Zuk2Tables, PValuesAndCellsOfTheFixedEffects) {
  linearrun(false);
  // gamma 0 = 0.2 with se 0.1: t = 2 on 100 df reads the t probability 0.048, not the normal 0.046.
  est.Gammas[0] = 0.2;
  est.GammaCov[0] = 0.01;
  const std::string text = listing(false, [] { printoutcome(est.df.data(), est.GammaCov.data(), 1.0); });
  EXPECT_NE(text.find(veq::strfmt("%8.3lf %8ld    %5.3lf\n", 2.0, 100L, veq::tprob(100, 2.0))), std::string::npos) << text;
  EXPECT_NE(text.find("    2.000      100    0.048\n"), std::string::npos) << text;
  // A standard error of 0: t 0 and no test.
  EXPECT_NE(text.find("   0.500000    0.000000      0.000 Unable to compute\n"), std::string::npos) << text;
  // The approximate p-value carries "#" and the note follows the table.
  EXPECT_NE(text.find("#\n"), std::string::npos);
  EXPECT_NE(text.find(" The p-vals above marked with a \"#\" should regarded as a rough approximation.\n"), std::string::npos);
  // The three-factor term has two blanks fewer before its name.
  EXPECT_NE(text.find("\n" + std::string(10, ' ') + "W1*Z1, G12"), std::string::npos) << text;
  EXPECT_NE(text.find("\n" + std::string(6, ' ') + "INTERCEPT,theta0"), std::string::npos) << text;
  EXPECT_EQ(text.rfind("\f The outcome variable is  MATHACH\n\n Final estimation of fixed effects:\n", 0), 0u) << text;
}

TEST_F(Zuk2Tables, CorrelationsOfATermWithoutVariance) {
  linearrun(false);
  const std::string text = listing(false, [] { printtaucorr(1, 3, est.TauRows.data()); });
  expectfinite(text);
  // The term without variance has no correlation: "." in its row and column.
  EXPECT_NE(text.find("      X1/ ICPTROW,b10      .      .      .\n"), std::string::npos) << text;
  EXPECT_NE(text.find("INTRCPT1/      Z1,b01  0.316  1.000      .\n"), std::string::npos) << text;
  EXPECT_EQ(listing(false, [] { printtaucorr(2, 1, est.TauCols.data()); }), "");
  // A negative variance has no standard deviation: it reads 0.
  est.TauCols = {-0.25};
  const double chi[1] = {3.0};
  const int fixed[1] = {1};
  const std::string vc = listing(false, [&] { printvarcomp(2, 1, 20, est.TauCols.data(), chi, fixed); });
  expectfinite(vc);
  EXPECT_NE(vc.find("       0.00000      -0.25000    19"), std::string::npos) << vc;
}

TEST_F(Zuk2Tables, GoldensOfAPqlRunWithRatios) {
  for (int kind : {1, 2}) {
    for (bool html : {false, true}) {
      linearrun(html);
      settings.pqlrun = 1;
      settings.nonlintype = kind;
      settings.fixsigma2 = 0.0;
      // A coefficient whose ratio is beyond the range of a double.
      est.Gammas[3] = 800.0;
      const std::string text = listing(html, [] {
        est.firstmacro = 1;
        printoutcome(est.df.data(), est.GammaCov.data(), est.Sigma2);
        est.firstmacro = 0;
        printoutcome(est.df.data(), est.GammaCov.data(), est.Sigma2);
        printfixedeffects(est.df.data(), est.GammaCov.data(), est.Sigma2);
      });
      expectfinite(text);
      EXPECT_EQ(count(text, " Estimation of fixed effects: (linear model with identity link function)"), 1);
      EXPECT_EQ(count(text, " Final estimation of fixed effects: (Unit-specific model)"), 1);
      veqtest::comparegolden(text, veq::strfmt("zuk2/golden/tables_%s.%s", kind == 1 ? "odds" : "rates",
                                               html ? "html" : "txt"));
    }
  }
  // A linear run writes no ratios.
  linearrun(false);
  EXPECT_EQ(listing(false, [] { printfixedeffects(est.df.data(), est.GammaCov.data(), 1.0); }), "");
}

TEST_F(Zuk2Tables, GoldensOfAMultinomialRun) {
  for (bool html : {false, true}) {
    linearrun(html);
    settings.nonlintype = 3;
    settings.ncat = 3;
    settings.catrun = 1;
    settings.fixsigma2 = 1.0;
    labels.catnames = {"1   ", "2   ", "3   "};
    // Gammas 0 and 1 belong to category 1, 2 and 3 to category 2.
    for (int i = 0; i < 4; ++i) fixedrecord(i, 2, i < 2 ? 0 : 1);
    labels.taurowlabels[0] = {"INTRCPT1(1   )", "INTRCPT1(1   )", "INTRCPT1(2   )"};
    const std::string text = listing(html, [] {
      printnewtau(1, 0, 0, 3, est.TauRows.data());
      printoutcome(est.df.data(), est.GammaCov.data(), 1.0);
      const double rowchi[3] = {45.2, 20.1, 50.0};
      const int rowfixed[3] = {1, 1, 1};
      printvarcomp(1, 3, 30, est.TauRows.data(), rowchi, rowfixed);
    });
    expectfinite(text);
    EXPECT_EQ(count(text, "For Category 1"), 1);
    EXPECT_EQ(count(text, "For Category 2"), 1);
    if (!html) {
      // Category headings, the second after an empty line; matrix columns three blanks wider.
      EXPECT_NE(text.find("\nFor Category 1   \n For INTRCPT1, P0\n"), std::string::npos) << text;
      EXPECT_NE(text.find("\n\nFor Category 2   \n"), std::string::npos) << text;
      EXPECT_NE(text.find("    0.50000         0.10000         0.00000     \n"), std::string::npos) << text;
      EXPECT_EQ(text.find("level-1,"), std::string::npos);  // sigma2 fixed: no level-1 row
    }
    veqtest::comparegolden(text, html ? "zuk2/golden/tables_multinomial.html" : "zuk2/golden/tables_multinomial.txt");
  }
}

// The hypothesis tests of the command file: rows of hypothesis h with their number.
void addrow(int h, std::vector<double> row) {
  settings.contrasts.push_back(std::move(row));
  settings.contrasthyp.push_back(h);
  settings.hyprows[h] += 1;
}

TEST_F(Zuk2Tables, GoldensOfTheHypothesisTests) {
  for (bool html : {false, true}) {
    linearrun(html);
    addrow(1, {1, 0, 0, 0});
    addrow(1, {0, 0, 1, -1});
    addrow(2, {1, 0, 0, 0});  // two identical rows: dependent
    addrow(2, {1, 0, 0, 0});
    addrow(3, {0, 0, 1, 0.375});  // C gamma = 0: a statistic below its df
    const std::string text = listing(html, [] { glht(nullptr); });
    expectfinite(text);
    EXPECT_EQ(count(text, "It appears that the 2 constrasts you are testing are not independent.\nThe chi-square cannot be computed.\n"), 1);
    veqtest::comparegolden(text, html ? "zuk2/golden/glht.html" : "zuk2/golden/glht.txt");
  }
}

// The chi-square a listing prints for each hypothesis.
std::vector<double> chisquares(const std::string& text) {
  std::vector<double> out;
  const std::string key = "Chi-square statistic = ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    out.push_back(std::stod(text.substr(at + key.size())));
  return out;
}

TEST_F(Zuk2Tables, HypothesisTestsEqualRsWaldStatistic) {
  linearrun(false);
  std::ifstream in(zuk2test::kData + "glht_wald.txt");
  ASSERT_TRUE(in);
  std::string word;
  int nf = 0;
  std::vector<double> want;
  int h = 0;
  while (in >> word) {
    if (word == "nf") {
      in >> nf;
    } else if (word == "gamma") {
      est.Gammas.assign(static_cast<size_t>(nf), 0.0);
      for (double& g : est.Gammas) in >> g;
    } else if (word == "vcov") {
      // By rows in the fixture; symmetric, so the same by columns.
      est.GammaCov.assign(static_cast<size_t>(nf) * nf, 0.0);
      for (double& v : est.GammaCov) in >> v;
    } else if (word == "hyp") {
      int m;
      in >> m;
      ++h;
    } else if (word == "row") {
      std::vector<double> row(static_cast<size_t>(nf));
      for (double& v : row) in >> v;
      addrow(h, row);
    } else if (word == "chisq") {
      double x;
      in >> x;
      want.push_back(x);
    }
  }
  ASSERT_EQ(want.size(), 3u);
  for (int i = 0; i < nf; ++i) fixedrecord(i, 2, 0);
  labels.gammalabels[0].assign(static_cast<size_t>(nf), "");
  labels.gammalabels[1].assign(static_cast<size_t>(nf), "G");
  const std::vector<double> got = chisquares(listing(false, [] { glht(nullptr); }));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * want[i]) << "hypothesis " << i + 1;

  // A single unit row gives the square of the t-ratio the fixed-effects table prints.
  const double t = est.Gammas[1] / std::sqrt(est.GammaCov[static_cast<size_t>(nf) + 1]);
  EXPECT_NEAR(got[0], t * t, 1e-9 * t * t);

  // The rows of one hypothesis may stand apart in the command file: each is tested with its own.
  settings.contrasts.clear();
  settings.contrasthyp.clear();
  for (int& r : settings.hyprows) r = 0;
  addrow(2, {0, 1, 0, 0});
  addrow(1, {0, 1, 0, 0});
  addrow(2, {0, 0, 1, -1});
  const std::vector<double> apart = chisquares(listing(false, [] { glht(nullptr); }));
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_NEAR(apart[0], want[0], 1e-6 * want[0]);
  EXPECT_NEAR(apart[1], want[1], 1e-6 * want[1]);
}

TEST_F(Zuk2Tables, WhichHypothesesAreTested) {
  linearrun(true);
  // Rows for hypotheses 1 and 3 only: the tests stop at the missing 2.
  addrow(1, {1, 0, 0, 0});
  addrow(3, {0, 0, 1, 0});
  std::string text = listing(true, [] { glht(nullptr); });
  EXPECT_EQ(count(text, "<h5>Results of General Linear Hypothesis Testing - Test"), 1);
  EXPECT_EQ(count(text, "Test 1</h5>"), 1);
  // More rows in the first hypothesis than there are fixed effects.
  for (int i = 0; i < 4; ++i) addrow(1, {0, 1, 0, 0});
  text = listing(false, [] { glht(nullptr); });
  EXPECT_EQ(text, "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
}

// The observer the driver hands to the fit reports through the tables' routines.
TEST_F(Zuk2Tables, TheObserverReportsThroughTheTables) {
  linearrun(true);
  ReportObserver reports;
  FitReports& base = reports;
  EXPECT_TRUE(base.testshypotheses());
  const std::vector<double> tau = {1.5, 0.25, 0.25, 0.5};
  EXPECT_EQ(listing(true, [&] { base.printnewtau(1, 0, 0, 2, tau.data()); }),
            listing(true, [&] { printnewtau(1, 0, 0, 2, tau.data()); }));
  EXPECT_FALSE(FitReports{}.testshypotheses());
}

}  // namespace
