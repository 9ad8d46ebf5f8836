// VEQ4's result tables with hand-set estimates on a small model read through the command-file
// reader: every table in text and HTML as goldens, the p-value rules at their edges, the
// blocks of a large TauBeta, values that cannot be computed, and the hypothesis tests against
// R's Wald statistic on the same covariance matrix.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/stats/distrib.h"
#include "tests/support/testsupport.h"
#include "veq4/driver/analysis.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/notation.h"
#include "veq4/model/runstate.h"
#include "veq4/results/fittables.h"
#include "veq4/results/speclisting.h"
#include "veq4/tests/veq4fixture.h"

namespace {

using namespace veq4;

// Two random level-1 coefficients (INTRCPT1, X1), three random level-2 coefficients and two
// random level-3 coefficients; five fixed effects.
const std::string kModel =
    "LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+W1+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4+V1+RANDOM\n"
    "LEVEL4:W1=INTRCPT4\n"
    "LEVEL3:Z1=INTRCPT3+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X1=INTRCPT2+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4+RANDOM\n";

// Reads the model (extra lines first), makes the labels of the listing's mode and sets the sizes.
void setmodel(int html, const std::string& extra = "", int mdmtype = 0) {
  v4test::setheader();
  mdm.mdmtype = mdmtype;
  const v4test::ReadResult r = v4test::readcmd(kModel + extra);
  ASSERT_EQ(r.code, -1) << r.out;
  countmodel();
  setrunflags();
  veq::htmlmode = html;
  setsymbols();
  buildgammalabels();
  // The specification section numbers the coefficients and labels the matrices' rows.
  FILE* sink = std::tmpfile();
  veq::outfile = sink;
  writespecification();
  veq::outfile = nullptr;
  std::fclose(sink);
  resetestimation();
  sizes.p = model.ngammas;
  sizes.q1 = model.nrandom[0];
  sizes.q2 = model.nrandom[1];
  sizes.q3 = model.nrandom[2];
}

// Symmetric n x n matrix from its lower triangle, row by row.
std::vector<double> symmetric(int n, const std::vector<double>& lower) {
  std::vector<double> T(static_cast<size_t>(n) * n);
  size_t k = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      T[static_cast<size_t>(i) + static_cast<size_t>(j) * n] = lower[k];
      T[static_cast<size_t>(j) + static_cast<size_t>(i) * n] = lower[k];
      ++k;
    }
  return T;
}

// The estimates of the small model.
void setestimates() {
  est.gammas = {12.345678, 2.5, -0.031, 0.0125, 1.75};
  const int p = 5;
  est.gamcov.assign(p * p, 0.0);
  const double var[5] = {0.64, 0.25, 0.0004, 0.000004, 0.09};
  for (int g = 0; g < p; ++g) est.gamcov[static_cast<size_t>(g) * (p + 1)] = var[g];
  est.gamcov[1] = est.gamcov[5] = 0.05;
  est.sigma2 = 4.0;
  est.taupi = symmetric(2, {2.25, 0.3, 0.49});
  est.taubeta = symmetric(3, {1.0, 0.2, 0.36, -0.1, 0.05, 0.16});
  est.taugamma = symmetric(2, {0.5, 0.1, 0.08});
}

// Captures what f writes to the listing.
template <class F>
std::string listing(int html, F f) {
  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  veq::htmlmode = html;
  f();
  veq::outfile = nullptr;
  veq::htmlmode = 0;
  std::fflush(fp);
  std::rewind(fp);
  std::string text;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  std::fclose(fp);
  return text;
}

