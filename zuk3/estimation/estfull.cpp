// The engine of the design "row by (column within clusters)": maximum likelihood by EM with an
// extrapolation every ACCEL: iterations and the fixed effects by GLS in every iteration. The row
// effects are absorbed row by row; the column system that is left is factored sparse; the
// cluster system after the columns is solved densely.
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
#include "common/io/startvalsfile.h"
#include "common/linalg/densechol.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/linalg/sparsekit.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
#include "common/report/report.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/stats/pqlrules.h"
#include "zuk3/estimation/converge.h"
#include "zuk3/estimation/design.h"
#include "zuk3/estimation/estimate.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/estimation/fullfit.h"
#include "zuk3/estimation/startvalsfile.h"
#include "zuk3/estimation/weights.h"
#include "zuk3/estimation/workdata.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"
#include "zuk3/model/family.h"

namespace zuk3 {

using Vec = std::vector<double>;
using namespace veq;

FullStats::~FullStats() {
  if (ZcZc) cs_spfree(ZcZc);
}

void listedfail(const std::string& text) {
  if (outfile && !listingisconsole()) std::fputs(text.c_str(), outfile);
  listedexit(text);
}

namespace {

size_t sz(long v) { return static_cast<size_t>(v); }

using crossed::syminv;

// C (n x m) = A' B for A (k x n) and B (k x m), all compact column-major. With one effect a side
// (n = k = 1), the products as matmulatbc forms them, without the call.
inline void atb(int k, int n, int m, const double* A, const double* B, double* C) {
  if (k == 1 && n == 1) {
    scaledrowc(m, A[0], B, C);
    return;
  }
  matmulatbc(n, k, m, A, B, C);
}

// C (n x m) = A B for A (n x k) and B (k x m); for n = k = 1 as matmulc forms it, without the call.
inline void ab(int n, int k, int m, const double* A, const double* B, double* C) {
  if (n == 1 && k == 1) {
    scaledrowc(m, A[0], B, C);
    return;
  }
  matmulc(n, k, m, A, B, C);
}

// The diagonal of (L L')^-1 from the compressed factor L: element i is the squared length of
// column i of L^-1, solved from L x = e_i one column at a time, so that no n x n array is needed.
void factorinversediag(const cs* L, Vec& d) {
  const long n = L->n;
  d.assign(sz(n), 0.0);
  Vec x(sz(n));
  for (long i = 0; i < n; ++i) {
    if ((i & 255) == 0) checkinterrupt();
    std::fill(x.begin() + i, x.end(), 0.0);
    x[sz(i)] = 1.0;
    double q = 0.0;
    for (long k = i; k < n; ++k) {
      const double xk = x[sz(k)] / L->x[L->p[k]];
      x[sz(k)] = xk;
      q += xk * xk;
      if (xk == 0.0) continue;
      for (long p = L->p[k] + 1; p < L->p[k + 1]; ++p) x[sz(L->i[p])] -= L->x[p] * xk;
    }
    d[sz(i)] = q;
  }
}

// The upper triangle (row s <= column t) of the symmetric n x n dense, entry (s, t) taken from
// position s*n + t: the entries spfromdense gives there, which is all the factorisation reads,
// in half the storage. Null when memory runs out.
cs* upperfromdense(const double* dense, int n) {
  long count = 0;
  for (long s = 0; s < n; ++s)
    for (long t = s; t < n; ++t)
      if (dense[s * n + t] != 0.0) ++count;
  if (count > 2147483647L) return nullptr;
  cs* C = cs_spalloc(n, n, count > 1 ? static_cast<int>(count) : 1, 1, 0);
  if (!C) return nullptr;
  std::vector<int> next(sz(n) + 1, 0);
  for (long s = 0; s < n; ++s)
    for (long t = s; t < n; ++t)
      if (dense[s * n + t] != 0.0) ++next[sz(t) + 1];
  for (int t = 0; t < n; ++t) next[sz(t) + 1] += next[sz(t)];
  for (int t = 0; t <= n; ++t) C->p[t] = next[sz(t)];
  for (long s = 0; s < n; ++s)
    for (long t = s; t < n; ++t)
      if (dense[s * n + t] != 0.0) {
        const int k = next[sz(t)]++;
        C->i[k] = static_cast<int>(s);
        C->x[k] = dense[s * n + t];
      }
  return C;
}

double trprodsym(int n, const double* A, const double* B) {
  double s = 0.0;
  for (int k = 0; k < n * n; ++k) s += A[k] * B[k];
  return s;
}

// A row's records as the fit uses them (after deletion and centring); in the macro iterations
// of a non-linear model after the first, in the working layout (w, y, z, the predictors).
struct L1Row {
  int nr = 0;
  std::vector<int> col, clus;
  std::vector<double> records;    // nr x n1
  std::vector<double> rowvalues;  // nrow
  RowId id;
};

// The work of one E-step, passed from step to step of an iteration.
struct EWork {
  double s2 = 0.0;
  double lt = 0.0, l1 = 0.0, l2 = 0.0, lsig = 0.0;  // log-determinants of the priors, ln s2 term
  double lm = 0.0, ld1 = 0.0, ld2 = 0.0;            // of the rows', columns' and clusters' systems
  bool dense = false;                               // the column system's route
  Vec C1, C21, C2, V22;        // column system, cluster-column coupling, cluster systems
  Vec r0c, r0s, rc, rs;        // right-hand sides without and with the rows absorbed
  Vec rr;                      // per row Zr'(y - X gamma), one row after the other
  Vec HV, HF, L2inv;           // the clusters' inverse through H (sparse) or L2^-1 (dense route)
  Vec Wcol, Sc, Wclus, Ss, Wrow, Sb;  // sums of posterior covariances and of effect products
  double rub = 0.0, ubDb = 0.0;
  Vec E, EV, w, bh, PC, V, Zrow, Qa;  // row work
};

class FullFit {
 public:
  FullFit() = default;
  FullFit(const FullFit&) = delete;
  FullFit& operator=(const FullFit&) = delete;
  // A run that ends through an exit unwinds through here: the factor goes with it.
  ~FullFit() { freefactor(); }
  void run();

 private:
  DesignTerms t;
  FullStats st;
  int n1 = 0;
  int qr = 0, qc = 0, qs = 0, p = 0;
  long u1 = 0, u2 = 0;
  bool s2est = true;
  // The factor of the column system and what the E-step leaves for GLS and the results: sparse
  // (A, S, Nf and the inverse C1inv) or, when the factor fills in, dense (Lcol and Lcolinv =
  // Lcol^-1, both lower triangles).
  int denseroute = -1;  // unknown until the first column system is seen; 2: the joint-system kit
  // The column system on the kit's sparse route (CHOLMOD, its pattern analysed once per fit, the
  // inverse taken on the factor's pattern), where its factor stays sparse on a larger system.
  crossed::JointSystem js;
  cs* A = nullptr;
  css* S = nullptr;
  csn* Nf = nullptr;
  Vec Lcol, Lcolinv;
  // The dense route's array of the last factor, kept for the next iteration's column system so
  // that no iteration allocates (and the system faults in) a fresh u1 x u1 array.
  Vec spare;
  Vec C1inv, H, V22inv, V22noprior, chat, shat, rcabs, rsstar, C21last;
  Vec rowchains;  // kit's route, one effect a side: each row's posterior variance less its clusters' part
  Vec Ti, D1i, D2i;
  Vec zczc;  // Zc'Zc during the set-up pass
  std::vector<L1Row> data;
  // The rows as the absorbed units of the column system: their columns (Gall: Zr'Zc per met
  // column, Pall: Minv times it, by entry), and per column the entries that meet it.
  std::vector<long> entptr;
  crossed::PatternGrams pgrams;  // kit's route: the rows' blocks of C1^-1
  std::vector<int> entcol;
  // The entries of every row sorted by column (their places and columns), and the columns they
  // were sorted for.
  std::vector<int> sortorder, colsorted, sortedfor;
  std::vector<long> sortedptr;  // the rows' entry ranges (entptr) sortedfor was made with
  // Per (row, place) pair of the bands, in band order: its row's first entry, its entry, column
  // and the place in the row's sorted columns where the lower triangle begins (kept with them).
  struct BandPair {
    long rb = 0, e = 0, from = 0;
    int nc = 0, cb = 0;
  };
  std::vector<BandPair> bandpairs;
  // The (row, place) pairs of every band, rows in order (inband from bandat[k] for band k), and
  // every row's Zr'Zc in its sorted order (gsorted): made again when the columns or Gall change.
  std::vector<long> bandat;
  std::vector<std::pair<int, int>> inband;
  Vec gsorted;
  long bandfor = 0;  // the band inband was made for
  bool gsortedstale = true;
  Vec Gall, Pall;
  bool entriesbuilt = false;  // rowentries() has made its arrays for the current statistics
  Vec minv;                   // every row's Minv of the last E-step, one after the other
  // The rows' statistics one row after the other, as the iterations read them: Zr'Zr, Zr'X,
  // Zr'y, and the clusters each meets (entclus from clusptr[r]) with Zr'Zs.
  Vec ZZf, XZf, Zyf, Gsall;
  std::vector<long> clusptr;
  std::vector<int> entclus;
  Vec rowM, rowQm, rowblk;    // absorbrows()'s work per row
  crossed::UnitEntries colentries;
  std::vector<int> colentriesfor;  // the rows' columns colentries was built for
  std::vector<long> colentriesptr;
  std::vector<int> colorder;  // per row its entries in the order of their columns, for colentries
  crossed::Couplings couplings() const;
  crossed::Couplings columncouplings() const;
  Vec ols, olscov;  // the least-squares fixed effects of the current statistics
  // Iteration history.
  Generations gen;
  int itlimit = 0;
  int stopflag = 0;
  double ybar = 0.0;  // the outcome's grand mean
  bool pql = false;
  int macro = 0;
  long listpos = -1;  // where the results of the current macro iteration begin

