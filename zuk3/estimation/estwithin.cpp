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
#include "common/em/emdriver.h"
#include "common/em/fixtau.h"
#include "common/io/startvalsfile.h"
#include "common/linalg/matcheck.h"
#include "common/report/modelfit.h"
#include "common/report/output.h"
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
#include "zuk3/model/estimstate.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/notation.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

using Vec = std::vector<double>;
using namespace veq;

constexpr double kMissing = -1.0e36;

size_t sz(long v) { return static_cast<size_t>(v); }

// One row of the data as read, after deletion and centring.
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
  WithinEStep e;
  int n1 = 0, p = 0, qr = 0, qc = 0, qs = 0;
  long R = 0, C = 0, K = 0;
  bool s2est = true;
  std::vector<int> colcluster, colpos;  // per MDM column: its cluster and its place in it
  Vec tau1, tau2, d11, d12, d21, d22;
  double s21 = 0.0, s22 = 0.0;
  double Lprev = kMissing;
  em::StopConfirmation confirmation;
  int itlimit = 0;
  int stopflag = 0;

  void setup();
  void datapass();
  Vec thetavec() const;
  void confirm(em::Loop& loop);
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
  // Not yet fitted by this engine: sampling weights, non-linear outcomes and the cumulative
  // Z-structure.
  if (options.l1weightvar || options.rowweightvar || options.clusweightvar)
    listedfail("Weighted analyses of the design (row by column) within clusters are not available in this version.\n");
  if (options.ZStructure == 2)
    listedfail("The cumulative Z-structure of the design (row by column) within clusters is not available in this version.\n");
  if (flags.pqlflag || options.nonlinkind)
    listedfail("Non-linear models of the design (row by column) within clusters are not available in this version.\n");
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

  std::vector<RowData> rows;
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
  std::vector<int> ncols(sz(K), 0);
  colpos.assign(sz(C), 0);
  for (long c = 0; c < C; ++c) {
    if (colcluster[sz(c)] < 0) colcluster[sz(c)] = 0;
    colpos[sz(c)] = ncols[sz(colcluster[sz(c)])]++;
  }
  withinsetup(d, p, qr, qc, qs, ncols);
  // Each row lies in the cluster of its first record.
  const bool keep = options.resfil1 || options.resrow || options.rescol || options.resclus;
  ResidSource& src = est.resid;
  if (keep) {
    src = ResidSource{};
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
  for (const RowData& r : rows) {
    const size_t n = sz(r.nr);
    Vec X(n * sz(p)), Zr(n * sz(qr)), Zc(n * sz(qc)), Zs(n * sz(qs)), y(n);
    for (size_t i = 0; i < n; ++i) y[i] = oc >= 1 ? r.records[i * sz(n1) + sz(oc - 1)] : 0.0;
    design.colindex = r.cols;
    design.clusindex = r.clus;
    designrow(t, r.nr, n1, r.records.data(), r.rowvalues.data(), nullptr, X.data(), Zr.data(), Zc.data(), Zs.data());
    std::vector<int> pos(n);
    for (size_t i = 0; i < n; ++i) pos[i] = colpos[sz(r.cols[i])];
    // The row lies in the cluster of its columns; a row that meets two clusters does not fit
    // this design (a damaged file: the design flag says otherwise).
    const int cluster = r.nr > 0 ? colcluster[sz(r.cols[0])] : 0;
    for (size_t i = 0; i < n; ++i)
      if (colcluster[sz(r.cols[i])] != cluster)
        listedfail("A row has records in columns of more than one cluster: the MDM file does not hold the design "
                   "(row by column) within clusters.\n");
    withinaddrow(d, cluster, r.nr, pos.data(), X.data(), Zr.data(), Zc.data(), Zs.data(), y.data());
    if (keep) {
      if (mdm.numericids) src.rownumids.push_back(r.id.num);
      else src.rowcharids.emplace_back(r.id.text, 12);
      src.rowdata.insert(src.rowdata.end(), r.rowvalues.begin(), r.rowvalues.end());
      src.rowrecords.push_back(r.nr);
      src.reccol.insert(src.reccol.end(), r.cols.begin(), r.cols.end());
      src.recclus.insert(src.recclus.end(), r.clus.begin(), r.clus.end());
      src.recvalues.insert(src.recvalues.end(), r.records.begin(), r.records.end());
      src.recoutcome.insert(src.recoutcome.end(), y.begin(), y.end());
      src.recx.insert(src.recx.end(), X.begin(), X.end());
      src.reczr.insert(src.reczr.end(), Zr.begin(), Zr.end());
      src.reczc.insert(src.reczc.end(), Zc.begin(), Zc.end());
      src.reczs.insert(src.reczs.end(), Zs.begin(), Zs.end());
      for (int c : r.cols) src.colrecords[sz(c)] += 1;
      for (int k : r.clus) src.clusrecords[sz(k)] += 1;
    }
  }
  sizes.N = d.N;
  // Ordinary least squares to start from.
  double cond = 1e36;
  est.GammaCov.assign(sz(p) * sz(p), 0.0);
  Vec work(sz(std::max(3, p * (p + 1) / 2)));
  if (badcovmat(p, d.xx.data(), &cond, p) || syminvdet(p, d.xx.data(), est.GammaCov.data(), work.data(), p, p) != 0)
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

void WithinFit::confirm(em::Loop& loop) {
  const double pct = em::pctchange(loop.L, Lprev);
  if (!em::settled(pct, options.stopval) || loop.t == loop.limit) return;
  // The likelihood has settled; the estimates must have settled too.
  if (!confirmation.confirmed(thetavec())) return;
  stopflag = 1;
  loop.why = em::Stop::converged;
}

void WithinFit::resultsblock(em::Loop& loop) {
  FILE* fp = outfile;
  if (htmlmode) std::fprintf(fp, "<h2>Final Results - iteration %d</h2>\n", loop.t);
  else std::fprintf(fp, "\f******* ITERATION %d *******\n\n", loop.t);
  if (stopflag != 0 || loop.t == loop.limit) {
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
    if (fitreports.printnewtau) fitreports.printnewtau(k + 1, 0, 0, mats[k].q, mats[k].m.data());
    if (fitreports.printtaucorr) fitreports.printtaucorr(k + 1, mats[k].q, mats[k].m.data(), mats[k].q);
  }
}

em::Stop WithinFit::iterate() {
  installiterbreak();
  stopflag = 0;
  itlimit = options.numit > 0 ? options.numit : 100;
  est.LogLik = kMissing;
  Lprev = kMissing;
  confirmation.reset();
  tau1 = tau2 = est.Tau;
  d11 = d12 = est.Delta1;
  d21 = d22 = est.Delta2;
  s21 = s22 = est.Sigma2;
  const int accel = options.accel > 0 ? options.accel : 0;
  const int diag[3] = {options.diagonalizetau, options.diagonalizedelta1, options.diagonalizedelta2};
  em::Loop loop(stopflag, itlimit);
  em::Program prog;
  prog.iterate = [&](em::Loop& l) {
    bool retried = false;
    for (;;) {
      checkinterrupt();
      const Vec th0 = thetavec();
      const Vec tS = est.Tau, d1S = est.Delta1, d2S = est.Delta2, gS = est.Gammas, cS = est.GammaCov;
      const double s2S = est.Sigma2;
      bool accelerated = false;
      if (accel > 0 && l.t % accel == 0 && !retried && l.t >= 3) {
        const double den = s21 - s22;
        double ratio = (!s2est || den == 0.0) ? 0.0 : (est.Sigma2 - s21) / den;
        if (accelstep(&ratio, tau1.data(), tau2.data(), d11.data(), d12.data(), d21.data(), d22.data())) {
          accelerated = true;
          if (s2est) est.Sigma2 = s21 + (est.Sigma2 - s21) / (1.0 - ratio);
          if (!acceptablecov(qr, est.Tau.data()) || !acceptablecov(qc, est.Delta1.data()) ||
              !acceptablecov(qs, est.Delta2.data()) || !(est.Sigma2 > 0.0)) {
            // The extrapolation is refused: back to the matrices and sigma2 it started from.
            est.Tau = tS;
            est.Delta1 = d1S;
            est.Delta2 = d2S;
            est.Sigma2 = s2S;
            accelerated = false;
          }
        }
      }
      if (!accelerated) {
        if (!(est.Sigma2 > 0.0)) fatalexit(kExitCovComp);
        tau2 = tau1;
        d12 = d11;
        d22 = d21;
        tau1 = est.Tau;
        d11 = est.Delta1;
        d21 = est.Delta2;
      }
      const Vec thstart = thetavec();
      const double Lold = est.LogLik;
      withiniteration(d, e, !s2est, diag);
      const double L = est.LogLik;
      const bool okt = acceptablecov(qr, est.Tau.data()), ok1 = acceptablecov(qc, est.Delta1.data()),
                 ok2 = acceptablecov(qs, est.Delta2.data());
      const bool ok = okt && ok1 && ok2 && est.Sigma2 > 0.0 && std::isfinite(L);
      if (ok && (Lold == kMissing || L >= Lold)) {
        est.LogLik = L;
      } else if (accelerated) {
        // A rejected extrapolation: every estimate, sigma2 included, back to where it started,
        // and the iteration again as a plain step.
        est.Tau = tS;
        est.Delta1 = d1S;
        est.Delta2 = d2S;
        est.Sigma2 = s2S;
        est.Gammas = gS;
        est.GammaCov = cS;
        est.LogLik = Lold;
        retried = true;
        continue;
      } else {
        const int orders[3] = {qr, qc, qs};
        const Vec* mats[3] = {&est.Tau, &est.Delta1, &est.Delta2};
        const char* names[3] = {"Tau", "Delta1", "Delta2"};
        for (int k = 0; k < 3; ++k) {
          Vec iv(sz(orders[k]) * sz(orders[k])), work(sz(std::max(3, orders[k] * (orders[k] + 1) / 2)));
          if (syminvdet(orders[k], mats[k]->data(), iv.data(), work.data(), orders[k], orders[k]) != 0)
            fatalexit(kExitNotInvertible, names[k]);
        }
        const bool oks[3] = {okt, ok1, ok2};
        for (int k = 0; k < 3; ++k)
          if (!oks[k]) {
            if (badcorr(orders[k], mats[k]->data(), orders[k]) && fitreports.printtaucorr)
              fitreports.printtaucorr(k + 1, orders[k], mats[k]->data(), orders[k]);
            fatalexit(kExitCovComp);
          }
        if (!(est.Sigma2 > 0.0) || !std::isfinite(L)) fatalexit(kExitCovComp);
        est.LogLik = L;
      }
      s22 = s21;
      s21 = s2S;
      confirmation.record(thstart, thetavec(), !accelerated && th0 == thstart);
      Lprev = Lold;
      est.iterations = l.t;
      return est.LogLik;
    }
  };
  prog.converge = [&](em::Loop& l) { confirm(l); };
  prog.askstop = [&](em::Loop& l) {
    askstopiter();
    stopflag = 1;
    l.why = em::Stop::keyboard;
  };
  prog.atlimit = [&](em::Loop& l) {
    if (!stopflag && l.t == l.limit && em::wantmore(options.iterpolicy)) l.limit = em::raiselimit();
  };
  prog.update = [](em::Loop&) {};
  prog.results = [&](em::Loop& l) { resultsblock(l); };
  prog.debug = options.debug != 0;
  prog.fulloutput = options.fulloutput != 0;
  prog.htmlbreak = true;
  prog.limitstops = true;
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
  if (fitreports.printoutcome) fitreports.printoutcome(1, est.df.data(), est.GammaCov.data(), est.Sigma2);
  if (!options.startvalsname.empty()) writestartvals();
  if (seen.nhypothlines && fitreports.glht) {
    Vec cov(est.GammaCov);
    for (double& v : cov) v *= est.Sigma2;
    fitreports.glht(cov.data());
  }
  // Robust standard errors with the clusters as units.
  {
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
    reportwithinchisq(d, c, rowcount.data(), colcount.data(), cluscount.data(), qc > 0 ? colextra[0] : 0);
  }
  const long nparams = p + qr * (qr + 1) / 2 + qc * (qc + 1) / 2 + qs * (qs + 1) / 2 + (s2est ? 1 : 0);
  printmodelfit(est.LogLik, nparams, options.deviance, options.df);
  effectsinmdmorder();
  if ((options.resfil1 || options.resrow || options.rescol || options.resclus) && fitreports.writeresidfiles)
    fitreports.writeresidfiles();
}

void WithinFit::run() {
  setup();
  datapass();
  s2est = options.fixsigma2 == 0.0;
  if (!options.startvalsname.empty() && startvalsexist(options.startvalsname)) {
    readstartvals();
  } else {
    const int oc = options.outcomevar;
    const double ybar = oc >= 1 && sz(oc - 1) < design.grandmeans.size() ? design.grandmeans[sz(oc - 1)] : 0.0;
    startvalswithin(d, ybar);
  }
  if (!s2est) est.Sigma2 = options.fixsigma2;
  iterate();
  results();
}

}  // namespace

void estwithin() {
  WithinFit fit;
  fit.run();
}

}  // namespace zuk3
