#include "veq2/estimation/datapass.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/hetl1var.h"
#include "veq2/estimation/recordfactor.h"
#include "common/linalg/matrix.h"
#include "common/linalg/smallkernels.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/weighted.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::dot;
using veq::mv;

using veq::fatalexit;

UnitRecordHook unitrecordhook;

void passdimensions() {
  est.Q = mc.ncoef * mc.neqsets;
  est.F = mc.ngammas;
  est.coefslot.clear();
  est.randcoef.clear();
  est.fixcoef.clear();
  if (mia.l1sel.size() > 0 && mia.l1sel[0] > 0) est.coefslot.push_back(0);
  for (int v = 1; v < mc.n1p; ++v)
    if (mia.l1sel[v] > 0) est.coefslot.push_back(v);
  for (int q = 0; q < est.Q; ++q) {
    if (mia.fixedcoef[coefrow(q)]) est.fixcoef.push_back(q);
    else est.randcoef.push_back(q);
  }
  est.f = static_cast<int>(est.randcoef.size());
  est.P = est.Q - est.f;
}

UnitBuffers::UnitBuffers()
    : G(static_cast<size_t>(est.Q) * est.Q),
      g(est.Q),
      W(static_cast<size_t>(est.Q) * est.F),
      full(static_cast<size_t>(est.Q) * (est.F + cons.ndropped + 1)),
      GW(static_cast<size_t>(est.Q) * est.F),
      Wxyj(est.F),
      Wxxwj(static_cast<size_t>(est.F) * est.F),
      Aj(static_cast<size_t>(est.f) * est.f),
      bj(est.f),
      Uj(static_cast<size_t>(est.f) * est.F),
      Ainv(static_cast<size_t>(est.f) * est.f),
      work(std::max(3, est.f * (est.f + 1) / 2)),
      design(est.F, est.Q) {}

void beginunitstore(long Jm) {
  const int Q = est.Q, f = est.f, P = est.P, F = est.F;
  // The work store lives in memory with -i, and also whenever it is small (the results are the
  // same to the bit); a larger store keeps its scratch files.
  double storebytes = 8.0 * static_cast<double>(Jm) *
                      (3.0 * f * f + static_cast<double>(f) * F + (P > 0 ? static_cast<double>(Q) * Q + Q : 0.0));
  bool inmem = runfiles.inmemory != 0 || storebytes <= static_cast<double>(memstorelimit);
  est.A.setup(runfiles.workfiles[0], inmem, Jm, f, f, true);
  est.U.setup(runfiles.workfiles[1], inmem, Jm, f, F, false);
  est.C.setup(runfiles.workfiles[2], inmem, Jm, f, f, true);
  est.Ainv.setup(runfiles.workfiles[3], inmem, Jm, f, f, true);
  est.A.rewind();
  est.U.rewind();
  est.Ainv.rewind();
  est.nj.assign(Jm, 0);
  est.yy.assign(Jm, 0.0);
  est.Sj.assign(Jm, 0.0);
  est.b.assign(static_cast<size_t>(Jm) * f, 0.0);
  est.beta.assign(static_cast<size_t>(Jm) * f, 0.0);
  // G_j and g_j: scratch files (or memory with -i) only when fixed-only coefficients need them.
  if ((P > 0 || Jm > 10000) && !inmem) {
    if (!est.gfile) est.gfile = veq::openscratch();
    if (!est.Gfile) est.Gfile = veq::openscratch();
  }
  est.g.setup(est.gfile, inmem, P > 0 ? Jm : 0, P > 0 ? Q : 0, 1, false);
  est.G.setup(est.Gfile, inmem, P > 0 ? Jm : 0, P > 0 ? Q : 0, P > 0 ? Q : 0, true);
  est.g.rewind();
  est.G.rewind();
  est.Swxxw.assign(static_cast<size_t>(F) * F, 0.0);
  est.Swxy.assign(F, 0.0);
  est.SAinv.assign(static_cast<size_t>(f) * f, 0.0);
  est.Syy = est.SyyOLS = 0.0;
  est.nols = est.nolsrec = est.nfailcond = 0;
  est.unitindex.clear();
  est.unitindex.reserve(static_cast<size_t>(Jm));
}

