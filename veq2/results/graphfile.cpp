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
#include "common/base/programs.h"
#include "common/io/graphfile.h"
#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/outfiles.h"
#include "common/run/runinit.h"
#include "common/base/version.h"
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
#include "veq2/model/family.h"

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
  if (flags.catmodel && outcomefamily().link() == veq::LinkKind::cumlogit) Q1 = Qt - (flags.ncategories - 2);
  FILE* fp = veq::openoutput(settings.graphname, "wb");
  // Header.
  veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq2).graphtag, F);
  veq::putgraphcounts(fp, mdmflags.mdmtype, N, J);
  // Gamma vectors: unit-specific, Laplace and quadrature copies of non-linear runs (a stage
  // that gave no result is led by missingval), then gamma as it stands.
  const size_t nF = F > 0 ? static_cast<size_t>(F) : 0;
  if (flags.pqlmodel || flags.hetl1var) {
    veq::putgraphvalues(fp, pql.usgamma.empty() ? est.gamma : pql.usgamma, nF);
    // Laplace stages: the estimates of the last stage that gave any (EM-Laplace runs after
    // Laplace-8, which runs after Laplace-6).
    if (emlapres.valid) veq::putgraphvalues(fp, emlapres.gamma, nF);
    else if (lap8res.valid) veq::putgraphvalues(fp, lap8res.gamma, nF);
    else if (lap6res.valid) veq::putgraphvalues(fp, lap6res.gamma, nF);
    else veq::putgraphstage(fp, {}, nF);
    if (agqlast.result && agqlast.gamma.size() == nF) veq::putgraphvalues(fp, agqlast.gamma, nF);
    else veq::putgraphstage(fp, {}, nF);
  }
  veq::putgraphvalues(fp, est.gamma, nF);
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
  std::vector<veq::GraphVariable> l1block;
  for (size_t i = 0; i < l1names.size(); ++i) l1block.push_back({l1names[i], std::move(l1vals[i]), 0});
  veq::putgraphblock(fp, l1block);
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
  std::vector<veq::GraphVariable> l2block;
  for (int w = 1; w <= n2; ++w) {
    if (!mark[w]) continue;
    std::vector<double> v(J);
    for (long j = 0; j < J; ++j) v[j] = l2.l2data[static_cast<size_t>(j) * n2 + w - 1];
    l2block.push_back({varnames.l2names[w], std::move(v), 0});
  }
  veq::putgraphblock(fp, l2block);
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
  std::vector<double> fitted;
  graphl1fitted(fitted);
  veq::putgraphfitted(fp, fitted, N);
  veq::closeoutput(fp);
}

}  // namespace veq2
