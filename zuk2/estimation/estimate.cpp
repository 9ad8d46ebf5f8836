// ZUK2's linear engine: maximum likelihood by EM with extrapolation for the model
// y = X gamma + Zb b_row + Zc c_col + e. The row effects are absorbed row unit by row unit in
// small dense systems; the column effects are solved jointly in one system (a sparse Cholesky
// with a fill-reducing ordering, or LAPACK's dense one when that is faster for the system's
// pattern), whose inverse on the pattern gives the posterior covariances the E-step needs.
// Where the row effects make the cheaper joint system, the two sides change places inside the
// iterations (the same fit; every result goes back to the user's rows and columns).
#include "zuk2/estimation/estimate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/crossed/absorb.h"
#include "common/crossed/chisq.h"
#include "common/crossed/jointsystem.h"
#include "common/crossed/loglik.h"
#include "common/crossed/patterngrams.h"
#include "common/crossed/posterior.h"
#include "common/em/confirm.h"
#include "common/em/crossstep.h"
#include "common/em/emdriver.h"
#include "common/em/fixtau.h"
#include "common/io/names.h"
#include "common/io/startvalsfile.h"
#include "common/linalg/densechol.h"
#include "common/linalg/matrix.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/smallkernels.h"
#include "common/linalg/sparsechol.h"
#include "common/linalg/sparsekit.h"
#include "common/nonlinear/pqlwork.h"
#include "common/stats/pqlrules.h"
#include "common/run/prompt.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "zuk2/estimation/categories.h"
#include "zuk2/estimation/engine.h"
#include "zuk2/estimation/fitreports.h"
#include "zuk2/model/estimstate.h"
#include "zuk2/model/exitcodes.h"
#include "zuk2/model/family.h"
#include "zuk2/model/notation.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

using namespace veq;

namespace {

using Vec = std::vector<double>;

constexpr double kMissing = -1.0e36;

void nl() { outnewline(outfile); }
size_t sz(long v) { return static_cast<size_t>(v); }

using crossed::syminv;

[[noreturn]] void listedfail(const std::string& text) {
  if (outfile && !listingisconsole()) std::fputs(text.c_str(), outfile);
  listedexit(text);
}

// The working vector of a row unit: Z_b'y - (X'Z_b)'g, less W_m' c(column of m) over its n records
// when column effects c are given (W the records' z_b z_c' blocks, cols their column units).
void rowvector(int nf, int qr, int qc, const double* zby, const double* xzb, const double* g, int n, const int* cols,
               const double* W, const double* c, double* dr) {
  for (int a = 0; a < qr; ++a) {
    double x = zby[a];
    for (int i = 0; i < nf; ++i) x -= xzb[i + a * nf] * g[i];
    dr[a] = x;
  }
  if (c) crossed::lessjoint(qr, qc, n, cols, W, c, dr);
}

// C (n x m) = A (n x k) * B (k x m), all compact column-major.
void mul(int n, int k, int m, const double* A, const double* B, double* C) {
  // One effect a side (a row's records at one column each): the products as matmulc forms
  // them, without the call.
  if (n == 1 && k == 1) {
    scaledrowc(m, A[0], B, C);
    return;
  }
  matmulc(n, k, m, A, B, C);
}

// The records' loops of the row passes, with the sizes of one effect a side compiled in
// (QR = QC = 1) or taken at run time (0): the same operations in the same order either way.

// First row pass, a row unit's n records: GW_m = C^-1 W_m, and rc -= W_m' v at their columns.
template <int QR, int QC>
void absorbrecords(int qrr, int qcc, int n, const int* cols, const double* W, const double* ci, const double* v,
                   double* gw, double* rc) {
  const int qr = veq::small::dim<QR>(qrr), qc = veq::small::dim<QC>(qcc);
  for (int m = 0; m < n; ++m) mul(qr, qr, qc, ci, W + m * qr * qc, gw + m * qr * qc);
  for (int m = 0; m < n; ++m) {
    const double* Wm = W + m * qr * qc;
    for (int a = 0; a < qc; ++a) {
      double x = 0.0;
      for (int l = 0; l < qr; ++l) x += Wm[l + a * qr] * v[l];
      rc[cols[m] * qc + a] -= x;
    }
  }
}

// Second row pass: E += 2 b'W_m c(column of m) over a row unit's n records, record by record.
template <int QR, int QC>
void crossterms(int qrr, int qcc, int n, const int* cols, const double* W, const double* b, const double* chat,
                double& E) {
  const int qr = veq::small::dim<QR>(qrr), qc = veq::small::dim<QC>(qcc);
  for (int m = 0; m < n; ++m) {
    const double* Wm = W + m * qr * qc;
    double bw = 0.0;
    for (int k = 0; k < qc; ++k) {
      double x = 0.0;
      for (int l = 0; l < qr; ++l) x += b[l] * Wm[l + k * qr];
      bw += x * chat[cols[m] * qc + k];
    }
    E += 2.0 * bw;
  }
}

// The GLS pass: d -= W_m' e and D -= (R' W_m)' at the columns of a row unit's n records.
template <int QR, int QC>
void glsrecords(int qrr, int qcc, int nf, int n, const int* cols, const double* W, const double* e, const double* R,
                double* d, double* D) {
  const int qr = veq::small::dim<QR>(qrr), qc = veq::small::dim<QC>(qcc);
  for (int m = 0; m < n; ++m) {
    const double* Wm = W + m * qr * qc;
    for (int k = 0; k < qc; ++k) {
      const long col = cols[m] * qc + k;
      double x = 0.0;
      for (int l = 0; l < qr; ++l) x += Wm[l + k * qr] * e[l];
      d[col] -= x;
      for (int i = 0; i < nf; ++i) {
        double y = 0.0;
        for (int l = 0; l < qr; ++l) y += R[l + i * qr] * Wm[l + k * qr];
        D[i + col * nf] -= y;
      }
    }
  }
}

// The crossed design as the iterations see it: one side absorbed unit by unit (called rows
// here: count, start, cols, W, ZbZb, XZb, Zby, their C^-1 in Cinv) and the other solved jointly
// (called columns: ZcZc, XZc, Zcy), with the estimates each side's results go to. Either the
// user's rows and columns, or the other way round where the joint system of the user's rows is
// the cheaper one to factor; the result is the same fit.
struct Layout {
  bool swapped = false;
  int qr = 0, qc = 0;
  long Nrow = 0, Ncol = 0, u = 0;
  const int* count = nullptr;
  const long* start = nullptr;
  const int* cols = nullptr;
  const int* bycol = nullptr;  // per absorbed unit, its records in the order of their units
  const double* W = nullptr;   // per record qr x qc
  const double* ZbZb = nullptr;
  const double* XZb = nullptr;
  const double* Zby = nullptr;
  const cs* ZcZc = nullptr;
  const Vec* XZc = nullptr;
  const Vec* Zcy = nullptr;
  Vec* Cinv = nullptr;
  Vec* TauRows = nullptr;
  Vec* TauCols = nullptr;
  Vec* RowEffects = nullptr;
  Vec* ColEffects = nullptr;
  Vec* RowPostVar = nullptr;
  Vec* ColPostVar = nullptr;
  int diagrows = 0, diagcols = 0;
  // The records grouped by the user's columns, and the products of the user's rows as one
  // block-diagonal system, for the other way round.
  std::vector<int> scount, scols, sbycol;
  std::vector<long> sstart;
  Vec sW, sZbZb, sCinv;
  cs* sZcZc = nullptr;
  ~Layout() {
    if (sZcZc) cs_spfree(sZcZc);
  }
};

// The work of one E-step, passed from step to step of an iteration.
struct EWork {
  Vec Pr, Pc;             // the priors' precisions in units of sigma2
  Vec rc;                 // the column system's right-hand side
  Vec chat, Mall;         // the column effects; dense route: every row unit's W A^-1 W'
  Vec Scc, SVc, Sbb, SVr, sxb;  // sums of effect products and posterior covariances
  double E = 0.0, Q = 0.0, SC = 0.0, logdetA = 0.0;
  bool dense = false;
};

class Fit {
 public:
  explicit Fit(FitReports& reports);
  void run();

 private:
  FitReports& rep;
  DesignTerms t;
  CrossProducts cp;
  int nf = 0, qr = 0, qc = 0;
  long u = 0, Nrow = 0, Ncol = 0, N1 = 0;
  Vec Cinv;           // per row unit C_r^-1 (qr x qr) of the last iteration
  std::vector<int> bycol;  // per row unit, its records in the order of their column units
  Layout lay;
  Vec G;              // nf x u: G' of the last GLS step (G = A^-1 D')
  // The column system of the layout, on the route its pattern makes faster.
  crossed::JointSystem js;
  crossed::PatternGrams pgrams;  // sparse route: the row units' products with A^-1
  // The records of the layout as the couplings of its absorbed units with the joint units, and
  // per joint unit the records that meet it.
  std::vector<long> absptr;
  crossed::Couplings couplings() const;
  crossed::UnitEntries unitentries;
  Vec GW;  // per record slot C^-1 W (qr x qc) of this iteration
  // Iteration history.
  Vec tr1, tr0, tc1, tc0;
  int itlimit = 0;
  int stopflag = 0;
  bool s2est = true;
  std::vector<int> rowfixedcounts, colfixedcounts;
  // PQL macro iterations: the macro iteration, the listing position its results go to (-1: none),
  // the mean of the outcome (per trial or exposure unit), the FIXSIGMA2: value of the user.
  bool pql = false;
  // A multinomial or ordinal run: every macro iteration is a PQL fit of the category equations.
  bool cat = false;
  int macro = 0;
  long listpos = -1;
  double pbar = 0.0;
  double userfixsigma2 = 0.0;

