/*
 * Flattens the model's index arrays into numbered coefficient, term and gamma lists, then uses
 * those lists to build design matrices and degrees of freedom. deriveterms fills the shared terms
 * object, and designrow, designrow3 and fixeddf only read it, so it has to run before them and
 * again after the model or its constraints change. A separate group handles data: deletionmarks
 * chooses the columns that keeprecords tests, and l3unitmeans averages level-2 values by reading
 * ahead in the MDM file.
 */
#include "veq3/estimation/design.h"

#include <algorithm>
#include <cstdlib>

#include "common/run/fatal.h"
#include "common/report/modelhelpers.h"
#include "common/run/runinit.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

namespace {

// The gamma constraint matrix from the constraint codes (the group numbers, whatever their sign
// after the post-processing marked the dropped ones): the kept gammas, the F x G matrix and the
// marks of the kept gammas that stand for a group.
void applyconstraints(ModelTerms& t) {
  const int G = t.G;
  // Leaving here keeps conmat empty and F equal to G, which designrow3 takes as one column per
  // given gamma.
  if (settings.ncongroups <= 0 || settings.constraintcodes.size() < static_cast<size_t>(G)) return;
  std::vector<int> code(static_cast<size_t>(G));
  // The codes start non-negative, so a negative one in the loop below is a mark set by
  // constraintmatrix on a dropped gamma.
  for (int g = 0; g < G; ++g) code[static_cast<size_t>(g)] = std::abs(settings.constraintcodes[static_cast<size_t>(g)]);
  std::vector<double> m;
  const int d = veq::constraintmatrix(G, code, m);
  if (d == 0) return;
  const int F = G - d;
  t.F = F;
  t.conmat.assign(static_cast<size_t>(F) * G, 0.0);
  t.conmark.assign(static_cast<size_t>(F), 0);
  for (int f = 0; f < F; ++f) {
    int nz = 0;
    for (int g = 0; g < G; ++g) {
      const double v = m[static_cast<size_t>(g) * G + f];
      // m is read with stride G and one row per given gamma; conmat is stored column-major with
      // stride F, so given gamma g owns column g.
      t.conmat[f + static_cast<size_t>(g) * F] = v;
      nz += v != 0.0 ? 1 : 0;
    }
    t.conmark[static_cast<size_t>(f)] = nz > 1 ? 1 : 0;
  }
  // The lists are rebuilt with the kept gammas only; allterm and allpred still hold every given
  // gamma and serve as the source.
  t.gammaterm.clear();
  t.gammapred.clear();
  for (int g = 0; g < G; ++g) {
    t.dropped[static_cast<size_t>(g)] = code[static_cast<size_t>(g)] < 0 ? 1 : 0;
    if (code[static_cast<size_t>(g)] < 0) continue;
    t.gammaterm.push_back(t.allterm[static_cast<size_t>(g)]);
    t.gammapred.push_back(t.allpred[static_cast<size_t>(g)]);
  }
}

}  // namespace