  void freefactor();
  bool densecolumns(const double* C1);
  void chooseroute();
  bool kitroute() const { return denseroute == 2; }
  bool colsolve(double* X, int r, const double* B) const;
  void setup();
  void buildstats(bool working);
  void addrow(const L1Row& row, bool working, long rec, long g);
  double iteration();
  void priors(EWork& ew);
  void rowentries();
  void absorbrows(EWork& ew);
  void factorcolumns(EWork& ew);
  void clustersystem(EWork& ew);
  void posteriormeans(EWork& ew);
  void colclusposteriors(EWork& ew);
  void rowposteriors(EWork& ew);
  void rowposterior(EWork& ew, long r);
  void rowchainsfor();
  double likelihoodmstep(EWork& ew);
  bool glstheta1();
  Vec thetavec() const;
  void resultsblock(em::Loop& loop);
  void results();
  void chisquares();
  Vec colrhs(const Vec& st2) const;
  bool kitcolumnsystem(const Vec& rhs, Vec& ct, Vec& inv0diag);
  bool startvalues();
  void pqlworkstep(bool first, bool justafterlinear);
  void keepresid();
  void residfiles();
  em::Stop iterate();
};

void FullFit::freefactor() {
  if (Nf) cs_nfree(Nf);
  if (S) cs_sfree(S);
  if (A) cs_spfree(A);
  Nf = nullptr;
  S = nullptr;
  A = nullptr;
  if (spare.empty() && !Lcol.empty()) {
    spare.swap(Lcol);
    spare.clear();
  }
  Vec().swap(Lcol);
  // Lcolinv keeps its array: the next factor's inverse overwrites it.
}

// Whether the column systems of this fit take the dense route: decided once, from the fill that
// the symbolic analysis of the first one predicts (the pattern is the same in every iteration).
bool FullFit::densecolumns(const double* C1) {
  if (denseroute < 0) {
    cs* M = upperfromdense(C1, static_cast<int>(u1));
    css* Sm = M ? cs_schol(0, M) : nullptr;
    denseroute = factorfillsin(Sm, u1) ? 1 : 0;
    if (Sm) cs_sfree(Sm);
    if (M) cs_spfree(M);
  }
  return denseroute == 1;
}

// The route of the column systems, decided once from their pattern (the same in every
// iteration: the column products and every pair of columns that share a row) before the first is
// assembled. Below 64 unknowns, where the rows alone make the dense route the faster one and
// where the pattern itself fills a quarter of the triangle, the routes of densecolumns();
// otherwise the kit's (its factor in a fill-reducing order), unless its analysis finds the dense
// route faster.
void FullFit::chooseroute() {
  if (denseroute >= 0 || u1 < 64) return;
  crossed::UnitGroups groups;
  for (const RowBlock& row : st.rows) groups.add(row.ucol.data(), static_cast<long>(row.ucol.size()));
  if (crossed::JointSystem::densecertain(st.C, qc, groups)) return;
  // A pattern that fills a quarter of the triangle already makes densecolumns() choose the dense
  // route (the factor holds the pattern). It takes less room than the dense system that route
  // holds next, so it is built and counted; only where it cannot be built is it counted alone.
  const double lower = 0.5 * static_cast<double>(u1) * static_cast<double>(u1 + 1);
  cs* P = crossed::JointSystem::pattern(st.C, qc, groups, st.ZcZc);
  const double entries =
      P ? static_cast<double>(P->p[u1]) : crossed::JointSystem::patternsize(st.C, qc, groups, st.ZcZc);
  if (entries >= 0.25 * lower) {
    if (P) cs_spfree(P);
    denseroute = 1;
    return;
  }
  if (!P) fatalexit(kExitNoMemory);
  if (!js.analyse(P) || !js.choose()) fatalexit(kExitNoMemory);
  denseroute = js.dense() ? 1 : 2;
  if (denseroute == 1) {
    crossed::JointSystem none;
    js.swap(none);
  }
}

// The rows as the absorbed units of the column system, through the entries of absorbrows().
crossed::Couplings FullFit::couplings() const {
  crossed::Couplings c;
  c.nabs = static_cast<long>(st.rows.size());
  c.qa = qr;
  c.q = qc;
  c.ptr = entptr.data();
  c.unit = entcol.data();
  c.G = Gall.data();
  return c;
}

// The same, each row's entries visited in the order of their columns, as the rows are taken out of
// the column system on the kit's route: a row meets each column once, so that every element still
// receives the rows in their order, while the entries of the triangle factored become a range.
crossed::Couplings FullFit::columncouplings() const {
  crossed::Couplings c = couplings();
  c.order = colorder.data();
  return c;
}

// Solves the column system for r right-hand sides laid out as cholsol's, with the current factor.
bool FullFit::colsolve(double* X, int r, const double* B) const {
  if (kitroute()) {
    js.solve(r, B, X);
    return true;
  }
  if (!Lcol.empty()) {
    densesolve(u1, Lcol.data(), r, B, X);
    return true;
  }
  return cholsol(X, static_cast<int>(u1), r, A, B, S, Nf) != 0;
}

void FullFit::setup() {
  t = designterms();
  n1 = counts.nvar[kL1];
  p = static_cast<int>(t.fixed.size());
  qr = static_cast<int>(t.rowrand.size());
  qc = static_cast<int>(t.colrand.size());
  qs = static_cast<int>(t.clusrand.size()) + (options.firstcluseff ? randcounts.nfirstclus : 0);
  if (qr == 0 || qc == 0 || qs == 0) {
    if (outfile && !listingisconsole()) {
      if (qr == 0) std::fputs("Nothing random at row level.", outfile), outnewline(outfile);
      if (qc == 0) std::fputs("Nothing random at column level.", outfile), outnewline(outfile);
      if (qs == 0) std::fputs("Nothing random in cluster level.", outfile), outnewline(outfile);
      std::fputs("Some variables must be specified as random at each level.", outfile);
      outnewline(outfile);
    }
    fatalexit(kExitMessage);
  }
  st.p = p;
  st.qrow = qr;
  st.qcol = qc;
  st.qclus = qs;
  st.R = counts.nrec[kRow];
  st.C = counts.nrec[kCol];
  st.K = counts.nrec[kClus];
  u1 = st.u1 = st.C * qc;
  u2 = st.u2 = st.K * qs;
  sizes.n1 = n1;
  sizes.R = st.R;
  sizes.C = st.C;
  sizes.K = st.K;
  sizes.p = p;
  sizes.qrow = qr;
  sizes.qcol = qc;
  sizes.qclus = qs;

  FILE* fp = runfiles.mdmfile;
  if (std::fseek(fp, mdm.meansoffset, SEEK_SET) != 0) fatalexit(kExitEof, runfiles.mdmname);
  readunittables(fp);
  const int nrow = counts.nvar[kRow], ncol = counts.nvar[kCol], nclus = counts.nvar[kClus];
  for (int v = 1; v <= ncol; ++v)
    if (sz(v) < sel.center[kCol].size() && sel.center[kCol][sz(v)] == 2)
      for (long c = 0; c < st.C; ++c) design.coldata[sz(c * ncol + v - 1)] -= design.grandmeans[sz(n1 + nrow + v - 1)];
  for (int v = 1; v <= nclus; ++v)
    if (sz(v) < sel.center[kClus].size() && sel.center[kClus][sz(v)] == 2)
      for (long k = 0; k < st.K; ++k)
        design.clusdata[sz(k * nclus + v - 1)] -= design.grandmeans[sz(n1 + nrow + ncol + v - 1)];
  // The rows in memory, after run-time deletion and grand-mean centring.
  data.reserve(sz(st.R));
  std::vector<double> means;
  RowId id;
  int nr = 0;
  long rowsread = 0;
  const std::vector<int> delvars = l1deletionvars();
  L1Row row;
  while (readunitblock(fp, true, n1, nr, means, row.records, row.rowvalues, id)) {
    if ((rowsread & 255) == 0) checkinterrupt();
    ++rowsread;
    if (rowsread > st.R) break;
    row.col.assign(design.colindex.begin(), design.colindex.begin() + nr);
    row.clus.assign(design.clusindex.begin(), design.clusindex.begin() + nr);
    // Records with the missing-value code in a checked variable leave the row.
    if (!delvars.empty()) {
      int kept = 0;
      for (int i = 0; i < nr; ++i) {
        bool missing = false;
        for (int v : delvars) missing = missing || row.records[sz(i) * sz(n1) + sz(v - 1)] == missingval;
        if (missing) continue;
        if (kept != i) {
          std::copy_n(row.records.begin() + static_cast<long>(i) * n1, n1, row.records.begin() + static_cast<long>(kept) * n1);
          row.col[sz(kept)] = row.col[sz(i)];
          row.clus[sz(kept)] = row.clus[sz(i)];
        }
        ++kept;
      }
      nr = kept;
      row.col.resize(sz(nr));
      row.clus.resize(sz(nr));
      row.records.resize(sz(nr) * sz(n1));
    }
    row.nr = nr;
    row.id = id;
    for (int v = 1; v <= n1; ++v)
      if (sz(v) < sel.center[kL1].size() && sel.center[kL1][sz(v)] == 2)
        for (int i = 0; i < nr; ++i) row.records[sz(i) * sz(n1) + sz(v - 1)] -= design.grandmeans[sz(v - 1)];
    for (int v = 1; v <= nrow; ++v)
      if (sz(v) < sel.center[kRow].size() && sel.center[kRow][sz(v)] == 2)
        row.rowvalues[sz(v - 1)] -= design.grandmeans[sz(n1 + v - 1)];
    st.N += nr;
    data.push_back(row);
  }
  if (rowsread != st.R) {
    std::printf("bign0 doesn't match bign. bummer.\n");
    fatalexit(kExitMessage);
  }
  sizes.N = st.N;
  est.df.assign(sz(2 * p), 0);
  fixeddf(est.df.data());
}

// The statistics of the iterations from the rows in memory: the outcome as read, or the working
// outcome of a non-linear model; every record weighted by the square root of its weights.
void FullFit::buildstats(bool working) {
  st.yy = 0.0;
  st.XX.assign(sz(p * p), 0.0);
  st.Xy.assign(sz(p), 0.0);
  st.ZcX.assign(sz(u1 * p), 0.0);
  st.Zcy.assign(sz(u1), 0.0);
  st.ZsX.assign(sz(u2 * p), 0.0);
  st.Zsy.assign(sz(u2), 0.0);
  st.ZsZc.assign(sz(u2 * u1), 0.0);
  st.ZsZs.assign(sz(u2 * u2), 0.0);
  st.colrecords.assign(sz(st.C), 0);
  st.rows.clear();
  st.rows.reserve(sz(st.R));
  entriesbuilt = false;
  if (st.ZcZc) cs_spfree(st.ZcZc);
  st.ZcZc = nullptr;
  zczc.assign(sz(u1 * u1), 0.0);
  long rec = 0, g = 0;
  for (const L1Row& row : data) {
    if ((g & 255) == 0) checkinterrupt();
    addrow(row, working, rec, g);
    rec += row.nr;
    if (row.nr > 0) ++g;
  }
  // Ordinary least squares to start from.
  double cond = 1e36;
  olscov.assign(sz(p * p), 0.0);
  if (badcovmat(p, st.XX.data(), &cond, p) || !syminv(p, st.XX.data(), olscov.data(), nullptr))
    fatalexit(kExitFixedSingular);
  ols.assign(sz(p), 0.0);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) ols[sz(i)] += olscov[sz(i + j * p)] * st.Xy[sz(j)];
  st.ZcZc = spfromdense(zczc.data(), static_cast<int>(u1), static_cast<int>(u1));
  if (!st.ZcZc) fatalexit(kExitNoMemory);
  Vec().swap(zczc);
}

void FullFit::addrow(const L1Row& data1, bool working, long rec, long g) {
  RowBlock row;
  const int nr = data1.nr;
  row.nr = nr;
  const size_t n = sz(nr);
  design.colindex = data1.col;
  design.clusindex = data1.clus;
  Vec X(n * sz(p)), Zr(n * sz(qr)), Zc(n * sz(qc)), Zs(n * sz(qs)), y(n), m(n, 1.0);
  const int oc = options.outcomevar;
  // The working outcome z is the outcome of the working layout.
  for (size_t i = 0; i < n; ++i) y[i] = oc >= 1 ? data1.records[i * sz(n1) + sz(oc - 1)] : 0.0;
  const bool l1w = options.l1weightvar > 0 && !weights.level1.empty();
  const bool weighted = working || flags.weighting;
  if (weighted)
    for (size_t i = 0; i < n; ++i) {
      if (working) m[i] *= std::sqrt(data1.records[i * sz(n1) + kWorkWeight]);
      if (l1w) m[i] *= std::sqrt(weights.level1[sz(rec) + i]);
      y[i] *= m[i];
    }
  designrow(t, nr, n1, data1.records.data(), data1.rowvalues.data(), weighted ? m.data() : nullptr, X.data(), Zr.data(),
            Zc.data(), Zs.data());
  if (flags.weighting && nr > 0) {
    if ((options.l1weightvar > 0 || options.rowweightvar > 0) && sz(g) < weights.row.size()) {
      const double sr = std::sqrt(weights.row[sz(g)]);
      for (double& v : Zr) v /= sr;
    }
    for (size_t i = 0; i < n; ++i) {
      const double sk = std::sqrt(weights.cluster[sz(data1.clus[i])]);
      for (int u = 0; u < qc; ++u) Zc[i * sz(qc) + sz(u)] /= sk;
      for (int u = 0; u < qs; ++u) Zs[i * sz(qs) + sz(u)] /= sk;
    }
  }
  for (double v : y) st.yy += v * v;
  row.ZZ.assign(sz(qr * qr), 0.0);
  row.XZ.assign(sz(qr * p), 0.0);
  row.Zy.assign(sz(qr), 0.0);
  for (size_t i = 0; i < n; ++i) {
    const double* zr = Zr.data() + i * sz(qr);
    const double* x = X.data() + i * sz(p);
    for (int b = 0; b < qr; ++b) {
      for (int a = 0; a < qr; ++a) row.ZZ[sz(a + b * qr)] += zr[a] * zr[b];
      row.Zy[sz(b)] += zr[b] * y[i];
    }
    for (int j = 0; j < p; ++j)
      for (int a = 0; a < qr; ++a) row.XZ[sz(a + j * qr)] += zr[a] * x[j];
    for (int j = 0; j < p; ++j) {
      for (int k = 0; k < p; ++k) st.XX[sz(k + j * p)] += x[k] * x[j];
      st.Xy[sz(j)] += x[j] * y[i];
    }
  }
  // The row design rows that meet the column and cluster effects of each record: its own, and
  // under the cumulative structure those of every later record of the row.
  Vec Sr(n * sz(qr), 0.0);
  for (long i = nr - 1; i >= 0; --i)
    for (int a = 0; a < qr; ++a) {
      double v = Zr[sz(i) * sz(qr) + sz(a)];
      if (options.ZStructure == 2 && i + 1 < nr) v += Sr[sz(i + 1) * sz(qr) + sz(a)];
      Sr[sz(i) * sz(qr) + sz(a)] = v;
    }
  for (size_t i = 0; i < n; ++i) {
    const int c = data1.col[i], k = data1.clus[i];
    auto slot = [](std::vector<int>& units, Vec& blocks, int unit, size_t w) {
      const auto at = std::find(units.begin(), units.end(), unit);
      if (at != units.end()) return blocks.data() + sz(at - units.begin()) * w;
      units.push_back(unit);
      blocks.resize(blocks.size() + w, 0.0);
      return blocks.data() + blocks.size() - w;
    };
    double* gc = slot(row.ucol, row.Gc, c, sz(qr * qc));
    for (int u = 0; u < qc; ++u)
      for (int a = 0; a < qr; ++a) gc[sz(a + u * qr)] += Sr[i * sz(qr) + sz(a)] * Zc[i * sz(qc) + sz(u)];
    double* gs = slot(row.uclus, row.Gs, k, sz(qr * qs));
    for (int u = 0; u < qs; ++u)
      for (int a = 0; a < qr; ++a) gs[sz(a + u * qr)] += Sr[i * sz(qr) + sz(a)] * Zs[i * sz(qs) + sz(u)];
    st.colrecords[sz(c)] += 1;
  }
  const int* cols = data1.col.data();
  const int* clus = data1.clus.data();
  addcrossblocks(X.data(), p, Zc.data(), qc, nr, st.ZcX.data(), p, cols, nullptr);
  addcrossblocks(y.data(), 1, Zc.data(), qc, nr, st.Zcy.data(), 1, cols, nullptr);
  addcrossblocks(X.data(), p, Zs.data(), qs, nr, st.ZsX.data(), p, clus, nullptr);
  addcrossblocks(y.data(), 1, Zs.data(), qs, nr, st.Zsy.data(), 1, clus, nullptr);
  addcrossblocks(Zs.data(), qs, Zc.data(), qc, nr, st.ZsZc.data(), u2, cols, clus);
  addcrossblocks(Zs.data(), qs, Zs.data(), qs, nr, st.ZsZs.data(), u2, clus, clus);
  addcrossblocks(Zc.data(), qc, Zc.data(), qc, nr, zczc.data(), u1, cols, cols);
  st.rows.push_back(std::move(row));
}

// One E-step and M-step from the current estimates; returns the log-likelihood of those
// estimates. The new Tau, Delta1, Delta2, Gammas and Sigma2 replace the current ones.
double FullFit::iteration() {
  EWork ew;
  ew.s2 = est.Sigma2;
  if (!(ew.s2 > 0.0)) fatalexit(kExitCovComp);
  priors(ew);
  absorbrows(ew);
  factorcolumns(ew);
  clustersystem(ew);
  posteriormeans(ew);
  colclusposteriors(ew);
  rowposteriors(ew);
  return likelihoodmstep(ew);
}

// The prior precisions in units of Sigma2 and their log-determinants.
void FullFit::priors(EWork& ew) {
  double &lt = ew.lt, &l1 = ew.l1, &l2 = ew.l2, &lsig = ew.lsig;
  const double s2 = ew.s2;
  const long R = st.R, C = st.C, K = st.K;
  const long q = R * qr + C * qc + K * qs;
  // Prior precisions in units of Sigma2 and their log-determinants.
  Ti.assign(sz(qr * qr), 0.0);
  D1i.assign(sz(qc * qc), 0.0);
  D2i.assign(sz(qs * qs), 0.0);
  if (!syminv(qr, est.Tau.data(), Ti.data(), &lt)) fatalexit(kExitNotInvertible, "Tau");
  if (!syminv(qc, est.Delta1.data(), D1i.data(), &l1)) fatalexit(kExitNotInvertible, "Delta1");
  if (!syminv(qs, est.Delta2.data(), D2i.data(), &l2)) fatalexit(kExitNotInvertible, "Delta2");
  for (double& v : Ti) v *= s2;
  for (double& v : D1i) v *= s2;
  for (double& v : D2i) v *= s2;
  lt *= static_cast<double>(R);
  l1 *= static_cast<double>(C);
  l2 *= static_cast<double>(K);
  lsig = crossed::sigma2term(static_cast<double>(st.N), static_cast<double>(q), s2);
}

// With one effect a side, a row's terms of the cluster-column coupling C21 (u2 rows) at its
// entries e0 .. e1 (P and the columns of every entry; its ns clusters uc with their Zr'Zs gs):
// the terms of the general case in absorbrows(), without its per-cluster test.
void rowclusterterms(size_t ns, const int* uc, const double* gs, long e0, long e1, const double* P, const int* col, long u2,
                     double* C21) {
  for (long e = e0; e < e1; ++e) {
    const double p0 = P[e];
    double* c21 = C21 + sz(col[e]) * sz(u2);
    for (size_t a = 0; a < ns; ++a) {
      double x = 0.0;
      x += gs[a] * p0;
      c21[uc[a]] -= x;
    }
  }
}

// Every row's met columns as entries, one row after the other (entptr, entcol, Gall: their
// columns and Zr'Zc), and the rows' clusters and statistics in flat arrays (clusptr, entclus,
// Gsall, ZZf, XZf, Zyf). They change with the statistics alone.
void FullFit::rowentries() {
  if (entriesbuilt) return;
  gsortedstale = true;
  entptr.assign(st.rows.size() + 1, 0);
  for (size_t r = 0; r < st.rows.size(); ++r) entptr[r + 1] = entptr[r] + static_cast<long>(st.rows[r].ucol.size());
  const size_t nent = sz(entptr.back()), w = sz(qr * qc);
  entcol.assign(nent, 0);
  Gall.assign(nent * w, 0.0);
  for (size_t r = 0; r < st.rows.size(); ++r) {
    const RowBlock& row = st.rows[r];
    std::copy(row.ucol.begin(), row.ucol.end(), entcol.begin() + entptr[r]);
    std::copy_n(row.Gc.data(), row.ucol.size() * w, Gall.data() + sz(entptr[r]) * w);
  }
  const size_t R = st.rows.size(), ws = sz(qr * qs);
  clusptr.assign(R + 1, 0);
  for (size_t r = 0; r < R; ++r) clusptr[r + 1] = clusptr[r] + static_cast<long>(st.rows[r].uclus.size());
  entclus.assign(sz(clusptr.back()), 0);
  Gsall.assign(sz(clusptr.back()) * ws, 0.0);
  ZZf.assign(R * sz(qr * qr), 0.0);
  XZf.assign(R * sz(qr * p), 0.0);
  Zyf.assign(R * sz(qr), 0.0);
  for (size_t r = 0; r < R; ++r) {
    const RowBlock& row = st.rows[r];
    std::copy(row.uclus.begin(), row.uclus.end(), entclus.begin() + clusptr[r]);
    std::copy_n(row.Gs.data(), row.uclus.size() * ws, Gsall.data() + sz(clusptr[r]) * ws);
    std::copy_n(row.ZZ.data(), sz(qr * qr), ZZf.data() + r * sz(qr * qr));
    std::copy_n(row.XZ.data(), sz(qr * p), XZf.data() + r * sz(qr * p));
    std::copy_n(row.Zy.data(), sz(qr), Zyf.data() + r * sz(qr));
  }
  entriesbuilt = true;
}

// The column system C1, the cluster-column coupling C21 and the cluster system C2 with the row
// effects absorbed row by row.
void FullFit::absorbrows(EWork& ew) {
  Vec &C1 = ew.C1, &C21 = ew.C21, &C2 = ew.C2;
  double &lm = ew.lm;
  const long C = st.C, K = st.K;
  // The column system C1, the cluster-column coupling C21 and the cluster system C2, with the
  // row effects absorbed. On the kit's route C1 is held on its pattern.
  chooseroute();
  const bool kit = kitroute();
  if (kit) {
    Vec().swap(C1);
    if (!js.load(st.ZcZc, qc, D1i.data())) fatalexit(kExitNoMemory);
  } else {
    C1.swap(spare);
    C1.assign(sz(u1 * u1), 0.0);
    sptodense(st.ZcZc, C1.data());
    for (long c = 0; c < C; ++c)
      for (int j = 0; j < qc; ++j)
        for (int i = 0; i < qc; ++i) C1[sz((c * qc + i) + (c * qc + j) * u1)] += D1i[sz(i + j * qc)];
  }
  C21 = st.ZsZc;
  C2 = st.ZsZs;
  lm = 0.0;
  rowentries();
  const size_t w = sz(qr * qc);
  Pall.resize(sz(entptr.back()) * w);
  // Row r's terms of C21 at its entry of block P (Minv Zr'Zc) in column c0 = its column * qc.
  Vec& blk = rowblk;
  blk.resize(sz(std::max(qc, qs) * std::max(qc, qs)));
  auto clusterterms = [&](size_t r, const double* P, long c0) {
    const int* ucl = entclus.data() + clusptr[r];
    const double* gsr = Gsall.data() + sz(clusptr[r]) * sz(qr * qs);
    for (long a = 0; a < clusptr[r + 1] - clusptr[r]; ++a) {
      if (qr == 1 && qs == 1 && qc == 1) {
        double x = 0.0;
        x += gsr[a] * P[0];
        C21[sz(ucl[a] + c0 * u2)] -= x;
        continue;
      }
      atb(qr, qs, qc, gsr + a * qr * qs, P, blk.data());
      const long r0 = ucl[a] * qs;
      for (int j = 0; j < qc; ++j)
        for (int i = 0; i < qs; ++i) C21[sz((r0 + i) + (c0 + j) * u2)] -= blk[sz(i + j * qs)];
    }
  };
  // Row by row: its Minv, its terms of C2, its entries' Minv Zr'Zc and, on the kit's route, its
  // terms of C21. A row meets each of its columns and clusters once, so that every element
  // receives the rows in their order.
  Vec& M = rowM;
  Vec& Qm = rowQm;
  minv.resize(st.rows.size() * sz(qr * qr));
  for (size_t r = 0; r < st.rows.size(); ++r) {
    if (((r + 1) & 1023) == 0) checkinterrupt();
    const double* zz = ZZf.data() + r * sz(qr * qr);
    M.assign(zz, zz + qr * qr);
    for (int k = 0; k < qr * qr; ++k) M[sz(k)] += Ti[sz(k)];
    double* mi = minv.data() + r * sz(qr * qr);
    std::fill(mi, mi + qr * qr, 0.0);
    double ld = 0.0;
    if (!syminv(qr, M.data(), mi, &ld)) fatalexit(kExitCovComp);
    lm -= ld;
    const size_t ns = sz(clusptr[r + 1] - clusptr[r]);
    const int* ucl = entclus.data() + clusptr[r];
    const double* gsr = Gsall.data() + sz(clusptr[r]) * sz(qr * qs);
    Qm.assign(ns * sz(qr * qs), 0.0);
    for (size_t a = 0; a < ns; ++a) ab(qr, qr, qs, mi, gsr + a * sz(qr * qs), Qm.data() + a * sz(qr * qs));
    for (size_t a = 0; a < ns; ++a)
      for (size_t b = 0; b < ns; ++b) {
        atb(qr, qs, qs, gsr + a * sz(qr * qs), Qm.data() + b * sz(qr * qs), blk.data());
        const long r0 = ucl[a] * qs, c0 = ucl[b] * qs;
        for (int j = 0; j < qs; ++j)
          for (int i = 0; i < qs; ++i) C2[sz((r0 + i) + (c0 + j) * u2)] -= blk[sz(i + j * qs)];
      }
    const long e0 = entptr[r], e1 = entptr[r + 1];
    double* P = Pall.data() + sz(e0) * w;
    if (qr == 1)
      scaledrowc(static_cast<int>(sz(e1 - e0) * w), mi[0], Gall.data() + sz(e0) * w, P);
    else
      for (long e = e0; e < e1; ++e) ab(qr, qr, qc, mi, Gall.data() + sz(e) * w, Pall.data() + sz(e) * w);
    if (!kit) continue;
    if (qr == 1 && qs == 1 && qc == 1)
      rowclusterterms(ns, ucl, gsr, e0, e1, Pall.data(), entcol.data(), u2, C21.data());
    else
      for (long e = e0; e < e1; ++e) clusterterms(r, Pall.data() + sz(e) * w, static_cast<long>(entcol[sz(e)]) * qc);
  }
  // The kit's route: the rows out of C1 on its pattern, one block column at a time.
  if (kit) {
    // The entries' places depend on the rows' columns alone: found again only when they change.
    if (colentriesfor != entcol || colentriesptr != entptr) {
      colorder.assign(entcol.size(), 0);
      for (size_t r = 0; r < st.rows.size(); ++r) {
        const int* uc = entcol.data() + entptr[r];
        int* o = colorder.data() + entptr[r];
        const long n = entptr[r + 1] - entptr[r];
        for (long a = 0; a < n; ++a) o[a] = static_cast<int>(a);
        std::sort(o, o + n, [&](int x, int y) { return uc[x] < uc[y]; });
      }
      colentries.build(C, columncouplings());
      colentriesfor = entcol;
      colentriesptr = entptr;
    }
    crossed::absorbjoint(js, columncouplings(), colentries, Pall.data());
    for (long k = 0; k < K; ++k)
      for (int j = 0; j < qs; ++j)
        for (int i = 0; i < qs; ++i) C2[sz((k * qs + i) + (k * qs + j) * u2)] += D2i[sz(i + j * qs)];
    return;
  }
  // The rows out of C1 (dense) and C21, a band of columns of both at a time (the band of C1 small
  // enough to stay in the first-level cache, 4,096 entries, while every row adds to it); each
  // element still receives the rows in their order.
  const long band = std::max(1L, 4096L / std::max(1L, u1 * qc));
  const long nbands = (C + band - 1) / band;
  // Every row's entries sorted by column, in flat arrays (colsorted, and gsorted their Zr'Zc): the
  // columns at or after a given one, those of the lower triangle, are a range found by bisection,
  // read from two contiguous runs. The entries of one row add to distinct elements, so their
  // order is free.
  // The order depends on the rows' columns alone: sorted again only when they change.
  if (sortedfor != entcol || sortedptr != entptr || bandfor != band || bandat.size() != sz(nbands) + 1) {
    bandfor = band;
    bandat.assign(sz(nbands) + 1, 0);
    for (const RowBlock& row : st.rows)
      for (int c : row.ucol) ++bandat[sz(c / band) + 1];
    for (long k = 0; k < nbands; ++k) bandat[sz(k) + 1] += bandat[sz(k)];
    inband.assign(sz(bandat[sz(nbands)]), {});
    {
      std::vector<long> next(bandat.begin(), bandat.end() - 1);
      for (size_t r = 0; r < st.rows.size(); ++r)
        for (size_t b = 0; b < st.rows[r].ucol.size(); ++b)
          inband[sz(next[sz(st.rows[r].ucol[b] / band)]++)] = {static_cast<int>(r), static_cast<int>(b)};
    }
    gsortedstale = true;
    sortedfor = entcol;
    sortedptr = entptr;
    sortorder.assign(sz(entptr.back()), 0);
    colsorted.assign(sz(entptr.back()), 0);
    for (size_t r = 0; r < st.rows.size(); ++r) {
      const int* uc = entcol.data() + entptr[r];
      const long n = entptr[r + 1] - entptr[r];
      int* o = sortorder.data() + entptr[r];
      for (long a = 0; a < n; ++a) o[a] = static_cast<int>(a);
      std::sort(o, o + n, [&](int x, int y) { return uc[x] < uc[y]; });
      for (long a = 0; a < n; ++a) colsorted[sz(entptr[r] + a)] = uc[o[a]];
    }
    bandpairs.assign(inband.size(), BandPair{});
    for (size_t e = 0; e < inband.size(); ++e) {
      BandPair& bp = bandpairs[e];
      const long r = inband[e].first;
      bp.rb = entptr[sz(r)];
      bp.e = bp.rb + inband[e].second;
      bp.nc = static_cast<int>(entptr[sz(r) + 1] - bp.rb);
      bp.cb = entcol[sz(bp.e)];
      const int* sorted = colsorted.data() + bp.rb;
      bp.from = std::lower_bound(sorted, sorted + bp.nc, bp.cb) - sorted;
    }
  }
  if (gsortedstale) {
    gsorted.assign(Gall.size(), 0.0);
    for (size_t r = 0; r < st.rows.size(); ++r)
      for (long a = 0; a < entptr[r + 1] - entptr[r]; ++a)
        std::copy_n(Gall.data() + sz(entptr[r] + sortorder[sz(entptr[r] + a)]) * w, w,
                    gsorted.data() + sz(entptr[r] + a) * w);
    gsortedstale = false;
  }
  for (long kb = 0; kb < nbands; ++kb) {
    checkinterrupt();
    for (long e = bandat[sz(kb)]; e < bandat[sz(kb) + 1]; ++e) {
      const BandPair& bp = bandpairs[sz(e)];
      const long r = inband[sz(e)].first;
      const long rb = bp.rb;
      const size_t nc = sz(bp.nc);
      const double* P = Pall.data() + sz(bp.e) * w;
      const long c0 = static_cast<long>(bp.cb) * qc;
      const int* sorted = colsorted.data() + rb;
      // Once the route is known, only the lower triangle, the one both routes' factorisations
      // read (CSparse's takes it as the upper triangle of the symmetric system).
      const size_t from = denseroute >= 0 ? sz(bp.from) : 0;
      const double* Gs = gsorted.data() + sz(rb) * w;
      if (qr == 1 && qc == 1) {
        // The 1 x 1 products as atb forms them, without the call.
        const double p0 = P[0];
        double* c1 = C1.data() + sz(c0 * u1);
        for (size_t k = from; k < nc; ++k) {
          double x = 0.0;
          x += Gs[k] * p0;
          c1[sorted[k]] -= x;
        }
      }
      for (size_t k = from; !(qr == 1 && qc == 1) && k < nc; ++k) {
        const long r0 = static_cast<long>(sorted[k]) * qc;
        atb(qr, qc, qc, Gs + k * w, P, blk.data());
        for (int j = 0; j < qc; ++j)
          for (int i = 0; i < qc; ++i) C1[sz((r0 + i) + (c0 + j) * u1)] -= blk[sz(i + j * qc)];
      }
      clusterterms(sz(r), P, c0);
    }
  }
  for (long k = 0; k < K; ++k)
    for (int j = 0; j < qs; ++j)
      for (int i = 0; i < qs; ++i) C2[sz((k * qs + i) + (k * qs + j) * u2)] += D2i[sz(i + j * qs)];
}

// Factors the column system on its route: dense (Lcol, Lcolinv = Lcol^-1) or sparse (the factor
// and the inverse C1inv).
void FullFit::factorcolumns(EWork& ew) {
  Vec &C1 = ew.C1;
  double &ld1 = ew.ld1;
  bool& dense = ew.dense;
  freefactor();
  ld1 = 0.0;
  if (kitroute()) {
    dense = false;
    Vec().swap(C1inv);
    if (!js.factor()) listedfail("something needs to be fixed in the column model\n");
    ld1 = js.logdet();
    if (!js.invert()) fatalexit(kExitNoMemory);
    if (ld1 == 0.0) std::printf("Hmm.  bad determ on C1\n");
    return;
  }
  dense = densecolumns(C1.data());
  if (dense) {
    if (!densefactor(u1, C1.data())) listedfail("something needs to be fixed in the column model\n");
    Lcol.swap(C1);
    ld1 = denselogdet(u1, Lcol.data());
    Lcolinv.resize(sz(u1 * u1));
    if (!densefactorinverse(u1, Lcol.data(), Lcolinv.data()))
      listedfail("something needs to be fixed in the column model\n");
    Vec().swap(C1inv);
  } else {
    A = upperfromdense(C1.data(), static_cast<int>(u1));
    if (A) S = cs_schol(0, A);
    if (S) Nf = cs_chol(A, S);
    if (!Nf) listedfail("something needs to be fixed in the column model\n");
    Vec().swap(C1);
    ld1 = splogdet(Nf->L);
    C1inv.assign(sz(u1 * u1), 0.0);
    Vec work(sz(2 * u1 * u1));
    spfactorinverse(Nf->L, work.data(), C1inv.data());
  }
  if (ld1 == 0.0) std::printf("Hmm.  bad determ on C1\n");
}

// H = C1^-1 C21' and the cluster system after the columns, V22 = C2 - C21 H, with its inverse.
void FullFit::clustersystem(EWork& ew) {
  Vec &C21 = ew.C21, &C2 = ew.C2, &V22 = ew.V22;
  double &ld2 = ew.ld2;
  bool& dense = ew.dense;
  const long K = st.K;
  // H = C1^-1 C21' (u1 x u2, by rows), V22 = C2 - C21 H.
  H.assign(sz(u1 * u2), 0.0);
  if (dense) {
    // C21 holds C21' by rows already: H by rows is C21 C1^-1.
    H = C21;
    densesolverows(u1, Lcol.data(), static_cast<int>(u2), H.data());
  } else {
    Vec Bt(sz(u1 * u2));
    for (long k = 0; k < u1; ++k)
      for (long s = 0; s < u2; ++s) Bt[sz(k * u2 + s)] = C21[sz(s + k * u2)];
    if (!colsolve(H.data(), static_cast<int>(u2), Bt.data()))
      listedfail("Hmm. cholsol on inv[c1]z1mz2 failed.  Unable to continue.");
  }
  V22 = C2;
  {
    // C21 and H with the column index running fastest, so that every sum over the columns
    // walks two contiguous rows.
    Vec C21t(sz(u1 * u2)), Ht(sz(u1 * u2));
    for (long k = 0; k < u1; ++k)
      for (long s = 0; s < u2; ++s) {
        C21t[sz(s * u1 + k)] = C21[sz(s + k * u2)];
        Ht[sz(s * u1 + k)] = H[sz(k * u2 + s)];
      }
    for (long s = 0; s < u2; ++s) {
      const double* c = C21t.data() + s * u1;
      for (long t2 = 0; t2 < u2; ++t2) {
        const double* h = Ht.data() + t2 * u1;
        double x = 0.0;
        for (long k = 0; k < u1; ++k) x += c[k] * h[k];
        V22[sz(s + t2 * u2)] -= x;
      }
    }
  }
  V22inv.assign(sz(u2 * u2), 0.0);
  ld2 = 0.0;
  if (!syminv(static_cast<int>(u2), V22.data(), V22inv.data(), &ld2))
    listedfail("something needs to be fixed in the column model\n");
  V22noprior = V22;
  for (long k = 0; k < K; ++k)
    for (int j = 0; j < qs; ++j)
      for (int i = 0; i < qs; ++i) V22noprior[sz((k * qs + i) + (k * qs + j) * u2)] -= D2i[sz(i + j * qs)];
}

// The right-hand sides at the current fixed effects and the posterior means of the column and
// cluster effects.
void FullFit::posteriormeans(EWork& ew) {
  Vec &C21 = ew.C21;
  Vec &r0c = ew.r0c, &r0s = ew.r0s, &rc = ew.rc, &rs = ew.rs;
  Vec& rr = ew.rr;
  const long R = st.R;
  // Right-hand sides: r0 without the rows absorbed, rc and rs with them.
  const Vec& g = est.Gammas;
  r0c.assign(sz(u1), 0.0);
  r0s.assign(sz(u2), 0.0);
  for (long k = 0; k < u1; ++k) {
    double x = st.Zcy[sz(k)];
    for (int j = 0; j < p; ++j) x -= st.ZcX[sz(k * p + j)] * g[sz(j)];
    r0c[sz(k)] = x;
  }
  for (long k = 0; k < u2; ++k) {
    double x = st.Zsy[sz(k)];
    for (int j = 0; j < p; ++j) x -= st.ZsX[sz(k * p + j)] * g[sz(j)];
    r0s[sz(k)] = x;
  }
  rc = r0c;
  rs = r0s;
  rr.assign(sz(R * qr), 0.0);
  Vec ur(sz(qr));
  for (long r = 0; r < R; ++r) {
    const double *zy = Zyf.data() + r * qr, *xz = XZf.data() + r * qr * p;
    double* v = rr.data() + r * qr;
    for (int a = 0; a < qr; ++a) {
      double x = zy[a];
      for (int j = 0; j < p; ++j) x -= xz[a + j * qr] * g[sz(j)];
      v[sz(a)] = x;
    }
    ab(qr, qr, 1, minv.data() + r * qr * qr, v, ur.data());
    for (long e = entptr[sz(r)]; e < entptr[sz(r) + 1]; ++e) {
      const double* G = Gall.data() + sz(e) * sz(qr * qc);
      const long c0 = static_cast<long>(entcol[sz(e)]) * qc;
      for (int u = 0; u < qc; ++u)
        for (int x = 0; x < qr; ++x) rc[sz(c0 + u)] -= G[sz(x + u * qr)] * ur[sz(x)];
    }
    for (long e = clusptr[sz(r)]; e < clusptr[sz(r) + 1]; ++e) {
      const double* G = Gsall.data() + sz(e) * sz(qr * qs);
      const long s0 = static_cast<long>(entclus[sz(e)]) * qs;
      for (int u = 0; u < qs; ++u)
        for (int x = 0; x < qr; ++x) rs[sz(s0 + u)] -= G[sz(x + u * qr)] * ur[sz(x)];
    }
  }
  rcabs = rc;
  // Posterior means: s = V22^-1 (rs - H' rc), c = C1^-1 (rc - C21' s).
  // Every s's sum in the order of k, all s side by side along H's rows.
  Vec rhs = rs;
  for (long k = 0; k < u1; ++k) {
    const double* h = H.data() + k * u2;
    const double f = rc[sz(k)];
    for (long s = 0; s < u2; ++s) rhs[sz(s)] -= h[s] * f;
  }
  rsstar = rhs;
  shat.assign(sz(u2), 0.0);
  for (long s = 0; s < u2; ++s) {
    double x = 0.0;
    for (long t2 = 0; t2 < u2; ++t2) x += V22inv[sz(s + t2 * u2)] * rhs[sz(t2)];
    shat[sz(s)] = x;
  }
  Vec rhc(sz(u1));
  for (long k = 0; k < u1; ++k) {
    double x = rc[sz(k)];
    for (long s = 0; s < u2; ++s) x -= C21[sz(s + k * u2)] * shat[sz(s)];
    rhc[sz(k)] = x;
  }
  C21last = C21;
  chat.assign(sz(u1), 0.0);
  if (!colsolve(chat.data(), 1, rhc.data()))
    listedfail("Hmm. cholsol on v1 failed.  Unable to continue.");
}

// The posterior covariances (in units of Sigma2) of the column and cluster effects and their
// sums.
void FullFit::colclusposteriors(EWork& ew) {
  Vec &V22 = ew.V22;
  Vec &HV = ew.HV, &HF = ew.HF, &L2inv = ew.L2inv;
  Vec &Wcol = ew.Wcol, &Sc = ew.Sc, &Wclus = ew.Wclus, &Ss = ew.Ss;
  bool& dense = ew.dense;
  const long C = st.C, K = st.K;
  // Posterior covariances in units of Sigma2: columns, clusters, then rows. On the dense route
  // V22^-1 = F F' with F = L2^-T for V22 = L2 L2', so that H V22^-1 H' and E V22^-1 E' are
  // Gram products of HF = H F (by rows) and E F.
  HV.clear();
  HF.clear();
  L2inv.clear();
  if (dense) {
    Vec L2 = V22;
    L2inv.assign(sz(u2 * u2), 0.0);
    if (!densefactor(u2, L2.data()) || !densefactorinverse(u2, L2.data(), L2inv.data()))
      listedfail("something needs to be fixed in the column model\n");
    HF.assign(sz(u1 * u2), 0.0);
    for (long k = 0; k < u1; ++k) {
      const double* h = H.data() + k * u2;
      double* hf = HF.data() + k * u2;
      for (long s = 0; s < u2; ++s) {
        const double f = h[s];
        const double* l = L2inv.data() + s * u2;
        for (long t2 = s; t2 < u2; ++t2) hf[t2] += f * l[t2];
      }
    }
  } else {
    HV.assign(sz(u1 * u2), 0.0);  // H V22^-1, by rows
  }
  for (long k = 0; !dense && k < u1; ++k)
    for (long t2 = 0; t2 < u2; ++t2) {
      double x = 0.0;
      for (long s = 0; s < u2; ++s) x += H[sz(k * u2 + s)] * V22inv[sz(s + t2 * u2)];
      HV[sz(k * u2 + t2)] = x;
    }
  Wcol.assign(sz(qc * qc), 0.0);
  Sc.assign(sz(qc * qc), 0.0);
  Wclus.assign(sz(qs * qs), 0.0);
  Ss.assign(sz(qs * qs), 0.0);
  est.ColPostVar.assign(sz(C * qc * qc), 0.0);
  // The kit's route: each column's block of C1^-1 from the inverse on the factor's pattern.
  const bool kit = kitroute();
  Vec kblk(kit ? sz(qc * qc) : 0);
  std::vector<long> kidx(sz(qc));
  for (long c = 0; c < C; ++c) {
    if (kit) {
      for (int i = 0; i < qc; ++i) kidx[sz(i)] = c * qc + i;
      if (!js.inverseblock(qc, kidx.data(), kblk.data())) fatalexit(kExitCovComp);
    }
    for (int j = 0; j < qc; ++j)
      for (int i = 0; i < qc; ++i) {
        const long a = c * qc + i, b = c * qc + j;
        double x = 0.0;
        if (kit) {
          x = kblk[sz(i + j * qc)];
          for (long s = 0; s < u2; ++s) x += HV[sz(a * u2 + s)] * H[sz(b * u2 + s)];
        } else if (dense) {
          x = inverseentry(u1, Lcolinv.data(), a, b);
          for (long s = 0; s < u2; ++s) x += HF[sz(a * u2 + s)] * HF[sz(b * u2 + s)];
        } else {
          x = C1inv[sz(a + b * u1)];
          for (long s = 0; s < u2; ++s) x += HV[sz(a * u2 + s)] * H[sz(b * u2 + s)];
        }
        est.ColPostVar[sz(c * qc * qc + i + j * qc)] = x;
        Wcol[sz(i + j * qc)] += x;
        Sc[sz(i + j * qc)] += chat[sz(a)] * chat[sz(b)];
      }
  }
  est.ClusPostVar.assign(sz(K * qs * qs), 0.0);
  for (long k = 0; k < K; ++k)
    for (int j = 0; j < qs; ++j)
      for (int i = 0; i < qs; ++i) {
        const long a = k * qs + i, b = k * qs + j;
        const double x = V22inv[sz(a + b * u2)];
        est.ClusPostVar[sz(k * qs * qs + i + j * qs)] = x;
        Wclus[sz(i + j * qs)] += x;
        Ss[sz(i + j * qs)] += shat[sz(a)] * shat[sz(b)];
      }
}

// The row effects and their posterior covariances (in units of Sigma2), with their sums:
// b = Minv (rr - Gc c - Gs s); Var(b)/s2 = Minv + A C1^-1 A' + E V22^-1 E' with A = Minv Gc'
// over the row's columns and E = Minv Gs' - A H over all clusters: the joint posterior of the
// column and cluster effects, the clusters the row does not meet included.
void FullFit::rowposteriors(EWork& ew) {
  Vec &Wrow = ew.Wrow, &Sb = ew.Sb;
  double &rub = ew.rub, &ubDb = ew.ubDb;
  bool& dense = ew.dense;
  const long R = st.R;
  Wrow.assign(sz(qr * qr), 0.0);
  Sb.assign(sz(qr * qr), 0.0);
  est.RowEffects.assign(sz(R * qr), 0.0);
  est.RowPostVar.assign(sz(R * qr * qr), 0.0);
  rub = 0.0;
  ubDb = 0.0;
  ew.E.assign(sz(qr) * sz(u2), 0.0);
  ew.EV.assign(sz(qr) * sz(u2), 0.0);
  ew.w.assign(sz(qr), 0.0);
  ew.bh.assign(sz(qr), 0.0);
  ew.PC.clear();
  // Dense route: each row's A C1^-1 A' (qr x qr) for A = Minv Gc' over the row's columns.
  if (dense) {
    ew.PC.assign(sz(R * qr * qr), 0.0);
    // Each row's entries visited in the order of their columns, as the absorption sorted them.
    crossed::Couplings c = couplings();
    if (sortorder.size() == sz(entptr.back())) c.order = sortorder.data();
    crossed::bandgrams(u1, Lcolinv.data(), c, Pall.data(), ew.PC.data());
  }
  // Kit's route: where each row's block of C1^-1 is held, found once; with one effect a side the
  // entries the rows read copied together in the order of the inverse's layout (the same values,
  // nearer together), after every inversion.
  if (kitroute() && !pgrams.built() &&
      !pgrams.build(js, couplings(), qr == 1 && qc == 1 ? Gall.data() : nullptr))
    fatalexit(kExitCovComp);
  if (kitroute() && qr == 1 && qc == 1) pgrams.refresh(js);
  rowchainsfor();
  for (long r = 0; r < R; ++r) {
    if ((r & 1023) == 0) checkinterrupt();
    rowposterior(ew, r);
  }
}

// v + pa Z(a, b) P[b] over b = 0 .. n-1 in turn, Z(a, b) at inv[places[b]]: a chain of
// additions kept in a register (inlined, the compiler kept it in memory).
[[gnu::noinline]] double pairsums(double v, double pa, const int* __restrict places, const double* __restrict inv,
                const double* __restrict P, size_t n) {
  for (size_t b = 0; b < n; ++b) v += pa * inv[places[b]] * P[b];
  return v;
}

// The chains of pairsums() of two rows side by side: v[l] + the sums over the pairs (a, b) of row
// l's n[l] columns in turn, its places of pair (a, b) at pl[l][a * n[l] + b]; each row's chain
// takes its terms in its own order.
[[gnu::noinline]] void pairsums2(double* v, const double* const* P, const int* const* pl, const size_t* n,
                                 const double* __restrict inv) {
  const size_t n0 = n[0], n1 = n[1], nmin = std::min(n0, n1);
  const double *__restrict P0 = P[0], *__restrict P1 = P[1];
  double v0 = v[0], v1 = v[1];
  // The rows a both have: the columns b both have side by side, then each row's own further
  // columns; then the longer row's further rows alone.
  for (size_t a = 0; a < nmin; ++a) {
    const int *__restrict l0 = pl[0] + a * n0, *__restrict l1 = pl[1] + a * n1;
    const double pa0 = P0[a], pa1 = P1[a];
    for (size_t b = 0; b < nmin; ++b) {
      v0 += pa0 * inv[l0[b]] * P0[b];
      v1 += pa1 * inv[l1[b]] * P1[b];
    }
    for (size_t b = nmin; b < n0; ++b) v0 += pa0 * inv[l0[b]] * P0[b];
    for (size_t b = nmin; b < n1; ++b) v1 += pa1 * inv[l1[b]] * P1[b];
  }
  for (size_t a = nmin; a < n0; ++a) v0 = pairsums(v0, P0[a], pl[0] + a * n0, inv, P0, n0);
  for (size_t a = nmin; a < n1; ++a) v1 = pairsums(v1, P1[a], pl[1] + a * n1, inv, P1, n1);
  v[0] = v0;
  v[1] = v1;
}

// Kit's route with one effect a side and the rows' places kept: the part of every row's
// posterior variance that rowposterior() takes from the inverse (its Minv and the pair sums, the
// same terms in the same order), two rows at a time so that their chains of additions overlap.
// Left empty where it does not apply.
void FullFit::rowchainsfor() {
  rowchains.clear();
  if (!kitroute() || qr != 1 || qc != 1 || !pgrams.nearvalues()) return;
  const long R = st.R;
  std::vector<const int*> pl(sz(R), nullptr);
  auto ncof = [&](long r) { return entptr[sz(r) + 1] - entptr[sz(r)]; };
  for (long r = 0; r < R; ++r) {
    const long nc = ncof(r);
    if (nc == 0) continue;
    if (pgrams.count(r) != nc) fatalexit(kExitCovComp);
    pl[sz(r)] = pgrams.nearplaces(r);
  }
  rowchains.assign(sz(R), 0.0);
  const double* inv = pgrams.nearvalues();
  // Rows of about the same size side by side, so that little of either runs alone.
  std::vector<long> order(sz(R));
  for (long r = 0; r < R; ++r) order[sz(r)] = r;
  std::stable_sort(order.begin(), order.end(),
                   [&](long x, long y) { return ncof(x) < ncof(y); });
  // Each row's Minv Zr'Zc, entry by entry: absorbrows() left them in Pall.
  for (long k = 0; k < R; k += 2) {
    const long lanes = std::min(2L, R - k);
    const long rl[2] = {order[sz(k)], lanes > 1 ? order[sz(k) + 1] : 0};
    double v[2] = {0.0, 0.0};
    const double* Pp[2] = {nullptr, nullptr};
    const int* pp[2] = {nullptr, nullptr};
    size_t n[2] = {0, 0};
    for (long l = 0; l < lanes; ++l) {
      const long r = rl[l];
      n[l] = sz(ncof(r));
      v[l] = minv[sz(r)];
      Pp[l] = Pall.data() + entptr[sz(r)];
      pp[l] = pl[sz(r)];
    }
    pairsums2(v, Pp, pp, n, inv);
    for (long l = 0; l < lanes; ++l) rowchains[sz(rl[l])] = v[l];
  }
}

// The effects and posterior covariance of row r, added to the sums.
void FullFit::rowposterior(EWork& ew, long r) {
  const double* rrow = ew.rr.data() + r * qr;
  Vec &HF = ew.HF, &L2inv = ew.L2inv;
  Vec &Wrow = ew.Wrow, &Sb = ew.Sb;
  double &rub = ew.rub, &ubDb = ew.ubDb;
  bool& dense = ew.dense;
  Vec &E = ew.E, &EV = ew.EV, &w = ew.w, &bh = ew.bh, &PC = ew.PC, &Qa = ew.Qa;
  Qa.resize(sz(qr * qs));
  const RowBlock& row = st.rows[sz(r)];
  const size_t nc = row.ucol.size(), ns = sz(clusptr[sz(r) + 1] - clusptr[sz(r)]);
  const int* ucl = entclus.data() + clusptr[sz(r)];
  const double* gsr = Gsall.data() + sz(clusptr[sz(r)]) * sz(qr * qs);
  const double* mi = minv.data() + r * qr * qr;
  w.assign(rrow, rrow + qr);
  const long e0 = entptr[sz(r)];
  crossed::lessjoint(qr, qc, static_cast<long>(nc), entcol.data() + e0, Gall.data() + sz(e0) * sz(qr * qc), chat.data(),
                     w.data());
  crossed::lessjoint(qr, qs, static_cast<long>(ns), ucl, gsr, shat.data(), w.data());
  ab(qr, qr, 1, mi, w.data(), bh.data());
  std::copy(bh.begin(), bh.end(), est.RowEffects.begin() + r * qr);
  for (int j = 0; j < qr; ++j)
    for (int i = 0; i < qr; ++i) Sb[sz(i + j * qr)] += bh[sz(i)] * bh[sz(j)];
  for (int a = 0; a < qr; ++a) rub += rrow[a] * bh[sz(a)];
  for (int i = 0; i < qr; ++i)
    for (int j = 0; j < qr; ++j) ubDb += bh[sz(i)] * Ti[sz(i + j * qr)] * bh[sz(j)];
  // The row's posterior covariance. Its entries' Minv Zr'Zc: absorbrows() left them in Pall.
  const double* Prow = Pall.data() + sz(e0) * sz(qr * qc);
  Vec& V = ew.V;
  V.assign(mi, mi + qr * qr);
  if (dense)
    for (int k = 0; k < qr * qr; ++k) V[sz(k)] += PC[sz(r * qr * qr + k)];
  // The block of C1^-1 at the row's columns: from the full inverse, or on the kit's route from
  // the inverse on the factor's pattern (the row's columns meet, so their pairs lie on it).
  const bool kit = kitroute();
  const long m = static_cast<long>(nc) * qc;
  Vec& Zrow = ew.Zrow;
  // One effect a side: the block's entries read where the inverse holds them, when those places
  // are kept.
  const double* nearinv = kit && qr == 1 && qc == 1 ? pgrams.nearvalues() : nullptr;
  const int* places = kit && qr == 1 && qc == 1 && m > 0 ? (nearinv ? pgrams.nearplaces(r) : pgrams.places(r)) : nullptr;
  if (kit && m > 0) {
    if (pgrams.count(r) != m) fatalexit(kExitCovComp);
    if (!places) {
      Zrow.resize(sz(m * m));
      if (!pgrams.block(js, r, Zrow.data())) fatalexit(kExitCovComp);
    }
  }
  if (!rowchains.empty()) {
    V[0] = rowchains[sz(r)];
  } else if (kit && qr == 1 && qc == 1) {
    // One effect a side: the same terms in the same order, Z read along its columns (it is
    // symmetric, both triangles written from one value).
    double v = V[0];
    const double* inv = nearinv ? nearinv : js.inverse();
    for (size_t a = 0; a < nc; ++a) {
      const double pa = Prow[a];
      if (places) {
        v = pairsums(v, pa, places + a * sz(m), inv, Prow, nc);
        continue;
      }
      const double* z = Zrow.data() + a * sz(m);
      for (size_t b = 0; b < nc; ++b) v += pa * z[b] * Prow[b];
    }
    V[0] = v;
  }
  for (size_t a = 0; !dense && !(kit && qr == 1 && qc == 1) && a < nc; ++a)
    for (size_t b = 0; b < nc; ++b) {
      const long r0 = row.ucol[a] * qc, c0 = row.ucol[b] * qc;
      const double* Pa = Prow + a * sz(qr * qc);
      const double* Pb = Prow + b * sz(qr * qc);
      const double* Z = kit ? Zrow.data() + sz(b * sz(qc)) * sz(m) + a * sz(qc) : C1inv.data() + sz(r0) + sz(c0) * sz(u1);
      const long ld = kit ? m : u1;
      for (int x = 0; x < qr; ++x)
        for (int y = 0; y < qr; ++y) {
          double sum = 0.0;
          for (int i = 0; i < qc; ++i)
            for (int j = 0; j < qc; ++j) sum += Pa[sz(x + i * qr)] * Z[sz(i + j * ld)] * Pb[sz(y + j * qr)];
          V[sz(x + y * qr)] += sum;
        }
    }
  if (dense) {
    // E F = (Minv Gs' over the row's clusters) F - A HF, its rows x = 0 .. qr-1 in E.
    std::fill(E.begin(), E.end(), 0.0);
    for (size_t a = 0; a < ns; ++a) {
      ab(qr, qr, qs, mi, gsr + a * sz(qr * qs), Qa.data());
      for (int u = 0; u < qs; ++u) {
        const long s0 = ucl[a] * qs + u;
        const double* l = L2inv.data() + s0 * u2;
        for (int x = 0; x < qr; ++x) {
          const double f = Qa[sz(x + u * qr)];
          double* e = E.data() + sz(x) * sz(u2);
          for (long t2 = s0; t2 < u2; ++t2) e[t2] += f * l[t2];
        }
      }
    }
    for (size_t a = 0; a < nc; ++a) {
      const double* Pa = Prow + a * sz(qr * qc);
      for (int i = 0; i < qc; ++i) {
        const double* hf = HF.data() + sz(row.ucol[a] * qc + i) * sz(u2);
        for (int x = 0; x < qr; ++x) {
          const double f = Pa[sz(x + i * qr)];
          double* e = E.data() + sz(x) * sz(u2);
          for (long t2 = 0; t2 < u2; ++t2) e[t2] -= f * hf[t2];
        }
      }
    }
    for (int y = 0; y < qr; ++y)
      for (int x = 0; x < qr; ++x) {
        const double* ex = E.data() + sz(x) * sz(u2);
        const double* ey = E.data() + sz(y) * sz(u2);
        double sum = 0.0;
        for (long t2 = 0; t2 < u2; ++t2) sum += ex[t2] * ey[t2];
        V[sz(x + y * qr)] += sum;
      }
    std::copy(V.begin(), V.end(), est.RowPostVar.begin() + r * qr * qr);
    for (int k = 0; k < qr * qr; ++k) Wrow[sz(k)] += V[sz(k)];
    return;
  }
  std::fill(E.begin(), E.end(), 0.0);  // qr x u2
  for (size_t a = 0; a < ns; ++a) {
    ab(qr, qr, qs, mi, gsr + a * sz(qr * qs), Qa.data());
    for (int u = 0; u < qs; ++u)
      for (int x = 0; x < qr; ++x) E[sz(x) + sz(ucl[a] * qs + u) * sz(qr)] += Qa[sz(x + u * qr)];
  }
  for (size_t a = 0; a < nc; ++a) {
    const double* Pa = Prow + a * sz(qr * qc);
    for (int i = 0; i < qc; ++i) {
      const double* Hrow = H.data() + sz(entcol[sz(e0) + a] * qc + i) * sz(u2);
      if (qr == 1) {
        const double f = Pa[sz(i)];
        double* __restrict e = E.data();
        for (long s = 0; s < u2; ++s) e[s] -= f * Hrow[s];
        continue;
      }
      for (long s = 0; s < u2; ++s)
        for (int x = 0; x < qr; ++x) E[sz(x) + sz(s) * sz(qr)] -= Pa[sz(x + i * qr)] * Hrow[sz(s)];
    }
  }
  // EV = E V22^-1, one column of V22^-1 at a time; with one row effect four columns side by
  // side, each sum still taken in the order of s.
  long t2 = 0;
  if (qr == 1)
    for (; t2 + 4 <= u2; t2 += 4) {
      const double* v0 = V22inv.data() + t2 * u2;
      const double *v1 = v0 + u2, *v2 = v1 + u2, *v3 = v2 + u2;
      double sum0 = 0.0, sum1 = 0.0, sum2 = 0.0, sum3 = 0.0;
      for (long s = 0; s < u2; ++s) {
        const double e = E[sz(s)];
        sum0 += e * v0[s];
        sum1 += e * v1[s];
        sum2 += e * v2[s];
        sum3 += e * v3[s];
      }
      EV[sz(t2)] = sum0;
      EV[sz(t2) + 1] = sum1;
      EV[sz(t2) + 2] = sum2;
      EV[sz(t2) + 3] = sum3;
    }
  for (; t2 < u2; ++t2) {
    const double* vcol = V22inv.data() + t2 * u2;
    for (int x = 0; x < qr; ++x) {
      const double* e = E.data() + x;
      double sum = 0.0;
      for (long s = 0; s < u2; ++s) sum += e[s * qr] * vcol[s];
      EV[sz(x) + sz(t2) * sz(qr)] = sum;
    }
  }
  for (int y = 0; y < qr; ++y)
    for (int x = 0; x < qr; ++x) {
      double sum = 0.0;
      for (long s = 0; s < u2; ++s) sum += EV[sz(x) + sz(s) * sz(qr)] * E[sz(y) + sz(s) * sz(qr)];
      V[sz(x + y * qr)] += sum;
    }
  std::copy(V.begin(), V.end(), est.RowPostVar.begin() + r * qr * qr);
  for (int k = 0; k < qr * qr; ++k) Wrow[sz(k)] += V[sz(k)];
}

// The log-likelihood of the estimates the iteration began with, and the M-step.
double FullFit::likelihoodmstep(EWork& ew) {
  Vec &r0c = ew.r0c, &r0s = ew.r0s;
  Vec &Wcol = ew.Wcol, &Sc = ew.Sc, &Wclus = ew.Wclus, &Ss = ew.Ss, &Wrow = ew.Wrow, &Sb = ew.Sb;
  double &lt = ew.lt, &l1 = ew.l1, &l2 = ew.l2, &lsig = ew.lsig, &lm = ew.lm, &ld1 = ew.ld1, &ld2 = ew.ld2;
  double &rub = ew.rub, &ubDb = ew.ubDb;
  const double s2 = ew.s2;
  const long R = st.R, C = st.C, K = st.K;
  const long q = R * qr + C * qc + K * qs;
  const Vec& g = est.Gammas;
  est.ColEffects = chat;
  est.ClusEffects = shat;
  // Q = r'r - r'Z u and the expected residual sum of squares.
  double rr2 = st.yy;
  for (int i = 0; i < p; ++i) {
    rr2 -= 2.0 * g[sz(i)] * st.Xy[sz(i)];
    for (int j = 0; j < p; ++j) rr2 += g[sz(i)] * st.XX[sz(i + j * p)] * g[sz(j)];
  }
  double ruc = 0.0, ucDc = 0.0, rus = 0.0, usDs = 0.0;
  for (long k = 0; k < u1; ++k) ruc += r0c[sz(k)] * chat[sz(k)];
  for (long k = 0; k < u2; ++k) rus += r0s[sz(k)] * shat[sz(k)];
  for (long c = 0; c < C; ++c)
    for (int i = 0; i < qc; ++i)
      for (int j = 0; j < qc; ++j) ucDc += chat[sz(c * qc + i)] * D1i[sz(i + j * qc)] * chat[sz(c * qc + j)];
  for (long k = 0; k < K; ++k)
    for (int i = 0; i < qs; ++i)
      for (int j = 0; j < qs; ++j) usDs += shat[sz(k * qs + i)] * D2i[sz(i + j * qs)] * shat[sz(k * qs + j)];
  const double Q = rr2 - rub - ruc - rus;
  const double Eres = Q - ubDb - ucDc - usDs +
                      s2 * (static_cast<double>(q) - trprodsym(qr, Ti.data(), Wrow.data()) -
                            trprodsym(qc, D1i.data(), Wcol.data()) - trprodsym(qs, D2i.data(), Wclus.data()));
  const double L = crossed::crossedloglik(static_cast<double>(st.N), {lt, lsig, l2, l1, -lm, ld1, ld2}, Q, s2);
  // M-step.
  crossed::mstepcov(qr, Sb.data(), Wrow.data(), s2, R, options.diagonalizetau != 0, est.Tau.data());
  crossed::mstepcov(qc, Sc.data(), Wcol.data(), s2, C, options.diagonalizedelta1 != 0, est.Delta1.data());
  crossed::mstepcov(qs, Ss.data(), Wclus.data(), s2, K, options.diagonalizedelta2 != 0, est.Delta2.data());
  if (!glstheta1()) {
    if (outfile && !listingisconsole()) std::fputs("V11(GLS) is not positive-definite!\n", outfile);
    fatalexit(kExitFixedSingular);
  }
  if (s2est) est.Sigma2 = Eres / static_cast<double>(st.N);
  return L;
}


// The fixed effects by GLS with the E-step's absorption of the rows, the factor of the column
// system and the inverse of the cluster system.
bool FullFit::glstheta1() {
  const long R = st.R;
  Vec Am = st.XX, b = st.Xy, Xc = st.ZcX, yc = st.Zcy, Xk = st.ZsX, yk = st.Zsy;
  Vec MX(sz(qr * p)), My(sz(qr)), blk;
  for (long r = 0; r < R; ++r) {
    const double *mi = minv.data() + r * qr * qr, *xz = XZf.data() + r * qr * p, *zy = Zyf.data() + r * qr;
    ab(qr, qr, p, mi, xz, MX.data());
    ab(qr, qr, 1, mi, zy, My.data());
    for (int j = 0; j < p; ++j) {
      for (int i = 0; i < p; ++i) {
        double x = 0.0;
        for (int a = 0; a < qr; ++a) x += xz[a + i * qr] * MX[sz(a + j * qr)];
        Am[sz(i + j * p)] -= x;
      }
      double x = 0.0;
      for (int a = 0; a < qr; ++a) x += MX[sz(a + j * qr)] * zy[a];
      b[sz(j)] -= x;
    }
    const long e0 = entptr[sz(r)], ne = entptr[sz(r) + 1] - e0;
    for (long a = 0; a < ne; ++a) {
      const double* G = Gall.data() + sz(e0 + a) * sz(qr * qc);
      for (int u = 0; u < qc; ++u) {
        const long k = entcol[sz(e0 + a)] * qc + u;
        for (int j = 0; j < p; ++j) {
          double x = 0.0;
          for (int c = 0; c < qr; ++c) x += G[sz(c + u * qr)] * MX[sz(c + j * qr)];
          Xc[sz(k * p + j)] -= x;
        }
        double x = 0.0;
        for (int c = 0; c < qr; ++c) x += G[sz(c + u * qr)] * My[sz(c)];
        yc[sz(k)] -= x;
      }
    }
    for (long a = clusptr[sz(r)]; a < clusptr[sz(r) + 1]; ++a) {
      const double* G = Gsall.data() + sz(a) * sz(qr * qs);
      for (int u = 0; u < qs; ++u) {
        const long k = static_cast<long>(entclus[sz(a)]) * qs + u;
        for (int j = 0; j < p; ++j) {
          double x = 0.0;
          for (int c = 0; c < qr; ++c) x += G[sz(c + u * qr)] * MX[sz(c + j * qr)];
          Xk[sz(k * p + j)] -= x;
        }
        double x = 0.0;
        for (int c = 0; c < qr; ++c) x += G[sz(c + u * qr)] * My[sz(c)];
        yk[sz(k)] -= x;
      }
    }
  }
  // The columns out of the cluster parts.
  // Every element's terms in the order of k, all s side by side along H's rows.
  for (long k = 0; k < u1; ++k) {
    for (long s = 0; s < u2; ++s) {
      const double h = H[sz(k * u2 + s)];
      if (h == 0.0) continue;
      for (int j = 0; j < p; ++j) Xk[sz(s * p + j)] -= h * Xc[sz(k * p + j)];
      yk[sz(s)] -= h * yc[sz(k)];
    }
  }
  Vec F(sz(u1 * p));
  if (!colsolve(F.data(), p, Xc.data()))
    listedfail("Hmm. cholsol in glstheta1() failed.  Unable to continue.");
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) {
      double x = 0.0;
      for (long k = 0; k < u1; ++k) x += Xc[sz(k * p + i)] * F[sz(k * p + j)];
      Am[sz(i + j * p)] -= x;
    }
    double x = 0.0;
    for (long k = 0; k < u1; ++k) x += F[sz(k * p + i)] * yc[sz(k)];
    b[sz(i)] -= x;
  }
  Vec G(sz(u2 * p), 0.0);  // V22^-1 Xk, by rows
  for (long s = 0; s < u2; ++s)
    for (long t2 = 0; t2 < u2; ++t2) {
      const double v = V22inv[sz(s + t2 * u2)];
      if (v == 0.0) continue;
      for (int j = 0; j < p; ++j) G[sz(s * p + j)] += v * Xk[sz(t2 * p + j)];
    }
  for (int i = 0; i < p; ++i) {
    for (int j = 0; j < p; ++j) {
      double x = 0.0;
      for (long s = 0; s < u2; ++s) x += Xk[sz(s * p + i)] * G[sz(s * p + j)];
      Am[sz(i + j * p)] -= x;
    }
    double x = 0.0;
    for (long s = 0; s < u2; ++s) x += G[sz(s * p + i)] * yk[sz(s)];
    b[sz(i)] -= x;
  }
  return crossed::glsgammas(p, Am.data(), b.data(), est.Gammas, est.GammaCov);
}