  void freefactor();
  void setlayout(bool swapped);
  bool swapallowed() const;
  void chooselayout();
  crossed::UnitGroups layoutgroups() const;
  cs* columnpattern() const;
  void rowinverse(long r, Vec& M);
  em::Stop onemacro();
  void setuppql();
  void pqlworkstep(bool justafterlinear);
  int checkconverge() const;
  void tolistpos();
  void factor();
  bool colsolve(double* X, int r, const double* B) const;
  double iteration();
  void absorbrows(EWork& ew);
  void colposteriors(EWork& ew);
  void rowposteriors(EWork& ew);
  bool glstheta1();
  void startvalues();
  void checkstart(int kind, Vec& tau, const Vec& source);
  int accelstep(double* ratio);
  void resultsblock(em::Loop& loop);
  void afterloop();
  void chisquares(Vec& chirow, Vec& chicol, long& userows, long& usecols);
  void rowcolpass();
  Vec thetavec() const;
};

Fit::Fit(FitReports& reports) : rep(reports) {
  t = designterms();
  nf = static_cast<int>(t.fixed.size());
  qr = static_cast<int>(t.rowrand.size());
  qc = static_cast<int>(t.colrand.size());
  if (qr == 0 || qc == 0) {
    if (outfile) std::fputs(qr == 0 ? "Nothing left in row model!\n" : "Nothing left in column model!\n", outfile);
    listedfail("Some variables must be specified as random.\n");
  }
  Nrow = counts.Nrow;
  Ncol = counts.Ncol;
  u = Ncol * qc;
  s2est = settings.fixsigma2 == 0.0;
  itlimit = settings.numit > 0 ? settings.numit : 100;
}

void Fit::freefactor() {
  crossed::JointSystem fresh;
  js.swap(fresh);
}

// The layout of the user's rows and columns, or (swapped) the other way round.
void Fit::setlayout(bool swapped) {
  Layout& y = lay;
  y.swapped = swapped;
  if (!swapped) {
    y.qr = qr;
    y.qc = qc;
    y.Nrow = Nrow;
    y.Ncol = Ncol;
    y.count = l1data.count.data();
    y.start = l1data.start.data();
    y.cols = l1data.cols.data();
    y.bycol = bycol.data();
    y.W = cp.W.data();
    y.ZbZb = cp.ZbZb.data();
    y.XZb = cp.XZb.data();
    y.Zby = cp.Zby.data();
    y.ZcZc = cp.ZcZc;
    y.XZc = &cp.XZc;
    y.Zcy = &cp.Zcy;
    y.Cinv = &Cinv;
    y.TauRows = &est.TauRows;
    y.TauCols = &est.TauCols;
    y.RowEffects = &est.RowEffects;
    y.ColEffects = &est.ColEffects;
    y.RowPostVar = &est.RowPostVar;
    y.ColPostVar = &est.ColPostVar;
    y.diagrows = settings.diagtaurows;
    y.diagcols = settings.diagtaucols;
    y.u = Ncol * qc;
    return;
  }
  y.qr = qc;
  y.qc = qr;
  y.Nrow = Ncol;
  y.Ncol = Nrow;
  y.u = Nrow * qr;
  // The records grouped by their column units, in the order of their row units, each with W'.
  const size_t n1 = l1data.cols.size();
  y.scount.assign(sz(Ncol), 0);
  for (int c : l1data.cols) ++y.scount[sz(c)];
  y.sstart.assign(sz(Ncol), 0);
  for (long c = 1; c < Ncol; ++c) y.sstart[sz(c)] = y.sstart[sz(c - 1)] + y.scount[sz(c - 1)];
  std::vector<long> next = y.sstart;
  y.scols.assign(n1, 0);
  y.sW.assign(n1 * sz(qr * qc), 0.0);
  for (long r = 0; r < Nrow; ++r) {
    const long s = l1data.start[sz(r)];
    for (int m = 0; m < l1data.count[sz(r)]; ++m) {
      const int c = l1data.cols[sz(s + m)];
      const long slot = next[sz(c)]++;
      y.scols[sz(slot)] = static_cast<int>(r);
      const double* w = cp.W.data() + (s + m) * qr * qc;
      double* wt = y.sW.data() + slot * qr * qc;
      for (int a = 0; a < qc; ++a)
        for (int l = 0; l < qr; ++l) wt[a + l * qc] = w[l + a * qr];
    }
  }
  y.sbycol.assign(n1, 0);
  for (long c = 0; c < Ncol; ++c)
    for (int k = 0; k < y.scount[sz(c)]; ++k) y.sbycol[sz(y.sstart[sz(c)] + k)] = k;
  y.sZbZb.assign(sz(Ncol * qc * qc), 0.0);
  for (long c = 0; c < Ncol; ++c) spgetblock(cp.ZcZc, static_cast<int>(c), qc, y.sZbZb.data() + c * qc * qc);
  // The row products as one block-diagonal system.
  cs* T = cs_spalloc(static_cast<int>(y.u), static_cast<int>(y.u), 1, 1, 1);
  if (!T) fatalexit(kExitNoMemory);
  for (long r = 0; r < Nrow; ++r)
    for (int b = 0; b < qr; ++b)
      for (int a = 0; a < qr; ++a) {
        const double v = cp.ZbZb[sz(r * qr * qr + a + b * qr)];
        if (v != 0.0 && !cs_entry(T, static_cast<int>(r * qr + a), static_cast<int>(r * qr + b), v))
          fatalexit(kExitNoMemory);
      }
  if (y.sZcZc) cs_spfree(y.sZcZc);
  y.sZcZc = cs_compress(T);
  cs_spfree(T);
  if (!y.sZcZc) fatalexit(kExitNoMemory);
  y.count = y.scount.data();
  y.start = y.sstart.data();
  y.cols = y.scols.data();
  y.bycol = y.sbycol.data();
  y.W = y.sW.data();
  y.ZbZb = y.sZbZb.data();
  y.XZb = cp.XZc.data();
  y.Zby = cp.Zcy.data();
  y.ZcZc = y.sZcZc;
  y.XZc = &cp.XZb;
  y.Zcy = &cp.Zby;
  y.Cinv = &y.sCinv;
  y.TauRows = &est.TauCols;
  y.TauCols = &est.TauRows;
  y.RowEffects = &est.ColEffects;
  y.ColEffects = &est.RowEffects;
  y.RowPostVar = &est.ColPostVar;
  y.ColPostVar = &est.RowPostVar;
  y.diagrows = settings.diagtaucols;
  y.diagcols = settings.diagtaurows;
}

// The fit may take the user's rows as the jointly solved side only where the column products
// are block-diagonal (each record's column effect enters that record alone) and no sandwich
// is needed afterwards (it works with the GLS step of the column system).
bool Fit::swapallowed() const {
  if (settings.deflection == 2 || !est.Level1Weights.empty()) return false;
  const cs* Z = cp.ZcZc;
  for (int j = 0; j < Z->n; ++j)
    for (int p = Z->p[j]; p < Z->p[j + 1]; ++p)
      if (Z->i[p] / qc != j / qc) return false;
  return true;
}

// The absorbed units of the current layout as groups of the units of its joint system.
crossed::UnitGroups Fit::layoutgroups() const {
  crossed::UnitGroups g;
  g.units.reserve(l1data.cols.size());
  for (long r = 0; r < lay.Nrow; ++r) g.add(lay.cols + lay.start[r], lay.count[r]);
  return g;
}

// Chooses, once per macro iteration, the side of the joint system and its route: the other way
// round only where its system is predicted to be clearly cheaper to factor and invert (the
// user's columns when the two are about even), then dense or sparse for it. A side's pattern is
// analysed only where its bound on the work (from the data alone) leaves the choice open.
void Fit::chooselayout() {
  freefactor();
  setlayout(false);
  if (!swapallowed()) {
    if (!js.analyse(columnpattern())) fatalexit(kExitNoMemory);
  } else {
    auto side = [&](bool swapped) {
      if (lay.swapped != swapped) setlayout(swapped);
    };
    bool swapped = false;
    if (!crossed::choosejointside(
            js,
            [&](bool x) {
              side(x);
              return crossed::JointSystem::workbound(lay.Ncol, lay.qc, layoutgroups());
            },
            [&](bool x) {
              side(x);
              return columnpattern();
            },
            swapped))
      fatalexit(kExitNoMemory);
    side(swapped);
  }
  absptr.assign(sz(lay.Nrow) + 1, 0);
  for (long r = 0; r < lay.Nrow; ++r) absptr[sz(r) + 1] = absptr[sz(r)] + lay.count[r];
  unitentries.build(lay.Ncol, couplings());
  if (!js.choose()) fatalexit(kExitNoMemory);
  if (!js.dense() && !pgrams.build(js, couplings(), lay.W)) fatalexit(kExitCovComp, "inv[A]");
}

// The row units of the layout as absorbed units: their records meet the joint units (columns)
// through W, visited in the order of their column units.
crossed::Couplings Fit::couplings() const {
  crossed::Couplings c;
  c.nabs = lay.Nrow;
  c.qa = lay.qr;
  c.q = lay.qc;
  c.ptr = absptr.data();
  c.unit = lay.cols;
  c.G = lay.W;
  c.order = lay.bycol;
  return c;
}

// The pattern of the column system, the same in every iteration (upper triangle): the column
// cross products, every column unit's diagonal block and every pair of blocks whose column units
// share a row unit (the absorbed row effects join them).
cs* Fit::columnpattern() const {
  cs* P = crossed::JointSystem::pattern(lay.Ncol, lay.qc, layoutgroups(), lay.ZcZc);
  if (!P) fatalexit(kExitNoMemory);
  return P;
}

// The factor of the column system; the run ends when it cannot be factored.
void Fit::factor() {
  if (!js.factor()) listedfail("something needs to be fixed in the column model\n");
}

// Solves the column system for r right-hand sides laid out as cholsol's, with the current factor.
bool Fit::colsolve(double* X, int r, const double* B) const {
  js.solve(r, B, X);
  return true;
}

// Sparse route: M = sum over the record pairs of row unit r of W_m A^-1(c_m, c_k) W_k' = F' Z F,
// Z the block of A^-1 at the row's unknowns (from the selected inverse) and F the sum of the
// records' W_m' at them.
void Fit::rowinverse(long r, Vec& M) {
  if (!pgrams.gram(js, r, M.data())) fatalexit(kExitCovComp, "inv[A]");
}

// One E and M step from the current estimates; returns the log-likelihood of those estimates.
double Fit::iteration() {
  const int qr = lay.qr, qc = lay.qc;
  const long Nrow = lay.Nrow, Ncol = lay.Ncol, u = lay.u;
  const double s2 = est.Sigma2;
  if (s2 < 0.0) fatalexit(kExitCovComp, "sigma2-A");
  const double L1 = crossed::sigma2term(static_cast<double>(N1), static_cast<double>(qc * Ncol + qr * Nrow), s2);
  EWork ew;
  Vec &Pr = ew.Pr, &Pc = ew.Pc;
  Pr.assign(sz(qr * qr), 0.0);
  Pc.assign(sz(qc * qc), 0.0);
  double ldr = 0.0, ldc = 0.0;
  if (!syminv(qr, (*lay.TauRows).data(), Pr.data(), &ldr)) fatalexit(kExitNotInvertible, "Tau(rows)");
  if (!syminv(qc, (*lay.TauCols).data(), Pc.data(), &ldc)) fatalexit(kExitNotInvertible, "Tau(columns)");
  const double L2 = static_cast<double>(Nrow) * ldr, L3 = static_cast<double>(Ncol) * ldc;
  for (double& v : Pr) v *= s2;
  for (double& v : Pc) v *= s2;
  double& E = ew.E;
  double& Q = ew.Q;
  E = static_cast<double>(qc * Ncol + qr * Nrow) * s2 + cp.yy;
  Q = cp.yy;
  const Vec& g = est.Gammas;
  // Column system with the column prior, and its right-hand side.
  if (!js.load(lay.ZcZc, qc, Pc.data())) fatalexit(kExitNoMemory);
  Vec& rc = ew.rc;
  rc = (*lay.Zcy);
  for (long k = 0; k < u; ++k)
    for (int i = 0; i < nf; ++i) rc[sz(k)] -= (*lay.XZc)[sz(i + k * nf)] * g[sz(i)];
  absorbrows(ew);
  colposteriors(ew);
  rowposteriors(ew);
  const Vec &Sbb = ew.Sbb, &SVr = ew.SVr, &sxb = ew.sxb, &Scc = ew.Scc, &SVc = ew.SVc;
  double xxg = 0.0, gxy = 0.0, gsx = 0.0;
  for (int i = 0; i < nf; ++i) {
    double x = 0.0;
    for (int j = 0; j < nf; ++j) x += cp.XX[sz(i + j * nf)] * g[sz(j)];
    xxg += g[sz(i)] * x;
    gxy += g[sz(i)] * cp.Xy[sz(i)];
    gsx += g[sz(i)] * sxb[sz(i)];
  }
  E += xxg - 2.0 * gxy + 2.0 * gsx;
  Q += xxg - 2.0 * gxy + gsx;
  double trr = 0.0, trc = 0.0;
  for (int i = 0; i < qr; ++i)
    for (int j = 0; j < qr; ++j) trr += Pr[sz(i + j * qr)] * SVr[sz(j + i * qr)];
  for (int i = 0; i < qc; ++i)
    for (int j = 0; j < qc; ++j) trc += Pc[sz(i + j * qc)] * SVc[sz(j + i * qc)];
  E -= s2 * trr + s2 * trc;
  // M-step of the covariance matrices.
  crossed::mstepcov(qr, Sbb.data(), SVr.data(), s2, Nrow, lay.diagrows != 0, lay.TauRows->data());
  crossed::mstepcov(qc, Scc.data(), SVc.data(), s2, Ncol, lay.diagcols != 0, lay.TauCols->data());
  if (!glstheta1()) {
    if (outfile) std::fputs("V11(GLS) is not positive-definite!\n", outfile);
    fatalexit(kExitFixedSingular);
  }
  const double L = crossed::crossedloglik(static_cast<double>(N1), {L2, L1, L3, ew.SC, ew.logdetA}, Q, s2);
  if (s2est) est.Sigma2 = E / static_cast<double>(N1);
  return L;
}

// First row pass: the row effects absorbed into the column system (its values) and into its
// right-hand side, row unit by row unit; C^-1 of every row unit.
void Fit::absorbrows(EWork& ew) {
  const int qr = lay.qr, qc = lay.qc;
  const long Nrow = lay.Nrow, Ncol = lay.Ncol;
  const Vec &Pr = ew.Pr, &Pc = ew.Pc;
  Vec& rc = ew.rc;
  double& SC = ew.SC;
  const Vec& g = est.Gammas;
  // First row pass: absorb the row effects.
  SC = 0.0;
  lay.Cinv->assign(sz(Nrow * qr * qr), 0.0);
  Vec C(sz(qr * qr)), dr(sz(qr)), v(sz(qr));
  GW.resize(l1data.cols.size() * sz(qr * qc));
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const double* zbzb = lay.ZbZb + r * qr * qr;
    for (int k = 0; k < qr * qr; ++k) C[sz(k)] = zbzb[k] + Pr[sz(k)];
    double ld = 0.0;
    double* ci = lay.Cinv->data() + r * qr * qr;
    if (!syminv(qr, C.data(), ci, &ld)) fatalexit(kExitCovComp, "inv[C]");
    SC += ld;
    const int n = lay.count[r];
    if (n == 0) continue;
    const long s = lay.start[r];
    const int* cols = lay.cols + s;
    const double* W = lay.W + s * qr * qc;
    const double* zby = lay.Zby + r * qr;
    const double* xzb = lay.XZb + r * nf * qr;
    rowvector(nf, qr, qc, zby, xzb, g.data(), 0, nullptr, nullptr, nullptr, dr.data());
    mul(qr, qr, 1, ci, dr.data(), v.data());
    double* gw = GW.data() + s * qr * qc;
    if (qr == 1 && qc == 1)
      absorbrecords<1, 1>(qr, qc, n, cols, W, ci, v.data(), gw, rc.data());
    else
      absorbrecords<0, 0>(qr, qc, n, cols, W, ci, v.data(), gw, rc.data());
  }
  // Block (c_k, c_m) -= W_k' C^-1 W_m over the record pairs of every row unit.
  crossed::absorbjoint(js, couplings(), unitentries, GW.data());
  if (lay.swapped) {
    // The C^-1 of the user's row units, which the chi-squares read.
    Cinv.assign(sz(Ncol * qc * qc), 0.0);
    Vec Cr(sz(qc * qc));
    for (long r = 0; r < Ncol; ++r) {
      for (int k = 0; k < qc * qc; ++k) Cr[sz(k)] = cp.ZbZb[sz(r * qc * qc + k)] + Pc[sz(k)];
      if (!syminv(qc, Cr.data(), Cinv.data() + r * qc * qc, nullptr)) fatalexit(kExitCovComp, "inv[C]");
    }
  }
}

