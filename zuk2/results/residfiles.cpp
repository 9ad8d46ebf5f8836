#include "zuk2/results/residfiles.h"

#include <cmath>
#include <cstring>

#include "common/io/outfiles.h"
#include "common/report/strfmt.h"
#include "common/resid/residfile.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"

namespace zuk2 {

using veq::ResidBlock;
using veq::ResidCell;
using veq::ResidColumn;
using veq::ResidRole;
using veq::strfmt;

namespace {

enum FileKind { kL1 = 1, kRow = 2, kCol = 3 };

std::vector<int> used(const std::vector<int>& list) {
  std::vector<int> out;
  for (int k : list)
    if (k > 0) out.push_back(k);
  return out;
}

ResidColumn column(const std::string& name, ResidRole role, const std::string& longname = "") {
  ResidColumn c;
  c.name = name;
  c.longname = longname;
  c.role = role;
  c.spssmissing = false;
  return c;
}

// A chosen variable's column name: the 8-place slot in the SYSTAT and SAS programs, the name
// without blanks elsewhere (8 characters at most in SPSS and Stata).
std::string chosenname(int kind, const veq::VarName13& n) {
  if (kind == veq::kResidSystat || kind == veq::kResidSas) return strfmt("%8.8s", n.c);
  std::string t = veq::residcut(std::string(n.c, strnlen(n.c, 12)));
  return kind == veq::kResidFree ? t : t.substr(0, 8);
}

ResidBlock chosenblock(int kind, const std::vector<veq::VarName13>& list, const std::vector<int>& idx) {
  ResidBlock b;
  b.textfmt = "%11.5f";
  b.systatname = "%s, ";
  for (int k : idx) {
    const veq::VarName13 n = static_cast<size_t>(k) < list.size() ? list[static_cast<size_t>(k)] : veq::blankname;
    b.cols.push_back(column(chosenname(kind, n), ResidRole::Value));
  }
  return b;
}

std::string label(const std::vector<std::string>& labels, size_t i) {
  return i < labels.size() ? veq::residcut(labels[i]) : std::string();
}

veq::ResidLayout layoutof(const ResidInput& in, FileKind f) {
  veq::ResidLayout l;
  l.kind = in.kind;
  l.level = f;
  l.numericids = in.numericids;
  l.product = "ZUK2";
  l.statarelease = 113;
  l.freeheader = false;
  const char* dollar = in.numericids ? "" : "$";
  const bool spss = in.kind == veq::kResidSpss;
  if (f == kL1) {
    ResidBlock head;
    head.cols = {column("ROWID", ResidRole::Id), column("COLID", ResidRole::Id), column("L1RESID", ResidRole::Value),
                 column("FITVAL", ResidRole::Value), column("SIGMA", ResidRole::Value)};
    l.blocks.push_back(head);
    l.blocks.push_back(chosenblock(in.kind, in.names[0], used(in.l1vars)));
    l.blocks.push_back(chosenblock(in.kind, in.names[1], used(in.l1rowvars)));
    l.blocks.push_back(chosenblock(in.kind, in.names[2], used(in.l1colvars)));
    l.text.systatsave = "RESFIL1";
    l.text.systatinput = strfmt("ROWID%s,COLID%s,L1RESID,FITVAL,SIGMA,\n", dollar, dollar);
    l.text.systatformat = strfmt("2*%s12,3*#11", in.numericids ? "#" : "$");
    l.text.systatmore = true;
    l.text.sasdataset = "resfil1";
    l.text.sasinput = "ROWID COLID L1RESID FITVAL SIGMA\n";
    l.text.sasformat = strfmt("%s12. %s12. 3*11.5\n", dollar, dollar);
    return l;
  }
  const bool row = f == kRow;
  const int q = row ? in.qr : in.qc;
  const std::vector<std::string>& labels = row ? in.rowlabels : in.collabels;
  ResidBlock head, eb, pv;
  head.cols = {column(row ? "ROWID" : "COLID", ResidRole::Id), column(row ? "NK" : "NQ", ResidRole::Count)};
  for (int i = 0; i < q; ++i) {
    std::string longname;
    if (spss) longname = ("EB" + label(labels, 2 * static_cast<size_t>(i)) + "_" + label(labels, 2 * static_cast<size_t>(i) + 1)).substr(0, 32);
    eb.cols.push_back(column(strfmt("EB%d", i), ResidRole::Value, longname));
  }
  int k = 0;
  for (int i = 0; i < q; ++i)
    for (int j = 0; j <= i; ++j, ++k)
      pv.cols.push_back(column(strfmt("PV%d", k), ResidRole::Value, spss ? strfmt("PV_%d_%d", i + 1, j + 1) : ""));
  eb.systatname = "%s,";
  eb.slashed = true;
  pv.systatname = "%s,";
  pv.textfmt = "%11.6lf";
  pv.saswidth = "11.6";
  l.blocks = {head, eb, pv, chosenblock(in.kind, in.names[row ? 1 : 2], used(row ? in.rowvars : in.colvars))};
  // Free format: the text lines of the SYSTAT and SAS data, without a header.
  l.freeastext = true;
  l.text.systatsave = row ? "RESROW" : "RESCOL";
  l.text.systatinput = strfmt("%s%s,%s,\n", row ? "ROWID" : "COLID", dollar, row ? "NJ" : "NQ");
  l.text.systatformat = strfmt("%c12,#5/", in.numericids ? '#' : '$');
  l.text.sasdataset = row ? "resrow" : "rescol";
  l.text.sasinput = row ? "ROWID NK\n" : "COLID NQ\n";
  l.text.sasformat = strfmt("%s12. 5.\n", dollar);
  return l;
}

veq::ResidFile openfile(const ResidInput& in, FileKind f, const std::string& name, long ncases) {
  veq::ResidLayout l = layoutof(in, f);
  veq::uniqueresidcolumns(l.blocks, in.kind, name);
  return veq::openresidfile(name, l, ncases);
}

void putid(veq::ResidRecord& r, const ResidInput& in, const ResidUnitTable& t, size_t k) {
  if (in.numericids) r.numids.push_back(k < t.numids.size() ? t.numids[k] : veq::missingval);
  else r.charids.push_back(k < t.charids.size() ? t.charids[k] : std::string(12, ' '));
}

// Value k (1-based) of n values at v; a value the unit lacks is missing.
std::vector<ResidCell> pick(const double* v, size_t n, const std::vector<int>& idx, bool statamissing) {
  std::vector<ResidCell> c;
  for (int k : idx) {
    const double x = v && static_cast<size_t>(k - 1) < n ? v[k - 1] : veq::missingval;
    c.push_back(ResidCell{x, statamissing && veq::ismissing(x) ? veq::kResidNaStata : 0u});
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

void writel1(const ResidInput& in, const std::string& name) {
  long ncases = 0;
  for (size_t u = 0; u < in.l1units.size() && u < in.rows.size(); ++u) ncases += in.l1units[u].count;
  veq::ResidFile o = openfile(in, kL1, name, ncases);
  const size_t n1 = in.names[0].empty() ? 0 : in.names[0].size() - 1;
  const size_t nf = in.gamma.size();
  const size_t qr = static_cast<size_t>(in.qr), qc = static_cast<size_t>(in.qc);
  const double sigma = std::sqrt(in.sigma2);
  const std::vector<int> g1 = used(in.l1vars), gr = used(in.l1rowvars), gc = used(in.l1colvars);
  const size_t nrn = static_cast<size_t>(in.rows.nvars), ncn = static_cast<size_t>(in.cols.nvars);
  for (size_t u = 0; u < in.l1units.size() && u < in.rows.size(); ++u) {
    veq::checkinterrupt();
    const ResidL1Unit& j = in.l1units[u];
    const double* ebr = in.rows.eb.size() >= (u + 1) * qr ? in.rows.eb.data() + u * qr : nullptr;
    for (size_t r = 0; r < static_cast<size_t>(j.count); ++r) {
      const int c = r < j.colindex.size() ? j.colindex[r] : -1;
      const size_t cu = static_cast<size_t>(c);
      const double* ebc = c >= 0 && in.cols.eb.size() >= (cu + 1) * qc ? in.cols.eb.data() + cu * qc : nullptr;
      double fit = 0.0;
      if (j.xfixed.size() >= (r + 1) * nf) fit += dot(j.xfixed.data() + r * nf, in.gamma.data(), nf);
      if (ebr && j.zrow.size() >= (r + 1) * qr) fit += dot(j.zrow.data() + r * qr, ebr, qr);
      if (ebc && j.zcol.size() >= (r + 1) * qc) fit += dot(j.zcol.data() + r * qc, ebc, qc);
      const double y = r < j.outcome.size() ? j.outcome[r] : veq::missingval;
      veq::ResidRecord rec;
      putid(rec, in, in.rows, u);
      if (c >= 0) putid(rec, in, in.cols, cu);
      else putid(rec, in, ResidUnitTable{}, 0);
      const double head[3] = {y - fit, fit, sigma};
      rec.blocks.push_back(plain(head, 3));
      const double* v = j.values.size() >= (r + 1) * n1 ? j.values.data() + r * n1 : nullptr;
      // A missing level-1 value is Stata's missing value; the other kinds keep the number.
      rec.blocks.push_back(pick(v, n1, g1, true));
      rec.blocks.push_back(pick(in.rows.data.data() + u * nrn, nrn, gr, false));
      rec.blocks.push_back(pick(c >= 0 && in.cols.data.size() >= (cu + 1) * ncn ? in.cols.data.data() + cu * ncn : nullptr,
                                ncn, gc, false));
      veq::writeresidrecord(o, rec);
    }
  }
  veq::closeresidfile(o);
}

void writeunits(const ResidInput& in, FileKind f, const std::string& name) {
  const bool row = f == kRow;
  const ResidUnitTable& t = row ? in.rows : in.cols;
  const size_t q = static_cast<size_t>(row ? in.qr : in.qc);
  const std::vector<int> chosen = used(row ? in.rowvars : in.colvars);
  const size_t nv = static_cast<size_t>(t.nvars);
  veq::ResidFile o = openfile(in, f, name, static_cast<long>(t.size()));
  std::vector<double> eb(q), pv;
  for (size_t u = 0; u < t.size(); ++u) {
    veq::checkinterrupt();
    veq::ResidRecord rec;
    putid(rec, in, t, u);
    rec.count = t.nrecords[u];
    rec.blocks.emplace_back();
    for (size_t i = 0; i < q; ++i) eb[i] = t.eb.size() >= (u + 1) * q ? t.eb[u * q + i] : veq::missingval;
    pv.clear();
    const double* m = t.postvar.size() >= (u + 1) * q * q ? t.postvar.data() + u * q * q : nullptr;
    for (size_t i = 0; i < q; ++i)
      for (size_t k = 0; k <= i; ++k) pv.push_back(m ? m[k * q + i] * in.sigma2 : veq::missingval);
    rec.blocks.push_back(plain(eb.data(), eb.size()));
    rec.blocks.push_back(plain(pv.data(), pv.size()));
    rec.blocks.push_back(pick(t.data.size() >= (u + 1) * nv ? t.data.data() + u * nv : nullptr, nv, chosen, false));
    veq::writeresidrecord(o, rec);
  }
  veq::closeresidfile(o);
}

}  // namespace

void writeresidfiles(const ResidInput& in) {
  std::vector<std::string> outs;
  for (const ResidFileWanted* w : {&in.resfil1, &in.resrow, &in.rescol})
    if (w->on) outs.push_back(w->name);
  veq::refuseoutputclash(outs);
  for (const std::string& o : outs)
    for (const std::string& i : in.inputs) veq::refusesamefile(o, i);
  if (in.resfil1.on) writel1(in, in.resfil1.name);
  if (in.resrow.on) writeunits(in, kRow, in.resrow.name);
  if (in.rescol.on) writeunits(in, kCol, in.rescol.name);
}

}  // namespace zuk2
