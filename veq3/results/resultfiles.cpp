/*
 * Gathers what a finished estimation left in the shared run state and reshapes it, unit by unit,
 * for the residual-file and graph-file writers. The level-1 records are read back from the MDM
 * file, passed through run-time deletion and centring, and joined to the estimates and stored sums
 * of their unit. A separate step describes the model's coefficients, names and chosen variables,
 * and the writers get both together. The estimates and the level-2 and level-3 stores must be
 * filled beforehand, and the stores must follow the MDM order, because blocks and stored units are
 * matched by position alone.
 */
#include "veq3/results/resultfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/linalg/matrix.h"
#include "common/io/names.h"
#include "common/run/runinit.h"
#include "veq3/estimation/design.h"
#include "veq3/model/estimstate.h"
#include "veq3/estimation/passes.h"
#include "veq3/mdm/mdmfile.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"
#include "veq3/results/graph3.h"
#include "veq3/results/pqlresults.h"

namespace veq3 {

using veq::missingval;

namespace {

// Takes at most 12 characters, drops leading blanks and cuts at the next blank, so "  SES X" gives
// "SES". An all-blank name gives an empty string.
std::string trimname(const veq::VarName13& n) {
  std::string s(n.c, strnlen(n.c, 12));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  s = s.substr(a);
  return s.substr(0, s.find(' '));
}

// Cuts the ID to 12 characters and then at the first NUL, if there is one. Blanks are kept, unlike
// in trimname.
std::string unitid(const std::string& text) {
  std::string s = text.substr(0, std::min<size_t>(text.size(), 12));
  s.resize(strnlen(s.c_str(), s.size()));
  return s;
}


// The records of a block as the analysis used them: run-time deletion (with the unit means
// formed again over the records kept), then group- or grand-mean centring.
std::vector<double> analysisrecords(const GraphMdmBlock3& b) {
  const int n1 = counts.n1;
  std::vector<double> recs = keptof(b);
  // Without level-1 variables the division is skipped and the record count is 0.
  const int n = n1 ? static_cast<int>(recs.size()) / n1 : 0;
  std::vector<double> means = b.means;
  // The means read with the block cover all its records. If 2 and 4 are kept and 9 is deleted, the
  // group mean must be 3, not 5, so that the centred values are -1 and 1. When nothing is kept,
  // the old means stay but are applied to no record.
  if (n != b.m && n > 0) {
    std::vector<int> sel(n1 + 1, 1);
    veq::colmeans(n, n1, recs.data(), sel.data(), means.data());
  }
  for (int v = 1; v <= n1; ++v) {
    // Centring codes are indexed by the 1-based column, while means and records are 0-based. A
    // column past the end of the code list counts as uncentred.
    const int code = static_cast<size_t>(v) < model.l1cent.size() ? model.l1cent[v] : 0;
    if (code != 1 && code != 2) continue;
    const double c = code == 1 ? means[v - 1] : mdm.grandmeans[0][v - 1];
    for (int i = 0; i < n; ++i) recs[static_cast<size_t>(i) * n1 + (v - 1)] -= c;
  }
  return recs;
}

}  // namespace

// The unit blocks of the MDM file as read (records with the unit means), in MDM order.
std::vector<GraphMdmBlock3> readblocks() {
  const int n1 = counts.n1, n2 = counts.n2;
  FILE* fp = runfiles.mdmfile;
  if (!fp) veq::fatalexit(veq::kExitMessage, "The mdm file " + runfiles.mdmname + " is not open.");
  // Going back to the start of the data lets this be called again whatever position an earlier
  // read left.
  std::fseek(fp, mdm.datastart, SEEK_SET);
  // The buffers are sized once for the largest unit and reused for each block; the minimum of 1
  // keeps them non-empty when a level has no variables.
  std::vector<double> means(std::max(1, n1)), recs(static_cast<size_t>(std::max(1, mdm.maxunitsize)) * std::max(1, n1)),
      l2v(std::max(1, n2));
  std::vector<GraphMdmBlock3> blocks;
  UnitId id3, id2;
  int cnt = 0;
  while (readunitblock(n1, &cnt, 1, means.data(), recs.data(), l2v.data(), &id3, &id2)) {
    veq::checkinterrupt();
    GraphMdmBlock3 b;
    b.m = cnt;
    // Copies just the cnt records of this unit, since the rest of the buffer may still hold values
    // of a larger unit read earlier.
    b.records.assign(recs.begin(), recs.begin() + static_cast<long>(cnt) * n1);
    b.means.assign(means.begin(), means.begin() + n1);
    b.l2values.assign(l2v.begin(), l2v.begin() + n2);
    blocks.push_back(std::move(b));
  }
  return blocks;
}

// The records of a block that run-time deletion keeps, as the MDM holds them.
std::vector<double> keptof(const GraphMdmBlock3& b) {
  const int n1 = counts.n1;
  std::vector<double> recs(b.records.begin(), b.records.begin() + static_cast<long>(b.m) * n1);
  const std::vector<int> marks = deletionmarks();
  // The kept records are moved to the front of the array and counted, and the resize drops the
  // rest. With no deletion marks the block is returned whole.
  if (!marks.empty()) recs.resize(static_cast<size_t>(keeprecords(recs.data(), b.m, n1, marks)) * n1);
  return recs;
}

namespace {

// Builds one entry per level-3 unit with its level-2 units nested inside. A null pointer means
// that no level-1 records are wanted, and l1records then stays empty.
std::vector<Level3UnitData> collect(const std::vector<GraphMdmBlock3>* blocks) {
  const int P = terms.P, Q = terms.Q, F = terms.F, P0 = terms.P0, Q0 = terms.Q0;
  const int n2 = counts.n2, n3 = counts.n3;
  const long K = static_cast<long>(l3store.J.size());
  const std::vector<double>& H = posteriorl2();
  const std::vector<double>& Di = posteriorl3();
  const bool records = blocks != nullptr;
  std::vector<Level3UnitData> units(K);
  for (long k = 0; k < K; ++k) {
    veq::checkinterrupt();
    Level3UnitData& u = units[k];
    u.numid = l3store.idnum[k];
    u.charid = unitid(l3store.idtext[k]);
    // The per-unit arrays lie end to end, so unit k owns a slice of fixed length: with Q = 2, unit
    // 3 has elements 6 and 7.
    u.uhat.assign(est.uhat.begin() + k * Q, est.uhat.begin() + (k + 1) * Q);
    u.V.assign(Di.begin() + k * Q * Q, Di.begin() + (k + 1) * Q * Q);
    // The least-squares sums of the unit: Z'Z, Z'X and Z'y over its records.
    u.A.assign(l3store.S.begin() + k * Q * Q, l3store.S.begin() + (k + 1) * Q * Q);
    u.B.assign(l3store.SW.begin() + k * Q * F, l3store.SW.begin() + (k + 1) * Q * F);
    u.c.assign(l3store.s.begin() + k * Q, l3store.s.begin() + (k + 1) * Q);
    // Needs A, B and c of the unit, so it must follow the three assignments above.
    u.ols = leastsquares3(u, est.gammas);
    u.W.assign(static_cast<size_t>(Q0) * F, 0.0);
    designrow3(static_cast<int>(k), u.W.data());
    if (static_cast<size_t>(k + 1) * n3 <= mdm.l3data.size())
      u.l3values.assign(mdm.l3data.begin() + k * n3, mdm.l3data.begin() + (k + 1) * n3);
    // j runs over the whole level-2 store, not within the unit: first 5 with 3 units gives j = 5,
    // 6, 7.
    const int j0 = l3store.first[k];
    for (int j = j0; j < j0 + l3store.J[k]; ++j) {
      Level2UnitData d;
      d.count = l2store.n[j];
      d.numid = l2store.idnum[j];
      d.charid = unitid(l2store.idtext[j]);
      d.rhat.assign(est.rhat.begin() + static_cast<long>(j) * P, est.rhat.begin() + static_cast<long>(j + 1) * P);
      d.M.assign(l2store.cinv(j), l2store.cinv(j) + P * P);
      d.c.assign(l2store.bv(j), l2store.bv(j) + P);
      d.F.assign(static_cast<size_t>(F) * P, 0.0);
      d.G.assign(static_cast<size_t>(Q) * P, 0.0);
      // The store keeps these matrices with i running fastest, and the copies have g or b running
      // fastest. With P = 2 and F = 3, the element i = 1, g = 0 moves from index 1 to index 3.
      for (int i = 0; i < P; ++i) {
        for (int g = 0; g < F; ++g) d.F[g + static_cast<size_t>(i) * F] = l2store.caw(j)[i + g * P];
        for (int b = 0; b < Q; ++b) d.G[b + static_cast<size_t>(i) * Q] = l2store.ca(j)[i + b * P];
      }
      d.P.assign(H.begin() + static_cast<long>(j) * P * P, H.begin() + static_cast<long>(j + 1) * P * P);
      d.l2values.assign(l2store.l2v(j), l2store.l2v(j) + n2);
      d.D.assign(static_cast<size_t>(P0) * Q0, 0.0);
      // Reads the level-2 values copied just above, so that copy has to come first.
      designrow(d.l2values.data(), d.D.data());
      if (records) {
        // Block j belongs to level-2 unit j, so a file that ends early would be read past its last
        // block. The run stops instead.
        if (static_cast<size_t>(j) >= blocks->size())
          veq::fatalexit(veq::kExitEof, "The mdm file " + runfiles.mdmname + " has fewer units than the analysis.");
        d.l1records = analysisrecords((*blocks)[j]);
        // The estimation's count stands: a unit without records in the analysis has none here.
        if (static_cast<long>(d.l1records.size()) != static_cast<long>(d.count) * counts.n1)
          veq::fatalexit(veq::kExitEof, "The level-1 records of a level-2 unit do not match the analysis.");
      }
      u.units.push_back(std::move(d));
    }
  }
  return units;
}

}  // namespace

// Reads the MDM file only when records are asked for. The blocks may go out of scope afterwards
// because collect copies what it uses.
std::vector<Level3UnitData> collectunits(bool records) {
  if (!records) return collect(nullptr);
  const std::vector<GraphMdmBlock3> blocks = readblocks();
  return collect(&blocks);
}

// Describes the model in the writers' terms. The category fields keep their defaults, as they are
// not set here.
ResidModel3 residmodel() {
  ResidModel3 m;
  m.kind = settings.resfiltype;
  m.numericids = mdm.numericids;
  for (int l = 0; l < 3; ++l) m.names[l] = mdm.names[l];
  std::vector<int> israndom1(terms.P0, 0), israndom2(terms.Q0, 0);
  for (int c : terms.rand1) israndom1[c] = 1;
  for (int q : terms.rand2) israndom2[q] = 1;
  auto coefname = [&](int c) {
    const int slot = terms.l1slot[c];
    return static_cast<size_t>(slot) < mdm.names[0].size() ? trimname(mdm.names[0][slot]) : std::string();
  };
  // The notation numbers coefficients from 0 when the level-1 model has an intercept (else
  // from 1), and the terms of a coefficient likewise by its level-2 intercept.
  const int raise1 = terms.hasintercept ? 0 : 1;
  // Turns the running term number t into the pair (p, q). If a coefficient's terms start at 4, t =
  // 5 gives q = 1 when one of its terms is the intercept and q = 2 when none is.
  auto pq = [&](int t, int& p, int& q) {
    const int c = terms.termcoef[t];
    bool has0 = false;
    for (int i = terms.termfirst[c]; i < terms.termfirst[c] + terms.l2nterms[c]; ++i)
      if (terms.termpred[i] == 0) has0 = true;
    p = c + raise1;
    q = t - terms.termfirst[c] + (has0 ? 0 : 1);
  };
  for (int c = 0; c < terms.P0; ++c) {
    ResidModel3::Coef1 x;
    x.name = coefname(c);
    x.col = terms.l1slot[c];
    x.fixed = israndom1[c] ? 0 : 1;
    m.coefs1.push_back(x);
  }
  // Follows the order of rand1, not the coefficient order of the loop above, so that the entries
  // line up with the random effects.
  for (int c : terms.rand1) {
    ResidModel3::Pi x;
    x.name = coefname(c);
    x.l1index = terms.l1slot[c];
    m.pis.push_back(x);
  }
  for (int t = 0; t < terms.Q0; ++t) {
    ResidModel3::Coef2 x;
    pq(t, x.p, x.q);
    x.fixed = israndom2[t] ? 0 : 1;
    m.coefs2.push_back(x);
  }
  for (int t : terms.rand2) {
    ResidModel3::Beta x;
    pq(t, x.p, x.q);
    m.betas.push_back(x);
  }
  m.groups[0] = {derived.res1l1, derived.res1l2, derived.res1l3};
  m.groups[1] = {derived.res2l2, derived.res2l3};
  m.groups[2] = {derived.res3l3};
  m.outcomecol = model.outcome;
  // A nonzero fixed sigma2 takes precedence over the estimate; zero means none was fixed.
  m.sigma2 = settings.fixsigma2 != 0.0 ? settings.fixsigma2 : est.sigma2;
  m.gamma = est.gammas;
  return m;
}

ResidFiles3 residfilesettings() {
  ResidFiles3 files;
  files.on[0] = settings.resfil1;
  files.on[1] = settings.resfil2;
  files.on[2] = settings.resfil3;
  files.name[0] = settings.resfil1name;
  files.name[1] = settings.resfil2name;
  files.name[2] = settings.resfil3name;
  return files;
}

void writeresidfiles() {
  if (!settings.resfil1 && !settings.resfil2 && !settings.resfil3) return;
  const ResidFiles3 files = residfilesettings();
  // The MDM blocks are read once: for the level-1 records and, in a PQL run, for the MDM values
  // of the chosen level-1 variables beside the working outcome of the last pass.
  std::vector<GraphMdmBlock3> blocks;
  // RESFIL2 and RESFIL3 need no level-1 records, so without RESFIL1 the file is not read.
  if (settings.resfil1) blocks = readblocks();
  std::vector<Level3UnitData> units = collect(settings.resfil1 ? &blocks : nullptr);
  if (runflags.pqlrun && settings.resfil1) {
    std::vector<std::vector<double>> raw;
    // These are the kept records before centring, one entry per block in the order of the blocks.
    // The list stays empty when no level-1 variable was chosen.
    if (!derived.res1l1.empty())
      for (const GraphMdmBlock3& b : blocks) raw.push_back(keptof(b));
    // Gets the units in modifiable form, so it has to run before they are written.
    pqlworkingrecords(units, raw, derived.res1l1, model.outcome, counts.n1);
  }
  writeresidfiles3(residmodel(), files, units);
}

void writegraphfile() {
  if (settings.graphname.empty()) return;
  const std::vector<GraphMdmBlock3> blocks = readblocks();
  const std::vector<Level3UnitData> units = collect(&blocks);
  GraphInput3 in;
  in.gamma = est.gammas;
  if (runflags.pqlrun) pqlgraphgammas(in);
  in.q1 = terms.P;
  in.q2 = terms.Q;
  in.sigma2 = settings.fixsigma2 != 0.0 ? settings.fixsigma2 : est.sigma2;
  // Only a pointer is stored, so units must live until writegraphfile3 returns.
  in.units = &units;
  const ResidModel3 m = residmodel();
  for (const auto& c : m.coefs1) in.l1flags.push_back(c.fixed);
  for (const auto& c : m.coefs2) in.l2flags.push_back(c.fixed);
  in.fitted = l1fitted3(m, units);
  // The predictors of the three levels.
  const int n1 = counts.n1, n2 = counts.n2, n3 = counts.n3;
  GraphSelection3 sel;
  // Slot 0 is the intercept, which has no data column and is left out of the predictors.
  for (int c = 0; c < terms.P0; ++c)
    if (terms.l1slot[c] > 0) sel.l1cols.push_back(terms.l1slot[c]);
  sel.l1cent.assign(n1, 0);
  sel.l1used.assign(n1, 0);
  sel.l1grand = mdm.grandmeans[0];
  for (int v = 1; v <= n1; ++v) {
    if (static_cast<size_t>(v) < model.l1cent.size()) sel.l1cent[v - 1] = model.l1cent[v];
    if (static_cast<size_t>(v - 1) < model.l1delete.size()) sel.l1used[v - 1] = model.l1delete[v - 1] != 0;
  }
  // The two flags with the same name have opposite senses: this one is set when the data have the
  // missing flag and the MDM's own flag is 0.
  sel.deletenow = mdm.missingflag && mdm.deletenow == 0;
  // The extra element gives slot 0, the intercept, a place to be marked; the loops that pick
  // predictors start at 1 and so pass over it.
  std::vector<int> used2(n2 + 1, 0), used3(n3 + 1, 0);
  for (int t = 0; t < terms.Q0; ++t) used2[terms.termpred[t]] = 1;
  for (int g = 0; g < terms.F; ++g) used3[terms.gammapred[g]] = 1;
  for (int v = 1; v <= n2; ++v)
    if (used2[v]) sel.l2cols.push_back(v);
  sel.l2cent.assign(n2, 0);
  for (int v = 1; v <= n2; ++v)
    if (static_cast<size_t>(v) < model.l2cent.size()) sel.l2cent[v - 1] = model.l2cent[v];
  sel.l2grand = mdm.grandmeans[1];
  sel.N2 = counts.N2;
  std::vector<GraphVariable3>& l1 = in.blocks[0];
  std::vector<GraphVariable3>& l2 = in.blocks[1];
  for (int c : sel.l1cols) l1.push_back(GraphVariable3{mdm.names[0][c], {}, 0});
  for (int v : sel.l2cols) l2.push_back(GraphVariable3{mdm.names[1][v], {}, 0});
  // Takes the blocks as read, without deletion or centring, together with the codes and means in
  // sel. The variables were added above with empty value lists.
  graphcollect3(blocks, sel, l1, l2);
  for (int v = 1; v <= n3; ++v) {
    if (!used3[v]) continue;
    GraphVariable3 x{mdm.names[2][v], {}, 0};
    // Level-3 values come straight from the stored table, one per unit: with n3 = 2, variable 2 of
    // unit 3 is element 7. The loop ends early if the table is shorter than N3 units.
    for (int k = 0; k < counts.N3 && static_cast<size_t>(k) * n3 + (v - 1) < mdm.l3data.size(); ++k)
      x.values.push_back(mdm.l3data[static_cast<size_t>(k) * n3 + (v - 1)]);
    in.blocks[2].push_back(std::move(x));
  }
  writegraphfile3(settings.graphname, in);
}

}  // namespace veq3
