/*
 * Reads a command file into the global settings, model and terms. readcmdfile clears them and has
 * the common reader pass each recognised line to doline, which switches on the keyword. A model
 * line goes to dolevel1, which takes the level-2 equation of each term from the same stream;
 * readlevelline then calls itself down to level 4, where the fixed effects are recorded. Equations
 * must therefore follow their terms in nesting order, and GAMMA lines must come after the model.
 * Names are looked up through mdm and counts, so the data header has to be in place first.
 */
#include "veq4/cmdfile/readcmd.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdfile/cmdend.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/io/names.h"
#include "common/report/modelhelpers.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "veq4/model/runstate.h"

namespace veq4 {

using veq::cmdint;
using veq::cmdrefuse;
using veq::fatalexit;
using veq::firstupper;
using veq::splitlist;
using veq::startsci;

namespace {

// Longest name a 13-byte slot holds.
constexpr size_t kItemMax = 12;

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::veq4;

// The table's entries: the words a line is tried against, and LEVEL2: to LEVEL4:, the lines that
// follow a model line.
const veq::ReaderKeys& keys() {
  // Built once, on the first call. The index that doline receives counts in the tried list of this
  // table, so the reader must be given the same list.
  static const veq::ReaderKeys k = veq::readerkeys(kProgram);
  return k;
}
const veq::CmdKeyword& entry(CmdKey key) { return veq::cmdentry(kProgram, key); }

// Shared by all functions here. readlevelline takes further lines from it while doline is still
// busy with the model line, so the line count moves on during that call.
veq::CmdStream cs;

[[noreturn]] void badline() { veq::cmdlinefault(cs.linecount); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Slot of name among slots lo..hi of the level's name list, or -1.
int lookup(const std::string& name, int level, int lo, int hi) {
  // This check must come before the copy below, which would otherwise run past the 13-byte slot.
  if (name.size() > kItemMax) return -1;
  const std::vector<veq::VarName13>& names = mdm.names[level];
  // Keeps the search inside the list even if the count is larger than the number of names; an
  // empty list finds nothing.
  if (hi >= static_cast<int>(names.size())) hi = static_cast<int>(names.size()) - 1;
  if (hi < 0) return -1;
  veq::VarName13 slot = veq::blankname;
  std::memcpy(slot.c, name.data(), name.size());
  const int v = veq::findname(slot, names.data(), hi);
  // A match below lo counts as not found. Callers pass 1 to keep out the intercept in slot 0 and 0
  // to allow it.
  return v >= lo ? v : -1;
}

// The terms of a list separated by "+", each with the offset in the text where it starts.
struct Term {
  std::string text;
  size_t at;
};
// "Z1,3+W" gives "Z1,3" at 0 and "W" at 5. There is always at least one term, and an empty text or
// a plus at the end gives an empty one.
std::vector<Term> splitterms(const std::string& s) {
  std::vector<Term> out;
  size_t at = 0;
  for (;;) {
    const size_t plus = s.find('+', at);
    out.push_back({s.substr(at, plus == std::string::npos ? std::string::npos : plus - at), at});
    if (plus == std::string::npos) break;
    at = plus + 1;
  }
  return out;
}

// A term "NAME" or "NAME,c": the name and the option character (0 when none).
void splitterm(const std::string& t, std::string& name, char& opt) {
  // Only a comma just before the last character starts an option: "X1,2" is X1 with option 2,
  // while "X1,23" stays whole as a name.
  if (t.size() >= 2 && t[t.size() - 2] == ',') {
    name = t.substr(0, t.size() - 2);
    opt = t.back();
  } else {
    name = t;
    opt = 0;
  }
}

// Number of fixed effects taken so far: the records in use that have factors.
int countgammas() {
  // Stops at the first record not in use, so it relies on records being taken without gaps.
  // Placeholders have no factors and are not counted.
  int g = 0;
  for (int i = 0; i < kTermRecords && terms.fixed.rec[static_cast<size_t>(i)].inuse; ++i)
    if (terms.fixed.rec[static_cast<size_t>(i)].nfactors > 0) ++g;
  return g;
}

// Marks variable v of a level in a range of residual files. The intercept, slot 0, and slots
// outside the table are passed over.
void markresid(int level, int v, int firstfile, int lastfile) {
  for (int f = firstfile; f <= lastfile; ++f) {
    std::vector<int>& m = model.resid.mark[f][level];
    if (v > 0 && static_cast<size_t>(v) < m.size()) m[static_cast<size_t>(v)] = 1;
  }
}

// A fixed record that only carries the links of an equation without an intercept.
int placeholder(int a, int b, int c) {
  const int p = termslot(terms.fixed);
  TermRecord& f = terms.fixed.rec[static_cast<size_t>(p)];
  // With zero factors the record stays out of countgammas, and so out of the columns of a GAMMA
  // row.
  f.nfactors = 0;
  f.origin = 1;
  f.vars[0] = a;
  f.vars[1] = b;
  f.vars[2] = c;
  return p;
}

// The centring code of option character c on a level-2 (level 1), level-3 (2) or level-4 (3)
// variable; 0 for a character the level does not take.
int levelcentring(int level, char c) {
  // Only variables of higher levels can define the group mean: index 1 takes 3, 4 and G, index 2
  // takes 4 and G, and index 3 takes G alone. The test is for a capital G because readlevelline
  // has turned the line to upper case.
  if (c == 'G') return 5;
  if (c >= '3' && c <= '4' && c - '0' > level + 1) return c - '0';
  return 0;
}

// The equation of level (2, 3 or 4) for level-1 variable a, level-2 variable b and level-3
// variable c, with the level-2 (r2) and level-3 (r3) records of the equations above it, and the
// equations nested below it; 0 when the next line is not one (it is read again by the caller).
int readlevelline(int level, int a, int b, int c, int r2, int r3) {
  static constexpr CmdKey kKeys[] = {CmdKey::none, CmdKey::none, CmdKey::level2, CmdKey::level3, CmdKey::level4};
  const veq::CmdKeyword& kw = entry(kKeys[level]);
  std::string line;
  // Nothing is recorded in this case, and the callers simply go on with their next term.
  if (!veq::takelinestarting(cs, kw.word, line)) return 0;
  line = upper(line);
  settings.nlevel[level - 1] += 1;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const size_t at = static_cast<size_t>(kw.valueat);
  const std::string lhs = line.substr(at, eq - at);
  // The left side must name the term just read in the equation above, so an equation out of its
  // place ends the run here. A name that is not found gives -1, which no expected slot equals.
  const int expect = level == 2 ? a : level == 3 ? b : c;
  if (lookup(lhs, level - 2, 0, counts.n[level - 2]) != expect) badline();
  std::string rhs = line.substr(eq + 1);
  // The length test on the right side makes sure that the word lies wholly after the equals sign.
  // "INTRCPT2+RANDOM" is cut to "INTRCPT2", and "RANDOM" alone to nothing.
  const bool random = line.size() >= 6 && line.compare(line.size() - 6, 6, "RANDOM") == 0 && rhs.size() >= 6;
  if (random) {
    rhs.resize(rhs.size() - 6);
    if (!rhs.empty() && rhs.back() == '+') rhs.pop_back();
  }
  TermTable& table = level == 2 ? terms.l2 : level == 3 ? terms.l3 : terms.l4;
  // The index r, not the record, is handed to the equations below, which store it as their link to
  // this one.
  const int r = termslot(table);
  {
    TermRecord& e = table.rec[static_cast<size_t>(r)];
    e.fixed = random ? 0 : 1;
    e.nfactors = level - 1;
    e.vars[0] = a;
    if (level >= 3) e.vars[1] = b;
    if (level == 4) e.vars[2] = c;
    if (level >= 3) e.l2link = r2;
    if (level == 4) e.l3link = r3;
  }
  const char* intercept = level == 3 ? "INTRCPT3" : "INTRCPT4";
  // Two cases have no intercept effect to hang the links on: a right side with nothing but RANDOM
  // or nothing at all, and a random level-3 or level-4 equation that does not begin with its
  // intercept. A placeholder then takes the links.
  if (rhs.empty() || (level > 2 && random && !startsci(rhs, intercept))) {
    const int p = placeholder(a, level >= 3 ? b : 0, level == 4 ? c : 0);
    TermRecord& f = terms.fixed.rec[static_cast<size_t>(p)];
    // An equation for an intercept also stands for the equation above it, so the links go up as
    // long as the variables are slot 0. At level 4, b = c = 0 links all three levels, c = 0 alone
    // links levels 3 and 4, and otherwise only level 4 is linked.
    if (level == 2) {
      f.l2link = r;
    } else if (level == 3) {
      f.l3link = r;
      if (b == 0) f.l2link = r2;
    } else {
      f.l4link = r;
      if (b == 0 && c == 0) {
        f.l2link = r2;
        f.l3link = r3;
      } else if (c == 0) {
        f.l3link = r3;
      }
    }
    table.rec[static_cast<size_t>(r)].interceptlink = p;
    if (rhs.empty()) return 1;
  }
  const size_t rhsat = eq + 1;
  for (const Term& t : splitterms(rhs)) {
    std::string text = t.text;
    // At level 4 anything from an opening bracket on is dropped before the name is looked up.
    if (level == 4) text = text.substr(0, text.find('('));
    std::string name;
    char opt;
    splitterm(text, name, opt);
    int code = 0;
    if (opt) {
      code = levelcentring(level - 1, opt);
      // An unknown option is reported, and reading goes on with the centring of the variable
      // unchanged.
      if (code == 0) {
        std::printf("Problem at this point: %s\n", line.substr(rhsat + t.at).c_str());
        std::printf("invalid option on level-%d variable, %c\n", level, opt);
      }
    }
    const int v = lookup(name, level - 1, 0, counts.n[level - 1]);
    if (v < 0) {
      veq::invalidname(veq::keywordname(kw).c_str(), t.text.empty() ? line : t.text);
    }
    // There is one code per variable, not per equation, so an option in a later equation replaces
    // an earlier one for the same variable.
    if (code) model.cent[level - 1][static_cast<size_t>(v)] = code;
    if (level == 2) {
      markresid(1, v, 0, 1);
      // The equation of this term is read before the next term is looked at. For
      // LEVEL2:X=INTRCPT2+Z the file must give the level-3 equation of INTRCPT2 with its level-4
      // equations, then those of Z.
      readlevelline(3, a, v, 0, r, -1);
    } else if (level == 3) {
      markresid(2, v, 0, 2);
      readlevelline(4, a, b, v, r2, r);
    } else {
      // Fixed effects take their records in reading order, and this order also gives the columns
      // of the GAMMA rows.
      const int g = termslot(terms.fixed);
      TermRecord& f = terms.fixed.rec[static_cast<size_t>(g)];
      f.nfactors = 4;
      f.vars[0] = a;
      f.vars[1] = b;
      f.vars[2] = c;
      f.vars[3] = v;
      f.l2link = r2;
      f.l3link = r3;
      f.l4link = r;
      // The origin is the highest level that contributes a variable other than an intercept. With
      // v = 0, c = 0 and b = 2 it is 2; with all three zero it is 1, whatever a is.
      f.origin = v != 0 ? 4 : c != 0 ? 3 : b != 0 ? 2 : 1;
      // The effect made only of intercepts from some level up is the intercept of each of those
      // equations. With b not 0 and c = 0 the level-4 and level-3 records point to it, but the
      // level-2 record does not.
      if (v == 0) {
        terms.l4.rec[static_cast<size_t>(r)].interceptlink = g;
        if (c == 0) terms.l3.rec[static_cast<size_t>(r3)].interceptlink = g;
        if (c == 0 && b == 0) terms.l2.rec[static_cast<size_t>(r2)].interceptlink = g;
      }
      markresid(3, v, 0, 3);
    }
  }
  return 1;
}

void dolevel1(const std::string& value) {
  // A second model in one file is ignored; the first one always counts, whatever its size.
  if (settings.nlevel[0] > 0) return;
  const size_t eq = value.find('=');
  if (eq == std::string::npos) fatalexit(veq::kExitCmdFile, value);
  // The search starts at slot 1, so the intercept cannot be the outcome.
  const int out = lookup(value.substr(0, eq), 0, 1, counts.n[0]);
  if (out < 0) veq::invalidname("outvar", value);
  settings.nlevel[0] += 1;
  model.outcome = out;
  // The value -1 keeps the outcome apart from predictors, which are marked 1.
  model.inmodel[static_cast<size_t>(out)] = -1;
  markresid(0, out, 0, 0);
  std::string rest = value.substr(eq + 1);
  size_t restat = eq + 1;
  // The intercept is recognised only as the first term. Its equations are read before the slopes
  // are split off, because they come first in the file; restat keeps pointing at the remaining
  // text for the error message below.
  if (startsci(rest, "INTRCPT1")) {
    model.inmodel[0] = 1;
    readlevelline(2, 0, 0, 0, -1, -1);
    const size_t plus = rest.find('+');
    restat += plus == std::string::npos ? rest.size() : plus + 1;
    rest = plus == std::string::npos ? std::string() : rest.substr(plus + 1);
  } else {
    model.nointercept = 1;
  }
  if (rest.empty()) return;
  int previous = 0;
  for (const Term& t : splitterms(rest)) {
    std::string name;
    char opt;
    splitterm(t.text, name, opt);
    // RANDOM at level 1 adds no term and expects no equation, so the word can stand in the line or
    // be left out.
    if (name == "RANDOM" || (name.size() == 6 && startsci(name, "RANDOM"))) continue;
    int code = 0;
    // The model line is not turned to upper case here, so both forms of G are accepted. An unknown
    // option ends the run, unlike at the higher levels.
    if (opt == '2' || opt == '3' || opt == '4') code = opt - '0';
    else if (opt == 'G' || opt == 'g') code = 5;
    else if (opt) cmdrefuse(std::string("invalid option on level-1 variable, ") + opt + "\n");
    const int v = lookup(name, 0, 1, counts.n[0]);
    if (v < 0) veq::invalidname("level1", value.substr(restat + t.at));
    // Predictors must come in the order of the data file: slots 2, 5 pass, while 5, 2 end the run.
    if (v < previous) fatalexit(veq::kExitL1Order);
    previous = v;
    if (code) model.cent[0][static_cast<size_t>(v)] = code;
    model.inmodel[static_cast<size_t>(v)] = 1;
    markresid(0, v, 0, 0);
    readlevelline(2, v, 0, 0, -1, -1);
  }
}

void dononlin(const std::string& value) {
  // Any word that begins with N selects the normal model, before the other checks are made.
  if (firstupper(value) == 'N') {
    settings.nltype = 0;
    return;
  }
  if (value.find(',') != std::string::npos) cmdrefuse("Sorry,  counts/exposure isn't working yet.\n");
  const veq::FamilyKind family = veq::nonlinword(value);
  if (family == veq::FamilyKind::normal) cmdrefuse("Incorrect non-linear type: " + value + "\n");
  // The fit reads the family through its NONLIN: code (1 Bernoulli, 2 Poisson).
  settings.nltype = family == veq::FamilyKind::bernoulli ? 1 : 2;
}

void dodeletion(const std::string& value) {
  if (startsci(value, "NONE")) return;
  for (const std::string& n : splitlist(value, ',')) {
    const int v = lookup(n, 0, 1, counts.n[0]);
    if (v < 0) veq::invalidname("level1deletion", n);
    // The deletion table has no place for the intercept, so the variable in slot v is kept at v -
    // 1.
    model.deletion[static_cast<size_t>(v) - 1] = 2;
  }
}

void doweight(const std::string& value, int level) {
  static const char* const kWhat[] = {"wgtvar1", "wgtvar2", "wgtvar3", "wgtvar4"};
  if (startsci(value, "NONE")) return;
  // level counts from 0 here, and slot 0, the intercept, is not accepted as a weight.
  const int v = lookup(value, level, 1, counts.n[level]);
  if (v < 0) veq::invalidname(kWhat[level], value);
  settings.weight[level] = v;
}

void dogamma(const std::string& value) {
  // The row below is sized by the number of fixed effects, which is known only after equations of
  // all four levels have been read.
  if (settings.nlevel[0] == 0 || settings.nlevel[1] == 0 || settings.nlevel[2] == 0 || settings.nlevel[3] == 0)
    cmdrefuse("Gammas must be specified after complete model\n");
  settings.ngamma += 1;
  // The value begins with the number of the hypothesis, as in "1:1,0".
  const size_t colon = value.find(':');
  const std::string list = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  if (veq::noword(list)) return;
  const int k = cmdint(value.substr(0, colon));
  // A hypothesis number outside the table is passed over without a message, though the line has
  // been counted.
  if (k < 1 || k > kMaxHypotheses) return;
  // Missing coefficients stay 0 and surplus ones are dropped. With five fixed effects "1,0"
  // becomes 1, 0, 0, 0, 0.
  std::vector<double> row(static_cast<size_t>(countgammas()), 0.0);
  size_t i = 0;
  for (const std::string& x : splitlist(list, ',')) {
    if (i >= row.size()) break;
    row[i++] = veq::finitevalue(x, cs.linecount);
  }
  // The tests take the rows hypothesis by hypothesis, so the rows of one hypothesis stay together
  // and the hypotheses in ascending order, whatever the order of the lines.
  int at = 0;
  // The sum includes the rows that hypothesis k already has, so the new row goes after them. With
  // row counts 2, 0, 1 another row for hypothesis 1 goes in at index 2, ahead of the row of
  // hypothesis 3.
  for (int h = 0; h < k; ++h) at += settings.hyprows[h];
  settings.hyprows[k - 1] += 1;
  settings.contrasts.insert(settings.contrasts.begin() + at, std::move(row));
}

// RESFIL1: (four groups: levels 1-4) to RESFIL4: (one group: level 4).
void doresfil(const veq::CmdKeyword& e, const std::string& value, const std::string& line, int file) {
  // Counts the line itself, so a file that was refused with N can be told from one that was not
  // mentioned.
  settings.nresfil[file] += 1;
  if (firstupper(value) == 'N') return;
  settings.resfil[file] = 1;
  const std::vector<std::string> parts = splitlist(value, '/');
  // The first part is the yes word, so group g stands at g + 1. For RESFIL2, file 1, the value
  // "Y/A/B" looks up A at level index 1 and B at level index 2. Groups beyond the last level are
  // not read, and an empty group leaves its level unmarked.
  for (int g = 0; file + g < kLevels && static_cast<size_t>(g) + 1 < parts.size(); ++g) {
    const std::string& group = parts[static_cast<size_t>(g) + 1];
    if (group.empty()) continue;
    const int level = file + g;
    size_t at = 0;
    for (const std::string& n : splitlist(group, ',')) {
      const int v = lookup(n, level, 0, counts.n[level]);
      if (v < 0) {
        std::printf("Batch file %s specification invalid\n", veq::keywordname(e).c_str());
        fatalexit(veq::kExitNoFile, n.empty() ? line : group.substr(at));
      }
      // Keeps the offset of the next name, with 1 for the comma, so that a refusal can show the
      // text from the faulty name on.
      at += n.size() + 1;
      if (v > 0) model.resid.mark[file][level][static_cast<size_t>(v)] = 1;
    }
  }
}

// A word that begins with neither Y nor N leaves the setting as it is.
int yesno(const std::string& value, int now) {
  const char c = firstupper(value);
  return c == 'Y' ? 1 : c == 'N' ? 0 : now;
}

// The level (0..3) of LEVEL1WEIGHT: to LEVEL4WEIGHT:, or the file (0..3) of RESFIL1: to RESFIL4:
// and RESFIL1NAME: to RESFIL4NAME:.
int levelof(CmdKey key) {
  switch (key) {
    case CmdKey::level2weight:
    case CmdKey::resfil2:
    case CmdKey::resfil2name: return 1;
    case CmdKey::level3weight:
    case CmdKey::resfil3:
    case CmdKey::resfil3name: return 2;
    case CmdKey::level4weight:
    case CmdKey::resfil4:
    case CmdKey::resfil4name: return 3;
    // The keys of level 1 and of the first residual file fall through to here.
    default: return 0;
  }
}

void doline(int k, const std::string& line) {
  // k is the position in the tried list, which is why the keyword can be found again without
  // searching the line.
  const veq::CmdKeyword& e = keys().tried[static_cast<size_t>(k)];
  const std::string value = veq::keywordvalue(line, e);
  const std::string name = veq::keywordname(e);
  const char c = firstupper(value);
  switch (e.key) {
    case CmdKey::accel: settings.accel = veq::wholesetting(value, e.word, 0, veq::kMaxSettingCount); break;
    case CmdKey::hypoth:
      if (c != 'N') settings.nhypoth += 1;
      break;
    case CmdKey::graphgammas:
      settings.graphname = value;
      settings.ngraph += 1;
      break;
    case CmdKey::numit:
      settings.numit = veq::iterationswithpolicy(value, name.c_str(), settings.itpolicy);
      if (settings.numit < 1) cmdrefuse(name + " must be greater than 0!\n");
      break;
    case CmdKey::macroit:
      settings.macroit = veq::iterationswithpolicy(value, name.c_str(), settings.itpolicy);
      if (settings.macroit < 0) cmdrefuse(name + " must not be negative!\n");
      break;
    case CmdKey::microit:
      // MICROIT and NUMIT set the same field, as do STOPMICRO and STOPVAL, so the later line of a
      // pair counts.
      settings.numit = veq::iterationcount(value, name.c_str());
      if (settings.numit < 1) cmdrefuse(name + " must be greater than 0!\n");
      break;
    case CmdKey::nonlin: dononlin(value); break;
    case CmdKey::level1deletion: dodeletion(value); break;
    case CmdKey::fixsigma2:
      settings.nfixsigma2 += 1;
      veq::fixsigma2value(value, cs.linecount, settings.fixsigma2, e.word);
      break;
    case CmdKey::stopval:
    case CmdKey::stopmicro: settings.stopval = veq::criterion(value, name.c_str()); break;
    case CmdKey::stopmacro: settings.stopmacro = veq::criterion(value, name.c_str()); break;
    // When the suffix is absent the search gives npos and the whole value is kept.
    case CmdKey::startvals: settings.startvals = value.substr(0, value.find("/writeonly")); break;
    case CmdKey::dofisher: settings.dofisher = yesno(value, settings.dofisher); break;
    case CmdKey::deviance: settings.deviance = veq::finitevalue(value, cs.linecount); break;
    case CmdKey::df: settings.devdf = cmdint(value); break;
    case CmdKey::title:
      settings.title = value.substr(0, 63);
      settings.ntitle += 1;
      break;
    case CmdKey::fulloutput: settings.fulloutput = yesno(value, settings.fulloutput); break;
    case CmdKey::output:
      settings.outname = veq::leadingblanksdropped(value);
      settings.noutput += 1;
      break;
    case CmdKey::diagonalizetaupi: settings.diag[0] = yesno(value, settings.diag[0]); break;
    case CmdKey::diagonalizetaubeta: settings.diag[1] = yesno(value, settings.diag[1]); break;
    case CmdKey::diagonalizetaugamma: settings.diag[2] = yesno(value, settings.diag[2]); break;
    case CmdKey::level1weight:
    case CmdKey::level2weight:
    case CmdKey::level3weight:
    case CmdKey::level4weight: doweight(value, levelof(e.key)); break;
    case CmdKey::fixtaupi: settings.fixtau[0] = cmdint(value); break;
    case CmdKey::fixtaubeta: settings.fixtau[1] = cmdint(value); break;
    case CmdKey::fixtaugamma: settings.fixtau[2] = cmdint(value); break;
    case CmdKey::gamma: dogamma(value); break;
    case CmdKey::level1: dolevel1(value); break;
    case CmdKey::resfil1:
    case CmdKey::resfil2:
    case CmdKey::resfil3:
    case CmdKey::resfil4: doresfil(e, value, line, levelof(e.key)); break;
    case CmdKey::resfil1name:
    case CmdKey::resfil2name:
    case CmdKey::resfil3name:
    case CmdKey::resfil4name: settings.resfilname[levelof(e.key)] = value; break;
    case CmdKey::resfiltype: settings.resfiltype = veq::resfiltypecode(value); break;
    case CmdKey::debug: settings.debug = cmdint(value); break;
    default: break;
  }
}

void endoffile() {
  // The default names depend on the residual file type, and RESFILTYPE may come after the RESFIL
  // lines, so they are filled in only when all lines have been read.
  setresfilnames();
  veq::settleaccel(settings.dofisher != 0, settings.accel);
  veq::devianceanddf(settings.deviance != veq::missingval, settings.devdf != 0);
}

}  // namespace

// Fills only the names still empty, so calling it again does not replace a name that was given.
void setresfilnames() {
  for (int f = 0; f < kLevels; ++f)
    if (settings.resfilname[f].empty()) settings.resfilname[f] = veq::resfildefault(settings.resfiltype, f + 1);
}

void readcmdfile() {
  // The macro-iteration limit survives the reset (0 in a fresh run).
  const int macroit = settings.macroit;
  settings = RunOptions{};
  settings.macroit = macroit;
  // The missing-value code stands for a deviance that was not given; endoffile compares against
  // it.
  settings.deviance = veq::missingval;
  // The tables are prepared before the test for a file name, so a run without a command file also
  // starts from an empty model.
  cleartermtables();
  allocmodelarrays();
  cs = veq::CmdStream{};
  if (runfiles.cmdname.empty()) return;
  // Has to follow the reset of cs above, which would wipe the list of continuation keywords.
  cs.continued = keys().continued;
  veq::readcommandfile(runfiles.cmdname, cs, keys().tried, veq::CmdUnknownWait::kAlways, doline);
  settings.linecount = cs.linecount;
  endoffile();
}

}  // namespace veq4
