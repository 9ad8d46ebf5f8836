// Imputation series as the front end runs them: veq2 -m i0, -m i1, ..., the last with -e, on
// data sets imputed by mice. The averaged results are checked against Rubin's rules on lme4
// fits and on the runs' own gamvc.dat files (fixtures of tools/veq2/mi_fixtures.R).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using e2e::numbers;
using Work = e2e::WorkDir;

int run(const Work& w, const std::string& args) {
  e2e::ProgResult r = e2e::runveq2(w, args);
  e2e::writefile(w.path("console.txt"), e2e::readfile(w.path("console.txt")) + r.out);
  return r.exitcode;
}

// Imputed set k (1-based) as fixed-format raw files and an MDM file s<k>.mdm; with zerox the
// predictor x is 0 everywhere, so that no unit has an OLS estimate and the run fails.
void buildmdm(const Work& w, int k, const std::string& mdm, bool zerox = false) {
  e2e::writerawfiles(w, "veq2/mi_set" + std::to_string(k) + ".csv", 2, 1, [zerox](std::vector<double>& v) {
    if (zerox) v[1] = 0.0;
  });
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate(mdm, {"Y", "X"}, {"W"}));
  ASSERT_EQ(run(w, "-r t.mdmt"), 0);
}

// Random intercept and slope of x, both on w (the lmer model of the fixture); or (fixedonly)
// y on x and w without random effects (the lm model).
void writecmd(const Work& w, const std::string& out, bool fixedonly = false, const char* vc = "Y") {
  std::ofstream c(w.path("mi.veq"));
  c << "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\n";
  if (fixedonly)
    c << "LEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W/\nLEVEL2:X=INTRCPT2/\n";
  else
    c << "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2+W+RANDOM/\n";
  c << "LEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nRESFIL1:N\nRESFIL2:N\nMLF:Y\nFULLOUTPUT:N\n"
    << "PRINTVARIANCE-COVARIANCE:" << vc << "\nOUTPUT:" << out << "\nTITLE:imputed\n";
}

// The blocks of a gamma file written with PRINTVARIANCE-COVARIANCE:A: F gammas then F x F.
std::vector<std::vector<double>> gamblocks(const std::string& path, int F) {
  std::vector<double> v = numbers(e2e::readfile(path));
  std::vector<std::vector<double>> b;
  size_t n = static_cast<size_t>(F) * (F + 1);
  for (size_t at = 0; at + n <= v.size(); at += n) b.emplace_back(v.begin() + at, v.begin() + at + n);
  return b;
}

// Rows "label  coefficient se t df p" of the first fixed-effects table after the averaged heading.
struct Row {
  double g, se;
  long df;
};
std::vector<Row> avgtable(const std::string& lis, int F) {
  std::vector<Row> rows;
  size_t p = lis.find("THE AVERAGED RESULTS");
  if (p == std::string::npos) return rows;
  p = lis.find("Final estimation of fixed effects", p);
  if (p == std::string::npos) return rows;
  std::stringstream s(lis.substr(p));
  std::string line;
  while (std::getline(s, line) && static_cast<int>(rows.size()) < F) {
    size_t c = line.find(", G");
    if (c == std::string::npos) continue;
    Row r{};
    double t;
    if (std::sscanf(line.c_str() + c + 6, "%lf %lf %lf %ld", &r.g, &r.se, &t, &r.df) == 4) rows.push_back(r);
  }
  return rows;
}

