/*
 * Turns multi-category outcomes into the numbers an iterative fit on working data needs. A table
 * gathers and sorts the distinct values, and its sorted counts give starting predictors and
 * probabilities. For a record, etaprobs turns predictors into probabilities; together with the
 * indicators these yield the working outcome and its weight matrix, while the last two routines
 * lay out its predictors in rows. The kinds share catweight, whose result has a different meaning
 * for each, so its users branch on kind. Nothing is kept between calls except in the caller's
 * table.
 */
#include "common/stats/categories.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/linalg/colmajor.h"
#include "common/linalg/matcheck.h"

namespace veq {

void CategoryTable::reset(int ncat) {
  C = ncat > 0 ? ncat : 0;
  used = 0;
  values.assign(C, -1.0);
  counts.assign(C, 0);
}

int CategoryTable::find(double y) const {
  for (int k = 0; k < used; ++k)
    if (values[k] == y) return k;
  return -1;
}

int CategoryTable::classify(double y) {
  int k = find(y);
  if (k < 0) {
    // A full table refuses the value before any count is raised, so total() covers accepted values
    // only.
    if (used >= C) return -1;
    k = used++;
    values[k] = y;
  }
  ++counts[k];
  return k;
}

// Selection sort over the used slots. Slot numbers that classify returned earlier may no longer
// fit afterwards; find gives the new ones.
void CategoryTable::sortvalues() {
  for (int i = 0; i < used; ++i) {
    int m = i;
    for (int k = i + 1; k < used; ++k)
      if (values[k] < values[m]) m = k;
    std::swap(values[i], values[m]);
    std::swap(counts[i], counts[m]);
  }
}

std::vector<VarName13> CategoryTable::labels() const {
  std::vector<VarName13> out(C, blankname);
  for (int k = 0; k < C && k < used; ++k) {
    char buf[64];
    // Rounding to whole numbers can give two categories the same label, as 1.2 and 1.4 both print
    // as 1.
    std::snprintf(buf, sizeof buf, "%4.0f", values[k]);
    VarName13& s = out[k];
    std::memset(s.c, ' ', 12);
    s.c[12] = '\0';
    size_t n = std::min<size_t>(std::strlen(buf), 12);
    std::memcpy(s.c, buf, n);
    leftname(s.c);
  }
  return out;
}

long CategoryTable::total() const {
  long n = 0;
  for (int k = 0; k < used; ++k) n += counts[k];
  return n;
}

int catequations(int kind, int C) { return kind == catqorva ? 3 : C - 1; }

std::vector<double> startproportions(const std::vector<long>& counts) {
  const size_t C = counts.size();
  double N = 0.0;
  for (long c : counts) N += static_cast<double>(c);
  std::vector<double> p(C, 0.0);
  if (C == 0) return p;
  double low = 1.0;
  for (size_t k = 0; k < C; ++k) {
    p[k] = N > 0.0 ? static_cast<double>(counts[k]) / N : 0.0;
    low = std::min(low, p[k]);
  }
  // Counts 10, 45, 45 have a smallest share of 0.10, so each start becomes 1/3. With seven or more
  // categories the smallest share is at most 1/7, so the starts are then equal. Empty counts (N =
  // 0) also end here.
  if (low < 0.15) std::fill(p.begin(), p.end(), 1.0 / static_cast<double>(C));
  return p;
}

namespace {
double logit(double p) { return std::log(p / (1.0 - p)); }
}  // namespace

void startingvalues(int kind, const std::vector<long>& counts, std::vector<double>& eta, std::vector<double>& prob) {
  const int C = static_cast<int>(counts.size());
  const int h = catequations(kind, C);
  eta.assign(std::max(h, 0), 0.0);
  prob.assign(std::max(h, 0), 0.0);
  if (kind == catqorva) {
    // Any other number of categories leaves the three predictors and probabilities at 0.
    if (C != 5) return;
    double N = 0.0;
    for (long c : counts) N += static_cast<double>(c);
    const double n1 = static_cast<double>(counts[1]), n2 = static_cast<double>(counts[2]),
                 n3 = static_cast<double>(counts[3]), n4 = static_cast<double>(counts[4]);
    prob[0] = (n1 + n2 + n3 + n4) / N;
    prob[1] = (n2 + n4) / N;
    prob[2] = (n3 + n4) / N;
    for (int e = 0; e < 3; ++e) eta[e] = logit(prob[e]);
    return;
  }
  std::vector<double> p = startproportions(counts);
  double cum = 0.0;
  // Stopping at C - 2 keeps the last cumulative probability, which is 1, out of logit. Proportions
  // 0.2, 0.3, 0.5 give cumulative 0.2 and 0.5, hence predictors -1.386 and 0.
  for (int k = 0; k < h; ++k) {
    if (kind == catmultinomial) {
      prob[k] = p[k];
      eta[k] = std::log(p[k] / p[C - 1]);
    } else {
      cum += p[k];
      prob[k] = cum;
      eta[k] = logit(cum);
    }
  }
}

std::vector<double> catindicators(int kind, int C, int k) {
  if (kind == catqorva) {
    std::vector<double> ind(4, 0.0);
    if (k >= 1 && k <= 4) ind[k - 1] = 1.0;
    return ind;
  }
  std::vector<double> ind(std::max(C - 1, 0), 0.0);
  // With C = 4 and k = 1, multinomial gives 0, 1, 0 and ordinal 0, 1, 1. The highest category
  // gives all zeros in both.
  for (int e = 0; e < C - 1; ++e) ind[e] = kind == catmultinomial ? (k == e ? 1.0 : 0.0) : (k <= e ? 1.0 : 0.0);
  return ind;
}

// The four products sum to p[0]; the remaining 1 - p[0] belongs to category 0, which has no entry.
void qorvaq(const double* p, double* q) {
  q[0] = p[0] * (1.0 - p[1]) * (1.0 - p[2]);
  q[1] = p[0] * p[1] * (1.0 - p[2]);
  q[2] = p[0] * (1.0 - p[1]) * p[2];
  q[3] = p[0] * p[1] * p[2];
}

void catweight(int kind, int h, const double* prob, double* out) {
  if (kind == catqorva) {
    const double p1 = prob[0], p2 = prob[1], p3 = prob[2];
    const double s1 = p1 * (1.0 - p1), s2 = p2 * (1.0 - p2), s3 = p3 * (1.0 - p3);
    // Each entry is a derivative by p times p(1 - p), the slope of the logistic. Rows are the
    // logits, columns the categories.
    const double A[3][4] = {
        {s1 * (1.0 - p2) * (1.0 - p3), s1 * p2 * (1.0 - p3), s1 * (1.0 - p2) * p3, s1 * p2 * p3},
        {-s2 * p1 * (1.0 - p3), s2 * p1 * (1.0 - p3), -s2 * p1 * p3, s2 * p1 * p3},
        {-s3 * p1 * (1.0 - p2), -s3 * p1 * p2, s3 * p1 * (1.0 - p2), s3 * p1 * p2}};
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 3; ++r) out[r + 3 * c] = A[r][c];
    return;
  }
  const ColMajor W{out, h};
  for (int k = 0; k < h; ++k)
    for (int l = k; l < h; ++l) {
      double v;
      if (kind == catmultinomial) v = k == l ? prob[k] * (1.0 - prob[k]) : -prob[k] * prob[l];
      else v = 1.0 / ((1.0 - prob[k]) * prob[l]);
      W(k, l) = W(l, k) = v;
    }
}