// Every table of a linear fit, as the estimation calls them.
void alltables() {
  const int dfs[10] = {4, 98, 18, 3, 95, 0, 0, 1, 0, 0};
  printnewtau(2, 2, 0, 1, 2, est.taupi.data());
  printnewtau(2, 2, 1, 1, 2, est.taupi.data());
  printnewtaubeta(0, 1, 3, est.taubeta.data());
  printnewtaugamma(1, 1, 2, est.taugamma.data());
  printoutcome(dfs, 3);
  printoutcome(dfs, 1);
  printnewtau(2, 2, 0, 0, 2, est.taupi.data());
  printtaucorr(2, 1, 2, est.taupi.data());
  printnewtaubeta(0, 0, 3, est.taubeta.data());
  printtaucorr(3, 2, 3, est.taubeta.data());
  printnewtaugamma(0, 0, 2, est.taugamma.data());
  printtaucorr(2, 3, 2, est.taugamma.data());
  const double rel1[2] = {0.812, 0.4567}, rel2[3] = {0.7, 0.65, 0.3}, rel3[2] = {0.55, 0.25};
  printreliab(2, rel1, 1);
  printreliab(3, rel2, 2);
  printreliab(2, rel3, 3);
  const int k1[3] = {1, 2, 1}, k2[3] = {1, 1, 1}, k3[3] = {1, 1, 1};
  const double chi1[2] = {250.5, 80.25}, chi2[3] = {60.5, 12.0, 19.5}, chi3[2] = {9.5, 2.5};
  printvarcomp(1, 2, 100, 0, 0, k1, k2, k3, est.taupi.data(), chi1, est.sigma2);
  printvarcomp(2, 3, 20, 0, 0, k1, k2, nullptr, est.taubeta.data(), chi2, 0.0);
  printvarcomp(3, 2, 5, 0, 0, k1, nullptr, nullptr, est.taugamma.data(), chi3, 0.0);
  printmodelfit(-1234.5678);
  // The caller hands the whole covariance to the tests.
  for (double& v : est.gamcov) v *= est.sigma2;
  double w[3] = {0, 0, 0};
  glht(w);
  for (double& v : est.gamcov) v /= est.sigma2;
}

TEST(Veq4FitTables, LinearFitTablesInTextAndHtml) {
  const std::string extra = "DEVIANCE:2500.25\nDF:14\nGAMMA1:0,1,0,0,0\nGAMMA1:0,0,1,0,0\n"
                            "GAMMA2:0,1,-1,0,0\nGAMMA2:0,1,-1,0,0\nGAMMA3:0,0,0,1,0\n";
  for (int html = 0; html < 2; ++html) {
    setmodel(html, extra);
    setestimates();
    const std::string text = listing(html, [&] {
      if (html) veq::writehtmlprologue(veq::outfile);
      alltables();
    });
    veqtest::comparegolden(text, html ? "veq4/golden/tables_linear.html" : "veq4/golden/tables_linear.txt");
  }
}

// A Poisson run after its first macro iteration, with FIXSIGMA2: given: the unit-specific table,
// the event-rate ratios and no sigma2 row.
TEST(Veq4FitTables, PoissonFitTablesInTextAndHtml) {
  for (int html = 0; html < 2; ++html) {
    setmodel(html, "MACROIT:10\nMICROIT:40\nNONLIN:POISSON\nFIXSIGMA2:1\n");
    ASSERT_EQ(runflags.nonlinear, 1);
    setestimates();
    est.sigma2 = 1.0;
    const std::string text = listing(html, [&] {
      if (html) veq::writehtmlprologue(veq::outfile);
      const int dfs[10] = {4, 98, 18, 1, 95, 0, 1, 0, 0, 0};
      printoutcome(dfs, 1);
      printfixedeffects(dfs);
      const int k1[2] = {1, 2}, k2[2] = {1, 1}, k3[2] = {1, 1};
      const double chi1[2] = {250.5, 80.25};
      printvarcomp(1, 2, 100, 0, 0, k1, k2, k3, est.taupi.data(), chi1, 1.0);
      printmodelfit(-987.25);
    });
    veqtest::comparegolden(text, html ? "veq4/golden/tables_poisson.html" : "veq4/golden/tables_poisson.txt");
  }
}

// The row of fixed effect g in a text table: from its own label to the end of the line.
std::string row(const std::string& text, int g) {
  const std::string& label = labels.gammas[static_cast<size_t>(g)].label[3];
  const size_t at = text.find("      " + label + " ");
  if (at == std::string::npos) return "(no row for " + label + ")";
  const size_t from = at + 6 + label.size() + 1;
  return text.substr(from, text.find('\n', at) - from);
}