TEST(MiSeries, AveragedResultsFollowRubinsRulesOnLmerFitsAndOnTheRunsOwnFiles) {
  Work w;
  auto ref = e2e::readrefs("veq2/mi_ref.txt");
  for (int k = 1; k <= 3; ++k) buildmdm(w, k, "s" + std::to_string(k) + ".mdm");
  writecmd(w, "mi.lis", false, "A");
  ASSERT_EQ(run(w, "-m i0 s1.mdm mi.veq"), 0) << e2e::readfile(w.path("console.txt"));
  EXPECT_TRUE(std::filesystem::exists(w.path("mixyzzy.dat")));
  ASSERT_EQ(run(w, "-m i1 s2.mdm mi.veq"), 0) << e2e::readfile(w.path("console.txt"));
  ASSERT_EQ(run(w, "-m i2 -e s3.mdm mi.veq"), 0) << e2e::readfile(w.path("console.txt"));
  EXPECT_FALSE(std::filesystem::exists(w.path("mixyzzy.dat")));
  for (const char* f : {"mi.1", "mi.2", "mi.3", "mi.avg"}) EXPECT_TRUE(std::filesystem::exists(w.path(f))) << f;
  const int F = 4;
  // Against lme4: gamma, total standard errors, tau, and the degrees of freedom of the rule.
  std::vector<double> pv = numbers(e2e::readfile(w.path("gamvcpv.dat")));
  ASSERT_EQ(pv.size(), static_cast<size_t>(F * (F + 1)));
  for (int i = 0; i < F; ++i) {
    EXPECT_NEAR(pv[i], ref["gammabar"][i], 1e-4) << i;
    EXPECT_NEAR(std::sqrt(pv[F + i * F + i]), ref["setotal"][i], 1e-4) << i;
  }
  std::vector<double> tau = numbers(e2e::readfile(w.path("tauvcpv.dat")));
  ASSERT_EQ(tau.size(), 4u);
  EXPECT_NEAR(tau[0], ref["taubar"][0], 1e-4);
  EXPECT_NEAR(tau[2], ref["taubar"][1], 1e-4);
  EXPECT_NEAR(tau[3], ref["taubar"][2], 1e-4);
  std::string avg = e2e::readfile(w.path("mi.avg"));
  std::vector<Row> rows = avgtable(avg, F);
  ASSERT_EQ(rows.size(), static_cast<size_t>(F)) << avg;
  for (int i = 0; i < F; ++i) {
    EXPECT_EQ(rows[i].df, static_cast<long>(ref["df"][i])) << i;
    EXPECT_NEAR(rows[i].se, ref["setotal"][i], 2e-6 + 1e-4) << i;
  }
  EXPECT_NE(avg.find("Output file name              = mi.avg\n"), std::string::npos);
  EXPECT_EQ(avg.find("The outcome variable is"), avg.find("The outcome variable is", avg.find("THE AVERAGED")));
  // Against the runs' own files (printed to 8 significant digits): the same rules by hand.
  auto blocks = gamblocks(w.path("gamvc.dat"), F);
  ASSERT_EQ(blocks.size(), 3u);
  for (int i = 0; i < F; ++i) {
    double gbar = 0.0;
    for (auto& b : blocks) gbar += b[i] / 3.0;
    EXPECT_NEAR(pv[i], gbar, 1e-7);
    for (int j = 0; j < F; ++j) {
      double gj = 0.0;
      for (auto& b : blocks) gj += b[j] / 3.0;
      double W = 0.0, B = 0.0;
      for (auto& b : blocks) {
        W += b[F + i + j * F] / 3.0;
        B += (b[i] - gbar) * (b[j] - gj) / 2.0;
      }
      double T = W + (1.0 + 1.0 / 3.0) * B;
      EXPECT_NEAR(pv[F + i + j * F], T, 1e-8 + 1e-7 * std::fabs(T)) << i << "," << j;
    }
  }
}

