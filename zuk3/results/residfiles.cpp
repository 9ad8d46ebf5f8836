#include "zuk3/results/residfiles.h"

#include "common/base/programs.h"
#include "common/report/strfmt.h"
#include "common/resid/crossresid.h"
#include "common/resid/residfile.h"

namespace zuk3 {

namespace {

enum Table { kRows = 0, kCols = 1, kClusters = 2 };

veq::CrossUnits view(const ResidUnitTable& t, int q) {
  veq::CrossUnits v = veq::crossunits(t, q);
  v.parent = t.clusindex;
  v.cumulative = t.cumulative;
  return v;
}

std::string label(const std::vector<std::string>& labels, size_t i) {
  return i < labels.size() ? veq::residcut(labels[i]) : std::string();
}

// The SPSS long name of EB column i: "EB" and the labels of the random effect, a row or cluster
// effect's first two labels only when given, each followed by "_"; a column effect's two labels
// joined by "_".
std::string eblongname(const std::vector<std::string>& labels, Table t, size_t i) {
  std::string s = "EB";
  if (t == kCols) {
    s += label(labels, 2 * i) + "_" + label(labels, 2 * i + 1);
  } else {
    for (size_t k = 0; k < 2; ++k) {
      const std::string l = label(labels, 3 * i + k);
      if (!l.empty()) s += l + "_";
    }
    s += label(labels, 3 * i + 2);
  }
  return s.substr(0, 32);
}

veq::CrossUnitFile unitfile(const ResidInput& in, Table t) {
  static const char* const kId[3] = {"ROWID", "COLID", "CLUSID"};
  static const char* const kDataset[3] = {"resrow", "rescol", "resclus"};
  // The count column: SYSTAT and SAS, SPSS, Stata.
  static const char* const kCount[3][3] = {{"NJ", "NJK", "NJ"}, {"JK", "JK", "NJK"}, {"K", "K", "NK"}};
  const bool spss = in.kind == veq::kResidSpss, stata = in.kind == veq::kResidStata;
  veq::CrossUnitFile f;
  f.name = t == kRows ? in.resrow.name : t == kCols ? in.rescol.name : in.resclus.name;
  f.table = t;
  f.idnames = {kId[t]};
  if (t == kCols) {
    f.parenttable = kClusters;
    f.idnames.push_back(kId[kClusters]);
  }
  f.countname = kCount[t][stata ? 2 : spss ? 1 : 0];
  f.dataset = kDataset[t];
  const int q = t == kRows ? in.qrow : t == kCols ? in.qcol : in.qclus;
  const std::vector<std::string>& labels = t == kRows ? in.rowlabels : t == kCols ? in.collabels : in.cluslabels;
  for (int i = 0; i < q; ++i) {
    f.ebnames.push_back(veq::strfmt("EB%d", i));
    f.eblong.push_back(eblongname(labels, t, static_cast<size_t>(i)));
  }
  // PV columns: a running number in the SYSTAT and SAS programs, the element's row and column
  // in the SPSS and Stata files.
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j, ++k)
      f.pvnames.push_back(spss || stata ? veq::strfmt("PV%d%d", i, j) : veq::strfmt("PV%d", k));
  const std::vector<int>& vars = t == kRows ? in.rowvars : t == kCols ? in.colvars : in.clusvars;
  f.vars = {in.names[t + 1], vars};
  return f;
}

}  // namespace

void writeresidfiles(const ResidInput& in) {
  std::vector<std::string> outs;
  for (const ResidFileWanted* w : {&in.resfil1, &in.resrow, &in.rescol, &in.resclus})
    if (w->on) outs.push_back(w->name);
  veq::refuseresidclash(outs, in.inputs);
  veq::CrossResid r;
  r.kind = in.kind;
  r.numericids = in.numericids;
  r.product = veq::programspec(veq::ProgramId::zuk3).name;
  // A chosen value the unit lacks (missingval) reads as missing in SPSS, as it does in Stata.
  r.spssmissing = true;
  r.sigma2 = in.sigma2;
  r.gamma = in.gamma;
  r.tables = {view(in.rows, in.qrow), view(in.cols, in.qcol), view(in.clusters, in.qclus)};
  r.n1 = in.names[0].empty() ? 0 : in.names[0].size() - 1;
  if (in.resfil1.on) {
    for (const ResidL1Unit& j : in.l1units) {
      veq::CrossL1Block b;
      b.count = static_cast<size_t>(j.count > 0 ? j.count : 0);
      b.unitindex = {j.colindex, j.clusindex};
      b.values = j.values;
      b.outcome = j.outcome;
      b.xfixed = j.xfixed;
      b.z = {j.zrow, j.zcol, j.zclus};
      r.l1.push_back(b);
    }
    veq::CrossL1File f;
    f.name = in.resfil1.name;
    f.idnames = {"ROWID", "COLID", "CLUSID"};
    f.l1vars = {in.names[0], in.l1vars};
    f.tablevars = {{in.names[1], in.l1rowvars}, {in.names[2], in.l1colvars}, {in.names[3], in.l1clusvars}};
    veq::writecrossl1(r, f);
  }
  if (in.resrow.on) veq::writecrossunits(r, unitfile(in, kRows));
  if (in.rescol.on) veq::writecrossunits(r, unitfile(in, kCols));
  if (in.resclus.on) veq::writecrossunits(r, unitfile(in, kClusters));
}

}  // namespace zuk3
