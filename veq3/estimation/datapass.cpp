// The data pass of a linear run (centring, run-time deletion, the per-unit cross-products) and
// the least-squares fit of the fixed effects.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>

#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/linalg/smallkernels.h"
#include "common/report/output.h"
#include "veq3/estimation/fitobserver.h"
#include "veq3/estimation/design.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/passes.h"
#include "veq3/estimation/pql.h"
#include "veq3/estimation/weights.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

namespace {

// A known variance that is not positive ends the run.
[[noreturn]] void knownvariancenotpositive() {
  if (outfile) {
    std::fputs("Variance known Weights must be positive!\n", outfile);
    outnewline(outfile);
  }
  std::printf("Variance known Weights must be positive!\n");
  fatalexit(kExitMessage);
}

}  // namespace

namespace {

// A level-2 unit's sums over records that carry no per-record factor (no working data, known
// variances or weights): x_c is 1 for the constant (off[c] < 0), else r[off[c]] - cen[c] (a
// centre of 0 for an uncentred predictor leaves the value as it is); C0 = sum x x', b0 = sum x y
// and yy = sum y^2, each summed record by record. C0_cd and C0_dc take the same products in the
// same order, so only c >= d is summed and the rest copied. PS fixes P0 at compile time (0: any).
template <int PS>
void plainsums(int P0, int n, int n1, const double* recs, const int* off, const double* cen, int ycol, double* C0,
               double* b0, double& yy) {
  P0 = veq::small::dim<PS>(P0);
  constexpr int PL = PS > 0 ? PS : 1;
  double lC[PL * PL] = {}, lb[PL] = {};
  double* C = PS > 0 ? lC : C0;
  double* b = PS > 0 ? lb : b0;
  double sy = yy;
  for (int i = 0; i < n; ++i) {
    const double* r = recs + static_cast<size_t>(i) * n1;
    double x[PS > 0 ? PS : 16];
    for (int c = 0; c < P0; ++c) x[c] = off[c] < 0 ? 1.0 : r[off[c]] - cen[c];
    const double y = r[ycol];
    for (int d = 0; d < P0; ++d) {
      for (int c = d; c < P0; ++c) C[c + d * P0] += x[c] * x[d];
      b[d] += x[d] * y;
    }
    sy += y * y;
  }
  if constexpr (PS > 0) {
    std::copy(lC, lC + P0 * P0, C0);
    std::copy(lb, lb + P0, b0);
  }
  for (int d = 0; d < P0; ++d)
    for (int c = d + 1; c < P0; ++c) C0[d + c * P0] = C0[c + d * P0];
  yy = sy;
}

// storeunit with the level-1 coefficients P0 fixed at compile time (0: terms.P0).
template <int PS>
void storeunitk(long k, int n, double yy, const UnitId& id2, const double* l2v, const double* A, const double* W,
                const double* C0, const double* b0, UnitWork& w) {
  namespace ks = veq::small;
  const int P0 = ks::dim<PS>(terms.P0), Q0 = terms.Q0, F = terms.F, P = terms.P, Q = terms.Q, n2 = l2store.n2;
  w.AW.resize(static_cast<size_t>(P0) * F);
  w.C0A.resize(static_cast<size_t>(P0) * Q0);
  w.C0AW.resize(static_cast<size_t>(P0) * F);
  w.AR.resize(static_cast<size_t>(P0) * Q);
  w.C0AR.resize(static_cast<size_t>(P0) * Q);
  w.gadd.resize(F);
  w.sadd.resize(Q);
  ks::matmulc<PS, 0>(P0, Q0, F, A, W, w.AW.data());
  ks::matmulc<PS, PS>(P0, P0, Q0, C0, A, w.C0A.data());
  ks::matmulc<PS, PS>(P0, P0, F, C0, w.AW.data(), w.C0AW.data());
  double* Gk = l3store.G.data() + static_cast<size_t>(k) * F * F;
  double* gk = l3store.g.data() + static_cast<size_t>(k) * F;
  ks::matmulatbsum<0, PS, false>(F, P0, F, w.AW.data(), w.C0AW.data(), Gk);
  ks::mtv<0, PS>(F, P0, w.AW.data(), b0, w.gadd.data());
  for (int f = 0; f < F; ++f) gk[f] += w.gadd[f];
  for (int q = 0; q < Q; ++q)
    for (int c = 0; c < P0; ++c) {
      w.AR[c + static_cast<size_t>(q) * P0] = A[c + static_cast<size_t>(terms.rand2[q]) * P0];
      w.C0AR[c + static_cast<size_t>(q) * P0] = w.C0A[c + static_cast<size_t>(terms.rand2[q]) * P0];
    }
  double* Sk = l3store.S.data() + static_cast<size_t>(k) * Q * Q;
  double* sk = l3store.s.data() + static_cast<size_t>(k) * Q;
  double* SWk = l3store.SW.data() + static_cast<size_t>(k) * Q * F;
  ks::matmulatbsum<0, PS, false>(Q, P0, Q, w.AR.data(), w.C0AR.data(), Sk);
  ks::mtv<0, PS>(Q, P0, w.AR.data(), b0, w.sadd.data());
  for (int q = 0; q < Q; ++q) sk[q] += w.sadd[q];
  ks::matmulatbsum<0, PS, false>(Q, P0, F, w.AR.data(), w.C0AW.data(), SWk);
  l3store.yy[static_cast<size_t>(k)] += yy;
  l3store.n[static_cast<size_t>(k)] += n;
  // The level-2 unit, reduced to the random level-1 coefficients.
  const size_t base = l2store.n.size();
  l2store.n.push_back(n);
  l2store.idnum.push_back(id2.num);
  l2store.idtext.push_back(id2.text);
  l2store.C.resize((base + 1) * P * P);
  l2store.b.resize((base + 1) * P);
  l2store.CA.resize((base + 1) * P * Q);
  l2store.CAW.resize((base + 1) * P * F);
  l2store.Cinv.resize((base + 1) * P * P);
  l2store.L2V.insert(l2store.L2V.end(), l2v, l2v + n2);
  const long jb = static_cast<long>(base);
  double* Cj = l2store.c(jb);
  for (int a = 0; a < P; ++a) {
    const int ra = terms.rand1[a];
    for (int bb = 0; bb < P; ++bb) Cj[a + bb * P] = C0[ra + static_cast<size_t>(terms.rand1[bb]) * P0];
    l2store.bv(jb)[a] = b0[ra];
    for (int q = 0; q < Q; ++q) l2store.ca(jb)[a + q * P] = w.C0AR[ra + static_cast<size_t>(q) * P0];
    for (int f = 0; f < F; ++f) l2store.caw(jb)[a + f * P] = w.C0AW[ra + static_cast<size_t>(f) * P0];
  }
  double* Cinv = l2store.cinv(jb);
  double ld = 0.0, cond = 0.0;
  const bool singular = n == 0 || !invsym(P, Cj, Cinv, &ld) || badcovmat(P, Cj, &cond, P) || cond > 1.0e7;
  if (singular) {
    std::fill(Cinv, Cinv + static_cast<size_t>(P) * P, 0.0);
    Cinv[0] = missingval;
    if (P > 1) Cinv[std::min(P, P * P - 1)] = n;
  }
}

}  // namespace

