// ZUK3's result tables: text and HTML goldens of every table for a model read from a command
// file (labels as the run builds them), the blocks, titles, headings and p-values that change
// with the matrix and the run, and the hypothesis tests against a dense Wald statistic of R.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "common/report/strfmt.h"
#include "common/stats/distrib.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/labels.h"
#include "zuk3/model/notation.h"
#include "zuk3/results/fittables.h"
#include "zuk3/results/reporttables.h"
#include "zuk3/tests/z3unit.h"

namespace {

using namespace zuk3;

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

void expectfinite(const std::string& text) {
  for (const char* bad : {"nan", "inf", "NAN", "INF"}) EXPECT_EQ(text.find(bad), std::string::npos) << bad << "\n" << text;
}

// Six fixed effects; three random row terms, two column terms, two cluster terms.
const char* const kModel =
    "LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1(RANDOM)+V1+W2*V2+RANDOMB+RANDOMC\n"
    "CLUS:THETA=ICPTCLUS+Z1+RANDOMD\nCLUS:W1=ICPTCLUS\nCLUS:V1=ICPTCLUS\nCLUS:W2*V2=ICPTCLUS+RANDOMD\n"
    "ROWCOL:X1=THETA+RANDOMB\nCLUS:THETA=ICPTCLUS\n";

class Zuk3Tables : public z3unit::Z3Test {
 protected:
  // The model of kModel with its labels in the listing's mode and estimates set by hand.
  void run(bool html, const std::string& extra = "") {
    const z3unit::Result r = z3unit::readtext(kModel + extra);
    ASSERT_EQ(r.code, -1) << r.out << r.text;
    veq::htmlmode = html;
    setsymbols();
    buildlabels();
    labels.outcomename = listname(kL1, options.outcomevar);
    resetestimation();
    est.Gammas = {1.25, 0.5, -0.75, 2.0, 0.125, -3.5};
    // Gamma 1 has no variance (standard error 0).
    est.GammaCov.assign(36, 0.0);
    const double diag[6] = {0.04, 0.0, 0.01, 1.0, 0.0025, 0.09};
    for (int j = 0; j < 6; ++j) est.GammaCov[static_cast<size_t>(j) * 7] = diag[j];
    est.GammaCov[2] = est.GammaCov[12] = 0.002;
    est.Sigma2 = 0.8;
    est.Tau = {0.5, 0.1, 0.0, 0.1, 0.2, 0.0, 0.0, 0.0, 0.0};
    est.Delta1 = {0.3, -0.05, -0.05, 0.1};
    est.Delta2 = {0.6, 0.2, 0.2, 0.4};
    // df 100 (normal), 1 (no test), 25 flagged, 59 (t distribution), 60 (normal), 8.
    est.df = {100, 1, 25, 59, 60, 8, 0, 0, 1, 0, 0, 0};
  }

