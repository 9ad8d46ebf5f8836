/*
 * Turns the model index arrays into names, codes and term tables. postprocess walks set,
 * coefficient, level-2 term and gamma in model order, collects everything in a fresh ModelDerived,
 * moves that into the global and then applies the constraint codes. finishmodel relies on those
 * results and takes dropped gammas out of labels and hypothesis rows, so it has to run later.
 * buildtermtable walks the same index arrays for the first equation set alone and ties its records
 * together by table index.
 */
#include "veq3/model/modelterms.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "common/cmdfile/termslots.h"
#include "common/run/fatal.h"
#include "common/report/modelhelpers.h"
#include "common/report/strfmt.h"
#include "veq3/model/exitcodes.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/model/family.h"

namespace veq3 {

using veq::VarName13;

ModelTermTables termtables;
ModelDerived derived;
std::string savedoutcome;

namespace {

const VarName13& l1name(int v) { return mdm.names[0][static_cast<size_t>(v)]; }
const VarName13& l2name(int v) { return mdm.names[1][static_cast<size_t>(v)]; }

// Number of entries of a kUnused-terminated row.
int rowlength(const int* row, int width) {
  // Entries behind the first kUnused do not count: {0, 3, -99, 5} has length 2. A full row has no
  // terminator and ends at width.
  int n = 0;
  while (n < width && row[n] != kUnused) ++n;
  return n;
}

bool rowhas(const int* row, int n, int value) {
  for (int i = 0; i < n; ++i)
    if (row[i] == value) return true;
  return false;
}

// The pointer goes into the model's own vector, so it is valid only until allocmodelarrays
// replaces the model.
const int* l2row(int set, int coef) { return &model.pred2(set, coef, 0); }
const int* l3row(int set, int term) { return &model.pred3(set, term, 0); }

// Keeps the order of the non-zero marks: {0, 4, 0, 2} becomes {4, 2}.
std::vector<int> packmarks(const std::vector<int>& marks) {
  std::vector<int> out;
  for (int v : marks)
    if (v != 0) out.push_back(v);
  return out;
}

}  // namespace

// buildtermtable does not clear the tables itself, so records of an earlier model stay in them
// unless this runs first.
void cleartermtables() {
  for (TermRecord& r : termtables.coef) r = TermRecord{};
  for (TermRecord& r : termtables.level2) r = TermRecord{};
  for (TermRecord& r : termtables.fixed) r = TermRecord{};
}

void markcentered(int nrows, const int* rows, int* cent, int rowlen) { veq::markcentered(nrows, rows, cent, rowlen); }

void droplabel(int n, int b, int kind) {
  if (kind >= 1 && kind <= 3) veq::dropname(n, b, derived.gammalabels[kind - 1]);
}

void constraintmatrix() {
  derived.ndropped = veq::constraintmatrix(derived.ngammaspec, settings.constraintcodes, derived.constraintmat);
}

void postprocess() {
  ModelDerived d;
  const int S = model.nsets, P = model.P;
  d.coefcent.assign(static_cast<size_t>(S) * P, 0);
  // The category labels are not derived here; without this copy the move into derived would lose
  // them.
  d.catlabels = derived.catlabels;
  for (int s = 0; s < S; ++s) {
    // Without an intercept the printed codes start at 1 instead of 0, so the digit 0 stays
    // reserved for intercepts. raise2 and raise3 do the same one level down.
    const int raise1 = model.sel(s, 0) == 1 ? 0 : 1;
    int c = 0;
    int term2 = 0;  // level-2 coefficient ordinal within the set
    for (int v = 0; v < P; ++v) {
      // Skips the outcome (-1) as well as unselected slots. From here v is the slot and c the
      // ordinal among selected ones, which is what the level-2 rows are addressed by.
      if (model.sel(s, v) != 1) continue;
      d.ncoef1all += 1;
      d.coefcent[static_cast<size_t>(s) * P + c] = model.l1cent[static_cast<size_t>(v)];
      d.coefnames.push_back(l1name(v));
      d.coefset.push_back(s);
      const int* r2 = l2row(s, c);
      const int n2 = rowlength(r2, model.W2);
      const int raise2 = rowhas(r2, n2, 0) ? 0 : 1;
      d.nl2terms.push_back(n2);
      // term2 is not reset per coefficient, because fixed2 and pred3 count level-2 terms through
      // the whole set.
      for (int t = 0; t < n2; ++t, ++term2) {
        d.l2termcoef.push_back(l1name(v));
        d.l2termvar.push_back(l2name(r2[t]));
        d.ncoef2all += 1;
        if (model.fixed2(s, term2) == 0) d.l2codes.push_back(veq::strfmt("%1.1d%1.1d", c + raise1, t + raise2));
        const int* r3 = l3row(s, term2);
        const int n3 = rowlength(r3, model.W3);
        const int raise3 = rowhas(r3, n3, 0) ? 0 : 1;
        d.nl3terms.push_back(n3);
        for (int g = 0; g < n3; ++g) {
          GammaPlace p;
          p.set = s;
          p.coef = c;
          p.term = t;
          p.l2term = term2;
          p.l3pos = g;
          p.l1var = v;
          p.l2var = r2[t];
          p.l3var = r3[g];
          d.gammas.push_back(p);
          if (outcomefamily().kind == veq::FamilyKind::multinomial) {
            // A set without a label shows its number counted from 1, so set 0 gives "(1)".
            const std::string label = static_cast<size_t>(s) < d.catlabels.size() ? d.catlabels[static_cast<size_t>(s)]
                                                                                  : veq::strfmt("%d", s + 1);
            d.gammacodes.push_back(veq::strfmt("%1.1d%1.1d%1.1d(%s)", c + raise1, t + raise2, g, label.c_str()));
          } else {
            d.gammacodes.push_back(veq::strfmt("%1.1d%1.1d%1.1d", c + raise1, t + raise2, g + raise3));
          }
        }
      }
      ++c;
    }
  }
  const int G = static_cast<int>(d.gammas.size());
  d.ngammaspec = G;
  for (int k = 0; k < 3; ++k) d.gammalabels[k].assign(static_cast<size_t>(G), std::string(127, ' '));
  // Keeps the full-width hypothesis rows, since finishmodel overwrites settings.contrasts with
  // narrower ones.
  d.contrastspec = settings.contrasts;
  // Random effects: the rows and columns of tau(pi) and tau(beta).
  for (int i = 0; i < static_cast<int>(d.coefnames.size()); ++i) {
    const int s = d.coefset[static_cast<size_t>(i)];
    int c = 0;
    // Recovers the ordinal within the set, which fixed1 expects: with coefset {0, 0, 1, 1}, i = 3
    // gives c = 1.
    for (int j = 0; j < i; ++j) c += d.coefset[static_cast<size_t>(j)] == s ? 1 : 0;
    if (model.fixed1(s, c) == 0) {
      d.taupinames.push_back(d.coefnames[static_cast<size_t>(i)]);
      d.taupiset.push_back(s);
    }
  }
  d.taubetacoef = d.l2termcoef;
  d.taubetavar = d.l2termvar;
  int n = static_cast<int>(d.taubetacoef.size());
  {
    // Level-2 terms in set order; term i of set s is the i-th of that set.
    std::vector<std::pair<int, int>> place;
    for (int s = 0, at = 0; s < S; ++s) {
      int ts = 0;
      // Relies on the coefficients of a set standing together and sets following in order, as the
      // walk above pushed them; at carries the position on to the next set.
      for (int i = at; i < static_cast<int>(d.nl2terms.size()) && d.coefset[static_cast<size_t>(i)] == s; ++i, ++at)
        for (int t = 0; t < d.nl2terms[static_cast<size_t>(i)]; ++t) place.emplace_back(s, ts++);
    }
    // Goes from the back so that the entries still to be tested keep the index they have in place.
    // The lists keep length n meanwhile: with A B C D and B and D fixed, the result is A C and two
    // blank slots, which the resize to kept = 2 cuts off.
    for (int i = n - 1; i >= 0; --i) {
      if (model.fixed2(place[static_cast<size_t>(i)].first, place[static_cast<size_t>(i)].second) == 0) continue;
      dropname(n, i, d.taubetacoef);
      dropname(n, i, d.taubetavar);
    }
    int kept = 0;
    for (auto& p : place) kept += model.fixed2(p.first, p.second) == 0 ? 1 : 0;
    d.taubetacoef.resize(static_cast<size_t>(kept));
    d.taubetavar.resize(static_cast<size_t>(kept));
  }
  // Packed residual-file lists.
  if (settings.resfil1) {
    d.res1l1 = packmarks(model.l1resmark);
    d.res1l2 = packmarks(model.res1l2mark);
    d.res1l3 = packmarks(model.res1l3mark);
  }
  if (settings.resfil2) {
    d.res2l2 = packmarks(model.res2l2mark);
    d.res2l3 = packmarks(model.res2l3mark);
  }
  if (settings.resfil3) d.res3l3 = packmarks(model.res3l3mark);
  // Has to come before constraintmatrix, which reads ngammaspec from the global record and writes
  // its results there.
  derived = std::move(d);
  // Constraint sets: the codes of the model as specified, one per gamma.
  if (settings.ncongroups > 0) {
    // Gammas for which no code was given get 0, meaning free.
    settings.constraintcodes.resize(static_cast<size_t>(G), 0);
    constraintmatrix();
    if (G - derived.ndropped < 1) veq::fatalexit(kExitNoFixed);
  }
}

void finishmodel() {
  const int G = derived.ngammaspec;
  // When nothing was dropped, the labels, contrasts and model.ngamma stay untouched.
  if (derived.ndropped == 0 || settings.constraintcodes.size() < static_cast<size_t>(G)) return;
  // A negative code is taken as a dropped gamma. Working backwards keeps the lower indices valid
  // while labels move up.
  for (int j = G - 1; j >= 0; --j) {
    if (settings.constraintcodes[static_cast<size_t>(j)] >= 0) continue;
    for (int k = 1; k <= 3; ++k) droplabel(G, j, k);
  }
  const int kept = G - derived.ndropped;
  if (settings.ncontrasts > 0) {
    std::vector<double> rows;
    // Copies only the columns of kept gammas: the row {1, 0, -1} with codes {1, -1, 0} becomes {1,
    // -1}. The source rows have stride G, the new ones stride kept.
    for (int r = 0; r < settings.ncontrasts; ++r)
      for (int j = 0; j < G; ++j)
        if (settings.constraintcodes[static_cast<size_t>(j)] >= 0)
          rows.push_back(derived.contrastspec[static_cast<size_t>(r) * G + j]);
    settings.contrasts = std::move(rows);
  }
  model.ngamma = kept;
}

void buildtermtable() {
  TermRecord* coef = termtables.coef;
  TermRecord* lev2 = termtables.level2;
  TermRecord* fixed = termtables.fixed;
  const int raise1 = model.sel(0, 0) == 1 ? 0 : 1;
  int j = 0;  // coefficient ordinal
  int i = 0;  // level-2 term over every coefficient
  // The bound on counts.n1 leaves out ordinal threshold slots, which lie behind the level-1
  // variables.
  for (int v = 0; v <= counts.n1 && v < model.P; ++v) {
    if (model.sel(0, v) <= 0) continue;
    const int a = veq::taketermslot(coef, kCoefTerms);
    TermRecord& ra = coef[a];
    ra.nfactors = 1;
    ra.factorlevel[0] = 0;
    ra.factorvar[0] = v;
    ra.coefno = j + raise1;
    ra.fixedre = model.fixed1(0, j);
    const int* r2 = l2row(0, j);
    const int n2 = rowlength(r2, model.W2);
    const int raise2 = rowhas(r2, n2, 0) ? 0 : 1;
    for (int t = 0; t < n2; ++t, ++i) {
      const int f = r2[t];
      const int h = veq::taketermslot(lev2, kLevel2Terms);
      TermRecord& rh = lev2[h];
      rh.nfactors = 2;
      rh.factorlevel[0] = 0;
      rh.factorlevel[1] = 1;
      rh.factorvar[0] = v;
      rh.factorvar[1] = f;
      rh.coefno = j + raise1;
      rh.termno = t + raise2;
      rh.fixedre = i < model.Q ? model.fixed2(0, i) : 0;
      // Past Q there is no level-3 row to read; such a term gets n3 = 0 and with it an empty place
      // in the gamma table.
      const int* r3 = i < model.Q ? l3row(0, i) : nullptr;
      const int n3 = r3 ? rowlength(r3, model.W3) : 0;
      int from = 0;
      // The level-3 intercept is looked for only at the front of the row. Its gamma and the
      // level-2 record point at each other, and the loop below then starts at 1.
      if (n3 > 0 && r3[0] == 0) {
        const int o = veq::taketermslot(fixed, kFixedTerms);
        TermRecord& ro = fixed[o];
        ro.nfactors = 3;
        ro.factorlevel[0] = 0;
        ro.factorlevel[1] = 1;
        ro.factorlevel[2] = 2;
        ro.factorvar[0] = v;
        ro.factorvar[1] = f;
        ro.factorvar[2] = 0;
        ro.level2link = h;
        // Only the gamma built from both the level-2 and the level-3 intercept links straight to
        // its coefficient.
        if (f == 0) ro.coeflink = a;
        lev2[h].fixedlink = o;
        from = 1;
      } else if (n3 == 0) {
        // A level-2 term without level-3 terms keeps its place in the gamma table.
        fixed[veq::taketermslot(fixed, kFixedTerms)].nfactors = 0;
      }
      for (int g = from; g < n3; ++g) {
        const int o = veq::taketermslot(fixed, kFixedTerms);
        TermRecord& ro = fixed[o];
        ro.nfactors = 3;
        ro.factorlevel[0] = 0;
        ro.factorlevel[1] = 1;
        ro.factorlevel[2] = 2;
        ro.factorvar[0] = v;
        ro.factorvar[1] = f;
        ro.factorvar[2] = r3[g];
      }
    }
    ++j;
  }
}

}  // namespace veq3
