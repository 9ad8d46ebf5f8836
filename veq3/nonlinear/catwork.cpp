// Per-record design rows of a category run and the working data of the next macro pass.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "common/io/binio.h"
#include "common/stats/categories.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq3/nonlinear/catwork.h"
#include "veq3/estimation/design.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using namespace veq;

// Builds the design rows of a record and uses them to carry the estimates back to the data. For an
// ordinal outcome catdesign sets the intercept and thresholds itself and lets catblock copy the
// predictors; otherwise designrows does the work. l1weightmatrix walks the working file in the
// order of catdatapass, forms the coefficients of each level-3 and then each level-2 unit, and
// recomputes every record from them. The data pass takes its rows from catdesign too, so a changed
// column order affects both the fit and the update.
void catblock(int nrand, int ncoef, int A, const double* x, double* fixedrows, double* randomrows) {
  const int s = model.nointercept == 0 ? 1 : 0;
  const int e = ncoef - A + 1;
  for (int r = 0; r < A; ++r) {
    double* row = fixedrows + static_cast<size_t>(r) * ncoef;
    for (int c = s; c < e; ++c) row[c] = x[c - s];
  }
  if (nrand <= 0 || nrand >= ncoef || !randomrows) return;
  const int t0 = s == 1 && model.fixed1(0, 0) == 0 ? 1 : 0;
  for (int r = 0; r < A; ++r) {
    double* row = randomrows + static_cast<size_t>(r) * nrand;
    int t = t0;
    for (int c = s; c < e && t < nrand; ++c)
      if (model.fixed1(0, c) == 0) row[t++] = x[c - s];
  }
}

void catdesign(const double* x, double* D) {
  const int P0 = terms.P0, A = catwork.A;
  // Needed because the ordinal branch writes only the nonzero entries and the predictor columns.
  std::fill(D, D + static_cast<size_t>(A) * P0, 0.0);
  if (outcomefamily().kind == veq::FamilyKind::ordinal) {
    // Every row has the intercept; row r (r >= 1) the threshold of THOLD(r + 1), the
    // thresholds being the last A - 1 coefficients.
    const int e = P0 - A + 1;
    // With P0 = 6 and A = 3, e is 4: the predictors sit in columns 1 to 3, row 1 sets column 4 and
    // row 2 column 5. Row 0 has no threshold entry.
    for (int r = 0; r < A; ++r) {
      double* row = D + static_cast<size_t>(r) * P0;
      if (terms.hasintercept) row[0] = 1.0;
      if (r >= 1) row[e - 1 + r] = 1.0;
    }
    catblock(0, P0, A, x, D, nullptr);
    return;
  }
  // Counts the predictors of each coefficient set; a slot of 0 marks a coefficient without a
  // level-1 predictor, which is left out.
  std::vector<int> npred(terms.nsets, 0);
  for (int c = 0; c < P0; ++c)
    if (terms.l1slot[static_cast<size_t>(c)] != 0) npred[static_cast<size_t>(terms.coefset[static_cast<size_t>(c)])] += 1;
  designrows(0, P0, terms.nsets, x, terms.setintercept.data(), npred.data(), nullptr, D, nullptr);
}

