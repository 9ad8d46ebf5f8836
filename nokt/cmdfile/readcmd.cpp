/*
 * Reads a command file line by line into mspec and reads the ZFILE design. readcmdfile resets the
 * specification, then has each keyword line passed to handle, which tries the shared settings
 * first and then this program's own keywords. A LEVEL1: line also takes the LEVEL2: lines straight
 * after it from the shared stream cs, one per coefficient at most, so handle sees just the
 * remaining ones. The counters in mspec.kc record which keywords came; they enforce the order of
 * lines here and later tell modeldialogue what not to ask.
 */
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

#include "common/cmdfile/cmdend.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/cmdfile/covkeywords.h"
#include "common/io/names.h"
#include "common/multivariate/cmdmodel.h"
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

using veq::cmdint;
using veq::cmdrefuse;
using veq::firstupper;
using veq::splitlist;
using veq::startsci;

namespace {

namespace mv = veq::multivar;
using veq::CmdKey;

constexpr veq::ProgramId kProgram = veq::ProgramId::nokt;

// Longest line of a ZFILE.
constexpr size_t kZLineMax = 16383;

// Shared by readcommandfile and readlevelline: a LEVEL2: line that readlevelline takes from it
// belongs to the model and does not come to handle as a free line.
veq::CmdStream cs;
int lastpred = 0;       // level-1 variable of the last predictor of the model
int l2entries = 0;      // level-2 entries of the LEVEL2: lines outside the model

mv::CmdModel model() { return {mspec, mspec.kc, mdm, cs, kProgram}; }

[[noreturn]] void badline() { veq::cmdlinefault(cs.linecount); }

// The LEVEL2: line of coefficient g (level-1 variable b) when it is the next line; 1 when taken.
int readlevelline(int g, int b) {
  const veq::CmdKeyword& kw = veq::cmdentry(kProgram, CmdKey::level2);
  std::string line;
  if (!veq::takelinestarting(cs, kw.word, line)) {
    // With no line of its own the coefficient stays in the model, fixed and without level-2 terms,
    // and the next line is left for the caller.
    mspec.fixedcoef[static_cast<size_t>(g)] = 1;
    return 0;
  }
  line = mv::uppercase(line);
  mspec.kc.level2 += 1;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const size_t at = static_cast<size_t>(kw.valueat);
  const std::string lhs = line.substr(at, eq - at);
  // The LEVEL2: lines must follow the order of the level-1 terms. After LEVEL1:Y=INTRCPT+X, a
  // first line LEVEL2:X=... ends the run, because the intercept's line is due there.
  if (mv::lookupname(lhs, mdm.l1names, 0) != b) badline();
  bool random = false;
  std::vector<int> row;
  for (const auto& [text, rest] : mv::modelterms(line.substr(eq + 1), false)) {
    if (text.compare(0, 6, "RANDOM") == 0) {
      random = true;
      continue;
    }
    const mv::ModelTerm t = mv::splitterm(text);
    const int z = mv::lookupname(t.name, mdm.l2names, 0);
    if (z < 0) veq::invalidname("level2", t.name.empty() ? line : t.name);
    // A variable twice in one equation would make the fixed effects singular (and overrun its row).
    if (std::find(row.begin(), row.end(), z) != row.end())
      cmdrefuse(veq::strfmt("%s appears twice in the level-2 equation of %s\n", t.name.c_str(), l1name(b).c_str()));
    row.push_back(z);
    // The term's place in the row is its place among the variables, RANDOM not counted: for
    // X=Z+RANDOM+W, Z goes to place 0 and W to place 1.
    mspec.l2at(g, static_cast<int>(row.size()) - 1) = z;
    if (z > 0) mspec.l2used[static_cast<size_t>(z)] = 1;
    if (t.option == '2') mspec.l2center[static_cast<size_t>(z)] = 2;
    else if (t.option != 0) mv::badoption(rest, "invalid option on level-2 variable, %c\n", t.option);
    // Runs on over all coefficients, so it is final just when the whole model is read; readcmdfile
    // pads the contrast rows to it afterwards.
    mspec.nfixed += 1;
  }
  mspec.nl2terms[static_cast<size_t>(g)] = static_cast<int>(row.size());
  mspec.fixedcoef[static_cast<size_t>(g)] = mv::coefficientfixed(model(), b, random);
  return 1;
}

// LEVEL1:outcome=terms: the level-1 equation and, line by line, the level-2 equation of each of
// its coefficients.
void readmodel(const std::string& raw) {
  // One model a run: a further LEVEL1: line would give the outcome and the intercept twice.
  if (mspec.ncoef >= mdm.n1 || mspec.kc.level1 > 0) return;
  const std::string line = mv::uppercase(raw);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) veq::fatalexit(veq::kExitCmdFile, raw);
  mspec.kc.level1 += 1;
  mspec.kc.intercept += 1;
  mv::readoutcome(model(), line, eq);
  // Index of the first term left to readpredictors: 1 when INTRCPT stands directly after the
  // equals sign and has been given its coefficient here, 0 otherwise.
  size_t first = 0;
  if (line.compare(eq + 1, 7, "INTRCPT") == 0) {
    mspec.l1select[0] = 1;
    mspec.nointercept1 = 0;
    // The intercept takes the present count as its coefficient number, and the count moves on
    // before its LEVEL2: line is read.
    readlevelline(mspec.ncoef++, 0);
    first = 1;
  } else {
    mspec.nointercept1 = 1;
    mspec.l1select[0] = 0;
  }
  mv::readpredictors(model(), mv::modelterms(line.substr(eq + 1), false), first, lastpred,
                     [](int g, int b) { readlevelline(g, b); });
}