// The p-value of a fixed effect: Student's t up to 59 degrees of freedom, the normal beyond;
// no test below 2 degrees of freedom or without a standard error.
TEST(Veq4FitTables, FixedEffectPValuesAtTheirEdges) {
  setmodel(0);
  setestimates();
  est.sigma2 = 1.0;
  est.gammas = {0.5, 0.5, 0.5, 0.5, 3.0};
  for (int g = 0; g < 5; ++g) est.gamcov[static_cast<size_t>(g) * 6] = 0.0625;  // se 0.25, t 2
  est.gamcov[1] = est.gamcov[5] = 0.0;
  est.gamcov[3 * 6] = 0.0;  // no standard error
  const int dfs[10] = {59, 60, 1, 40, 30, 0, 0, 0, 1, 0};
  const std::string text = listing(0, [&] { printoutcome(dfs, 1); });
  struct Case {
    int g;
    std::string want;
  } cases[] = {
      {0, veq::strfmt("     0.500000   0.250000     2.000       59  %5.3lf", veq::tprob(59, 2.0))},
      {1, veq::strfmt("     0.500000   0.250000     2.000       60  %5.3lf", veq::normprob(2, 0, 2.0))},
      {2, "     0.500000   0.250000     2.000 Unable to compute"},
      {3, "     0.500000   0.000000     0.000 Unable to compute"},
      {4, "     3.000000   0.250000    12.000       30  0.000"},
  };
  for (const Case& c : cases) EXPECT_EQ(row(text, c.g), c.want) << "gamma " << c.g << "\n" << text;
  int none[10] = {59, 60, 0, 40, 30, 0, 0, 0, 0, 0};  // no degrees of freedom at all
  EXPECT_EQ(row(listing(0, [&] { printoutcome(none, 1); }), 2), "     0.500000   0.250000     2.000 Unable to compute");
  // t and normal differ in the third place at 59/60 degrees of freedom.
  EXPECT_NE(veq::strfmt("%5.3lf", veq::tprob(59, 2.0)), veq::strfmt("%5.3lf", veq::normprob(2, 0, 2.0)));
  // The flag of gamma 3 was set, but a gamma without a test gets no "#" and no note.
  EXPECT_EQ(text.find("#"), std::string::npos);
  const std::string html = listing(1, [&] { printoutcome(dfs, 1); });
  EXPECT_NE(html.find(">&lt;0.001</td>"), std::string::npos) << html;
  EXPECT_EQ(html.find("<0.001"), std::string::npos);
  size_t unable = 0;
  for (size_t at = html.find("colspan=2>Unable to compute</td>"); at != std::string::npos;
       at = html.find("colspan=2>Unable to compute</td>", at + 1))
    ++unable;
  EXPECT_EQ(unable, 2u) << html;
  for (const std::string& t : {text, html}) {
    EXPECT_EQ(t.find("nan"), std::string::npos);
    EXPECT_EQ(t.find("inf"), std::string::npos);
  }
  // The ratio table of a non-linear run has no interval where there is no test.
  settings.nltype = 1;
  runflags.nonlinear = 1;
  const std::string ratios = listing(0, [&] { printfixedeffects(dfs); });
  EXPECT_EQ(row(ratios, 3), "     0.500000    1.648721   Unable to compute");
  EXPECT_EQ(row(ratios, 2), "     0.500000    1.648721   Unable to compute");
  EXPECT_NE(ratios.find(veq::strfmt("(%.3lf,%.3lf)", std::exp(0.5 - veq::tcrit05(59) * 0.25),
                                    std::exp(0.5 + veq::tcrit05(59) * 0.25))),
            std::string::npos)
      << ratios;
  // A linear run writes no ratio table.
  runflags.nonlinear = 0;
  EXPECT_EQ(listing(0, [&] { printfixedeffects(dfs); }), "");
  EXPECT_EQ(listing(1, [&] { printfixedeffects(dfs); }), "");
}

// A covariance matrix that could not be computed (first element missingval) leaves every gamma
// without a test.
TEST(Veq4FitTables, MissingCovarianceMatrixGivesNoTests) {
  setmodel(0);
  setestimates();
  est.gamcov[0] = -1e36;
  const int dfs[10] = {40, 40, 40, 40, 40, 0, 0, 0, 0, 0};
  const std::string text = listing(0, [&] { printoutcome(dfs, 1); });
  size_t n = 0;
  for (size_t at = text.find("Unable to compute"); at != std::string::npos; at = text.find("Unable to compute", at + 1)) ++n;
  EXPECT_EQ(n, 5u) << text;
}