// The variance components as one vector, for the confirmation of a stop.
Vec FullFit::thetavec() const {
  Vec th = est.Tau;
  th.insert(th.end(), est.Delta1.begin(), est.Delta1.end());
  th.insert(th.end(), est.Delta2.begin(), est.Delta2.end());
  if (s2est) th.push_back(est.Sigma2);
  return th;
}

void FullFit::resultsblock(em::Loop& loop) {
  FILE* fp = outfile;
  resultsheading(pql, macro, listpos, loop.t);
  if (!pql && (stopflag != 0 || loop.t == loop.limit)) {
    if (loop.why == em::Stop::keyboard) {
      std::fputs(htmlmode ? "<b> Iterations terminated prematurely from the keyboard.</b>"
                          : " Iterations terminated prematurely from the keyboard.",
                 fp);
      outnewline(fp);
      outnewline(fp);
    } else if (loop.why == em::Stop::converged) {
      std::fputs(htmlmode ? "<b>Iterations stopped due to small change in likelihood function</b><br><br>\n"
                          : "\nIterations stopped due to small change in likelihood function\n\n",
                 fp);
    } else {
      if (!htmlmode) std::fputs("\n", fp);
      if (htmlmode) std::fputs("<b>", fp);
      std::fputs("WARNING: the iterations were stopped prior to convergence.", fp);
      outnewline(fp);
      std::fputs("You may want to re-run the analysis with a higher number of iterations.", fp);
      if (htmlmode) std::fputs("</b>", fp);
      outnewline(fp);
      outnewline(fp);
    }
  }
  if (s2est) {
    std::fprintf(fp, " %s = %12.5lf", notation.sigma2.c_str(), est.Sigma2);
    outnewline(fp);
  }
  const struct {
    int q;
    const Vec& m;
  } mats[3] = {{qr, est.Tau}, {qc, est.Delta1}, {qs, est.Delta2}};
  for (int k = 0; k < 3; ++k) {
    reports().printnewtau(k + 1, 0, 0, mats[k].q, mats[k].m.data());
    reports().printtaucorr(k + 1, mats[k].q, mats[k].m.data(), mats[k].q);
  }
}

