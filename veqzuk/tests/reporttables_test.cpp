// VEQZUK's result tables and output primitives: text and HTML goldens of every table with
// estimates and labels set by hand, the blocks of wide matrices, the p-values and their limits,
// the values without a finite form, and the hypothesis tests against a direct computation.
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "common/report/htmltable.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/stats/distrib.h"
#include "tests/support/testsupport.h"
#include "veqzuk/estimation/fitreports.h"
#include "veqzuk/model/notation.h"
#include "veqzuk/model/runstate.h"
#include "veqzuk/results/fittables.h"
#include "veqzuk/results/outprims.h"
#include "veqzuk/results/reporttables.h"
#include "veqzuk/tests/vzunit.h"

namespace {

using namespace veqzuk;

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

std::string pad12(const std::string& s) { return s + std::string(s.size() < 12 ? 12 - s.size() : 0, ' '); }

// A q x q covariance matrix with variances 1 + k/2 and covariances 0.1 (row-major = column-major).
std::vector<double> covmatrix(int q) {
  std::vector<double> m(static_cast<size_t>(q) * q, 0.1);
  for (int k = 0; k < q; ++k) m[static_cast<size_t>(k) * q + k] = 1.0 + 0.5 * k;
  return m;
}

class VzTables : public vzunit::VzTest {
 protected:
  // Four fixed effects (the last a four-factor product), tau 2 x 2, omega 7 x 7 and Delta 1 x 1,
  // labels in the listing's mode.
  void run(bool html, int nonlin, double fixsigma2) {
    veq::htmlmode = html;
    setsymbols();
    cleartermtables();
    resetmodelstate();
    options.nonlintype = nonlin;
    options.fixsigma2 = fixsigma2;
    flags.macrocount = 2;
    for (int i = 0; i < 4; ++i) {
      FixedTermTable[i].inuse = 1;
      FixedTermTable[i].nfactors = i == 3 ? 4 : 2;
    }
    fixedlabels.heading = {"INTRCPT1, pi0", "", "", "      X1, pi1"};
    fixedlabels.subheading = {"INTRCPT2, ", "", "     SES, ", "INTRCPT2, "};
    fixedlabels.row = {"INTERCEPT, theta00", "      R1, G001", "INTERCEPT, theta01", "R2*C1, G110"};
    randomlabels.tau[0] = {pad12("INTRCPT1"), pad12("X1")};
    randomlabels.tau[1] = {pad12("INTRCPT2"), pad12("INTRCPT2")};
    for (int f = 0; f < 3; ++f) {
      randomlabels.omega[f].clear();
      for (int k = 0; k < 7; ++k) randomlabels.omega[f].push_back(pad12(f == 2 ? "R" + std::to_string(k) : "INTRCPT" + std::to_string(f + 1)));
      randomlabels.delta[f] = {pad12(f == 2 ? "INTRCPTC" : "INTRCPT" + std::to_string(f + 1))};
    }
    randomlabels.tausub = html ? std::vector<std::string>{"0jk", "1jk"} : std::vector<std::string>{"0", "1"};
    randomlabels.omegasub.clear();
    for (int k = 0; k < 7; ++k) randomlabels.omegasub.push_back(std::to_string(k) + "0");
    randomlabels.deltasub = {"00"};
  }

  // Gammas, their df (with fallback flags) and covariance for the fixed-effect tables: a normal
  // tail (df 60), a t with the fallback flag, df 1 and a zero variance ("Unable to compute").
  std::vector<double> gammas{12.5, 0.004, -1.25, 0.3};
  std::vector<int> df{60, 25, 1, 40, 0, 1, 0, 0};
  std::vector<double> cov{0.04, 0, 0, 0, 0, 0.0001, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 0.0};