// Variance components: ">.500" without computation below the degrees of freedom, no test
// without degrees of freedom, and the sigma2 row only when sigma2 is estimated.
TEST(Veq4FitTables, VarianceComponentTestsAndTheSigma2Row) {
  setmodel(0);
  setestimates();
  const int k1[2] = {1, 1}, k2[2] = {0, 0}, k3[2] = {0, 0};
  const double chi[2] = {30.0, 1e6};
  for (int html = 0; html < 2; ++html) {
    // 20 - 1 = 19 degrees of freedom for both; the first statistic is below them.
    const std::string t = listing(html, [&] { printvarcomp(3, 2, 20, 0, 0, k1, k2, k3, est.taugamma.data(), chi, 0.0); });
    const std::string cut = html ? ">0.500</td>" : ">.500\n";
    EXPECT_NE(t.find(veq::strfmt(html ? "%5.3lf</td>" : "%5.3lf\n", veq::normprob(1, 19, 30.0))), std::string::npos) << t;
    EXPECT_EQ(t.find(cut), std::string::npos);
    const double low[2] = {10.0, 18.99};
    const std::string u = listing(html, [&] { printvarcomp(3, 2, 20, 0, 0, k1, k2, k3, est.taugamma.data(), low, 0.0); });
    size_t n = 0;
    for (size_t at = u.find(cut); at != std::string::npos; at = u.find(cut, at + 1)) ++n;
    EXPECT_EQ(n, 2u) << u;
    EXPECT_NE(t.find(html ? "&lt;0.001</td>" : "0.000\n"), std::string::npos) << t;
    // 1 - 1 = 0 degrees of freedom.
    const std::string none = listing(html, [&] { printvarcomp(3, 2, 1, 0, 0, k1, k2, k3, est.taugamma.data(), chi, 0.0); });
    EXPECT_NE(none.find("these statistics incomputable"), std::string::npos) << none;
  }
  const int d1[2] = {1, 2};
  const double chi1[2] = {250.5, 80.25};
  const std::string with = listing(0, [&] { printvarcomp(1, 2, 100, 0, 0, d1, k2, k3, est.taupi.data(), chi1, 4.0); });
  EXPECT_NE(with.find("  level-1,        e         2.00000       4.00000\n"), std::string::npos) << with;
  EXPECT_NE(with.find("      X1 slope,  r1  "), std::string::npos) << with;
  EXPECT_NE(with.find(" INTRCPT1,        r0  "), std::string::npos) << with;
  // With a fixed intercept the first random row is a slope, and says so.
  terms.l2.rec[0].fixed = 1;
  labels.taupi.erase(labels.taupi.begin());
  const std::string slope = listing(0, [&] { printvarcomp(1, 1, 100, 0, 0, d1, k2, k3, est.taupi.data(), chi1, 4.0); });
  EXPECT_NE(slope.find("\n       X1 slope,  r1  "), std::string::npos) << slope;
  setmodel(0);
  setestimates();
  const std::string fit = listing(0, [&] { printmodelfit(-100.0); });
  // 5 gammas, 3 + 6 + 3 covariance components and sigma2.
  EXPECT_NE(fit.find(" Number of estimated parameters = 18\n"), std::string::npos) << fit;
  settings.fixsigma2 = 1.0;
  const std::string without = listing(0, [&] { printvarcomp(1, 2, 100, 0, 0, d1, k2, k3, est.taupi.data(), chi1, 4.0); });
  EXPECT_EQ(without.find("level-1,"), std::string::npos) << without;
  const std::string htmlwithout =
      listing(1, [&] { printvarcomp(1, 2, 100, 0, 0, d1, k2, k3, est.taupi.data(), chi1, 4.0); });
  EXPECT_EQ(htmlwithout.find("&sigma;"), std::string::npos);
  EXPECT_NE(listing(0, [&] { printmodelfit(-100.0); }).find(" Number of estimated parameters = 17\n"), std::string::npos);
}

// The model comparison test: ">.500" below the degrees of freedom and with none, "<0.001".
TEST(Veq4FitTables, ModelComparisonPValues) {
  struct Case {
    double deviance;
    int df;
    int html;
    std::string want;
  } cases[] = {
      // The model has 18 parameters and a deviance of 200.
      {200.0 + 3.0, 18 + 5, 0, ">.500"},  // chi-square 3 on 5
      {200.0, 18, 0, ">.500"},            // no degrees of freedom
      {200.0 - 40.0, 18 - 2, 0, "<0.001"},
      {200.0 + 40.0, 18 + 2, 1, "&lt;0.001"},
      {200.0 + 6.0, 18 + 2, 0, veq::strfmt("%5.3lf", veq::normprob(1, 2, 6.0))},
  };
  for (const Case& c : cases) {
    setmodel(c.html, veq::strfmt("DEVIANCE:%g\nDF:%d\n", c.deviance, c.df));
    const std::string t = listing(c.html, [&] { printmodelfit(-100.0); });
    const std::string tail = c.html ? "p</i>-value = " + c.want + "<br>\n" : " P-value                      = " + c.want + "\n";
    EXPECT_NE(t.find(tail), std::string::npos) << t;
  }
}

