#include "veq3/results/resid3.h"

#include <cmath>
#include <cstring>

#include "common/binio.h"
#include "common/fatal.h"
#include "common/interrupt.h"
#include "common/outfiles.h"
#include "common/runinit.h"
#include "common/statfiles.h"
#include "common/strfmt.h"

namespace veq3 {

using veq::strfmt;

void setresfilnames(int kind, ResidFiles3& files) {
  static const char* const free3[3] = {"resfil1.dat", "resfil2.dat", "resfil3.dat"};
  static const char* const systat3[3] = {"RESFIL1.CMD", "RESFIL2.CMD", "RESFIL3.CMD"};
  static const char* const sas3[3] = {"resfil1.sas", "resfil2.sas", "resfil3.sas"};
  static const char* const spss3[3] = {"resfil1.sav", "resfil2.sav", "resfil3.sav"};
  static const char* const stata3[3] = {"resfil1.dta", "resfil2.dta", "resfil3.dta"};
  const char* const* table = kind == kResFree     ? free3
                             : kind == kResSystat ? systat3
                             : kind == kResSas    ? sas3
                             : kind == kResSpss   ? spss3
                             : kind == kResStata  ? stata3
                                                  : nullptr;
  if (!table) return;
  for (int f = 0; f < 3; ++f)
    if (files.name[f].empty()) files.name[f] = table[f];
}

namespace {

// ---- columns ----

enum Role { kId, kCount, kValue, kOl, kChosen1 };

struct Column {
  std::string name;      // as the kind writes it
  std::string longname;  // SPSS long name ("" none)
  Role role = kValue;
};

std::string trimmed(const veq::VarName13& n) {
  std::string s(n.c, strnlen(n.c, 12));
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  s = s.substr(a);
  return s.substr(0, s.find(' '));
}

// An ID without its leading blanks, cut at its first blank.
std::string idtext(const std::string& slot) {
  size_t a = slot.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  std::string s = slot.substr(a);
  return s.substr(0, s.find(' '));
}

std::string slot8(const veq::VarName13& n) { return strfmt("%8.8s", n.c); }

std::string cut8(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  std::string t = a == std::string::npos ? "" : s.substr(a);
  t = t.substr(0, t.find(' '));
  return t.substr(0, 8);
}

bool isthold(const std::string& name) { return name.find("THOLD") != std::string::npos; }

const std::string& catname(const ResidModel3& m, int cat) {
  static const std::string none;
  return cat >= 1 && static_cast<size_t>(cat) <= m.catnames.size() ? m.catnames[cat - 1] : none;
}

// The EB, OL, FV, EC and PV names of a level-2 (level 2) or level-3 (level 3) record in the forms
// of the text kinds; spss selects the long names of the SPSS dictionary.
struct ListNames {
  std::vector<std::string> eb, ol, fv, ec, pv;
};

ListNames listnames(const ResidModel3& m, int level, bool spss) {
  ListNames n;
  bool mu = m.multinomial != 0;
  if (level == 2) {
    for (const auto& p : m.pis) {
      const std::string& c = catname(m, p.cat);
      // The name is not padded: a blank inside a column name would split it in SAS and SYSTAT.
      if (spss) {
        n.eb.push_back(mu ? strfmt("EB%s%s", c.c_str(), p.name.c_str()) : "EB" + p.name);
        n.ol.push_back(mu ? strfmt("OL%s%s", c.c_str(), p.name.c_str()) : "OL" + p.name);
      } else {
        n.eb.push_back(mu ? strfmt("EB%s%.5s", c.c_str(), p.name.c_str()) : strfmt("EB%.6s", p.name.c_str()));
        n.ol.push_back(mu ? strfmt("OL%s%.5s", c.c_str(), p.name.c_str()) : strfmt("OL%.6s", p.name.c_str()));
      }
    }
    for (const auto& c : m.coefs1) {
      if (m.ncat > 0 && !mu && isthold(c.name)) continue;
      n.fv.push_back(mu ? strfmt("FV%d%s", c.cat, c.name.c_str()) : "FV" + c.name);
      n.ec.push_back(mu ? strfmt("EC%d%s", c.cat, c.name.c_str()) : "EC" + c.name);
    }
    int q = static_cast<int>(m.pis.size());
    for (int i = 0; i < q; ++i)
      for (int j = 0; j <= i; ++j) {
        if (mu)
          n.pv.push_back(strfmt(spss ? "PV%d_%s_%d_%d" : "PV%d%s%d%d", 2, catname(m, m.pis[i].cat).c_str(), i, j));
        else
          n.pv.push_back(strfmt(spss ? "PV%d_%d_%d" : "PV%d%d%d", 2, m.pis[i].l1index, m.pis[j].l1index));
      }
  } else {
    for (const auto& b : m.betas) {
      const std::string& c = catname(m, b.cat);
      n.eb.push_back(mu ? strfmt("EB%s%d%d", c.c_str(), b.p, b.q) : strfmt("EB%d%d", b.p, b.q));
      n.ol.push_back(mu ? strfmt("OL%s%d%d", c.c_str(), b.p, b.q) : strfmt("OL%d%d", b.p, b.q));
    }
    for (const auto& b : m.coefs2) {
      n.fv.push_back(mu ? strfmt("FV%d%d%d", b.cat, b.p, b.q) : strfmt("FV%d%d", b.p, b.q));
      n.ec.push_back(mu ? strfmt("EC%d%d%d", b.cat, b.p, b.q) : strfmt("EC%d%d", b.p, b.q));
    }
    int q = static_cast<int>(m.betas.size());
    for (int i = 0; i < q; ++i)
      for (int j = 0; j <= i; ++j) {
        const auto& a = m.betas[i];
        const auto& b = m.betas[j];
        if (mu)
          n.pv.push_back(strfmt(spss ? "PV%d_%s_%d_%d" : "PV%d%s%d%d", 3, catname(m, a.cat).c_str(), i, j));
        else
          n.pv.push_back(strfmt(spss ? "PV%d_%d_%d_%d_%d" : "PV%d%d%d%d%d", 3, a.p, a.q, b.p, b.q));
      }
  }
  return n;
}

// Level of group g of file f (1-based level).
int grouplevel(int f, int g) { return f + 1 + g; }

std::vector<Column> filecolumns(const ResidModel3& m, int level) {
  std::vector<Column> cols;
  int kind = m.kind;
  auto add = [&](const std::string& name, Role r, const std::string& longname = "") {
    cols.push_back({name, longname, r});
  };
  add("L3ID", kId);
  if (level < 3) add("L2ID", kId);
  int C1 = m.ncat > 0 ? m.ncat - 1 : 0;
  if (level == 1) {
    if (C1 > 0) {
      for (int c = 1; c <= C1; ++c) add(strfmt("L1RES_%d", c), kValue);
      for (int c = 1; c <= C1; ++c) add(strfmt(kind == kResSpss ? "FITVAL%d" : "FITVAL_%d", c), kValue);
    } else {
      add("L1RESID", kValue);
      add("FITVAL", kValue);
    }
    add("SIGMA", kValue);
  } else {
    add(level == 2 ? "NJK" : "NK", kCount);
    ListNames n = listnames(m, level, false);
    if (kind == kResSpss) {
      ListNames l = listnames(m, level, true);
      for (size_t i = 0; i < l.eb.size(); ++i) add(strfmt("EB%d", static_cast<int>(i)), kValue, l.eb[i]);
      for (size_t i = 0; i < l.ol.size(); ++i) add(strfmt("OL%d", static_cast<int>(i)), kOl, l.ol[i]);
      for (const auto& s : l.fv) add(s.substr(0, 8), kValue, s);
      for (const auto& s : l.ec) add(s.substr(0, 8), kValue, s);
      for (size_t i = 0; i < l.pv.size(); ++i) add(strfmt("PV%d", static_cast<int>(i)), kValue, l.pv[i]);
    } else {
      auto conv = [&](const std::string& s) { return kind == kResStata ? cut8(s) : s; };
      for (const auto& s : n.eb) add(conv(s), kValue);
      for (const auto& s : n.ol) add(conv(s), kOl);
      for (const auto& s : n.fv) add(conv(s), kValue);
      for (const auto& s : n.ec) add(conv(s), kValue);
      for (const auto& s : n.pv) add(conv(s), kValue);
    }
  }
  int f = level - 1;
  for (size_t g = 0; g < m.groups[f].size(); ++g) {
    int lv = grouplevel(f, static_cast<int>(g));
    for (int k : m.groups[f][g]) {
      const veq::VarName13& nm = m.names[lv - 1].at(k);
      std::string s = (kind == kResSystat || kind == kResSas) ? slot8(nm)
                      : (kind == kResSpss || kind == kResStata) ? trimmed(nm).substr(0, 8)
                                                                : trimmed(nm);
      add(s, lv == 1 ? kChosen1 : kValue);
    }
  }
  return cols;
}

// Later columns whose names repeat an earlier one get a digit at the end (other programs refuse
// such files); the console says so.
void uniquecolumns(std::vector<Column>& cols, int kind, const std::string& file) {
  std::vector<std::string> names;
  for (const auto& c : cols) names.push_back(c.name);
  size_t maxlen = kind == kResFree ? 64 : 8;
  std::vector<std::string> u = veq::uniquenames(names, maxlen);
  for (size_t i = 0; i < cols.size(); ++i)
    if (u[i] != cols[i].name) {
      std::printf("Note: column name %s is used twice in %s; the later one is named %s\n",
                  cut8(cols[i].name).c_str(), file.c_str(), u[i].c_str());
      cols[i].name = u[i];
    }
}

// ---- records ----

struct Record {
  std::vector<double> numids;
  std::vector<std::string> charids;  // 12-character slot texts
  long count = -1;                   // -1: level-1 record
  std::vector<double> l1vals;
  std::vector<double> lists[5];      // EB, OL, FV, EC, PV
  std::vector<std::vector<double>> groups;
};

struct Out {
  FILE* fp = nullptr;
  int level = 0;
  std::string name;
  std::vector<Column> cols;
  long ncases = 0;
};

void putfree(FILE* fp, std::string& line, const std::string& s) {
  line += s;
  line += ',';
  (void)fp;
}

void writerecord(const Out& o, const ResidModel3& m, const Record& r) {
  FILE* fp = o.fp;
  int kind = m.kind;
  bool numeric = m.numericids != 0;
  size_t nid = numeric ? r.numids.size() : r.charids.size();
  if (kind == kResFree) {
    std::string line;
    for (size_t i = 0; i < nid; ++i)
      putfree(fp, line, numeric ? strfmt("%lf", r.numids[i]) : r.charids[i]);
    if (r.count >= 0) putfree(fp, line, strfmt("%ld", r.count));
    for (double v : r.l1vals) putfree(fp, line, strfmt("%lf", v));
    for (const auto& l : r.lists)
      for (double v : l) putfree(fp, line, v == -99.0 ? std::string(".") : strfmt("%lf", v));
    for (const auto& g : r.groups)
      for (double v : g) putfree(fp, line, strfmt("%lf", v));
    if (!line.empty()) line.back() = '\n';
    std::fputs(line.c_str(), fp);
    return;
  }
  if (kind == kResSystat || kind == kResSas) {
    for (size_t i = 0; i < nid; ++i) {
      if (numeric) std::fprintf(fp, "%12.0lf", r.numids[i]);
      else std::fprintf(fp, "%12.12s", r.charids[i].c_str());
    }
    if (r.count >= 0) std::fprintf(fp, "%5ld\n", r.count);
    else {
      for (double v : r.l1vals) std::fprintf(fp, "%11.5lf", v);
      std::fputs("\n", fp);
    }
    for (int l = 0; l < 5; ++l)
      veq::putgroupedvalues(fp, static_cast<int>(r.lists[l].size()), r.lists[l].data(), l == 4 ? "%11.6lf" : "%11.5lf");
    for (const auto& g : r.groups) veq::putgroupedvalues(fp, static_cast<int>(g.size()), g.data(), "%11.5f");
    return;
  }
  // SPSS and Stata: binary fields in column order.
  for (size_t i = 0; i < nid; ++i) {
    if (numeric) veq::put_f64(fp, r.numids[i]);
    else if (kind == kResSpss) veq::putsavtext(fp, idtext(r.charids[i]), 16);
    else veq::putdtatext(fp, r.charids[i], 12);
  }
  if (r.count >= 0) {
    if (kind == kResStata) veq::put_i32(fp, static_cast<int32_t>(r.count));
    else veq::put_f64(fp, static_cast<double>(r.count));
  }
  for (double v : r.l1vals) veq::put_f64(fp, v);
  for (int l = 0; l < 5; ++l)
    for (double v : r.lists[l]) veq::put_f64(fp, kind == kResStata && l == 1 && v == -99.0 ? veq::dtamissing : v);
  for (size_t g = 0; g < r.groups.size(); ++g)
    for (double v : r.groups[g])
      veq::put_f64(fp, kind == kResStata && o.level == 1 && g == 0 && v < -1e34 ? veq::dtamissing : v);
}

// ---- headers ----

std::vector<std::string> groupnames(const Out& o, const ResidModel3& m, size_t g) {
  // The chosen names of group g are the last columns of the file, group by group.
  int f = o.level - 1;
  size_t first = o.cols.size();
  for (size_t h = m.groups[f].size(); h-- > g;) first -= m.groups[f][h].size();
  std::vector<std::string> n;
  for (size_t i = 0; i < m.groups[f][g].size(); ++i) n.push_back(o.cols[first + i].name);
  return n;
}

// Names seven to a line (a break after every seventh but the last, then one break); nothing
// for an empty list.
void sevens(std::string& t, const std::vector<std::string>& names, const char* fmt) {
  for (size_t i = 0; i < names.size(); ++i) {
    t += strfmt(fmt, names[i].c_str());
    if ((i + 1) % 7 == 0 && i + 1 < names.size()) t += "\n";
  }
  if (!names.empty()) t += "\n";
}

void oneline(std::string& t, const std::vector<std::string>& names, const char* fmt) {
  for (const auto& s : names) t += strfmt(fmt, s.c_str());
  if (!names.empty()) t += "\n";
}

// The columns of the five lists of a level-2 or level-3 file, by their position after the count.
std::vector<std::string> listcols(const Out& o, const ResidModel3& m, int which) {
  ListNames n = listnames(m, o.level, false);
  const std::vector<std::string>* l[5] = {&n.eb, &n.ol, &n.fv, &n.ec, &n.pv};
  size_t first = o.level == 2 ? 3 : 2;
  for (int w = 0; w < which; ++w) first += l[w]->size();
  std::vector<std::string> out;
  for (size_t i = 0; i < l[which]->size(); ++i) out.push_back(o.cols[first + i].name);
  return out;
}

int listlen(const ResidModel3& m, int level, int which) {
  ListNames n = listnames(m, level, false);
  const std::vector<std::string>* l[5] = {&n.eb, &n.ol, &n.fv, &n.ec, &n.pv};
  return static_cast<int>(l[which]->size());
}

void puttext(FILE* fp, const std::string& t) { veq::put_bytes(fp, t.data(), t.size()); }

void writesystatcmd(const Out& o, const ResidModel3& m) {
  std::string t;
  bool ch = !m.numericids;
  const char* dollar = ch ? "$" : "";
  int f = o.level - 1;
  const auto& groups = m.groups[f];
  auto anyfrom = [&](size_t g) {
    for (size_t h = g; h < groups.size(); ++h)
      if (!groups[h].empty()) return true;
    return false;
  };
  auto groupitems = [&]() {
    for (size_t g = 0; g < groups.size(); ++g) {
      if (groups[g].empty()) continue;
      t += veq::systatgroups(static_cast<int>(groups[g].size()));
      if (anyfrom(g + 1)) t += "/";
      t += ",\n";
    }
  };
  int C1 = m.ncat > 0 ? m.ncat - 1 : 0;
  if (o.level == 1) {
    t += strfmt("BASIC\nSAVE RESFIL1\nINPUT (L3ID%s,L2ID%s", dollar, dollar);
    if (C1 > 0) {
      t += ",";
      for (int c = 1; c <= C1; ++c) t += strfmt("L1RES_%1d,", c);
      for (int c = 1; c <= C1; ++c) t += strfmt("FITVAL_%1d,", c);
      t += "SIGMA,\n";
    } else {
      t += ",L1RESID,FITVAL,SIGMA,\n";
    }
    for (size_t g = 0; g < groups.size(); ++g) sevens(t, groupnames(o, m, g), "%s, ");
    t += strfmt("),(2*%s", ch ? "$" : "#");
    t += C1 > 0 ? strfmt("12,%d*#11", 2 * m.ncat - 1) : std::string("12,3*#11");
    if (anyfrom(0)) t += "/,";
    t += "\n";
    groupitems();
    t += ")\nRUN\n";
    puttext(o.fp, t);
    return;
  }
  if (o.level == 2) t += strfmt("BASIC\nSAVE RESFIL2\nINPUT (L3ID%s,L2ID%s,NJK,\n", dollar, dollar);
  else t += strfmt("BASIC\nSAVE RESFIL3\nINPUT (L3ID%s,NK,\n", dollar);
  sevens(t, listcols(o, m, 0), "%s,");
  oneline(t, listcols(o, m, 1), "%s,");
  if (o.level == 2) {
    oneline(t, listcols(o, m, 2), "%s,");
    oneline(t, listcols(o, m, 3), "%s,");
  } else {
    sevens(t, listcols(o, m, 2), "%s,");
    sevens(t, listcols(o, m, 3), "%s,");
  }
  sevens(t, listcols(o, m, 4), "%s,");
  for (size_t g = 0; g < groups.size(); ++g) sevens(t, groupnames(o, m, g), "%s, ");
  char idc = ch ? '$' : '#';
  t += strfmt("),(%c12,", idc);
  if (o.level == 2) t += strfmt("%c12,", idc);
  t += "#5/";
  for (int w = 0; w < 4; ++w) {
    int n = listlen(m, o.level, w);
    for (int g = 0; g < veq::valuegroups(n); ++g) t += strfmt("%2ld*#11/", static_cast<long>(veq::groupcount(n, g)));
    t += ",\n";
  }
  t += veq::systatgroups(listlen(m, o.level, 4));
  if (anyfrom(0)) t += "/";
  t += ",\n";
  groupitems();
  t += ")\n";
  for (const auto& ol : listcols(o, m, 1))
    t += o.level == 2 ? strfmt("if %s=-99 then let %s=.\n", ol.c_str(), ol.c_str())
                      : strfmt("if %s =-99 then let %s =.\n", ol.c_str(), ol.c_str());
  t += "RUN\n";
  puttext(o.fp, t);
}

void writesasprog(const Out& o, const ResidModel3& m) {
  std::string t;
  bool ch = !m.numericids;
  int f = o.level - 1;
  const auto& groups = m.groups[f];
  int C1 = m.ncat > 0 ? m.ncat - 1 : 0;
  int line = 2;
  if (o.level == 1) {
    t += "libname dir \".\";\ndata dir.resfil1;\ninfile cards;\nINPUT (L3ID L2ID ";
    if (C1 > 0) {
      for (int c = 1; c <= C1; ++c) t += strfmt("L1RES_%d ", c);
      for (int c = 1; c <= C1; ++c) t += strfmt("FITVAL_%d ", c);
      t += "SIGMA\n";
    } else {
      t += "L1RESID FITVAL SIGMA\n";
    }
    for (size_t g = 0; g < groups.size(); ++g) sevens(t, groupnames(o, m, g), "%s ");
    t += strfmt(") (%s12. %s12. ", ch ? "$" : "", ch ? "$" : "");
    t += C1 > 0 ? strfmt("%d*11.5\n", 2 * m.ncat - 1) : std::string("3*11.5\n");
    for (const auto& g : groups) {
      if (g.empty()) continue;
      t += veq::sasgroups(static_cast<int>(g.size()), line, "11.5");
      t += "\n";
    }
    t += ");\ncards;\n";
    puttext(o.fp, t);
    return;
  }
  t += o.level == 2 ? "libname dir \".\";\ndata dir.resfil2;\ninfile cards;\nINPUT (L3ID L2ID NJK\n"
                    : "libname dir \".\";\ndata dir.resfil3;\ninfile cards;\nINPUT (L3ID NK\n";
  sevens(t, listcols(o, m, 0), "%s ");
  oneline(t, listcols(o, m, 1), "%s ");
  for (int w = 2; w < 4; ++w) {
    if (o.level == 2) oneline(t, listcols(o, m, w), "%s ");
    else sevens(t, listcols(o, m, w), "%s ");
  }
  sevens(t, listcols(o, m, 4), "%s ");
  for (size_t g = 0; g < groups.size(); ++g) sevens(t, groupnames(o, m, g), "%s ");
  t += ") (";
  for (int i = 0; i < (o.level == 2 ? 2 : 1); ++i) t += strfmt("%s12. ", ch ? "$" : "");
  t += "5.\n";
  for (int w = 0; w < 5; ++w) {
    t += veq::sasgroups(listlen(m, o.level, w), line, w == 4 ? "11.6" : "11.5");
    t += "\n";
  }
  for (const auto& g : groups) {
    if (g.empty()) continue;
    t += veq::sasgroups(static_cast<int>(g.size()), line, "11.5");
    t += "\n";
  }
  t += ");\n";
  std::vector<std::string> ol = listcols(o, m, 1);
  // Every column from the count to the last OL column: -99 becomes SAS's missing value.
  if (!ol.empty())
    t += strfmt("array v N%sK -- %s;\ndo over v;\nif v=-99 then v=.;\nend;\n", o.level == 2 ? "J" : "", ol.back().c_str());
  t += "cards;\n";
  puttext(o.fp, t);
}

void writespsssav(const Out& o, const ResidModel3& m) {
  std::vector<veq::SavVariable> vars;
  for (const Column& c : o.cols) {
    veq::SavVariable v = veq::savnumeric(c.name, c.longname);
    v.declaremissing = c.role == kOl;
    v.missingvalue = -99.0;
    if (c.role == kId || c.role == kCount) v.format = veq::kSavF80;
    if (c.role == kId && !m.numericids) {
      v.type = 12;
      v.format = veq::kSavA12;
      v.declaremissing = false;
      vars.push_back(v);
      veq::SavVariable cont;
      cont.type = -1;
      cont.declaremissing = false;
      vars.push_back(cont);
      continue;
    }
    vars.push_back(v);
  }
  veq::writesavdict(o.fp, "VEQ3", 7.01, static_cast<int32_t>(o.ncases), vars, veq::runtime);
}

void writestatadta(const Out& o, const ResidModel3& m) {
  std::vector<veq::DtaVariable> vars;
  for (const Column& c : o.cols) {
    veq::DtaVariable v;
    v.name = c.name;
    if (c.role == kId) {
      v.type = m.numericids ? veq::kDtaDouble : 12;
      v.format = m.numericids ? "%12.0f" : "%12s";
    } else if (c.role == kCount) {
      v.type = veq::kDtaLong;
      v.format = "%9.0f";
    } else {
      v.format = "%9.3g";
    }
    vars.push_back(v);
  }
  veq::writedtadict(o.fp, 113, static_cast<int32_t>(o.ncases), vars);
}

void writeresidheader(const Out& o) {
  std::string t;
  for (const Column& c : o.cols) t += c.name + ",";
  if (!t.empty()) t.back() = '\n';
  puttext(o.fp, t);
}

void writehead(const Out& o, const ResidModel3& m) {
  switch (m.kind) {
    case kResFree: writeresidheader(o); break;
    case kResSystat: writesystatcmd(o, m); break;
    case kResSas: writesasprog(o, m); break;
    case kResSpss: writespsssav(o, m); break;
    case kResStata: writestatadta(o, m); break;
    default: break;
  }
}

Out openfile3(const ResidModel3& m, const std::string& name, int level, long ncases) {
  Out o;
  o.level = level;
  o.name = name;
  o.ncases = ncases;
  o.cols = filecolumns(m, level);
  uniquecolumns(o.cols, m.kind, name);
  bool binary = m.kind == kResSpss || m.kind == kResStata;
  o.fp = veq::openoutput(name, binary ? "wb" : "w");
  writehead(o, m);
  return o;
}

void closefile3(Out& o, const ResidModel3& m) {
  if (!o.fp) return;
  if (m.kind == kResSystat) std::fputs("~\n", o.fp);
  if (m.kind == kResSas) std::fputs(";\n", o.fp);
  veq::closeoutput(o.fp);
  o.fp = nullptr;
}

// ---- values ----

void putids(Record& r, const ResidModel3& m, const Level3UnitData& k, const Level2UnitData* j) {
  if (m.numericids) {
    r.numids.push_back(k.numid);
    if (j) r.numids.push_back(j->numid);
  } else {
    r.charids.push_back(k.charid);
    if (j) r.charids.push_back(j->charid);
  }
}

std::vector<double> pick(const std::vector<double>& values, const std::vector<int>& idx) {
  std::vector<double> v;
  for (int k : idx) v.push_back(static_cast<size_t>(k - 1) < values.size() ? values[k - 1] : veq::missingval);
  return v;
}

// The FV (and EC) positions of the level-1 coefficients: thresholds of an ordinal run have none.
std::vector<double> dropthold(const ResidModel3& m, const std::vector<double>& v) {
  if (m.ncat == 0 || m.multinomial) return v;
  std::vector<double> out;
  for (size_t r = 0; r < v.size() && r < m.coefs1.size(); ++r)
    if (!isthold(m.coefs1[r].name)) out.push_back(v[r]);
  return out;
}

std::vector<int> flags1(const ResidModel3& m) {
  std::vector<int> f;
  for (const auto& c : m.coefs1) f.push_back(c.fixed);
  return f;
}
std::vector<int> flags2(const ResidModel3& m) {
  std::vector<int> f;
  for (const auto& c : m.coefs2) f.push_back(c.fixed);
  return f;
}

// EC of a level-2 unit: D_j EC_k plus its EB values at the random level-1 coefficients.
std::vector<double> ec2of(const ResidModel3& m, const Level2UnitData& j, const std::vector<double>& ec3) {
  return withrandom(fitted2(j, ec3), j.rhat, flags1(m));
}

// Walks the level-1 records: calls each(record, k, j, row) per level-1 record in analysis order.
template <class Each>
void walkl1(const ResidModel3& m, const std::vector<Level3UnitData>& units, Each each) {
  int n1 = static_cast<int>(m.names[0].size()) - 1;
  if (n1 < 1) n1 = 1;
  int C1 = m.ncat > 0 ? m.ncat - 1 : 0;
  double sigma = std::sqrt(m.sigma2);
  for (const Level3UnitData& k : units) {
    veq::checkinterrupt();
    std::vector<double> ec3 = withrandom(fitted3(k, m.gamma), k.uhat, flags2(m));
    for (const Level2UnitData& j : k.units) {
      if (j.count <= 0) continue;
      std::vector<double> ec = C1 ? std::vector<double>() : ec2of(m, j, ec3);
      for (int r = 0; r < j.count; ++r) {
        std::vector<double> vals;
        const double* rec = j.l1records.size() >= static_cast<size_t>(j.count) * n1
                                ? j.l1records.data() + static_cast<size_t>(r) * n1
                                : nullptr;
        double fit = 0.0;
        if (C1) {
          const double* cv = j.l1cat.data() + static_cast<size_t>(r) * 2 * C1;
          for (int c = 0; c < C1; ++c) vals.push_back(cv[c] - cv[C1 + c]);
          for (int c = 0; c < C1; ++c) vals.push_back(cv[C1 + c]);
        } else {
          for (size_t a = 0; a < m.coefs1.size() && a < ec.size(); ++a)
            fit += (m.coefs1[a].col == 0 ? 1.0 : (rec ? rec[m.coefs1[a].col - 1] : 0.0)) * ec[a];
          double y = rec ? rec[m.outcomecol - 1] : 0.0;
          vals.push_back(y - fit);
          vals.push_back(fit);
        }
        vals.push_back(sigma);
        each(vals, fit, k, j, r, rec, n1);
      }
    }
  }
}

}  // namespace

std::vector<std::string> residcolumns(const ResidModel3& m, int level) {
  std::vector<std::string> n;
  for (const Column& c : filecolumns(m, level)) n.push_back(c.name);
  return n;
}

std::vector<double> l1fitted3(const ResidModel3& m, const std::vector<Level3UnitData>& units) {
  std::vector<double> fitted;
  walkl1(m, units, [&](const std::vector<double>&, double fit, const Level3UnitData&, const Level2UnitData&, int,
                       const double*, int) { fitted.push_back(fit); });
  return fitted;
}

void writeresidfiles3(const ResidModel3& m, const ResidFiles3& files, const std::vector<Level3UnitData>& units) {
  ResidFiles3 names = files;
  setresfilnames(m.kind, names);
  long n1rec = 0, n2rec = 0;
  for (const auto& k : units)
    for (const auto& j : k.units)
      if (j.count > 0) {
        n1rec += j.count;
        ++n2rec;
      }
  if (files.on[0]) {
    Out o = openfile3(m, names.name[0], 1, n1rec);
    const auto& groups = m.groups[0];
    walkl1(m, units, [&](const std::vector<double>& vals, double, const Level3UnitData& k, const Level2UnitData& j,
                         int r, const double* rec, int n1) {
      Record out;
      putids(out, m, k, &j);
      out.l1vals = vals;
      for (size_t g = 0; g < groups.size(); ++g) {
        int lv = grouplevel(0, static_cast<int>(g));
        std::vector<double> v;
        if (lv == 1) {
          size_t nc = groups[g].size();
          if (!j.l1chosen.empty())
            v.assign(j.l1chosen.begin() + static_cast<long>(r * nc), j.l1chosen.begin() + static_cast<long>((r + 1) * nc));
          else
            v = pick(rec ? std::vector<double>(rec, rec + n1) : std::vector<double>(), groups[g]);
        } else {
          v = pick(lv == 2 ? j.l2values : k.l3values, groups[g]);
        }
        out.groups.push_back(v);
      }
      writerecord(o, m, out);
    });
    closefile3(o, m);
  }
  Out o2, o3;
  if (files.on[1]) o2 = openfile3(m, names.name[1], 2, n2rec);
  if (files.on[2]) o3 = openfile3(m, names.name[2], 3, static_cast<long>(units.size()));
  if (files.on[1] || files.on[2]) {
    int q2 = static_cast<int>(m.betas.size());
    for (const Level3UnitData& k : units) {
      veq::checkinterrupt();
      std::vector<double> fv3 = fitted3(k, m.gamma);
      std::vector<double> ec3 = withrandom(fv3, k.uhat, flags2(m));
      if (o2.fp) {
        for (const Level2UnitData& j : k.units) {
          if (j.count <= 0) continue;
          Record r;
          putids(r, m, k, &j);
          r.count = j.count;
          r.lists[0] = j.rhat;
          r.lists[1] = leastsquares2(j, m.gamma, k.uhat);
          std::vector<double> fv = fitted2(j, ec3);
          std::vector<double> ec = withrandom(fv, j.rhat, flags1(m));
          r.lists[2] = dropthold(m, fv);
          r.lists[3] = dropthold(m, ec);
          r.lists[4] = packlower(postcov2(j, k.V, m.sigma2), static_cast<int>(j.rhat.size()));
          for (size_t g = 0; g < m.groups[1].size(); ++g)
            r.groups.push_back(pick(g == 0 ? j.l2values : k.l3values, m.groups[1][g]));
          writerecord(o2, m, r);
        }
      }
      if (o3.fp) {
        Record r;
        putids(r, m, k, nullptr);
        r.count = static_cast<long>(k.units.size());
        r.lists[0] = k.uhat;
        r.lists[1] = k.ols;
        if (r.lists[1].empty() || r.lists[1][0] < -1e34) r.lists[1].assign(q2, -99.0);
        r.lists[2] = fv3;
        r.lists[3] = ec3;
        std::vector<double> V(k.V.size());
        for (size_t e = 0; e < V.size(); ++e) V[e] = k.V[e] * m.sigma2;
        r.lists[4] = packlower(V, q2);
        for (size_t g = 0; g < m.groups[2].size(); ++g) r.groups.push_back(pick(k.l3values, m.groups[2][g]));
        writerecord(o3, m, r);
      }
    }
  }
  closefile3(o2, m);
  closefile3(o3, m);
}

int readanalysisunit(FILE* fp, int n1, int n2, int numericids, Level2UnitData& j) {
  long start = std::ftell(fp);
  int32_t m = 0;
  if (!veq::try_get_i32(fp, m)) {
    // A clean end of the file comes only between units.
    std::fseek(fp, 0, SEEK_END);
    if (start >= 0 && std::ftell(fp) == start) return 0;
    std::printf("uhoh\n");
    veq::fatalexit(veq::kExitEof, "The record count of a level-2 unit in the analysis data file cannot be read.");
  }
  if (m < 0 || (n1 > 0 && static_cast<long long>(m) * n1 > (1LL << 28))) {
    std::printf("uhoh\n");
    veq::fatalexit(veq::kExitEof, "The record count of a level-2 unit in the analysis data file is not usable.");
  }
  j.count = m;
  j.l1records.resize(static_cast<size_t>(m) * n1);
  for (double& v : j.l1records) v = veq::get_f64(fp);
  auto id = [&](double& num, std::string& ch) {
    if (numericids) {
      num = veq::get_f64(fp);
    } else {
      char b[13];
      veq::get_bytes(fp, b, 13);
      ch.assign(b, strnlen(b, 12));
    }
  };
  std::string l3ch;
  double l3num = 0.0;
  id(l3num, l3ch);
  id(j.numid, j.charid);
  j.l2values.resize(n2);
  for (double& v : j.l2values) v = veq::get_f64(fp);
  return 1;
}

}  // namespace veq3
