#include "nokt/cmdfile/readcmd.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/cmdfile/covkeywords.h"
#include "common/io/names.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"
#include "common/run/scratch.h"
#include "nokt/model/exitcodes.h"
#include "nokt/model/runstate.h"

namespace nokt {

using veq::covstructurecode;
using veq::covstructureword;
using veq::loglinnames;

using veq::cmdint;
using veq::cmdrefuse;
using veq::firstupper;
using veq::splitlist;
using veq::startsci;

namespace {

// Longest name a model term may hold (its 13-byte slot).
constexpr size_t kItemMax = 12;
// Longest line of a ZFILE.
constexpr size_t kZLineMax = 16383;
// Longest title kept.
constexpr size_t kTitleMax = 63;

veq::CmdStream cs;
int lastpred = 0;       // level-1 variable of the last predictor of the model
int l2entries = 0;      // level-2 entries of the LEVEL2: lines outside the model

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

// The "+"-separated terms of a right-hand side, each with the rest of the line from it on.
std::vector<std::pair<std::string, std::string>> terms(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at <= body.size()) {
    size_t end = body.find('+', at);
    if (end == std::string::npos) end = body.size();
    out.emplace_back(body.substr(at, end - at), body.substr(at));
    at = end + 1;
  }
  return out;
}

void badoption(const std::string& at, const char* level, char option) {
  std::printf("Problem at this point: %s\n", at.c_str());
  std::printf("invalid option on %s variable, %c\n", level, option);
}

// The LEVEL2: line of coefficient g (level-1 variable b) when it is the next line; 1 when taken.
int readlevelline(int g, int b) {
  std::string line;
  if (!veq::takelinestarting(cs, "LEVEL2:", line)) {
    mspec.fixedcoef[static_cast<size_t>(g)] = 1;
    return 0;
  }
  line = upper(line);
  mspec.kc.level2 += 1;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const std::string lhs = line.substr(7, eq - 7);
  if (lookup(lhs, mdm.l1names, 0) != b) badline();
  bool random = false;
  std::vector<int> row;
  for (const auto& [text, rest] : terms(line.substr(eq + 1))) {
    if (text.compare(0, 6, "RANDOM") == 0) {
      random = true;
      continue;
    }
    const Term t = splitterm(text);
    const int z = lookup(t.name, mdm.l2names, 0);
    if (z < 0) veq::invalidname("level2", t.name.empty() ? line : t.name);
    // A variable twice in one equation would make the fixed effects singular (and overrun its row).
    if (std::find(row.begin(), row.end(), z) != row.end())
      cmdrefuse(veq::strfmt("%s appears twice in the level-2 equation of %s\n", t.name.c_str(), l1name(b).c_str()));
    row.push_back(z);
    mspec.l2at(g, static_cast<int>(row.size()) - 1) = z;
    if (z > 0) mspec.l2used[static_cast<size_t>(z)] = 1;
    if (t.option == '2') mspec.l2center[static_cast<size_t>(z)] = 2;
    else if (t.option != 0) badoption(rest, "level-2", t.option);
    mspec.nfixed += 1;
  }
  mspec.nl2terms[static_cast<size_t>(g)] = static_cast<int>(row.size());
  int fixed = random ? 0 : 1;
  if (random && mspec.l1center[static_cast<size_t>(b)] == 1) {
    std::printf("\n%s has been fixed because group-mean centering implies heterogeneity.\n", l1name(b).c_str());
    fixed = 1;
  } else if (random && mdm.occflags[static_cast<size_t>(b)] != 1) {
    std::printf("\n%s has been fixed because the variable is not homogeneous.\n", l1name(b).c_str());
    fixed = 1;
  }
  mspec.fixedcoef[static_cast<size_t>(g)] = fixed;
  return 1;
}

// LEVEL1:outcome=terms: the level-1 equation and, line by line, the level-2 equation of each of
// its coefficients.
void readmodel(const std::string& raw) {
  // One model a run: a further LEVEL1: line would give the outcome and the intercept twice.
  if (mspec.ncoef >= mdm.n1 || mspec.kc.level1 > 0) return;
  const std::string line = upper(raw);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) veq::fatalexit(veq::kExitCmdFile, raw);
  mspec.kc.level1 += 1;
  mspec.kc.intercept += 1;
  const std::string out = line.substr(7, eq - 7);
  const int y = lookup(out, mdm.l1names, 1);
  if (y < 0) veq::invalidname("outvar", out);
  mspec.outcome = y;
  mspec.l1select[static_cast<size_t>(y)] = -1;
  auto list = terms(line.substr(eq + 1));
  size_t first = 0;
  if (line.compare(eq + 1, 7, "INTRCPT") == 0) {
    mspec.l1select[0] = 1;
    mspec.nointercept1 = 0;
    const int g = mspec.ncoef++;
    readlevelline(g, 0);
    first = 1;
  } else {
    mspec.nointercept1 = 1;
    mspec.l1select[0] = 0;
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
    else if (t.option != 0) badoption(rest, "level-1", t.option);
    const int g = mspec.ncoef++;
    readlevelline(g, b);
  }
}