// A TauBeta of 13 rows prints in three blocks of 6, 6 and 1 columns, each with all 13 rows, the
// name above the first only.
TEST(Veq4FitTables, TauBetaOfThirteenRowsInThreeBlocks) {
  setmodel(0);
  labels.taubeta.clear();
  for (int i = 0; i < 13; ++i) labels.taubeta.push_back({veq::strfmt("%8s", "INTRCPT1"), veq::strfmt("%8s,B0%d", "Z", i)});
  std::vector<double> T(13 * 13, 0.0);
  for (int i = 0; i < 13; ++i)
    for (int j = 0; j < 13; ++j) T[static_cast<size_t>(i + 13 * j)] = i == j ? 1.0 + i : 0.01 * (i + j);
  for (int html = 0; html < 2; ++html) {
    const std::string t = listing(html, [&] { printnewtaubeta(0, 0, 13, T.data()); });
    size_t names = 0;
    for (size_t at = t.find(notation.tauname[1]); at != std::string::npos; at = t.find(notation.tauname[1], at + 1)) ++names;
    EXPECT_EQ(names, 1u) << t;
    if (html) {
      size_t tables = 0;
      for (size_t at = t.find("<table"); at != std::string::npos; at = t.find("<table", at + 1)) ++tables;
      EXPECT_EQ(tables, 3u);
      continue;
    }
    // Per block two label lines and 13 value lines; the last block holds column 12 only.
    std::vector<std::string> lines;
    std::istringstream in(t);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    std::vector<size_t> widths;
    for (const std::string& l : lines)
      if (l.find('.') != std::string::npos && l.find(',') == std::string::npos) widths.push_back(l.size());
    ASSERT_EQ(widths.size(), 39u) << t;
    for (size_t r = 0; r < 39; ++r) EXPECT_EQ(widths[r], (r < 26 ? 6u : 1u) * 14u) << "value line " << r;
    EXPECT_NE(t.find("   13.00000   \n"), std::string::npos);
  }
}

// A zero variance leaves its correlations undefined: "." in their places, never nan or inf; a
// reliability table of no rows has its heads and rules only.
TEST(Veq4FitTables, UndefinedValuesAndEmptyTables) {
  setmodel(0);
  setestimates();
  std::vector<double> T = symmetric(2, {0.0, 0.0, 0.49});
  for (int html = 0; html < 2; ++html) {
    const std::string t = listing(html, [&] { printtaucorr(2, 1, 2, T.data()); });
    EXPECT_EQ(t.find("nan"), std::string::npos) << t;
    EXPECT_EQ(t.find("inf"), std::string::npos) << t;
    EXPECT_NE(t.find(html ? "&nbsp;&nbsp;     .</td>" : "      .      .\n"), std::string::npos) << t;
    EXPECT_NE(t.find("1.000"), std::string::npos);
  }
  const std::string empty = listing(0, [&] { printreliab(0, nullptr, 2); });
  EXPECT_EQ(empty, "\n " + std::string(52, '-') + "\n  Random level-2 coefficient   Reliability estimate\n " + std::string(52, '-') +
                       "\n " + std::string(52, '-') + "\n");
  // A measurement model at level 1 names a TauPi of two rows Sigma; of one row tau(pi).
  setmodel(0, "", 1);
  setestimates();
  EXPECT_NE(listing(0, [&] { printnewtau(2, 2, 0, 0, 2, est.taupi.data()); }).find("\nSIGMA\n"), std::string::npos);
  EXPECT_NE(listing(0, [&] { printnewtau(1, 1, 0, 0, 1, est.taupi.data()); }).find("\n" + notation.tauname[0] + "\n"),
            std::string::npos);
}

