// Multi-category outcomes (multinomial, ordinal and QORVA): the category table, starting
// probabilities, the per-record working outcomes and level-1 weight matrices, and the layout
// of a record's design over the equation rows. The routines hold no program state, so the
// two- and three-level programs can share them.
#pragma once
#include <vector>

#include "common/base/varname.h"

namespace veq {

// catkind: 0 multinomial (baseline logits, the highest category the reference), 1 ordinal
// (cumulative logits), 2 QORVA (five categories: none and the four combinations of two features).
enum { catmultinomial = 0, catordinal = 1, catqorva = 2 };

// The distinct outcome values of a run. A separate count of the slots in use tells an empty
// slot from a category coded -1.
struct CategoryTable {
  int C = 0;                  // categories declared
  int used = 0;               // slots in use
  std::vector<double> values;
  std::vector<long> counts;

  void reset(int ncat);
  // The category of y (exact comparison), taking a new slot for a new value; -1 when y would
  // be the (C + 1)-th distinct value. The count of the category is raised.
  int classify(double y);
  // The slot of y, or -1 (no count raised).
  int find(double y) const;
  // Sorts the values ascending; the counts move with them.
  void sortvalues();
  // Each value printed with "%4.0f", left-justified, in a 13-byte slot.
  std::vector<VarName13> labels() const;
  long total() const;
};

// Number of equations (linear predictors) of a kind with C categories: C - 1, QORVA 3.
int catequations(int kind, int C);

// The starting proportions count_k / N; when the smallest is below 0.15 every one is 1 / C.
std::vector<double> startproportions(const std::vector<long>& counts);

// Starting linear predictors and probabilities of a kind from the counts of the sorted table
// (h = catequations values each). Multinomial: eta_k = ln(p_k / p_{C-1}), prob p_k; ordinal:
// eta_k = logit P_k, prob P_k = p_0 + ... + p_k; QORVA: logits of p1, p2, p3 from the counts.
void startingvalues(int kind, const std::vector<long>& counts, std::vector<double>& eta, std::vector<double>& prob);

// The indicator entries of a record in category k (multinomial I(y = c_e), ordinal
// I(y <= c_e), e = 0..C-2; QORVA I(y = c_e), e = 1..4).
std::vector<double> catindicators(int kind, int C, int k);

// The QORVA category probabilities q1..q4 from p1, p2, p3.
void qorvaq(const double* p, double* q);

// One matrix from a probability vector: multinomial diag(p) - p p' (h x h); ordinal the
// covariance of the cumulative working outcomes, 1 / ((1 - P_k) P_l) for k <= l (h x h);
// QORVA the 3 x 4 derivatives of q1..q4 with respect to the three logits, column by column.
void catweight(int kind, int h, const double* prob, double* out);

// The level-1 weight matrix (h x h) a record brings into the unit sums: multinomial the
// catweight matrix, ordinal its inverse, QORVA (M A V A' M)^-1 with M = (A A')^-1 and
// V = diag(q) - q q'. Returns 0, or 1 when a matrix cannot be inverted.
int catlevel1weight(int kind, int h, const double* prob, double* W);

// Linear predictors of the working data: before macro iteration 8 a value above 30 becomes 2
// and one below -30 becomes -2.
void clampeta(int macroiter, int h, double* eta);

// Probabilities from linear predictors: ordinal and QORVA the logistic of each; multinomial
// exp(eta_e) / (1 + sum exp(eta_k)).
void etaprobs(int kind, int h, const double* eta, double* prob);

// The working outcome z of a record from its linear predictors, indicators and probabilities.
// Returns 0, or 1 when W (multinomial) or A A' (QORVA) cannot be inverted.
int workingoutcome(int kind, int h, const double* eta, const double* ind, const double* prob, double* z);

// Lays one record's P predictor values over the h equation rows of an ordinal or QORVA
// design (rows of nq values, row e at columns 1..P). With 0 < r < nq the values of the
// predictors that have a random effect (randpred[p] != 0) go to row e of zbuf (r values a row),
// from position 1 when the intercept is random, else from position 0. The intercept and
// threshold entries are the caller's.
void catdesign(int r, int nq, int h, int P, const double* pred, const int* randpred, bool randintercept,
               double* xbuf, double* zbuf);

// Lays one multinomial record over K equation sets: out (K rows of Q) gets, per set k with
// the index i running on over the sets, 1.0 when the set has an intercept (intercept[k]),
// then the set's npred[k] predictor values x[0], x[1], ... (each set starts again at x[0]).
// When 0 < f < Q, outR (K rows of f) gets the same values of the coefficients whose flag in
// random (Q flags, in the order of out's columns) is set.
void designrows(int f, int Q, int K, const double* x, const int* intercept, const int* npred, const int* random,
                double* out, double* outR);

}  // namespace veq