void storeunit(long k, int n, double yy, const UnitId& id2, const double* l2v, const double* A, const double* W,
               const double* C0, const double* b0, UnitWork& w) {
  veq::small::withsize(terms.P0, [&]<int PS>() { storeunitk<PS>(k, n, yy, id2, l2v, A, W, C0, b0, w); });
}

void datapass() {
  const int n1 = counts.n1, n2 = counts.n2;
  const int P0 = terms.P0, Q0 = terms.Q0, F = terms.F, P = terms.P, Q = terms.Q;
  l2store.clear();
  l2store.P = P;
  l2store.Q = Q;
  l2store.F = F;
  l2store.n2 = n2;
  l3store = Level3Store{};
  FILE* fp = runfiles.mdmfile;
  std::fseek(fp, mdm.datastart, SEEK_SET);
  std::vector<double> means(std::max(1, n1)), recs(static_cast<size_t>(std::max(1, mdm.maxunitsize)) * std::max(1, n1)),
      l2v(std::max(1, n2)), l3means;
  std::vector<double> W(static_cast<size_t>(Q0) * F), A(static_cast<size_t>(P0) * Q0);
  std::vector<double> C0(static_cast<size_t>(P0) * P0), b0(P0), x(P0);
  UnitWork uw;
  std::vector<double> C(static_cast<size_t>(P) * P), Ci(static_cast<size_t>(P) * P), tmp(static_cast<size_t>(Q) * F);
  bool l2group = false;
  for (int w = 1; w <= n2; ++w)
    if (model.l2cent[w] == 1) l2group = true;
  // Run-time deletion: records with a missing value in a marked level-1 variable are dropped.
  const std::vector<int> delmark = deletionmarks();
  const bool anydel = !delmark.empty();
  std::vector<int> sel(n1 + 1, 1);
  UnitId id3, id2, prev;
  int cnt = 0;
  long k = -1, j = 0;
  nrecords = 0;
  // Weighted run: every record is multiplied by the square root of its level-1 weight, which
  // carries W(i|jk) W(j|k) W(k); all products are those of the weighted records, so that the
  // fixed-effect information stays the Schur complement of one set of cross-products. In a later
  // PQL pass x and y already carry the square root of the working weight, so a record weighs
  // its level-1 weight times its working weight.
  const bool wtd = weightedrun();
  long l1at = 0, l2at = 0;
  bool newk = false;
  std::vector<double> Cw0;
  if (wtd) {
    beginweightedproducts();
    Cw0.resize(static_cast<size_t>(P0) * P0);
  }
  // Records without a per-record factor take plainsums.
  const bool plain = !runflags.pqlrun && !(settings.precvar > 0) && !wtd && P0 <= 16;
  std::vector<int> poff(P0);
  std::vector<double> pcen(P0);
  while (readunitblock(n1, &cnt, 1, means.data(), recs.data(), l2v.data(), &id3, &id2)) {
    checkinterrupt();
    if (k < 0 || !sameunitid(id3, prev)) {
      ++k;
      if (k >= counts.N3) fatalexit(kExitMessage, "The mdm file " + runfiles.mdmname + " has more level-3 units than its header.");
      prev = id3;
      l3store.J.push_back(0);
      l3store.first.push_back(static_cast<int>(j));
      l3store.n.push_back(0);
      l3store.S.resize(l3store.S.size() + static_cast<size_t>(Q) * Q, 0.0);
      l3store.s.resize(l3store.s.size() + Q, 0.0);
      l3store.SW.resize(l3store.SW.size() + static_cast<size_t>(Q) * F, 0.0);
      l3store.yy.push_back(0.0);
      l3store.G.resize(l3store.G.size() + static_cast<size_t>(F) * F, 0.0);
      l3store.g.resize(l3store.g.size() + F, 0.0);
      l3store.idnum.push_back(id3.num);
      l3store.idtext.push_back(id3.text);
      designrow3(static_cast<int>(k), W.data());
      if (l2group) l3unitmeans(id3, l2v.data(), l3means);
      newk = true;
    }
    l3store.J[k] += 1;
    // Deletion, then the unit means over the records that remain.
    int n = cnt;
    if (anydel) {
      n = keeprecords(recs.data(), cnt, n1, delmark);
      if (n != cnt) colmeans(n, n1, recs.data(), sel.data(), means.data());
    }
    for (int w = 1; w <= n2; ++w) {
      if (model.l2cent[w] == 1) l2v[w - 1] -= l3means[w - 1];
      else if (model.l2cent[w] == 2) l2v[w - 1] -= mdm.grandmeans[1][w - 1];
    }
    std::fill(C0.begin(), C0.end(), 0.0);
    std::fill(b0.begin(), b0.end(), 0.0);
    if (wtd) std::fill(Cw0.begin(), Cw0.end(), 0.0);
    double yy = 0.0;
    if (plain) {
      for (int c = 0; c < P0; ++c) {
        const int slot = terms.l1slot[c];
        poff[c] = slot - 1;
        pcen[c] = slot <= 0                      ? 0.0
                  : model.l1cent[slot] == 1      ? means[slot - 1]
                  : model.l1cent[slot] == 2      ? mdm.grandmeans[0][slot - 1]
                                                 : 0.0;
      }
      veq::small::withsize(P0, [&]<int PS>() {
        plainsums<PS>(P0, n, n1, recs.data(), poff.data(), pcen.data(), model.outcome - 1, C0.data(), b0.data(), yy);
      });
    }
    for (int i = 0; i < (plain ? 0 : n); ++i) {
      const double* r = recs.data() + static_cast<size_t>(i) * n1;
      for (int c = 0; c < P0; ++c) {
        const int slot = terms.l1slot[c];
        double v = 1.0;
        if (slot > 0) {
          v = r[slot - 1];
          if (model.l1cent[slot] == 1) v -= means[slot - 1];
          else if (model.l1cent[slot] == 2) v -= mdm.grandmeans[0][slot - 1];
        }
        x[c] = v;
      }
      double y = r[model.outcome - 1];
      if (runflags.pqlrun) pqlrecord(k, j, l2v.data(), r, x.data(), y);
      // Known level-1 variance v_i: the record divided by sqrt(v_i) has variance 1 (sigma2 fixed
      // at 1); a sampling weight then applies on top, as to a PQL working weight.
      if (settings.precvar > 0) {
        const double v = r[settings.precvar - 1];
        if (!(v > 0.0)) knownvariancenotpositive();
        const double m = 1.0 / std::sqrt(v);
        for (int c = 0; c < P0; ++c) x[c] *= m;
        y *= m;
      }
      if (wtd) {
        const size_t at = static_cast<size_t>(l1at++);
        const double wi = at < weights.l1wts.size() ? weights.l1wts[at] : 1.0, mi = std::sqrt(wi);
        for (int c = 0; c < P0; ++c) x[c] *= mi;
        y *= mi;
        // Xw'Xw: the rows once more multiplied by the record's multiplier.
        for (int c = 0; c < P0; ++c)
          for (int d = 0; d < P0; ++d) Cw0[c + static_cast<size_t>(d) * P0] += wi * x[c] * x[d];
      }
      for (int c = 0; c < P0; ++c) {
        for (int d = 0; d < P0; ++d) C0[c + static_cast<size_t>(d) * P0] += x[c] * x[d];
        b0[c] += x[c] * y;
      }
      yy += y * y;
    }
    designrow(l2v.data(), A.data());
    storeunit(k, n, yy, id2, l2v.data(), A.data(), W.data(), C0.data(), b0.data(), uw);
    if (wtd) {
      const double w3 = static_cast<size_t>(k) < weights.l3wts.size() ? weights.l3wts[static_cast<size_t>(k)] : 1.0;
      double w2 = 0.0;
      if (n > 0 && static_cast<size_t>(l2at) < weights.l2wts.size()) w2 = weights.l2wts[static_cast<size_t>(l2at++)];
      addweightedunit(newk, Cw0.data(), uw.AR.data(), uw.AW.data(), w2, w3);
    }
    newk = false;
    nrecords += n;
    ++j;
  }
  if (anydel && nrecords != counts.N1 && outfile) {
    outnewline(outfile);
    outnewline(outfile);
    std::fprintf(outfile, "Run-time deletion has reduced the number of level-1 records to %ld", nrecords);
    outnewline(outfile);
  }
  double yyall = 0.0;
  for (double v : l3store.yy) yyall += v;
  if (yyall == 0.0) {
    if (outfile) {
      std::fputs("The outcome variable is all zeros!", outfile);
      outnewline(outfile);
    }
    listedexit("The outcome variable is all zeros!");
  }
}

