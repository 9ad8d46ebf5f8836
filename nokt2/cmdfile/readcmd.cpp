#include "nokt2/cmdfile/readcmd.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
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
#include "common/run/prompt.h"
#include "common/run/scratch.h"
#include "nokt2/model/exitcodes.h"
#include "nokt2/model/modelspec.h"

namespace nokt2 {

using veq::cmdint;
using veq::cmdrefuse;
using veq::firstupper;

namespace {

namespace mv = veq::multivar;
using veq::CmdKey;

constexpr veq::ProgramId kProgram = veq::ProgramId::nokt2;

// The table's entries: the words a line is tried against, and LEVEL2: and LEVEL3:, the lines that
// follow a model line.
const veq::ReaderKeys& keys() {
  static const veq::ReaderKeys k = veq::readerkeys(kProgram);
  return k;
}
const veq::CmdKeyword& entry(CmdKey key) { return veq::cmdentry(kProgram, key); }

veq::CmdStream cs;
int lastpred = 0;  // level-1 variable of the last predictor of the model

mv::CmdModel model() { return {mspec, mspec.kc, mdm, cs, kProgram}; }

[[noreturn]] void badline() { veq::cmdlinefault(cs.linecount); }

[[noreturn]] void twice(const std::string& name, const char* level, const std::string& of) {
  cmdrefuse(veq::strfmt("%s appears twice in the %s equation of %s\n", name.c_str(), level, of.c_str()));
}

// The LEVEL3 line of level-2 term t (level-2 variable z) when it is the next line; 1 when taken.
int readlevel3(int t, int z) {
  const veq::CmdKeyword& kw = entry(CmdKey::level3);
  std::string line;
  if (!veq::takelinestarting(cs, kw.word, line)) return 0;
  line = mv::uppercase(line);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const size_t at = static_cast<size_t>(kw.valueat);
  if (mv::lookupname(line.substr(at, eq - at), mdm.l2names, 0) != z) badline();
  mspec.kc.level3 += 1;
  bool random = false;
  int n = 0;
  for (const auto& [text, rest] : mv::modelterms(line.substr(eq + 1), true)) {
    if (text.compare(0, 6, "RANDOM") == 0) {
      random = true;
      continue;
    }
    const mv::ModelTerm term = mv::splitterm(text);
    const int v = mv::lookupname(term.name, mdm.l3names, 0);
    if (v < 0) veq::invalidname("level3", term.name.empty() ? line : term.name);
    for (int k = 0; k < n; ++k)
      if (mspec.l3at(t, k) == v) twice(term.name, "level-3", l2name(z));
    mspec.l3at(t, n++) = v;
    if (term.option == '2') mspec.l3center[static_cast<size_t>(v)] = 2;
    else if (term.option != 0) mv::badoption(rest, "invlaid option on level-3 variable, %c\n", term.option);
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
  const veq::CmdKeyword& kw = entry(CmdKey::level2);
  if (!veq::takelinestarting(cs, kw.word, line)) {
    mspec.fixedcoef[gs] = 1;
    mspec.nfixedcoef += 1;
    return 0;
  }
  line = mv::uppercase(line);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  mspec.kc.level2 += 1;
  const size_t at = static_cast<size_t>(kw.valueat);
  if (mv::lookupname(line.substr(at, eq - at), mdm.l1names, 0) != b) badline();
  mspec.kc.level2used += 1;
  const std::string body = line.substr(eq + 1);
  if (mspec.nl2total == 0 && body.compare(0, 8, "INTRCPT2") != 0) mspec.nointercept2 = 1;
  bool random = false;
  int n = 0;
  for (const auto& [text, rest] : mv::modelterms(body, true)) {
    if (text.compare(0, 6, "RANDOM") == 0) {
      random = true;
      continue;
    }
    const mv::ModelTerm term = mv::splitterm(text);
    const int z = mv::lookupname(term.name, mdm.l2names, 0);
    if (z < 0) veq::invalidname("level2", term.name.empty() ? line : term.name);
    // A variable twice in one equation would make the fixed effects singular (and overrun its row).
    for (int k = 0; k < n; ++k)
      if (mspec.l2at(g, k) == z) twice(term.name, "level-2", l1name(b));
    mspec.l2at(g, n++) = z;
    if (term.option == '1' || term.option == '2') mspec.l2center[static_cast<size_t>(z)] = term.option - '0';
    else if (term.option != 0) mv::badoption(rest, "invalid option on level-2 variable, %c\n", term.option);
    readlevel3(mspec.nl2total, z);
    mspec.nl2total += 1;
  }
  mspec.nl2terms[gs] = n;
  const int fixed = mv::coefficientfixed(model(), b, random);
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
  const std::string line = mv::uppercase(raw);
  const size_t eq = line.find('=');
  if (eq == std::string::npos)
    veq::fatalexit(veq::kExitCmdFile, raw.substr(static_cast<size_t>(entry(CmdKey::level1).valueat)));
  mv::readoutcome(model(), line, eq);
  size_t first = 0;
  if (line.compare(eq + 1, 8, "INTRCPT1") == 0) {
    mspec.l1select[0] = 1;
    mspec.nointercept1 = 0;
    readlevel2(mspec.ncoef++, 0);
    first = 1;
  } else {
    mspec.nointercept1 = 1;
  }
  mv::readpredictors(model(), mv::modelterms(line.substr(eq + 1), true), first, lastpred,
                     [](int g, int b) { readlevel2(g, b); });
}

void readremodel(const std::string& v) {
  mspec.kc.remodel += 1;
  const int code = veq::covstructureprefix(v);
  // A value that names no structure leaves it as it was.
  if (code < 0) return;
  mspec.covstructure = code;
  if (code == kLogLinear) mv::readloglinvariables(model(), v);
}

// GAMMAh:c1,c2,...: a contrast row of hypothesis h, kept among the rows of its hypothesis.
void readgamma(const std::string& line) {
  if (!mspec.kc.level1 || !mspec.kc.level2used || !mspec.kc.level3)
    cmdrefuse("Gammas must be specified after complete model\n");
  mspec.kc.contrasts += 1;
  mv::readcontrastrow(model(), line);
}

void handle(int k, const std::string& line) {
  const veq::CmdKeyword& e = keys().tried[static_cast<size_t>(k)];
  const std::string v = veq::keywordvalue(line, e);
  if (mv::readsetting(model(), e, v)) return;
  switch (e.key) {
    case CmdKey::fixsigma2:
      mspec.kc.fixsigma2 += 1;
      if (v.empty() || v[0] != 'N' || veq::startsci(v, "NAN"))
        mspec.fixsigma2 = veq::fixedsigma2(v, cs.linecount, e.word);
      break;
    case CmdKey::startvals:
      if (!veq::isexistingfile(v)) cmdrefuse(veq::strfmt("Cannot open %s for starting values\n", v.c_str()));
      mspec.startvalsname = v;
      break;
    case CmdKey::dofisher:
      if (!v.empty() && v[0] == 'N') mspec.fishertype = 0;
      else if (!v.empty() && v[0] == 'Y') mspec.fishertype = 2;
      break;
    case CmdKey::fishertype:
      mspec.fishertype = veq::fishertypevalue(v);
      break;
    case CmdKey::fixtau2: mspec.fixtau2 = cmdint(v); break;
    case CmdKey::fixtau3: mspec.fixtau3 = cmdint(v); break;
    case CmdKey::unrestricted:
      if (firstupper(v) == 'N') mspec.skipunrestricted = 1;
      else if (firstupper(v) == 'Y') mspec.skipunrestricted = 0;
      break;
    case CmdKey::remodel: readremodel(mv::uppercase(v)); break;
    case CmdKey::gamma: readgamma(line); break;
    case CmdKey::level1: readmodel(line); break;
    default: break;
  }
}

}  // namespace

void readcmdfile() {
  allocmodelarrays();
  lastpred = 0;
  if (runfiles.cmdname.empty()) return;
  cs = veq::CmdStream{};
  // The lines a LEVEL1: line reads after itself.
  cs.continued = keys().continued;
  veq::readcommandfile(runfiles.cmdname, cs, keys().tried, veq::CmdUnknownWait::kAlways, handle);
  mv::finishsettings(model());
}

}  // namespace nokt2