// The Wald chi-square of the tests equals R's on the same stored covariance.
TEST(Veq4FitTables, HypothesisChiSquareEqualsRsWaldStatistic) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq4/glht_wald.txt");
  ASSERT_TRUE(in);
  std::string comment;
  std::getline(in, comment);
  int p = 0;
  in >> p;
  ASSERT_EQ(p, 5);
  std::vector<double> g(p), V(static_cast<size_t>(p) * p);
  for (double& x : g) in >> x;
  for (int r = 0; r < p; ++r)
    for (int c = 0; c < p; ++c) in >> V[static_cast<size_t>(r + c * p)];
  int nh = 0;
  in >> nh;
  std::string cmd;
  std::vector<double> want, wantp;
  for (int h = 1; h <= nh; ++h) {
    int m = 0;
    in >> m;
    for (int k = 0; k < m; ++k) {
      cmd += veq::strfmt("GAMMA%d:", h);
      for (int c = 0; c < p; ++c) {
        double w = 0;
        in >> w;
        cmd += veq::strfmt(c ? ",%g" : "%g", w);
      }
      cmd += "\n";
    }
    double x2 = 0, pv = 0;
    in >> x2 >> pv;
    want.push_back(x2);
    wantp.push_back(pv);
  }
  ASSERT_TRUE(in);
  setmodel(0, cmd);
  est.gammas = g;
  est.gamcov = V;
  double w[3] = {0, 0, 0};
  const std::string t = listing(0, [&] { glht(w); });
  std::vector<double> got;
  for (size_t at = t.find("Chi-square statistic = "); at != std::string::npos;
       at = t.find("Chi-square statistic = ", at + 1))
    got.push_back(std::stod(t.substr(at + 23)));
  ASSERT_EQ(got.size(), want.size()) << t;
  for (size_t h = 0; h < want.size(); ++h) EXPECT_NEAR(got[h], want[h], 1e-6 * want[h]) << "hypothesis " << h + 1;
  // The middle hypothesis has a moderate p-value: the cube-root approximation is close to R's.
  std::vector<double> gotp;
  for (size_t a = t.find("P-value              = "); a != std::string::npos; a = t.find("P-value              = ", a + 1))
    gotp.push_back(std::stod(t.substr(a + 23)));
  ASSERT_EQ(gotp.size(), 3u);
  EXPECT_NEAR(gotp[1], wantp[1], 0.002);
  // In text a tiny p-value keeps its "%lf" form.
  EXPECT_NE(t.find("P-value              = 0.000000\n"), std::string::npos) << t;
}

// Unusable contrasts: too many in hypothesis 1, dependent ones, more than the gammas in a later
// hypothesis; a hypothesis number left out is noted and the later ones are still tested.
TEST(Veq4FitTables, HypothesesThatCannotBeTested) {
  struct Case {
    std::string cmd;
    std::vector<std::string> want;
    int tests;  // tables written
  } cases[] = {
      {"GAMMA1:1\nGAMMA1:0,1\nGAMMA1:0,0,1\nGAMMA1:0,0,0,1\nGAMMA1:0,0,0,0,1\nGAMMA1:1,1\n",
       {"Sorry, but the number of contrasts cannot exceed the number of gammas.\n"}, 0},
      {"GAMMA1:0,1\nGAMMA1:0,1\nGAMMA2:0,0,1\n",
       {"\nIt appears that the 2 constrasts you are testing are not independent.  The chi-square cannot be computed.\n",
        "Degrees of freedom   = 1\n"},
       2},
      {"GAMMA1:0,1\nGAMMA2:1\nGAMMA2:0,1\nGAMMA2:0,0,1\nGAMMA2:0,0,0,1\nGAMMA2:0,0,0,0,1\nGAMMA2:1,1\n",
       {"It appears that the 6 constrasts you are testing are not independent."}, 2},
      {"GAMMA1:0,1\nGAMMA3:0,0,1\n", {"Note: no contrasts were given for hypothesis 2.", "Degrees of freedom   = 1\n"}, 2},
  };
  for (const Case& c : cases) {
    setmodel(0, c.cmd);
    setestimates();
    double w[3] = {0, 0, 0};
    const std::string t = listing(0, [&] { glht(w); });
    for (const std::string& s : c.want) EXPECT_NE(t.find(s), std::string::npos) << c.cmd << t;
    size_t n = 0;
    for (size_t at = t.find("Results of General"); at != std::string::npos; at = t.find("Results of General", at + 1)) ++n;
    EXPECT_EQ(n, static_cast<size_t>(c.tests)) << c.cmd << t;
  }
  // In HTML the dependent contrasts' message follows the closed table.
  setmodel(1, "GAMMA1:0,1\nGAMMA1:0,1\n");
  setestimates();
  double w[3] = {0, 0, 0};
  const std::string h = listing(1, [&] { glht(w); });
  EXPECT_NE(h.find("</tbody></table>\n<br>It appears that the 2 constrasts you are testing are not "
                   "independent.&nbsp;&nbsp;The chi-square cannot be computed.<br>"),
            std::string::npos)
      << h;
}

}  // namespace