// The column system factored and inverted (on the factor's pattern, or through L^-1), the
// column effects and their posterior covariances, and their terms of E and Q.
void Fit::colposteriors(EWork& ew) {
  const int qc = lay.qc;
  const long Ncol = lay.Ncol, u = lay.u;
  const Vec& g = est.Gammas;
  const Vec& rc = ew.rc;
  Vec &chat = ew.chat, &Mall = ew.Mall, &Scc = ew.Scc, &SVc = ew.SVc;
  bool& dense = ew.dense;
  double &logdetA = ew.logdetA, &E = ew.E, &Q = ew.Q;
  factor();
  dense = js.dense();
  logdetA = js.logdet();
  if (logdetA == 0.0) {
    std::printf("Hmm. neglog on vvv\n");
  }
  // Sparse route: the entries of A^-1 on the factor's pattern. Dense route: X = L^-1,
  // from which the entries and the rows' products with A^-1 are taken (A^-1 = X' X).
  Mall.clear();
  if (dense) {
    if (!js.invert()) listedfail("something needs to be fixed in the column model\n");
    Mall.assign(sz(lay.Nrow * lay.qr * lay.qr), 0.0);
    crossed::bandgrams(lay.u, js.linverse(), couplings(), lay.W, Mall.data());
  } else {
    if (!js.invert()) fatalexit(kExitNoMemory);
    pgrams.refresh(js);
  }
  chat.assign(sz(u), 0.0);
  if (!colsolve(chat.data(), 1, rc.data())) {
    if (outfile) std::fputs("Hmm.  chosol on Vvv failed.  Unable to continue.", outfile);
    listedexit("Hmm.  chosol on Vvv failed.  Unable to continue.");
  }
  (*lay.ColEffects) = chat;
  Vec gx(sz(u), 0.0), h(sz(u), 0.0);
  cs_gaxpy(lay.ZcZc, chat.data(), gx.data());
  for (long k = 0; k < u; ++k)
    for (int i = 0; i < nf; ++i) h[sz(k)] += (*lay.XZc)[sz(i + k * nf)] * g[sz(i)];
  for (long k = 0; k < u; ++k) {
    E += chat[sz(k)] * gx[sz(k)] - 2.0 * chat[sz(k)] * (*lay.Zcy)[sz(k)] + 2.0 * chat[sz(k)] * h[sz(k)];
    Q += chat[sz(k)] * h[sz(k)] - chat[sz(k)] * (*lay.Zcy)[sz(k)];
  }
  Scc.assign(sz(qc * qc), 0.0);
  SVc.assign(sz(qc * qc), 0.0);
  Vec blk(sz(qc * qc));
  std::vector<long> idx(sz(qc));
  (*lay.ColPostVar).assign(sz(Ncol * qc * qc), 0.0);
  for (long c = 0; c < Ncol; ++c) {
    outeradd(Scc.data(), qc, qc, chat.data() + c * qc, chat.data() + c * qc);
    for (int a = 0; a < qc; ++a) idx[sz(a)] = c * qc + a;
    if (!js.inverseblock(qc, idx.data(), blk.data())) fatalexit(kExitCovComp, "inv[A]");
    for (int k = 0; k < qc * qc; ++k) SVc[sz(k)] += blk[sz(k)];
    std::copy(blk.begin(), blk.end(), (*lay.ColPostVar).begin() + c * qc * qc);
  }
}