void leastsquares() {
  const int F = terms.F;
  const long K = static_cast<long>(l3store.J.size());
  std::vector<double> G(static_cast<size_t>(F) * F, 0.0), g(F, 0.0), Gi(static_cast<size_t>(F) * F);
  double yy = 0.0;
  for (long k = 0; k < K; ++k) {
    for (size_t i = 0; i < G.size(); ++i) G[i] += l3store.G[static_cast<size_t>(k) * F * F + i];
    for (int f = 0; f < F; ++f) g[f] += l3store.g[static_cast<size_t>(k) * F + f];
    yy += l3store.yy[k];
  }
  double ld = 0.0;
  if (badcovmat(F, G.data(), nullptr, F) || !invsym(F, G.data(), Gi.data(), &ld)) fatalexit(kExitFixedSingular);
  est.lsgamcov = Gi;
  est.gamcov = Gi;
  est.lsgammas.assign(F, 0.0);
  mv(F, F, Gi.data(), g.data(), est.lsgammas.data());
  est.gammas = est.lsgammas;
  // The t-tests count the units the fit uses: a unit whose records run-time deletion removed
  // holds no data, as it would be absent from a file built with the deletion.
  const long Jused = std::count_if(l2store.n.begin(), l2store.n.end(), [](int n) { return n > 0; });
  const long Kused = std::count_if(l3store.n.begin(), l3store.n.end(), [](int n) { return n > 0; });
  fixeddf(nrecords, Jused, Kused, counts.N1, est.df);
  const double N = static_cast<double>(nrecords);
  est.lssigma2 = (yy - dot(F, est.lsgammas.data(), g.data())) / N;
  est.lsloglik = -0.5 * (N + N * std::log(6.283185307 * est.lssigma2));
  if (!settings.fulloutput || !outfile || runflags.pqlrun) return;
  FILE* o = outfile;
  if (htmlmode) {
    std::fputs("<h3>Least Squares Estimates</h3>", o);
    std::fprintf(o, " %s = %12.5lf\n\n", notation.sigma2name.c_str(), est.lssigma2);
  } else {
    std::fputs("\n\n Least Squares Estimates\n -----------------------\n", o);
    std::fprintf(o, "\n %s = %12.5lf\n\n", notation.sigma2name.c_str(), est.lssigma2);
  }
  fitobserver().printoutcome(F, est.df.data(), 3, est.lsgamcov.data(), est.lsgammas.data(), F, est.lssigma2);
  fitobserver().robustse(1, est.lsgamcov, est.lsgammas, est.lssigma2, est.lsrobcov);
  if (!htmlmode) std::fputc('\n', o);
  std::fprintf(o, " The least-squares likelihood value = %lE", est.lsloglik);
  outnewline(o);
  std::fprintf(o, " Deviance = %12.5lf", -2.0 * est.lsloglik);
  outnewline(o);
  std::fprintf(o, " Number of estimated parameters = %4ld", static_cast<long>(F) + 1);
  outnewline(o);
}

}  // namespace veq3