  std::string everytable(bool html, int nonlin, double fixsigma2) {
    run(html, nonlin, fixsigma2);
    return listing(html, [&] {
      const std::vector<double> tau = covmatrix(2), omega = covmatrix(7), delta = covmatrix(1);
      printnewtau(0, 0, 1, 2, tau.data());
      printtaucorr(1, 2, tau.data());
      printnewtau(1, 1, 0, 7, omega.data());
      printnewtau(2, 0, 0, 1, delta.data());
      printoutcome(4, df.data(), 1, 2.0, cov.data(), gammas.data());
      printfixedeffects(4, df.data(), 1, 2.0, cov.data(), gammas.data());
      const int a[7] = {1, 1, 1, 1, 1, 1, 1}, b[7] = {1, 1}, c[7] = {1, 1};
      const double chil2[2] = {150.0, 20.0};  // df 100 - 30 - 40 - 1 = 29: 150 tested, 20 below its df
      printvarcomp(1, 2, 100, 30, 40, a, b, c, 2.0, tau.data(), chil2);
      const int arow[7] = {1, 1, 1, 1, 1, 1, 31};  // the last effect has no degrees of freedom left
      const double chirow[7] = {80.0, 45.0, 10.0, 30.0, 29.5, 200.0, 5.0};
      printvarcomp(2, 7, 30, 0, 0, arow, nullptr, nullptr, 2.0, omega.data(), chirow);
      const double chicol[1] = {52.0};
      printvarcomp(3, 1, 40, 0, 0, a, nullptr, nullptr, 2.0, delta.data(), chicol);
    });
  }
};

TEST_F(VzTables, GoldensOfEveryTable) {
  const struct {
    const char* name;
    int nonlin;
    double fixsigma2;
  } runs[] = {{"linear", 0, 0.0}, {"bernoulli", 1, 1.0}, {"poisson", 2, 0.0}};
  for (const auto& r : runs) {
    for (bool html : {false, true}) {
      const std::string text = everytable(html, r.nonlin, r.fixsigma2);
      expectfinite(text);
      veqtest::comparegolden(text, std::string("veqzuk/tables_") + r.name + (html ? ".html" : ".txt"));
    }
  }
}

TEST_F(VzTables, WideMatrixBlocksAndStartMark) {
  for (bool html : {false, true}) {
    run(html, 0, 0.0);
    const std::vector<double> omega = covmatrix(7);
    const std::string text = listing(html, [&] { printnewtau(1, 1, 1, 7, omega.data()); });
    // Two blocks (six columns, then one); the title and "(0)" only above the first.
    EXPECT_EQ(count(text, "<table"), html ? 2 : 0);
    EXPECT_EQ(count(text, "New "), 1);
    EXPECT_EQ(count(text, html ? "<sub>(0)</sub>" : "(0)"), 1);
    EXPECT_EQ(count(text, "R6      ,"), 1);
    EXPECT_EQ(count(text, "R5      ,"), 1);
    if (!html) {
      // Omega starts on a fresh line; 7 rows per block with their values.
      EXPECT_EQ(text.rfind("\nNew omega(0)\n", 0), 0u) << text;
      EXPECT_EQ(count(text, "    1.00000  "), 1);
      EXPECT_EQ(count(text, "    4.00000  "), 1);
    }
  }
}

TEST_F(VzTables, PValuesAndTheirLimits) {
  run(false, 0, 0.0);
  const std::string text = everytable(false, 0, 0.0);
  const std::string html = everytable(true, 0, 0.0);
  // df 1 and a zero standard error: no df or p-value.
  EXPECT_EQ(count(text, "Unable to compute"), 2);
  EXPECT_EQ(count(html, "Unable to compute"), 2);
  // A p-value below 0.001: "<0.001" in HTML, "0.000" in text.
  EXPECT_NE(html.find("&lt;0.001"), std::string::npos);
  EXPECT_NE(text.find("     60    0.000"), std::string::npos) << text;
  // The fallback flag marks the p-value of gamma 1 (t = 0.004/sqrt(0.0002) on 25 df).
  const double p1 = veq::tprob(25, 0.004 / std::sqrt(0.0002));
  EXPECT_NE(text.find(veq::strfmt("%5.3lf#", p1)), std::string::npos) << text;
  // Chi-squares below their df; df of 0 or less.
  EXPECT_EQ(count(text, ">.500\n"), 2);
  EXPECT_EQ(count(html, ">0.500</td>"), 2);
  EXPECT_EQ(count(text, "these statistics incomputable\n"), 1);
  EXPECT_EQ(count(html, ">these statistics incomputable</td>"), 1);
  // Level 2: df = 100 - 30*1 - 40*1 - 1 = 29.
  EXPECT_NE(text.find("  29     150.00000    0.000\n"), std::string::npos) << text;
  // Column level: df 39, one-tailed normal approximation of 52 on 39 df.
  EXPECT_NE(text.find(veq::strfmt("  39      52.00000    %5.3lf\n", veq::normprob(1, 39, 52.0))), std::string::npos);
}

TEST_F(VzTables, Level1RowFollowsTheEstimatedSigma2Only) {
  const struct {
    int nonlin;
    double fixsigma2;
    bool level1;
  } cases[] = {{0, 0.0, true}, {0, 3.0, false}, {1, 1.0, false}, {2, 0.0, true}};
  for (const auto& c : cases) {
    for (bool html : {false, true}) {
      const std::string text = everytable(html, c.nonlin, c.fixsigma2);
      EXPECT_EQ(count(text, html ? "&sigma;<sup>2</sup>," : "  level-1,"), c.level1 ? 1 : 0) << c.nonlin << html;
      if (html && !c.level1) {
        // The last random effect of level 2 closes the table with its rule.
        const size_t l2 = text.find("level-1 and level-2");
        const size_t end = text.find("</tbody>", l2);
        EXPECT_NE(text.rfind(veq::kLast, end), std::string::npos);
        EXPECT_GT(text.rfind(veq::kLast, end), text.rfind(veq::kRow, end));
      }
    }
  }
}

TEST_F(VzTables, RatioTablesOfNonlinearModels) {
  for (bool html : {false, true}) {
    EXPECT_EQ(count(everytable(html, 0, 0.0), "Ratio"), 0);
    EXPECT_EQ(count(everytable(html, 1, 1.0), "Odds"), 1);
    EXPECT_EQ(count(everytable(html, 2, 0.0), "Event Rate"), 1);
  }
  // The interval exp(gamma -/+ se t05(df)) of gamma 0 (df 60).
  const std::string text = everytable(false, 1, 1.0);
  const double se = std::sqrt(0.08), t05 = veq::tcrit05(60);
  EXPECT_NE(text.find(veq::strfmt(" (%.3lf,%.3lf)\n", std::exp(12.5 - se * t05), std::exp(12.5 + se * t05))),
            std::string::npos)
      << text;
  // The first macro iteration of a non-linear model fits the linear model.
  run(false, 1, 1.0);
  flags.macrocount = 1;
  const std::string first = listing(false, [&] { printoutcome(4, df.data(), 1, 1.0, cov.data(), gammas.data()); });
  EXPECT_NE(first.find(" Estimation of fixed effects: (linear model with identity link function)\n"), std::string::npos);
  EXPECT_NE(text.find(" Final estimation of fixed effects: (Unit-specific model)\n"), std::string::npos);
}

TEST_F(VzTables, CorrelationsWithoutVarianceHaveNoNumber) {
  for (bool html : {false, true}) {
    run(html, 0, 0.0);
    const std::vector<double> m{1.0, 0.0, 0.0, 0.0};
    const std::string text = listing(html, [&] {
      printtaucorr(2, 2, m.data());
      printtaucorr(3, 1, m.data());  // one effect: nothing
    });
    expectfinite(text);
    EXPECT_EQ(count(text, "(as correlations)"), 1);
    EXPECT_EQ(count(text, html ? "&Omega; (as correlations)" : "omega (as correlations)"), 1);
  }
}

// Hypotheses against the Wald statistic computed here from the 2 x 2 inverse.
TEST_F(VzTables, HypothesisTests) {
  run(false, 0, 0.0);
  const std::vector<double> g{1.0, 0.5, -0.2, 0.3};
  const std::vector<double> V{0.04, 0.01, 0, 0, 0.01, 0.09, 0.02, 0, 0, 0.02, 0.16, 0.01, 0, 0, 0.01, 0.25};
  contrasts.rows = {{1, -1, 0, 0}, {0, 1, 1, 0}, {1, 1, 0, 0}, {2, 2, 0, 0}, {0, 0, 0.001, 0}};
  contrasts.hyp = {1, 1, 2, 2, 3};
  contrasts.count[1] = 2;
  contrasts.count[2] = 2;
  contrasts.count[3] = 1;
  const std::string text = listing(false, [&] { glht(4, g.data(), V.data(), 4); });
  // Hypothesis 1: d = Cg, M = C V C'.
  const double d0 = 0.5, d1 = 0.3;
  const double m00 = 0.04 + 0.09 - 2 * 0.01, m11 = 0.09 + 0.16 + 2 * 0.02, m01 = 0.01 + 0.0 - 0.09 - 0.02;
  const double det = m00 * m11 - m01 * m01;
  const double chi = (d0 * d0 * m11 - 2 * d0 * d1 * m01 + d1 * d1 * m00) / det;
  EXPECT_NE(text.find(veq::strfmt("\nChi-square statistic = %lf\nDegrees of freedom   = 2\n", chi)), std::string::npos)
      << text;
  // Hypothesis 2 is dependent; hypothesis 3 is still tested (a small chi-square: ">.500").
  EXPECT_NE(text.find("\nIt appears that the 2 constrasts you are testing are not independent.\n"
                      "The chi-square cannot be computed.\n"),
            std::string::npos);
  EXPECT_EQ(count(text, "Results of General Linear Hypothesis Testing"), 3);
  EXPECT_NE(text.find("P-value              = >.500\n"), std::string::npos);
  EXPECT_NE(text.find(" For INTRCPT1, pi0\n    For INTRCPT2, \n         INTERCEPT, theta00        1.000000    1.000   0.000\n"),
            std::string::npos)
      << text;
  veqtest::comparegolden(text, "veqzuk/glht.txt");
  // More contrasts in the first hypothesis than gammas.
  contrasts.count[1] = 5;
  EXPECT_EQ(listing(false, [&] { glht(4, g.data(), V.data(), 4); }),
            "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
}

// The observer the driver hands to the estimation reports through the tables' routines.
TEST_F(VzTables, TheObserverReportsThroughTheTables) {
  ReportObserver observer;
  FitReports& base = observer;
  contrasts.count[1] = 5;
  const std::vector<double> g = {1, 2, 3, 4}, V(16, 0.0);
  EXPECT_EQ(listing(false, [&] { base.glht(4, g.data(), V.data(), 4); }),
            "Sorry, but the number of contrasts cannot exceed the number of gammas.\n");
}

TEST(VzOutput, Primitives) {
  const std::string rule = listing(false, [] { printrule(76); });
  EXPECT_EQ(rule, " " + std::string(76, '-') + "\n");
  EXPECT_EQ(listing(true, [] { printrule(3); }), "&nbsp;---\n");
  EXPECT_EQ(listing(false, [] { putspaces(veq::outfile, 0); }), "");
  EXPECT_EQ(listing(true, [] { putspaces(veq::outfile, 2); }), "&nbsp;&nbsp;");
  EXPECT_EQ(listing(false, [] { puttab(veq::outfile); }), "\t");
  EXPECT_EQ(listing(true, [] { puttab(veq::outfile); }), "&nbsp;&nbsp;&nbsp;&nbsp;");
  EXPECT_EQ(listing(true, [] { putnewline(veq::outfile); }), "\n");
  const double v[3] = {1.5, std::numeric_limits<double>::quiet_NaN(), -2.0};
  EXPECT_EQ(listing(false, [&] { putvalues(3, v, "%8.3lf", veq::outfile); }), "   1.500       .  -2.000\n");
  veq::htmlmode = 0;
}

}  // namespace
