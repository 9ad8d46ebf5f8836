#include "veqzuk/cmdfile/readcmd.h"

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/cmdfile/cmdend.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/cmdfile/modelread.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/report/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/scratch.h"
#include "veqzuk/model/mdmheader.h"
#include "veqzuk/model/modelterms.h"
#include "veqzuk/model/runstate.h"

namespace veqzuk {

using veq::cmdint;
using veq::cmdrefuse;
using veq::firstupper;
using veq::splitlist;
using veq::startsci;
using veq::uppercase;

namespace {

using K = veq::CmdKey;
constexpr veq::ProgramId kProg = veq::ProgramId::veqzuk;

const char* word(K key) { return veq::cmdword(kProg, key); }
// Where the left-hand side of a model line of key begins.
size_t valueat(K key) { return static_cast<size_t>(veq::findcmdkey(kProg, key)->valueat); }

struct ReadState {
  veq::CmdStream s;
  int lastpred = 0;  // level-1 variable of the last predictor of the LEVEL1: line
};
ReadState rs;

[[noreturn]] void badline() { veq::cmdlinefault(rs.s.linecount); }

// Slot of name among lo.. of level lev, or -1.
int lookup(const std::string& name, int lev, int lo) { return veq::listslot(mdm.names[lev], name, lo); }

// lookup, or "Batch file <tag> specification invalid" and code 9 naming the item (the whole line
// when the item is empty).
int findorfail(const std::string& name, int lev, int lo, const char* tag, const std::string& line) {
  const int v = lookup(name, lev, lo);
  if (v < 0) veq::invalidname(tag, name.empty() ? line : name);
  return v;
}

// The centring option of a level-2, row or column term.
void applyoption(char option, int lev, int var, const std::string& rest) {
  veq::level2option(option, model.center[lev][static_cast<size_t>(var)], rest);
}

// The ROWCOL: line of the level-2 term (p, q) of the coefficient whose level-2 record is l2rec.
int readrowcolline(int p, int q, int l2rec) {
  std::string line;
  if (!veq::takelinestarting(rs.s, word(K::rowcol), line)) return 0;
  line = uppercase(line);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const size_t at = valueat(K::rowcol);
  if (lookup(line.substr(at, eq - at), kL2, 0) != q) badline();
  std::string body = line.substr(eq + 1);
  // RANDOMB, when both are given, stands before RANDOMC.
  const bool randomc = veq::cutlastword(body, "RANDOMC");
  const bool randomb = veq::cutlastword(body, "RANDOMB");
  const Intercepts ic = addintercepts(p, q, randomb, randomc);
  if (body.empty()) return 1;
  if (body.compare(0, 5, "THETA") == 0) {
    addtheta(p, q, ic, l2rec);
    body.erase(0, 5);
    if (body.empty()) return 1;
    if (body[0] == '+') body.erase(0, 1);
  }
  bool random = false;
  for (const auto& [text, rest] : veq::plusterms(body)) {
    const size_t star = text.find('*');
    if (star != std::string::npos) {
      const int r = findorfail(text.substr(0, star), kRow, 0, "rowbycol:row", line);
      const int c = findorfail(text.substr(star + 1), kCol, 0, "rowbycol:col", line);
      addproduct(p, q, r, c);
      continue;
    }
    auto [name, option] = veq::splitoption(text);
    const size_t paren = name.find('(');
    if (paren != std::string::npos) {
      random = name.compare(paren + 1, 5, "FIXED") != 0;
      name.resize(paren);
    }
    int lev = kRow;
    int k = lookup(name, kRow, 0);
    if (k < 0) {
      lev = kCol;
      k = findorfail(name, kCol, 0, "rowcol", line);
    }
    addpredictor(p, q, lev, k, random);
    if (k == 0) continue;
    joinresfiles(lev, k);
    applyoption(option, lev, k, rest);
  }
  return 1;
}

// The level2: line of coefficient coef (level-1 variable p) whose first fixed record will be
// freeslot.
int readlevelline(int coef, int p, int freeslot) {
  std::string line;
  if (!veq::takelinestarting(rs.s, word(K::level2), line)) return 0;
  line = uppercase(line);
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const size_t at = valueat(K::level2);
  if (lookup(line.substr(at, eq - at), kL1, 0) != p) badline();
  std::string body = line.substr(eq + 1);
  const bool random = veq::cutlastword(body, "RANDOM");
  const int l2rec = addlevel2(coef, p, random);
  seen.level2 += 1;
  if (body.empty()) {
    // An empty level-2 equation: a placeholder, then the row/column equation of its intercept.
    FixedTermTable[freeslot].inuse = 1;
    FixedTermTable[freeslot].nfactors = 0;
    FixedTermTable[freeslot].source[0] = kL1;
    FixedTermTable[freeslot].varindex[0] = p;
    FixedTermTable[freeslot].source[1] = kL2;
    seen.rowcol += readrowcolline(p, 0, l2rec);
    return 1;
  }
  for (const auto& [text, rest] : veq::plusterms(body)) {
    const auto [name, option] = veq::splitoption(text);
    const int w = findorfail(name, kL2, 0, "level2", line);
    applyoption(option, kL2, w, rest);
    seen.rowcol += readrowcolline(p, w, l2rec);
    model.l2map[static_cast<size_t>(coef)].push_back(w);
    if (w != 0) joinresfiles(kL2, w);
  }
  return 1;
}

// The index the next fixed record will get.
int peekfixed() {
  const int i = termslot(FixedTermTable, kFixedSlots);
  FixedTermTable[i].inuse = 0;
  return i;
}

// Coefficient of level-1 variable p: its arrays, then its level2: line.
void coefficient(int p) {
  const int coef = addcoefficient(p);
  const int free = peekfixed();
  if (!readlevelline(coef, p, free)) return;
}

void level1line(const std::string& v) {
  if (static_cast<int>(model.coefvar.size()) >= counts.nvar[kL1]) return;
  const size_t eq = v.find('=');
  if (eq == std::string::npos) veq::fatalexit(veq::kExitCmdFile, v);
  seen.level1 += 1;
  const std::string uv = uppercase(v);
  const int out = lookup(uv.substr(0, eq), kL1, 1);
  if (out < 0) veq::invalidname("outvar", uv.substr(0, eq));
  model.outcomevar = out;
  model.l1sel[static_cast<size_t>(out)] = -1;
  reslists.resfil1[kL1][static_cast<size_t>(out)] = out;
  std::string body = uv.substr(eq + 1);
  if (body.compare(0, 8, "INTRCPT1") == 0) {
    model.l1sel[0] = 1;
    coefficient(0);
    const size_t plus = body.find('+');
    body = plus == std::string::npos ? std::string() : body.substr(plus + 1);
  } else {
    model.nointercept = 1;
    model.l1sel[0] = 0;
  }
  if (body.empty()) return;
  for (const auto& [text, rest] : veq::plusterms(body)) {
    const auto [name, option] = veq::splitlevel1option(text);
    if (name.compare(0, 6, "RANDOM") == 0) continue;
    const int k = lookup(name, kL1, 1);
    if (k < 0) veq::invalidname("level1", name.empty() ? rest : name);
    if (k < rs.lastpred) veq::fatalexit(veq::kExitL1Order);
    rs.lastpred = k;
    veq::level1option(option, model.center[kL1][static_cast<size_t>(k)]);
    model.l1sel[static_cast<size_t>(k)] = 1;
    reslists.resfil1[kL1][static_cast<size_t>(k)] = k;
    coefficient(k);
  }
}

void nonlinline(const std::string& v) {
  seen.nonlin += 1;
  if (firstupper(v) == 'N') return;
  // The fit reads the family through its NONLIN: code.
  options.nonlintype = veq::nonlinfamilycode(v);
}

void contrastline(const std::string& line, size_t keylen) {
  if (!seen.level1 || !seen.level2 || !seen.rowcol) cmdrefuse("Gammas must be specified after complete model\n");
  seen.hypoth += 1;
  const int h = veq::hypothesisofline(line, keylen, kMaxHypotheses, seen.ncontrast);
  if (h == 0) return;
  // A row of the file asks for the tests as the dialogue's yes does.
  flags.hypothflag = 1;
  // One value per fixed effect (placeholders of empty level-2 equations have none).
  countmodelterms();
  // Each row keeps its own hypothesis, whatever the order of the lines.
  contrasts.count[h] += 1;
  contrasts.rows.push_back(veq::contrastrow(line, static_cast<size_t>(randcounts.nfixed), rs.s.linecount));
  contrasts.hyp.push_back(h);
}

// The names of a residual-file list of level lev into members (intercepts are never members).
void memberlist(const std::string& list, int lev, std::vector<int>& members, const char* tag,
                const std::string& line) {
  if (list.empty()) return;
  for (const std::string& n : splitlist(uppercase(list), ',')) {
    const int k = findorfail(n, lev, 0, tag, line);
    if (k > 0) members[static_cast<size_t>(k)] = k;
  }
}

void resfil1line(const std::string& v) {
  seen.resfil1 += 1;
  if (firstupper(v) == 'N') return;
  options.resfil1 += 1;
  const std::vector<std::string> sections = splitlist(v, '/');
  for (size_t s = 1; s < sections.size() && s <= kLevels; ++s)
    memberlist(sections[s], static_cast<int>(s - 1), reslists.resfil1[s - 1], "resfil1", v);
}

void resunitline(const std::string& v, int lev, std::vector<int>& members, int& request, int& counter,
                 const char* tag) {
  counter += 1;
  if (firstupper(v) == 'N') return;
  request += 1;
  const size_t slash = v.find('/');
  if (slash == std::string::npos) return;
  memberlist(v.substr(slash + 1), lev, members, tag, v);
}

// The table as the reader tries it: all but the lines it ends with (LEVEL2: and ROWCOL:), which
// only the LEVEL1: line reads after itself.
const veq::ReaderKeys& readerkeys() {
  static const veq::ReaderKeys k = veq::readerkeys(kProg);
  return k;
}
std::span<const veq::CmdKeyword> keywordlines() { return readerkeys().tried; }

void doline(int k, const std::string& line) {
  const veq::CmdKeyword& e = keywordlines()[static_cast<size_t>(k)];
  const std::string v = veq::keywordvalue(line, e);
  if (veq::readcrosssetting(e, v, rs.s.linecount, veq::crosssettingsof(options, seen, options.continuepolicy, options.debuglevel)))
    return;
  switch (e.key) {
    case K::nonlin: nonlinline(v); break;
    case K::level1deletion:
      seen.l1deletion += 1;
      if (startsci(v, "NONE")) break;
      for (const std::string& n : splitlist(uppercase(v), ',')) {
        const int i = findorfail(n, kL1, 1, "level1deletion", line);
        model.l1delete[static_cast<size_t>(i - 1)] = 2;
      }
      break;
    case K::fixsigma2:
      seen.fixsigma2 += 1;
      veq::fixsigma2value(v, rs.s.linecount, options.fixsigma2, e.word);
      break;
    case K::dofisher: break;
    case K::output:
      seen.output += 1;
      veq::outname = veq::leadingblanksdropped(v);
      break;
    case K::diagonalizetau: veq::yesnosetting(v, options.diagtau); break;
    case K::diagonalizeomega: veq::yesnosetting(v, options.diagomega); break;
    case K::diagonalizedelta: veq::yesnosetting(v, options.diagdelta); break;
    // A run asked for a graph-equation file must not end as a success without one.
    case K::graphgammas:
      cmdrefuse(veq::strfmt("VEQZUK writes no graph-equation file; remove %s from the command file.\n", e.word));
    case K::fixtau: options.fixtaucode = cmdint(v); break;
    case K::fixdelta: options.fixdeltacode = cmdint(v); break;
    case K::fixomega: options.fixomegacode = cmdint(v); break;
    case K::mglhtest:
    case K::gamma: contrastline(line, static_cast<size_t>(e.valueat)); break;
    case K::level1: level1line(v); break;
    case K::resfil1: resfil1line(v); break;
    case K::resfil2: resunitline(v, kL2, reslists.resfil2, options.resfil2, seen.resfil2, "resfil2"); break;
    case K::resrow: resunitline(v, kRow, reslists.resrow, options.resrow, seen.resrow, "resrow"); break;
    case K::rescol: resunitline(v, kCol, reslists.rescol, options.rescol, seen.rescol, "rescol"); break;
    case K::resfil1name: options.resfil1name = v; break;
    case K::resfil2name: options.resfil2name = v; break;
    case K::resrowname: options.resrowname = v; break;
    case K::rescolname: options.rescolname = v; break;
    case K::resfiltype: options.resfiltype = veq::resfiltypecode(v, false); break;
    default: break;
  }
}

}  // namespace

void readcmdfile() {
  resetmodelstate();
  rs = ReadState{};
  if (runfiles.cmdname.empty()) return;
  rs.s.continued = readerkeys().continued;
  veq::readcommandfile(runfiles.cmdname, rs.s, keywordlines(), veq::CmdUnknownWait::kAlways, doline);
  // A command file leaves the acceleration to the estimation's own rule.
  options.accel = 2000000;
  setresfilnames();
  veq::devianceanddf(options.deviance != 0.0, options.df != 0);
  countmodelterms();
}

}  // namespace veqzuk
