/*
 * Turns the command file into the run's options, selections, term tables and hypothesis rows. A
 * shared line loop hands each recognised keyword line to doline, which sets an option or passes
 * the value to a handler. The model is read by descent instead: the LEVEL1: handler itself takes
 * the ROWCOL: line after each coefficient, and that reader takes the CLUS: lines after its terms,
 * so these lines must follow in the order of the terms they belong to. All handlers share the
 * stream and counters in rs. Defaults that depend on several lines are settled once the file has
 * been read.
 */
#include "zuk3/cmdfile/readcmd.h"

#include <cstdio>
#include <string>
#include <tuple>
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
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "zuk3/model/exitcodes.h"
#include "zuk3/model/modelterms.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

using veq::cmdint;
using veq::cmdrefuse;
using veq::firstupper;
using veq::splitlist;
using veq::startsci;
using veq::uppercase;

namespace {

using K = veq::CmdKey;
constexpr veq::ProgramId kProg = veq::ProgramId::zuk3;

const char* word(K key) { return veq::cmdword(kProg, key); }
// Where the left-hand side of a model line of key begins.
size_t valueat(K key) { return static_cast<size_t>(veq::findcmdkey(kProg, key)->valueat); }

// One instance, rs, serves the whole file and is replaced at the start of each read. ncoef
// supplies the coefficient numbers and lastpred the order check, and both carry on from one
// LEVEL1: line to the next.
struct ReadState {
  veq::CmdStream s;
  int ncoef = 0;     // level-1 coefficients read over every LEVEL1: line
  int lastpred = 0;  // level-1 variable of the last predictor
};
ReadState rs;

// Uses the stream's own line count, so it reports the line taken last, which may be a ROWCOL: or
// CLUS: line read ahead by a handler rather than the line doline was given.
[[noreturn]] void badline() { veq::cmdlinefault(rs.s.linecount); }

// Slot of name among lo.. of level lev, or -1.
int lookup(const std::string& name, int lev, int lo) { return veq::listslot(mdm.names[lev], name, lo); }

// lookup, or "Batch file <tag> specification invalid" and code 9 with what.
int findorfail(const std::string& name, int lev, int lo, const char* tag, const std::string& what) {
  const int v = lookup(name, lev, lo);
  // Slot 0 is a valid find when lo is 0, so only a negative slot fails. Callers that must keep
  // slot 0 out pass lo 1.
  if (v < 0) veq::invalidname(tag, what);
  return v;
}

// A term of a model line: its name and its centring option (0: none). Its mark, when it has one,
// sets random, which holds for the terms after it until the next mark.
struct Term {
  std::string name;
  char option = 0;
};
// The option is split off before the mark is sought, so a term is written as W(RANDOM),2. random
// belongs to the caller's loop: in W1(RANDOM)+W2+W3(FIXED), W2 has no mark and stays random, then
// W3 turns it off. Any mark that does not begin with FIXED counts as random. With marks false a
// parenthesis stays in the name and random is untouched.
Term splitterm(const std::string& text, bool& random, bool marks) {
  Term t;
  std::tie(t.name, t.option) = veq::splitoption(text);
  const size_t paren = marks ? t.name.find('(') : std::string::npos;
  if (paren != std::string::npos) {
    random = t.name.compare(paren + 1, 5, "FIXED") != 0;
    t.name.resize(paren);
  }
  return t;
}

// The centring option of a term of a ROWCOL: or CLUS: line.
void applyoption(const Term& t, int lev, int var, const std::string& fromterm) {
  veq::level2option(t.option, sel.center[lev][static_cast<size_t>(var)], fromterm);
}

// The model's own variable joins its level's file and the level-1 file's selection.
void selectforfiles(int lev, int var) {
  // Slot 0 is not a variable to list, so it is left out of both selections.
  if (var <= 0) return;
  sel.resown[lev][static_cast<size_t>(var)] = var;
  sel.resl1[lev][static_cast<size_t>(var)] = var;
}

// The next model line when it begins with key (taken in upper case); false, the line given back,
// for any other.
bool modelline(K key, std::string& line) {
  if (!veq::takelinestarting(rs.s, word(key), line)) return false;
  // The names, marks and words such as THETA and RANDOMD are compared in capitals, so the readers
  // below need the whole line converted first.
  line = uppercase(line);
  return true;
}

// The CLUS: line of term fixed (THETA for var 0, else the row or column variable var of level).
int readclusline(int level, int var, int fixed) {
  std::string line;
  // Returning 0 is not an error: a term may have no CLUS: line. The caller adds the result to
  // seen.clus, which gammaline later tests.
  if (!modelline(K::clus, line)) return 0;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const size_t at = valueat(K::clus);
  const std::string lhs = line.substr(at, eq - at);
  // The left-hand side must name the very term just read. This is what catches CLUS: lines that
  // are missing in the middle or out of order.
  if (var == 0) {
    if (lhs.compare(0, 5, "THETA") != 0) badline();
  } else if (lookup(lhs, level, 0) != var) {
    badline();
  }
  std::string body = line.substr(eq + 1);
  const bool randomd = veq::cutlastword(body, "RANDOMD");
  if (body.empty()) {
    // The term keeps no fixed effect of its own, only its cluster effect.
    const int k = addclusintercept(fixed, randomd);
    ClusTermTable[k].nfactors = 2;
    // With nfactors 0 the record stays in the table as the anchor of the cluster effect but no
    // longer counts as a fixed effect. For a right-hand side of RANDOMD alone, writecmdfile sees
    // the 0 and writes no ICPTCLUS, so the line survives a rerun.
    TermRecord& f = FixedTermTable[fixed];
    f.nfactors = 0;
    f.factorlevel[2] = kClus;
    f.factorvar[2] = 0;
    return 1;
  }
  bool random = false;
  for (const auto& [text, rest] : veq::plusterms(body)) {
    const Term t = splitterm(text, random, true);
    const int z = findorfail(t.name, kClus, 0, "clus", rest);
    // Slot 0 of the cluster level is the cluster intercept, the term that carries RANDOMD. Higher
    // slots are cluster predictors, and their random setting comes from the marks.
    if (z == 0) {
      addclusintercept(fixed, randomd);
    } else {
      addcluspredictor(fixed, z, random);
      selectforfiles(kClus, z);
    }
    applyoption(t, kClus, z, rest);
  }
  return 1;
}

// The CLUS: line of product fixed.
int readclusprod(int fixed) {
  std::string line;
  if (!modelline(K::clus, line)) return 0;
  const size_t eq = line.find('=');
  const size_t star = line.find('*');
  // The star must stand left of the equals sign, since the product is named on the left-hand side.
  if (eq == std::string::npos || star == std::string::npos || star > eq) badline();
  const TermRecord& p = FixedTermTable[fixed];
  const size_t at = valueat(K::clus);
  // The row variable comes first and the column variable second, matching factorvar[1] and
  // factorvar[2] of the product. With star at 6 and eq at 8, the column name is the 8 - 6 - 1 = 1
  // character between them.
  if (lookup(line.substr(at, star - at), kRow, 0) != p.factorvar[1]) veq::invalidname("rowbycol:row", line.substr(at));
  if (lookup(line.substr(star + 1, eq - star - 1), kCol, 0) != p.factorvar[2])
    veq::invalidname("rowbycol:col", line.substr(star + 1));
  std::string body = line.substr(eq + 1);
  const bool randomd = veq::cutlastword(body, "RANDOMD");
  if (body.empty()) return 1;
  bool random = false;
  for (const auto& [text, rest] : veq::plusterms(body)) {
    const Term t = splitterm(text, random, false);
    const int z = findorfail(t.name, kClus, 0, "rowbycolclus", rest);
    if (z == 0) addprodclusintercept(fixed, randomd);
    else addprodcluspredictor(fixed, z);
    applyoption(t, kClus, z, rest);
  }
  return 1;
}

// The ROWCOL: line of coefficient coefno (level-1 variable l1var) whose first fixed record will
// be firstfixed.
int readrowcolline(int coefno, int l1var, int firstfixed) {
  std::string line;
  if (!modelline(K::rowcol, line)) return 0;
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  const size_t at = valueat(K::rowcol);
  if (lookup(line.substr(at, eq - at), kL1, 0) != l1var) badline();
  std::string body = line.substr(eq + 1);
  // RANDOMC is cut before RANDOMB because the words are taken from the end of the line, where
  // writecmdfile puts RANDOMB first and RANDOMC last.
  const bool randomc = veq::cutlastword(body, "RANDOMC");
  const bool randomb = veq::cutlastword(body, "RANDOMB");
  int ri = 0, ci = 0;
  // Must come before any fixed record is added: it is given the index that record will get, and
  // hands back in ri and ci the links which the placeholder or the THETA then takes.
  addintercepts(coefno, l1var, firstfixed, randomb, randomc, &ri, &ci);
  if (body.empty()) {
    if (randomb || randomc) {
      // A placeholder ties the random intercepts of a coefficient without a fixed part.
      const int f = addrecord(FixedTermTable, coefno, {{kL1, l1var}, {kRow, 0}});
      FixedTermTable[f].nfactors = 0;
      FixedTermTable[f].rowlink = ri;
      FixedTermTable[f].collink = ci;
    }
    return 1;
  }
  // THETA is accepted only as the first term. From THETA+W1 the first erase leaves +W1 and the
  // second W1, ready for plusterms; any other character after THETA ends the read as a bad line.
  if (body.compare(0, 5, "THETA") == 0) {
    const int f = addtheta(coefno, l1var, ri, ci);
    seen.clus += readclusline(kRow, 0, f);
    body.erase(0, 5);
    if (body.empty()) return 1;
    if (body[0] != '+') badline();
    body.erase(0, 1);
  }
  bool random = false;
  for (const auto& [text, rest] : veq::plusterms(body)) {
    // Products are handled before splitterm, so they take neither a mark nor a centring option,
    // and they leave random as the previous marked term set it.
    const size_t star = text.find('*');
    if (star != std::string::npos) {
      const int w = findorfail(text.substr(0, star), kRow, 0, "rowbycol:row", rest);
      const int v = findorfail(text.substr(star + 1), kCol, 0, "rowbycol:col", rest);
      const int f = addproduct(coefno, l1var, w, v);
      seen.clus += readclusprod(f);
      continue;
    }
    const Term t = splitterm(text, random, true);
    int lev = kRow;
    // Row names are tried first, so a name found in both lists is taken as the row variable.
    int k = lookup(t.name, kRow, 0);
    if (k < 0) {
      lev = kCol;
      k = findorfail(t.name, kCol, 0, "rowcol", rest);
    }
    const int f = addpredictor(coefno, l1var, lev, k, random);
    selectforfiles(lev, k);
    applyoption(t, lev, k, rest);
    // Taken straight after the term is added, because its CLUS: line is the next in the file and
    // needs the term's fixed record f.
    seen.clus += readclusline(lev, k, f);
  }
  return 1;
}

// The index the next fixed record will get.
int peekfixed() {
  // termslot claims the slot it returns, so the claim is undone here; otherwise the next real
  // record would land one slot further on.
  const int i = termslot(FixedTermTable);
  FixedTermTable[i].inuse = 0;
  return i;
}

void level1line(const std::string& v) {
  // Coefficients are numbered from 0 over all LEVEL1: lines. Once there are as many as
  // counts.nvar[kL1], a further LEVEL1: line is passed over without being counted in seen.level1.
  if (rs.ncoef >= counts.nvar[kL1]) return;
  const size_t eq = v.find('=');
  if (eq == std::string::npos) veq::fatalexit(veq::kExitCmdFile, v);
  seen.level1 += 1;
  const std::string uv = uppercase(v);
  const int out = lookup(uv.substr(0, eq), kL1, 1);
  if (out < 0) veq::invalidname("outvar", v);
  options.outcomevar = out;
  // In l1role, -1 is the outcome, 1 a predictor or the intercept, and 0 a variable outside the
  // model. The outcome is looked up from slot 1, which keeps the intercept from being one.
  sel.l1role[static_cast<size_t>(out)] = -1;
  sel.resl1[kL1][static_cast<size_t>(out)] = out;
  std::string body = uv.substr(eq + 1);
  if (body.compare(0, 8, "INTRCPT1") == 0) {
    sel.l1role[0] = 1;
    const int coef = rs.ncoef++;
    // In Y=INTRCPT1+X1 the intercept becomes coefficient 0 and its ROWCOL: line is read here,
    // before X1 becomes coefficient 1. Without INTRCPT1, X1 would be coefficient 0.
    seen.rowcol += readrowcolline(coef, 0, peekfixed());
    const size_t plus = body.find('+');
    body = plus == std::string::npos ? std::string() : body.substr(plus + 1);
  } else {
    options.nointercept = 1;
    sel.l1role[0] = 0;
  }
  if (body.empty()) return;
  for (const auto& [text, rest] : veq::plusterms(body)) {
    const auto [name, option] = veq::splitlevel1option(text);
    // The RANDOM that closes the line stands for the level-1 residual term, not a variable, so it
    // gets no coefficient and no ROWCOL: line.
    if (name.compare(0, 6, "RANDOM") == 0) continue;
    const int k = lookup(name, kL1, 1);
    if (k < 0) veq::invalidname("level1", rest);
    // Predictors must follow the order of the level-1 name list: slot 3 after slot 5 ends the run.
    // writecmdfile walks the slots upward, so its own lines pass.
    if (k < rs.lastpred) veq::fatalexit(veq::kExitL1Order);
    rs.lastpred = k;
    veq::level1option(option, sel.center[kL1][static_cast<size_t>(k)]);
    sel.l1role[static_cast<size_t>(k)] = 1;
    sel.resl1[kL1][static_cast<size_t>(k)] = k;
    const int coef = rs.ncoef++;
    seen.rowcol += readrowcolline(coef, k, peekfixed());
  }
}

void nonlinline(const std::string& v) {
  seen.nonlin += 1;
  if (firstupper(v) == 'N') return;
  // The fit reads the family through its NONLIN: code.
  options.nonlinkind = veq::nonlinfamilycode(v);
}

void gammaline(const std::string& line, size_t keylen) {
  // A row holds one number per fixed effect, so its width is known only after at least one
  // LEVEL1:, ROWCOL: and CLUS: line has been read.
  if (!seen.level1 || !seen.rowcol || !seen.clus) cmdrefuse("Gammas must be specified after complete model\n");
  seen.hypoth += 1;
  const int h = veq::hypothesisofline(line, keylen, kMaxHypotheses, seen.nhypothlines);
  if (h == 0) return;
  // Brings randcounts.nfixed up to date with the terms read so far; contrastrow takes it as the
  // row's width just below.
  countmodelterms();
  // Each row keeps its own hypothesis, whatever the order of the lines.
  hypoth.count[h] += 1;
  // rows and hyp grow together and are paired by index, which is how writecmdfile finds the rows
  // of each hypothesis.
  hypoth.rows.push_back(veq::contrastrow(line, static_cast<size_t>(randcounts.nfixed), rs.s.linecount));
  hypoth.hyp.push_back(h);
}

void firstcluseffline(const std::string& v) {
  if (firstupper(v) == 'N') {
    options.firstcluseff = 0;
    return;
  }
  options.firstcluseff = 1;
  size_t at = 0;
  for (const std::string& n : splitlist(uppercase(v), ',')) {
    const int k = findorfail(n, kRow, 0, "firstcluseff", n);
    // Names are stored from entry 0 in the order given. Names beyond the size of the list are
    // still checked against the row level but not kept.
    if (at < sel.firstcluseff.size()) sel.firstcluseff[at++] = k;
  }
}

void resfil1line(const std::string& v) {
  seen.resfil1 += 1;
  if (firstupper(v) == 'N') return;
  options.resfil1 = 1;
  const std::vector<std::string> sections = splitlist(uppercase(v), '/');
  // Part 0 is the Y, so part s belongs to level s - 1. In Y/A,B//C, A and B go to level 0, the
  // empty part keeps the place of level 1, and C goes to level 2.
  for (size_t s = 1; s < sections.size() && s <= kLevels; ++s) {
    if (sections[s].empty()) continue;
    const int lev = static_cast<int>(s - 1);
    for (const std::string& n : splitlist(sections[s], ',')) {
      const int k = findorfail(n, lev, 0, "resfil1", n);
      if (k > 0) sel.resl1[lev][static_cast<size_t>(k)] = k;
    }
  }
}

// request and counter are the option and the seen count of one level's file, so three keywords
// share this handler. An N is counted but requests nothing; Y or Y/ requests the file without
// adding names to those the model lines select.
void resunitline(const std::string& v, int lev, int& request, int& counter, const char* tag) {
  counter += 1;
  if (firstupper(v) == 'N') return;
  request = 1;
  const size_t slash = v.find('/');
  if (slash == std::string::npos || slash + 1 >= v.size()) return;
  for (const std::string& n : splitlist(uppercase(v.substr(slash + 1)), ',')) {
    const int k = findorfail(n, lev, 0, tag, n);
    if (k > 0) sel.resown[lev][static_cast<size_t>(k)] = k;
  }
}

// A weight variable: NONE, or a name (cut at a comma) of slots 1.. of level lev.
int weightvar(const std::string& v, int lev, const char* tag) {
  // 0 means no weight, which is why names are looked up from slot 1.
  if (startsci(v, "NONE")) return 0;
  return findorfail(uppercase(v.substr(0, v.find(','))), lev, 1, tag, v);
}

// The table as the reader tries it: all but the lines it ends with (ROWCOL: and CLUS:), which
// only the LEVEL1: line reads after itself.
const veq::ReaderKeys& readerkeys() {
  static const veq::ReaderKeys k = veq::readerkeys(kProg);
  return k;
}
// The span points into the static table of readerkeys, so it stays valid. doline's index k counts
// in this same list; the loop and doline must go on using one list.
std::span<const veq::CmdKeyword> keywordlines() { return readerkeys().tried; }

void doline(int k, const std::string& line) {
  const veq::CmdKeyword& e = keywordlines()[static_cast<size_t>(k)];
  const std::string v = veq::keywordvalue(line, e);
  // Settings common to the programs are tried first, and a line taken here never reaches the
  // switch.
  if (veq::readcrosssetting(e, v, rs.s.linecount, veq::crosssettingsof(options, seen, options.iterpolicy, options.debug)))
    return;
  switch (e.key) {
    case K::nonlin: nonlinline(v); break;
    case K::level1deletion:
      seen.l1deletion += 1;
      if (startsci(v, "NONE")) break;
      for (const std::string& n : splitlist(uppercase(v), ',')) {
        const int i = findorfail(n, kL1, 1, "level1deletion", n);
        // 2 marks a variable named for deletion; writecmdfile picks out exactly this value when it
        // writes the line again.
        sel.l1delete[static_cast<size_t>(i)] = 2;
      }
      break;
    case K::fixsigma2:
      veq::fixsigma2value(v, rs.s.linecount, options.fixsigma2, e.word);
      break;
    case K::forcefull:
      if (firstupper(v) == 'Y') options.ForceFull = 1;
      break;
    case K::deflection:
      seen.deflection += 1;
      if (startsci(v, "INDEPENDENT")) options.ZStructure = 1;
      else if (startsci(v, "CUMULATIVE")) options.ZStructure = 2;
      break;
    case K::dofisher: veq::yesnosetting(v, options.dofisher); break;
    case K::computechisquares: veq::yesnosetting(v, options.computechisquares); break;
    case K::firstcluseff: firstcluseffline(v); break;
    case K::output:
      seen.output += 1;
      veq::outname = v;
      break;
    case K::diagonalizetau: veq::yesnosetting(v, options.diagonalizetau); break;
    case K::diagonalizedelta1: veq::yesnosetting(v, options.diagonalizedelta1); break;
    case K::diagonalizedelta2: veq::yesnosetting(v, options.diagonalizedelta2); break;
    case K::level1weight:
      seen.l1weight += 1;
      options.l1weightvar = weightvar(v, kL1, "wgtvar1");
      break;
    case K::rowweight:
      seen.rowweight += 1;
      options.rowweightvar = weightvar(v, kRow, "rowweight");
      break;
    case K::clusterweight:
      seen.clusweight += 1;
      options.clusweightvar = weightvar(v, kClus, "clusterweight");
      break;
    case K::fixtau: options.fixtaucode = cmdint(v); break;
    case K::fixdelta1: options.fixdelta1code = cmdint(v); break;
    case K::fixdelta2: options.fixdelta2code = cmdint(v); break;
    // A run asked for a graph-equation file must not end as a success without one.
    case K::graphgammas:
      cmdrefuse(veq::strfmt("ZUK3 writes no graph-equation file; remove %s from the command file.\n", e.word));
    // Both keywords share one handler; e.valueat tells it where the value begins for the keyword
    // actually met.
    case K::mglhtest:
    case K::gamma: gammaline(line, static_cast<size_t>(e.valueat)); break;
    case K::level1: level1line(v); break;
    case K::resfil1: resfil1line(v); break;
    case K::resrow: resunitline(v, kRow, options.resrow, seen.resrow, "resrow"); break;
    case K::rescol: resunitline(v, kCol, options.rescol, seen.rescol, "rescol"); break;
    case K::resclus: resunitline(v, kClus, options.resclus, seen.resclus, "resclus"); break;
    case K::resfil1name: options.resfil1name = v; break;
    case K::resrowname: options.resrowname = v; break;
    case K::rescolname: options.rescolname = v; break;
    case K::resclusname: options.resclusname = v; break;
    case K::resfiltype: options.resfiltype = veq::resfiltypecode(v, false); break;
    default: break;
  }
}

// The defaults and warnings that need the whole file.
void endoffile() {
  // Waits for the end of the file because the default names depend on resfiltype, whose line may
  // come after the residual-file requests.
  setresfilnames();
  veq::settleaccel(options.dofisher != 0, options.accel);
  veq::devianceanddf(options.deviance != veq::missingval, options.df != 0, ".\n");
  if (mdm.designflag == 0) {
    if (options.l1weightvar || options.rowweightvar || options.clusweightvar)
      std::printf(
          " At the present time, design weights can only be used for data sets where the\n"
          " rows do not vary across clusters.\n");
    // The three weight settings count as given here even when no weight line was read.
    seen.l1weight = seen.rowweight = seen.clusweight = 1;
  }
}

}  // namespace

void setresfilnames() {
  static const char* const kBase[kLevels] = {"resfil1", "resrow", "rescol", "resclus"};
  // Pointers into options, in the same order as kBase: the two arrays are matched by index, so a
  // change to one needs the same change in the other.
  std::string* const names[kLevels] = {&options.resfil1name, &options.resrowname, &options.rescolname,
                                       &options.resclusname};
  veq::defaultresnames(options.resfiltype, names, kBase);
}

void readcmdfile() {
  resetmodelstate();
  rs = ReadState{};
  if (runfiles.cmdname.empty()) return;
  // Must follow the reset of rs, which would wipe it, and precede the read, which uses it.
  rs.s.continued = readerkeys().continued;
  veq::readcommandfile(runfiles.cmdname, rs.s, keywordlines(), veq::CmdUnknownWait::kAlways, doline);
  endoffile();
  // Counts again after the last line, since a file may hold no hypothesis row and gammaline would
  // then never have counted.
  countmodelterms();
}

}  // namespace zuk3