TEST(MiSeries, ModelWithoutRandomEffectsMatchesMicePool) {
  Work w;
  auto ref = e2e::readrefs("veq2/mi_ref.txt");
  for (int k = 1; k <= 3; ++k) buildmdm(w, k, "s" + std::to_string(k) + ".mdm");
  writecmd(w, "lm.lis", true);
  ASSERT_EQ(run(w, "-m i0 s1.mdm mi.veq"), 0);
  ASSERT_EQ(run(w, "-m i1 s2.mdm mi.veq"), 0);
  ASSERT_EQ(run(w, "-m i2 -e s3.mdm mi.veq"), 0) << e2e::readfile(w.path("console.txt"));
  std::string avg = e2e::readfile(w.path("lm.avg"));
  size_t p = avg.find("Least-squares estimates of fixed effects", avg.find("THE AVERAGED"));
  ASSERT_NE(p, std::string::npos) << avg;
  // Rows in the order intercept, w (on the intercept), x; the fixture in lm's order (1, x, w).
  const int order[3] = {0, 2, 1};
  std::stringstream s(avg.substr(p));
  std::string line;
  int i = 0;
  while (std::getline(s, line) && i < 3) {
    size_t c = line.find(", G");
    if (c == std::string::npos) continue;
    double g, se;
    ASSERT_EQ(std::sscanf(line.c_str() + c + 6, "%lf %lf", &g, &se), 2) << line;
    EXPECT_NEAR(g, ref["lm_estimate"][order[i]], 2e-6);
    // The least-squares sigma2 divides the residual sum of squares by N, lm by N - 3: the
    // within part scales by (N - 3) / N; the between part is that of mice.
    const double N = 428.0, m = 3.0;
    double u = ref["lm_ubar"][order[i]] * (N - 3.0) / N, b = ref["lm_b"][order[i]];
    EXPECT_NEAR(se, std::sqrt(u + (1.0 + 1.0 / m) * b), 2e-6);
    ++i;
  }
  EXPECT_EQ(i, 3);
}

// Series with failing runs (0 names a data set whose x is 0 everywhere: the run ends with code
// 11): the averaged heading names the failed runs and the averages use the others; the runs'
// own gamvc.dat blocks (PRINTVARIANCE-COVARIANCE:A) give the expected values.
TEST(MiSeries, FailedRunsAreNamedAndLeftOutOfTheAverages) {
  struct Case {
    const char* what;
    std::vector<int> sets;
    const char* failednote;  // text after the heading, or null
    int m;
  } cases[] = {
      {"five runs, the third fails", {1, 2, 0, 3, 1}, "These results do not reflect the failed sub analysis: 3 \n", 4},
      {"the last run fails", {1, 2, 0}, "These results do not reflect the failed sub analysis: 3 \n", 2},
      {"one run left", {1, 0, 0}, "These results do not reflect the failed sub analyses: 2 3 \n", 1},
      {"two identical runs", {2, 2}, nullptr, 2},
      {"every run fails", {0, 0}, "These results do not reflect the failed sub analyses: 1 2 \n", 0},
  };
  const int F = 4;
  Work proto;
  for (int k : {0, 1, 2, 3}) buildmdm(proto, k == 0 ? 1 : k, "s" + std::to_string(k) + ".mdm", k == 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    for (int k : {0, 1, 2, 3}) {
      std::string name = "s" + std::to_string(k) + ".mdm";
      std::filesystem::copy_file(proto.path(name), w.path(name));
    }
    writecmd(w, "mi.lis", false, "A");
    int n = static_cast<int>(c.sets.size());
    for (int r = 0; r < n; ++r) {
      std::string args = "-m i" + std::to_string(r) + (r == n - 1 ? " -e" : "") + " s" + std::to_string(c.sets[r]) + ".mdm mi.veq";
      EXPECT_EQ(run(w, args), c.sets[r] == 0 ? 11 : 0) << args;
    }
    EXPECT_FALSE(std::filesystem::exists(w.path("mixyzzy.dat")));
    std::string avg = e2e::readfile(w.path("mi.avg"));
    size_t head = avg.find("THE AVERAGED RESULTS FOR THIS MULTIPLE IMPUTATION RUN\n");
    ASSERT_NE(head, std::string::npos) << e2e::readfile(w.path("console.txt"));
    if (c.failednote) EXPECT_NE(avg.find(c.failednote, head), std::string::npos);
    else EXPECT_EQ(avg.find("failed sub", head), std::string::npos);
    if (c.m == 0) {
      EXPECT_NE(avg.find("None of the sub analyses succeeded: there are no results to average."), std::string::npos);
      EXPECT_EQ(avg.find("Final estimation", head), std::string::npos);
      EXPECT_FALSE(std::filesystem::exists(w.path("gamvcpv.dat")));
      continue;
    }
    EXPECT_EQ(avg.find("Only one sub analysis succeeded") != std::string::npos, c.m == 1);
    auto blocks = gamblocks(w.path("gamvc.dat"), F);
    ASSERT_EQ(static_cast<int>(blocks.size()), c.m);
    std::vector<double> pv = numbers(e2e::readfile(w.path("gamvcpv.dat")));
    ASSERT_EQ(pv.size(), static_cast<size_t>(F * (F + 1)));
    std::vector<Row> rows = avgtable(avg, F);
    ASSERT_EQ(rows.size(), static_cast<size_t>(F));
    for (int i = 0; i < F; ++i) {
      double gi = 0.0;
      for (auto& b : blocks) gi += b[i] / c.m;
      EXPECT_NEAR(pv[i], gi, 1e-7);
      double W = 0.0, B = 0.0;
      for (auto& b : blocks) {
        W += b[F + i + i * F] / c.m;
        if (c.m > 1) B += (b[i] - gi) * (b[i] - gi) / (c.m - 1);
      }
      double T = W + (1.0 + 1.0 / c.m) * B;
      // The runs' files print eight significant digits, and so does gamvcpv.dat.
      EXPECT_NEAR(pv[F + i + i * F], T, 5e-8 + 5e-7 * T) << i;
      // Without a between part the degrees of freedom are the complete-data ones, J - 2.
      if (B == 0.0) {
        EXPECT_EQ(rows[i].df, 43);
      }
    }
  }
}

