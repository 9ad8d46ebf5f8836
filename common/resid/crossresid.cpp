/*
 * Builds the residual files of cross-classified runs from borrowed views of the program's tables.
 * For each file a layout is made first, as blocks of columns together with the SYSTAT and SAS text
 * pieces; the file is opened with its number of cases, and then one record per level-1 record or
 * per unit is filled and written. A record's blocks must follow the layout's blocks in number and
 * order, so l1layout belongs with writecrossl1 and unitlayout with writecrossunits. Tables that
 * are too short yield missing values or no contribution instead of reads past their end.
 */
#include "common/resid/crossresid.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "common/io/outfiles.h"
#include "common/base/strfmt.h"
#include "common/resid/residfile.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"

namespace veq {

namespace {

// The layout and the records both pass their choices through this filter, so columns and values
// stay in step. It also guarantees k >= 1, which pick relies on when it reads value k - 1.
std::vector<int> used(const std::vector<int>& list) {
  std::vector<int> out;
  for (int k : list)
    if (k > 0) out.push_back(k);
  return out;
}

ResidColumn column(const CrossResid& r, const std::string& name, ResidRole role, const std::string& longname = "") {
  ResidColumn c;
  c.name = name;
  c.longname = longname;
  c.role = role;
  // IDs and counts are never declared user-missing, only value columns.
  c.spssmissing = r.spssmissing && role == ResidRole::Value;
  return c;
}

// A chosen variable's column name: the 8-place slot in the SYSTAT and SAS programs, the name
// without blanks elsewhere (8 characters at most in SPSS and Stata).
std::string chosenname(int kind, const VarName13& n) {
  // The format pads on the left as well as cutting: "AGE" becomes five blanks and "AGE".
  if (kind == kResidSystat || kind == kResidSas) return strfmt("%8.8s", n.c);
  // A name may fill all 12 places, so the length is bounded instead of trusting a terminator.
  std::string t = residcut(std::string(n.c, strnlen(n.c, 12)));
  return kind == kResidFree ? t : t.substr(0, 8);
}

ResidBlock chosenblock(const CrossResid& r, const CrossChosen& ch) {
  ResidBlock b;
  b.textfmt = "%11.5f";
  b.systatname = "%s, ";
  for (int k : used(ch.vars)) {
    // An index beyond the name list still gets a column, under a blank name; leaving it out would
    // shift the later columns against their values.
    const VarName13 n = static_cast<size_t>(k) < ch.names.size() ? ch.names[static_cast<size_t>(k)] : blankname;
    b.cols.push_back(column(r, chosenname(r.kind, n), ResidRole::Value));
  }
  return b;
}

// The SYSTAT INPUT names ("ROWID$,COLID$,") and the SAS ones ("ROWID COLID ") of the IDs, and
// their SYSTAT and SAS format items.
std::string systatids(const CrossResid& r, const std::vector<std::string>& ids) {
  std::string t;
  for (const std::string& s : ids) t += s + (r.numericids ? "" : "$") + ",";
  return t;
}
std::string sasids(const std::vector<std::string>& ids) {
  std::string t;
  for (const std::string& s : ids) t += s + " ";
  return t;
}
std::string sasidformats(const CrossResid& r, size_t n) {
  std::string t;
  for (size_t i = 0; i < n; ++i) t += std::string(r.numericids ? "" : "$") + "12. ";
  return t;
}

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

ResidLayout baselayout(const CrossResid& r, int level) {
  ResidLayout l;
  l.kind = r.kind;
  l.level = level;
  l.numericids = r.numericids;
  l.product = r.product;
  l.statarelease = 113;
  l.freeheader = false;
  return l;
}

// Column order: the IDs, then L1RESID, FITVAL and SIGMA, then the chosen level-1 variables, then
// one block per entry of tablevars. writecrossl1 fills its records in this same order.
ResidLayout l1layout(const CrossResid& r, const CrossL1File& f) {
  ResidLayout l = baselayout(r, 1);
  ResidBlock head;
  for (const std::string& id : f.idnames) head.cols.push_back(column(r, id, ResidRole::Id));
  for (const char* n : {"L1RESID", "FITVAL", "SIGMA"}) head.cols.push_back(column(r, n, ResidRole::Value));
  l.blocks.push_back(head);
  l.blocks.push_back(chosenblock(r, f.l1vars));
  for (const CrossChosen& ch : f.tablevars) l.blocks.push_back(chosenblock(r, ch));
  l.text.systatsave = "RESFIL1";
  l.text.systatinput = systatids(r, f.idnames) + "L1RESID,FITVAL,SIGMA,\n";
  // Two numeric IDs give "2*#12,3*#11"; with character IDs the first item is "2*$12". The 3 counts
  // the fixed value columns and must change with them.
  l.text.systatformat = strfmt("%d*%s12,3*#11", static_cast<int>(f.idnames.size()), r.numericids ? "#" : "$");
  l.text.systatmore = true;
  l.text.sasdataset = "resfil1";
  l.text.sasinput = sasids(f.idnames) + "L1RESID FITVAL SIGMA\n";
  l.text.sasformat = sasidformats(r, f.idnames.size()) + "3*11.5\n";
  return l;
}

ResidLayout unitlayout(const CrossResid& r, const CrossUnitFile& f) {
  // Table 0 holds the level-2 units, so table t is written as level t + 2.
  ResidLayout l = baselayout(r, static_cast<int>(f.table) + 2);
  const bool spss = r.kind == kResidSpss;
  // Only SPSS files carry long names; for other kinds, or when the list is shorter than the
  // columns, the long name is empty.
  auto longname = [&](const std::vector<std::string>& names, size_t i) {
    return spss && i < names.size() ? names[i] : std::string();
  };
  ResidBlock head, eb, pv;
  for (const std::string& id : f.idnames) head.cols.push_back(column(r, id, ResidRole::Id));
  head.cols.push_back(column(r, f.countname, ResidRole::Count));
  for (size_t i = 0; i < f.ebnames.size(); ++i) eb.cols.push_back(column(r, f.ebnames[i], ResidRole::Value, longname(f.eblong, i)));
  for (size_t i = 0; i < f.pvnames.size(); ++i) pv.cols.push_back(column(r, f.pvnames[i], ResidRole::Value, longname(f.pvlong, i)));
  eb.systatname = "%s,";
  eb.slashed = true;
  pv.systatname = "%s,";
  pv.textfmt = "%11.6lf";
  pv.saswidth = "11.6";
  l.blocks = {head, eb, pv, chosenblock(r, f.vars)};
  // Free format: the text lines of the SYSTAT and SAS data, without a header.
  l.freeastext = true;
  l.text.systatsave = upper(f.dataset);
  l.text.systatinput = systatids(r, f.idnames) + (f.systatcount.empty() ? f.countname : f.systatcount) + ",\n";
  l.text.systatformat.clear();
  // One item per ID, then the count: two character IDs give "$12,$12,#5/".
  for (size_t i = 0; i < f.idnames.size(); ++i) l.text.systatformat += strfmt("%c12,", r.numericids ? '#' : '$');
  l.text.systatformat += "#5/";
  l.text.sasdataset = f.dataset;
  l.text.sasinput = sasids(f.idnames) + f.countname + "\n";
  l.text.sasformat = sasidformats(r, f.idnames.size()) + "5.\n";
  return l;
}

// Takes the layout by value, so work on its column names does not reach the caller's copy. The
// names are dealt with before the file is opened.
ResidFile openfile(const CrossResid& r, ResidLayout l, const std::string& name, long ncases) {
  uniqueresidcolumns(l.blocks, r.kind, name);
  return openresidfile(name, l, ncases);
}

// The ID of unit k of t (k < 0 or beyond the table: missing, or 12 blanks).
void putid(ResidRecord& rec, const CrossResid& r, const CrossUnits* t, long k) {
  const size_t u = static_cast<size_t>(k);
  // The test k >= 0 has to come before the size test, because u is the unsigned form of k and
  // means nothing for a negative k. One ID is added in either case, which keeps the record's IDs
  // in line with the ID columns.
  if (r.numericids) rec.numids.push_back(t && k >= 0 && u < t->numids.size() ? t->numids[u] : missingval);
  else rec.charids.push_back(t && k >= 0 && u < t->charids.size() ? t->charids[u] : std::string(12, ' '));
}

// Value k (1-based) of n values at v; a value the unit lacks is missing.
std::vector<ResidCell> pick(const double* v, size_t n, const std::vector<int>& idx, bool statamissing) {
  std::vector<ResidCell> c;
  for (int k : idx) {
    const double x = v && static_cast<size_t>(k - 1) < n ? v[k - 1] : missingval;
    // The Stata mark is set only when the caller asks for it and the value is missing; the number
    // itself stays in the cell for the other kinds.
    c.push_back(ResidCell{x, statamissing && ismissing(x) ? kResidNaStata : 0u});
  }
  return c;
}

std::vector<ResidCell> plain(const double* v, size_t n) {
  std::vector<ResidCell> c;
  for (size_t i = 0; i < n; ++i) c.push_back(ResidCell{v[i], 0u});
  return c;
}

double dot(const double* a, const double* b, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// The nvars values of unit k of t, or null when the table lacks them.
const double* unitdata(const CrossUnits& t, long k) {
  const size_t u = static_cast<size_t>(k);
  // Unit k needs (k + 1) * nvars values in the table: with nvars = 3, unit 2 is read from offset 6
  // and requires 9.
  return k >= 0 && t.data.size() >= (u + 1) * t.nvars ? t.data.data() + u * t.nvars : nullptr;
}

}  // namespace

void writecrossl1(const CrossResid& r, const CrossL1File& f) {
  const CrossUnits& t0 = r.tables.at(0);
  // The blocks and the units of table 0 run in parallel; if one list is shorter, the surplus of
  // the other is not written. The case count below uses the same limit, because it is given when
  // the file is opened.
  const size_t nunits = std::min(r.l1.size(), t0.size());
  long ncases = 0;
  for (size_t u = 0; u < nunits; ++u) ncases += static_cast<long>(r.l1[u].count);
  ResidFile o = openfile(r, l1layout(r, f), f.name, ncases);
  const size_t nf = r.gamma.size();
  const double sigma = std::sqrt(r.sigma2);
  const std::vector<int> g1 = used(f.l1vars.vars);
  std::vector<std::vector<int>> gt;
  for (size_t t = 0; t < r.tables.size(); ++t) gt.push_back(t < f.tablevars.size() ? used(f.tablevars[t].vars) : std::vector<int>{});
  std::vector<long> unit(r.tables.size());
  std::vector<double> carried(r.tables.size());  // the effects of a cumulative table so far in the block
  for (size_t u = 0; u < nunits; ++u) {
    checkinterrupt();
    const CrossL1Block& j = r.l1[u];
    // The running sums belong to one block; without this reset the effects of one unit's records
    // would leak into the next unit's fitted values.
    std::fill(carried.begin(), carried.end(), 0.0);
    for (size_t k = 0; k < j.count; ++k) {
      unit[0] = static_cast<long>(u);
      // unitindex has no entry for table 0, whose unit is the block itself, so table t is found at
      // t - 1. A record without an index gets -1, which leads to a missing ID and no effect of its
      // own.
      for (size_t t = 1; t < r.tables.size(); ++t)
        unit[t] = t - 1 < j.unitindex.size() && k < j.unitindex[t - 1].size() ? j.unitindex[t - 1][k] : -1;
      double fit = 0.0;
      if (j.xfixed.size() >= (k + 1) * nf) fit += dot(j.xfixed.data() + k * nf, r.gamma.data(), nf);
      for (size_t t = 0; t < r.tables.size(); ++t) {
        const CrossUnits& tab = r.tables[t];
        const size_t q = tab.q, w = static_cast<size_t>(unit[t]);
        double own = 0.0;
        // The unit test comes first, since w is meaningless for -1. The other tests make sure that
        // both the EB residuals and the design row are complete; otherwise own stays 0 and the
        // table adds nothing new.
        if (unit[t] >= 0 && tab.eb.size() >= (w + 1) * q && t < j.z.size() && j.z[t].size() >= (k + 1) * q)
          own = dot(j.z[t].data() + k * q, tab.eb.data() + w * q, q);
        // Own effects of 0.5, 0.2 and -0.1 in successive records enter the fit as 0.5, 0.7 and
        // 0.6. A record without a unit adds 0 but still receives the sum so far.
        if (tab.cumulative) own = carried[t] += own;
        fit += own;
      }
      const double y = k < j.outcome.size() ? j.outcome[k] : missingval;
      ResidRecord rec;
      for (size_t t = 0; t < r.tables.size(); ++t) putid(rec, r, &r.tables[t], unit[t]);
      const double head[3] = {y - fit, fit, sigma};
      rec.blocks.push_back(plain(head, 3));
      const double* v = j.values.size() >= (k + 1) * r.n1 ? j.values.data() + k * r.n1 : nullptr;
      // A missing level-1 value is Stata's missing value; the other kinds keep the number.
      rec.blocks.push_back(pick(v, r.n1, g1, true));
      for (size_t t = 0; t < r.tables.size(); ++t)
        rec.blocks.push_back(pick(unitdata(r.tables[t], unit[t]), r.tables[t].nvars, gt[t], false));
      writeresidrecord(o, rec);
    }
  }
  closeresidfile(o);
}

void writecrossunits(const CrossResid& r, const CrossUnitFile& f) {
  const CrossUnits& t = r.tables.at(f.table);
  const CrossUnits* parent = f.parenttable >= 0 ? &r.tables.at(static_cast<size_t>(f.parenttable)) : nullptr;
  const CrossUnits* parent2 = f.parenttable2 >= 0 ? &r.tables.at(static_cast<size_t>(f.parenttable2)) : nullptr;
  const size_t q = t.q;
  const std::vector<int> chosen = used(f.vars.vars);
  ResidFile o = openfile(r, unitlayout(r, f), f.name, static_cast<long>(t.size()));
  std::vector<double> eb(q), pv;
  for (size_t u = 0; u < t.size(); ++u) {
    checkinterrupt();
    ResidRecord rec;
    putid(rec, r, &t, static_cast<long>(u));
    // Each parent adds one ID after the unit's own, so idnames must hold one name more than there
    // are parents in use. A unit with no recorded parent gets the ID of index -1, a missing one.
    if (parent) putid(rec, r, parent, u < t.parent.size() ? t.parent[u] : -1);
    if (parent2) putid(rec, r, parent2, u < t.parent2.size() ? t.parent2[u] : -1);
    rec.count = t.nrecords[u];
    // The layout's first block holds only IDs and the count, which travel outside the blocks. This
    // empty entry takes its place, so that the EB residuals line up with the second block.
    rec.blocks.emplace_back();
    for (size_t i = 0; i < q; ++i) eb[i] = t.eb.size() >= (u + 1) * q ? t.eb[u * q + i] : missingval;
    pv.clear();
    const double* m = t.postvar.size() >= (u + 1) * q * q ? t.postvar.data() + u * q * q : nullptr;
    for (size_t i = 0; i < q; ++i)
      for (size_t k = 0; k <= i; ++k) pv.push_back(m ? m[k * q + i] * r.sigma2 : missingval);
    rec.blocks.push_back(plain(eb.data(), eb.size()));
    rec.blocks.push_back(plain(pv.data(), pv.size()));
    rec.blocks.push_back(pick(unitdata(t, static_cast<long>(u)), t.nvars, chosen, false));
    writeresidrecord(o, rec);
  }
  closeresidfile(o);
}

void refuseresidclash(const std::vector<std::string>& outputs, const std::vector<std::string>& inputs) {
  // The outputs are compared among themselves first, then each output with each input; call this
  // before any residual file is opened, since opening for writing could already destroy an input.
  refuseoutputclash(outputs);
  for (const std::string& o : outputs)
    for (const std::string& i : inputs) refusesamefile(o, i);
}

}  // namespace veq