em::Stop FullFit::iterate() {
  installiterbreak();
  stopflag = 0;
  itlimit = options.numit > 0 ? options.numit : 100;
  gen.reset();
  em::CrossStep c;
  bindcrossstep(c, gen, qr, qc, qs);
  c.accel = options.accel > 0 ? options.accel : 0;
  c.s2est = s2est;
  c.step = [&] { return iteration(); };
  c.theta = [&] { return thetavec(); };
  c.refused = [&](const std::vector<bool>& ok, double L) {
    Vec iv(sz(std::max({qr, qc, qs}) * std::max({qr, qc, qs})));
    if (!syminv(qr, est.Tau.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Tau");
    if (!syminv(qc, est.Delta1.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Delta1");
    if (!syminv(qs, est.Delta2.data(), iv.data(), nullptr)) fatalexit(kExitNotInvertible, "Delta2");
    const struct {
      bool ok;
      int q;
      const Vec& m;
    } checks[3] = {{ok[0], qr, est.Tau}, {ok[1], qc, est.Delta1}, {ok[2], qs, est.Delta2}};
    for (int k = 0; k < 3; ++k)
      if (!checks[k].ok) {
        if (badcorr(checks[k].q, checks[k].m.data(), checks[k].q))
          reports().printtaucorr(k + 1, checks[k].q, checks[k].m.data(), checks[k].q);
        fatalexit(kExitCovComp);
      }
    if (!(est.Sigma2 > 0.0) || !std::isfinite(L)) fatalexit(kExitCovComp);
  };
  c.start();
  em::Loop loop(stopflag, itlimit);
  em::Program prog;
  c.install(prog, options.stopval, options.iterpolicy, est.iterations);
  prog.results = [&](em::Loop& l) { resultsblock(l); };
  prog.debug = options.debug != 0;
  prog.fulloutput = options.fulloutput != 0;
  prog.htmlbreak = true;
  prog.limitstops = true;
  prog.macro = pql;
  prog.macroiter = macro;
  prog.macrolisting = true;
  const em::Stop why = em::iterate(prog, loop);
  est.stopkind = why == em::Stop::converged ? 1 : why == em::Stop::keyboard ? 2 : 0;
  std::fflush(outfile);
  std::fflush(stdout);
  return why;
}

void FullFit::results() {
  reports().printoutcome(1, est.df.data(), est.GammaCov.data(), est.Sigma2);
  if (pql && macro > 1)
    reports().printfixedeffects(est.df.data(), est.GammaCov.data(), est.Sigma2);
  if (!options.startvalsname.empty()) writestartvals();
  if (options.computechisquares) chisquares();
  if (hypoth.rows.size() > 0) {
    for (double& v : est.GammaCov) v *= est.Sigma2;
    reports().glht(est.GammaCov.data());
    for (double& v : est.GammaCov) v /= est.Sigma2;
  }
  const long nparams = p + qr * (qr + 1) / 2 + qc * (qc + 1) / 2 + qs * (qs + 1) / 2 + (s2est ? 1 : 0);
  if (!pql) printmodelfit(est.LogLik, nparams, options.deviance, options.df);
}

// The right-hand side of the columns' chi-squares: the row-absorbed one less the clusters' st2.
Vec FullFit::colrhs(const Vec& st2) const {
  Vec rhs(sz(u1));
  for (long k = 0; k < u1; ++k) {
    double x = rcabs[sz(k)];
    for (long s = 0; s < u2; ++s) x -= C21last[sz(s + k * u2)] * st2[sz(s)];
    rhs[sz(k)] = x;
  }
  return rhs;
}

// The kit's route: the row-absorbed column system without its prior (the rows' terms as the last
// iteration absorbed them), in the iterations' system itself (its pattern and analysis; every
// iteration loads its values afresh); its solution ct for rhs and the diagonal of its inverse.
// False when it cannot be factored or inverted.
bool FullFit::kitcolumnsystem(const Vec& rhs, Vec& ct, Vec& inv0diag) {
  const Vec zero(sz(qc * qc), 0.0);
  if (!js.load(st.ZcZc, qc, zero.data())) fatalexit(kExitNoMemory);
  crossed::absorbjoint(js, columncouplings(), colentries, Pall.data());
  if (!js.factor()) return false;
  js.solve(1, rhs.data(), ct.data());
  if (!js.invert()) return false;
  inv0diag.assign(sz(u1), 0.0);
  for (long a = 0; a < u1; ++a)
    if (!js.inverseblock(1, &a, &inv0diag[sz(a)])) return false;
  return true;
}

// The chi-square statistics of the variance components: the units' least-squares estimates of
// their effects (clusters, then columns, then rows, each with what the previous levels left),
// each squared over its sampling variance.
void FullFit::chisquares() {
  const double s2 = est.Sigma2;
  const long R = st.R, C = st.C, K = st.K;
  Vec chirow(sz(qr), 0.0), chicol(sz(qc), 0.0), chiclus(sz(qs), 0.0);
  bool okclus = true, okcol = true, okrow = true;
  // Clusters.
  long Kused = K;
  Vec st2(sz(u2), 0.0), Bk(sz(qs * qs)), Bi(sz(qs * qs));
  for (long k = 0; k < K; ++k) {
    for (int j = 0; j < qs; ++j)
      for (int i = 0; i < qs; ++i) Bk[sz(i + j * qs)] = V22noprior[sz((k * qs + i) + (k * qs + j) * u2)];
    if (!syminv(qs, Bk.data(), Bi.data(), nullptr)) {
      Kused -= 1;
      continue;
    }
    crossed::chisqunit(qs, Bi.data(), rsstar.data() + k * qs, s2, st2.data() + k * qs, chiclus.data());
  }
  okclus = Kused >= 1;
  // Columns: the row-absorbed column system without its prior; on the kit's route on the pattern
  // of the iterations' system.
  Vec ct(sz(u1), 0.0);
  if (okclus && kitroute()) {
    Vec inv0diag;
    okcol = kitcolumnsystem(colrhs(st2), ct, inv0diag);
    for (long c = 0; okcol && c < C; ++c)
      crossed::chisqadd(qc, ct.data() + c * qc, inv0diag.data() + c * qc, 1, s2, chicol.data());
  } else if (okclus) {
    Vec C10(sz(u1 * u1));
    sptodense(st.ZcZc, C10.data());
    Vec P, blk(sz(qc * qc));
    for (size_t r = 0; r < st.rows.size(); ++r) {
      const RowBlock& row = st.rows[r];
      const double* mi = minv.data() + r * sz(qr * qr);
      const size_t nc = row.ucol.size();
      P.assign(nc * sz(qr * qc), 0.0);
      for (size_t a = 0; a < nc; ++a) ab(qr, qr, qc, mi, row.Gc.data() + a * sz(qr * qc), P.data() + a * sz(qr * qc));
      for (size_t a = 0; a < nc; ++a)
        for (size_t b = 0; b < nc; ++b) {
          atb(qr, qc, qc, row.Gc.data() + a * sz(qr * qc), P.data() + b * sz(qr * qc), blk.data());
          const long r0 = row.ucol[a] * qc, c0 = row.ucol[b] * qc;
          for (int j = 0; j < qc; ++j)
            for (int i = 0; i < qc; ++i) C10[sz((r0 + i) + (c0 + j) * u1)] -= blk[sz(i + j * qc)];
        }
    }
    Vec rhs = colrhs(st2), inv0diag;
    cs* A0 = nullptr;
    css* S0 = nullptr;
    csn* N0 = nullptr;
    if (densecolumns(C10.data())) {
      // The factor in place of the system.
      okcol = densefactor(u1, C10.data());
      if (okcol) {
        densesolve(u1, C10.data(), 1, rhs.data(), ct.data());
        Vec X(sz(u1 * u1));
        okcol = densefactorinverse(u1, C10.data(), X.data());
        Vec().swap(C10);
        inv0diag.assign(sz(u1), 0.0);
        if (okcol) inversediag(u1, X.data(), inv0diag.data());
      }
      Vec().swap(C10);
    } else {
      A0 = upperfromdense(C10.data(), static_cast<int>(u1));
      Vec().swap(C10);
      S0 = A0 ? cs_schol(0, A0) : nullptr;
      N0 = S0 ? cs_chol(A0, S0) : nullptr;
      if (!N0) {
        okcol = false;
      } else {
        factorinversediag(N0->L, inv0diag);
        if (!cholsol(ct.data(), static_cast<int>(u1), 1, A0, rhs.data(), S0, N0)) okcol = false;
      }
    }
    for (long c = 0; okcol && c < C; ++c)
      crossed::chisqadd(qc, ct.data() + c * qc, inv0diag.data() + c * qc, 1, s2, chicol.data());
    if (N0) cs_nfree(N0);
    if (S0) cs_sfree(S0);
    if (A0) cs_spfree(A0);
  } else {
    okcol = false;
  }
  // Rows.
  long Rused = R;
  okrow = okclus && okcol;
  if (okrow) {
    Vec inv(sz(qr * qr)), w(sz(qr)), b(sz(qr));
    for (const RowBlock& row : st.rows) {
      double cond = 1e36;
      if (!syminv(qr, row.ZZ.data(), inv.data(), nullptr) || badcovmat(qr, inv.data(), &cond, qr)) {
        Rused -= 1;
        continue;
      }
      for (int a = 0; a < qr; ++a) {
        double x = row.Zy[sz(a)];
        for (int j = 0; j < p; ++j) x -= row.XZ[sz(a + j * qr)] * est.Gammas[sz(j)];
        w[sz(a)] = x;
      }
      crossed::lessjoint(qr, qc, static_cast<long>(row.ucol.size()), row.ucol.data(), row.Gc.data(), ct.data(),
                         w.data());
      crossed::lessjoint(qr, qs, static_cast<long>(row.uclus.size()), row.uclus.data(), row.Gs.data(), st2.data(),
                         w.data());
      crossed::chisqunit(qr, inv.data(), w.data(), s2, b.data(), chirow.data());
    }
    okrow = Rused >= 1;
  }
  std::vector<int> colcount(sz(qc), 0), cluscount(sz(qs), 0), rowcount(sz(qr), 0), colextra(sz(qc), 0);
  countterms(colcount.data(), cluscount.data(), rowcount.data(), colextra.data());
  auto notcomputable = [](const char* text) {
    outnewline(outfile);
    std::fputs(text, outfile);
    outnewline(outfile);
  };
  if (!okrow) {
    notcomputable("The row-level chi-squares are not computable");
  } else {
    reports().printvarcomp(1, rowcount.data(), chirow.data(), qr, Rused, 0, est.Tau.data());
    if (Rused != R) {
      analysisunits = R;
      sufficientnote("chi-square statistics", Rused);
    }
  }
  if (!okcol) {
    notcomputable("The column-level chi-squares are not computable");
  } else {
    reports().printvarcomp(2, colcount.data(), chicol.data(), qc, C, Kused, est.Delta1.data());
  }
  if (!okclus) {
    notcomputable("The cluster-level chi-squares are not computable");
  } else {
    reports().printvarcomp(3, cluscount.data(), chiclus.data(), qs, Kused, 0, est.Delta2.data());
    if (Kused != K) {
      analysisunits = K;
      sufficientnote("chi-square statistics", Kused);
    }
  }
}

// Starting values of a linear fit or of the first macro iteration: the file of STARTVALS: when
// it exists, else the method of moments. Returns whether the values were computed.
bool FullFit::startvalues() {
  if (!options.startvalsname.empty() && startvalsexist(options.startvalsname)) {
    readstartvals();
    return false;
  }
  startvalsfull(st, ybar);
  return true;
}

// The working data of every record from the current fit, and the estimates kept for the next
// macro iteration. first: the fit just ended was the linear one; the records then change to the
// working layout.
void FullFit::pqlworkstep(bool first, bool justafterlinear) {
  const bool cumulative = options.ZStructure == 2;
  const int oc = options.outcomevar;
  WorkCall call;
  call.first = first;
  call.justafterlinear = justafterlinear;
  call.macro = macro;
  const std::vector<int> preds = first ? workpredictors() : std::vector<int>();
  const int wn1 = first ? kWorkFirstPred + static_cast<int>(preds.size()) : n1;
  Vec newrec;
  long r = 0;
  for (L1Row& row : data) {
    if ((r & 255) == 0) checkinterrupt();
    const size_t n = sz(row.nr);
    design.colindex = row.col;
    design.clusindex = row.clus;
    Vec X(n * sz(p)), Zr(n * sz(qr)), Zc(n * sz(qc)), Zs(n * sz(qs));
    designrow(t, row.nr, n1, row.records.data(), row.rowvalues.data(), nullptr, X.data(), Zr.data(), Zc.data(), Zs.data());
    const double* b = est.RowEffects.data() + r * qr;
    if (first) newrec.assign(n * sz(wn1), 0.0);
    // The column and cluster effects that reach a record: its own, and under the cumulative
    // structure those of the records before it in the row.
    double colpart = 0.0, cluspart = 0.0;
    for (size_t i = 0; i < n; ++i) {
      double* rec = row.records.data() + i * sz(n1);
      const double y = first ? (oc >= 1 ? rec[oc - 1] : 0.0) : rec[kWorkOutcome];
      double eta = 0.0;
      for (int j = 0; j < p; ++j) eta += X[i * sz(p) + sz(j)] * est.Gammas[sz(j)];
      for (int a = 0; a < qr; ++a) eta += Zr[i * sz(qr) + sz(a)] * b[a];
      if (cumulative) {
        for (int a = 0; a < qc; ++a) colpart += Zc[i * sz(qc) + sz(a)] * est.ColEffects[sz(row.col[i] * qc + a)];
        for (int a = 0; a < qs; ++a) cluspart += Zs[i * sz(qs) + sz(a)] * est.ClusEffects[sz(row.clus[i] * qs + a)];
        eta += colpart + cluspart;
      } else {
        for (int a = 0; a < qc; ++a) eta += Zc[i * sz(qc) + sz(a)] * est.ColEffects[sz(row.col[i] * qc + a)];
        for (int a = 0; a < qs; ++a) eta += Zs[i * sz(qs) + sz(a)] * est.ClusEffects[sz(row.clus[i] * qs + a)];
      }
      // Every record counts once: a trials or exposure variable of the dialogue is 1 throughout
      // (checkcountvar refuses any other), and the command file refuses one.
      const WorkRecord wk = workrecord(call, eta, y, 1.0);
      if (first) {
        workinglayoutrecord(wk, rec, preds, newrec.data() + i * sz(wn1));
      } else {
        rec[kWorkWeight] = wk.w;
        rec[kWorkOutcome] = wk.y;
        rec[kWorkZ] = wk.z;
      }
    }
    if (first) row.records.swap(newrec);
    ++r;
  }
  if (first) {
    workinglayout(preds);
    n1 = wn1;
    sizes.n1 = n1;
    t = designterms();
  }
  saveworkestimates(first);
}

// What the residual files take of the fit: the units' IDs and values, and the records kept with
// their outcome (the working outcome of a non-linear run) and unweighted design rows.
void FullFit::keepresid() {
  ResidSource& src = est.resid;
  src = ResidSource{};
  // This design lets both the column and the cluster effects cumulate.
  src.cumcols = src.cumclusters = options.ZStructure == 2;
  const long C = st.C, K = st.K;
  src.colcluster.assign(sz(C), -1);
  for (const L1Row& r : data)
    for (int i = 0; i < r.nr; ++i)
      if (src.colcluster[sz(r.col[sz(i)])] < 0) src.colcluster[sz(r.col[sz(i)])] = r.clus[sz(i)];
  for (int& k : src.colcluster)
    if (k < 0) k = 0;
  src.colnumids = design.colids.nums;
  src.colcharids = design.colids.text;
  src.clusnumids = design.clusids.nums;
  src.cluscharids = design.clusids.text;
  src.coldata = design.coldata;
  src.clusdata = design.clusdata;
  src.colrecords.assign(sz(C), 0);
  src.clusrecords.assign(sz(K), 0);
  const int oc = options.outcomevar;
  long g = 0;
  for (const L1Row& r : data) {
    if ((g++ & 255) == 0) checkinterrupt();
    const size_t n = sz(r.nr);
    Vec X(n * sz(p)), Zr(n * sz(qr)), Zc(n * sz(qc)), Zs(n * sz(qs)), y(n);
    for (size_t i = 0; i < n; ++i) y[i] = oc >= 1 ? r.records[i * sz(n1) + sz(oc - 1)] : 0.0;
    design.colindex = r.col;
    design.clusindex = r.clus;
    designrow(t, r.nr, n1, r.records.data(), r.rowvalues.data(), nullptr, X.data(), Zr.data(), Zc.data(), Zs.data());
    if (mdm.numericids) src.rownumids.push_back(r.id.num);
    else src.rowcharids.emplace_back(r.id.text, 12);
    src.rowdata.insert(src.rowdata.end(), r.rowvalues.begin(), r.rowvalues.end());
    src.rowrecords.push_back(r.nr);
    src.reccol.insert(src.reccol.end(), r.col.begin(), r.col.end());
    src.recclus.insert(src.recclus.end(), r.clus.begin(), r.clus.end());
    src.recvalues.insert(src.recvalues.end(), r.records.begin(), r.records.end());
    src.recoutcome.insert(src.recoutcome.end(), y.begin(), y.end());
    src.recx.insert(src.recx.end(), X.begin(), X.end());
    src.reczr.insert(src.reczr.end(), Zr.begin(), Zr.end());
    src.reczc.insert(src.reczc.end(), Zc.begin(), Zc.end());
    src.reczs.insert(src.reczs.end(), Zs.begin(), Zs.end());
    for (int c : r.col) src.colrecords[sz(c)] += 1;
    for (int k : r.clus) src.clusrecords[sz(k)] += 1;
  }
}

void FullFit::residfiles() {
  if (!(options.resfil1 || options.resrow || options.rescol || options.resclus)) return;
  keepresid();
}

void FullFit::run() {
  if (flags.weighting) setweights();
  setup();
  const int oc = options.outcomevar;
  ybar = oc >= 1 && sz(oc - 1) < design.grandmeans.size() ? design.grandmeans[sz(oc - 1)] : 0.0;
  pql = !outcomefamily().linear() && flags.pqlflag != 0;
  if (!pql) {
    buildstats(false);
    est.Gammas = ols;
    est.GammaCov = olscov;
    s2est = options.fixsigma2 == 0.0;
    startvalues();
    if (!s2est) est.Sigma2 = options.fixsigma2;
    iterate();
    results();
    residfiles();
    freefactor();
    return;
  }
  int remaining = options.macroit > 0 ? options.macroit : 1;
  bool raised = false, justafterlinear = false;
  double savedfix = options.fixsigma2;
  for (macro = 1;; ++macro) {
    checkinterrupt();
    // The run's count of macro iterations, which the headings of the results read.
    flags.macrocount = macro;
    std::printf("\n                         MACRO ITERATION %d\n\n", macro);
    buildstats(macro > 1);
    est.Gammas = macro <= 2 ? ols : est.SaveGammas;
    est.GammaCov = olscov;
    if (macro == 1) {
      // The linear fit of the raw outcome has the level-1 variance of the outcome's distribution.
      const double s2 = pqlvariance(ybar);
      savedfix = options.fixsigma2;
      if (!options.startvalsname.empty() && startvalsexist(options.startvalsname)) {
        readstartvals();
        savedfix = 0.0;
      } else {
        options.fixsigma2 = s2;
        startvalsfull(st, ybar);
      }
    } else {
      est.Tau = est.SaveTau;
      est.Delta1 = est.SaveDelta1;
      est.Delta2 = est.SaveDelta2;
      if (options.fixsigma2 == 0.0) est.Sigma2 = est.SaveSigma2;
      if (macro == 2) scaletolink(ybar);
    }
    s2est = options.fixsigma2 == 0.0;
    if (!s2est) est.Sigma2 = options.fixsigma2;
    const em::Stop why = iterate();
    results();
    bool converged = macro > 1 && checkconverge() != 0;
    if (why == em::Stop::keyboard) converged = true;
    bool final = converged;
    if (!converged && remaining == 1 && atmacrolimit(remaining, raised)) final = true;
    if (outfile && listpos >= 0 && !cutlistinghere(outfile)) fatalexit(kExitDiskFull);
    if (final) residfiles();
    if (macro == 1) options.fixsigma2 = savedfix;
    if (!final) pqlworkstep(macro == 1, justafterlinear);
    justafterlinear = macro == 1;
    if (macro == 1) {
      // The linear results stay; every later macro iteration writes its results over those of
      // the one before, from here.
      if (outfile) std::fflush(outfile);
      listpos = listingpos();
    }
    freefactor();
    if (final) break;
    --remaining;
  }
}

}  // namespace

FitResult estfull(FitReports& observer) {
  const ReportsBinding bind(observer);
  FullFit fit;
  fit.run();
  return fitresult();
}

}  // namespace zuk3