// PLAUSVALS: with the three imputed versions of x as plausible values of a predictor: one
// process, three listings, one averaged file whose results are those of the imputation series.
TEST(PvSeries, ThreePlausibleValuesWriteThreeListingsAndOneAverage) {
  Work w;
  auto ref = e2e::readrefs("veq2/mi_ref.txt");
  // The three imputed x columns side by side as X1, X2, X3.
  std::vector<std::vector<double>> set[3];
  for (int k = 0; k < 3; ++k) set[k] = e2e::readcsv("veq2/mi_set" + std::to_string(k + 1) + ".csv");
  std::vector<e2e::RawRow> l1, l2;
  for (size_t i = 0; i < set[0].size(); ++i) {
    const auto& r = set[0][i];
    int unit = static_cast<int>(r[0]);
    l1.push_back({unit, {r[1], r[2], set[1][i][2], set[2][i][2]}});
    if (l2.empty() || l2.back().unit != unit) l2.push_back({unit, {r[3]}});
  }
  e2e::writerawfile(w, "l1.dat", l1);
  e2e::writerawfile(w, "l2.dat", l2);
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("pv.mdm", {"Y", "X1", "X2", "X3"}, {"W"}));
  ASSERT_EQ(run(w, "-r t.mdmt"), 0);
  std::ofstream(w.path("pv.veq")) << "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n"
                                     "LEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X1=INTRCPT2+W+RANDOM/\nLEV1OLS:0\n"
                                     "HYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nPLAUSVALS:X1,X2,X3\nLVR:n\nRESFIL1:N\n"
                                     "RESFIL2:N\nMLF:Y\nFULLOUTPUT:N\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:pv.htm\nTITLE:pv\n";
  ASSERT_EQ(run(w, "pv.mdm pv.veq"), 0) << e2e::readfile(w.path("console.txt"));
  for (const char* f : {"pv_1.html", "pv_2.html", "pv_3.html", "pv_avg.html"})
    EXPECT_TRUE(std::filesystem::exists(w.path(f))) << f;
  EXPECT_NE(e2e::readfile(w.path("pv_3.html")).find("*(<i>X3</i>)"), std::string::npos);
  std::string avg = e2e::readfile(w.path("pv_avg.html"));
  EXPECT_NE(avg.find("<h2>The Averaged Results for this Plausible Value Run</h2>\n"), std::string::npos);
  EXPECT_NE(avg.find("Output file name              = pv_avg.html<br>\n"), std::string::npos);
  EXPECT_EQ(avg.substr(avg.size() - 15), "</body></html>\n");
  const int F = 4;
  std::vector<double> pv = numbers(e2e::readfile(w.path("gamvcpv.dat")));
  ASSERT_EQ(pv.size(), static_cast<size_t>(F * (F + 1)));
  for (int i = 0; i < F; ++i) {
    EXPECT_NEAR(pv[i], ref["gammabar"][i], 1e-4) << i;
    EXPECT_NEAR(std::sqrt(pv[F + i * F + i]), ref["setotal"][i], 1e-4) << i;
  }
}