// A LEVEL2: line outside the model: level-2 variables and their centring.
void readfreelevel2(const std::string& v) {
  mspec.kc.level2 += 1;
  if (startsci(v, "NONE")) return;
  std::vector<std::string> items = splitlist(v, ',');
  if (items.size() > 1) items.erase(items.begin());
  for (size_t i = 0; i < items.size() && l2entries < mdm.n2; ++i) {
    std::string item = items[i];
    char option = 0;
    // "NAME 2": a grand-mean centring option after the name.
    const size_t blank = item.find(' ');
    if (blank != std::string::npos) {
      const size_t at = item.find_first_not_of(' ', blank);
      option = at != std::string::npos ? item[at] : 0;
      item.resize(blank);
    }
    const int z = lookup(item, mdm.l2names, 1);
    if (z < 0) veq::invalidname("level2", item);
    l2entries += 1;
    if (option == '2') mspec.l2center[static_cast<size_t>(z)] = 2;
    else if (option != 0) badoption(items[i], "level-2", option);
  }
}

void readremodel(const std::string& v) {
  mspec.kc.remodel += 1;
  const int code = covstructurecode(v);
  if (code < 0)
    cmdrefuse(veq::strfmt("Invalid specification of R_E_MODEL, %s\n"
                          "The valid values are UNRESTRICTED, HOMOL1VAR, HETL1VAR, AUTOREG and LOGLIN/ followed by\n"
                          "the time-related level-1 variables separated by commas (as in LOGLIN/TIME).\n",
                          v.c_str()));
  mspec.covstructure = code;
  if (code != kLogLinear) return;
  std::vector<std::string> names;
  if (!loglinnames(v, names)) badline();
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

void readlvr(const std::string& v) {
  mspec.kc.lvr += 1;
  if (firstupper(v) == 'N') return;
  if (!mspec.kc.level1 || !mspec.kc.level2) cmdrefuse("lvr must be specified after complete model!\n");
  if (!mspec.kc.remodel) cmdrefuse("lvr must be specified after r_e_model!\n");
  const int n = mspec.covstructure == kUnrestricted ? mdm.ntime : mspec.ncoef;
  std::vector<int> roles(static_cast<size_t>(n), 0);
  bool any = false;
  for (int i = 0; i < n && static_cast<size_t>(2 * i) < v.size(); ++i) {
    const int r = veq::lvrrole(v, i);
    if (r < 0) veq::badlvrrole(v.substr(static_cast<size_t>(2 * i)));
    roles[static_cast<size_t>(i)] = r;
    any = any || r > 0;
  }
  mspec.lvrroles = any ? roles : std::vector<int>{};
  mspec.lvrgiven = any ? 1 : 0;
}

// GAMMAh:c1,c2,...: a contrast row of hypothesis h, kept among the rows of its hypothesis.
void readgamma(const std::string& line) {
  if (!mspec.kc.level1 || !mspec.kc.level2) cmdrefuse("Gammas must be specified after complete model\n");
  mspec.kc.hypotheses += 1;
  mspec.kc.contrasts += 1;
  const size_t colon = line.find(':');
  const int h = cmdint(line.substr(5, colon - 5));
  if (h < 1 || h > kMaxHypotheses) return;
  std::vector<double> row(static_cast<size_t>(mspec.nfixed), 0.0);
  const std::vector<std::string> vals = splitlist(line.substr(colon + 1), ',');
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

void readzfileline(const std::string& v) {
  mspec.kc.zfile += 1;
  const std::string name = veq::leadingblanksdropped(v);
  if (!veq::isexistingfile(name)) veq::fatalexit(veq::kExitNoFile, name);
  if (readzfile(name)) {
    mspec.zfilename = name;
    return;
  }
  // A run that went on would fit another model than the one asked for.
  std::printf("Incorrect format for %s\n", name.c_str());
  veq::fatalexit(veq::kExitFormat, name);
}

enum Key {
  kAccel, kNumit, kNobase, kStopval, kDeviance, kDf, kHypoth, kTitle, kFulloutput, kOutput, kFixtau,
  kPrintvcv, kGraph, kUnrestrictedN, kReModel, kZfile, kLvr, kLevel1, kLevel2, kGamma, kDebug
};

constexpr veq::CmdKeyword kKeywords[] = {
    {"ACCEL:", 6, 6},       {"NUMIT:", 6, 6},
    {"NOBASE:", 7, 7},      {"STOPVAL:", 8, 8},
    {"DEVIANCE:", 9, 9},    {"DF:", 3, 3},
    {"HYPOTH:", 7, 7},      {"TITLE:", 6, 6},
    {"FULLOUTPUT:", 11, 11}, {"OUTPUT:", 7, 7},
    {"FIXTAU:", 7, 7},      {"PRINTVARIANCE-COVARIANCE:", 25, 25},
    {"GRAPHGAMMAS:", 12, 12}, {"UNRESTRICTED:N", 14, 14},
    {"R_E_MODEL:", 10, 10}, {"ZFILE:", 6, 6},
    {"LVR:", 4, 4},         {"LEVEL1:", 7, 7},
    {"LEVEL2:", 7, 7},      {"GAMMA", 5, 5},
    {"DEBUG:", 6, 6},
};

void handle(int k, const std::string& line) {
  const std::string v = veq::keywordvalue(line, kKeywords[k]);
  switch (k) {
    case kAccel: mspec.accel = cmdint(v); break;
    case kNumit: readnumit(v); break;
    case kNobase: mspec.kc.intercept += 1; break;
    case kStopval: mspec.stopval = veq::criterion(v, "STOPVAL:"); break;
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
    case kFixtau: mspec.fixtaucode = cmdint(v); break;
    case kPrintvcv:
      if (firstupper(v) == 'Y') mspec.printvcv = 1;
      else if (firstupper(v) == 'A') mspec.printvcv = 2;
      break;
    case kGraph:
      mspec.graphname = v;
      mspec.kc.graph += 1;
      break;
    case kUnrestrictedN:
      mspec.kc.suppress += 1;
      mspec.skipunrestricted = 1;
      break;
    case kReModel: readremodel(upper(v)); break;
    case kZfile: readzfileline(v); break;
    case kLvr: readlvr(v); break;
    case kLevel1: readmodel(line); break;
    case kLevel2: readfreelevel2(upper(v)); break;
    case kGamma: readgamma(line); break;
    case kDebug: mspec.debuglevel = cmdint(v); break;
    default: break;
  }
}

void resetspec() {
  allocmodelarrays();
  lastpred = 0;
  l2entries = 0;
}

}  // namespace

bool readzfile(const std::string& name) {
  FILE* fp = std::fopen(name.c_str(), "r");
  if (!fp) return false;
  auto getline = [&](std::string& line) {
    line.clear();
    int c;
    while ((c = std::fgetc(fp)) != EOF && c != '\n') {
      if (line.size() >= kZLineMax) return false;
      line.push_back(static_cast<char>(c));
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return c != EOF || !line.empty();
  };
  std::string line;
  bool ok = getline(line);
  const long c = ok ? std::strtol(line.c_str(), nullptr, 10) : 0;
  // Each column is the design of a level-1 coefficient over the occasions: at most n1+1 of them.
  ok = ok && c >= 1 && c <= mdm.n1 + 1;
  const size_t T = static_cast<size_t>(mdm.ntime);
  std::vector<double> z(ok ? T * static_cast<size_t>(c) : 0, 0.0);
  for (size_t t = 0; ok && t < T; ++t) {
    if (!getline(line)) {
      ok = false;
      break;
    }
    const char* p = line.c_str();
    for (long j = 0; j < c; ++j) {
      while (*p == ' ' || *p == '\t') ++p;
      if (!*p) break;
      char* end = nullptr;
      errno = 0;
      const double x = std::strtod(p, &end);
      if (end == p || !std::isfinite(x)) {
        ok = false;
        break;
      }
      z[t + T * static_cast<size_t>(j)] = x;
      p = end;
      while (*p && *p != ' ' && *p != '\t') ++p;
    }
  }
  std::fclose(fp);
  if (!ok) return false;
  mspec.zcols = static_cast<int>(c);
  mspec.zmatrix = std::move(z);
  for (long k = 0; k < c; ++k) mdm.occflags[static_cast<size_t>(k)] = 1;
  return true;
}

void readcmdfile() {
  resetspec();
  if (runfiles.cmdname.empty()) return;
  cs = veq::CmdStream{};
  cs.fp = veq::openfile(runfiles.cmdname, "r");
  veq::readkeywordlines(cs, kKeywords, veq::CmdUnknownWait::kAlways, handle);
  std::fclose(cs.fp);
  cs.fp = nullptr;
  // Rows read before the last coefficient was added hold a value for every fixed effect.
  for (auto& row : mspec.contrasts.rows) row.resize(static_cast<size_t>(mspec.nfixed), 0.0);
  mspec.contrasts.F = mspec.nfixed;
  if (mspec.kc.level1 && !mspec.kc.contrasts) mspec.kc.hypotheses += 1;
  if (mspec.accel < 1) mspec.accel = 5;
  if ((mspec.deviance != 0.0) != (mspec.df != 0)) std::printf(" Deviance and df must be specified together\n");
  if (mspec.kc.suppress && mspec.covstructure == kUnrestricted)
    cmdrefuse("\nYou cannot both select an unrestricted model _and_ choose to suppress it!\n");
}

}  // namespace nokt
