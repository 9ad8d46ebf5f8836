// Distribution and special functions against R (tests/data/common/distrib_reference.txt, made by
// tools/common/distrib_reference.R) and against closed forms.
#include "common/stats/distrib.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/nonlinear/agqrule.h"
#include "common/report/output.h"

namespace veq {
namespace {

// The reference file: kind -> rows of numbers.
const std::map<std::string, std::vector<std::vector<double>>>& reference() {
  static const auto table = [] {
    std::map<std::string, std::vector<std::vector<double>>> t;
    std::ifstream in(std::string(VEQ_TEST_DATA) + "/common/distrib_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream s(line);
      std::string kind;
      s >> kind;
      std::vector<double> row;
      double d;
      while (s >> d) row.push_back(d);
      t[kind].push_back(row);
    }
    return t;
  }();
  return table;
}

const std::vector<std::vector<double>>& rows(const std::string& kind) {
  auto it = reference().find(kind);
  static const std::vector<std::vector<double>> none;
  EXPECT_NE(it, reference().end()) << "no reference rows for " << kind;
  return it == reference().end() ? none : it->second;
}

// The angle series is exact; only the truncated pi (3.1415926535) and rounding separate tprob
// from R's pt.
TEST(Distrib, TprobAgreesWithRPt) {
  ASSERT_GT(rows("pt").size(), 100u);
  for (const auto& r : rows("pt"))
    EXPECT_NEAR(tprob(static_cast<int>(r[0]), r[1]), r[2], 1e-10) << "df " << r[0] << " t " << r[1];
}

TEST(Distrib, TprobEdgeCases) {
  EXPECT_NEAR(tprob(1, 1.0), 0.5, 1e-10);
  EXPECT_DOUBLE_EQ(tprob(2, 0.0), 1.0);
  EXPECT_NEAR(tprob(3, 3.182), 0.05, 1e-4);
  EXPECT_DOUBLE_EQ(tprob(7, -2.0), tprob(7, 2.0));
  // Odd and even series: 1 + (2/3)c^2 for df 5, 1 + (1/2)c^2 + (3/8)c^4 for df 6.
  EXPECT_DOUBLE_EQ(tseries(0.25, 2, 2, -1), 1.0 + 0.25 * 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(tseries(0.25, 1, 3, -1), 1.0 + 0.125 + 0.0625 * 3.0 / 8.0);
}

// The series stops once a term no longer changes the sum; the p-values must equal those of the
// series summed to its last term, to the bit, on small and huge degrees of freedom alike.
TEST(Distrib, TprobEndsTheSeriesWithoutChangingIt) {
  auto fullseries = [](double c2, int a, int last, int b) {
    double term = 1.0, sum = 1.0;
    for (int d = a - b; last >= a; a += 2, d += 2) {
      term = term * c2 * a / d;
      sum += term;
    }
    return sum;
  };
  auto fullprob = [&](int df, double t) {
    double x = std::fabs(t), theta = std::atan(x / std::sqrt(static_cast<double>(df)));
    double s = std::sin(theta), c = std::cos(theta);
    if (df % 2 != 0) return std::fabs(1.0 - (fullseries(c * c, 2, df - 3, -1) * s * c + theta) / 1.57079632675);
    return std::fabs(1.0 - fullseries(c * c, 1, df - 3, -1) * s);
  };
  for (int df : {3, 4, 9, 30, 31, 1000, 1001, 99999, 1000000, 1000001})
    for (double t : {0.0, 0.01, -0.7, 1.96, 5.0, 40.0, -300.0, 1.0e6})
      EXPECT_EQ(tprob(df, t), fullprob(df, t)) << "df " << df << " t " << t;
}

// The grid step is 0.001, so the critical value is within half a step of qt(0.975) (plus the
// curvature of the p-value over the step); beyond 2500 df the normal 1.96 stands for it.
TEST(Distrib, Tcrit05AgreesWithRQt) {
  ASSERT_GT(rows("qt").size(), 40u);
  for (const auto& r : rows("qt")) {
    int df = static_cast<int>(r[0]);
    double tol = df > 2500 ? 1e-3 : 6e-4;
    EXPECT_NEAR(tcrit05(df), r[1], tol) << "df " << df;
  }
  EXPECT_DOUBLE_EQ(tcrit05(3), 3.182);
  EXPECT_DOUBLE_EQ(tcrit05(2501), 1.96);
  EXPECT_DOUBLE_EQ(tcrit05(10), 2.228);
}

// The critical value is the grid point nearest to p = 0.05 (the first of equals), as a search
// of all 540 points finds it, over the whole range of the search.
TEST(Distrib, Tcrit05IsTheNearestGridPoint) {
  std::vector<int> dfs;
  for (int df = 6; df <= 40; ++df) dfs.push_back(df);
  for (int df = 41; df < 2500; df += 97) dfs.push_back(df);
  dfs.push_back(2500);
  for (int df : dfs) {
    double best = 1.0e300, crit = 0.0;
    for (int i = 1960; i <= 2499; ++i) {
      const double dist = std::fabs(tprob(df, i / 1000.0) - 0.05);
      if (dist < best) {
        best = dist;
        crit = i / 1000.0;
      }
    }
    EXPECT_EQ(tcrit05(df), crit) << "df " << df;
  }
}

// Abramowitz-Stegun 26.2.19 has an absolute error below 2.5e-4 per tail; the chi-square
// statistic adds the Wilson-Hilferty error, which shrinks with df (bounded here by 0.005/df).
TEST(Distrib, NormprobAgreesWithRPnormAndPchisq) {
  ASSERT_GT(rows("pnorm2").size(), 5u);
  for (const auto& r : rows("pnorm2")) {
    EXPECT_NEAR(normprob(0, 0, r[0]), r[1], 5e-4) << "z " << r[0];
    EXPECT_DOUBLE_EQ(normprob(0, 0, -r[0]), normprob(0, 0, r[0]));
  }
  ASSERT_GT(rows("pchisq").size(), 40u);
  for (const auto& r : rows("pchisq")) {
    int df = static_cast<int>(r[0]);
    EXPECT_NEAR(normprob(1, df, r[1]), r[2], 2.5e-4 + 0.005 / df) << "df " << df << " x " << r[1];
  }
  EXPECT_NEAR(normprob(0, 0, 1.96), 0.05, 5e-4);
}

// ACM 291 after the shift to x >= 7: the Stirling series is cut after the x^-7 term, an error
// below 1/(1188 x^9), about 2e-11 at x = 7.
TEST(Distrib, LngammaAgreesWithRLgamma) {
  ASSERT_GT(rows("lgamma").size(), 10u);
  for (const auto& r : rows("lgamma"))
    EXPECT_NEAR(lngamma(r[0]), r[1], 5e-11 + 1e-15 * std::fabs(r[1])) << "x " << r[0];
}

// The product is exact to double rounding below 65; above, the six-term Lanczos series is good to
// 2e-10 in ln Gamma.
TEST(Distrib, LogfactorialAgreesWithRLfactorial) {
  ASSERT_GT(rows("lfact").size(), 10u);
  for (const auto& r : rows("lfact"))
    EXPECT_NEAR(logfactorial(r[0]), r[1], 2e-10 + 4e-15 * std::fabs(r[1])) << "x " << r[0];
  EXPECT_EQ(factorial(4.9), 24.0L);
  EXPECT_EQ(factorial(0.5), 1.0L);
  EXPECT_EQ(factorial(-3.0), 1.0L);
  // The product and the series meet at 64 / 65: ln 65! - ln 64! = ln 65.
  EXPECT_NEAR(logfactorial(65) - logfactorial(64), std::log(65.0), 1e-9);
  // A huge argument overflows to infinity rather than multiplying for ever.
  EXPECT_TRUE(std::isinf(factorial(1e18)));
}

// AS 70 is accurate to about 1.5e-8 in the quantile.
TEST(Distrib, NormpctAgreesWithRQnorm) {
  ASSERT_GT(rows("qnorm").size(), 10u);
  for (const auto& r : rows("qnorm")) {
    int err = -1;
    EXPECT_NEAR(normpct(r[0], &err), r[1], 1.5e-8) << "p " << r[0];
    EXPECT_EQ(err, 0);
  }
  struct Case {
    double p;
    int err;
  };
  for (Case c : {Case{0.5, 0}, Case{1e-21, 1}, Case{1.0, 1}, Case{0.0, 1}, Case{-0.5, 1},
                 Case{1.5, 1}}) {
    int err = -1;
    double z = normpct(c.p, &err);
    EXPECT_EQ(err, c.err) << "p " << c.p;
    if (c.err || c.p == 0.5) {
      EXPECT_EQ(z, 0.0) << "p " << c.p;
    }
  }
}

// The starting approximation of AS 91 alone is a rough quantile: within 8% over the plotting
// positions tested (worst in the lower tail of a few df). Where its branches are exact the match
// is tight: the lower-tail power form gives p^2 pi / 2 for 1 df, and the large-quantile branch
// gives -2 ln(1 - p) for 2 df.
TEST(Distrib, ChisqpctAgreesWithRQchisq) {
  ASSERT_GT(rows("qchisq").size(), 40u);
  for (const auto& r : rows("qchisq")) {
    double p = r[0], v = r[1];
    double tol = 0.08;
    if (v == 1 && p <= 1e-3) tol = 1e-6;
    if (v == 2 && p == 0.999) tol = 1e-9;
    int err = -1;
    double ch = chisqpct(p, v, lngamma(v / 2), &err);
    EXPECT_EQ(err, 0);
    EXPECT_NEAR(ch, r[2], tol * r[2]) << "p " << p << " df " << v;
  }
  for (double p : {0.999999, 1e-6, 0.0, 1.0}) {
    int err = 0;
    EXPECT_EQ(chisqpct(p, 3, lngamma(1.5), &err), -1.0) << "p " << p;
    EXPECT_EQ(err, 1);
  }
}

// Nodes and weights of n = 1..40 against statmod's Golub-Welsch solve (ascending there,
// descending here).
TEST(Distrib, GauherAgreesWithGolubWelsch) {
  std::map<int, std::vector<std::vector<double>>> byn;
  for (const auto& r : rows("gh")) byn[static_cast<int>(r[0])].push_back(r);
  ASSERT_EQ(byn.size(), 40u);
  for (auto& [n, rs] : byn) {
    ASSERT_EQ(static_cast<int>(rs.size()), n);
    std::vector<double> x(static_cast<size_t>(n)), w(static_cast<size_t>(n));
    ASSERT_EQ(gauher(n, x.data(), w.data()), 1) << "n " << n;
    for (const auto& r : rs) {
      int i = static_cast<int>(r[1]);
      size_t k = static_cast<size_t>(n - i);
      EXPECT_NEAR(x[k], r[2], 1e-13 * std::max(1.0, std::fabs(r[2]))) << "n " << n << " i " << i;
      EXPECT_NEAR(w[k], r[3], 1e-11 * r[3]) << "n " << n << " i " << i;
    }
    for (int k = 1; k < n; ++k) EXPECT_GT(x[static_cast<size_t>(k - 1)], x[static_cast<size_t>(k)]);
  }
}

TEST(Distrib, GauherClosedForms) {
  double x[2], w[2];
  ASSERT_EQ(gauher(1, x, w), 1);
  EXPECT_NEAR(x[0], 0.0, 1e-15);
  EXPECT_NEAR(w[0], std::sqrt(M_PI), 1e-14);
  ASSERT_EQ(gauher(2, x, w), 1);
  EXPECT_NEAR(x[0], 0.7071067811865476, 1e-15);
  EXPECT_NEAR(x[1], -0.7071067811865476, 1e-15);
  EXPECT_NEAR(w[0], std::sqrt(M_PI) / 2, 1e-14);
  EXPECT_NEAR(w[1], std::sqrt(M_PI) / 2, 1e-14);
}

// A count beyond the largest rule: the result is 0 and the reason names the maximum; the rule of
// an adaptive run sends it to the listing, or to the console when no listing is open.
TEST(Distrib, GauherFailureMessage) {
  const std::string msg = "\nGauss-Hermite quadrature takes from 1 to 300 points, not 358.\n";
  const int n = 358;
  std::vector<double> x(n), w(n);
  std::string why;
  EXPECT_EQ(gauher(n, x.data(), w.data(), &why), 0);
  EXPECT_EQ(why, msg);
  // The kit prints nothing: the listing or console is the caller's.
  testing::internal::CaptureStdout();
  EXPECT_EQ(gauher(n, x.data(), w.data()), 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  // The rule of an adaptive run reports the reason to the console when no listing is open, else
  // to the listing.
  AgqRule rule;
  FILE* saved = outfile;
  outfile = nullptr;
  testing::internal::CaptureStdout();
  EXPECT_EQ(listedagqrule(n, rule), 0);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), msg);

  outfile = std::tmpfile();
  ASSERT_NE(outfile, nullptr);
  EXPECT_EQ(listedagqrule(n, rule), 0);
  std::rewind(outfile);
  char buf[128] = {};
  size_t got = std::fread(buf, 1, sizeof buf - 1, outfile);
  EXPECT_EQ(std::string(buf, got), msg);
  std::fclose(outfile);
  outfile = saved;
}

// Rules across the whole range of counts: distinct descending nodes, and the exact moments of
// exp(-x^2): sum w x^(2k) = sqrt(pi) (2k-1)!! / 2^k for 2k <= 2n - 1, odd moments 0; the weights
// times exp(x^2) stay finite and integrate a shifted normal density against dx.
TEST(Distrib, GauherMomentsAcrossCounts) {
  for (int n : {1, 2, 3, 7, 20, 41, 64, 100, 150, 199, 200, 201, 250, 299, 300}) {
    std::vector<double> x(static_cast<size_t>(n)), w(static_cast<size_t>(n));
    ASSERT_EQ(gauher(n, x.data(), w.data()), 1) << "n " << n;
    for (int k = 1; k < n; ++k) ASSERT_GT(x[static_cast<size_t>(k - 1)], x[static_cast<size_t>(k)]) << "n " << n;
    double exact = std::sqrt(M_PI);
    for (int k = 0; k <= 6 && 2 * k <= 2 * n - 1; ++k) {
      long double even = 0.0L, odd = 0.0L;
      for (int i = 0; i < n; ++i) {
        even += static_cast<long double>(w[i]) * std::pow(x[i], 2 * k);
        odd += static_cast<long double>(w[i]) * std::pow(x[i], 2 * k + 1);
      }
      EXPECT_NEAR(static_cast<double>(even), exact, 1e-12 * exact) << "n " << n << " k " << k;
      if (2 * k + 1 <= 2 * n - 1) {
        EXPECT_NEAR(static_cast<double>(odd), 0.0, 1e-12 * exact) << "n " << n << " k " << k;
      }
      exact *= (2.0 * k + 1.0) / 2.0;
    }
    if (n >= 20) {
      // integral of exp(-(t - 0.3)^2 / (2 * 0.4)) dt = sqrt(2 pi 0.4)
      double s = 0.0;
      for (int i = 0; i < n; ++i) {
        const double ws = w[i] * std::exp(x[i] * x[i]);
        ASSERT_TRUE(std::isfinite(ws) && ws > 0.0) << "n " << n << " i " << i;
        s += ws * std::exp(-(x[i] - 0.3) * (x[i] - 0.3) / 0.8);
      }
      EXPECT_NEAR(s, std::sqrt(2.0 * M_PI * 0.4), 1e-10) << "n " << n;
    }
  }
  std::vector<double> x(1), w(1);
  for (int n : {0, -3}) {
    std::string why;
    EXPECT_EQ(gauher(n, x.data(), w.data(), &why), 0);
    EXPECT_NE(why.find("from 1 to 300 points"), std::string::npos) << "n " << n;
  }
}

TEST(Distrib, DsortCases) {
  struct Case {
    std::vector<double> in;
  };
  const std::vector<Case> cases = {
      {{3, 3, 3}}, {{2, 1, 2, 1}}, {{}}, {{5}}, {{1, 2, 3, 4}}, {{4, 3, 2, 1}},
      {{0.5, -1, 7, 7, -1, 0.5, 3}}, {{1e300, -1e300, 0, 1e-300}},
  };
  for (const auto& c : cases) {
    std::vector<double> v = c.in, want = c.in;
    std::sort(want.begin(), want.end());
    dsort(v.data(), static_cast<int>(v.size()));
    EXPECT_EQ(v, want);
  }
  // A long reversed run: each partition splits off one element.
  std::vector<double> big(20000);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<double>(big.size() - i);
  std::vector<double> want = big;
  std::sort(want.begin(), want.end());
  dsort(big.data(), static_cast<int>(big.size()));
  EXPECT_EQ(big, want);
}

TEST(Distrib, DpartitionSplitsAtPivot) {
  std::vector<double> v = {5, 1, 4, 2, 3, 5, 0};
  int k = dpartition(v.data(), static_cast<int>(v.size()), 3.0);
  EXPECT_EQ(k, 3);
  for (int i = 0; i < k; ++i) EXPECT_LT(v[static_cast<size_t>(i)], 3.0);
  for (size_t i = static_cast<size_t>(k); i < v.size(); ++i) EXPECT_GE(v[i], 3.0);
}

// The pairwise exchange sort as written: for i < j, exchange when v[idx[j]] < v[idx[i]].
void exchangesortref(int n, const double* v, int* idx) {
  for (int i = 0; i < n - 1; ++i)
    for (int j = i + 1; j < n; ++j)
      if (v[idx[j]] < v[idx[i]]) std::swap(idx[i], idx[j]);
}

TEST(Distrib, SortindexKeepsTheExchangeSortTieOrder) {
  // The exchange sort is not stable: (2, 2, 1) comes out as indices 2, 1, 0.
  {
    double v[3] = {2, 2, 1};
    int idx[3] = {0, 1, 2};
    sortindex(3, v, idx);
    EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{2, 1, 0}));
  }
  // Unusable units (-99) and tied distances, in shuffled index orders.
  std::mt19937 rng(20261216);
  for (int trial = 0; trial < 3000; ++trial) {
    int n = 1 + static_cast<int>(rng() % 60);
    int kinds = 1 + static_cast<int>(rng() % 6);
    std::vector<double> v(static_cast<size_t>(n));
    for (auto& d : v) d = (rng() % 4 == 0) ? -99.0 : static_cast<double>(rng() % kinds) * 0.5;
    std::vector<int> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    if (trial % 2) std::shuffle(idx.begin(), idx.end(), rng);
    std::vector<int> want = idx;
    exchangesortref(n, v.data(), want.data());
    sortindex(n, v.data(), idx.data());
    ASSERT_EQ(idx, want) << "trial " << trial;
  }
}

TEST(Distrib, SortindexLargeInputWithTies) {
  // Hundreds of thousands of units with few distinct values, where the exchange sort itself would
  // need some 10^11 comparisons: the result is an ascending permutation (the order among ties is
  // checked against the exchange sort above).
  const int n = 300000;
  std::vector<double> v(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) v[static_cast<size_t>(i)] = static_cast<double>((n - i) % 7);
  std::vector<int> idx(static_cast<size_t>(n));
  std::iota(idx.begin(), idx.end(), 0);
  sortindex(n, v.data(), idx.data());
  std::vector<int> seen(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    ++seen[static_cast<size_t>(idx[static_cast<size_t>(i)])];
    if (i) {
      EXPECT_LE(v[static_cast<size_t>(idx[static_cast<size_t>(i - 1)])],
                v[static_cast<size_t>(idx[static_cast<size_t>(i)])]);
    }
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);
}

}  // namespace
}  // namespace veq
