#include "veq2/results/residfiles.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/binio.h"
#include "common/distrib.h"
#include "common/fatal.h"
#include "common/interrupt.h"
#include "common/matcheck.h"
#include "common/outfiles.h"
#include "common/output.h"
#include "common/runinit.h"
#include "common/statfiles.h"
#include "common/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/driver/steps.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/estimation/pql.h"
#include "common/smallmat.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/estimation/vartests.h"
#include "veq2/mdm/mdmstate.h"
#include "veq2/nonlinear/catsetup.h"
#include "veq2/nonlinear/workdata.h"

namespace veq2 {

using veq::dot;
using veq::mm;
using veq::mv;

ResidRecords residrecords;

void residcapture(int n, int n1, const double* recs, const double* means) {
  residrecords.n1 = n1;
  residrecords.recs.emplace_back(recs, recs + static_cast<size_t>(n) * n1);
  residrecords.means.emplace_back(means, means + n1);
}

namespace {

enum Kind { kFree = 2, kSystat = 3, kSas = 5, kSpss = 6, kStata = 8 };

// Column names of one residual file, block by block (level 1: head, L1, L2a; level 2: head, EB,
// OL, FV, EC, PV, PVC, L2b). SPSS files also carry the long names of the numbered columns.
struct ColumnNames {
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::vector<std::string>> longnames;
};

// One open residual file.
struct ResidOut {
  FILE* fp = nullptr;
  int kind = kFree;
  int level = 1;
  ColumnNames names;
};

// A name without its leading blanks, cut at its first blank.
std::string cut(const veq::VarName13& n) {
  std::string s(n.c, strnlen(n.c, 12));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  s = s.substr(a);
  size_t b = s.find(' ');
  return b == std::string::npos ? s : s.substr(0, b);
}

// The first 8 places of a slot without their leading and trailing blanks (printed "%8.8s", so
// a name stands right-justified as in its slot).
std::string slot8(const veq::VarName13& n) {
  std::string s = veq::strfmt("%8.8s", n.c);
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  size_t b = s.find_last_not_of(' ');
  return s.substr(a, b - a + 1);
}

// The free-format names read as they stand in other packages: no blanks inside.
std::string noblanks(std::string s) {
  s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
  return s;
}

bool keptcoef(int q) { return mia.l2map[static_cast<size_t>(coefrow(q)) * mc.n2p] != -99; }

bool multinomial() { return flags.catmodel && flags.catkind == 0; }

// Name of level-1 coefficient q: a multi-category run keeps only its random coefficients' names
// in the model's list, so the name comes from the coefficient's level-1 slot.
const veq::VarName13& coefnm(const veq::VarName13* names, int q) {
  if (!flags.catmodel) return names[q];
  int per = mc.ncoef > 0 ? mc.ncoef : 1;
  return varnames.l1names[est.coefslot[q % per]];
}

// Category label of equation set k of a multinomial model, as cut for a name.
std::string catcut(int k) {
  if (k < 0 || k >= static_cast<int>(flags.catnames.size())) return std::string();
  std::string s(flags.catnames[k].c, strnlen(flags.catnames[k].c, 12));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  s = s.substr(a);
  size_t b = s.find(' ');
  return b == std::string::npos ? s : s.substr(0, b);
}
int coefset(int q) { return mc.ncoef > 0 ? q / mc.ncoef : 0; }

bool varstatsin() { return !flags.pqlmodel && settings.fixsigma2 == 0.0; }

// Fitted coefficients W_j gamma of unit j (Q values).
void fittedcoefs(long j, std::vector<double>& fv) {
  int Q = est.Q, F = est.F;
  std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
  designrow(F, Q, j, full.data(), W.data());
  fv.assign(Q, 0.0);
  for (int q = 0; q < Q; ++q)
    for (int c = 0; c < F; ++c) fv[q] += W[c + static_cast<size_t>(q) * F] * est.gamma[c];
}

// Names of the chosen level-1 variables (the kept names in a non-linear run's working layout).
veq::VarName13 l1chosenname(int k) {
  bool kept = flags.pqlmodel && pqlwork.working && static_cast<size_t>(k) < pqlwork.extranames.size();
  return kept ? pqlwork.extranames[k] : varnames.l1names[mia.l1use[k]];
}

// Dedupes the names of all blocks together: a name that repeats an earlier one gets a digit.
void dedupe(std::vector<std::vector<std::string>>& blocks, size_t maxlen) {
  std::vector<std::string> all;
  for (auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  all = veq::uniquenames(all, maxlen);
  size_t k = 0;
  for (auto& b : blocks)
    for (auto& s : b) s = all[k++];
}

ColumnNames columnnames(int kind, int level, const veq::VarName13* names) {
  ColumnNames cn;
  int f = est.f;
  auto chosen = [&](const veq::VarName13& n) {
    if (kind == kSystat || kind == kSas) return slot8(n);
    std::string s = cut(n);
    return kind == kSpss ? s.substr(0, 8) : s;
  };
  if (level == 1) {
    std::vector<std::string> head = {"L2ID", "L1RESID", "FITVAL", "SIGMA"}, l1, l2a;
    if (multinomial()) {
      // One residual and one fitted probability per category but the last.
      head = {"L2ID"};
      int C = flags.ncategories;
      for (int k = 1; k < C; ++k) head.push_back(veq::strfmt("L1RES_%d", k));
      for (int k = 1; k < C; ++k) head.push_back(veq::strfmt("FITVAL_%d", k));
      head.push_back("SIGMA");
    }
    for (int k = 0; k < mc.nl1res; ++k) l1.push_back(chosen(l1chosenname(k)));
    for (int k = 0; k < mc.nl2use; ++k) l2a.push_back(chosen(varnames.l2names[mia.l2use[k]]));
    cn.blocks = {head, l1, l2a};
  } else {
    std::vector<std::string> head = {kind == kSpss || kind == kStata ? "L2ID" : "ID", "NJ", "CHIPCT", "MDIST"};
    if (varstatsin()) head.insert(head.end(), {"LNTOTVAR", "OLSRSVAR", "MDRSVAR"});
    std::vector<std::string> eb, ol, fv, ec, pv, pvc, l2b;
    std::vector<std::string> leb, lol, lfv, lec, lpv, lpvc;
    auto rc = [&](int a) { return cut(coefnm(names, est.randcoef[a])); };
    // A multinomial model puts the category before the name.
    auto rcm = [&](int a) {
      return multinomial() ? catcut(coefset(est.randcoef[a])) + veq::strfmt("%5.5s", rc(a).c_str()) : rc(a);
    };
    for (int a = 0; a < f; ++a) {
      if (multinomial() && (kind == kFree || kind == kSystat)) {
        eb.push_back("EB" + rcm(a));
        ol.push_back("OL" + rcm(a));
      } else if (kind == kFree || kind == kSystat) {
        eb.push_back(veq::strfmt("EB%6.6s", rc(a).c_str()));
        ol.push_back(veq::strfmt("OL%6.6s", rc(a).c_str()));
      } else if (kind == kSpss) {
        eb.push_back(veq::strfmt("EB%d", a));
        ol.push_back(veq::strfmt("OL%d", a));
        leb.push_back("EB" + rc(a));
        lol.push_back("OL" + rc(a));
      } else {
        eb.push_back("EB" + rc(a));
        ol.push_back("OL" + rc(a));
      }
    }
    for (int q = 0, k = 0; q < est.Q; ++q) {
      if (!keptcoef(q)) continue;
      std::string c = cut(coefnm(names, q));
      if (multinomial() && (kind == kFree || kind == kSystat)) {
        fv.push_back(veq::strfmt("FV%d%5.5s", coefset(q) + 1, c.c_str()));
        ec.push_back(veq::strfmt("EC%d%5.5s", coefset(q) + 1, c.c_str()));
      } else if (kind == kFree || kind == kSystat) {
        fv.push_back(veq::strfmt("FV%6.6s", c.c_str()));
        ec.push_back(veq::strfmt("EC%6.6s", c.c_str()));
      } else if (kind == kSpss) {
        fv.push_back(veq::strfmt("FV%d", k));
        ec.push_back(veq::strfmt("EC%d", k));
        lfv.push_back("FV" + c);
        lec.push_back("EC" + c);
      } else {
        fv.push_back("FV" + c);
        ec.push_back("EC" + c);
      }
      ++k;
    }
    for (int a = 0, k = 0; a < f; ++a)
      for (int b = 0; b <= a; ++b, ++k) {
        if (kind == kSpss) {
          pv.push_back(veq::strfmt("PV%d", k));
          pvc.push_back(veq::strfmt("PVC%d", k));
          lpv.push_back("PV" + rc(a) + "_" + rc(b));
          lpvc.push_back("PVC" + rc(a) + "_" + rc(b));
        } else if (multinomial()) {
          pv.push_back("PV" + catcut(coefset(est.randcoef[a])) + rc(a) + rc(b));
          pvc.push_back("PVC" + catcut(coefset(est.randcoef[a])) + rc(a) + rc(b));
        } else {
          pv.push_back("PV" + rc(a) + rc(b));
          pvc.push_back("PVC" + rc(a) + rc(b));
        }
      }
    if (settings.fullml) pvc.clear(), lpvc.clear();
    for (int k = 0; k < mc.nl2res; ++k) l2b.push_back(chosen(varnames.l2names[mia.l2resuse[k]]));
    cn.blocks = {head, eb, ol, fv, ec, pv, pvc, l2b};
    if (kind == kSpss) cn.longnames = {{}, leb, lol, lfv, lec, lpv, lpvc, {}};
  }
  if (kind == kFree)
    for (auto& b : cn.blocks)
      for (auto& s : b) s = noblanks(s);
  // The character ID of an SPSS file takes two slots; the second has no name of its own.
  size_t maxlen = kind == kSpss || kind == kSystat ? 8 : (kind == kStata ? 32 : 64);
  dedupe(cn.blocks, maxlen);
  if (kind == kSpss && cn.longnames.size() == cn.blocks.size()) {
    // Long names are the names the reader shows: they must not repeat a short name either.
    std::vector<std::vector<std::string>> shown = cn.blocks;
    for (size_t b = 0; b < shown.size(); ++b)
      for (size_t i = 0; i < cn.longnames[b].size(); ++i) shown[b][i] = cn.longnames[b][i];
    dedupe(shown, 64);
    for (size_t b = 0; b < shown.size(); ++b)
      for (size_t i = 0; i < cn.longnames[b].size(); ++i) cn.longnames[b][i] = shown[b][i];
  }
  return cn;
}

// ---- describing parts ----

void putnames(std::string& t, const std::vector<std::string>& names, const char* fmt) {
  int n = static_cast<int>(names.size());
  for (int i = 0; i < n; ++i) {
    t += veq::strfmt(fmt, names[i].c_str());
    if ((i + 1) % 7 == 0 && i != n - 1) t += "\n";
  }
}

void puttext(FILE* fp, const std::string& t) {
  if (std::fputs(t.c_str(), fp) == EOF) veq::fatalexit(5);
}

void writesystatcmd(const ResidOut& o) {
  const auto& B = o.names.blocks;
  bool chr = !mdmflags.numericids;
  std::string t = "BASIC\nSAVE ";
  if (o.level == 1) {
    int L1 = static_cast<int>(B[1].size()), L2a = static_cast<int>(B[2].size());
    t += "RESFIL1\nINPUT (L2ID";
    if (chr) t += "$";
    t += ",L1RESID,FITVAL,SIGMA,\n";
    if (L1 > 0) {
      putnames(t, B[1], "%8.8s, ");
      t += "\n";
    }
    if (L2a > 0) {
      putnames(t, B[2], "%8.8s, ");
      t += "\n";
    }
    t += "),(";
    t += chr ? "$" : "#";
    t += "12,3*#11";
    if (L1 || L2a) t += "/,";
    t += "\n";
    if (L1 > 0) t += veq::systatgroups(L1) + (L2a > 0 ? "/" : "") + ",\n";
    if (L2a > 0) t += veq::systatgroups(L2a) + ",\n";
    t += ")\nRUN\n";
  } else {
    bool vs = varstatsin();
    int r = est.f, V = static_cast<int>(B[3].size()), d = static_cast<int>(B[5].size());
    int L2b = static_cast<int>(B[7].size());
    bool pvc = !B[6].empty();
    t += "RESFIL2\nINPUT (" + B[0][0];
    if (chr) t += "$";
    t += ",NJ,CHIPCT,MDIST,";
    if (vs) t += "LNTOTVAR,OLSRSVAR,MDRSVAR,";
    t += "\n";
    for (int b = 1; b <= 6; ++b) {
      if (b == 6 && !pvc) break;
      putnames(t, B[b], "%s,");
      t += "\n";
    }
    if (L2b > 0) {
      putnames(t, B[7], "%8.8s, ");
      t += "\n";
    }
    t += "),(";
    t += chr ? "$" : "#";
    t += veq::strfmt("12,#5,%d*#11/", vs ? 5 : 2);
    auto slashed = [&](int n) {
      std::string s;
      for (int g = 0; g < veq::valuegroups(n); ++g) s += veq::strfmt("%2ld*#11/", static_cast<long>(veq::groupcount(n, g)));
      return s;
    };
    t += slashed(r) + ",\n" + slashed(r) + ",\n" + slashed(V) + ",\n" + slashed(V) + ",\n";
    t += veq::systatgroups(d);
    if (pvc) t += "/,\n" + veq::systatgroups(d);
    if (L2b > 0) t += "/";
    t += ",\n";
    if (L2b > 0) t += veq::systatgroups(L2b) + ",\n";
    t += ")\n";
    t += "if chipct=-99 then let chipct=.\n";
    t += "if mdist=-99 then let mdist=.\n";
    if (vs) {
      t += "if lntotvar=-99 then let lntotvar=.\n";
      t += "if olsrsvar=-99 then let olsrsvar=.\n";
      t += "if mdrsvar=-99 then let mdrsvar=.\n";
    }
    for (const std::string& n : B[2]) t += veq::strfmt("if %s=-99 then let %s=.\n", n.c_str(), n.c_str());
    t += "RUN\n";
  }
  puttext(o.fp, t);
}

void writesasprog(const ResidOut& o) {
  const auto& B = o.names.blocks;
  bool chr = !mdmflags.numericids;
  std::string t = "libname dir \".\";\ndata dir.resfil1";
  int line = 2;
  if (o.level == 1) {
    int L1 = static_cast<int>(B[1].size()), L2a = static_cast<int>(B[2].size());
    t += "1;\ninfile cards;\nINPUT (L2ID";
    t += "\tL1RESID FITVAL SIGMA\n";
    if (L1 > 0) {
      putnames(t, B[1], "%8.8s ");
      t += "\n";
    }
    if (L2a > 0) {
      putnames(t, B[2], "%8.8s ");
      t += "\n";
    }
    t += ") (";
    if (chr) t += "$";
    t += "12. 3*11.5 ";
    if (L1 > 0) t += veq::sasgroups(L1, line, "11.5") + "\n";
    if (L2a > 0) t += veq::sasgroups(L2a, line, "11.5") + "\n";
    t += ");\ncards;\n";
  } else {
    bool vs = varstatsin();
    t += "2;\ninfile cards;\nINPUT (ID NJ CHIPCT MDIST";
    if (vs) t += " LNTOTVAR OLSRSVAR MDRSVAR";
    t += "\n";
    for (int b = 1; b <= 7; ++b) {
      if (B[b].empty()) continue;
      putnames(t, B[b], b == 7 ? "%8.8s " : "%s ");
      t += "\n";
    }
    t += ") (";
    if (chr) t += "$";
    t += veq::strfmt("12. 5. %d*11.5 ", vs ? 5 : 2);
    const char* widths[] = {"", "11.5", "11.5", "11.5", "11.5", "11.6", "11.6", "11.5"};
    for (int b = 1; b <= 7; ++b) {
      if (B[b].empty()) continue;
      t += veq::sasgroups(static_cast<int>(B[b].size()), line, widths[b]) + "\n";
    }
    t += ");\n";
    t += veq::strfmt("array v NJ -- %s;\ndo over v;\nif v=-99 then v=.;\nend;\n", B[2].back().c_str());
    t += "cards;\n";
  }
  puttext(o.fp, t);
}

void writespsssav(const ResidOut& o, long ncases) {
  const auto& B = o.names.blocks;
  std::vector<veq::SavVariable> vars;
  bool chr = !mdmflags.numericids;
  for (size_t b = 0; b < B.size(); ++b)
    for (size_t i = 0; i < B[b].size(); ++i) {
      std::string ln = b < o.names.longnames.size() && i < o.names.longnames[b].size() ? o.names.longnames[b][i] : "";
      veq::SavVariable v = veq::savnumeric(B[b][i], ln);
      if (b == 0 && i == 0) {
        v.declaremissing = false;
        v.type = chr ? 12 : 0;
        v.format = chr ? veq::kSavA12 : veq::kSavF80;
        vars.push_back(v);
        if (chr) {
          veq::SavVariable c;
          c.type = -1;
          c.declaremissing = false;
          vars.push_back(c);
        }
        continue;
      }
      if (o.level == 2 && b == 0 && i == 1) v.format = veq::kSavF80;
      vars.push_back(v);
    }
  veq::writesavdict(o.fp, "VEQ2", 7.01, static_cast<int32_t>(ncases), vars, veq::runtime);
}

void writestatadta(const ResidOut& o, long nobs) {
  const auto& B = o.names.blocks;
  std::vector<veq::DtaVariable> vars;
  bool chr = !mdmflags.numericids;
  for (size_t b = 0; b < B.size(); ++b)
    for (size_t i = 0; i < B[b].size(); ++i) {
      veq::DtaVariable v{B[b][i], veq::kDtaDouble, "%9.3g"};
      if (b == 0 && i == 0) {
        v.type = chr ? 12 : veq::kDtaDouble;
        v.format = chr ? "%12s" : "%12.0f";
      } else if (o.level == 2 && b == 0 && i == 1) {
        v.type = veq::kDtaLong;
        v.format = "%9.0f";
      }
      vars.push_back(v);
    }
  veq::writedtadict(o.fp, 113, static_cast<int32_t>(nobs), vars);
}

}  // namespace

void writeresidheader(FILE* fp, int level, int V, const veq::VarName13* names) {
  (void)V;
  ColumnNames cn = columnnames(kFree, level, names);
  std::string h;
  for (const auto& b : cn.blocks)
    for (const auto& s : b) h += s + ",";
  if (!h.empty()) h.back() = '\n';
  puttext(fp, h);
}

namespace {

// ---- rows ----

// A value of the row; missing marks a value that could not be computed or a chosen variable's
// missingval, dot a column whose missing value a free-format file writes as ".".
struct Cell {
  double v = 0.0;
  bool missing = false;
  bool dot = false;
};

Cell value(double v) { return Cell{v, veq::ismissing(v), false}; }
Cell stat(double v) { return Cell{v, veq::ismissing(v), true}; }

void putid(const ResidOut& o, long j) {
  FILE* fp = o.fp;
  if (mdmflags.numericids) {
    double id = l2.l2numids[j];
    switch (o.kind) {
      case kFree: std::fprintf(fp, "%lf,", id); break;
      case kSystat:
      case kSas: std::fprintf(fp, "%12.0lf", id); break;
      default: veq::put_f64(fp, id);
    }
    return;
  }
  const veq::VarName13& id = l2.l2charids[j];
  switch (o.kind) {
    case kFree: std::fprintf(fp, "%s,", std::string(id.c, strnlen(id.c, 12)).c_str()); break;
    case kSystat:
    case kSas: std::fprintf(fp, "%12.12s", id.c); break;
    case kSpss: veq::putsavtext(fp, cut(id), 16); break;
    default: veq::putdtatext(fp, std::string(id.c, strnlen(id.c, 12)), 12);
  }
}

// One value of a binary row (SPSS: missingval, Stata: 2^1023 when missing).
void putbin(const ResidOut& o, const Cell& c) {
  if (o.kind == kSpss) veq::put_f64(o.fp, c.missing ? veq::missingval : c.v);
  else veq::put_f64(o.fp, c.missing ? veq::dtamissing : c.v);
}

double textvalue(const Cell& c) { return c.missing ? -99.0 : c.v; }

// Free format: every value followed by a comma, the row's last comma becomes the line end.
void putfree(FILE* fp, const std::vector<Cell>& cells, bool endrow) {
  for (size_t i = 0; i < cells.size(); ++i) {
    const Cell& c = cells[i];
    bool last = endrow && i + 1 == cells.size();
    if (c.missing && c.dot) std::fputs(last ? ".\n" : ".,", fp);
    else std::fprintf(fp, last ? "%lf\n" : "%lf,", textvalue(c));
  }
}

void putblock(const ResidOut& o, const std::vector<Cell>& cells, const char* fmt) {
  if (o.kind == kSpss || o.kind == kStata) {
    for (const Cell& c : cells) putbin(o, c);
    return;
  }
  std::vector<double> v;
  for (const Cell& c : cells) v.push_back(textvalue(c));
  veq::putgroupedvalues(o.fp, static_cast<int>(v.size()), v.data(), fmt);
}

// The level-1 rows: FITVAL = x_ij' EC_j, L1RESID = y_ij - FITVAL, SIGMA; then the chosen values.
// When fitted is given it collects FITVAL of every record (graph-equation file).
// Level-1 rows of a multi-category run from its working records: a multinomial model has one
// residual (indicator minus fitted probability) and one fitted probability per category but the
// last; an ordinal or QORVA model the first equation's linear predictor and working residual.
void writecatl1resid(ResidOut* o, std::vector<double>* fitted) {
  const int h = catwork.hz, hi = catwork.hi, len = catwork.reclen();
  const double* rec = catwork.recs.data();
  std::vector<Cell> cells;
  for (long j = 0; j < est.J && static_cast<size_t>(j) < catwork.nrecunit.size(); ++j) {
    veq::checkinterrupt();
    for (int i = 0; i < catwork.nrecunit[j]; ++i, rec += len) {
      const double* z = rec;
      const double* eta = rec + h;
      const double* ind = rec + 2 * h;
      const double* prob = rec + 2 * h + hi;
      if (fitted) fitted->push_back(multinomial() ? prob[0] : eta[0]);
      if (!o) continue;
      cells.clear();
      if (multinomial()) {
        for (int k = 0; k < h; ++k) cells.push_back(value(ind[k] - prob[k]));
        for (int k = 0; k < h; ++k) cells.push_back(value(prob[k]));
      } else {
        cells.push_back(value(z[0] - eta[0]));
        cells.push_back(value(eta[0]));
      }
      cells.push_back(value(std::sqrt(est.sigma2)));
      size_t r = static_cast<size_t>(rec - catwork.recs.data()) / len;
      for (int k = 0; k < mc.nl1res; ++k) {
        double x = r < catwork.extra.size() && static_cast<size_t>(k) < catwork.extra[r].size() ? catwork.extra[r][k] : -99.0;
        cells.push_back(value(x));
      }
      for (int k = 0; k < mc.nl2use; ++k)
        cells.push_back(value(l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2use[k] - 1]));
      putid(*o, j);
      switch (o->kind) {
        case kFree: putfree(o->fp, cells, true); break;
        case kSystat:
        case kSas: {
          size_t head = cells.size() - mc.nl1res - mc.nl2use;
          for (size_t c = 0; c < head; ++c) std::fprintf(o->fp, "%11.5lf", textvalue(cells[c]));
          std::fputs("\n", o->fp);
          putblock(*o, std::vector<Cell>(cells.begin() + head, cells.begin() + head + mc.nl1res), "%11.5f");
          putblock(*o, std::vector<Cell>(cells.begin() + head + mc.nl1res, cells.end()), "%11.5f");
          break;
        }
        default:
          for (const Cell& c : cells) putbin(*o, c);
      }
    }
  }
}

void writel1resid(ResidOut* o, std::vector<double>* fitted) {
  if (flags.catmodel) {
    writecatl1resid(o, fitted);
    return;
  }
  int Q = est.Q, f = est.f;
  // The records of the last pass: the working data in non-linear runs, else the kept records.
  const std::vector<std::vector<double>>& recs = flags.pqlmodel ? pqlwork.recs : residrecords.recs;
  int n1 = flags.pqlmodel ? pqlwork.ncols : residrecords.n1;
  int ycol = mia.outcome - 1;
  // Before the working layout the records hold the outcome divided by the trials or exposure.
  bool ratio = flags.pqlmodel && !pqlwork.working && flags.trialsflag && flags.trialsvar >= 1;
  double sigma = std::sqrt(est.sigma2);
  std::vector<double> ec;
  std::vector<Cell> cells;
  for (long j = 0; j < est.J && static_cast<size_t>(j) < recs.size(); ++j) {
    veq::checkinterrupt();
    fittedcoefs(j, ec);
    for (int a = 0; a < f; ++a) ec[est.randcoef[a]] += est.u[static_cast<size_t>(j) * f + a];
    const std::vector<double>& r = recs[j];
    int n = n1 > 0 ? static_cast<int>(r.size() / static_cast<size_t>(n1)) : 0;
    for (int i = 0; i < n; ++i) {
      const double* rec = r.data() + static_cast<size_t>(i) * n1;
      double fit = 0.0;
      for (int q = 0; q < Q; ++q) {
        int v = est.coefslot[q];
        double xv = 1.0;
        if (v > 0) {
          xv = rec[v - 1];
          if (mia.l1centre[v] == 1 && !flags.pqlmodel) xv -= residrecords.means[j][v - 1];
          else if (mia.l1centre[v] == 2) xv -= l2.l1means[v - 1];
        }
        fit += xv * ec[q];
      }
      if (fitted) fitted->push_back(fit);
      if (!o) continue;
      cells.clear();
      cells.push_back(value(rec[ycol] - fit));
      cells.push_back(value(fit));
      cells.push_back(value(sigma));
      std::vector<Cell> l1, l2a;
      for (int k = 0; k < mc.nl1res; ++k) {
        int v = mia.l1use[k];
        double x = v >= 1 && v <= n1 ? rec[v - 1] : -99.0;
        if (ratio && v - 1 == ycol && !veq::ismissing(x)) x = trialsoutcome(x, rec[flags.trialsvar - 1]);
        // Non-linear runs: the values kept from the MDM's columns before the working layout.
        if (flags.pqlmodel && pqlwork.working && static_cast<size_t>(j) < pqlwork.extra.size())
          x = pqlwork.extra[j][static_cast<size_t>(i) * mc.nl1res + k];
        l1.push_back(value(x));
      }
      for (int k = 0; k < mc.nl2use; ++k)
        l2a.push_back(value(l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2use[k] - 1]));
      putid(*o, j);
      switch (o->kind) {
        case kFree: {
          std::vector<Cell> all(cells);
          all.insert(all.end(), l1.begin(), l1.end());
          all.insert(all.end(), l2a.begin(), l2a.end());
          putfree(o->fp, all, true);
          break;
        }
        case kSystat:
        case kSas:
          std::fprintf(o->fp, "%11.5lf%11.5lf%11.5lf\n", textvalue(cells[0]), textvalue(cells[1]), textvalue(cells[2]));
          putblock(*o, l1, "%11.5f");
          putblock(*o, l2a, "%11.5f");
          break;
        default:
          for (const Cell& c : cells) putbin(*o, c);
          for (const Cell& c : l1) putbin(*o, c);
          for (const Cell& c : l2a) putbin(*o, c);
      }
    }
  }
}

// Level-1 records the level-1 file will hold.
long l1rowcount() {
  if (flags.catmodel) return static_cast<long>(catwork.nrec());
  const std::vector<std::vector<double>>& recs = flags.pqlmodel ? pqlwork.recs : residrecords.recs;
  int n1 = flags.pqlmodel ? pqlwork.ncols : residrecords.n1;
  long n = 0;
  for (long j = 0; j < est.J && static_cast<size_t>(j) < recs.size(); ++j)
    n += n1 > 0 ? static_cast<long>(recs[j].size() / static_cast<size_t>(n1)) : 0;
  return n;
}

ResidOut openresid(int kind, int level, const std::string& name) {
  ResidOut o;
  o.kind = kind;
  o.level = level;
  o.names = columnnames(kind, level, mia.coefnames.data());
  o.fp = veq::openoutput(name, kind == kSpss || kind == kStata ? "wb" : "w");
  return o;
}

void describe(const ResidOut& o, long rows) {
  switch (o.kind) {
    case kFree: writeresidheader(o.fp, o.level, 0, mia.coefnames.data()); break;
    case kSystat: writesystatcmd(o); break;
    case kSas: writesasprog(o); break;
    case kSpss: writespsssav(o, rows); break;
    default: writestatadta(o, rows);
  }
}

void finish(ResidOut& o) {
  if (!o.fp) return;
  if (o.kind == kSas) puttext(o.fp, ";\n");
  if (o.kind == kSystat) puttext(o.fp, "~\n");
  veq::closeoutput(o.fp);
  o.fp = nullptr;
}

// OLS coefficients of the random coefficients with the fixed-only terms taken out at the final
// gamma: beta_j = A_j^-1 (b_j - X_R'X_F W_F gamma). false when the unit has no OLS estimate.
bool olsbeta(long j, const double* Ainv, const double* G, std::vector<double>& W, std::vector<double>& full,
             double* out) {
  int f = est.f, P = est.P, Q = est.Q, F = est.F;
  if (veq::ismissing(est.beta[static_cast<size_t>(j) * f]) || veq::ismissing(Ainv[0])) return false;
  std::vector<double> h(est.b.begin() + static_cast<size_t>(j) * f, est.b.begin() + static_cast<size_t>(j + 1) * f);
  if (P > 0) {
    designrow(F, Q, j, full.data(), W.data());
    for (int p = 0; p < P; ++p) {
      double bF = dot(F, W.data() + static_cast<size_t>(est.fixcoef[p]) * F, est.gamma.data());
      for (int a = 0; a < f; ++a) h[a] -= G[est.randcoef[a] + static_cast<size_t>(est.fixcoef[p]) * Q] * bF;
    }
  }
  mv(f, f, Ainv, h.data(), out);
  return true;
}

// PVC of unit j, lower triangle row by row: sigma2 (C_j + M_j Vg M_j') with
// M_j = (I - C_j A_j) W_j^R.
void pvcpacked(long j, const double* Cj, const double* Aj, std::vector<double>& W, std::vector<double>& full,
               std::vector<double>& out) {
  int f = est.f, F = est.F, Q = est.Q, f2 = f * f;
  designrow(F, Q, j, full.data(), W.data());
  std::vector<double> CA(f2), M(static_cast<size_t>(f) * F), MV(static_cast<size_t>(f) * F);
  mm(f, f, f, Cj, Aj, CA.data());
  for (int a = 0; a < f; ++a)
    for (int c = 0; c < F; ++c) {
      double sv = W[c + static_cast<size_t>(est.randcoef[a]) * F];
      for (int k = 0; k < f; ++k) sv -= CA[a + k * f] * W[c + static_cast<size_t>(est.randcoef[k]) * F];
      M[a + static_cast<size_t>(c) * f] = sv;
    }
  mm(f, F, F, M.data(), est.Vg.data(), MV.data());
  out.clear();
  for (int a = 0; a < f; ++a)
    for (int b = 0; b <= a; ++b) {
      double sv = Cj[a + b * f];
      for (int c = 0; c < F; ++c) sv += MV[a + static_cast<size_t>(c) * f] * M[b + static_cast<size_t>(c) * f];
      out.push_back(est.sigma2 * sv);
    }
}

}  // namespace

