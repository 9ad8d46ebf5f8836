#include "veq2/results/graphfile.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/io/binio.h"
#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/outfiles.h"
#include "common/run/runinit.h"
#include "common/run/version.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/pql.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/agq.h"
#include "veq2/nonlinear/emlaplace.h"
#include "veq2/nonlinear/laplace.h"
#include "veq2/results/residfiles.h"

namespace veq2 {

GraphFirstPass graphfirst;

void graphkeepfirstpass() {
  graphfirst.kept = 1;
  graphfirst.n1 = counts.n1;
  graphfirst.deletenow = mdmflags.deletenow;
  graphfirst.l1sel = mia.l1sel;
  graphfirst.l1centre = mia.l1centre;
  graphfirst.l1delbasis = mia.l1delbasis;
  graphfirst.l1names = varnames.l1names;
}

namespace {

void putname(FILE* fp, const veq::VarName13& n) { veq::put_bytes(fp, n.c, 13); }

// One GraphVariableBlock: k, then k names, k means, k SDs and k percentile tables.
void putblock(FILE* fp, const std::vector<veq::VarName13>& names, std::vector<std::vector<double>>& values) {
  int k = static_cast<int>(names.size());
  veq::put_i32(fp, k);
  if (k == 0) return;
  std::vector<double> mean(k), sd(k), table(static_cast<size_t>(k) * 101);
  for (int i = 0; i < k; ++i) {
    std::vector<double>& v = values[i];
    long n = static_cast<long>(v.size());
    graphmeansd(v.data(), n, mean[i], sd[i]);
    if (n > 0) veq::dsort(v.data(), static_cast<int>(n));
    percentiletable(v.data(), n, table.data() + static_cast<size_t>(i) * 101);
  }
  for (const auto& nm : names) putname(fp, nm);
  for (double m : mean) veq::put_f64(fp, m);
  for (double s : sd) veq::put_f64(fp, s);
  for (double t : table) veq::put_f64(fp, t);
}

// The level-1 predictors' values from a fresh pass over the MDM file's unit blocks, with the
// analysis's deletion of missing data and grand-mean centring.
long level1values(const std::vector<int>& vars, std::vector<std::vector<double>>& values) {
  const GraphFirstPass& g = graphfirst;
  int n1 = g.n1;
  FILE* fp = std::fopen(runfiles.mdmname.c_str(), "rb");
  if (!fp) {
    std::perror("");
    std::printf("Unable to open %s for ", runfiles.mdmname.c_str());
    std::printf("reading\n");
    veq::fatalexit(veq::kExitMessage);
  }
  if (std::fseek(fp, mdmflags.dataoffset, SEEK_SET) != 0) {
    std::fclose(fp);
    veq::fatalexit(veq::kExitEof);
  }
  // Deletion set: LEVEL1DELETION: variables, the outcome and the predictors.
  std::vector<int> delset;
  if (g.deletenow == 0) {
    for (int v = 1; v <= n1; ++v) {
      bool in = static_cast<size_t>(v - 1) < g.l1delbasis.size() && g.l1delbasis[v - 1] == 2;
      if (static_cast<size_t>(v) < g.l1sel.size() && g.l1sel[v] != 0) in = true;
      if (in) delset.push_back(v);
    }
  }
  size_t maxn = mdmflags.maxunitsize > 0 ? mdmflags.maxunitsize : 1;
  std::vector<double> means(std::max(n1, 1)), recs(maxn * std::max(n1, 1));
  long P = 0;
  int count = 0;
  while (readunitblockfrom(fp, n1, &count, means.data(), recs.data())) {
    veq::checkinterrupt();
    for (int i = 0; i < count; ++i) {
      const double* r = recs.data() + static_cast<size_t>(i) * n1;
      bool drop = false;
      for (int v : delset)
        if (r[v - 1] == veq::missingval) drop = true;
      if (drop) continue;
      for (size_t k = 0; k < vars.size(); ++k) {
        int v = vars[k];
        double x = r[v - 1];
        // Group-mean centring is shown about the grand mean as well.
        if (static_cast<size_t>(v) < g.l1centre.size() && (g.l1centre[v] == 1 || g.l1centre[v] == 2))
          x -= l2.l1means[v - 1];
        values[k].push_back(x);
      }
      ++P;
    }
  }
  std::fclose(fp);
  return P;
}

}  // namespace

void writegraphfile() {
  if (!graphfirst.kept) graphkeepfirstpass();
  const GraphFirstPass& g = graphfirst;
  int F = est.F, Qt = est.Q, r = est.f;
  long N = est.N, J = est.J;
  int sets = mc.neqsets > 1 ? mc.neqsets : 1;
  int Q1 = Qt / sets;
  // An ordinal or QORVA model's thresholds are not coefficients of the graphs.
  if (flags.catmodel && flags.catkind != 0) Q1 = Qt - (flags.ncategories - 2);
  FILE* fp = veq::openoutput(settings.graphname, "wb");
  // Header.
  veq::put_bytes(fp, "GRVEQ2", 6);
  veq::put_f32(fp, veq::kVersionFloat);
  veq::put_i32(fp, F);
  veq::put_i32(fp, mdmflags.mdmtype);
  veq::put_i32(fp, static_cast<int32_t>(N));
  veq::put_i32(fp, static_cast<int32_t>(J));
  // Gamma vectors: unit-specific, Laplace and quadrature copies of non-linear runs (a stage
  // that gave no result is led by missingval), then gamma as it stands.
  auto putgamma = [&](const std::vector<double>& v) {
    for (int c = 0; c < F; ++c) veq::put_f64(fp, static_cast<size_t>(c) < v.size() ? v[c] : 0.0);
  };
  if (flags.pqlmodel || flags.hetl1var) {
    putgamma(pql.usgamma.empty() ? est.gamma : pql.usgamma);
    std::vector<double> none(F, 0.0);
    if (F > 0) none[0] = veq::missingval;
    // Laplace stages: the EM-Laplace estimates, else those of Laplace-6.
    if (emlapres.valid) putgamma(emlapres.gamma);
    else if (lap6res.valid) putgamma(lap6res.gamma);
    else putgamma(none);
    putgamma(agqlast.result && agqlast.gamma.size() == static_cast<size_t>(F) ? agqlast.gamma : none);
  }
  putgamma(est.gamma);
  // Level-1 block: the predictors of the first pass, in MDM order.
  std::vector<int> l1vars;
  std::vector<veq::VarName13> l1names;
  for (int v = 1; v <= g.n1 && static_cast<size_t>(v) < g.l1sel.size(); ++v)
    if (g.l1sel[v] > 0) {
      l1vars.push_back(v);
      l1names.push_back(g.l1names[v]);
    }
  std::vector<std::vector<double>> l1vals(l1vars.size());
  if (!l1vars.empty()) {
    long P = level1values(l1vars, l1vals);
    if (P != N) std::printf("t0 != t. why?\n");
  }
  putblock(fp, l1names, l1vals);
  // Level-2 block: every level-2 variable of some level-2 equation, in MDM order.
  int n2 = counts.n2, n2p = mc.n2p;
  std::vector<int> mark(n2 + 1, 0);
  for (int q = 0; q < Qt; ++q)
    for (int k = 0; k < n2p; ++k) {
      size_t at = static_cast<size_t>(q) * n2p + k;
      if (at >= mia.l2map.size()) continue;
      int w = mia.l2map[at];
      if (w > 0 && w <= n2) mark[w] = 1;
    }
  std::vector<veq::VarName13> l2names;
  std::vector<std::vector<double>> l2vals;
  for (int w = 1; w <= n2; ++w) {
    if (!mark[w]) continue;
    l2names.push_back(varnames.l2names[w]);
    std::vector<double> v(J);
    for (long j = 0; j < J; ++j) v[j] = l2.l2data[static_cast<size_t>(j) * n2 + w - 1];
    l2vals.push_back(v);
  }
  putblock(fp, l2names, l2vals);
  // Unit data.
  for (int q = 0; q < Q1; ++q) veq::put_i32(fp, static_cast<size_t>(q) < mia.fixedcoef.size() ? mia.fixedcoef[q] : 0);
  std::vector<double> W(static_cast<size_t>(Qt) * F), full(static_cast<size_t>(Qt) * (F + cons.ndropped + 1));
  for (long j = 0; j < J; ++j) {
    veq::checkinterrupt();
    designrow(F, Qt, j, full.data(), W.data());
    for (int q = 0; q < Qt; ++q) {
      double s = 0.0;
      for (int c = 0; c < F; ++c) s += W[c + static_cast<size_t>(q) * F] * est.gamma[c];
      veq::put_f64(fp, s);
    }
  }
  for (long j = 0; j < J; ++j)
    for (int a = 0; a < r; ++a) veq::put_f64(fp, est.u[static_cast<size_t>(j) * r + a]);
  if (r > 0) {
    std::vector<double> ols = olsresiduals();
    for (double x : ols) veq::put_f64(fp, x);
    for (long j = 0; j < J; ++j)
      for (int a = 0; a < r; ++a)
        veq::put_f64(fp, est.D[static_cast<size_t>(j) * r * r + static_cast<size_t>(a) * r + a] * est.sigma2);
    if (!settings.fullml) {
      std::vector<double> pvc = pvcdiagonals();
      for (double x : pvc) veq::put_f64(fp, x);
    }
  }
  // The fitted value of every level-1 record (FITVAL of the level-1 residual file).
  veq::put_i32(fp, static_cast<int32_t>(N));
  std::vector<double> fitted;
  graphl1fitted(fitted);
  for (long i = 0; i < N; ++i) veq::put_f64(fp, static_cast<size_t>(i) < fitted.size() ? fitted[i] : 0.0);
  veq::closeoutput(fp);
}

}  // namespace veq2