void storeunit(UnitBuffers& u, long jm, long J, int n, double yyj, double sj,
               const std::function<void(UnitBuffers&)>& before) {
  const int Q = est.Q, f = est.f, P = est.P, F = est.F;
  std::vector<double>& G = u.G;
  std::vector<double>& g = u.g;
  std::vector<double>& W = u.W;
  std::vector<double>& GW = u.GW;
  std::vector<double>& Aj = u.Aj;
  std::vector<double>& bj = u.bj;
  std::vector<double>& Uj = u.Uj;
  std::vector<double>& Ainv = u.Ainv;
  // W_j (stored as F x Q: column q is row q of W_j); GW = G W_j (Q x F).
  u.design.row(static_cast<int>(jm), u.full.data(), W.data());
  unitcrossw(F, Q, G.data(), W.data(), g.data(), GW.data(), u.Wxyj.data(), u.Wxxwj.data(), u.design.onecoef());
  for (int c = 0; c < F; ++c) {
    est.Swxy[c] += u.Wxyj[c];
    for (int r = 0; r < F; ++r) est.Swxxw[r + static_cast<size_t>(c) * F] += u.Wxxwj[r + static_cast<size_t>(c) * F];
  }
  if (before) before(u);
  if (P > 0) {
    est.g.put(J, g.data());
    est.G.put(J, G.data());
  }
  for (int a = 0; a < f; ++a) {
    int qa = est.randcoef[a];
    bj[a] = g[qa];
    for (int c = 0; c < f; ++c) Aj[a + c * f] = G[qa + static_cast<size_t>(est.randcoef[c]) * Q];
    for (int c = 0; c < F; ++c) Uj[a + static_cast<size_t>(c) * f] = GW[qa + static_cast<size_t>(c) * Q];
  }
  est.A.put(J, Aj.data());
  est.U.put(J, Uj.data());
  std::copy(bj.begin(), bj.end(), est.b.begin() + static_cast<size_t>(J) * f);
  double* beta = est.beta.data() + static_cast<size_t>(J) * f;
  if (f > 0) {
    bool ok = veq::syminvdet(f, Aj.data(), Ainv.data(), u.work.data(), f, f) == 0;
    double cond = veq::bigval;
    if (ok) ok = veq::badcovmat(f, Aj.data(), &cond, f) == 0;
    if (ok && cond > 1.0e6) {
      ok = false;
      ++est.nfailcond;
    }
    if (ok) {
      mv(f, f, Ainv.data(), bj.data(), beta);
      est.SyyOLS += yyj;
      est.nols += 1;
      est.nolsrec += n;
      for (int i = 0; i < f * f; ++i) est.SAinv[i] += Ainv[i];
    } else {
      std::fill(Ainv.begin(), Ainv.end(), 0.0);
      Ainv[0] = veq::missingval;
      beta[0] = veq::missingval;
    }
    est.Ainv.put(J, Ainv.data());
  }
  est.nj[J] = n;
  est.yy[J] = yyj;
  est.Sj[J] = sj;
}