void writeresidfiles() {
  int kind = settings.resfiltype;
  if (kind != kFree && kind != kSystat && kind != kSas && kind != kSpss && kind != kStata) kind = kSpss;
  int f = est.f, Q = est.Q, F = est.F, P = est.P;
  long J = est.J;
  bool want2 = settings.resfil2 && f > 0;
  // Weighted analyses and EM-Laplace runs leave the distance and variance statistics blank.
  bool blank = settings.lev1weightvar || settings.lev2weightvar || settings.emlaplaceorder;
  ResidOut o1, o2;
  if (settings.resfil1) o1 = openresid(kind, 1, settings.resfil1name);
  if (want2) o2 = openresid(kind, 2, settings.resfil2name);
  long rows2 = 0;
  for (long j = 0; j < J; ++j)
    if (est.nj[j] > 0) ++rows2;
  if (o1.fp) describe(o1, l1rowcount());
  if (o2.fp) describe(o2, rows2);
  if (o1.fp) writel1resid(&o1, nullptr);
  bool failed = false;
  if (o2.fp) {
    bool varstats = varstatsin();
    std::vector<double> S(J);
    l2residpass(S.data());
    std::vector<double> s = varstats ? residvariances() : std::vector<double>();
    std::vector<double> R = varstats ? homvarterms(s) : std::vector<double>(J, -99.0);
    int f2 = f * f;
    std::vector<double> mdist(J, veq::missingval), Vj(f2), Vi(f2), work(std::max(3, f * (f + 1) / 2)), tmp(f);
    std::vector<int> usable;
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      const double* Pj = est.D.data() + static_cast<size_t>(j) * f2;
      for (int i = 0; i < f2; ++i) Vj[i] = est.T[i] - est.sigma2 * Pj[i];
      bool ok = est.nj[j] - f > 0;
      for (int a = 0; a < f && ok; ++a)
        if (Vj[a + a * f] < 0.0) ok = false;
      if (ok && veq::badcorr(f, Vj.data(), f)) ok = false;
      if (ok && !veq::posdefcheck(f, Vj.data(), nullptr, f)) ok = false;
      if (ok && veq::syminvdet(f, Vj.data(), Vi.data(), work.data(), f, f) != 0) ok = false;
      if (!ok) continue;
      const double* u = est.u.data() + static_cast<size_t>(j) * f;
      mv(f, f, Vi.data(), u, tmp.data());
      mdist[j] = dot(f, u, tmp.data());
      usable.push_back(static_cast<int>(j));
    }
    // CHIPCT ranks the usable units among themselves: (k - 0.5) / n_usable.
    std::vector<double> ud;
    for (int j : usable) ud.push_back(mdist[j]);
    std::vector<int> order(usable.size());
    for (size_t k = 0; k < order.size(); ++k) order[k] = static_cast<int>(k);
    if (!order.empty()) veq::sortindex(static_cast<int>(ud.size()), ud.data(), order.data());
    std::vector<int> rank(J, 0);
    for (size_t k = 0; k < order.size(); ++k) rank[usable[order[k]]] = static_cast<int>(k) + 1;
    double nusable = static_cast<double>(usable.size());
    double lg = veq::lngamma(f / 2.0);
    std::vector<double> fv, Cj(f2), Aj(f2), Ainv(f2), Gj(P > 0 ? static_cast<size_t>(Q) * Q : 1),
        M(static_cast<size_t>(f) * F), MV(static_cast<size_t>(f) * F), W(static_cast<size_t>(Q) * F),
        full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), bols(f), pvcv;
    est.C.rewind();
    est.A.rewind();
    est.Ainv.rewind();
    if (P > 0) est.G.rewind();
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      est.C.get(j, Cj.data());
      est.A.get(j, Aj.data());
      est.Ainv.get(j, Ainv.data());
      if (P > 0) est.G.get(j, Gj.data());
      long nj = est.nj[j];
      if (nj <= 0) continue;  // a unit without level-1 cases gets no row
      fittedcoefs(j, fv);
      const double* u = est.u.data() + static_cast<size_t>(j) * f;
      std::vector<Cell> head, eb, ol, fvc, ecc, pv, pvc, l2b;
      double chipct = veq::missingval;
      if (!veq::ismissing(mdist[j])) {
        int err = 0;
        chipct = veq::chisqpct((rank[j] - 0.5) / nusable, f, lg, &err);
        if (err) chipct = veq::missingval;
      }
      if (!blank && (veq::ismissing(mdist[j]) || veq::ismissing(chipct))) failed = true;
      head.push_back(stat(blank ? veq::missingval : chipct));
      head.push_back(stat(blank ? veq::missingval : mdist[j]));
      if (varstats) {
        double lnt = est.Sj[j] > 0.0 && nj > 1
                         ? 0.5 * std::log(est.Sj[j] / (nj - 1) + 1.0 / static_cast<double>(nj - 1))
                         : veq::missingval;
        double mdr = veq::missingval;
        if (!veq::ismissing(S[j]) && S[j] > 0.0 && nj - f >= 1) mdr = 0.5 * std::log(S[j] + 1.0 / static_cast<double>(nj - f));
        double olsr = R[j] == -99.0 ? veq::missingval : R[j];
        if (!blank && (veq::ismissing(lnt) || veq::ismissing(olsr) || veq::ismissing(mdr))) failed = true;
        for (double x : {lnt, olsr, mdr}) head.push_back(stat(blank ? veq::missingval : x));
      }
      for (int a = 0; a < f; ++a) eb.push_back(value(u[a]));
      bool hasols = olsbeta(j, Ainv.data(), Gj.data(), W, full, bols.data());
      for (int a = 0; a < f; ++a) {
        double v = hasols ? bols[a] - fv[est.randcoef[a]] : veq::missingval;
        if (!blank && !hasols) failed = true;
        ol.push_back(stat(blank ? veq::missingval : v));
      }
      std::vector<double> ec(fv);
      for (int a = 0; a < f; ++a) ec[est.randcoef[a]] += u[a];
      for (int q = 0; q < Q; ++q)
        if (keptcoef(q)) {
          fvc.push_back(value(fv[q]));
          ecc.push_back(value(ec[q]));
        }
      const double* Pj = est.D.data() + static_cast<size_t>(j) * f2;
      for (int a = 0; a < f; ++a)
        for (int b = 0; b <= a; ++b) pv.push_back(value(est.sigma2 * Pj[a + b * f]));
      if (!settings.fullml) {
        pvcpacked(j, Cj.data(), Aj.data(), W, full, pvcv);
        for (double x : pvcv) pvc.push_back(value(x));
      }
      for (int k = 0; k < mc.nl2res; ++k)
        l2b.push_back(value(l2.l2data[static_cast<size_t>(j) * counts.n2 + mia.l2resuse[k] - 1]));
      putid(o2, j);
      switch (o2.kind) {
        case kFree: {
          std::fprintf(o2.fp, "%ld,", nj);
          std::vector<Cell> all;
          for (auto* b : {&head, &eb, &ol, &fvc, &ecc, &pv, &pvc, &l2b}) all.insert(all.end(), b->begin(), b->end());
          putfree(o2.fp, all, true);
          break;
        }
        case kSystat:
        case kSas:
          std::fprintf(o2.fp, "%5ld", nj);
          for (const Cell& c : head) std::fprintf(o2.fp, "%11.5lf", textvalue(c));
          std::fputs("\n", o2.fp);
          putblock(o2, eb, "%11.5lf");
          putblock(o2, ol, "%11.5lf");
          putblock(o2, fvc, "%11.5lf");
          putblock(o2, ecc, "%11.5lf");
          putblock(o2, pv, "%11.6lf");
          putblock(o2, pvc, "%11.6lf");
          putblock(o2, l2b, "%11.5f");
          break;
        case kSpss:
          veq::put_f64(o2.fp, static_cast<double>(nj));
          for (auto* b : {&head, &eb, &ol, &fvc, &ecc, &pv, &pvc, &l2b})
            for (const Cell& c : *b) putbin(o2, c);
          break;
        default:
          veq::put_i32(o2.fp, static_cast<int32_t>(nj));
          for (auto* b : {&head, &eb, &ol, &fvc, &ecc, &pv, &pvc, &l2b})
            for (const Cell& c : *b) putbin(o2, c);
      }
    }
  }
  finish(o1);
  finish(o2);
  if (failed && veq::outfile) {
    veq::outnewline(veq::outfile);
    veq::outnewline(veq::outfile);
    std::fprintf(veq::outfile, "A residual file, called %s, has been created.  Note, some statistics\n",
                 settings.resfil2name.c_str());
    veq::outnewline(veq::outfile);
    std::fprintf(veq::outfile, "could not be computed and ");
    if (kind == kSpss || kind == kStata) {
      std::fprintf(veq::outfile, "have been set to missing.");
    } else {
      std::fprintf(veq::outfile, "a value of -99 has been entered. These should be");
      veq::outnewline(veq::outfile);
      std::fprintf(veq::outfile, "recoded to 'missing values' before any analyses are performed.");
    }
    veq::outnewline(veq::outfile);
  }
}