  std::string alltables(bool html) {
    run(html);
    return listing(html, [] {
      printnewtau(1, 0, 0, 3, est.Tau.data());
      printtaucorr(1, 3, est.Tau.data(), 3);
      printnewtau(2, 1, 0, 2, est.Delta1.data());
      printtaucorr(2, 2, est.Delta1.data(), 2);
      printnewtau(3, 0, 1, 2, est.Delta2.data());
      printtaucorr(3, 2, est.Delta2.data(), 2);
      printoutcome(1, est.df.data(), est.GammaCov.data(), est.Sigma2);
      // Chi-squares: one below its df, one with df 0, one with p < 0.001.
      const double rowchi[3] = {45.2, 20.1, 200.0}, colchi[2] = {35.0, 12.0}, cluschi[2] = {30.0, 5.0};
      const int rowfixed[3] = {1, 1, 30}, colfixed[2] = {1, 2}, clusfixed[2] = {2, 1};
      printvarcomp(1, rowfixed, rowchi, 3, 30, 0, est.Tau.data());
      printvarcomp(2, colfixed, colchi, 2, 20, 1, est.Delta1.data());
      printvarcomp(3, clusfixed, cluschi, 2, 12, 0, est.Delta2.data());
    });
  }
};

TEST_F(Zuk3Tables, GoldensOfTheTablesOfALinearRun) {
  for (bool html : {false, true}) {
    const std::string text = alltables(html);
    expectfinite(text);
    veqtest::comparegolden(text, html ? "zuk3/golden/tables_linear.html" : "zuk3/golden/tables_linear.txt");
  }
}

TEST_F(Zuk3Tables, MatrixBlocksTitlesAndLabelRows) {
  run(false);
  const std::string tau = listing(false, [] { printnewtau(1, 0, 0, 3, est.Tau.data()); });
  // Three label rows (a blank label fills twelve places), then the matrix.
  EXPECT_EQ(tau, "\ntau(pi)\n" + std::string(45, ' ') + "\n" + std::string(16, ' ') +
                     "INTRCPT1   X1  \n   theta0,b00  V1,b01    theta1,b10 \n"
                     "    0.50000     0.10000     0.00000 \n    0.10000     0.20000     0.00000 \n"
                     "    0.00000     0.00000     0.00000 \n")
      << tau;
  const std::string d1 = listing(false, [] { printnewtau(2, 1, 1, 2, est.Delta1.data()); });
  EXPECT_EQ(d1.rfind("\nNew tau(beta)(0)\n", 0), 0u) << d1;
  EXPECT_NE(d1.find("\n    0.30000      -0.05000   \n   -0.05000       0.10000   \n"), std::string::npos) << d1;
  EXPECT_EQ(listing(true, [] { printnewtau(3, 1, 1, 2, est.Delta2.data()); }).rfind("<br>\nNew tau(gamma)<sub>(0)</sub><table", 0), 0u);

  // Seven columns: blocks of six and one, the title only before the first.
  std::vector<double> big(49, 0.0);
  for (int i = 0; i < 7; ++i) big[static_cast<size_t>(i) * 8] = 1.0 + i;
  for (auto& l : labels.row) l.resize(7, "X1");
  for (bool html : {false, true}) {
    const std::string wide = listing(html, [&] { printnewtau(1, 0, 0, 7, big.data()); });
    EXPECT_EQ(count(wide, "tau(pi)"), 1) << wide;
    if (html) EXPECT_EQ(count(wide, "<table border=0 cellpadding=0>"), 2);
    else EXPECT_EQ(count(wide, "\n    7.00000 \n"), 1) << wide;  // the last column, alone in its block
  }
  // HTML: a label row blank across the block is left out; the symbol row always stands.
  labels.row[0].assign(7, "");
  labels.row[2].assign(7, "");
  const std::string html = listing(true, [&] { printnewtau(1, 0, 0, 3, est.Tau.data()); });
  EXPECT_EQ(count(html, "<tr><td align=right>&nbsp;&nbsp;&nbsp;"), 2) << html;
}

TEST_F(Zuk3Tables, CorrelationsOnlyForTwoTermsOrMore) {
  run(false);
  EXPECT_EQ(listing(false, [] { printtaucorr(1, 1, est.Tau.data(), 3); }), "");
  const std::string text = listing(false, [] { printtaucorr(2, 2, est.Delta1.data(), 2); });
  EXPECT_EQ(text, "\ntau(beta) (as correlations)\n  1.000 -0.289\n -0.289  1.000\n") << text;
  // The matrix is read with its stride: the leading 2 x 2 of Tau.
  EXPECT_EQ(listing(false, [] { printtaucorr(1, 2, est.Tau.data(), 3); }),
            "\ntau(pi) (as correlations)\n  1.000  0.316\n  0.316  1.000\n");
}

TEST_F(Zuk3Tables, FixedEffectsPValuesAndTests) {
  run(false);
  const std::string text = listing(false, [] { printoutcome(1, est.df.data(), est.GammaCov.data(), 1.0); });
  EXPECT_EQ(text.rfind("\f The outcome variable is        Y\n\n Final estimation of fixed effects:\n", 0), 0u) << text;
  // Gamma 3: t = 2 on 59 df from Student's t; gamma 4: t = 2.5 on 60 df from the normal fit.
  EXPECT_NE(text.find(veq::strfmt("%8.3lf %8ld    %5.3lf\n", 2.0, 59L, veq::tprob(59, 2.0))), std::string::npos) << text;
  EXPECT_NE(text.find(veq::strfmt("%8.3lf %8ld    %5.3lf\n", 2.5, 60L, veq::normprob(0, 60, 2.5))), std::string::npos);
  EXPECT_NE(veq::strfmt("%5.3lf", veq::tprob(59, 2.0)), veq::strfmt("%5.3lf", veq::normprob(0, 59, 2.0)));
  // df 1: coefficient, standard error and t-ratio, then no test; a standard error of 0 reads t 0.
  EXPECT_NE(text.find("Z1,D001      0.500000    0.000000      0.000 Unable to compute\n"), std::string::npos) << text;
  // The flagged p-value and its note.
  EXPECT_EQ(count(text, "#\n"), 1);
  EXPECT_NE(text.find(" The p-vals above marked with a \"#\" should regarded as a rough approximation.\n\n"),
            std::string::npos);
  // Heading lines and the name right-aligned in 22 places.
  EXPECT_NE(text.find(" For INTRCPT1\n   For INTERCEPT\n           theta0,D000      1.250000"), std::string::npos) << text;
}

TEST_F(Zuk3Tables, HeadingsOfEachTableType) {
  run(false);
  struct Case {
    int type;
    bool pql;
    int macro;
    const char* heading;
  };
  const Case cases[] = {
      {0, false, 0, " Estimation of fixed effects\n(Based on starting values of covariance components)\n"},
      {4, false, 0, " Final estimation of fixed effects:\n"},
      {1, true, 1, " Estimation of fixed effects: (linear model with identity link function)\n"},
      {1, true, 2, " Final estimation of fixed effects: (Unit-specific model)\n"},
      {2, false, 0, " Final estimation of fixed effects\n (with robust standard errors)\n"},
      {7, true, 2, " Final estimation of fixed effects\n (Population-average model with robust standard errors)\n"},
      {3, false, 0, " Least-squares estimates of fixed effects\n"},
      {9, false, 0, " Least-squares estimates of fixed effects\n"},
      {5, false, 0, ""},
      {10, false, 0, ""},
  };
  for (const Case& c : cases) {
    flags.pqlflag = c.pql;
    flags.macrocount = c.macro;
    const std::string text = listing(false, [&] { printoutcome(c.type, est.df.data(), est.GammaCov.data(), 1.0); });
    const std::string head = std::string(c.type == 1 ? "\f" : "") + " The outcome variable is        Y\n\n" + c.heading + " ---";
    EXPECT_EQ(text.rfind(head, 0), 0u) << c.type << "\n" << text;
  }
  flags.pqlflag = 0;
  // HTML: no outcome line; the heading stands in h4.
  const std::string html = listing(true, [] { printoutcome(2, est.df.data(), est.GammaCov.data(), 1.0); });
  EXPECT_EQ(html.rfind("<h4> Final estimation of fixed effects\n (with robust standard errors)<br>\n</h4><table", 0), 0u)
      << html;
}

TEST_F(Zuk3Tables, GoldensOfTheRatiosOfAPqlRun) {
  for (int kind : {1, 2}) {
    for (bool html : {false, true}) {
      run(html);
      flags.pqlflag = 1;
      flags.macrocount = 2;
      options.nonlinkind = kind;
      est.Gammas[3] = 800.0;  // a ratio beyond the range of a double
      const std::string text = listing(html, [] { printfixedeffects(est.df.data(), est.GammaCov.data(), 1.0); });
      expectfinite(text);
      veqtest::comparegolden(text, veq::strfmt("zuk3/golden/tables_%s.%s", kind == 1 ? "odds" : "rates", html ? "html" : "txt"));
    }
  }
  run(false);
  EXPECT_EQ(listing(false, [] { printfixedeffects(est.df.data(), est.GammaCov.data(), 1.0); }), "");
}

TEST_F(Zuk3Tables, VarianceComponentsWithAFixedSigma2) {
  run(false, "FIXSIGMA2:1\n");
  ASSERT_NE(options.fixsigma2, 0.0);
  const double chi[3] = {45.2, 20.1, 200.0};
  const int fixed[3] = {1, 1, 1};
  const std::string text = listing(false, [&] { printvarcomp(1, fixed, chi, 3, 30, 0, est.Tau.data()); });
  EXPECT_NE(text.find("Final estimation of row variance components:\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("level-1"), std::string::npos);
  // A term of zero variance with a chi-square above its df: p from the upper tail.
  EXPECT_NE(text.find("            X1/theta1,b10    0.00000     0.00000    29    200.00000 0.000\n"), std::string::npos) << text;
  const std::string html = listing(true, [&] { printvarcomp(1, fixed, chi, 3, 30, 0, est.Tau.data()); });
  // The last term closes the table.
  EXPECT_EQ(count(html, "<tr><td align=right style='border:none;border-bottom:"), 1) << html;
  // Delta1's degrees of freedom take the extra factor: 20 - (1 + 1) * 2.
  const int colfixed[2] = {1, 2};
  const std::string cols = listing(false, [&] { printvarcomp(2, colfixed, chi, 2, 20, 1, est.Delta1.data()); });
  EXPECT_NE(cols.find("  INTRCPT1/W1,c01    0.31623     0.10000    16     20.10000 "), std::string::npos) << cols;
}

// The hypotheses: rows of hypothesis h with their number.
void addrow(int h, std::vector<double> row) {
  hypoth.rows.push_back(std::move(row));
  hypoth.hyp.push_back(h);
  hypoth.count[h] += 1;
}

std::vector<double> chisquares(const std::string& text) {
  std::vector<double> out;
  const std::string key = "Chi-square statistic = ";
  for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1))
    out.push_back(std::stod(text.substr(at + key.size())));
  return out;
}

TEST_F(Zuk3Tables, GoldensOfTheHypothesisTests) {
  for (bool html : {false, true}) {
    run(html);
    addrow(1, {1, 0, 0, 0, 0, 0});
    addrow(1, {0, 0, 1, -1, 0, 0});
    addrow(2, {1, 0, 0, 0, 0, 0});  // two identical rows: dependent
    addrow(2, {1, 0, 0, 0, 0, 0});
    addrow(3, {0, 0, 1, 0, 6, 0});  // C gamma = 0: a statistic below its df
    std::vector<double> cov(36);
    for (size_t i = 0; i < cov.size(); ++i) cov[i] = est.Sigma2 * est.GammaCov[i];
    const std::string text = listing(html, [&] { glht(cov.data()); });
    expectfinite(text);
    EXPECT_EQ(count(text, "It appears that the 2 constrasts you are testing are not independent."), 1);
    EXPECT_EQ(count(text, html ? ">.500<br>" : "P-value              = >.500\n"), 1);
    veqtest::comparegolden(text, html ? "zuk3/golden/glht.html" : "zuk3/golden/glht.txt");
  }
}

TEST_F(Zuk3Tables, HypothesisTestsEqualADenseWaldStatistic) {
  run(false);
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/zuk3/glht_wald.txt");
  ASSERT_TRUE(in);
  std::string word;
  int nf = 0, h = 0;
  std::vector<double> cov, want;
  while (in >> word) {
    if (word == "nf") {
      in >> nf;
    } else if (word == "gamma") {
      est.Gammas.assign(static_cast<size_t>(nf), 0.0);
      for (double& g : est.Gammas) in >> g;
    } else if (word == "vcov") {
      cov.assign(static_cast<size_t>(nf) * nf, 0.0);  // symmetric: rows or columns alike
      for (double& v : cov) in >> v;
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
  ASSERT_EQ(nf, 5);
  ASSERT_EQ(want.size(), 3u);
  for (auto& l : labels.fixed) l.resize(5);
  const std::vector<double> got = chisquares(listing(false, [&] { glht(cov.data()); }));
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6 * want[i]) << "hypothesis " << i + 1;
  // A unit row: the square of the t-ratio of the same covariance.
  const double t = est.Gammas[1] / std::sqrt(cov[static_cast<size_t>(nf) + 1]);
  EXPECT_NEAR(got[0], t * t, 1e-6 * t * t);

  // The rows of a hypothesis may stand apart in the command file: each is tested with its own.
  hypoth = HypothesisRows{};
  addrow(2, {0, 1, 0, 0, 0});
  addrow(1, {0, 1, 0, 0, 0});
  addrow(2, {0, 0, 1, -1, 0});
  const std::vector<double> apart = chisquares(listing(false, [&] { glht(cov.data()); }));
  ASSERT_EQ(apart.size(), 2u);
  EXPECT_NEAR(apart[0], want[0], 1e-6 * want[0]);
  EXPECT_NEAR(apart[1], want[1], 1e-6 * want[1]);
  // HTML: a p-value below 0.001 is followed directly by the two line breaks.
  const std::string html = listing(true, [&] { glht(cov.data()); });
  EXPECT_EQ(count(html, "<i>p</i>-value              = &lt;0.001<br>\n<br>\n"), 2) << html;
  EXPECT_EQ(count(html, "Test 2</h5>"), 1);
}

TEST_F(Zuk3Tables, WhichHypothesesAreTested) {
  run(true);
  std::vector<double> cov(est.GammaCov);
  // Rows for hypotheses 1 and 3 only: the tests stop at the missing 2.
  addrow(1, {1, 0, 0, 0, 0, 0});
  addrow(3, {0, 0, 1, 0, 0, 0});
  std::string text = listing(true, [&] { glht(cov.data()); });
  EXPECT_EQ(count(text, "<h5>Results of General Linear Hypothesis Testing - Test"), 1);
  // More rows in the first hypothesis than there are fixed effects: no test at all.
  for (int i = 0; i < 6; ++i) addrow(1, {0, 1, 0, 0, 0, 0});
  text = listing(false, [&] { glht(cov.data()); });
  EXPECT_EQ(text, "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
}

// The observer the driver hands to the engines reports through the tables' routines.
TEST_F(Zuk3Tables, TheObserverReportsThroughTheTables) {
  run(false);
  ReportObserver observer;
  FitReports& base = observer;
  const std::vector<double> tau = {1.5, 0.25, 0.25, 0.5};
  EXPECT_EQ(listing(true, [&] { base.printnewtau(1, 0, 0, 2, tau.data()); }),
            listing(true, [&] { printnewtau(1, 0, 0, 2, tau.data()); }));
}

}  // namespace