void l1weightmatrix(int macroiter, const std::vector<double>& gammas, const std::vector<double>& uhat,
                    const std::vector<double>& rhat) {
  const int P0 = terms.P0, Q0 = terms.Q0, F = terms.F, P = terms.P, Q = terms.Q;
  const int A = catwork.A, nx = catwork.nx, n2 = counts.n2;
  const int kind = outcomefamily().catkind();
  FILE* in = openfile(usetempname(workname1), "rb");
  // Only skips the header; the counts are taken from memory and written unchanged to the new file.
  for (size_t k = 0; k < catwork.l3count.size(); ++k) (void)get_i32(in);
  FILE* out = openfile(usetempname(workname2), "wb");
  for (int c : catwork.l3count) put_i32(out, c);
  std::rewind(catwork.level2rows);
  std::vector<double> W(static_cast<size_t>(Q0) * F), b(Q0), l2v(std::max(1, n2)), Am(static_cast<size_t>(P0) * Q0),
      pi(P0), D(static_cast<size_t>(A) * P0), etac(A);
  CategoryRecord rec;
  // kk numbers the level-3 units with records and indexes uhat, whereas k is the table position. j
  // indexes rhat and jrec l2count; both advance once per level-2 unit.
  long kk = 0, j = 0, jrec = 0;
  for (size_t k = 0; k < catwork.l3count.size(); ++k) {
    const int Jk = catwork.l3count[k];
    if (Jk == 0) continue;
    designrow3(static_cast<int>(k), W.data());
    // beta_k = W_k gamma + u_k (the random level-2 terms).
    for (int q = 0; q < Q0; ++q) {
      double s = 0.0;
      for (int g = 0; g < F; ++g) s += W[q + static_cast<size_t>(g) * Q0] * gammas[static_cast<size_t>(g)];
      b[q] = s;
    }
    // uhat holds only the Q random terms of a unit, and rand2 gives the coefficient each belongs
    // to. The others stay at their fixed part.
    for (int i = 0; i < Q; ++i) b[terms.rand2[i]] += uhat[static_cast<size_t>(kk) * Q + i];
    for (int jj = 0; jj < Jk; ++jj, ++j) {
      checkinterrupt();
      for (int w = 0; w < n2; ++w) l2v[w] = get_f64(catwork.level2rows);
      designrow(l2v.data(), Am.data());
      // pi_j = A_j beta_k + r_j.
      for (int c = 0; c < P0; ++c) {
        double s = 0.0;
        for (int q = 0; q < Q0; ++q) s += Am[c + static_cast<size_t>(q) * P0] * b[q];
        pi[c] = s;
      }
      // Same scheme one level down: P residuals per unit, placed through rand1.
      for (int i = 0; i < P; ++i) pi[terms.rand1[i]] += rhat[static_cast<size_t>(j) * P + i];
      const int nj = catwork.l2count[static_cast<size_t>(jrec++)];
      for (int i = 0; i < nj; ++i) {
        // IDs, ystar and predictors pass through to the new file as read; eta, p and z are
        // replaced below.
        readcatrecord(in, A, nx, rec);
        catdesign(rec.x.data(), D.data());
        for (int r = 0; r < A; ++r) {
          double s = 0.0;
          for (int c = 0; c < P0; ++c) s += D[static_cast<size_t>(r) * P0 + c] * pi[c];
          rec.eta[r] = s;
          // Early passes keep extreme predictors away from probabilities of 0 or 1.
          etac[r] = s;
          if (macroiter < 8) {
            // A predictor of 35 gives probabilities as if it were 2, while rec.eta keeps 35.
            // Values within 30 of zero, such as 12, go through unchanged.
            if (s > 30.0) etac[r] = 2.0;
            else if (s < -30.0) etac[r] = -2.0;
          }
        }
        etaprobs(kind, A, etac.data(), rec.p.data());
        // Must follow etaprobs, whose probabilities it uses. It receives the unreplaced eta, so
        // for an extreme record z combines that eta with the milder probabilities.
        if (workingoutcome(kind, A, rec.eta.data(), rec.ystar.data(), rec.p.data(), rec.z.data()) != 0) {
          std::printf("The level-1 weight matrix is near singular. Unable to continue.\n");
          fatalexit(kExitL1WeightSingular);
        }
        writecatrecord(out, rec);
      }
    }
    // Stepped only for units with records, since empty ones leave the loop body early; this keeps
    // uhat aligned.
    ++kk;
  }
  std::fclose(in);
  // The old file is removed only after the new one has closed without error.
  if (std::fclose(out) != 0) fatalexit(kExitDiskFull);
  std::remove(usetempname(workname1).c_str());
  if (std::rename(workname2.c_str(), workname1.c_str()) != 0) fatalexit(kExitTempFile);
}

}  // namespace veq3