namespace {

// Ainv = A^-1 of a symmetric n x n matrix; false when it is singular or not positive definite.
bool syminv(int n, const double* A, double* Ainv) {
  std::vector<double> work(std::max(3, n * (n + 1) / 2));
  return syminvdet(n, A, Ainv, work.data(), n, n) == 0 && std::isfinite(work[0]);
}

// M = (A A')^-1 of the 3 x 4 QORVA matrix A (column by column).
bool qorvam(const double* A, double* M) {
  double AA[9];
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k) s += A[r + 3 * k] * A[c + 3 * k];
      AA[r + 3 * c] = s;
    }
  return syminv(3, AA, M);
}

}  // namespace

int catlevel1weight(int kind, int h, const double* prob, double* W) {
  if (kind == catmultinomial) {
    // No inversion here: the multinomial working outcome has the inverse of this matrix as its
    // covariance, so the matrix itself is the weight.
    catweight(kind, h, prob, W);
    return 0;
  }
  if (kind == catordinal) {
    std::vector<double> V(static_cast<size_t>(h) * h);
    catweight(kind, h, prob, V.data());
    return syminv(h, V.data(), W) ? 0 : 1;
  }
  double A[12], M[9], q[4], V[16];
  catweight(kind, 3, prob, A);
  if (!qorvam(A, M)) return 1;
  qorvaq(prob, q);
  // Covariance of the four category indicators for a single record.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) V[r + 4 * c] = (r == c ? q[r] : 0.0) - q[r] * q[c];
  // B = M A (3 x 4); S = B V B'.
  double B[12], S[9];
  // B times the indicator residuals is the step workingoutcome adds to eta, so S is that step's
  // covariance and W its inverse. Both routines must keep the same M and A.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) {
      double s = 0.0;
      for (int k = 0; k < 3; ++k) s += M[r + 3 * k] * A[k + 3 * c];
      B[r + 3 * c] = s;
    }
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int k = 0; k < 4; ++k)
        for (int l = 0; l < 4; ++l) s += B[r + 3 * k] * V[k + 4 * l] * B[c + 3 * l];
      S[r + 3 * c] = s;
    }
  return syminv(3, S, W) ? 0 : 1;
}