// A Bernoulli model: each run's block keeps the records of its last unit-specific macro
// iteration and of its population-average pass (earlier passes are set back), so the averages
// are those of the runs' gamvcus.dat and gamvcpa.dat files.
TEST(MiSeries, BernoulliSeriesAveragesTheUnitSpecificAndPopulationAverageResults) {
  Work w;
  for (int k = 1; k <= 2; ++k) {
    // The second data set: every seventh outcome flipped.
    e2e::writerawfiles(w, "veq2/pql_bern.csv", 2, 1, [k, rec = 0](std::vector<double>& v) mutable {
      if (k == 2 && ++rec % 7 == 0) v[0] = 1.0 - v[0];
    });
    e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("b" + std::to_string(k) + ".mdm", {"Y", "X"}, {"W"}));
    ASSERT_EQ(run(w, "-r t.mdmt"), 0);
  }
  std::ofstream(w.path("b.veq")) << "MACROIT:100,N\nMICROIT:1000\nSTOPMICRO:0.000000001\nSTOPMACRO:0.000001\n"
                                    "NONLIN:BERNOULLI\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                                    "LEVEL2:X=INTRCPT2+RANDOM/\nFIXSIGMA2:1.0\nHYPOTH:n\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\n"
                                    "RESFIL1:N\nRESFIL2:N\nPRINTVARIANCE-COVARIANCE:A\nPOPAVIT:1\nFULLOUTPUT:N\nOUTPUT:b.lis\nTITLE:bernoulli\n";
  ASSERT_EQ(run(w, "-m i0 b1.mdm b.veq"), 0) << e2e::readfile(w.path("console.txt"));
  ASSERT_EQ(run(w, "-m i1 -e b2.mdm b.veq"), 0) << e2e::readfile(w.path("console.txt"));
  const int F = 3;
  auto us = gamblocks(w.path("gamvcus.dat"), F), pa = gamblocks(w.path("gamvcpa.dat"), F);
  auto pv = gamblocks(w.path("gamvcpv.dat"), F);
  ASSERT_EQ(us.size(), 2u);
  ASSERT_EQ(pa.size(), 2u);
  ASSERT_EQ(pv.size(), 2u);  // unit-specific, then population-average
  EXPECT_NE(us[0][0], us[1][0]);
  for (int kind = 0; kind < 2; ++kind) {
    auto& runs = kind == 0 ? us : pa;
    for (int i = 0; i < F; ++i) {
      double gbar = (runs[0][i] + runs[1][i]) / 2.0;
      EXPECT_NEAR(pv[kind][i], gbar, 1e-7) << kind << " " << i;
      double W = (runs[0][F + i * F + i] + runs[1][F + i * F + i]) / 2.0;
      double B = std::pow(runs[0][i] - gbar, 2) + std::pow(runs[1][i] - gbar, 2);
      // B rests on gammas printed to 7 decimals.
      EXPECT_NEAR(pv[kind][F + i * F + i], W + 1.5 * B, 5e-8 + 1e-7 * W) << kind << " " << i;
    }
  }
  std::string avg = e2e::readfile(w.path("b.avg"));
  size_t a = avg.find("THE AVERAGED");
  EXPECT_LT(avg.find("(Unit-specific model)", a), avg.find("(Population-average model)", a));
}

