// Residual files of the spatial dependence models in the five kinds: free format, SYSTAT command
// file, SAS program, SPSS system file and Stata (release 108) file.
#include "veq2/spatial/spatresid.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/binio.h"
#include "common/fatal.h"
#include "common/interrupt.h"
#include "common/outfiles.h"
#include "common/runinit.h"
#include "common/statfiles.h"
#include "common/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/driver/steps.h"
#include "veq2/estimation/estimstate.h"
#include "veq2/estimation/unitpasses.h"
#include "veq2/mdm/mdmstate.h"
#include "veq2/nonlinear/workdata.h"

namespace veq2 {

namespace {

// The values are the codes settings.resfiltype arrives with, so they can't be renumbered;
// writespatresid turns a code outside this list into kSpss.
enum Kind { kFree = 2, kSystat = 3, kSas = 5, kSpss = 6, kStata = 8 };

// A name without its leading blanks, cut at its first blank.
std::string cut(const veq::VarName13& n) {
  // The length is bounded at 12, so a name that fills its places without a terminator is still
  // read within them. A name of blanks alone comes back empty.
  std::string s(n.c, strnlen(n.c, 12));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return std::string();
  s = s.substr(a);
  size_t b = s.find(' ');
  return b == std::string::npos ? s : s.substr(0, b);
}

// The name of a chosen variable in a column: its first 8 places without blanks.
std::string chosen(const veq::VarName13& n) {
  std::string s = veq::strfmt("%8.8s", n.c), o;
  for (char c : s)
    if (c != ' ') o += c;
  return o;
}

// The first entry of coefficient q's row in l2map decides whether it gets an FV column. columns()
// and the level-2 loop both ask here, which keeps the header and the rows at the same number of
// fitted values.
bool keptcoef(int q) { return mia.l2map[static_cast<size_t>(q) * mc.n2p] != -99; }

void put(FILE* fp, const std::string& t) {
  if (std::fputs(t.c_str(), fp) == EOF) veq::fatalexit(5);
}

// Names, seven a line, each by fmt.
void putnames(std::string& t, const std::vector<std::string>& names, const char* fmt) {
  int n = static_cast<int>(names.size());
  for (int i = 0; i < n; ++i) {
    t += veq::strfmt(fmt, names[i].c_str());
    // The break comes after every seventh name but not after the last one, since the callers add
    // their own line end: 14 names give one break, after the seventh.
    if ((i + 1) % 7 == 0 && i != n - 1) t += "\n";
  }
}

// The columns of one file: head (ID and the fixed columns), then the blocks of the level.
struct Columns {
  std::vector<std::string> head;
  // The order within blocks is a contract: the header writers pick blocks by position and
  // writespatresid writes the values in the same order. Under U_ go the v-hat values and under B_
  // the u-hat values.
  std::vector<std::vector<std::string>> blocks;  // level 1: L1, L2a; level 2: U_, B_, FV, L2b
};

Columns columns(int kind, int level) {
  Columns c;
  auto l1name = [](int k) {
    // With a PQL model in its working state the level-1 names come from pqlwork.extranames as far
    // as that list reaches; beyond it, and for other models, they are looked up through l1use.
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
      // SYSTAT reads the names as they stand ("FV     X"); the other kinds need them without
      // blanks (a SAS INPUT list would split one).
      if (kind == kSystat) return veq::strfmt("%s%6.6s", pre, n.c_str());
      // Two letters of prefix and six of the name keep the result within 8 places: U_ and INTRCPT1
      // give U_INTRCP.
      return (pre + n.substr(0, 6)).substr(0, 8);
    };
    // Each row carries one v-hat and one u-hat, so these two loops match the rows when est.f is 1.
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
  // The fixed columns and the blocks are made unique together, because a chosen variable can clash
  // with a fixed column or with a U_, B_ or FV name. Cutting to 8 places can also make two names
  // equal: INCOME_A1 and INCOME_A2 both become INCOME_A. The limit is 8 places for SPSS, Stata and
  // SYSTAT, and 64 for free format and SAS.
  all = veq::uniquenames(all, binary || kind == kSystat ? 8 : 64);
  // The flat list is dealt back in the order it was built, starting after the fixed columns, so
  // uniquenames has to keep both the order and the number of names.
  size_t k = c.head.size();
  for (auto& bl : c.blocks)
    for (auto& s : bl) s = all[k++];
  return c;
}

void headerfree(FILE* fp, const Columns& c) {
  std::string t;
  for (const auto& s : c.head) t += s + ",";
  for (const auto& bl : c.blocks)
    for (const auto& s : bl) t += s + ",";
  // The head is never empty, so there is a last comma to turn into the line end.
  t.back() = '\n';
  put(fp, t);
}

void headersystat(FILE* fp, const Columns& c, int level) {
  bool chr = !mdmflags.numericids;
  std::string t = "BASIC\nSAVE ";
  if (level == 1) {
    const auto& L1 = c.blocks[0];
    const auto& L2a = c.blocks[1];
    int n1 = static_cast<int>(L1.size()), n2 = static_cast<int>(L2a.size());
    t += "RESFIL1\nINPUT (L2ID";
    if (chr) t += "$";
    t += ",L1RESID,FITVAL,SIGMA,\n";
    if (n1 > 0) {
      putnames(t, L1, "%8.8s, ");
      t += "\n";
    }
    if (n2 > 0) {
      putnames(t, L2a, "%8.8s, ");
      t += "\n";
    }
    t += "),(";
    t += chr ? "$" : "#";
    // These widths mirror the row writer: 12 places for the ID from putid, then three values of
    // 11. A change to either side has to be made in both.
    t += "12,3*#11";
    // The slash moves the reading to the next line, because the row writer ends the line after
    // SIGMA and starts the extra variables on a new one. Without extra variables there is no
    // further line to move to.
    if (n1 || n2) t += "/,";
    t += "\n";
    if (n1 > 0) t += veq::systatgroups(n1) + (n2 > 0 ? "/" : "") + ",\n";
    if (n2 > 0) t += veq::systatgroups(n2) + ",\n";
    t += ")\nRUN\n";
  } else {
    const auto& U = c.blocks[0];
    const auto& B = c.blocks[1];
    const auto& FV = c.blocks[2];
    const auto& X = c.blocks[3];
    int D = static_cast<int>(X.size());
    t += "RESFIL2\nINPUT (ID";
    if (chr) t += "$";
    t += ",NJ,\n";
    putnames(t, U, "%s,");
    t += "\n";
    putnames(t, B, "%s,");
    t += "\n";
    putnames(t, FV, "%s,");
    t += "\n";
    if (D > 0) {
      putnames(t, X, "%8.8s, ");
      t += "\n";
    }
    t += "),(";
    t += chr ? "$" : "#";
    // The ID takes 12 places and NJ 5, and the slash follows the line end that the row writer puts
    // after NJ.
    t += "12,#5/";
    // Each group of values gets its own item closed by a slash, so the block after it starts on a
    // new line; a single U_ column gives " 1*#11/". The FV block uses systatgroups instead and
    // adds its slash only if another block follows.
    auto slashed = [](int n) {
      std::string s;
      for (int g = 0; g < veq::valuegroups(n); ++g) s += veq::strfmt("%2ld*#11/", static_cast<long>(veq::groupcount(n, g)));
      return s;
    };
    t += slashed(static_cast<int>(U.size())) + ",\n" + slashed(static_cast<int>(B.size())) + ",\n";
    // The fitted columns count over their own number, not over every level-1 coefficient.
    t += veq::systatgroups(static_cast<int>(FV.size()));
    if (D > 0) t += "/";
    t += ",\n";
    if (D > 0) t += veq::systatgroups(D) + ",\n";
    t += ")\nRUN\n";
  }
  put(fp, t);
}

void headersas(FILE* fp, const Columns& c, int level) {
  bool chr = !mdmflags.numericids;
  std::string t = "libname dir \".\";\ndata dir.resfil";
  int line = 2;
  if (level == 1) {
    const auto& L1 = c.blocks[0];
    const auto& L2a = c.blocks[1];
    t += "1;\ninfile cards;\nINPUT (L2ID";
    t += "\tL1RESID FITVAL SIGMA\n";
    if (!L1.empty()) {
      putnames(t, L1, "%8.8s ");
      t += "\n";
    }
    if (!L2a.empty()) {
      putnames(t, L2a, "%8.8s ");
      t += "\n";
    }
    t += ") (";
    // The dollar sign joins the width that follows, giving $12. for a character ID and 12. for a
    // numeric one.
    if (chr) t += "$";
    t += "12. 3*11.5 ";
    if (!L1.empty()) t += veq::sasgroups(static_cast<int>(L1.size()), line, "11.5") + "\n";
    if (!L2a.empty()) t += veq::sasgroups(static_cast<int>(L2a.size()), line, "11.5") + "\n";
    t += ");\ncards;\n";
  } else {
    const auto& U = c.blocks[0];
    const auto& B = c.blocks[1];
    const auto& FV = c.blocks[2];
    const auto& X = c.blocks[3];
    t += "2;\ninfile cards;\nINPUT (ID NJ \n";
    putnames(t, U, "%s ");
    t += "\n";
    putnames(t, B, "%s");
    t += "\n";
    putnames(t, FV, "%s ");
    t += "\n";
    if (!X.empty()) {
      putnames(t, X, "%8.8s ");
      t += "\n";
    }
    t += ") (";
    if (chr) t += "$";
    t += "12. 5. ";
    t += veq::sasgroups(static_cast<int>(U.size()), line, "11.5") + "\n";
    t += veq::sasgroups(static_cast<int>(B.size()), line, "11.5") + "\n";
    t += veq::sasgroups(static_cast<int>(FV.size()), line, "11.5") + "\n";
    if (!X.empty()) t += veq::sasgroups(static_cast<int>(X.size()), line, "11.5") + "\n";
    t += ");\ncards;\n";
  }
  put(fp, t);
}

void headerspss(FILE* fp, const Columns& c, int level, long ncases) {
  std::vector<veq::SavVariable> vars;
  bool chr = !mdmflags.numericids;
  // The ID starts as a numeric variable and is then changed: type 0 is a number, and a type above
  // 0 is the length of a string, here 12.
  veq::SavVariable id = veq::savnumeric(c.head[0]);
  id.declaremissing = false;
  id.type = chr ? 12 : 0;
  id.format = chr ? veq::kSavA12 : veq::kSavF80;
  vars.push_back(id);
  // An SPSS system file stores strings in pieces of 8 bytes, so a 12-character ID takes two pieces
  // and needs a continuation record of type -1. This agrees with the 16 bytes putid writes;
  // without the record the later columns would be read out of place.
  if (chr) {
    veq::SavVariable cont;
    cont.type = -1;
    cont.declaremissing = false;
    vars.push_back(cont);
  }
  for (size_t i = 1; i < c.head.size(); ++i) {
    veq::SavVariable v = veq::savnumeric(c.head[i]);
    // The second fixed column of level 2 is NJ, a count, and is shown without decimals.
    if (level == 2 && i == 1) v.format = veq::kSavF80;
    vars.push_back(v);
  }
  for (const auto& bl : c.blocks)
    for (const auto& s : bl) vars.push_back(veq::savnumeric(s));
  // The number of cases is part of the dictionary, which is written before the first row, so the
  // caller has to know it in advance.
  veq::writesavdict(fp, "VEQ2", 7.01, static_cast<int32_t>(ncases), vars, veq::runtime);
}

void headerstata(FILE* fp, const Columns& c, int level, long nobs) {
  std::vector<veq::DtaVariable> vars;
  bool chr = !mdmflags.numericids;
  vars.push_back(veq::DtaVariable{c.head[0], static_cast<unsigned char>(chr ? 12 : veq::kDtaDouble), chr ? "%12s" : "%12.0f"});
  for (size_t i = 1; i < c.head.size(); ++i) {
    // NJ is declared as a long and the row writer stores it as a 4-byte integer; the other numeric
    // columns are 8-byte doubles. Types and writes have to change together, as the rows have no
    // separators.
    if (level == 2 && i == 1) vars.push_back(veq::DtaVariable{c.head[i], veq::kDtaLong, "%9.0f"});
    else vars.push_back(veq::DtaVariable{c.head[i], veq::kDtaDouble, "%9.3g"});
  }
  for (const auto& bl : c.blocks)
    for (const auto& s : bl) vars.push_back(veq::DtaVariable{s, veq::kDtaDouble, "%9.3g"});
  veq::writedtadict(fp, 108, static_cast<int32_t>(nobs), vars);
}

// One open file of the run.
struct SpatOut {
  // Null means that the file was not asked for or is already closed; writespatresid and finish
  // both test it.
  FILE* fp = nullptr;
  int kind = kSpss;
  int level = 1;
};

// The ID of analysis unit k.
void putid(const SpatOut& o, long k) {
  FILE* fp = o.fp;
  if (mdmflags.numericids) {
    double id = l2.l2numids[k];
    switch (o.kind) {
      case kFree: std::fprintf(fp, "%lf,", id); break;
      case kSystat:
      case kSas: std::fprintf(fp, "%12.0lf", id); break;
      // SPSS and Stata both take a numeric ID as a plain 8-byte double, matching the type their
      // headers declare.
      default: veq::put_f64(fp, id);
    }
    return;
  }
  const veq::VarName13& id = l2.l2charids[k];
  switch (o.kind) {
    case kFree: std::fprintf(fp, "%s,", std::string(id.c, strnlen(id.c, 12)).c_str()); break;
    case kSystat:
    case kSas: std::fprintf(fp, "%12.12s", id.c); break;
    case kSpss: veq::putsavtext(fp, cut(id), 16); break;
    default: veq::putdtatext(fp, std::string(id.c, strnlen(id.c, 12)), 12);
  }
}

// A block of values: free "%lf," each; SYSTAT and SAS seven a line by fmt; SPSS and Stata 8-byte
// doubles (a missing value as missingval or 2^1023). Text files show a missing value as -99.
void putvalues(const SpatOut& o, const std::vector<double>& v, const char* fmt) {
  switch (o.kind) {
    case kFree:
      for (double x : v) std::fprintf(o.fp, "%lf,", veq::ismissing(x) ? -99.0 : x);
      break;
    case kSystat:
    case kSas: {
      // The replacement by -99 is made in a copy, because putgroupedvalues prints straight from
      // the array and the caller's values stay as they are.
      std::vector<double> t(v);
      for (double& x : t)
        if (veq::ismissing(x)) x = -99.0;
      veq::putgroupedvalues(o.fp, static_cast<int>(t.size()), t.data(), fmt);
      break;
    }
    case kSpss:
      for (double x : v) veq::put_f64(o.fp, veq::ismissing(x) ? veq::missingval : x);
      break;
    default:
      for (double x : v) veq::put_f64(o.fp, veq::ismissing(x) ? veq::dtamissing : x);
  }
}

// Free format: the row's last comma becomes its line end.
void endfree(FILE* fp) {
  // This works by stepping back one byte and overwriting it, so it has to follow the last
  // putvalues of the row, when that byte is the comma: "7.000000,3.500000," ends as
  // "7.000000,3.500000" and a line end.
  std::fflush(fp);
  long pos = std::ftell(fp);
  if (pos > 0) std::fseek(fp, pos - 1, SEEK_SET);
  std::fputs("\n", fp);
}

SpatOut open(int kind, int level, const std::string& name, long rows) {
  SpatOut o;
  o.kind = kind;
  o.level = level;
  // SPSS and Stata files are opened as binary so that no byte of a double is translated as a line
  // end. The header is written before returning, which leaves the file ready for its first row.
  o.fp = veq::openoutput(name, kind == kSpss || kind == kStata ? "wb" : "w");
  Columns c = columns(kind, level);
  switch (kind) {
    case kFree: headerfree(o.fp, c); break;
    case kSystat: headersystat(o.fp, c, level); break;
    case kSas: headersas(o.fp, c, level); break;
    case kSpss: headerspss(o.fp, c, level, rows); break;
    default: headerstata(o.fp, c, level, rows);
  }
  return o;
}

// The closing mark ends the data lines that follow the SAS or SYSTAT commands. Clearing fp makes a
// second call do nothing.
void finish(SpatOut& o) {
  if (!o.fp) return;
  if (o.kind == kSas) put(o.fp, ";\n");
  if (o.kind == kSystat) put(o.fp, "~\n");
  veq::closeoutput(o.fp);
  o.fp = nullptr;
}

}  // namespace

// Writes one level-1 row per record and one level-2 row per unit with records, each file only if
// its setting asks for it. l1extra holds the extra level-1 values record by record, mc.nl1res to a
// record, in the order of d.unit and d.y.
void writespatresid(const SpatFit& s, int type, const std::vector<double>& l1extra) {
  int kind = settings.resfiltype;
  if (kind != kFree && kind != kSystat && kind != kSas && kind != kSpss && kind != kStata) kind = kSpss;
  const SpatData& d = s.d;
  long J = d.J, N = d.N;
  int F = d.F, n2 = counts.n2;
  std::vector<long> nj(J, 0);
  for (long i = 0; i < N; ++i) ++nj[d.unit[i]];
  // Units with records are counted before the files are opened, because the SPSS and Stata headers
  // state the number of rows.
  long rows2 = 0;
  for (long j = 0; j < J; ++j)
    if (nj[j] > 0) ++rows2;
  // The analysis unit of each MDM unit: IDs and level-2 values follow the analysis units.
  std::vector<long> ana(J, -1);
  // This inverts est.unitindex: with three MDM units and unitindex {2, 0}, ana becomes {1, -1, 0},
  // where -1 marks a unit outside the analysis.
  for (size_t k = 0; k < est.unitindex.size(); ++k)
    if (est.unitindex[k] >= 0 && est.unitindex[k] < J) ana[est.unitindex[k]] = static_cast<long>(k);
  SpatOut o1, o2;
  if (settings.resfil1) o1 = open(kind, 1, settings.resfil1name, N);
  if (settings.resfil2) o2 = open(kind, 2, settings.resfil2name, rows2);
  if (o1.fp) {
    // FITVAL = X gamma, with the random part Z u-hat for the type-1 engine.
    double sigma = std::sqrt(s.sigma2);
    int E1 = mc.nl1res;
    for (long i = 0; i < N; ++i) {
      if (i % 4096 == 0) veq::checkinterrupt();
      long jm = d.unit[i];
      double fit = 0.0;
      for (int c = 0; c < F; ++c) fit += d.X[static_cast<size_t>(i) * F + c] * s.gamma[c];
      // For other types the unit's effect stays in the residual. With y = 10, X gamma = 7, z = 1
      // and u-hat = 2, type 1 gives FITVAL 9 and L1RESID 1; otherwise they are 7 and 3.
      if (type == 1) fit += d.z[i] * s.uhat[jm];
      long k = ana[jm];
      putid(o1, k);
      std::vector<double> head = {d.y[i] - fit, fit, sigma};
      if (o1.kind == kFree) putvalues(o1, head, "");
      else if (o1.kind == kSystat || o1.kind == kSas) std::fprintf(o1.fp, "%11.5lf%11.5lf%11.5lf\n", head[0], head[1], head[2]);
      else putvalues(o1, head, "");
      std::vector<double> x1(l1extra.begin() + static_cast<long>(i) * E1, l1extra.begin() + static_cast<long>(i + 1) * E1), x2;
      // l2use counts variables from 1, so number 1 is column 0 of the unit's row in l2data; the
      // names in columns() are looked up with the unshifted number.
      for (int e = 0; e < mc.nl2use; ++e) x2.push_back(l2.l2data[static_cast<size_t>(k) * n2 + mia.l2use[e] - 1]);
      putvalues(o1, x1, "%11.5f");
      putvalues(o1, x2, "%11.5f");
      if (o1.kind == kFree) endfree(o1.fp);
    }
  }
  if (o2.fp) {
    int Q = est.Q;
    // Both arrays are work space for designrow and are reused for each unit. This W holds the
    // design of the unit's coefficients, F values to a coefficient, and is not the J by J weight
    // matrix s.W.
    std::vector<double> W(static_cast<size_t>(Q) * F), full(static_cast<size_t>(Q) * (F + cons.ndropped + 1));
    for (long j = 0; j < J; ++j) {
      veq::checkinterrupt();
      if (nj[j] == 0 || ana[j] < 0) continue;  // a unit without records gets no row
      // v-hat_j = u-hat_j - rho sum_k W_jk u-hat_k.
      double wu = 0.0;
      // With u-hat_j = 2, rho = 0.5 and weights of 0.5 on two units whose u-hat are 1 and 3, wu is
      // 2 and v-hat_j is 2 - 0.5 * 2 = 1.
      for (long k = 0; k < J; ++k) wu += s.W[static_cast<size_t>(j) * J + k] * s.uhat[k];
      std::vector<double> v = {s.uhat[j] - s.rho * wu}, u = {s.uhat[j]}, fv, x;
      designrow(F, Q, ana[j], full.data(), W.data());
      for (int q = 0; q < Q; ++q) {
        // The same test chose the FV names, so a skipped coefficient has neither a name nor a
        // value.
        if (!keptcoef(q)) continue;
        double t = 0.0;
        for (int c = 0; c < F; ++c) t += W[c + static_cast<size_t>(q) * F] * s.gamma[c];
        fv.push_back(t);
      }
      for (int e = 0; e < mc.nl2res; ++e) x.push_back(l2.l2data[static_cast<size_t>(ana[j]) * n2 + mia.l2resuse[e] - 1]);
      putid(o2, ana[j]);
      switch (o2.kind) {
        case kFree: std::fprintf(o2.fp, "%ld,", nj[j]); break;
        case kSystat:
        case kSas: std::fprintf(o2.fp, "%5ld\n", nj[j]); break;
        case kSpss: veq::put_f64(o2.fp, static_cast<double>(nj[j])); break;
        default: veq::put_i32(o2.fp, static_cast<int32_t>(nj[j]));
      }
      // v goes before u because the header lists U_ before B_; swapping the calls would mislabel
      // both columns without any error.
      putvalues(o2, v, "%11.5lf");
      putvalues(o2, u, "%11.5lf");
      putvalues(o2, fv, "%11.5lf");
      putvalues(o2, x, "%11.5f");
      if (o2.kind == kFree) endfree(o2.fp);
    }
  }
  // A file that was not asked for still has a null fp, so finish can be called for both.
  finish(o1);
  finish(o2);
}

}  // namespace veq2