void clampeta(int macroiter, int h, double* eta) {
  if (macroiter >= 8) return;
  for (int e = 0; e < h; ++e) {
    // The reset goes well inside the limit, not onto it: 31 becomes 2, while exactly 30 stays.
    if (eta[e] > 30.0) eta[e] = 2.0;
    else if (eta[e] < -30.0) eta[e] = -2.0;
  }
}

void etaprobs(int kind, int h, const double* eta, double* prob) {
  if (kind != catmultinomial) {
    for (int e = 0; e < h; ++e) prob[e] = 1.0 / (1.0 + std::exp(-eta[e]));
    return;
  }
  // The leading 1 is exp(0) of the reference category, so two zero predictors give 1/3 each.
  double s = 1.0;
  for (int e = 0; e < h; ++e) s += std::exp(eta[e]);
  for (int e = 0; e < h; ++e) prob[e] = std::exp(eta[e]) / s;
}

int workingoutcome(int kind, int h, const double* eta, const double* ind, const double* prob, double* z) {
  if (kind == catordinal) {
    // One logistic step per equation, needing a probability strictly between 0 and 1. For eta 0,
    // probability 0.5 and indicator 1, z is 2.
    for (int e = 0; e < h; ++e) z[e] = eta[e] + (ind[e] - prob[e]) / (prob[e] * (1.0 - prob[e]));
    return 0;
  }
  if (kind == catmultinomial) {
    std::vector<double> W(static_cast<size_t>(h) * h), Winv(W.size());
    catweight(kind, h, prob, W.data());
    // On failure z has not been written yet.
    if (!syminv(h, W.data(), Winv.data())) return 1;
    const ColMajorConst Wi{Winv.data(), h};
    for (int r = 0; r < h; ++r) {
      double s = 0.0;
      for (int c = 0; c < h; ++c) s += Wi(r, c) * (ind[c] - prob[c]);
      z[r] = eta[r] + s;
    }
    return 0;
  }
  double A[12], M[9], q[4], d[4], Ad[3];
  catweight(kind, 3, prob, A);
  if (!qorvam(A, M)) return 1;
  qorvaq(prob, q);
  for (int k = 0; k < 4; ++k) d[k] = ind[k] - q[k];
  // Adding M A d to eta is the least-squares step that best explains the four residuals d by
  // changes in three logits.
  for (int r = 0; r < 3; ++r) {
    double s = 0.0;
    for (int k = 0; k < 4; ++k) s += A[r + 3 * k] * d[k];
    Ad[r] = s;
  }
  for (int r = 0; r < 3; ++r) {
    double s = 0.0;
    for (int c = 0; c < 3; ++c) s += M[r + 3 * c] * Ad[c];
    z[r] = eta[r] + s;
  }
  return 0;
}

void catdesign(int r, int nq, int h, int P, const double* pred, const int* randpred, bool randintercept,
               double* xbuf, double* zbuf) {
  for (int e = 0; e < h; ++e) {
    double* x = xbuf + static_cast<size_t>(e) * nq;
    // Column 0 is skipped for the caller's entry, and predictors that would pass column nq - 1 are
    // dropped.
    for (int p = 0; p < P && 1 + p < nq; ++p) x[1 + p] = pred[p];
    if (r > 0 && r < nq) {
      double* zr = zbuf + static_cast<size_t>(e) * r;
      int pos = randintercept ? 1 : 0;
      // With a random intercept, r = 3, predictors 5, 7, 9 and flags 1, 0, 1, positions 1 and 2
      // get 5 and 9.
      for (int p = 0; p < P && pos < r; ++p)
        if (randpred[p]) zr[pos++] = pred[p];
    }
  }
}

void designrows(int f, int Q, int K, const double* x, const int* intercept, const int* npred, const int* random,
                double* out, double* outR) {
  std::fill(out, out + static_cast<size_t>(Q) * K, 0.0);
  const bool part = f > 0 && f < Q;
  if (part) std::fill(outR, outR + static_cast<size_t>(f) * K, 0.0);
  int i = 0, ir = 0;
  for (int k = 0; k < K; ++k) {
    // Column i runs on across sets while the row is k, giving a block pattern: two sets with an
    // intercept and one predictor 3 give rows 1 3 0 0 and 0 0 1 3. The random column ir advances
    // only on flagged coefficients, so flags 1, 0, 1, 0 with f = 2 give 1 0 and 0 1.
    auto put = [&](double v) {
      if (i >= Q) return;
      out[static_cast<size_t>(k) * Q + i] = v;
      if (part && random[i] && ir < f) outR[static_cast<size_t>(k) * f + ir++] = v;
      ++i;
    };
    if (intercept[k]) put(1.0);
    for (int p = 0; p < npred[k]; ++p) put(x[p]);
  }
}

}  // namespace veq