TEST(MiSeries, AveragedListingsMatchTheirGoldenFiles) {
  Work proto;
  for (int k = 1; k <= 2; ++k) buildmdm(proto, k, "s" + std::to_string(k) + ".mdm");
  for (const char* out : {"g.lis", "g.html"}) {
    Work w;
    for (int k = 1; k <= 2; ++k) {
      std::string name = "s" + std::to_string(k) + ".mdm";
      std::filesystem::copy_file(proto.path(name), w.path(name));
    }
    writecmd(w, out, false, "Y");
    ASSERT_EQ(run(w, "-m i0 s1.mdm mi.veq"), 0);
    ASSERT_EQ(run(w, "-m i1 -e s2.mdm mi.veq"), 0);
    bool html = out[2] == 'h';
    veqtest::comparegolden(e2e::readfile(w.path(html ? "g_avg.html" : "g.avg")),
                           html ? "veq2/golden/mi_avg.html" : "veq2/golden/mi_avg.txt");
  }
}

// The series keeps one success byte per plausible value: 129 of them are refused.
TEST(PvSeries, MoreThan128PlausibleValuesAreRefused) {
  Work w;
  const int nv = 131;
  FILE* l1 = std::fopen(w.path("l1.dat").c_str(), "w");
  for (int u = 1; u <= 5; ++u)
    for (int r = 0; r < 4; ++r) {
      std::fprintf(l1, "%4d", u);
      for (int v = 0; v < nv; ++v) std::fprintf(l1, "%6.2f", std::sin(u * 7.0 + r * 3.0 + v));
      std::fprintf(l1, "\n");
    }
  std::fclose(l1);
  FILE* l2 = std::fopen(w.path("l2.dat").c_str(), "w");
  for (int u = 1; u <= 5; ++u) std::fprintf(l2, "%4d%6.2f\n", u, 0.1 * u);
  std::fclose(l2);
  std::string names = "Y\n", pvs;
  for (int v = 1; v < nv; ++v) names += "P" + std::to_string(v) + "\n";
  for (int v = 1; v <= 129; ++v) pvs += (v > 1 ? "," : "") + std::string("P") + std::to_string(v);
  std::ofstream(w.path("t.mdmt")) << "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\nNUML1VAR:"
                                  << nv << "\nNUML2VAR:1\nL1FORMAT:(A4," << nv
                                  << "F6.2)\nL2FORMAT:(A4,F6.2)\nL1MISSING:N\nMDMNAME:p.mdm\n*BEGIN L1VARS\n"
                                  << names << "*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n";
  ASSERT_EQ(run(w, "-r t.mdmt"), 0);
  std::ofstream(w.path("p.veq")) << "NUMIT:50,N\nNONLIN:n\nLEVEL1:Y=INTRCPT1+P1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                                    "LEVEL2:P1=INTRCPT2/\nLEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nPLAUSVALS:"
                                 << pvs << "\nLVR:n\nRESFIL1:N\nRESFIL2:N\nMLF:Y\nFULLOUTPUT:N\nOUTPUT:p.lis\nTITLE:pv\n";
  e2e::ProgResult r = e2e::runveq2(w, "p.mdm p.veq");
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find("At most 128 plausible values can be analysed in one run"), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(w.path("p.avg")));
}

}  // namespace