// A LEVEL2: line outside the model: level-2 variables and their centring.
void readfreelevel2(const std::string& v) {
  mspec.kc.level2 += 1;
  if (startsci(v, "NONE")) return;
  std::vector<std::string> items = splitlist(v, ',');
  if (items.size() > 1) items.erase(items.begin());
  // l2entries carries over from one free LEVEL2: line to the next, so together they take at most
  // n2 entries; further ones are passed over without a message.
  for (size_t i = 0; i < items.size() && l2entries < mdm.n2; ++i) {
    std::string item = items[i];
    char option = 0;
    // "NAME 2": a grand-mean centring option after the name.
    const size_t blank = item.find(' ');
    if (blank != std::string::npos) {
      // For "X 2" the blank is at 1 and the option at 2, so option becomes '2' and item becomes
      // "X". Trailing blanks with nothing after them give no option.
      const size_t at = item.find_first_not_of(' ', blank);
      option = at != std::string::npos ? item[at] : 0;
      item.resize(blank);
    }
    const int z = mv::lookupname(item, mdm.l2names, 1);
    if (z < 0) veq::invalidname("level2", item);
    l2entries += 1;
    if (option == '2') mspec.l2center[static_cast<size_t>(z)] = 2;
    else if (option != 0) mv::badoption(items[i], "invalid option on level-2 variable, %c\n", option);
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
  // Set before the LOGLIN names are read. readlvr later relies on it to know how many roles to
  // expect.
  mspec.covstructure = code;
  if (code == kLogLinear) mv::readloglinvariables(model(), v);
}

void readlvr(const std::string& v) {
  // Counted even when the value is N, so that modeldialogue does not ask about the latent variable
  // regression again.
  mspec.kc.lvr += 1;
  if (firstupper(v) == 'N') return;
  if (!mspec.kc.level1 || !mspec.kc.level2) cmdrefuse("lvr must be specified after complete model!\n");
  if (!mspec.kc.remodel) cmdrefuse("lvr must be specified after r_e_model!\n");
  // One role per occasion under the unrestricted structure, otherwise one per coefficient. Both
  // numbers depend on earlier lines, hence the two refusals above.
  const int n = mspec.covstructure == kUnrestricted ? mdm.ntime : mspec.ncoef;
  std::vector<int> roles(static_cast<size_t>(n), 0);
  bool any = false;
  // Roles stand at every second character: a value of 5 characters gives roles at 0, 2 and 4. With
  // 3 characters and n = 3 the third role is not read and stays 0.
  for (int i = 0; i < n && static_cast<size_t>(2 * i) < v.size(); ++i) {
    const int r = veq::lvrrole(v, i);
    if (r < 0) veq::badlvrrole(v.substr(static_cast<size_t>(2 * i)));
    roles[static_cast<size_t>(i)] = r;
    any = any || r > 0;
  }
  // If no role is above 0 there is nothing to regress, so the line counts as no request at all and
  // the roles are left empty.
  mspec.lvrroles = any ? roles : std::vector<int>{};
  mspec.lvrgiven = any ? 1 : 0;
}

// GAMMAh:c1,c2,...: a contrast row, once the model is complete.
void readgamma(const std::string& line) {
  if (!mspec.kc.level1 || !mspec.kc.level2) cmdrefuse("Gammas must be specified after complete model\n");
  mspec.kc.hypotheses += 1;
  // Tells readcmdfile that contrasts were given, so it does not add its own count to hypotheses.
  mspec.kc.contrasts += 1;
  mv::readcontrastrow(model(), line);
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

// k indexes the same keyword table that readcmdfile hands to readcommandfile. LEVEL1: and GAMMA
// lines are passed on whole, because their readers parse the full line; the ZFILE: value keeps its
// case, as file names may depend on it.
void handle(int k, const std::string& line) {
  const veq::CmdKeyword& e = veq::cmdkeys(kProgram)[static_cast<size_t>(k)];
  const std::string v = veq::keywordvalue(line, e);
  if (mv::readsetting(model(), e, v)) return;
  switch (e.key) {
    case CmdKey::nobase: mspec.kc.intercept += 1; break;
    case CmdKey::fixtau: mspec.fixtaucode = cmdint(v); break;
    case CmdKey::unrestricted:
      mspec.kc.suppress += 1;
      mspec.skipunrestricted = 1;
      break;
    case CmdKey::remodel: readremodel(mv::uppercase(v)); break;
    case CmdKey::zfile: readzfileline(v); break;
    case CmdKey::lvr: readlvr(v); break;
    case CmdKey::level1: readmodel(line); break;
    case CmdKey::level2: readfreelevel2(mv::uppercase(v)); break;
    case CmdKey::gamma: readgamma(line); break;
    default: break;
  }
}

// lastpred and l2entries live outside mspec, so they must be reset along with its arrays or a
// second read would start from the previous model's counts.
void resetspec() {
  allocmodelarrays();
  lastpred = 0;
  l2entries = 0;
}

}  // namespace

// Nothing in mspec or mdm changes until the whole file has been accepted, so a false result leaves
// the earlier design in place.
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
    // A last line without a newline still counts; the end of the file with nothing read does not.
    // A blank line inside the file is a line, and gives a row of zeros.
    return c != EOF || !line.empty();
  };
  std::string line;
  bool ok = getline(line);
  // Text that is no number gives 0 and is refused by the range check below, before c is used as a
  // size.
  const long c = ok ? std::strtol(line.c_str(), nullptr, 10) : 0;
  // Each column is the design of a level-1 coefficient over the occasions: at most n1+1 of them.
  ok = ok && c >= 1 && c <= mdm.n1 + 1;
  const size_t T = static_cast<size_t>(mdm.ntime);
  // Stored column by column: occasion t of column j is at t + T*j. Values a short line leaves out
  // stay 0.
  std::vector<double> z(ok ? T * static_cast<size_t>(c) : 0, 0.0);
  // Failures clear ok instead of returning, so that each path reaches the fclose below.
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
      // Skips what is left of the token, since just blanks and tabs separate values: with two
      // columns, "1,2 3" is read as 1 and 3.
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
  // Done even when no command file is named, because modeldialogue then fills the same arrays from
  // the terminal.
  resetspec();
  if (runfiles.cmdname.empty()) return;
  cs = veq::CmdStream{};
  veq::readcommandfile(runfiles.cmdname, cs, veq::cmdkeys(kProgram), veq::CmdUnknownWait::kAlways, handle);
  // Rows read before the last coefficient was added hold a value for every fixed effect.
  for (auto& row : mspec.contrasts.rows) row.resize(static_cast<size_t>(mspec.nfixed), 0.0);
  mspec.contrasts.F = mspec.nfixed;
  // A model without contrasts counts as an answer to the hypothesis question, so modeldialogue
  // does not put it in a batch run.
  if (mspec.kc.level1 && !mspec.kc.contrasts) mspec.kc.hypotheses += 1;
  mv::finishsettings(model());
}

}  // namespace nokt