void deriveterms() {
  ModelTerms t;
  ModelIndexArrays& m = model;
  t.nsets = outcomefamily().kind == veq::FamilyKind::multinomial ? std::max(1, m.nsets) : 1;
  t.hasintercept = m.sel(0, 0) == 1 ? 1 : 0;
  for (int s = 0; s < t.nsets; ++s) {
    // c0 and q0 turn the numbering within a set, which the index arrays use, into the running
    // numbering across sets. If set 0 has 3 coefficients, coefficient 1 of set 1 becomes 4.
    const int c0 = static_cast<int>(t.l1slot.size()), q0 = static_cast<int>(t.termcoef.size());
    t.setintercept.push_back(m.sel(s, 0) == 1 ? 1 : 0);
    for (int v = 0; v < m.P; ++v)
      if (m.sel(s, v) == 1) {
        t.l1slot.push_back(v);
        t.coefset.push_back(s);
      }
    const int nc = static_cast<int>(t.l1slot.size()) - c0;
    for (int cs = 0; cs < nc; ++cs) {
      const int c = c0 + cs;
      t.termfirst.push_back(static_cast<int>(t.termcoef.size()));
      int n = 0;
      // The first kUnused entry ends the list, so predictors must be packed to the front of the W2
      // slots.
      while (n < m.W2 && m.pred2(s, cs, n) != kUnused) {
        t.termcoef.push_back(c);
        t.termpred.push_back(m.pred2(s, cs, n));
        ++n;
      }
      t.l2nterms.push_back(n);
      t.fixed1.push_back(m.fixed1(s, cs) != 0 ? 1 : 0);
      if (m.fixed1(s, cs) == 0) t.rand1.push_back(c);
    }
    const int nq = static_cast<int>(t.termcoef.size()) - q0;
    for (int qs = 0; qs < nq; ++qs) {
      const int q = q0 + qs;
      int n = 0;
      while (n < m.W3 && m.pred3(s, qs, n) != kUnused) {
        t.gammaterm.push_back(q);
        t.gammapred.push_back(m.pred3(s, qs, n));
        ++n;
      }
      t.l3nterms.push_back(n);
      t.fixed2.push_back(m.fixed2(s, qs) != 0 ? 1 : 0);
      if (m.fixed2(s, qs) == 0) t.rand2.push_back(q);
    }
  }
  t.P0 = static_cast<int>(t.l1slot.size());
  t.Q0 = static_cast<int>(t.termcoef.size());
  t.G = static_cast<int>(t.gammaterm.size());
  t.F = t.G;
  // This copy must precede applyconstraints, which shrinks gammaterm and gammapred.
  t.allterm = t.gammaterm;
  t.allpred = t.gammapred;
  t.dropped.assign(static_cast<size_t>(t.G), 0);
  applyconstraints(t);
  // P and Q count only the random coefficients and terms, while P0 and Q0 count all of them.
  t.P = static_cast<int>(t.rand1.size());
  t.Q = static_cast<int>(t.rand2.size());
  terms = std::move(t);
}

void designrow(const double* level2values, double* A) {
  const int P0 = terms.P0, Q0 = terms.Q0;
  std::fill(A, A + static_cast<size_t>(P0) * Q0, 0.0);
  for (int q = 0; q < Q0; ++q) {
    const int w = terms.termpred[q];
    // Predictor numbers are 1-based because 0 means the intercept: w = 3 reads level2values[2].
    A[terms.termcoef[q] + static_cast<size_t>(q) * P0] = w == 0 ? 1.0 : level2values[w - 1];
  }
}

void designrow3(int k, double* W) {
  const int Q0 = terms.Q0, F = terms.F, G = terms.G, n3 = counts.n3;
  std::fill(W, W + static_cast<size_t>(Q0) * F, 0.0);
  for (int g = 0; g < G; ++g) {
    const int v = terms.allpred[g];
    // The level-3 table in memory is grand-mean centred where asked (by the driver).
    const double x = v > 0 ? mdm.l3data[static_cast<size_t>(k) * n3 + (v - 1)] : 1.0;
    const size_t row = static_cast<size_t>(terms.allterm[g]);
    if (terms.conmat.empty()) {
      W[row + static_cast<size_t>(g) * Q0] = x;
      continue;
    }
    // Dropped gammas: W = W(given) C', every given gamma's column added to its kept one's.
    for (int f = 0; f < F; ++f) {
      const double c = terms.conmat[f + static_cast<size_t>(g) * F];
      // Adding rather than assigning matters, since several given gammas can share a row and a
      // kept column. With weights 1 and values 2 and 5, the cell becomes 7.
      if (c != 0.0) W[row + static_cast<size_t>(f) * Q0] += c * x;
    }
  }
}