namespace {

// Where a design column comes from: its level-1 slot (0 the intercept) and its centring (0
// none, 1 about the unit's mean, 2 about the grand mean).
struct DesignColumn {
  int slot = 0, centre = 0;
};

// The sums of a unit whose records carry no per-record factor (known variances, weights,
// heterogeneous level-1 variances): with x_i the record weight's root rw_i times the centred
// predictors (rw_i for the intercept) and y_i = rw_i y, y'y, sum (y_i - ybar)^2, X'y and X'X,
// each summed record by record as unitsums does; y keeps the y_i. QS fixes Q at compile time
// (0: any). Not inlined: in the data pass's frame the compiler kept the sums in memory.
template <int QS>
[[gnu::noinline]] void plainunit(int Q, int n, int n1, const double* rp, const DesignColumn* col, int wcol, int ycol,
               const double* means, const double* grand, double* X, double* y, double& ybar, double& yyj, double& sj,
               double* G, double* g) {
  Q = veq::small::dim<QS>(Q);
  double ysum = 0.0, yy = 0.0;
  // Each column's value offset and centre, found once for the unit: x_iq is the record weight's
  // root rw for the intercept, else (r[off_q] - centre_q) rw, where subtracting a centre of 0
  // (an uncentred predictor) leaves the value as it is.
  constexpr int QL = QS > 0 ? QS : 16;
  int offl[QL];
  double cenl[QL];
  std::vector<int> offv(Q > QL ? Q : 0);
  std::vector<double> cenv(Q > QL ? Q : 0);
  int* off = Q > QL ? offv.data() : offl;
  double* cen = Q > QL ? cenv.data() : cenl;
  for (int q = 0; q < Q; ++q) {
    const int v = col[q].slot;
    off[q] = v - 1;
    cen[q] = v == 0 ? 0.0 : col[q].centre == 1 ? means[v - 1] : col[q].centre == 2 ? grand[v - 1] : 0.0;
  }
  // x_iq from record r with the record weight's root rw.
  const auto xcol = [&](const double* r, double rw, int q) { return off[q] < 0 ? rw : (r[off[q]] - cen[q]) * rw; };
  if constexpr (QS == 2) {
    // Two coefficients (an intercept and a slope): the five sums as named locals, so that they
    // stay in registers instead of an array the compiler keeps in memory.
    double g0 = 0.0, g1 = 0.0, G00 = 0.0, G10 = 0.0, G11 = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* r = rp + static_cast<size_t>(i) * n1;
      const double rw = wcol > 0 ? std::sqrt(r[wcol - 1]) : 1.0;
      const double x0 = xcol(r, rw, 0), x1 = xcol(r, rw, 1);
      const double yi = r[ycol] * rw;
      y[i] = yi;
      ysum += yi;
      yy += yi * yi;
      g0 += x0 * yi;
      G00 += x0 * x0;
      G10 += x1 * x0;
      g1 += x1 * yi;
      G11 += x1 * x1;
    }
    g[0] = g0;
    g[1] = g1;
    G[0] = G00;
    G[1] = G10;
    G[3] = G11;
  } else {
    for (int i = 0; i < n; ++i) {
      const double* r = rp + static_cast<size_t>(i) * n1;
      double* x = X + static_cast<size_t>(i) * Q;
      const double rw = wcol > 0 ? std::sqrt(r[wcol - 1]) : 1.0;
      for (int q = 0; q < Q; ++q) x[q] = xcol(r, rw, q);
      const double yi = r[ycol] * rw;
      y[i] = yi;
      ysum += yi;
      yy += yi * yi;
      for (int c = 0; c < Q; ++c) {
        g[c] += x[c] * yi;
        for (int rr = c; rr < Q; ++rr) G[rr + static_cast<size_t>(c) * Q] += x[rr] * x[c];
      }
    }
  }
  ybar = ysum / n;
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += (y[i] - ybar) * (y[i] - ybar);
  yyj = yy;
  sj = s;
  for (int c = 0; c < Q; ++c)
    for (int rr = c + 1; rr < Q; ++rr) G[c + static_cast<size_t>(rr) * Q] = G[rr + static_cast<size_t>(c) * Q];
}

// The unit's sums y'y, sum (y_i - ybar)^2, X'y and the lower triangle of X'X (then mirrored),
// record by record; QS as above.
template <int QS>
void unitsums(int Q, int n, const double* X, const double* y, double ybar, double& yyj, double& sj, double* G,
              double* g) {
  Q = veq::small::dim<QS>(Q);
  for (int i = 0; i < n; ++i) {
    const double* x = X + static_cast<size_t>(i) * Q;
    double yi = y[i];
    yyj += yi * yi;
    sj += (yi - ybar) * (yi - ybar);
    for (int c = 0; c < Q; ++c) {
      g[c] += x[c] * yi;
      for (int r = c; r < Q; ++r) G[r + static_cast<size_t>(c) * Q] += x[r] * x[c];
    }
  }
  for (int c = 0; c < Q; ++c)
    for (int r = c + 1; r < Q; ++r) G[c + static_cast<size_t>(r) * Q] = G[r + static_cast<size_t>(c) * Q];
}

}  // namespace