// Second row pass: the row effects and their posterior covariances, with their terms of E and Q.
void Fit::rowposteriors(EWork& ew) {
  const int qr = lay.qr, qc = lay.qc;
  const long Nrow = lay.Nrow;
  const Vec& g = est.Gammas;
  const Vec &chat = ew.chat, &Mall = ew.Mall;
  const bool dense = ew.dense;
  Vec &Sbb = ew.Sbb, &SVr = ew.SVr, &sxb = ew.sxb;
  double &E = ew.E, &Q = ew.Q;
  // Second row pass: the row effects and their posterior covariances.
  Sbb.assign(sz(qr * qr), 0.0);
  SVr.assign(sz(qr * qr), 0.0);
  sxb.assign(sz(nf), 0.0);
  Vec dr(sz(qr)), b(sz(qr)), M(sz(qr * qr)), Vr(sz(qr * qr)), T2(sz(qr * qr));
  (*lay.RowEffects).assign(sz(Nrow * qr), 0.0);
  (*lay.RowPostVar).assign(sz(Nrow * qr * qr), 0.0);
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const double* ci = lay.Cinv->data() + r * qr * qr;
    const double* zbzb = lay.ZbZb + r * qr * qr;
    const double* zby = lay.Zby + r * qr;
    const double* xzb = lay.XZb + r * nf * qr;
    const int n = lay.count[r];
    const long s = lay.start[r];
    const int* cols = lay.cols + s;
    const double* W = lay.W + s * qr * qc;
    rowvector(nf, qr, qc, zby, xzb, g.data(), n, cols, W, chat.data(), dr.data());
    mul(qr, qr, 1, ci, dr.data(), b.data());
    std::copy(b.begin(), b.end(), (*lay.RowEffects).begin() + r * qr);
    outeradd(Sbb.data(), qr, qr, b.data(), b.data());
    for (int i = 0; i < nf; ++i)
      for (int a = 0; a < qr; ++a) sxb[sz(i)] += xzb[i + a * nf] * b[sz(a)];
    for (int a = 0; a < qr; ++a) {
      double zb = 0.0;
      for (int l = 0; l < qr; ++l) zb += zbzb[a + l * qr] * b[sz(l)];
      E += b[sz(a)] * zb - 2.0 * b[sz(a)] * zby[a];
      Q -= b[sz(a)] * zby[a];
    }
    if (qr == 1 && qc == 1)
      crossterms<1, 1>(qr, qc, n, cols, W, b.data(), chat.data(), E);
    else
      crossterms<0, 0>(qr, qc, n, cols, W, b.data(), chat.data(), E);
    // M = sum over record pairs of W_m A^-1(c_m, c_k) W_k'.
    if (dense)
      std::copy(Mall.begin() + r * qr * qr, Mall.begin() + (r + 1) * qr * qr, M.begin());
    else if (n > 0)
      rowinverse(r, M);
    else
      std::fill(M.begin(), M.end(), 0.0);
    mul(qr, qr, qr, ci, M.data(), T2.data());
    mul(qr, qr, qr, T2.data(), ci, Vr.data());
    for (int k = 0; k < qr * qr; ++k) Vr[sz(k)] += ci[k];
    for (int k = 0; k < qr * qr; ++k) SVr[sz(k)] += Vr[sz(k)];
    std::copy(Vr.begin(), Vr.end(), (*lay.RowPostVar).begin() + r * qr * qr);
  }
}

// GLS gammas at the covariance parameters of this iteration; false when the GLS matrix is not
// acceptable (GammaCov and Gammas then stay).
bool Fit::glstheta1() {
  const int qr = lay.qr, qc = lay.qc;
  const long Nrow = lay.Nrow, u = lay.u;
  Vec H = cp.XX, h = cp.Xy, D = (*lay.XZc), d = (*lay.Zcy);
  Vec R(sz(qr * nf)), e(sz(qr)), RW(sz(nf * qc));
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const int n = lay.count[r];
    if (n == 0) continue;
    const double* ci = lay.Cinv->data() + r * qr * qr;
    const double* xzb = lay.XZb + r * nf * qr;
    const double* zby = lay.Zby + r * qr;
    const long s = lay.start[r];
    const int* cols = lay.cols + s;
    const double* W = lay.W + s * qr * qc;
    // R = C^-1 Zb'X (qr x nf)
    for (int j = 0; j < nf; ++j)
      for (int a = 0; a < qr; ++a) {
        double x = 0.0;
        for (int l = 0; l < qr; ++l) x += ci[a + l * qr] * xzb[j + l * nf];
        R[sz(a + j * qr)] = x;
      }
    for (int j = 0; j < nf; ++j)
      for (int i = 0; i < nf; ++i) {
        double x = 0.0;
        for (int l = 0; l < qr; ++l) x += xzb[i + l * nf] * R[sz(l + j * qr)];
        H[sz(i + j * nf)] -= x;
      }
    for (int j = 0; j < nf; ++j)
      for (int l = 0; l < qr; ++l) h[sz(j)] -= R[sz(l + j * qr)] * zby[l];
    mul(qr, qr, 1, ci, zby, e.data());
    if (qr == 1 && qc == 1)
      glsrecords<1, 1>(qr, qc, nf, n, cols, W, e.data(), R.data(), d.data(), D.data());
    else
      glsrecords<0, 0>(qr, qc, nf, n, cols, W, e.data(), R.data(), d.data(), D.data());
  }
  G.assign(sz(nf * u), 0.0);
  if (!colsolve(G.data(), nf, D.data())) {
    if (outfile) std::fputs("Hmm. cholsol in glstheta1() failed.  Unable to continue.\n", outfile);
    listedexit("Hmm. cholsol in glstheta1() failed.  Unable to continue.");
  }
  for (int j = 0; j < nf; ++j) {
    for (int i = 0; i < nf; ++i) {
      double x = 0.0;
      for (long k = 0; k < u; ++k) x += D[sz(i + k * nf)] * G[sz(j + k * nf)];
      H[sz(i + j * nf)] -= x;
    }
    double y = 0.0;
    for (long k = 0; k < u; ++k) y += G[sz(j + k * nf)] * d[sz(k)];
    h[sz(j)] -= y;
  }
  return crossed::glsgammas(nf, H.data(), h.data(), est.Gammas, est.GammaCov);
}

// Extrapolation of TauRows and TauCols from their last three iterates.
int Fit::accelstep(double* ratio) {
  double S = *ratio;
  long m = S != 0.0 ? 1 : 0;
  struct Mat {
    int q;
    Vec* x;
    const Vec* p;
    const Vec* pp;
    bool diag;
  } mats[2] = {{qr, &est.TauRows, &tr1, &tr0, settings.diagtaurows != 0},
               {qc, &est.TauCols, &tc1, &tc0, settings.diagtaucols != 0}};
  for (const Mat& a : mats) m += a.diag ? a.q : a.q * (a.q + 1) / 2;
  for (const Mat& a : mats)
    for (int i = 0; i < a.q; ++i)
      for (int j = 0; j <= i; ++j) {
        if (a.diag && i != j) continue;
        const size_t k = sz(i + j * a.q);
        const double dp = (*a.p)[k] - (*a.pp)[k];
        if (dp == 0.0) {
          --m;
          continue;
        }
        S += ((*a.x)[k] - (*a.p)[k]) / dp;
      }
  if (m <= 0) return 0;
  const double r = S / static_cast<double>(m);
  *ratio = r;
  if (!(r > 0.01 && r <= 0.985)) return 0;
  for (const Mat& a : mats)
    for (int i = 0; i < a.q; ++i)
      for (int j = 0; j <= i; ++j) {
        if (a.diag && i != j) continue;
        const double p = (*a.p)[sz(i + j * a.q)];
        const double y = p + ((*a.x)[sz(i + j * a.q)] - p) / (1.0 - r);
        (*a.x)[sz(i + j * a.q)] = y;
        (*a.x)[sz(j + i * a.q)] = y;
      }
  return 1;
}

Vec Fit::thetavec() const {
  Vec th;
  if (s2est) th.push_back(est.Sigma2);
  for (int i = 0; i < qr; ++i)
    for (int j = 0; j <= i; ++j) th.push_back(est.TauRows[sz(i + j * qr)]);
  for (int i = 0; i < qc; ++i)
    for (int j = 0; j <= i; ++j) th.push_back(est.TauCols[sz(i + j * qc)]);
  return th;
}

void Fit::checkstart(int kind, Vec& tau, const Vec& source) {
  const int q = kind == 1 ? qr : qc;
  int& code = kind == 1 ? settings.fixtaurows : settings.fixtaucols;
  if (acceptablecov(q, tau.data()) && code != 5) return;
  if (code == 5) code = 0;
  FixTauText text;
  text.consolelabel = kind == 1 ? "\n Tau(rows)(0)\n" : "\n Tau(columns)(0)\n";
  text.elementname = "Tau";
  text.unablename = kind == 1 ? "tau \n" : "delta\n";
  text.quitmessage = "fixtau set to 4, so no correction to tau made. Unable to continue.\n";
  text.diagonal = (kind == 1 ? settings.diagtaurows : settings.diagtaucols) != 0;
  text.show = [&](const double* m) {
    for (int i = 0; i < q; ++i) {
      std::printf(" %.9s ", mdm.names[0][sz(std::min(i, counts.n1))].c);
      for (int j = 0; j < q; ++j) std::printf("%12.5lf ", m[i + j * q]);
      std::printf("\n");
    }
    std::printf("\n");
  };
  text.askgammas = [] { askgammasandsigma2(est.Gammas, labels.gammalabels[0], labels.gammalabels[1], est.Sigma2); };
  fixtau(code, q, tau.data(), source.data(), text);
  if (settings.fulloutput) rep.printnewtau(kind == 1 ? 1 : 2, 2, 1, q, tau.data());
}