void fixeddf(long N, long J, long K, long N0, std::vector<int>& df) {
  const int F = terms.F;
  df.assign(2 * static_cast<size_t>(F), 0);
  const long P = terms.P, Q = terms.Q;
  // a counts the gammas of fixed terms under random level-1 coefficients, b those of fixed terms
  // under fixed coefficients, and e the random terms under random coefficients.
  long a = 0, b = 0, e = 0;
  for (int q = 0; q < terms.Q0; ++q) {
    const int c = terms.termcoef[q];
    const bool c1fixed = terms.fixed1[c] != 0, q2fixed = terms.fixed2[q] != 0;
    if (!c1fixed && q2fixed) a += terms.l3nterms[q];
    if (c1fixed && q2fixed) b += terms.l3nterms[q];
    if (!c1fixed && !q2fixed) e += 1;
  }
  // Per level-1 coefficient, in order, its level-2 terms and their given gammas; a dropped gamma
  // gets no entry and adds one degree of freedom to every kept gamma of its coefficient.
  int f = 0, g = 0;
  // g runs over the given gammas and f over the kept ones, so they drift apart after a drop.
  for (int c = 0; c < terms.P0; ++c) {
    const int first = f;
    int ndrop = 0;
    for (int q = terms.termfirst[c]; q < terms.termfirst[c] + terms.l2nterms[c]; ++q)
      for (int i = 0; i < terms.l3nterms[q]; ++i, ++g) {
        if (!terms.dropped.empty() && terms.dropped[static_cast<size_t>(g)]) {
          ++ndrop;
          continue;
        }
        long d;
        int flag = 0;
        // A random term is tested against the level-3 units: K = 30 with 2 gammas gives 28.
        if (terms.fixed2[q] == 0) {
          d = K - terms.l3nterms[q];
        } else if (terms.fixed1[c] == 0) {
          // With J = 160, K = 30, e = 1 and a = 2 this gives 128. With J = 25 it gives -7, so the
          // flag is set and J - a = 23 is used instead.
          d = J - K * e - a;
          if (d < 1) {
            flag = 1;
            d = J - a;
          }
        } else {
          d = N - P * J - Q * K - b;
          if (d <= 0) {
            flag = 1;
            // The fallback leaves out the P * J part; N0 replaces N when Q * K + b is not below N.
            d = (Q * K + b < N) ? N - Q * K - b : N0 - Q * K - b;
          }
        }
        if (f >= F) return;
        df[f] = static_cast<int>(d);
        df[F + f] = flag;
        ++f;
      }
    for (int i = first; i < f; ++i) df[i] += ndrop;
  }
}

std::vector<int> deletionmarks() {
  if (!mdm.missingflag || mdm.deletenow != 0) return {};
  std::vector<int> marks(static_cast<size_t>(counts.n1), 0);
  bool any = false;
  // Columns beyond the end of l1delete keep mark 0.
  for (size_t v = 0; v < marks.size() && v < model.l1delete.size(); ++v) {
    marks[v] = model.l1delete[v] != 0 ? 1 : 0;
    any = any || marks[v];
  }
  if (!any) marks.clear();
  return marks;
}

// marks must have n1 entries, so the empty vector from deletionmarks means this call is to be
// skipped, not made with it.
int keeprecords(double* recs, int cnt, int n1, const std::vector<int>& marks) {
  int kept = 0;
  for (int i = 0; i < cnt; ++i) {
    bool miss = false;
    for (int v = 0; v < n1; ++v)
      if (marks[static_cast<size_t>(v)] && recs[static_cast<size_t>(i) * n1 + v] == veq::missingval) miss = true;
    if (miss) continue;
    // kept never exceeds i, so a copy overwrites only records already examined. If record 1 of 4
    // is left out, records 2 and 3 move to 1 and 2 and the result is 3.
    if (kept != i) std::copy_n(recs + static_cast<size_t>(i) * n1, n1, recs + static_cast<size_t>(kept) * n1);
    ++kept;
  }
  return kept;
}

void l3unitmeans(const UnitId& id3, const double* current, std::vector<double>& out) {
  const int n1 = counts.n1, n2 = counts.n2;
  out.assign(current, current + n2);
  FILE* fp = runfiles.mdmfile;
  // The file must stand just after the current unit's block, because the loop counts every
  // following block with the same level-3 id.
  const long here = std::ftell(fp);
  std::vector<double> means(n1), recs(static_cast<size_t>(std::max(1, mdm.maxunitsize)) * std::max(1, n1)), l2(n2);
  // count starts at 1 for the current unit, whose values already fill out. Values 2, then 4 and 6
  // read ahead, give 12 / 3 = 4.
  int count = 1, cnt = 0;
  UnitId a, b;
  while (readunitblockfrom(fp, runfiles.mdmname, n1, &cnt, 1, means.data(), recs.data(), l2.data(), &a, &b)) {
    // Stopping at the first different id relies on the units of one level-3 unit being adjacent in
    // the file.
    if (!sameunitid(a, id3)) break;
    for (int v = 0; v < n2; ++v) out[v] += l2[v];
    ++count;
  }
  for (double& x : out) x /= count;
  // The read-ahead has also consumed the block that ended the loop, so the saved position is
  // needed for the caller's next read.
  std::fseek(fp, here, SEEK_SET);
}

}  // namespace veq3