void datapass(long units, UnitView view) {
  int n1 = counts.n1;
  int Q = est.Q, F = est.F;
  long Jm = units >= 0 ? units : counts.J;
  bool deleting = mdmflags.deletenow == 0;
  // Deletion flags: model variables, weight, trials, LEVEL1DELETION: variables.
  std::vector<int> delflag(n1, 0);
  if (deleting) {
    for (int v = 1; v <= n1; ++v) {
      if (v < mc.n1p && mia.l1sel[v] != 0) delflag[v - 1] = 1;
      if (static_cast<size_t>(v - 1) < mia.l1delbasis.size() && mia.l1delbasis[v - 1] == 2) delflag[v - 1] = 1;
    }
    if (mia.outcome >= 1 && mia.outcome <= n1) delflag[mia.outcome - 1] = 1;
    if (settings.lev1weightvar >= 1 && settings.lev1weightvar <= n1) delflag[settings.lev1weightvar - 1] = 1;
    if (flags.trialsflag && flags.trialsvar >= 1 && flags.trialsvar <= n1) delflag[flags.trialsvar - 1] = 1;
  }
  beginunitstore(Jm);
  weightedbegin();

  size_t maxn = mdmflags.maxunitsize > 0 ? mdmflags.maxunitsize : 1;
  std::vector<double> recs(maxn * std::max(n1, 1)), means(std::max(n1, 1)), keep;
  std::vector<double> X, y;
  UnitBuffers u;
  std::vector<double>& G = u.G;
  std::vector<double>& g = u.g;
  int ycol = mia.outcome - 1;
  // Records without a per-record factor take the short loop; the columns' sources found once.
  const bool plainrecords = !(settings.vknownvar > 0 || weightedrun()) && !hetl1weighting();
  std::vector<DesignColumn> cols(Q);
  for (int q = 0; q < Q; ++q) {
    cols[q].slot = est.coefslot[q % mc.ncoef];
    cols[q].centre = cols[q].slot == 0 ? 0 : mia.l1centre[cols[q].slot];
  }
  long N = 0, J = 0;
  for (long jm = 0; jm < Jm; ++jm) {
    veq::checkinterrupt();
    int n = 0;
    const double* src = recs.data();
    if (view ? !view(n1, n, means.data(), src) : !unitsource(n1, n, means.data(), recs.data()))
      fatalexit(veq::kExitEof);
    if (n < 0 || static_cast<size_t>(n) > maxn) fatalexit(veq::kExitEof);
    const double* rp = src;
    if (deleting) {
      keep.clear();
      for (int i = 0; i < n; ++i) {
        const double* r = src + static_cast<size_t>(i) * n1;
        bool drop = false;
        for (int v = 0; v < n1; ++v)
          if (delflag[v] && r[v] == veq::missingval) drop = true;
        if (!drop) keep.insert(keep.end(), r, r + n1);
      }
      n = static_cast<int>(keep.size() / std::max(n1, 1));
      if (n1 == 0) n = 0;
      rp = keep.data();
      // Unit means over the non-missing values of the kept records.
      for (int v = 0; v < n1; ++v) {
        double s = 0.0;
        long c = 0;
        for (int i = 0; i < n; ++i) {
          double x = rp[static_cast<size_t>(i) * n1 + v];
          if (x != veq::missingval) {
            s += x;
            ++c;
          }
        }
        if (c > 0) means[v] = s / static_cast<double>(c);
      }
    }
    if (n == 0) continue;
    if (unitrecordhook) unitrecordhook(n, n1, rp, means.data());
    // Design rows and outcome, after level-1 centring (every place is written below).
    if (X.size() < static_cast<size_t>(n) * Q) X.resize(static_cast<size_t>(n) * Q);
    if (y.size() < static_cast<size_t>(n)) y.resize(n);
    double ybar = 0.0, yyj = 0.0, sj = 0.0;
    std::fill(G.begin(), G.end(), 0.0);
    std::fill(g.begin(), g.end(), 0.0);
    if (plainrecords) {
      veq::small::withsize(Q, [&]<int QS>() {
        plainunit<QS>(Q, n, n1, rp, cols.data(), settings.recweightvar, ycol, means.data(), l2.l1means.data(),
                      X.data(), y.data(), ybar, yyj, sj, G.data(), g.data());
      });
    } else {
      for (int i = 0; i < n; ++i) {
        const double* r = rp + static_cast<size_t>(i) * n1;
        double* x = X.data() + static_cast<size_t>(i) * Q;
        // A record weight (the working weight of a macro iteration) scales the record by its root.
        double rw = settings.recweightvar > 0 ? std::sqrt(r[settings.recweightvar - 1]) : 1.0;
        if (settings.vknownvar > 0 || weightedrun())
          rw *= recordfactor(weightedrecord(), settings.vknownvar > 0
                                                   ? knownvariance(N + i, settings.recweightvar > 0 ? nullptr : r)
                                                   : 1.0);
        // A heterogeneous-variance pass weights record N + i by 1 / sqrt(v_i).
        if (hetl1weighting()) rw *= hetl1factor(N + i);
        for (int q = 0; q < Q; ++q) {
          int v = est.coefslot[q % mc.ncoef];
          if (v == 0) {
            x[q] = rw;
            continue;
          }
          double val = r[v - 1];
          if (mia.l1centre[v] == 1) val -= means[v - 1];
          else if (mia.l1centre[v] == 2) val -= l2.l1means[v - 1];
          x[q] = val * rw;
        }
        y[i] = r[ycol] * rw;
        ybar += y[i];
      }
      ybar /= n;
      veq::small::withsize(
          Q, [&]<int QS>() { unitsums<QS>(Q, n, X.data(), y.data(), ybar, yyj, sj, G.data(), g.data()); });
    }
    est.Syy += yyj;
    storeunit(u, jm, J, n, yyj, sj, [&](UnitBuffers& b) {
      if (weightedrun()) weightedunit(J, n, Q, F, X.data(), b.W.data(), b.G.data(), b.g.data(), b.GW.data());
    });
    est.unitindex.push_back(jm);
    N += n;
    ++J;
  }
  est.N = N;
  est.J = J;
  // Empty units leave the unit list: level-2 rows and IDs follow the kept units.
  if (J != Jm) {
    int n2 = counts.n2;
    for (long k = 0; k < J; ++k) {
      long src = est.unitindex[k];
      if (src == k) continue;
      for (int v = 0; v < n2; ++v) l2.l2data[static_cast<size_t>(k) * n2 + v] = l2.l2data[static_cast<size_t>(src) * n2 + v];
      if (mdmflags.numericids && static_cast<size_t>(src) < l2.l2numids.size()) l2.l2numids[k] = l2.l2numids[src];
      else if (static_cast<size_t>(src) < l2.l2charids.size()) l2.l2charids[k] = l2.l2charids[src];
    }
    l2.l2data.resize(static_cast<size_t>(J) * n2);
    if (mdmflags.numericids) l2.l2numids.resize(std::min<size_t>(l2.l2numids.size(), J));
    else l2.l2charids.resize(std::min<size_t>(l2.l2charids.size(), J));
  }
  if (deleting) {
    if (veq::outfile) {
      if (N != counts.N) {
        if (veq::htmlmode) std::fprintf(veq::outfile, "<br>\n");
        std::fprintf(veq::outfile, "Run-time deletion has reduced the number of level-1 records to %ld\n", N);
      }
      if (J != counts.J) {
        if (veq::htmlmode) std::fprintf(veq::outfile, "<br>\n");
        std::fprintf(veq::outfile, "Run-time deletion has reduced the number of level-2 groups to %ld\n", J);
      }
    }
    mdmflags.deletenow = 1;
  }
  // The working counts follow the analysis; the header's counts stay as read.
  counts.nwork = N;
  counts.jwork = J;
}