// Starting values by the method of moments: row effects by least squares row by row, column
// effects on what the rows leave, sigma2 from the residual sum of squares.
void Fit::startvalues() {
  const Vec& g = est.Gammas;
  Vec Sb(sz(qr * qr), 0.0), Ab(sz(qr * qr), 0.0), Sc(sz(qc * qc), 0.0), Ac(sz(qc * qc), 0.0), XZbs(sz(nf), 0.0);
  long Nused = N1, Rused = Nrow, Cused = Ncol;
  Vec w = cp.Zcy;
  for (long k = 0; k < u; ++k)
    for (int i = 0; i < nf; ++i) w[sz(k)] -= cp.XZc[sz(i + k * nf)] * g[sz(i)];
  double SS = cp.yy;
  est.RowEffects.assign(sz(Nrow * qr), 0.0);
  Vec inv(sz(qr * qr)), b(sz(qr)), dr(sz(qr));
  std::vector<char> dropped(sz(Nrow), 0);
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const double* zbzb = cp.ZbZb.data() + r * qr * qr;
    double cond = 1e36;
    bool drop = false;
    for (int a = 0; a < qr; ++a) drop = drop || zbzb[a + a * qr] < 0.0;
    drop = drop || badcorr(qr, zbzb, qr) || !posdefcheck(qr, zbzb, &cond, qr) || !syminv(qr, zbzb, inv.data(), nullptr);
    if (drop) {
      --Rused;
      dropped[sz(r)] = 1;
      est.RowEffects[sz(r * qr)] = -1e300;
      continue;
    }
    if (cond / qr > 1e6) std::printf(".");
    for (int k = 0; k < qr * qr; ++k) Ab[sz(k)] += inv[sz(k)];
    const double* zby = cp.Zby.data() + r * qr;
    const double* xzb = cp.XZb.data() + r * nf * qr;
    rowvector(nf, qr, qc, zby, xzb, g.data(), 0, nullptr, nullptr, nullptr, dr.data());
    mul(qr, qr, 1, inv.data(), dr.data(), b.data());
    std::copy(b.begin(), b.end(), est.RowEffects.begin() + r * qr);
    outeradd(Sb.data(), qr, qr, b.data(), b.data());
    for (int i = 0; i < nf; ++i)
      for (int a = 0; a < qr; ++a) XZbs[sz(i)] += xzb[i + a * nf] * b[sz(a)];
    for (int a = 0; a < qr; ++a) {
      double x = 0.0;
      for (int l = 0; l < qr; ++l) x += zbzb[a + l * qr] * b[sz(l)];
      SS += b[sz(a)] * x - 2.0 * b[sz(a)] * zby[a];
    }
    const int n = l1data.count[sz(r)];
    const long s = l1data.start[sz(r)];
    for (int m = 0; m < n; ++m) {
      const double* Wm = cp.W.data() + (s + m) * qr * qc;
      const int col = l1data.cols[sz(s + m)];
      for (int k = 0; k < qc; ++k) {
        double x = 0.0;
        for (int l = 0; l < qr; ++l) x += Wm[l + k * qr] * b[sz(l)];
        w[sz(col * qc + k)] -= x;
      }
    }
  }
  for (int i = 0; i < nf; ++i) {
    double x = 0.0;
    for (int j = 0; j < nf; ++j) x += cp.XX[sz(i + j * nf)] * g[sz(j)];
    SS += -2.0 * g[sz(i)] * cp.Xy[sz(i)] + 2.0 * g[sz(i)] * XZbs[sz(i)] + g[sz(i)] * x;
  }
  Vec cvec(sz(u), 0.0), B(sz(qc * qc)), Binv(sz(qc * qc)), cc(sz(qc));
  for (long k = 0; k < Ncol; ++k) {
    spgetblock(cp.ZcZc, static_cast<int>(k), qc, B.data());
    bool drop = !syminv(qc, B.data(), Binv.data(), nullptr);
    for (int a = 0; a < qc; ++a) drop = drop || B[sz(a + a * qc)] < 0.0;
    drop = drop || badcorr(qc, B.data(), qc) || !posdefcheck(qc, B.data(), nullptr, qc);
    if (drop) {
      --Cused;
      continue;
    }
    for (int l = 0; l < qc * qc; ++l) Ac[sz(l)] += Binv[sz(l)];
    mul(qc, qc, 1, Binv.data(), w.data() + k * qc, cc.data());
    std::copy(cc.begin(), cc.end(), cvec.begin() + k * qc);
    outeradd(Sc.data(), qc, qc, cc.data(), cc.data());
  }
  est.ColEffects = cvec;
  Vec gx(sz(u), 0.0);
  cs_gaxpy(cp.ZcZc, cvec.data(), gx.data());
  for (long k = 0; k < u; ++k) {
    double xg = 0.0;
    for (int i = 0; i < nf; ++i) xg += cp.XZc[sz(i + k * nf)] * g[sz(i)];
    SS += 2.0 * cvec[sz(k)] * xg + cvec[sz(k)] * gx[sz(k)] - 2.0 * cvec[sz(k)] * cp.Zcy[sz(k)];
  }
  for (long r = 0; r < Nrow; ++r) {
    if (dropped[sz(r)]) continue;
    const int n = l1data.count[sz(r)];
    const long s = l1data.start[sz(r)];
    const double* br = est.RowEffects.data() + r * qr;
    for (int m = 0; m < n; ++m) {
      const double* Wm = cp.W.data() + (s + m) * qr * qc;
      const int col = l1data.cols[sz(s + m)];
      for (int k = 0; k < qc; ++k) {
        double x = 0.0;
        for (int l = 0; l < qr; ++l) x += Wm[l + k * qr] * br[l];
        SS += 2.0 * cvec[sz(col * qc + k)] * x;
      }
    }
  }
  const double ybar = mdm.l1means[sz(settings.outcome - 1)];
  if (Rused < 1 || Nused < 1) fatalexit(kExitStartValues, "1");
  double s2 = 0.0;
  if (!s2est) {
    s2 = settings.fixsigma2;
  } else {
    const long df = Nused - qr * Rused - qc * Cused;
    s2 = df < 1 ? SS / static_cast<double>(Nused) : SS / static_cast<double>(df);
    if (!(s2 > 1e-8)) listedfail("Sigma_squared(0) is virtually zero. Please examine your level-1 model\n");
    // An outcome whose mean is (nearly) 0 gives no usable scale here: keep the residual value.
    if (s2 > std::fabs(100.0 * ybar) && std::fabs(ybar) > 1e-8) s2 = std::fabs(ybar);
  }
  est.Sigma2 = s2;
  for (int k = 0; k < qr * qr; ++k) est.TauRows[sz(k)] = Sb[sz(k)] / Rused - s2 * Ab[sz(k)] / Rused;
  nl();
  std::fprintf(outfile, "For starting values, data from %ld level-1, %ld row-level", Nused, Rused);
  nl();
  std::fprintf(outfile, " and %ld column-level records were used", Cused);
  nl();
  if (settings.fulloutput) {
    if (htmlmode) {
      std::fprintf(outfile, "<h3>Starting Values</h3>%s<sub><small>(0)</small></sub> = %12.5lf", notation.sigma2.c_str(), s2);
    } else {
      std::fprintf(outfile, "\n\n STARTING VALUES\n %s\n", std::string(15, '-').c_str());
      std::fprintf(outfile, " %s(0) = %12.5lf\n", notation.sigma2.c_str(), s2);
    }
    nl();
    rep.printnewtau(1, 0, 1, qr, est.TauRows.data());
  }
  Vec srcr(sz(qr * qr));
  for (int k = 0; k < qr * qr; ++k) srcr[sz(k)] = Sb[sz(k)] / Rused;
  checkstart(1, est.TauRows, srcr);
  if (Cused == 0) {
    const double dd = 0.1 * cp.yy / static_cast<double>(N1);
    for (int i = 0; i < qc; ++i)
      for (int j = 0; j < qc; ++j) est.TauCols[sz(i + j * qc)] = i == j ? dd : dd / 2.0;
  } else {
    for (int k = 0; k < qc * qc; ++k) est.TauCols[sz(k)] = Sc[sz(k)] / Cused - s2 * Ac[sz(k)] / Cused;
  }
  for (int i = 0; i < qc; ++i)
    if (est.TauCols[sz(i + i * qc)] <= 0.001) est.TauCols[sz(i + i * qc)] = 0.9;
  if (settings.fulloutput) {
    nl();
    rep.printnewtau(2, 0, 1, qc, est.TauCols.data());
    std::fputs("\n\n", outfile);
  }
  Vec srcc(sz(qc * qc), 0.0);
  if (Cused > 0)
    for (int k = 0; k < qc * qc; ++k) srcc[sz(k)] = Sc[sz(k)] / Cused;
  checkstart(3, est.TauCols, srcc);
}

void Fit::resultsblock(em::Loop& loop) {
  FILE* fp = outfile;
  if (cat) {
    tolistpos();
    if (htmlmode)
      std::fprintf(fp, "<h2>Final Results for %s Iteration %d</h2>", settings.ordinal ? "Ordinal" : "Multinomial", macro);
    else
      std::fprintf(fp, "\fRESULTS FOR %s ITERATION %d\n\n", settings.ordinal ? "ORDINAL" : "MULTINOMIAL", macro);
  } else if (pql) {
    // Each macro iteration's results replace those of the one before.
    tolistpos();
    if (macro == 1) {
      std::fputs(htmlmode ? "<h2>Final Results for Linear Model with the Identity Link Function</h2>"
                          : "\fRESULTS FOR LINEAR MODEL WITH THE IDENTITY LINK FUNCTION\n\n",
                 fp);
    } else {
      const bool logit = outcomefamily().logit();
      if (htmlmode)
        std::fprintf(fp, "<h2>Results for Non-linear Model with the Log%s Link Function<br><small>", logit ? "it" : "");
      else
        std::fprintf(fp, "\fRESULTS FOR NON-LINEAR MODEL WITH THE LOG%s LINK FUNCTION:\n  ", logit ? "IT" : "");
      std::fprintf(fp, "Unit-Specific Model, PQL Estimation - (macro iteration %d)", macro);
      std::fputs(htmlmode ? "</small></h2>\n" : "\n", fp);
    }
  } else if (htmlmode) {
    std::fprintf(fp, "<h2>Final Results - iteration %d</h2>\n", loop.t);
  } else {
    std::fprintf(fp, "\f******* ITERATION %d *******\n\n", loop.t);
  }
  const bool stopped = !pql && !cat && (stopflag != 0 || loop.t == loop.limit);
  if (stopped) {
    if (loop.why == em::Stop::keyboard) {
      nl();
      std::fputs(htmlmode ? "<b> Iterations terminated prematurely from the keyboard.</b>" : " Iterations terminated prematurely from the keyboard.", fp);
      nl();
    } else if (loop.why == em::Stop::converged) {
      std::fputs(htmlmode ? "<b>Iterations stopped due to small change in likelihood function</b><br><br>\n"
                          : "\nIterations stopped due to small change in likelihood function\n",
                 fp);
    } else {
      nl();
      if (htmlmode) std::fputs("<b>", fp);
      std::fputs("WARNING: the iterations were stopped prior to convergence.", fp);
      nl();
      std::fputs("You may want to re-run the analysis with a higher number of iterations.", fp);
      if (htmlmode) std::fputs("</b>", fp);
      nl();
    }
  }
  if (s2est) {
    nl();
    std::fprintf(fp, " %s = %12.5lf", notation.sigma2.c_str(), est.Sigma2);
    nl();
  }
  rep.printnewtau(1, 0, 0, qr, est.TauRows.data());
  rep.printtaucorr(1, qr, est.TauRows.data());
  rep.printnewtau(2, 0, 0, qc, est.TauCols.data());
  rep.printtaucorr(2, qc, est.TauCols.data());
  nl();
}

