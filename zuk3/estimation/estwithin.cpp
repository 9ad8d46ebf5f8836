// The engine of the design "(row by column) within clusters": every row's records lie in columns
// of one cluster, so the mixed-model system splits into one dense system per cluster. One data
// pass gathers the statistics; EM with an extrapolation every ACCEL: iterations and GLS fixed
// effects in every iteration; then the results, the robust standard errors with clusters as
// units, the chi-square tests, the model fit and the residual files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/em/confirm.h"
#include "common/em/crossstep.h"
#include "common/em/emdriver.h"
#include "common/em/fixtau.h"
#include "common/io/startvalsfile.h"
#include "common/linalg/matcheck.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
#include "common/stats/pqlrules.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "zuk3/estimation/converge.h"
#include "zuk3/estimation/design.h"
#include "zuk3/estimation/estimate.h"
#include "zuk3/estimation/estwithincore.h"
#include "zuk3/estimation/fitreports.h"
#include "zuk3/estimation/fullfit.h"
#include "zuk3/estimation/robust.h"
#include "zuk3/estimation/startvalsfile.h"
#include "zuk3/estimation/startwithin.h"
#include "zuk3/estimation/weights.h"
#include "zuk3/estimation/workdata.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"
#include "zuk3/model/family.h"

namespace zuk3 {

namespace {

using Vec = std::vector<double>;
using namespace veq;

size_t sz(long v) { return static_cast<size_t>(v); }

// One row of the data as read, after deletion and centring; in the macro iterations of a
// non-linear model after the first, in the working layout (w, y, z, the predictors).
struct RowData {
  int nr = 0;
  std::vector<int> cols, clus;
  Vec records, rowvalues;
  RowId id;
};

class WithinFit {
 public:
  void run();

 private:
  DesignTerms t;
  WithinData d;
  WithinData dw;  // weighted runs: the cross products once more weighted by the level-1 weights
  WithinEStep e;
  std::vector<RowData> rows;
  int n1 = 0, p = 0, qr = 0, qc = 0, qs = 0;
  long R = 0, C = 0, K = 0;
  bool s2est = true;
  std::vector<int> colcluster, colpos;  // per MDM column: its cluster and its place in it
  std::vector<int> ncols;               // per cluster: its columns
  Generations gen;
  int itlimit = 0;
  int stopflag = 0;
  double ybar = 0.0;  // the outcome's grand mean
  bool pql = false;
  int macro = 0;
  long listpos = -1;  // where the results of the current macro iteration begin