std::vector<double> olsresiduals() {
  int f = est.f, Q = est.Q, F = est.F, P = est.P;
  std::vector<double> out(static_cast<size_t>(est.J) * f, veq::missingval), fv, Ainv(f * f),
      Gj(P > 0 ? static_cast<size_t>(Q) * Q : 1), W(static_cast<size_t>(Q) * F),
      full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), bols(f);
  est.Ainv.rewind();
  if (P > 0) est.G.rewind();
  for (long j = 0; j < est.J; ++j) {
    veq::checkinterrupt();
    est.Ainv.get(j, Ainv.data());
    if (P > 0) est.G.get(j, Gj.data());
    if (!olsbeta(j, Ainv.data(), Gj.data(), W, full, bols.data())) continue;
    fittedcoefs(j, fv);
    for (int a = 0; a < f; ++a) out[static_cast<size_t>(j) * f + a] = bols[a] - fv[est.randcoef[a]];
  }
  return out;
}

std::vector<double> pvcdiagonals() {
  int f = est.f, Q = est.Q, F = est.F, f2 = f * f;
  std::vector<double> out(static_cast<size_t>(est.J) * f, 0.0), Cj(f2), Aj(f2), W(static_cast<size_t>(Q) * F),
      full(static_cast<size_t>(Q) * (F + cons.ndropped + 1)), p;
  est.C.rewind();
  est.A.rewind();
  for (long j = 0; j < est.J; ++j) {
    veq::checkinterrupt();
    est.C.get(j, Cj.data());
    est.A.get(j, Aj.data());
    if (est.nj[j] <= 0) continue;
    pvcpacked(j, Cj.data(), Aj.data(), W, full, p);
    for (int a = 0; a < f; ++a) out[static_cast<size_t>(j) * f + a] = p[static_cast<size_t>(a) * (a + 1) / 2 + a];
  }
  return out;
}

void graphl1fitted(std::vector<double>& fitted) {
  fitted.clear();
  writel1resid(nullptr, &fitted);
}

}  // namespace veq2
