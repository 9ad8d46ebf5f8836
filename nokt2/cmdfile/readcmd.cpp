#include "nokt2/cmdfile/readcmd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/cmdfile/covkeywords.h"
#include "common/io/names.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/scratch.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/modelspec.h"

namespace nokt2 {

using veq::cmdint;
using veq::cmdrefuse;
using veq::firstupper;

namespace {

// Longest name a model term may hold (its 13-byte slot).
constexpr size_t kItemMax = 12;
constexpr size_t kTitleMax = 63;

veq::CmdStream cs;
int lastpred = 0;  // level-1 variable of the last predictor of the model

[[noreturn]] void badline() { veq::cmdlinefault(cs.linecount); }

std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Slot of name among lo..last of a name list, or -1. A name longer than its slot is no name of
// the list (it is never cut into another).
int lookup(const std::string& name, const std::vector<veq::VarName13>& names, int lo) {
  if (name.empty() || name.size() > kItemMax || names.empty()) return -1;
  veq::VarName13 slot = veq::blankname;
  std::memcpy(slot.c, name.data(), name.size());
  const int v = veq::findname(slot, names.data(), static_cast<int>(names.size()) - 1);
  return v >= lo ? v : -1;
}

// A term of a model line: its name and its option character (0: none).
struct Term {
  std::string name;
  char option = 0;
};
Term splitterm(const std::string& text) {
  Term t;
  t.name = text;
  const size_t comma = t.name.find(',');
  if (comma != std::string::npos) {
    t.option = comma + 1 < t.name.size() ? t.name[comma + 1] : ' ';
    t.name.resize(comma);
  }
  return t;
}

// The "+"-separated terms of a right-hand side, each with the rest of the line from it on; an
// empty right-hand side has none.
std::vector<std::pair<std::string, std::string>> terms(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  if (body.empty()) return out;
  size_t at = 0;
  while (at <= body.size()) {
    size_t end = body.find('+', at);
    if (end == std::string::npos) end = body.size();
    out.emplace_back(body.substr(at, end - at), body.substr(at));
    at = end + 1;
  }
  return out;
}

void badoption(const std::string& at, const char* text, char option) {
  std::printf("Problem at this point: %s\n", at.c_str());
  std::printf(text, option);
}

[[noreturn]] void twice(const std::string& name, const char* level, const std::string& of) {
  cmdrefuse(veq::strfmt("%s appears twice in the %s equation of %s\n", name.c_str(), level, of.c_str()));
}

// The LEVEL3 line of level-2 term t (level-2 variable z) when it is the next line; 1 when taken.
int readlevel3(int t, int z) {
  std::string line;
  if (!veq::takelinestarting(cs, "LEVEL3:", line)) return 0;
  line = upper(line);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  if (lookup(line.substr(7, eq - 7), mdm.l2names, 0) != z) badline();
  mspec.kc.level3 += 1;
  bool random = false;
  int n = 0;
  for (const auto& [text, rest] : terms(line.substr(eq + 1))) {
    if (text.compare(0, 6, "RANDOM") == 0) {
      random = true;
      continue;
    }
    const Term term = splitterm(text);
    const int v = lookup(term.name, mdm.l3names, 0);
    if (v < 0) veq::invalidname("level3", term.name.empty() ? line : term.name);
    for (int k = 0; k < n; ++k)
      if (mspec.l3at(t, k) == v) twice(term.name, "level-3", l2name(z));
    mspec.l3at(t, n++) = v;
    if (term.option == '2') mspec.l3center[static_cast<size_t>(v)] = 2;
    else if (term.option != 0) badoption(rest, "invlaid option on level-3 variable, %c\n", term.option);
    mspec.nfixed += 1;
  }
  mspec.nl3terms[static_cast<size_t>(t)] = n;
  if (!random) {
    mspec.fixedterm[static_cast<size_t>(t)] = 1;
    mspec.nfixedterm += 1;
  }
  return 1;
}

// The LEVEL2 line of coefficient g (level-1 variable b) when it is the next line, with the LEVEL3
// line of each of its terms; 1 when taken. A coefficient without one has no terms and is fixed.
int readlevel2(int g, int b) {
  std::string line;
  const size_t gs = static_cast<size_t>(g);
  if (!veq::takelinestarting(cs, "LEVEL2:", line)) {
    mspec.fixedcoef[gs] = 1;
    mspec.nfixedcoef += 1;
    return 0;
  }
  line = upper(line);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  mspec.kc.level2 += 1;
  if (lookup(line.substr(7, eq - 7), mdm.l1names, 0) != b) badline();
  mspec.kc.level2used += 1;
  const std::string body = line.substr(eq + 1);
  if (mspec.nl2total == 0 && body.compare(0, 8, "INTRCPT2") != 0) mspec.nointercept2 = 1;
  bool random = false;
  int n = 0;
  for (const auto& [text, rest] : terms(body)) {
    if (text.compare(0, 6, "RANDOM") == 0) {
      random = true;
      continue;
    }
    const Term term = splitterm(text);
    const int z = lookup(term.name, mdm.l2names, 0);
    if (z < 0) veq::invalidname("level2", term.name.empty() ? line : term.name);
    // A variable twice in one equation would make the fixed effects singular (and overrun its row).
    for (int k = 0; k < n; ++k)
      if (mspec.l2at(g, k) == z) twice(term.name, "level-2", l1name(b));
    mspec.l2at(g, n++) = z;
    if (term.option == '1' || term.option == '2') mspec.l2center[static_cast<size_t>(z)] = term.option - '0';
    else if (term.option != 0) badoption(rest, "invalid option on level-2 variable, %c\n", term.option);
    readlevel3(mspec.nl2total, z);
    mspec.nl2total += 1;
  }
  mspec.nl2terms[gs] = n;
  int fixed = random ? 0 : 1;
  if (random && mspec.l1center[static_cast<size_t>(b)] == 1) {
    std::printf("\n%s has been fixed because group-mean centering implies heterogeneity.\n", l1name(b).c_str());
    fixed = 1;
  } else if (random && mdm.occflags[static_cast<size_t>(b)] != 1) {
    std::printf("\n%s has been fixed because the variable is not homogeneous.\n", l1name(b).c_str());
    fixed = 1;
  }
  mspec.fixedcoef[gs] = fixed;
  mspec.nfixedcoef += fixed;
  return 1;
}

// LEVEL1:outcome=terms: the level-1 equation and, line by line, the level-2 and level-3 equations
// of each of its coefficients.
void readmodel(const std::string& raw) {
  mspec.kc.level1 += 1;
  mspec.kc.intercept += 1;
  // One model a run: a further LEVEL1: line would give the outcome and the intercept twice.
  if (mspec.kc.level1 > 1 || mspec.ncoef >= mdm.n1) return;
  const std::string line = upper(raw);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) veq::fatalexit(veq::kExitCmdFile, raw.substr(7));
  const std::string out = line.substr(7, eq - 7);
  const int y = lookup(out, mdm.l1names, 1);
  if (y < 0) veq::invalidname("outvar", out);
  mspec.outcome = y;
  mspec.l1select[static_cast<size_t>(y)] = -1;
  const auto list = terms(line.substr(eq + 1));
  size_t first = 0;
  if (line.compare(eq + 1, 8, "INTRCPT1") == 0) {
    mspec.l1select[0] = 1;
    mspec.nointercept1 = 0;
    readlevel2(mspec.ncoef++, 0);
    first = 1;
  } else {
    mspec.nointercept1 = 1;
  }
  for (size_t i = first; i < list.size(); ++i) {
    const auto& [text, rest] = list[i];
    if (text.compare(0, 6, "RANDOM") == 0) continue;
    const Term t = splitterm(text);
    const int b = lookup(t.name, mdm.l1names, 1);
    if (b < 0) veq::invalidname("level1", t.name.empty() ? rest : t.name);
    // A repeat would give one variable two coefficients; it is out of order as well.
    if (b <= lastpred) veq::fatalexit(veq::kExitL1Order);
    if (b == y) cmdrefuse(veq::strfmt("%s is the outcome variable and cannot be a predictor\n", t.name.c_str()));
    if (mspec.ncoef >= mdm.n1) break;
    lastpred = b;
    mspec.l1select[static_cast<size_t>(b)] = 1;
    if (t.option == '1' || t.option == '2') mspec.l1center[static_cast<size_t>(b)] = t.option - '0';
    else if (t.option != 0) badoption(rest, "invalid option on level-1 variable, %c\n", t.option);
    readlevel2(mspec.ncoef++, b);
  }
}

void readremodel(const std::string& v) {
  mspec.kc.remodel += 1;
  const int code = veq::covstructureprefix(v);
  // A value that names no structure leaves it as it was.
  if (code < 0) return;
  mspec.covstructure = code;
  if (code != kLogLinear) return;
  std::vector<std::string> names;
  if (!veq::loglinnames(v, names)) badline();
  for (const std::string& n : names) {
    const int k = lookup(n, mdm.l1names, 1);
    if (k < 0) veq::invalidname("level1", n);
    mspec.timevar[static_cast<size_t>(k)] = 1;
  }
  mspec.ntimevars = static_cast<int>(std::count(mspec.timevar.begin(), mspec.timevar.end(), 1));
  if (mspec.ntimevars == 0) {
    std::printf("If loglin specifed, at least one time-related variable must be specified\n");
    veq::fatalexit(veq::kExitCmdFile, "R_E_MODEL:LOGLIN");
  }
}

// GAMMAh:c1,c2,...: a contrast row of hypothesis h, kept among the rows of its hypothesis.
void readgamma(const std::string& line) {
  if (!mspec.kc.level1 || !mspec.kc.level2used || !mspec.kc.level3)
    cmdrefuse("Gammas must be specified after complete model\n");
  mspec.kc.contrasts += 1;
  const size_t colon = line.find(':');
  const int h = cmdint(line.substr(5, colon - 5));
  // Hypotheses beyond the 24 kept are not read (a row of none would shift the others).
  if (h < 1 || h > kMaxHypotheses) return;
  std::vector<double> row(static_cast<size_t>(mspec.nfixed), 0.0);
  const std::vector<std::string> vals = veq::splitlist(line.substr(colon + 1), ',');
  for (size_t i = 0; i < vals.size() && i < row.size(); ++i) row[i] = veq::finitevalue(vals[i], cs.linecount);
  ContrastMatrix& c = mspec.contrasts;
  size_t at = 0;
  for (int k = 0; k < h; ++k) at += static_cast<size_t>(c.rowcount[k]);
  c.rows.insert(c.rows.begin() + static_cast<long>(at), row);
  c.rowcount[h - 1] += 1;
}

// NUMIT:n[,Y|,N], the letter in upper case only.
void readnumit(const std::string& v) {
  mspec.kc.numit += 1;
  const int n = veq::iterationcount(v, "NUMIT:");
  if (n < 1) cmdrefuse("numit must be greater than 0!\n");
  mspec.numit = n;
  const size_t comma = v.find(',');
  if (comma != std::string::npos && comma + 1 < v.size()) {
    if (v[comma + 1] == 'N') mspec.continuepolicy = 0;
    else if (v[comma + 1] == 'Y') mspec.continuepolicy = 1;
  }
}

enum Key {
  kAccel, kNumit, kFixsigma2, kStopval, kStartvals, kDofisher, kFishertype, kDeviance, kDf, kHypoth, kTitle,
  kFulloutput, kOutput, kFixtau2, kFixtau3, kPrintvcv, kGraph, kUnrestrictedKey, kReModel, kGamma, kLevel1, kDebug
};

constexpr veq::CmdKeyword kKeywords[] = {
    {"ACCEL:", 6, 6},
    {"NUMIT:", 6, 6},
    {"FIXSIGMA2:", 10, 10},
    {"STOPVAL:", 8, 8},
    {"STARTVALS:", 10, 10},
    {"DOFISHER:", 9, 9},
    {"FISHERTYPE:", 11, 11},
    {"DEVIANCE:", 9, 9},
    {"DF:", 3, 3},
    {"HYPOTH:", 7, 7},
    {"TITLE:", 6, 6},
    {"FULLOUTPUT:", 11, 11},
    {"OUTPUT:", 7, 7},
    {"FIXTAU2:", 8, 8},
    {"FIXTAU3:", 8, 8},
    {"PRINTVARIANCE-COVARIANCE:", 25, 25},
    {"GRAPHGAMMAS:", 12, 12},
    {"UNRESTRICTED:", 13, 13},
    {"R_E_MODEL:", 10, 10},
    {"GAMMA", 5, 5},
    {"LEVEL1:", 7, 7},
    {"DEBUG:", 6, 6},
};

void handle(int k, const std::string& line) {
  const std::string v = veq::keywordvalue(line, kKeywords[k]);
  switch (k) {
    case kAccel: mspec.accel = cmdint(v); break;
    case kNumit: readnumit(v); break;
    case kFixsigma2:
      mspec.kc.fixsigma2 += 1;
      if (v.empty() || v[0] != 'N' || veq::startsci(v, "NAN")) mspec.fixsigma2 = veq::fixedsigma2(v, cs.linecount);
      break;
    case kStopval: mspec.stopval = veq::criterion(v, "STOPVAL:"); break;
    case kStartvals:
      if (!veq::isexistingfile(v)) cmdrefuse(veq::strfmt("Cannot open %s for starting values\n", v.c_str()));
      mspec.startvalsname = v;
      break;
    case kDofisher:
      if (!v.empty() && v[0] == 'N') mspec.fishertype = 0;
      else if (!v.empty() && v[0] == 'Y') mspec.fishertype = 2;
      break;
    case kFishertype:
      if (v.empty() || v[0] < '0' || v[0] > '2') cmdrefuse("\nInvalid type of Fisher acceleration.\n");
      mspec.fishertype = v[0] - '0';
      break;
    case kDeviance: mspec.deviance = veq::finitevalue(v, cs.linecount); break;
    case kDf: mspec.df = cmdint(v); break;
    case kHypoth:
      if (firstupper(v) == 'N') mspec.kc.hypothno += 1;
      break;
    case kTitle:
      mspec.title = v.substr(0, kTitleMax);
      mspec.kc.title += 1;
      break;
    case kFulloutput:
      if (firstupper(v) == 'N') mspec.fulloutput = 0;
      else if (firstupper(v) == 'Y') mspec.fulloutput = 1;
      break;
    case kOutput:
      mspec.outputname = veq::leadingblanksdropped(v);
      mspec.kc.output += 1;
      break;
    case kFixtau2: mspec.fixtau2 = cmdint(v); break;
    case kFixtau3: mspec.fixtau3 = cmdint(v); break;
    case kPrintvcv:
      if (firstupper(v) == 'Y') mspec.printvcv = 1;
      else if (firstupper(v) == 'A') mspec.printvcv = 2;
      break;
    case kGraph:
      mspec.graphname = v;
      mspec.kc.graph += 1;
      break;
    case kUnrestrictedKey:
      if (firstupper(v) == 'N') mspec.skipunrestricted = 1;
      else if (firstupper(v) == 'Y') mspec.skipunrestricted = 0;
      break;
    case kReModel: readremodel(upper(v)); break;
    case kGamma: readgamma(line); break;
    case kLevel1: readmodel(line); break;
    case kDebug: mspec.debuglevel = cmdint(v); break;
    default: break;
  }
}

}  // namespace

void readcmdfile() {
  allocmodelarrays();
  lastpred = 0;
  if (runfiles.cmdname.empty()) return;
  cs = veq::CmdStream{};
  cs.fp = veq::openfile(runfiles.cmdname, "r");
  veq::readkeywordlines(cs, kKeywords, veq::CmdUnknownWait::kAlways, handle);
  std::fclose(cs.fp);
  cs.fp = nullptr;
  if (mspec.accel < 1) mspec.accel = 5;
  if ((mspec.deviance != 0.0) != (mspec.df != 0)) std::printf(" Deviance and df must be specified together\n");
  if (mspec.skipunrestricted && mspec.covstructure == kUnrestricted)
    cmdrefuse("\nYou cannot both select an unrestricted model _and_ choose to suppress it!\n");
}

}  // namespace nokt2
