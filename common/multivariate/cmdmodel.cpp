/*
 * Turns the lines of a command file into fields of Level2Model and writes the shared settings back
 * as command lines. On a LEVEL1: line readoutcome has to run before readpredictors, which compares
 * each variable with the outcome already stored. finishsettings comes last, because it compares
 * settings that may arrive in any order. The functions take a const CmdModel, yet its members are
 * references, so they do change the model and the counters.
 */
#include "common/multivariate/cmdmodel.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "common/cmdfile/cmdend.h"
#include "common/cmdfile/cmdwrite.h"
#include "common/cmdfile/covkeywords.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/cmdfile/modelread.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"

namespace veq::multivar {

namespace {

// Longest title kept.
constexpr size_t kTitleMax = 63;

// The entry of key in the reader's table.
const CmdKeyword& entry(const CmdModel& c, CmdKey key) { return cmdentry(c.p, key); }

// NUMIT:n[,Y|,N], the letter in upper case only.
void readnumit(const CmdModel& c, const CmdKeyword& e, const std::string& v) {
  // The line is counted before its value is checked. With "50,Y" numit becomes 50 and
  // continuepolicy 1; with "50" or "50,y" the policy stays as it was.
  c.kc.numit += 1;
  const int n = iterationcount(v, e.word);
  if (n < 1) cmdrefuse("numit must be greater than 0!\n");
  c.m.numit = n;
  const size_t comma = v.find(',');
  if (comma != std::string::npos && comma + 1 < v.size()) {
    if (v[comma + 1] == 'N') c.m.continuepolicy = 0;
    else if (v[comma + 1] == 'Y') c.m.continuepolicy = 1;
  }
}

}  // namespace

int lookupname(const std::string& name, const std::vector<VarName13>& names, int lo) {
  return listslot(names, name, lo);
}

ModelTerm splitterm(const std::string& text) {
  ModelTerm t;
  std::tie(t.name, t.option) = splitoption(text);
  return t;
}

std::vector<std::pair<std::string, std::string>> modelterms(const std::string& body, bool emptyhasnone) {
  if (body.empty() && emptyhasnone) return {};
  return plusterms(body);
}

void badoption(const std::string& at, const char* format, char option) {
  std::printf("Problem at this point: %s\n", at.c_str());
  std::printf(format, option);
}

int coefficientfixed(const CmdModel& c, int b, bool random) {
  const std::string name = leftnamestr(c.h.l1names[static_cast<size_t>(b)]);
  // Centring is tested first, so a variable that fails both tests gets one note and is not added
  // to heterofixed. A coefficient not given as random passes both tests and returns 1 without a
  // note.
  if (random && c.m.l1center[static_cast<size_t>(b)] == 1) {
    std::printf("\n%s has been fixed because group-mean centering implies heterogeneity.\n", name.c_str());
    return 1;
  }
  if (random && c.h.occflags[static_cast<size_t>(b)] != 1) {
    std::printf("\n%s has been fixed because the variable is not homogeneous.\n", name.c_str());
    c.m.heterofixed.push_back(name);
    return 1;
  }
  return random ? 0 : 1;
}

int readoutcome(const CmdModel& c, const std::string& line, size_t eq) {
  // The name is the text between the keyword and the "=". eq must not lie before valueat, since
  // the difference is unsigned.
  const size_t at = static_cast<size_t>(entry(c, CmdKey::level1).valueat);
  const std::string out = line.substr(at, eq - at);
  const int y = lookupname(out, c.h.l1names, 1);
  if (y < 0) invalidname("outvar", out);
  c.m.outcome = y;
  // In l1select -1 marks the outcome and 1 a predictor.
  c.m.l1select[static_cast<size_t>(y)] = -1;
  return y;
}

void readpredictors(const CmdModel& c, const std::vector<std::pair<std::string, std::string>>& list, size_t first,
                    int& lastpred, const std::function<void(int g, int b)>& level2) {
  for (size_t i = first; i < list.size(); ++i) {
    const auto& [text, rest] = list[i];
    // A term that begins with RANDOM is passed over without using a coefficient or moving
    // lastpred.
    if (text.compare(0, 6, "RANDOM") == 0) continue;
    const ModelTerm t = splitterm(text);
    const int b = lookupname(t.name, c.h.l1names, 1);
    if (b < 0) invalidname("level1", t.name.empty() ? rest : t.name);
    // A repeat would give one variable two coefficients; it is out of order as well.
    if (b <= lastpred) fatalexit(kExitL1Order);
    if (b == c.m.outcome) cmdrefuse(strfmt("%s is the outcome variable and cannot be a predictor\n", t.name.c_str()));
    // The limit is tested before anything is marked, so l1select, l1center and lastpred describe
    // only variables that did get a coefficient.
    if (c.m.ncoef >= c.h.n1) break;
    lastpred = b;
    c.m.l1select[static_cast<size_t>(b)] = 1;
    // The digit is stored as a number: '1' gives 1, the group-mean centring that coefficientfixed
    // looks for, and '2' gives 2. Another option is reported and the variable is kept with its
    // centring unchanged.
    if (t.option == '1' || t.option == '2') c.m.l1center[static_cast<size_t>(b)] = t.option - '0';
    else if (t.option != 0) badoption(rest, "invalid option on level-1 variable, %c\n", t.option);
    // level2 gets the count as it was before the increment: with ncoef 3 the new coefficient is g
    // = 3, and ncoef is already 4 while level2 runs.
    level2(c.m.ncoef++, b);
  }
}

void readloglinvariables(const CmdModel& c, const std::string& v) {
  std::vector<std::string> names;
  if (!loglinnames(v, names)) cmdlinefault(c.cs.linecount);
  for (const std::string& n : names) {
    const int k = lookupname(n, c.h.l1names, 1);
    if (k < 0) invalidname("level1", n);
    c.m.timevar[static_cast<size_t>(k)] = 1;
  }
  // Counted from the flags and not from the names, so a variable listed twice counts once.
  c.m.ntimevars = static_cast<int>(std::count(c.m.timevar.begin(), c.m.timevar.end(), 1));
  if (c.m.ntimevars == 0) {
    std::printf("If loglin specifed, at least one time-related variable must be specified\n");
    fatalexit(kExitCmdFile, std::string(entry(c, CmdKey::remodel).word) + "LOGLIN");
  }
}

void readcontrastrow(const CmdModel& c, const std::string& line) {
  const size_t colon = line.find(':');
  const size_t from = static_cast<size_t>(entry(c, CmdKey::gamma).valueat);
  const int h = cmdint(line.substr(from, colon - from));
  // Hypotheses beyond those kept are not read (a row of none would shift the others).
  if (h < 1 || h > kMaxContrastHypotheses) return;
  const std::vector<double> row = contrastrow(line, static_cast<size_t>(c.m.nfixed), c.cs.linecount);
  ContrastMatrix& cm = c.m.contrasts;
  // The sum includes the rows of hypothesis h itself, so the new row lands behind them and ahead
  // of those of h + 1. With row counts 2, 1, 1 and h = 2, at is 3 and the counts become 2, 2, 1.
  // rows and rowcount must change together, as the counts alone tell where a hypothesis begins.
  size_t at = 0;
  for (int k = 0; k < h; ++k) at += static_cast<size_t>(cm.rowcount[k]);
  cm.rows.insert(cm.rows.begin() + static_cast<long>(at), row);
  cm.rowcount[h - 1] += 1;
}

// Handles one line at a time, so a repeated setting overwrites the earlier value. The counters in
// kc only record that certain lines were seen; for HYPOTH: only a value starting with N counts.
bool readsetting(const CmdModel& c, const CmdKeyword& e, const std::string& v) {
  Level2Model& m = c.m;
  switch (e.key) {
    case CmdKey::accel: m.accel = wholesetting(v, e.word, 0, kMaxSettingCount); break;
    case CmdKey::numit: readnumit(c, e, v); break;
    case CmdKey::stopval: m.stopval = criterion(v, e.word); break;
    case CmdKey::deviance: m.deviance = finitevalue(v, c.cs.linecount); break;
    case CmdKey::df: m.df = cmdint(v); break;
    case CmdKey::hypoth:
      if (firstupper(v) == 'N') c.kc.hypothno += 1;
      break;
    case CmdKey::title:
      m.title = v.substr(0, kTitleMax);
      c.kc.title += 1;
      break;
    case CmdKey::fulloutput: yesnosetting(v, m.fulloutput); break;
    case CmdKey::output:
      m.outputname = leadingblanksdropped(v);
      c.kc.output += 1;
      break;
    case CmdKey::printvarcov:
      // Y gives 1 and A gives 2; another value leaves printvcv as it was.
      if (firstupper(v) == 'Y') m.printvcv = 1;
      else if (firstupper(v) == 'A') m.printvcv = 2;
      break;
    case CmdKey::graphgammas:
      m.graphname = v;
      c.kc.graph += 1;
      break;
    case CmdKey::debug: m.debuglevel = cmdint(v); break;
    default: return false;
  }
  return true;
}

void finishsettings(const CmdModel& c) {
  // readsetting passes 0 as the lower limit for ACCEL:, and such a value becomes 5 here.
  if (c.m.accel < 1) c.m.accel = 5;
  // Zero stands for not given. A deviance of 1200.5 with df 0 prints the note, and the run goes on
  // with both values unchanged.
  if ((c.m.deviance != 0.0) != (c.m.df != 0)) std::printf(" Deviance and df must be specified together\n");
  if (c.m.skipunrestricted && c.m.covstructure == kUnrestricted)
    cmdrefuse("\nYou cannot both select an unrestricted model _and_ choose to suppress it!\n");
}

void writesettinglines(FILE* fp, ProgramId p, const Level2Model& m, const OccasionHeader& h) {
  writekeyline(fp, p, CmdKey::output, m.outputname);
  writeynline(fp, p, CmdKey::fulloutput, m.fulloutput != 0);
  writekeyline(fp, p, CmdKey::title, m.title);
  writekeyline(fp, p, CmdKey::accel, std::to_string(m.accel));
  std::string structure = covstructureword(m.covstructure);
  if (m.covstructure == kLogLinear) {
    structure += '/';
    bool first = true;
    // Starts at slot 1, as the lookup in readloglinvariables does. Flags on slots 2 and 4 give
    // "/", the name in slot 2, a comma and the name in slot 4.
    for (size_t k = 1; k < m.timevar.size(); ++k) {
      if (!m.timevar[k]) continue;
      structure += (first ? "" : ",") + leftnamestr(h.l1names[k]);
      first = false;
    }
  }
  writekeyline(fp, p, CmdKey::remodel, structure);
  // With an unrestricted structure the line is left out, since finishsettings refuses that pair
  // when the file is read again.
  if (m.covstructure != kUnrestricted && m.skipunrestricted) {
    // Where the table's word holds its only value (UNRESTRICTED:N) nothing follows it.
    const std::string word = cmdword(p, CmdKey::unrestricted);
    writekeyline(fp, word.c_str(), word.back() == ':' ? "N" : "");
  }
}

}  // namespace veq::multivar
