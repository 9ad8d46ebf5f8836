/*
 * Translates the record of a finished fit into the shared crossed-residual structures and passes
 * them to the shared writers. The names of the wanted files are checked first, before a writer
 * runs; then one CrossResid is filled with the settings and the unit, row and column tables, and
 * the level-1 blocks join it only when RESFIL1 is wanted. The unit, row and column files differ
 * only in the description unitfile makes from the Table value, whose order matches that of the
 * tables in the record.
 */
#include "veqzuk/results/residfiles.h"

#include "common/report/strfmt.h"
#include "common/resid/crossresid.h"
#include "common/resid/residfile.h"

namespace veqzuk {

namespace {

enum Table { kUnits = 0, kRows = 1, kCols = 2 };

veq::CrossUnits view(const ResidUnitTable& t, int q) {
  veq::CrossUnits v = veq::crossunits(t, q);
  v.parent = t.rowindex;
  v.parent2 = t.colindex;
  return v;
}

// A label list shorter than the number of effects gives an empty subscript, so the long name is
// then just the prefix and the symbol.
std::string sub(const std::vector<std::string>& subs, int i) {
  return static_cast<size_t>(i) < subs.size() ? veq::residcut(subs[static_cast<size_t>(i)]) : std::string();
}

veq::CrossUnitFile unitfile(const ResidInput& in, Table t) {
  static const char* const kId[3] = {"L2ID", "ROWID", "COLID"};
  static const char* const kCount[3] = {"NJK", "NJ", "NK"};
  static const char* const kDataset[3] = {"resfil2", "resrow", "rescol"};
  static const char* const kSymbol[3] = {"e", "b", "c"};
  const bool spss = in.kind == veq::kResidSpss;
  veq::CrossUnitFile f;
  f.name = t == kUnits ? in.resfil2.name : t == kRows ? in.resrow.name : in.rescol.name;
  f.table = t;
  f.idnames = {kId[t]};
  // Only level-2 units lie in a row and a column, so only their file carries the two further IDs
  // and the links to the parent tables.
  if (t == kUnits) {
    f.parenttable = kRows;
    f.parenttable2 = kCols;
    f.idnames.push_back(kId[kRows]);
    f.idnames.push_back(kId[kCols]);
  }
  f.countname = kCount[t];
  f.dataset = kDataset[t];
  const int q = t == kUnits ? in.q2 : t == kRows ? in.qr : in.qc;
  const std::vector<std::string>& subs = t == kUnits ? in.tausub : t == kRows ? in.omegasub : in.deltasub;
  const std::string sym = kSymbol[t];
  for (int i = 0; i < q; ++i) {
    f.ebnames.push_back(veq::strfmt("EB%d", i));
    f.eblong.push_back("EB_" + sym + sub(subs, i));
  }
  // PV columns: the element's row and column in the SPSS file, a running number elsewhere.
  int k = 0;
  // The lower triangle goes row by row: with q = 2 the SPSS names are PV00, PV10, PV11 and the
  // others PV0, PV1, PV2.
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      f.pvnames.push_back(spss ? veq::strfmt("PV%d%d", i, j) : veq::strfmt("PV%d", k));
      f.pvlong.push_back("PV_" + sym + sub(subs, i) + "_" + sym + sub(subs, j));
    }
  const std::vector<int>& vars = t == kUnits ? in.l2vars : t == kRows ? in.rowvars : in.colvars;
  // Slot 0 of the name lists is level 1, hence the shift by one from the Table value.
  f.vars = {in.names[t + 1], vars};
  return f;
}

}  // namespace

void writeresiduals(const ResidInput& in) {
  std::vector<std::string> outs;
  for (const ResidFileWanted* w : {&in.resfil1, &in.resfil2, &in.resrow, &in.rescol})
    if (w->on) outs.push_back(w->name);
  veq::refuseresidclash(outs, in.inputs);
  veq::CrossResid r;
  r.kind = in.kind;
  r.numericids = in.numericids;
  r.product = "VEQ-ZUK";
  r.sigma2 = in.sigma2;
  r.gamma = in.gamma;
  r.tables = {view(in.units, in.q2), view(in.rows, in.qr), view(in.cols, in.qc)};
  // Slot 0 of the list is the intercept, which is not among the values; the test for an empty list
  // keeps the unsigned subtraction from wrapping.
  r.n1 = in.names[0].empty() ? 0 : in.names[0].size() - 1;
  // Every record of a unit lies in the unit's row and column.
  std::vector<std::vector<int>> rowof(in.l1units.size()), colof(in.l1units.size());
  if (in.resfil1.on) {
    for (size_t u = 0; u < in.l1units.size(); ++u) {
      const ResidL1Unit& j = in.l1units[u];
      const size_t n = static_cast<size_t>(j.count > 0 ? j.count : 0);
      rowof[u].assign(n, u < in.units.rowindex.size() ? in.units.rowindex[u] : -1);
      colof[u].assign(n, u < in.units.colindex.size() ? in.units.colindex[u] : -1);
      veq::CrossL1Block b;
      b.count = n;
      b.unitindex = {rowof[u], colof[u]};
      b.values = j.values;
      b.outcome = j.outcome;
      b.xfixed = j.xfixed;
      b.z = {j.z, j.w, j.c};
      r.l1.push_back(b);
    }
    veq::CrossL1File f;
    f.name = in.resfil1.name;
    f.idnames = {"L2ID", "ROWID", "COLID"};
    f.l1vars = {in.names[0], in.l1vars};
    f.tablevars = {{in.names[1], in.l1l2vars}, {in.names[2], in.l1rowvars}, {in.names[3], in.l1colvars}};
    veq::writecrossl1(r, f);
  }
  if (in.resfil2.on) veq::writecrossunits(r, unitfile(in, kUnits));
  if (in.resrow.on) veq::writecrossunits(r, unitfile(in, kRows));
  if (in.rescol.on) veq::writecrossunits(r, unitfile(in, kCols));
}

}  // namespace veqzuk