void Fit::chisquares(Vec& chirow, Vec& chicol, long& userows, long& usecols) {
  const Vec& g = est.Gammas;
  const double s2 = est.Sigma2;
  chirow.assign(sz(qr), 0.0);
  chicol.assign(sz(qc), 0.0);
  userows = 0;
  usecols = 0;
  // Diagonal blocks of the row-absorbed column cross products, and their right-hand sides.
  Vec A0(sz(Ncol * qc * qc), 0.0), r0(sz(u));
  for (long c = 0; c < Ncol; ++c) spgetblock(cp.ZcZc, static_cast<int>(c), qc, A0.data() + c * qc * qc);
  r0 = cp.Zcy;
  for (long k = 0; k < u; ++k)
    for (int i = 0; i < nf; ++i) r0[sz(k)] -= cp.XZc[sz(i + k * nf)] * g[sz(i)];
  Vec dr(sz(qr)), v(sz(qr)), GW(sz(qr * qc));
  for (long r = 0; r < Nrow; ++r) {
    const int n = l1data.count[sz(r)];
    if (n == 0) continue;
    const double* ci = Cinv.data() + r * qr * qr;
    const long s = l1data.start[sz(r)];
    const int* cols = l1data.cols.data() + s;
    const double* W = cp.W.data() + s * qr * qc;
    const double* zby = cp.Zby.data() + r * qr;
    const double* xzb = cp.XZb.data() + r * nf * qr;
    rowvector(nf, qr, qc, zby, xzb, g.data(), 0, nullptr, nullptr, nullptr, dr.data());
    mul(qr, qr, 1, ci, dr.data(), v.data());
    for (int m = 0; m < n; ++m) {
      const double* Wm = W + m * qr * qc;
      for (int a = 0; a < qc; ++a) {
        double x = 0.0;
        for (int l = 0; l < qr; ++l) x += Wm[l + a * qr] * v[sz(l)];
        r0[sz(cols[m] * qc + a)] -= x;
      }
      mul(qr, qr, qc, ci, Wm, GW.data());
      for (int k = 0; k < n; ++k) {
        if (cols[k] != cols[m]) continue;
        const double* Wk = W + k * qr * qc;
        for (int b = 0; b < qc; ++b)
          for (int a = 0; a < qc; ++a) {
            double x = 0.0;
            for (int l = 0; l < qr; ++l) x += Wk[l + a * qr] * GW[sz(l + b * qr)];
            A0[sz(cols[m] * qc * qc + a + b * qc)] -= x;
          }
      }
    }
  }
  Vec c0(sz(u), 0.0), Vi(sz(qc * qc)), cc(sz(qc));
  for (long c = 0; c < Ncol; ++c) {
    const double* V = A0.data() + c * qc * qc;
    if (!syminv(qc, V, Vi.data(), nullptr) || !crossed::chisqusable(qc, V)) continue;
    crossed::chisqunit(qc, Vi.data(), r0.data() + c * qc, s2, cc.data(), chicol.data());
    std::copy(cc.begin(), cc.end(), c0.begin() + c * qc);
    ++usecols;
  }
  if (usecols == 0) {
    chicol[0] = kMissing;
    chirow[0] = kMissing;
    return;
  }
  // Column units left out of the column sums count with no effect in the row estimates.
  Vec Ci(sz(qr * qr)), b(sz(qr));
  for (long r = 0; r < Nrow; ++r) {
    const int n = l1data.count[sz(r)];
    if (n == 0) continue;
    const double* C0 = cp.ZbZb.data() + r * qr * qr;
    if (!syminv(qr, C0, Ci.data(), nullptr) || !crossed::chisqusable(qr, C0)) continue;
    const long s = l1data.start[sz(r)];
    const int* cols = l1data.cols.data() + s;
    const double* W = cp.W.data() + s * qr * qc;
    const double* zby = cp.Zby.data() + r * qr;
    const double* xzb = cp.XZb.data() + r * nf * qr;
    rowvector(nf, qr, qc, zby, xzb, g.data(), n, cols, W, c0.data(), dr.data());
    crossed::chisqunit(qr, Ci.data(), dr.data(), s2, b.data(), chirow.data());
    ++userows;
  }
}

// The sandwich covariance of the gammas of a weighted run (absolute units).
void Fit::rowcolpass() {
  const double s2 = est.Sigma2;
  Vec Pr(sz(qr * qr)), Pc(sz(qc * qc));
  syminv(qr, est.TauRows.data(), Pr.data(), nullptr);
  syminv(qc, est.TauCols.data(), Pc.data(), nullptr);
  Vec B1(sz(nf * nf), 0.0), B2(sz(nf * nf), 0.0);
  Vec X, Zb, Zc, y, bx(sz(qr * nf)), zx(sz(qr * nf)), U(sz(nf)), Zg(sz(nf)), Pb(sz(qr * nf));
  const bool cumulative = settings.deflection == 2;
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const int n = l1data.count[sz(r)];
    if (n == 0) continue;
    const double* ci = Cinv.data() + r * qr * qr;
    const double* xzb = cp.XZb.data() + r * nf * qr;
    const long s = l1data.start[sz(r)];
    const int* cols = l1data.cols.data() + s;
    const double* W = cp.W.data() + s * qr * qc;
    // b_r = C^-1 Zb'(X - Zc G)  (qr x nf)
    for (int j = 0; j < nf; ++j)
      for (int a = 0; a < qr; ++a) {
        double x = xzb[j + a * nf];
        for (int m = 0; m < n; ++m)
          for (int k = 0; k < qc; ++k) x -= W[m * qr * qc + a + k * qr] * G[sz(j + (cols[m] * qc + k) * nf)];
        zx[sz(a + j * qr)] = x;
      }
    mul(qr, qr, nf, ci, zx.data(), bx.data());
    mul(qr, qr, nf, Pr.data(), bx.data(), Pb.data());
    const double wr = est.RowWeights[sz(rowslot(r))];
    for (int i = 0; i < nf; ++i)
      for (int j = 0; j < nf; ++j) {
        double x = 0.0;
        for (int a = 0; a < qr; ++a) x += bx[sz(a + i * qr)] * Pb[sz(a + j * qr)];
        B2[sz(i + j * nf)] += wr * x;
      }
    if (cat) {
      // Each record's category equations through its level-1 weight matrix: B1 += w U'WU.
      Vec Wr, Ue, WU;
      const int h = l1data.ncateq;
      for (int i = 0; i < n; ++i) {
        catrecord(t, r, i, X, Zb, Zc, Wr);
        Ue.assign(sz(h * nf), 0.0);
        for (int e = 0; e < h; ++e)
          for (int j = 0; j < nf; ++j) {
            double x = X[sz(e * nf + j)];
            for (int k = 0; k < qc; ++k) x -= Zc[sz(e * qc + k)] * G[sz(j + (cols[i] * qc + k) * nf)];
            for (int a = 0; a < qr; ++a) x -= Zb[sz(e * qr + a)] * bx[sz(a + j * qr)];
            Ue[sz(e * nf + j)] = x;
          }
        WU.assign(sz(h * nf), 0.0);
        for (int e = 0; e < h; ++e)
          for (int f = 0; f < h; ++f)
            for (int j = 0; j < nf; ++j) WU[sz(e * nf + j)] += Wr[sz(e + f * h)] * Ue[sz(f * nf + j)];
        const double w1 = est.Level1Weights[sz(s + i)];
        for (int e = 0; e < h; ++e)
          for (int j = 0; j < nf; ++j)
            for (int k = 0; k < nf; ++k) B1[sz(k + j * nf)] += w1 * Ue[sz(e * nf + k)] * WU[sz(e * nf + j)];
      }
      continue;
    }
    unitdesign(t, r, X, Zb, Zc, y);
    std::fill(Zg.begin(), Zg.end(), 0.0);
    for (int i = 0; i < n; ++i) {
      // Zc G of record i: its own column effect, and with CUMULATIVE those of the records before.
      if (!cumulative) std::fill(Zg.begin(), Zg.end(), 0.0);
      for (int k = 0; k < qc; ++k)
        for (int j = 0; j < nf; ++j) Zg[sz(j)] += Zc[sz(i * qc + k)] * G[sz(j + (cols[i] * qc + k) * nf)];
      for (int j = 0; j < nf; ++j) {
        double x = X[sz(i * nf + j)] - Zg[sz(j)];
        for (int a = 0; a < qr; ++a) x -= Zb[sz(i * qr + a)] * bx[sz(a + j * qr)];
        U[sz(j)] = x;
      }
      const double w1 = est.Level1Weights[sz(s + i)];
      for (int j = 0; j < nf; ++j)
        for (int k = 0; k < nf; ++k) B1[sz(k + j * nf)] += w1 * U[sz(k)] * U[sz(j)];
    }
  }
  for (long c = 0; c < Ncol; ++c)
    for (int i = 0; i < nf; ++i)
      for (int j = 0; j < nf; ++j) {
        double x = 0.0;
        for (int a = 0; a < qc; ++a)
          for (int b = 0; b < qc; ++b)
            x += G[sz(i + (c * qc + a) * nf)] * Pc[sz(a + b * qc)] * G[sz(j + (c * qc + b) * nf)];
        B2[sz(i + j * nf)] += x;
      }
  Vec B(sz(nf * nf)), T(sz(nf * nf));
  for (int k = 0; k < nf * nf; ++k) B[sz(k)] = s2 * B1[sz(k)] + s2 * s2 * B2[sz(k)];
  est.WeightedCov.assign(sz(nf * nf), 0.0);
  mul(nf, nf, nf, est.GammaCov.data(), B.data(), T.data());
  mul(nf, nf, nf, T.data(), est.GammaCov.data(), est.WeightedCov.data());
}