void leastsquares(bool checkols) {
  int F = est.F;
  long N = est.N;
  if (est.Syy == 0.0) {
    if (veq::outfile) std::fprintf(veq::outfile, "The outcome variable is all zeros!");
    veq::listedexit("The outcome variable is all zeros!");
  }
  est.Vg0.assign(static_cast<size_t>(F) * F, 0.0);
  std::vector<double> work(std::max(3, F * (F + 1) / 2));
  if (veq::badcovmat(F, est.Swxxw.data(), nullptr, F) ||
      veq::syminvdet(F, est.Swxxw.data(), est.Vg0.data(), work.data(), F, F) != 0)
    fatalexit(kExitFixedSingular);
  double ld = work[1];
  est.gamma.assign(F, 0.0);
  mv(F, F, est.Vg0.data(), est.Swxy.data(), est.gamma.data());
  est.Vg = est.Vg0;
  std::vector<double> Wg(F);
  mv(F, F, est.Swxxw.data(), est.gamma.data(), Wg.data());
  double rss = est.Syy - dot(F, est.gamma.data(), Wg.data());
  double m = settings.fullml ? static_cast<double>(N) : static_cast<double>(N - F);
  est.sigma2ls = rss / m;
  est.sigma2 = est.sigma2ls;
  if (est.f == 0 && settings.fixsigma2 != 0.0) est.sigma2 = settings.fixsigma2;
  if (est.f > 0 && est.P > 0) ebunitpass();
  if (checkols && est.f > 0 && est.nols == 0) fatalexit(kExitStartValues);
  est.c0 = std::log(6.2831853) * m / 2.0;
  const double twopi = 6.283185307;
  if (settings.fullml)
    est.loglikls = -0.5 * (static_cast<double>(N) + static_cast<double>(N) * std::log(twopi * est.sigma2ls));
  else
    est.loglikls = -0.5 * (m + m * std::log(twopi * est.sigma2ls) + ld);
}

}  // namespace veq2