  void setup();
  void datapass();
  void buildstats(bool working);
  void olsstart();
  void pqlworkstep(bool first, bool justafterlinear);
  void runlinear();
  void runpql();
  Vec thetavec() const;
  void resultsblock(em::Loop& loop);
  em::Stop iterate();
  void results();
  void effectsinmdmorder();
};

void WithinFit::setup() {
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
  pql = !outcomefamily().linear() && flags.pqlflag != 0;
  R = counts.nrec[kRow];
  C = counts.nrec[kCol];
  K = counts.nrec[kClus];
  sizes.n1 = n1;
  sizes.R = R;
  sizes.C = C;
  sizes.K = K;
  sizes.p = p;
  sizes.qrow = qr;
  sizes.qcol = qc;
  sizes.qclus = qs;
}

// Reads every row, drops records with missing values, centres, maps each column to its place
// in its cluster (whatever the order of the column table) and gathers the statistics.
void WithinFit::datapass() {
  FILE* fp = runfiles.mdmfile;
  if (std::fseek(fp, mdm.meansoffset, SEEK_SET) != 0) fatalexit(kExitEof, runfiles.mdmname);
  readunittables(fp);
  const int nrow = counts.nvar[kRow], ncol = counts.nvar[kCol], nclus = counts.nvar[kClus];
  for (int v = 1; v <= ncol; ++v)
    if (sz(v) < sel.center[kCol].size() && sel.center[kCol][sz(v)] == 2)
      for (long c = 0; c < C; ++c) design.coldata[sz(c * ncol + v - 1)] -= design.grandmeans[sz(n1 + nrow + v - 1)];
  for (int v = 1; v <= nclus; ++v)
    if (sz(v) < sel.center[kClus].size() && sel.center[kClus][sz(v)] == 2)
      for (long k = 0; k < K; ++k) design.clusdata[sz(k * nclus + v - 1)] -= design.grandmeans[sz(n1 + nrow + ncol + v - 1)];

  rows.clear();
  rows.reserve(sz(R));
  std::vector<double> means;
  const std::vector<int> delvars = l1deletionvars();
  RowData row;
  long rowsread = 0;
  while (readunitblock(fp, true, n1, row.nr, means, row.records, row.rowvalues, row.id)) {
    if ((rowsread & 255) == 0) checkinterrupt();
    if (++rowsread > R) break;
    row.cols = design.colindex;
    row.clus = design.clusindex;
    if (!delvars.empty()) {
      int kept = 0;
      for (int i = 0; i < row.nr; ++i) {
        bool missing = false;
        for (int v : delvars) missing = missing || row.records[sz(i) * sz(n1) + sz(v - 1)] == missingval;
        if (missing) continue;
        if (kept != i) {
          std::copy_n(row.records.begin() + static_cast<long>(i) * n1, n1, row.records.begin() + static_cast<long>(kept) * n1);
          row.cols[sz(kept)] = row.cols[sz(i)];
          row.clus[sz(kept)] = row.clus[sz(i)];
        }
        ++kept;
      }
      row.nr = kept;
      row.cols.resize(sz(kept));
      row.clus.resize(sz(kept));
      row.records.resize(sz(kept) * sz(n1));
    }
    for (int v = 1; v <= n1; ++v)
      if (sz(v) < sel.center[kL1].size() && sel.center[kL1][sz(v)] == 2)
        for (int i = 0; i < row.nr; ++i) row.records[sz(i) * sz(n1) + sz(v - 1)] -= design.grandmeans[sz(v - 1)];
    for (int v = 1; v <= nrow; ++v)
      if (sz(v) < sel.center[kRow].size() && sel.center[kRow][sz(v)] == 2)
        row.rowvalues[sz(v - 1)] -= design.grandmeans[sz(n1 + v - 1)];
    rows.push_back(row);
  }
  if (rowsread != R) {
    std::printf("bign0 doesn't match bign. bummer.\n");
    fatalexit(kExitMessage);
  }
  // Each column's cluster from the ID tables (else from its records); a column's place within its
  // cluster in the order of the column table, so that a table not grouped by cluster is fitted
  // all the same. A column that neither names a cluster nor has records stands in the first
  // cluster (it meets no data).
  colcluster.assign(sz(C), -1);
  if (mdm.numericids) {
    std::map<double, int> at;
    for (size_t k = 0; k < design.clusids.nums.size(); ++k) at.emplace(design.clusids.nums[k], static_cast<int>(k));
    for (size_t c = 0; c < design.colclusids.nums.size() && c < sz(C); ++c) {
      const auto f = at.find(design.colclusids.nums[c]);
      if (f != at.end()) colcluster[c] = f->second;
    }
  } else {
    std::map<std::string, int> at;
    for (size_t k = 0; k < design.clusids.text.size(); ++k) at.emplace(design.clusids.text[k], static_cast<int>(k));
    for (size_t c = 0; c < design.colclusids.text.size() && c < sz(C); ++c) {
      const auto f = at.find(design.colclusids.text[c]);
      if (f != at.end()) colcluster[c] = f->second;
    }
  }
  for (const RowData& r : rows)
    for (int i = 0; i < r.nr; ++i)
      if (colcluster[sz(r.cols[sz(i)])] < 0) colcluster[sz(r.cols[sz(i)])] = r.clus[sz(i)];
  ncols.assign(sz(K), 0);
  colpos.assign(sz(C), 0);
  for (long c = 0; c < C; ++c) {
    if (colcluster[sz(c)] < 0) colcluster[sz(c)] = 0;
    colpos[sz(c)] = ncols[sz(colcluster[sz(c)])]++;
  }
  // The row lies in the cluster of its columns; a row that meets two clusters does not fit this
  // design (a damaged file: the design flag says otherwise).
  for (const RowData& r : rows)
    for (int i = 0; i < r.nr; ++i)
      if (colcluster[sz(r.cols[sz(i)])] != colcluster[sz(r.cols[0])])
        listedfail("A row has records in columns of more than one cluster: the MDM file does not hold the design "
                   "(row by column) within clusters.\n");
}

// The statistics of the iterations from the rows in memory: the outcome as read, or the working
// outcome of a non-linear model; every record scaled by the square roots of its working weight
// and of its level-1 weight, the row design divided by the square root of the row's weight and
// the column and cluster designs by that of the cluster's weight.
void WithinFit::buildstats(bool working) {
  withinsetup(d, p, qr, qc, qs, ncols, options.ZStructure == 2);
  const bool weighted = flags.weighting != 0;
  if (weighted) withinsetup(dw, p, qr, qc, qs, ncols, options.ZStructure == 2);
  const bool l1w = options.l1weightvar > 0 && !weights.level1.empty();
  const bool roww = (options.l1weightvar > 0 || options.rowweightvar > 0) && !weights.row.empty();
  const bool keep = options.resfil1 || options.resrow || options.rescol || options.resclus;
  ResidSource& src = est.resid;
  if (keep) {
    src = ResidSource{};
    // Only the column effects cumulate in this design.
    src.cumcols = options.ZStructure == 2;
    src.colcluster = colcluster;
    src.colnumids = design.colids.nums;
    src.colcharids = design.colids.text;
    src.clusnumids = design.clusids.nums;
    src.cluscharids = design.clusids.text;
    src.coldata = design.coldata;
    src.clusdata = design.clusdata;
    src.colrecords.assign(sz(C), 0);
    src.clusrecords.assign(sz(K), 0);
  }
  const int oc = options.outcomevar;
  long rec = 0, g = 0, count = 0;
  for (const RowData& r : rows) {
    if ((count++ & 255) == 0) checkinterrupt();
    const size_t n = sz(r.nr);
    Vec X(n * sz(p)), Zr(n * sz(qr)), Zc(n * sz(qc)), Zs(n * sz(qs)), y(n), m(n, 1.0);
    // The working outcome z is the outcome of the working layout.
    for (size_t i = 0; i < n; ++i) y[i] = oc >= 1 ? r.records[i * sz(n1) + sz(oc - 1)] : 0.0;
    design.colindex = r.cols;
    design.clusindex = r.clus;
    const bool scaled = working || l1w;
    if (scaled)
      for (size_t i = 0; i < n; ++i) {
        if (working) m[i] *= std::sqrt(r.records[i * sz(n1) + kWorkWeight]);
        if (l1w) m[i] *= std::sqrt(weights.level1[sz(rec) + i]);
      }
    designrow(t, r.nr, n1, r.records.data(), r.rowvalues.data(), scaled ? m.data() : nullptr, X.data(), Zr.data(),
              Zc.data(), Zs.data());
    // The residual files read the unscaled design rows and outcome.
    if (keep) {
      if (mdm.numericids) src.rownumids.push_back(r.id.num);
      else src.rowcharids.emplace_back(r.id.text, 12);
      src.rowdata.insert(src.rowdata.end(), r.rowvalues.begin(), r.rowvalues.end());
      src.rowrecords.push_back(r.nr);
      src.reccol.insert(src.reccol.end(), r.cols.begin(), r.cols.end());
      src.recclus.insert(src.recclus.end(), r.clus.begin(), r.clus.end());
      src.recvalues.insert(src.recvalues.end(), r.records.begin(), r.records.end());
      src.recoutcome.insert(src.recoutcome.end(), y.begin(), y.end());
      if (scaled) {
        Vec X0(n * sz(p)), Zr0(n * sz(qr)), Zc0(n * sz(qc)), Zs0(n * sz(qs));
        designrow(t, r.nr, n1, r.records.data(), r.rowvalues.data(), nullptr, X0.data(), Zr0.data(), Zc0.data(),
                  Zs0.data());
        src.recx.insert(src.recx.end(), X0.begin(), X0.end());
        src.reczr.insert(src.reczr.end(), Zr0.begin(), Zr0.end());
        src.reczc.insert(src.reczc.end(), Zc0.begin(), Zc0.end());
        src.reczs.insert(src.reczs.end(), Zs0.begin(), Zs0.end());
      } else {
        src.recx.insert(src.recx.end(), X.begin(), X.end());
        src.reczr.insert(src.reczr.end(), Zr.begin(), Zr.end());
        src.reczc.insert(src.reczc.end(), Zc.begin(), Zc.end());
        src.reczs.insert(src.reczs.end(), Zs.begin(), Zs.end());
      }
      for (int c : r.cols) src.colrecords[sz(c)] += 1;
      for (int k : r.clus) src.clusrecords[sz(k)] += 1;
    }
    for (size_t i = 0; i < n; ++i) y[i] *= m[i];
    const int cluster = r.nr > 0 ? colcluster[sz(r.cols[0])] : 0;
    if (weighted && r.nr > 0) {
      if (roww && sz(g) < weights.row.size()) {
        const double sr = std::sqrt(weights.row[sz(g)]);
        for (double& v : Zr) v /= sr;
      }
      const double sk = std::sqrt(weights.cluster[sz(cluster)]);
      for (double& v : Zc) v /= sk;
      for (double& v : Zs) v /= sk;
    }
    std::vector<int> pos(n);
    for (size_t i = 0; i < n; ++i) pos[i] = colpos[sz(r.cols[i])];
    withinaddrow(d, cluster, r.nr, pos.data(), X.data(), Zr.data(), Zc.data(), Zs.data(), y.data());
    if (weighted) {
      // Each record's terms once more multiplied by its level-1 weight.
      for (size_t i = 0; i < n; ++i) {
        const double s = l1w ? std::sqrt(weights.level1[sz(rec) + i]) : 1.0;
        y[i] *= s;
        for (int j = 0; j < p; ++j) X[i * sz(p) + sz(j)] *= s;
        for (int j = 0; j < qr; ++j) Zr[i * sz(qr) + sz(j)] *= s;
        for (int j = 0; j < qc; ++j) Zc[i * sz(qc) + sz(j)] *= s;
        for (int j = 0; j < qs; ++j) Zs[i * sz(qs) + sz(j)] *= s;
      }
      withinaddrow(dw, cluster, r.nr, pos.data(), X.data(), Zr.data(), Zc.data(), Zs.data(), y.data());
    }
    rec += r.nr;
    if (r.nr > 0) ++g;
  }
  sizes.N = d.N;
}

// Ordinary least squares to start from, and the degrees of freedom of the fixed effects.
void WithinFit::olsstart() {
  double cond = 1e36;
  est.GammaCov.assign(sz(p) * sz(p), 0.0);
  Vec xx(d.xx), work(sz(std::max(3, p * (p + 1) / 2)));
  if (badcovmat(p, xx.data(), &cond, p) || syminvdet(p, d.xx.data(), est.GammaCov.data(), work.data(), p, p) != 0)
    fatalexit(kExitFixedSingular);
  est.Gammas.assign(sz(p), 0.0);
  for (int i = 0; i < p; ++i)
    for (int j = 0; j < p; ++j) est.Gammas[sz(i)] += est.GammaCov[sz(i + j * p)] * d.xy[sz(j)];
  est.df.assign(sz(2 * p), 0);
  fixeddf(est.df.data());
}

Vec WithinFit::thetavec() const {
  Vec th = est.Gammas;
  th.insert(th.end(), est.Tau.begin(), est.Tau.end());
  th.insert(th.end(), est.Delta1.begin(), est.Delta1.end());
  th.insert(th.end(), est.Delta2.begin(), est.Delta2.end());
  if (s2est) th.push_back(est.Sigma2);
  return th;
}

void WithinFit::resultsblock(em::Loop& loop) {
  FILE* fp = outfile;
  resultsheading(pql, macro, listpos, loop.t);
  if (!pql && (stopflag != 0 || loop.t == loop.limit)) {
    if (loop.why == em::Stop::keyboard) {
      std::fputs(" Iterations terminated prematurely from the keyboard.", fp);
      outnewline(fp);
      outnewline(fp);
    } else if (loop.why == em::Stop::converged) {
      if (!htmlmode) std::fputs("\n", fp);
      std::fputs("Iterations stopped due to small change in likelihood function\n", fp);
      outnewline(fp);
      outnewline(fp);
    } else {
      std::fputs(htmlmode ? "<b>" : "\n", fp);
      std::fputs("WARNING: the iterations were stopped prior to convergence.", fp);
      outnewline(fp);
      std::fputs("You may want to re-run the analysis with a higher number of iterations.", fp);
      std::fputs(htmlmode ? "</b><br>\n" : "\n", fp);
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

em::Stop WithinFit::iterate() {
  installiterbreak();
  stopflag = 0;
  itlimit = options.numit > 0 ? options.numit : 100;
  gen.reset();
  const int diag[3] = {options.diagonalizetau, options.diagonalizedelta1, options.diagonalizedelta2};
  em::CrossStep c;
  bindcrossstep(c, gen, qr, qc, qs);
  c.accel = options.accel > 0 ? options.accel : 0;
  c.s2est = s2est;
  c.plain = [&](bool) {
    if (!(est.Sigma2 > 0.0)) fatalexit(kExitCovComp);
    gen.moveon();
  };
  c.step = [&] {
    withiniteration(d, e, !s2est, diag);
    return est.LogLik;
  };
  c.theta = [&] { return thetavec(); };
  c.refused = [&](const std::vector<bool>& ok, double L) {
    const int orders[3] = {qr, qc, qs};
    const Vec* mats[3] = {&est.Tau, &est.Delta1, &est.Delta2};
    const char* names[3] = {"Tau", "Delta1", "Delta2"};
    for (int k = 0; k < 3; ++k) {
      Vec iv(sz(orders[k]) * sz(orders[k])), work(sz(std::max(3, orders[k] * (orders[k] + 1) / 2)));
      if (syminvdet(orders[k], mats[k]->data(), iv.data(), work.data(), orders[k], orders[k]) != 0)
        fatalexit(kExitNotInvertible, names[k]);
    }
    for (int k = 0; k < 3; ++k)
      if (!ok[sz(k)]) {
        if (badcorr(orders[k], mats[k]->data(), orders[k]))
          reports().printtaucorr(k + 1, orders[k], mats[k]->data(), orders[k]);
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

// The column effects and their posterior blocks in the order of the MDM column table.
void WithinFit::effectsinmdmorder() {
  const size_t QC = sz(qc) * sz(qc);
  Vec eff(sz(C) * sz(qc)), pv(sz(C) * QC);
  for (long c = 0; c < C; ++c) {
    const long at = d.clusters[sz(colcluster[sz(c)])].firstcol + colpos[sz(c)];
    std::copy_n(est.ColEffects.begin() + static_cast<long>(sz(at) * sz(qc)), qc, eff.begin() + static_cast<long>(sz(c) * sz(qc)));
    std::copy_n(est.ColPostVar.begin() + static_cast<long>(sz(at) * QC), QC, pv.begin() + static_cast<long>(sz(c) * QC));
  }
  est.ColEffects.swap(eff);
  est.ColPostVar.swap(pv);
}

void WithinFit::results() {
  if (flags.weighting) {
    // The sandwich of a weighted run, in absolute units, in place of Sigma2 GammaCov.
    std::vector<double> wr(d.rows.size(), 1.0);
    size_t g = 0;
    for (size_t r = 0; r < d.rows.size(); ++r)
      if (d.rows[r].records > 0) {
        if (g < weights.row.size()) wr[r] = weights.row[g];
        ++g;
      }
    const Vec wc = weightedcov(d, dw, e, wr, weights.cluster);
    reports().printoutcome(1, est.df.data(), wc.data(), 1.0);
    if (pql && macro > 1) reports().printfixedeffects(est.df.data(), wc.data(), 1.0);
  } else {
    reports().printoutcome(1, est.df.data(), est.GammaCov.data(), est.Sigma2);
    if (pql && macro > 1)
      reports().printfixedeffects(est.df.data(), est.GammaCov.data(), est.Sigma2);
  }
  if (!options.startvalsname.empty()) writestartvals();
  if (seen.nhypothlines) {
    Vec cov(est.GammaCov);
    for (double& v : cov) v *= est.Sigma2;
    reports().glht(cov.data());
  }
  // Robust standard errors with the clusters as units (not for the linear fit that starts a
  // non-linear run).
  if (!pql || macro > 1) {
    std::vector<RobustCluster> clusters(sz(K));
    std::vector<long> colstart(sz(K));
    for (long l = 0; l < K; ++l) {
      const WithinCluster& k = d.clusters[sz(l)];
      clusters[sz(l)] = {k.xy, k.xx, k.zcx, k.xzs, Vec(sz(p), 0.0)};
      colstart[sz(l)] = k.firstcol;
    }
    for (size_t r = 0; r < d.rows.size(); ++r) {
      const WithinRow& w = d.rows[r];
      Vec& s = clusters[sz(w.cluster)].xzrb;
      const double* b = est.RowEffects.data() + r * sz(qr);
      for (int a = 0; a < qr; ++a)
        for (int j = 0; j < p; ++j) s[sz(j)] += w.xz[sz(j + a * p)] * b[a];
    }
    const Vec robust = robustcov(p, est.Gammas.data(), est.GammaCov.data(), clusters, qc, est.ColEffects.data(),
                                 colstart, qs, est.ClusEffects.data());
    robustse(robust, est.df.data(), K);
  }
  if (options.computechisquares) {
    const WithinChisq c = withinchisq(d, e);
    std::vector<int> colcount(sz(qc), 0), cluscount(sz(qs), 0), rowcount(sz(qr), 0), colextra(sz(qc), 0);
    countterms(colcount.data(), cluscount.data(), rowcount.data(), colextra.data());
    reportwithinchisq(d, c, rowcount.data(), colcount.data(), cluscount.data());
  }
  if (!pql) {
    const long nparams = p + qr * (qr + 1) / 2 + qc * (qc + 1) / 2 + qs * (qs + 1) / 2 + (s2est ? 1 : 0);
    printmodelfit(est.LogLik, nparams, options.deviance, options.df);
  }
  effectsinmdmorder();
}

// The working data of every record from the current fit (column effects in the order of the MDM
// column table), and the estimates kept for the next macro iteration. first: the fit just ended
// was the linear one; the records then change to the working layout.
void WithinFit::pqlworkstep(bool first, bool justafterlinear) {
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
  for (RowData& row : rows) {
    if ((r & 255) == 0) checkinterrupt();
    const size_t n = sz(row.nr);
    design.colindex = row.cols;
    design.clusindex = row.clus;
    Vec X(n * sz(p)), Zr(n * sz(qr)), Zc(n * sz(qc)), Zs(n * sz(qs));
    designrow(t, row.nr, n1, row.records.data(), row.rowvalues.data(), nullptr, X.data(), Zr.data(), Zc.data(), Zs.data());
    const double* b = est.RowEffects.data() + r * qr;
    if (first) newrec.assign(n * sz(wn1), 0.0);
    double colpart = 0.0;  // the column effects that reach this record
    for (size_t i = 0; i < n; ++i) {
      double* rec = row.records.data() + i * sz(n1);
      const double y = first ? (oc >= 1 ? rec[oc - 1] : 0.0) : rec[kWorkOutcome];
      double own = 0.0;
      for (int a = 0; a < qc; ++a) own += Zc[i * sz(qc) + sz(a)] * est.ColEffects[sz(row.cols[i] * qc + a)];
      colpart = cumulative ? colpart + own : own;
      double eta = colpart;
      for (int j = 0; j < p; ++j) eta += X[i * sz(p) + sz(j)] * est.Gammas[sz(j)];
      for (int a = 0; a < qr; ++a) eta += Zr[i * sz(qr) + sz(a)] * b[a];
      for (int a = 0; a < qs; ++a) eta += Zs[i * sz(qs) + sz(a)] * est.ClusEffects[sz(row.clus[i] * qs + a)];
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

void WithinFit::runlinear() {
  buildstats(false);
  olsstart();
  s2est = options.fixsigma2 == 0.0;
  if (!options.startvalsname.empty() && startvalsexist(options.startvalsname)) readstartvals();
  else startvalswithin(d, ybar);
  if (!s2est) est.Sigma2 = options.fixsigma2;
  iterate();
  results();
}

// Penalized quasi-likelihood: the linear fit of the raw outcome with the level-1 variance of its
// distribution, then fits of the working outcome with its working weights until the estimates
// settle or the macro-iteration limit is reached.
void WithinFit::runpql() {
  int remaining = options.macroit > 0 ? options.macroit : 1;
  bool raised = false, justafterlinear = false;
  double savedfix = options.fixsigma2;
  for (macro = 1;; ++macro) {
    checkinterrupt();
    // The run's count of macro iterations, which the headings of the results read.
    flags.macrocount = macro;
    std::printf("\n                         MACRO ITERATION %d\n\n", macro);
    buildstats(macro > 1);
    olsstart();
    if (macro > 2) est.Gammas = est.SaveGammas;
    if (macro == 1) {
      savedfix = options.fixsigma2;
      if (!options.startvalsname.empty() && startvalsexist(options.startvalsname)) {
        readstartvals();
      } else {
        // The linear fit of the raw outcome has the level-1 variance of the outcome's distribution.
        options.fixsigma2 = pqlvariance(ybar);
        startvalswithin(d, ybar);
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
    if (macro == 1) options.fixsigma2 = savedfix;
    if (!final) pqlworkstep(macro == 1, justafterlinear);
    justafterlinear = macro == 1;
    if (macro == 1) {
      // The linear results stay; every later macro iteration writes its results over those of
      // the one before, from here.
      if (outfile) std::fflush(outfile);
      listpos = listingpos();
    }
    if (final) break;
    --remaining;
  }
}

void WithinFit::run() {
  if (flags.weighting) setweights();
  setup();
  datapass();
  const int oc = options.outcomevar;
  ybar = oc >= 1 && sz(oc - 1) < design.grandmeans.size() ? design.grandmeans[sz(oc - 1)] : 0.0;
  if (pql) runpql();
  else runlinear();
}

}  // namespace

FitResult estwithin(FitReports& observer) {
  const ReportsBinding bind(observer);
  WithinFit fit;
  fit.run();
  return fitresult();
}

}  // namespace zuk3