void Fit::afterloop() {
  est.df = linkterms(N1, Nrow, Ncol, qr, qc);
  if (!est.Level1Weights.empty()) {
    rowcolpass();
    double cond = 1e36;
    if (badcovmat(nf, est.WeightedCov.data(), &cond, nf)) {
      // Without a usable sandwich the model-based errors are shown (in absolute units) and flagged.
      rep.printoutcome(est.df.data(), est.GammaCov.data(), est.Sigma2);
      std::fputs("The weighted standard errors are not computable. The standard errors reported\nin the preceding table are biased.\n",
                 outfile);
    } else {
      rep.printoutcome(est.df.data(), est.WeightedCov.data(), 1.0);
      if (pql && macro > 1)
        rep.printfixedeffects(est.df.data(), est.WeightedCov.data(), 1.0);
    }
  } else {
    rep.printoutcome(est.df.data(), est.GammaCov.data(), est.Sigma2);
    if (pql && macro > 1)
      rep.printfixedeffects(est.df.data(), est.GammaCov.data(), est.Sigma2);
  }
  if (!settings.startvalsname.empty()) {
    std::vector<StartValsBlock> blocks = {
        {"#TAU(ROWS)", 4, "Tau(ROWS) values must be preceded with a line #TAU(ROWS)\n", qr, est.TauRows.data()},
        {"#TAU(COLUMNS)", 6, "TAU(COLUMNS) values must be preceded with a line #TAU(COLUMNS)\n", qc, est.TauCols.data()}};
    writestartvalsfile(settings.startvalsname, est.Sigma2, blocks, est.Gammas.data(), nf);
  }
  Vec chirow, chicol;
  long userows = 0, usecols = 0;
  chisquares(chirow, chicol, userows, usecols);
  if (chirow[0] != kMissing) {
    rep.printvarcomp(1, qr, userows, est.TauRows.data(), chirow.data(), rowfixedcounts.data());
    if (userows < Nrow) {
      analysisunits = Nrow;
      sufficientnote("chi-square statistics", userows);
    }
  } else {
    nl();
    std::fputs("Unable to compute row chi-squares.", outfile);
    nl();
  }
  if (chicol[0] != kMissing) {
    rep.printvarcomp(2, qc, usecols, est.TauCols.data(), chicol.data(), colfixedcounts.data());
    if (usecols < Ncol) {
      analysisunits = Ncol;
      sufficientnote("chi-square statistics", usecols);
    }
  } else {
    nl();
    std::fputs("Unable to compute column chi-squares.", outfile);
    nl();
  }
  if (!settings.contrasts.empty() && rep.testshypotheses()) {
    for (double& v : est.GammaCov) v *= est.Sigma2;
    Vec work(sz((nf + 2) * (nf + 2) * 4 + 64), 0.0);
    rep.glht(work.data());
    for (double& v : est.GammaCov) v /= est.Sigma2;
  }
  // A PQL run writes its result files after its last macro iteration and has no deviance.
  if (pql || cat) return;
  const long nparams = nf + qr * (qr + 1) / 2 + qc * (qc + 1) / 2 + (s2est ? 1 : 0);
  printmodelfit(est.LogLik, nparams, settings.deviance, settings.df);
  if ((settings.resfil1 || settings.resrow || settings.rescol))
    rep.writeresidfiles();
  if (!settings.graphname.empty()) rep.writegraphfile();
}

// The listing back to the position of this macro iteration's results.
void Fit::tolistpos() {
  if (listpos < 0 || !outfile) return;
  std::fflush(outfile);
  if (std::fseek(outfile, listpos, SEEK_SET) != 0) fatalexit(kExitDiskFull);
}

// Keeps the outcome as read and the trials or exposure of every record, checks them (each record,
// then the mean), and puts the proportion (outcome per trial or exposure unit) in the outcome
// column for the linear fit.
void Fit::setuppql() {
  const OutcomeFamily fam = outcomefamily();
  const bool bernoulli = fam.logit();
  const int n1 = l1data.n1;
  const size_t oc = sz(settings.outcome - 1);
  const bool trials = settings.hascountvar && settings.countvar > 0;
  l1data.pqly.assign(sz(N1), 0.0);
  l1data.pqltrials.assign(sz(N1), 1.0);
  double sy = 0.0, st = 0.0;
  for (long g = 0; g < N1; ++g) {
    if ((g & 4095) == 0) checkinterrupt();
    double* x = l1data.values.data() + g * n1;
    const double y = x[oc];
    double m = 1.0;
    if (trials) {
      m = x[sz(settings.countvar - 1)];
      pqlcountcheck(fam, y, m);
      x[oc] = y / m;
    } else if (!pqloutcomeok(fam, y)) {
      pqloutcomefault(fam, leftnamestr(mdm.names[0][sz(settings.outcome)]));
    }
    l1data.pqly[sz(g)] = y;
    l1data.pqltrials[sz(g)] = m;
    sy += y;
    st += m;
  }
  pbar = sy / st;
  if (bernoulli && !(pbar > 0.0 && pbar < 1.0)) {
    if (outfile) std::fputs("\nThe outcome variable must take on values between 0 and 1.\n", outfile);
    listedexit("\nThe outcome variable must take on values between 0 and 1.\n");
  }
  if (!bernoulli && !(pbar > 0.0)) {
    if (outfile) std::fputs("\nThe outcome variable must have a positive mean.\n", outfile);
    listedexit("\nThe outcome variable must have a positive mean.\n");
  }
}

// Working outcome z and working weight w of every record from its linear predictor
// eta = x'gamma + zb'b_row + (its column contribution); z replaces the outcome of the next fit
// and w weighs it. Keeps the estimates as the start and the reference of the next macro iteration.
void Fit::pqlworkstep(bool justafterlinear) {
  const OutcomeFamily fam = outcomefamily();
  const bool bernoulli = fam.logit();
  PqlStep step;
  step.first = macro == 1;
  step.justafterlinear = justafterlinear;
  step.macroiter = macro;
  const bool trials = settings.hascountvar && settings.countvar > 0;
  const bool cumulative = settings.deflection == 2;
  const int n1 = l1data.n1;
  const size_t oc = sz(settings.outcome - 1);
  l1data.pqlwt.assign(sz(N1), 0.0);
  double M = -1.0;
  Vec X(sz(1)), Zb(sz(1)), Zc(sz(1));
  for (long r = 0; r < Nrow; ++r) {
    checkinterrupt();
    const int n = l1data.count[sz(r)];
    if (n == 0) continue;
    const long s = l1data.start[sz(r)];
    const int* cols = l1data.cols.data() + s;
    X.assign(sz(n * nf), 0.0);
    Zb.assign(sz(n * qr), 0.0);
    Zc.assign(sz(n * qc), 0.0);
    designrow(t, n, n1, l1data.values.data() + s * n1, cols, r, nullptr, X.data(), Zb.data(), Zc.data(), 0.0);
    const double* u_r = est.RowEffects.data() + r * qr;
    double colpart = 0.0;
    for (int i = 0; i < n; ++i) {
      const long g = s + i;
      const double y = l1data.pqly[sz(g)], m = l1data.pqltrials[sz(g)];
      M = std::max(M, y);
      double eta = 0.0;
      for (int j = 0; j < nf; ++j) eta += X[sz(i * nf + j)] * est.Gammas[sz(j)];
      for (int a = 0; a < qr; ++a) eta += Zb[sz(i * qr + a)] * u_r[a];
      if (!cumulative) colpart = 0.0;
      for (int k = 0; k < qc; ++k) colpart += Zc[sz(i * qc + k)] * est.ColEffects[sz(cols[i] * qc + k)];
      eta += colpart;
      step.ymax = M;
      const PqlWorking pw = pqlworkdata(fam, step, eta, y, m).work;
      // With an exposure the largest count is taken per unit of exposure.
      if (justafterlinear && !bernoulli && trials) M /= m;
      l1data.values[sz(g * n1) + oc] = pw.z;
      l1data.pqlwt[sz(g)] = pw.wfit;
    }
  }
  if (step.first) {
    est.SaveSigma2 = settings.fixsigma2 != 0.0 ? settings.fixsigma2 : 1.0;
    if (settings.fixsigma2 != 0.0) est.Sigma2 = settings.fixsigma2;
  } else {
    est.SaveSigma2 = est.Sigma2;
  }
  est.SaveGammas = est.Gammas;
  est.SaveTauRows = est.TauRows;
  est.SaveTauCols = est.TauCols;
}

// 1 when no gamma, tau(rows) or tau(columns) element moved by more than STOPMACRO: relative to
// its value at the end of the previous macro iteration.
int Fit::checkconverge() const {
  auto settled = [](const Vec& x, const Vec& o) {
    for (size_t k = 0; k < x.size() && k < o.size(); ++k) {
      if (o[k] == 0.0) continue;
      if (std::max(std::fabs((x[k] - o[k]) / o[k]), 1e-8) > settings.stopmacro) return false;
    }
    return true;
  };
  return settled(est.Gammas, est.SaveGammas) && settled(est.TauRows, est.SaveTauRows) &&
                 settled(est.TauCols, est.SaveTauCols)
             ? 1
             : 0;
}