// Series the front end should not start but a user can: -e before -m, a run number twice, runs
// of different models. Each either averages the three data sets exactly as the sound series
// does or ends with code 100 and its reason, never with a wrong average.
TEST(MiSeries, MisorderedRepeatedAndMixedSeries) {
  struct Case {
    const char* what;
    std::vector<std::string> runs;  // arguments before the files; "+" marks the model with w
    int lastcode;
    const char* reason;  // console text of the last run, or null: the sound average
    bool stateleft;
  } cases[] = {
      {"-e before -m", {"-m i0 s1", "-m i1 s2", "-e -m i2 s3"}, 0, nullptr, false},
      {"a run number given twice", {"-m i0 s1", "-m i1 s2", "-m i1 s2", "-m i2 -e s3"}, 0, nullptr, false},
      {"runs of different models", {"-m i0 s1+", "-m i1 s2+", "-m i2 -e s3"}, 100,
       "The runs of this imputation series fit different models: they cannot be averaged", false},
      {"a run numbered after the last", {"-m i0 s1", "-m i1 s2", "-m i5 s3", "-m i2 -e s3"}, 100,
       "The runs of this imputation series are numbered 0 to 2, but run 5 is recorded too: they cannot be averaged",
       false},
  };
  const int F = 4;
  Work proto;
  for (int k : {1, 2, 3}) buildmdm(proto, k, "s" + std::to_string(k) + ".mdm");
  auto copysets = [&proto](const Work& w) {
    for (int k : {1, 2, 3}) {
      std::string name = "s" + std::to_string(k) + ".mdm";
      std::filesystem::copy_file(proto.path(name), w.path(name));
    }
  };
  Work sound;
  copysets(sound);
  writecmd(sound, "mi.lis");
  for (const char* a : {"-m i0 s1.mdm mi.veq", "-m i1 s2.mdm mi.veq", "-m i2 -e s3.mdm mi.veq"})
    ASSERT_EQ(run(sound, a), 0) << a;
  std::vector<Row> want = avgtable(e2e::readfile(sound.path("mi.avg")), F);
  ASSERT_EQ(want.size(), static_cast<size_t>(F));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Work w;
    copysets(w);
    std::ofstream(w.path("sound.veq")) << e2e::readfile(sound.path("mi.veq"));
    writecmd(w, "mi.lis", true);
    std::filesystem::rename(w.path("mi.veq"), w.path("fixed.veq"));
    std::filesystem::rename(w.path("sound.veq"), w.path("mi.veq"));
    int code = 0;
    for (size_t r = 0; r < c.runs.size(); ++r) {
      std::string a = c.runs[r];
      bool other = a.back() == '+';
      if (other) a.pop_back();
      // The refused repeat of a run number leaves the series as it was.
      bool repeat = r > 0 && c.runs[r] == c.runs[r - 1];
      e2e::writefile(w.path("console.txt"), "");
      code = run(w, a + ".mdm " + (other ? "fixed.veq" : "mi.veq"));
      if (r + 1 < c.runs.size()) EXPECT_EQ(code, repeat ? 100 : 0) << a;
      if (repeat) {
        EXPECT_NE(e2e::readfile(w.path("console.txt")).find("is already in mixyzzy.dat"), std::string::npos);
      }
    }
    EXPECT_EQ(code, c.lastcode);
    EXPECT_EQ(std::filesystem::exists(w.path("mixyzzy.dat")), c.stateleft);
    if (c.reason) {
      EXPECT_NE(e2e::readfile(w.path("console.txt")).find(c.reason), std::string::npos)
          << e2e::readfile(w.path("console.txt"));
      continue;
    }
    std::vector<Row> got = avgtable(e2e::readfile(w.path("mi.avg")), F);
    ASSERT_EQ(got.size(), want.size());
    for (int i = 0; i < F; ++i) {
      EXPECT_EQ(got[i].g, want[i].g) << i;
      EXPECT_EQ(got[i].se, want[i].se) << i;
      EXPECT_EQ(got[i].df, want[i].df) << i;
    }
  }
}

// A series of one run (-m i0 -e): the averaged file holds that run's estimates, with the note
// that no between-analysis variance can be formed, and the state file is removed.
TEST(MiSeries, SeriesOfOneRunAveragesThatRun) {
  Work w;
  buildmdm(w, 1, "s1.mdm");
  writecmd(w, "mi.lis");
  ASSERT_EQ(run(w, "-m i0 -e s1.mdm mi.veq"), 0) << e2e::readfile(w.path("console.txt"));
  EXPECT_FALSE(std::filesystem::exists(w.path("mixyzzy.dat")));
  const std::string avg = e2e::readfile(w.path("mi.avg"));
  EXPECT_NE(avg.find("Only one sub analysis succeeded: its between-analysis variance is taken as 0."), std::string::npos);
  std::vector<Row> got = avgtable(avg, 4);
  ASSERT_EQ(got.size(), 4u);
  const std::string own = e2e::readfile(w.path("mi.1"));
  for (const Row& r : got) {
    char g[32];
    std::snprintf(g, sizeof g, "%10.6f", r.g);
    EXPECT_NE(own.find(g), std::string::npos) << g;
  }
}
