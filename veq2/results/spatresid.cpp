// Residual files of the spatial dependence models in the five kinds: free format, SYSTAT command
// file, SAS program, SPSS system file and Stata (release 108) file.
#include "veq2/results/spatresid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/run/interrupt.h"
#include "common/io/outfiles.h"
#include "common/resid/residfile.h"
#include "common/run/runinit.h"
#include "common/io/statfiles.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/model/mdmstate.h"
#include "veq2/results/residfiles.h"
#include "veq2/nonlinear/workdata.h"

namespace veq2 {

namespace {

enum Kind { kFree = veq::kResidFree, kSystat = veq::kResidSystat, kSas = veq::kResidSas, kSpss = veq::kResidSpss, kStata = veq::kResidStata };

// A name without its leading blanks, cut at its first blank.
std::string cut(const veq::VarName13& n) { return veq::residcut(std::string(n.c, strnlen(n.c, 12))); }

// The name of a chosen variable in a column: its first 8 places without blanks.
std::string chosen(const veq::VarName13& n) {
  std::string s = veq::strfmt("%8.8s", n.c), o;
  for (char c : s)
    if (c != ' ') o += c;
  return o;
}

bool keptcoef(int q) { return mia.l2map[static_cast<size_t>(q) * mc.n2p] != -99; }

// The columns of one file: head (ID and the fixed columns), then the blocks of the level.
struct Columns {
  std::vector<std::string> head;
  std::vector<std::vector<std::string>> blocks;  // level 1: L1, L2a; level 2: U_, B_, FV, L2b
};

Columns columns(int kind, int level) {
  Columns c;
  auto l1name = [](int k) {
    bool keptname = flags.pqlmodel && pqlwork.working && static_cast<size_t>(k) < pqlwork.extranames.size();
    return keptname ? pqlwork.extranames[k] : varnames.l1names[mia.l1use[k]];
  };
  auto extra = [&](const veq::VarName13& n) {
    std::string s = chosen(n);
    return kind == kSpss || kind == kStata ? s.substr(0, 8) : s;
  };
  bool binary = kind == kSpss || kind == kStata;
  if (level == 1) {
    c.head = {"L2ID", "L1RESID", "FITVAL", "SIGMA"};
    std::vector<std::string> l1, l2a;
    for (int k = 0; k < mc.nl1res; ++k) l1.push_back(extra(l1name(k)));
    for (int k = 0; k < mc.nl2use; ++k) l2a.push_back(extra(varnames.l2names[mia.l2use[k]]));
    c.blocks = {l1, l2a};
  } else {
    c.head = {binary ? "L2ID" : "ID", "NJ"};
    std::vector<std::string> u, b, fv, l2b;
    auto name = [&](const char* pre, int q) {
      std::string n = cut(mia.coefnames[q]);
      // Without blanks in every kind: an INPUT list would split "FV     X" in two.
      return (pre + n.substr(0, 6)).substr(0, 8);
    };
    for (int a = 0; a < est.f; ++a) u.push_back(name("U_", est.randcoef[a]));
    for (int a = 0; a < est.f; ++a) b.push_back(name("B_", est.randcoef[a]));
    for (int q = 0; q < est.Q; ++q)
      if (keptcoef(q)) fv.push_back(name("FV", q));
    for (int k = 0; k < mc.nl2res; ++k) l2b.push_back(extra(varnames.l2names[mia.l2resuse[k]]));
    c.blocks = {u, b, fv, l2b};
  }
  // Names that repeat an earlier one get a digit (packages refuse repeated names).
  std::vector<std::string> all(c.head);
  for (auto& bl : c.blocks) all.insert(all.end(), bl.begin(), bl.end());
  all = veq::uniquenames(all, binary || kind == kSystat ? 8 : 64);
  size_t k = c.head.size();
  for (auto& bl : c.blocks)
    for (auto& s : bl) s = all[k++];
  return c;
}

// The layout of a file: level 1 as every level-1 file of the program; level 2 the head (ID, NJ),
// U_ and B_ of the random coefficient, the fitted coefficients and the chosen level-2 variables.
veq::ResidLayout layout(int kind, int level) {
  Columns c = columns(kind, level);
  std::vector<std::vector<std::string>> blocks = {c.head};
  blocks.insert(blocks.end(), c.blocks.begin(), c.blocks.end());
  veq::ResidLayout l = residlayout(kind, level == 1 ? 1 : 2, blocks);
  l.statarelease = 108;
  l.text.sasdataset.clear();  // data sets resfil1 and resfil2
  if (level == 1) return l;
  bool chr = !mdmflags.numericids;
  for (size_t b = 1; b <= 3; ++b) {
    veq::ResidBlock& k = l.blocks[b];
    k.textfmt = "%11.5lf";
    k.systatname = "%s,";
    k.sasname = b == 2 ? "%s" : "%s ";
    k.saswidth = "11.5";
    k.slashed = b <= 2;
    k.nameswhenempty = true;
    k.formatwhenempty = true;
  }
  veq::ResidTextHead& h = l.text;
  h = veq::ResidTextHead();
  h.systatinput = std::string("ID") + (chr ? "$" : "") + ",NJ,\n";
  h.systatformat = std::string(chr ? "$" : "#") + "12,#5/";
  h.sasinput = "ID NJ \n";
  h.sasformat = std::string(chr ? "$" : "") + "12. 5. ";
  return l;
}

}  // namespace

void writespatresid(const SpatFit& s, int type, const std::vector<double>& l1extra) {
  int kind = settings.resfiltype;
  if (kind != kFree && kind != kSystat && kind != kSas && kind != kSpss && kind != kStata) kind = kSpss;
  const SpatData& d = s.d;
  long J = d.J, N = d.N;
  int F = d.F, n2 = counts.n2;
  std::vector<long> nj(J, 0);
  for (long i = 0; i < N; ++i) ++nj[d.unit[i]];
  long rows2 = 0;
  for (long j = 0; j < J; ++j)
    if (nj[j] > 0) ++rows2;
  // The analysis unit of each MDM unit: IDs and level-2 values follow the analysis units.
  std::vector<long> ana(J, -1);
  for (size_t k = 0; k < est.unitindex.size(); ++k)
    if (est.unitindex[k] >= 0 && est.unitindex[k] < J) ana[est.unitindex[k]] = static_cast<long>(k);
  veq::ResidFile o1, o2;
  if (settings.resfil1) o1 = veq::openresidfile(settings.resfil1name, layout(kind, 1), N);
  if (settings.resfil2) o2 = veq::openresidfile(settings.resfil2name, layout(kind, 2), rows2);
  auto cells = [](const std::vector<double>& v) {
    std::vector<veq::ResidCell> c;
    for (double x : v) c.push_back(veq::residvalue(x));
    return c;
  };
  if (o1.fp) {
    // FITVAL = X gamma, with the random part Z u-hat for the type-1 engine.
    double sigma = std::sqrt(s.sigma2);
    int E1 = mc.nl1res;
    for (long i = 0; i < N; ++i) {
      if (i % 4096 == 0) veq::checkinterrupt();
      long jm = d.unit[i];
      double fit = 0.0;
      for (int c = 0; c < F; ++c) fit += d.X[static_cast<size_t>(i) * F + c] * s.gamma[c];
      if (type == 1) fit += d.z[i] * s.uhat[jm];
      long k = ana[jm];
      std::vector<double> x1(l1extra.begin() + static_cast<long>(i) * E1, l1extra.begin() + static_cast<long>(i + 1) * E1), x2;
      for (int e = 0; e < mc.nl2use; ++e) x2.push_back(l2.l2data[static_cast<size_t>(k) * n2 + mia.l2use[e] - 1]);
      veq::ResidRecord r = residrecord(k);
      r.blocks = {cells({d.y[i] - fit, fit, sigma}), cells(x1), cells(x2)};
      veq::writeresidrecord(o1, r);
    }
  }
  if (o2.fp) {
    int Q = est.Q;
    std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      if (nj[j] == 0 || ana[j] < 0) continue;  // a unit without records gets no row
      // v-hat_j = u-hat_j - rho sum_k W_jk u-hat_k.
      double wu = 0.0;
      for (long k = 0; k < J; ++k) wu += s.W[static_cast<size_t>(j) * J + k] * s.uhat[k];
      std::vector<double> v = {s.uhat[j] - s.rho * wu}, u = {s.uhat[j]}, fv, x;
      designrow(F, Q, ana[j], full.data(), W.data());
      for (int q = 0; q < Q; ++q) {
        if (!keptcoef(q)) continue;
        double t = 0.0;
        for (int c = 0; c < F; ++c) t += W[c + static_cast<size_t>(q) * F] * s.gamma[c];
        fv.push_back(t);
      }
      for (int e = 0; e < mc.nl2res; ++e) x.push_back(l2.l2data[static_cast<size_t>(ana[j]) * n2 + mia.l2resuse[e] - 1]);
      veq::ResidRecord r = residrecord(ana[j]);
      r.count = nj[j];
      r.blocks = {{}, cells(v), cells(u), cells(fv), cells(x)};
      veq::writeresidrecord(o2, r);
    }
  }
  veq::closeresidfile(o1);
  veq::closeresidfile(o2);
}

}  // namespace veq2