void Fit::run() {
  // The categories' set-up has read the level-1 data already.
  N1 = settings.catrun ? static_cast<long>(l1data.cols.size()) : loadlevel1();
  sizes.n1 = counts.n1;
  sizes.N1 = N1;
  sizes.Nrow = Nrow;
  sizes.Ncol = Ncol;
  sizes.nf = nf;
  sizes.qr = qr;
  sizes.qc = qc;
  pql = settings.pqlrun != 0;
  cat = settings.catrun != 0;
  if (!pql && !cat) {
    onemacro();
    return;
  }
  if (pql) setuppql();
  int remaining = settings.macroit > 0 ? settings.macroit : 1;
  bool raised = false, justafterlinear = false;
  est.firstmacro = 1;
  for (;;) {
    checkinterrupt();
    ++macro;
    std::printf("\n                         MACRO ITERATION %d\n\n", macro);
    if (macro == 1 && outfile && !listingisconsole()) {
      std::fflush(outfile);
      listpos = std::ftell(outfile);
    }
    const em::Stop why = onemacro();
    bool converged = macro > 1 && checkconverge() != 0;
    if (why == em::Stop::keyboard) converged = true;
    bool final = converged;
    if (!converged && remaining == 1) {
      const MacroLimit m = macrolimitpolicy(settings.contflag, raised, [] {
        return askyesnoeof("\nThe maximum number of iterations has been reached, but the analysis has\nnot converged. Do you want to continue until convergence?");
      });
      if (m == MacroLimit::raise) {
        std::printf("Setting number of macro iterations to 10000.\n\n");
        remaining = 10000;
      } else {
        final = true;
        if (m == MacroLimit::stopwarn) {
          nl();
          if (htmlmode) std::fputs("<b>", outfile);
          std::fputs("WARNING: the macro iterations were stopped prior to convergence.", outfile);
          nl();
          std::fputs("You may want to re-run the analysis with a higher number of macro iterations.", outfile);
          if (htmlmode) std::fputs("</b>", outfile);
          nl();
        }
      }
    }
    if (final) {
      if ((settings.resfil1 || settings.resrow || settings.rescol))
        rep.writeresidfiles();
      if (!settings.graphname.empty()) rep.writegraphfile();
    }
    if (pql && macro == 1) settings.fixsigma2 = userfixsigma2;
    if (!final) {
      if (cat) l1weightmatrix(t, macro);
      else pqlworkstep(justafterlinear);
    }
    justafterlinear = false;
    if (pql && macro == 1) {
      // The linear results stay: later macro iterations write after them.
      if (listpos >= 0) {
        std::fflush(outfile);
        std::fseek(outfile, 0, SEEK_END);
        listpos = std::ftell(outfile);
      }
      justafterlinear = true;
    }
    est.firstmacro = 0;
    if (final) break;
    --remaining;
  }
}

// One macro iteration (the whole of a linear run): the first pass over the current level-1
// data, the starting values, the micro iterations and the tables after them.
em::Stop Fit::onemacro() {
  if (cp.ZcZc) cs_spfree(cp.ZcZc);
  cp.ZcZc = nullptr;
  if (cat) catfirstpass(t, cp);
  else firstpass(t, cp);
  // The pair loops over a row unit's records visit A column by column in ascending rows.
  bycol.resize(l1data.cols.size());
  for (long r = 0; r < Nrow; ++r) {
    const long s = l1data.start[sz(r)];
    const int n = l1data.count[sz(r)];
    int* o = bycol.data() + s;
    for (int k = 0; k < n; ++k) o[k] = k;
    const int* c = l1data.cols.data() + s;
    std::stable_sort(o, o + n, [c](int x, int y) { return c[x] < c[y]; });
  }
  chooselayout();
  // Fixed part: OLS start.
  Vec inv(sz(nf * nf));
  bool bad = false;
  for (int i = 0; i < nf; ++i) bad = bad || cp.XX[sz(i + i * nf)] < 0.0;
  bad = bad || badcorr(nf, cp.XX.data(), nf) || !posdefcheck(nf, cp.XX.data(), nullptr, nf) ||
        !syminv(nf, cp.XX.data(), inv.data(), nullptr);
  if (bad) fatalexit(kExitFixedSingular);
  est.GammaCov = inv;
  est.Gammas.assign(sz(nf), 0.0);
  for (int i = 0; i < nf; ++i)
    for (int j = 0; j < nf; ++j) est.Gammas[sz(i)] += inv[sz(i + j * nf)] * cp.Xy[sz(j)];
  est.df = linkterms(N1, Nrow, Ncol, qr, qc);
  if (macro <= 1) {
    if (pql) {
      // The linear fit of the raw outcome has the level-1 variance of the outcome's distribution.
      userfixsigma2 = settings.fixsigma2;
      settings.fixsigma2 = outcomefamily().variance(pbar);
    }
    s2est = settings.fixsigma2 == 0.0;
    est.TauRows.assign(sz(qr * qr), 0.0);
    est.TauCols.assign(sz(qc * qc), 0.0);
    if (!settings.startvalsname.empty() && startvalsexist(settings.startvalsname)) {
      std::vector<StartValsBlock> blocks = {
          {"#TAU(ROWS)", 4, "Tau(ROWS) values must be preceded with a line #TAU(ROWS)\n", qr, est.TauRows.data()},
          {"#TAU(COLUMNS)", 6, "TAU(COLUMNS) values must be preceded with a line #TAU(COLUMNS)\n", qc, est.TauCols.data()}};
      readstartvalsfile(settings.startvalsname, &est.Sigma2, blocks, est.Gammas.data(), nf);
      if (!s2est) est.Sigma2 = settings.fixsigma2;
    } else {
      startvalues();
    }
  } else {
    s2est = settings.fixsigma2 == 0.0;
    // Multinomial and ordinal runs start every macro iteration from the OLS gammas.
    if (pql && macro >= 3) est.Gammas = est.SaveGammas;
    est.Sigma2 = s2est ? est.SaveSigma2 : settings.fixsigma2;
    est.TauRows = est.SaveTauRows;
    est.TauCols = est.SaveTauCols;
    if (pql && macro == 2) {
      // From the scale of the outcome to the scale of the link.
      const double sv = outcomefamily().variance(pbar);
      const double f = 1.0 / (sv * sv);
      for (double& v : est.TauRows) v *= f;
      for (double& v : est.TauCols) v *= f;
      for (int i = 0; i < qr; ++i)
        if (est.TauRows[sz(i + i * qr)] < 1e-8) est.TauRows[sz(i + i * qr)] = 0.5;
      for (int i = 0; i < qc; ++i)
        if (est.TauCols[sz(i + i * qc)] < 1e-8) est.TauCols[sz(i + i * qc)] = 0.5;
    }
  }
  // Per random term, the fixed effects of the same level-1 coefficient.
  auto fixedcount = [](const TermRecord& rt) {
    int n = 0;
    for (int i = 0; i < kFixedTerms && FixedTermTable[i].inuse; ++i) {
      const TermRecord& f = FixedTermTable[i];
      if (f.nfactors > 0 && f.coefsrc == rt.coefsrc && f.coef == rt.coef) ++n;
    }
    return n;
  };
  rowfixedcounts.clear();
  colfixedcounts.clear();
  for (int k : t.rowrand) rowfixedcounts.push_back(fixedcount(RowTermTable[k]));
  for (int k : t.colrand) colfixedcounts.push_back(fixedcount(ColTermTable[k]));

  installiterbreak();
  stopasked = 0;
  stopflag = 0;
  itlimit = settings.numit > 0 ? settings.numit : 100;
  tr1 = tr0 = est.TauRows;
  tc1 = tc0 = est.TauCols;
  em::CrossStep c;
  c.bind({&est.TauRows, &est.TauCols}, {qr, qc}, est.Gammas, est.GammaCov, est.Sigma2, est.LogLik);
  c.accel = settings.accel > 0 ? settings.accel : 0;
  c.s2est = s2est;
  c.extrapolate = [&](double* rho) { return accelstep(rho) != 0; };
  // The generations move on only in the iterations that try no extrapolation.
  c.plain = [&](bool tried) {
    if (tried) return;
    tr0 = tr1;
    tc0 = tc1;
    tr1 = est.TauRows;
    tc1 = est.TauCols;
  };
  c.step = [&] { return iteration(); };
  c.theta = [&] { return thetavec(); };
  c.refused = [&](const std::vector<bool>& ok, double L) {
    Vec iv(sz(std::max(qr, qc) * std::max(qr, qc)));
    if (!syminv(qr, est.TauRows.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Tau(rows)");
    if (!syminv(qc, est.TauCols.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Tau(columns)");
    if (!ok[0]) {
      if (badcorr(qr, est.TauRows.data(), qr))
        rep.printtaucorr(1, qr, est.TauRows.data());
      fatalexit(kExitCovComp, "Tau(rows)");
    }
    if (!ok[1]) {
      if (badcorr(qc, est.TauCols.data(), qc))
        rep.printtaucorr(2, qc, est.TauCols.data());
      fatalexit(kExitCovComp, "Tau(columns)");
    }
    if (!(est.Sigma2 > 0.0)) fatalexit(kExitCovComp, "sigma^2-B");
    if (!std::isfinite(L)) fatalexit(kExitCovComp, "the log-likelihood");
  };
  c.start();
  em::Loop loop(stopflag, itlimit);
  em::Program prog;
  c.install(prog, settings.stopval, settings.contflag, est.iterations);
  prog.results = [&](em::Loop& l) { resultsblock(l); };
  prog.debug = settings.debuglevel != 0;
  prog.fulloutput = settings.fulloutput != 0;
  prog.htmlbreak = true;
  prog.limitstops = true;
  prog.macro = pql || cat;
  prog.macroiter = macro;
  prog.macrolisting = false;
  const em::Stop why = em::iterate(prog, loop);
  est.stopkind = why == em::Stop::converged ? 1 : why == em::Stop::keyboard ? 2 : 0;
  std::fflush(outfile);
  std::fflush(stdout);
  afterloop();
  freefactor();
  return why;
}

}  // namespace

FitResult estimate(FitReports& reports) {
  Fit fit(reports);
  fit.run();
  FitResult r;
  r.macroiterations = settings.pqlrun || settings.catrun;
  r.stopkind = est.stopkind;
  r.loglik = est.LogLik;
  return r;
}

}  // namespace zuk2
