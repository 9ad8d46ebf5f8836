/*
 * Translates one ResidInput into the records of the shared residual writer and has it write up to
 * three files. writeresidfiles checks the file names first, then fills a single CrossResid from
 * which each wanted file is written. Rows are table 0 and columns table 1 throughout, in r.tables,
 * the ID names, the design rows and f.table, so this order must change everywhere or nowhere.
 */
#include "zuk2/results/residfiles.h"

#include "common/base/programs.h"
#include "common/report/strfmt.h"
#include "common/resid/crossresid.h"
#include "common/resid/residfile.h"

namespace zuk2 {

namespace {

veq::CrossUnits view(const ResidUnitTable& t, int q) {
  veq::CrossUnits v = veq::crossunits(t, q);
  v.cumulative = t.cumulative;
  return v;
}

// A missing label becomes an empty string, so an effect without labels still gets the long name
// "EB_".
std::string label(const std::vector<std::string>& labels, size_t i) {
  return i < labels.size() ? veq::residcut(labels[i]) : std::string();
}

// RESROW (row) or RESCOL: EB columns named after the two labels of their random effect in SPSS,
// PV columns after their place in the matrix.
veq::CrossUnitFile unitfile(const ResidInput& in, bool row) {
  veq::CrossUnitFile f;
  f.name = row ? in.resrow.name : in.rescol.name;
  f.table = row ? 0 : 1;
  f.idnames = {row ? "ROWID" : "COLID"};
  f.countname = row ? "NK" : "NQ";
  f.systatcount = row ? "NJ" : "NQ";
  f.dataset = row ? "resrow" : "rescol";
  const int q = row ? in.qr : in.qc;
  const std::vector<std::string>& labels = row ? in.rowlabels : in.collabels;
  for (int i = 0; i < q; ++i) {
    // Labels lie in pairs, so effect i owns entries 2i and 2i + 1.
    const size_t k = 2 * static_cast<size_t>(i);
    f.ebnames.push_back(veq::strfmt("EB%d", i));
    f.eblong.push_back(("EB" + label(labels, k) + "_" + label(labels, k + 1)).substr(0, 32));
  }
  // Only the lower triangle is named, row by row, because the matrix is symmetric. With q = 3
  // there are six columns, PV0 to PV5, and PV4 is PV_3_2.
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j, ++k) {
      f.pvnames.push_back(veq::strfmt("PV%d", k));
      f.pvlong.push_back(veq::strfmt("PV_%d_%d", i + 1, j + 1));
    }
  f.vars = {in.names[row ? 1 : 2], row ? in.rowvars : in.colvars};
  return f;
}

}  // namespace

void writeresidfiles(const ResidInput& in) {
  std::vector<std::string> outs;
  // Only the wanted files take part in the check, which comes before any of them is written.
  for (const ResidFileWanted* w : {&in.resfil1, &in.resrow, &in.rescol})
    if (w->on) outs.push_back(w->name);
  veq::refuseresidclash(outs, in.inputs);
  veq::CrossResid r;
  r.kind = in.kind;
  r.numericids = in.numericids;
  r.product = veq::programspec(veq::ProgramId::zuk2).name;
  r.sigma2 = in.sigma2;
  r.gamma = in.gamma;
  r.tables = {view(in.rows, in.qr), view(in.cols, in.qc)};
  // Slot 0 is the intercept and does not count. The guard keeps an empty list from wrapping the
  // unsigned size below zero.
  r.n1 = in.names[0].empty() ? 0 : in.names[0].size() - 1;
  if (in.resfil1.on) {
    for (const ResidL1Unit& j : in.l1units) {
      veq::CrossL1Block b;
      // A negative count is taken as 0, as the cast would turn it into a huge size.
      b.count = static_cast<size_t>(j.count > 0 ? j.count : 0);
      b.unitindex = {j.colindex};
      b.values = j.values;
      b.outcome = j.outcome;
      b.xfixed = j.xfixed;
      b.z = {j.zrow, j.zcol};
      r.l1.push_back(b);
    }
    veq::CrossL1File f;
    f.name = in.resfil1.name;
    f.idnames = {"ROWID", "COLID"};
    f.l1vars = {in.names[0], in.l1vars};
    f.tablevars = {{in.names[1], in.l1rowvars}, {in.names[2], in.l1colvars}};
    veq::writecrossl1(r, f);
  }
  if (in.resrow.on) veq::writecrossunits(r, unitfile(in, true));
  if (in.rescol.on) veq::writecrossunits(r, unitfile(in, false));
}

}  // namespace zuk2
