#include "veq3/results/catresults.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/report/output.h"
#include "veq3/nonlinear/catwork.h"
#include "veq3/estimation/design.h"
#include "veq3/estimation/pql.h"
#include "veq3/model/estimstate.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"
#include "veq3/results/graph3.h"
#include "veq3/results/reports.h"
#include "veq3/results/resultfiles.h"
#include "veq3/model/family.h"

namespace veq3 {

using veq::missingval;

namespace {

bool multinomialrun() { return outcomefamily().kind == veq::FamilyKind::multinomial; }

// Category number (from 1) of level-1 coefficient c in a multinomial run, 0 otherwise.
int catof(int c) {
  if (!multinomialrun() || static_cast<size_t>(c) >= terms.coefset.size()) return 0;
  return terms.coefset[static_cast<size_t>(c)] + 1;
}

// The W' fixed flags of the graph file: one category's level-1 coefficients in a multinomial
// run, the coefficients other than the thresholds in an ordinal run.
std::vector<int> graphl1flags(const ResidModel3& m) {
  std::vector<int> f;
  for (const auto& c : m.coefs1) {
    if (multinomialrun() && c.cat != 1) continue;
    if (!multinomialrun() && c.name.find("THOLD") != std::string::npos) continue;
    f.push_back(c.fixed);
  }
  return f;
}

// The level-1 variables chosen for RESFIL1 that are columns of the MDM file: the thresholds of
// an ordinal model stand in the level-1 name list but hold no data.
std::vector<int> chosenl1() {
  std::vector<int> v;
  for (int k : derived.res1l1)
    if (k >= 1 && k <= counts.n1) v.push_back(k);
  return v;
}

}  // namespace

ResidModel3 catresidmodel() {
  ResidModel3 m = residmodel();
  m.ncat = settings.ncat;
  m.multinomial = multinomialrun() ? 1 : 0;
  m.catnames = derived.catlabels;
  for (size_t c = 0; c < m.coefs1.size(); ++c) m.coefs1[c].cat = catof(static_cast<int>(c));
  for (size_t i = 0; i < m.pis.size() && i < terms.rand1.size(); ++i) m.pis[i].cat = catof(terms.rand1[i]);
  for (size_t t = 0; t < m.coefs2.size() && t < terms.termcoef.size(); ++t)
    m.coefs2[t].cat = catof(terms.termcoef[t]);
  for (size_t i = 0; i < m.betas.size() && i < terms.rand2.size(); ++i)
    m.betas[i].cat = catof(terms.termcoef[static_cast<size_t>(terms.rand2[i])]);
  if (!m.groups[0].empty()) m.groups[0][0] = chosenl1();
  // The working model of every pass holds the level-1 variance at 1.
  m.sigma2 = 1.0;
  return m;
}

std::vector<Level3UnitData> catunits(bool records) {
  std::vector<Level3UnitData> units = collectunits(false);
  // The kept level-3 units are those of the MDM table with records: their designs and level-3
  // values come from their own table rows.
  const int n3 = counts.n3, F = terms.F, Q0 = terms.Q0;
  size_t k = 0;
  for (size_t kt = 0; kt < catwork.l3count.size() && k < units.size(); ++kt) {
    if (catwork.l3count[kt] == 0) continue;
    Level3UnitData& u = units[k++];
    u.W.assign(static_cast<size_t>(Q0) * F, 0.0);
    designrow3(static_cast<int>(kt), u.W.data());
    u.l3values.clear();
    if ((kt + 1) * n3 <= mdm.l3data.size())
      u.l3values.assign(mdm.l3data.begin() + static_cast<long>(kt) * n3, mdm.l3data.begin() + static_cast<long>(kt + 1) * n3);
  }
  if (!records) return units;

  // The working data of the last pass: per record its indicators and fitted probabilities.
  const int A = catwork.A, nx = catwork.nx;
  FILE* in = veq::openfile(veq::usetempname(veq::workname1), "rb");
  for (size_t i = 0; i < catwork.l3count.size(); ++i)
    if (veq::get_i32(in) != catwork.l3count[i]) veq::fatalexit(veq::kExitEof);
  // The level-1 variables chosen for RESFIL1 take their MDM values.
  const std::vector<int> chosen1 = chosenl1();
  std::vector<GraphMdmBlock3> blocks;
  if (!chosen1.empty()) blocks = readblocks();
  size_t b = 0;
  CategoryRecord rec;
  long j = 0;
  for (Level3UnitData& u : units)
    for (Level2UnitData& d : u.units) {
      veq::checkinterrupt();
      const int n = static_cast<size_t>(j) < catwork.l2count.size() ? catwork.l2count[static_cast<size_t>(j)] : -1;
      if (n != d.count) veq::fatalexit(veq::kExitEof, "The working data do not match the analysis.");
      ++j;
      d.l1cat.clear();
      for (int i = 0; i < n; ++i) {
        readcatrecord(in, A, nx, rec);
        d.l1cat.insert(d.l1cat.end(), rec.ystar.begin(), rec.ystar.end());
        d.l1cat.insert(d.l1cat.end(), rec.p.begin(), rec.p.end());
      }
      if (chosen1.empty()) continue;
      // The next MDM unit with records left after deletion is this one.
      std::vector<double> kept;
      while (b < blocks.size() && (kept = keptof(blocks[b++])).empty()) {
      }
      const int n1 = counts.n1;
      if (static_cast<long>(kept.size()) != static_cast<long>(n) * n1)
        veq::fatalexit(veq::kExitEof, "The level-1 records of a level-2 unit do not match the analysis.");
      for (int i = 0; i < n; ++i)
        for (int v : chosen1)
          d.l1chosen.push_back(v >= 1 && v <= n1 ? kept[static_cast<size_t>(i) * n1 + (v - 1)] : missingval);
    }
  std::fclose(in);
  return units;
}

void writecatresidfiles() {
  if (!settings.resfil1 && !settings.resfil2 && !settings.resfil3) return;
  const ResidFiles3 files = residfilesettings();
  const std::vector<Level3UnitData> units = catunits(settings.resfil1 != 0);
  writeresidfiles3(catresidmodel(), files, units);
}

void writecatgraphfile() {
  if (settings.graphname.empty()) return;
  const std::vector<Level3UnitData> units = catunits(false);
  const std::vector<GraphMdmBlock3> blocks = readblocks();
  const ResidModel3 m = catresidmodel();
  GraphInput3 in;
  in.categories = 1;
  in.gamma = est.gammas;
  in.q1 = terms.P;
  in.q2 = terms.Q;
  in.sigma2 = 1.0;
  in.units = &units;
  in.l1flags = graphl1flags(m);
  for (const auto& c : m.coefs2) in.l2flags.push_back(c.fixed);
  // The predictors of the three levels: the level-1 columns of the working data, the level-2
  // variables of any category's level-2 equations, the level-3 variables of any fixed effect.
  const int n1 = counts.n1, n2 = counts.n2, n3 = counts.n3;
  GraphSelection3 sel;
  sel.l1cols = catwork.xslots;
  sel.l1cent.assign(n1, 0);
  sel.l1used.assign(n1, 0);
  sel.l1grand = mdm.grandmeans[0];
  for (int v = 1; v <= n1; ++v) {
    if (static_cast<size_t>(v) < model.l1cent.size()) sel.l1cent[v - 1] = model.l1cent[static_cast<size_t>(v)];
    if (static_cast<size_t>(v - 1) < model.l1delete.size()) sel.l1used[v - 1] = model.l1delete[static_cast<size_t>(v - 1)] != 0;
  }
  sel.deletenow = mdm.missingflag && mdm.deletenow == 0;
  std::vector<int> used2(n2 + 1, 0), used3(n3 + 1, 0);
  for (int t = 0; t < terms.Q0; ++t) used2[static_cast<size_t>(terms.termpred[static_cast<size_t>(t)])] = 1;
  for (int g = 0; g < terms.G; ++g) used3[static_cast<size_t>(terms.allpred[static_cast<size_t>(g)])] = 1;
  for (int v = 1; v <= n2; ++v)
    if (used2[static_cast<size_t>(v)]) sel.l2cols.push_back(v);
  sel.l2cent.assign(n2, 0);
  for (int v = 1; v <= n2; ++v)
    if (static_cast<size_t>(v) < model.l2cent.size()) sel.l2cent[v - 1] = model.l2cent[static_cast<size_t>(v)];
  sel.l2grand = mdm.grandmeans[1];
  sel.N2 = counts.N2;
  for (int c : sel.l1cols) in.blocks[0].push_back(GraphVariable3{mdm.names[0][static_cast<size_t>(c)], {}, 0});
  for (int v : sel.l2cols) in.blocks[1].push_back(GraphVariable3{mdm.names[1][static_cast<size_t>(v)], {}, 0});
  graphcollect3(blocks, sel, in.blocks[0], in.blocks[1]);
  for (int v = 1; v <= n3; ++v) {
    if (!used3[static_cast<size_t>(v)]) continue;
    GraphVariable3 x{mdm.names[2][static_cast<size_t>(v)], {}, 0};
    for (int k = 0; k < counts.N3 && static_cast<size_t>(k) * n3 + (v - 1) < mdm.l3data.size(); ++k)
      x.values.push_back(mdm.l3data[static_cast<size_t>(k) * n3 + (v - 1)]);
    in.blocks[2].push_back(std::move(x));
  }
  writegraphfile3(settings.graphname, in);
}

// The variance-covariance files of the pass that ended the run (the unit-specific estimates;
// sigma2 is 1) and their note in the listing. The note names only the files written.
void catvcvfiles() {
  const int F = terms.F;
  const bool append = settings.printvcv == 2;
  if (terms.P > 0) writetauvc(append);
  writegamvc("gamvcus.dat", est.gamcov, append);
  const bool robust = est.robcov.size() == static_cast<size_t>(F) * F && est.robcov[0] != missingval;
  if (robust) writegamvc("gamvcr.dat", est.robcov, append);
  FILE* o = veq::outfile;
  if (!o) return;
  veq::outnewline(o);
  if (terms.P > 0) {
    tauvcnote(false);
  }
  gamvcusnote();
  if (robust) {
    gamvcrnote();
  }
  vcvnotetail(F);
}

}  // namespace veq3
