// Multi-category working data: the category table and starting values, the weight matrices
// and working outcomes (their iteration without random effects reaches the maximum-likelihood
// estimates of MASS::polr / ordinal::clm and nnet::multinom, tools/common/catfit_ref.R), and the
// design layouts.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/io/names.h"
#include "common/stats/categories.h"

namespace {

using namespace veq;

// A label as the reports use it: left-justified, trailing blanks cut.
std::string label(const veq::VarName13& n) {
  std::string s = veq::leftnamestr(n);
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST(Categories, TableSortsValuesAndCountsTogether) {
  CategoryTable t;
  t.reset(3);
  for (double y : {30.0, 10.0, 20.0, 30.0, 20.0, 30.0}) EXPECT_GE(t.classify(y), 0);
  t.sortvalues();
  EXPECT_EQ(t.values, (std::vector<double>{10.0, 20.0, 30.0}));
  EXPECT_EQ(t.counts, (std::vector<long>{1, 2, 3}));
  auto lab = t.labels();
  EXPECT_EQ(label(lab[0]), "10");
  EXPECT_EQ(label(lab[2]), "30");
  // A record with 20 (category 1): multinomial and ordinal indicators (0, 1).
  int k = t.find(20.0);
  EXPECT_EQ(k, 1);
  EXPECT_EQ(catindicators(catmultinomial, 3, k), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(catindicators(catordinal, 3, k), (std::vector<double>{0.0, 1.0}));
  EXPECT_EQ(catindicators(catordinal, 3, 0), (std::vector<double>{1.0, 1.0}));
  EXPECT_EQ(catindicators(catqorva, 5, 3), (std::vector<double>{0.0, 0.0, 1.0, 0.0}));
}

// The outcome coded -1 is a category like any other (an empty slot is not told by its value).
TEST(Categories, OutcomeCodedMinusOneAndTooManyOrFewValues) {
  struct Case {
    const char* name;
    int C;
    std::vector<double> ys;
    int used;       // slots in use at the end
    bool overflow;  // some value was the (C + 1)-th
  };
  const Case cases[] = {
      {"minus one counted", 3, {-1.0, 0.0, -1.0, 1.0}, 3, false},
      {"minus one first of two", 2, {-1.0, -1.0, 5.0}, 2, false},
      {"more than declared", 2, {1.0, 2.0, 3.0}, 2, true},
      {"fewer than declared", 5, {1.0, 2.0, 3.0, 4.0}, 4, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CategoryTable t;
    t.reset(c.C);
    bool over = false;
    for (double y : c.ys) over |= t.classify(y) < 0;
    EXPECT_EQ(t.used, c.used);
    EXPECT_EQ(over, c.overflow);
  }
  CategoryTable t;
  t.reset(3);
  t.classify(-1.0);
  t.classify(-1.0);
  t.classify(2.0);
  t.sortvalues();
  EXPECT_EQ(t.counts[0], 2);
  EXPECT_EQ(label(t.labels()[0]), "-1");
}

TEST(Categories, StartingValues) {
  std::vector<double> eta, prob;
  // Proportions .1/.3/.6: the smallest is below .15, so every p_k is 1/3.
  startingvalues(catordinal, {10, 30, 60}, eta, prob);
  ASSERT_EQ(eta.size(), 2u);
  EXPECT_NEAR(eta[0], std::log(0.5), 1e-14);
  EXPECT_NEAR(eta[1], std::log(2.0), 1e-14);
  EXPECT_NEAR(prob[1], 2.0 / 3.0, 1e-14);
  // Proportions .2/.3/.5 are kept.
  startingvalues(catordinal, {20, 30, 50}, eta, prob);
  EXPECT_NEAR(eta[0], std::log(0.2 / 0.8), 1e-14);
  EXPECT_NEAR(eta[1], 0.0, 1e-14);
  startingvalues(catmultinomial, {20, 30, 50}, eta, prob);
  EXPECT_NEAR(eta[0], std::log(0.2 / 0.5), 1e-14);
  EXPECT_NEAR(eta[1], std::log(0.3 / 0.5), 1e-14);
  // QORVA from the counts of c_1..c_4.
  startingvalues(catqorva, {40, 10, 20, 10, 20}, eta, prob);
  ASSERT_EQ(eta.size(), 3u);
  EXPECT_NEAR(prob[0], 0.6, 1e-14);
  EXPECT_NEAR(prob[1], 0.4, 1e-14);
  EXPECT_NEAR(prob[2], 0.3, 1e-14);
  EXPECT_NEAR(eta[2], std::log(0.3 / 0.7), 1e-14);
}

TEST(Categories, LinearPredictorLimitBeforeMacroIterationEight) {
  const struct {
    int macro;
    double in, out;
  } cases[] = {{7, 31.0, 2.0}, {7, -31.0, -2.0}, {7, 30.0, 30.0}, {8, 31.0, 31.0}, {9, -40.0, -40.0}};
  for (const auto& c : cases) {
    double e = c.in;
    clampeta(c.macro, 1, &e);
    EXPECT_EQ(e, c.out) << c.macro << " " << c.in;
  }
}

// The QORVA matrix A holds the derivatives of q1..q4 with respect to the three logits.
TEST(Categories, QorvaDerivativesAndWorkingOutcome) {
  const double eta[3] = {0.3, -0.4, 0.8};
  double p[3], A[12];
  etaprobs(catqorva, 3, eta, p);
  catweight(catqorva, 3, p, A);
  for (int r = 0; r < 3; ++r) {
    double e1[3] = {eta[0], eta[1], eta[2]}, e2[3] = {eta[0], eta[1], eta[2]};
    const double h = 1e-6;
    e1[r] += h;
    e2[r] -= h;
    double p1[3], p2[3], q1[4], q2[4];
    etaprobs(catqorva, 3, e1, p1);
    etaprobs(catqorva, 3, e2, p2);
    qorvaq(p1, q1);
    qorvaq(p2, q2);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(A[r + 3 * c], (q1[c] - q2[c]) / (2 * h), 1e-8) << r << c;
  }
  // With the indicators equal to q the working outcome is eta.
  double q[4], z[3], W[9];
  qorvaq(p, q);
  ASSERT_EQ(workingoutcome(catqorva, 3, eta, q, p, z), 0);
  for (int e = 0; e < 3; ++e) EXPECT_NEAR(z[e], eta[e], 1e-12);
  EXPECT_EQ(catlevel1weight(catqorva, 3, p, W), 0);
  EXPECT_EQ(veq::posdefcheck(3, W, nullptr, 3), 1);
}

// Multinomial weight: the covariance of the indicators; a degenerate probability makes it
// singular and the working outcome reports it.
TEST(Categories, MultinomialWeightAndSingularity) {
  const double p[2] = {0.2, 0.5};
  double W[4];
  catweight(catmultinomial, 2, p, W);
  EXPECT_DOUBLE_EQ(W[0], 0.16);
  EXPECT_DOUBLE_EQ(W[1], -0.1);
  EXPECT_DOUBLE_EQ(W[3], 0.25);
  const double deg[2] = {0.0, 0.5}, eta[2] = {0, 0}, ind[2] = {0, 1};
  double z[2];
  EXPECT_EQ(workingoutcome(catmultinomial, 2, eta, ind, deg, z), 1);
  // Ordinal: catweight is the covariance of the cumulative working outcomes.
  const double P[2] = {0.25, 0.6};
  catweight(catordinal, 2, P, W);
  EXPECT_DOUBLE_EQ(W[0], 1.0 / (0.75 * 0.25));
  EXPECT_DOUBLE_EQ(W[2], 1.0 / (0.75 * 0.6));
  EXPECT_DOUBLE_EQ(W[1], W[2]);
}

TEST(Categories, DesignLayouts) {
  // Ordinal, nq = 1 + 2 predictors + 1 threshold, random intercept and slope of the second predictor.
  const double pred[2] = {1.5, -2.0};
  const int randpred[2] = {0, 1};
  std::vector<double> X(2 * 4, 0.0), Z(2 * 2, 0.0);
  catdesign(2, 4, 2, 2, pred, randpred, true, X.data(), Z.data());
  EXPECT_EQ(X, (std::vector<double>{0, 1.5, -2.0, 0, 0, 1.5, -2.0, 0}));
  EXPECT_EQ(Z, (std::vector<double>{0, -2.0, 0, -2.0}));
  // Multinomial, two sets (intercept + 2 predictors), random intercepts of both sets.
  const double x[2] = {3.0, 4.0};
  const int icpt[2] = {1, 1}, np[2] = {2, 2}, rnd[6] = {1, 0, 0, 1, 0, 0};
  std::vector<double> out(12), outR(4);
  designrows(2, 6, 2, x, icpt, np, rnd, out.data(), outR.data());
  EXPECT_EQ(out, (std::vector<double>{1, 3, 4, 0, 0, 0, 0, 0, 0, 1, 3, 4}));
  EXPECT_EQ(outR, (std::vector<double>{1, 0, 0, 1}));
}

// ---- The fixed point without random effects is maximum likelihood ----

struct Data {
  std::vector<double> yo, ym, x1, x2;
};

Data readdata() {
  Data d;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/common/catfit.csv");
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    for (char& c : line)
      if (c == ',') c = ' ';
    std::istringstream s(line);
    double a, b, c, e;
    s >> a >> b >> c >> e;
    d.yo.push_back(a);
    d.ym.push_back(b);
    d.x1.push_back(c);
    d.x2.push_back(e);
  }
  return d;
}

std::vector<double> readref(const std::string& key) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/common/catfit.ref");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string k;
    s >> k;
    if (k != key) continue;
    std::vector<double> v;
    double x;
    while (s >> x) v.push_back(x);
    return v;
  }
  return {};
}

// Working-data iterations of a model without random effects: each step the generalized least
// squares estimate from the records' working outcomes and weight matrices.
std::vector<double> irls(int kind, const std::vector<double>& y, const Data& d) {
  const int C = 3, h = 2, nq = kind == catmultinomial ? 6 : 4;
  const size_t n = y.size();
  CategoryTable t;
  t.reset(C);
  std::vector<int> cat(n);
  for (size_t i = 0; i < n; ++i) cat[i] = t.classify(y[i]);
  t.sortvalues();
  for (size_t i = 0; i < n; ++i) cat[i] = t.find(y[i]);
  std::vector<double> eta0, prob0;
  startingvalues(kind, t.counts, eta0, prob0);
  std::vector<std::vector<double>> eta(n, eta0), prob(n, prob0);
  std::vector<double> gamma(nq, 0.0);
  for (int it = 0; it < 100; ++it) {
    std::vector<double> G(nq * nq, 0.0), g(nq, 0.0), X(h * nq), W(h * h), z(h);
    for (size_t i = 0; i < n; ++i) {
      const double pred[2] = {d.x1[i], d.x2[i]};
      std::fill(X.begin(), X.end(), 0.0);
      if (kind == catmultinomial) {
        const int icpt[2] = {1, 1}, np[2] = {2, 2}, rnd[6] = {0};
        designrows(0, nq, h, pred, icpt, np, rnd, X.data(), nullptr);
      } else {
        const int randpred[2] = {0, 0};
        X[0] = X[nq] = 1.0;     // intercept of each equation row
        X[nq + 3] = 1.0;        // threshold of the second row
        catdesign(0, nq, h, 2, pred, randpred, false, X.data(), nullptr);
      }
      std::vector<double> ind = catindicators(kind, C, cat[i]);
      EXPECT_EQ(workingoutcome(kind, h, eta[i].data(), ind.data(), prob[i].data(), z.data()), 0);
      EXPECT_EQ(catlevel1weight(kind, h, prob[i].data(), W.data()), 0);
      for (int a = 0; a < nq; ++a)
        for (int e = 0; e < h; ++e)
          for (int f = 0; f < h; ++f) {
            double xw = X[e * nq + a] * W[e + f * h];
            g[a] += xw * z[f];
            for (int b = 0; b < nq; ++b) G[a + b * nq] += xw * X[f * nq + b];
          }
    }
    std::vector<double> Ginv(nq * nq), work(nq * (nq + 1) / 2 + 3);
    EXPECT_EQ(veq::syminvdet(nq, G.data(), Ginv.data(), work.data(), nq, nq), 0);
    double change = 0.0;
    for (int a = 0; a < nq; ++a) {
      double s = 0.0;
      for (int b = 0; b < nq; ++b) s += Ginv[a + b * nq] * g[b];
      change = std::max(change, std::fabs(s - gamma[a]));
      gamma[a] = s;
    }
    for (size_t i = 0; i < n; ++i) {
      const double x1 = d.x1[i], x2 = d.x2[i];
      if (kind == catmultinomial) {
        eta[i][0] = gamma[0] + gamma[1] * x1 + gamma[2] * x2;
        eta[i][1] = gamma[3] + gamma[4] * x1 + gamma[5] * x2;
      } else {
        eta[i][0] = gamma[0] + gamma[1] * x1 + gamma[2] * x2;
        eta[i][1] = eta[i][0] + gamma[3];
      }
      clampeta(it + 2, h, eta[i].data());
      etaprobs(kind, h, eta[i].data(), prob[i].data());
    }
    if (change < 1e-13) break;
  }
  return gamma;
}

TEST(Categories, FixedPointWithoutRandomEffectsIsMaximumLikelihood) {
  Data d = readdata();
  ASSERT_EQ(d.yo.size(), 400u);
  const struct {
    const char* key;
    int kind;
    const std::vector<double>* y;
  } cases[] = {{"ordinal", catordinal, &d.yo}, {"multinomial", catmultinomial, &d.ym}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    std::vector<double> ref = readref(c.key);
    std::vector<double> g = irls(c.kind, *c.y, d);
    ASSERT_EQ(g.size(), ref.size());
    for (size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], ref[k], 1e-6) << k;
  }
}

}  // namespace
