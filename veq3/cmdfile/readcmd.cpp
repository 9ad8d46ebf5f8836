/*
 * Turns a VEQ3 command file into the model arrays, the run settings and the counters of lines
 * seen. readcmdfile resets the state, lets the shared reader pass each matched line to doline, and
 * ends with endoffile, which settles what only the whole file can show. The model is read by
 * nesting: dolevel1 takes the LEVEL2: line behind a term, and that line takes the LEVEL3: lines
 * behind its own terms, so line order decides what belongs together. The running counts in model
 * serve as subscripts meanwhile, and rs holds the progress of the call. Lines that need final
 * counts, such as GAMMA or ESTTAU2:, must follow the complete model. Refused input ends the run
 * instead of returning an error.
 */
#include "veq3/cmdfile/readcmd.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/cmdfile/cmdend.h"
#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/report/modelhelpers.h"
#include "common/io/names.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "common/cmdfile/thold.h"
#include "common/run/usercount.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdvalues.h"
#include "veq3/model/family.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using veq::fatalexit;
using veq::cmdint;
using veq::cmdrefuse;
using veq::criterion;
using veq::firstupper;
using veq::invalidname;
using veq::iterationcount;
using veq::iterationswithpolicy;
using veq::splitlist;
using veq::startsci;
using veq::usercount;
using veq::VarName13;

namespace {

using veq::CmdKey;
constexpr veq::ProgramId kProgram = veq::ProgramId::veq3;

// The table of VEQ3's keywords, in the order they are tried: the first whose first n characters
// begin the line (any case) wins. It ends with the lines that only the model line before them
// reads (LEVEL2:, LEVEL3:), which no line of the file is matched against.
const veq::ReaderKeys& readerkeys() {
  // Built on first use and kept for the life of the program, so references to it and views of its
  // lists stay valid.
  static const veq::ReaderKeys k = veq::readerkeys(kProgram);
  return k;
}
// The index the shared reader hands to the line handler is a position in this list.
std::span<const veq::CmdKeyword> linekeys() { return readerkeys().tried; }

const char* word(CmdKey key) { return veq::cmdword(kProgram, key); }

// Longest name or number text a list item may hold (its 13-byte slot).
constexpr size_t kItemMax = 12;
// Most entries the model arrays of a category run may take together (a gigabyte of ints).
constexpr double kMaxModelCells = 268435456.0;

// The state of one call of the reader.
struct ReadState {
  veq::CmdStream s;
  // Starts at -1 so that the first LEVEL1: line works on set 0; set + 1 is then the number of sets
  // read.
  int set = -1;            // current equation set
  int tholds = 0;          // THOLD terms met on LEVEL1: lines
  // These record which keyword was used, which the settings cannot tell: NUMIT: and MICROIT: both
  // store numit, STOPVAL: and STOPMICRO: both store stopmicro.
  bool numitgiven = false, stopvalgiven = false, stopmicrogiven = false;
  bool levelread = false;  // a LEVEL1:, LEVEL2: or LEVEL3: line was read
  bool l2read = false, l3read = false;
  // Set even when the line says N, since NONLIN: with categories must come before such a line in
  // either case.
  bool res23read = false;  // a RESFIL2: or RESFIL3: line was read
  std::string term1;       // name of the current level-1 term
};

// Shared by the handlers below and replaced by a fresh ReadState at the start of each call of
// readcmdfile.
ReadState rs;

[[noreturn]] void badline() { veq::cmdlinefault(rs.s.linecount); }

double todouble(const std::string& s) { return veq::finitevalue(s, rs.s.linecount); }

// A list item copied into a 13-byte slot: longer texts make the line unusable.
void checkitem(const std::string& item) {
  // Twelve characters and the closing zero fill the slot; lookup copies by the text's length and
  // relies on this test.
  if (item.size() > kItemMax) badline();
}

// Slot of name among slots lo..hi of the level's name table, or -1.
int lookup(const std::string& name, int level, int lo, int hi) {
  // The length is tested before the copy below, which would otherwise run over the slot.
  checkitem(name);
  const std::vector<VarName13>& names = mdm.names[level];
  // The upper bound is cut to the table's end, and an empty table gives -1, so callers may pass a
  // count larger than the table.
  if (hi >= static_cast<int>(names.size())) hi = static_cast<int>(names.size()) - 1;
  if (hi < 0) return -1;
  VarName13 slot = veq::blankname;
  std::memcpy(slot.c, name.data(), name.size());
  const int v = veq::findname(slot, names.data(), hi);
  // The search begins at slot 0 whatever lo is. With lo = 1 the intercept's name is therefore
  // found but reported as -1, which is how callers shut it out.
  return v >= lo ? v : -1;
}

// Only the first 8 characters count, in any case. An overlong text is just unequal here, whereas
// lookup ends the run on one.
bool samename8(const std::string& a, const std::string& b) {
  if (a.size() > kItemMax || b.size() > kItemMax) return false;
  VarName13 x = veq::makename(a), y = veq::makename(b);
  return strncasecmp(x.c, y.c, 8) == 0;
}

// A term "NAME" or "NAME,o": the name and the option character (0 when none).
void splitterm(const std::string& t, std::string& name, char& opt) {
  // The option is exactly one character behind the comma: "SES,2" gives SES and '2', while
  // "SES,12" stays whole as a name.
  if (t.size() >= 2 && t[t.size() - 2] == ',') {
    name = t.substr(0, t.size() - 2);
    opt = t.back();
  } else {
    name = t;
    opt = 0;
  }
}

// A prefix test, so RANDOM followed by other characters counts as well.
bool israndom(const std::string& t) { return t.size() >= 6 && strncasecmp(t.c_str(), "RANDOM", 6) == 0; }

// Arrays sized by the model's own dimensions: an entry beyond them means a model larger than
// the arrays the header's counts allow.
[[noreturn]] void toobig() { cmdrefuse("Model is too big for the program!\n"); }

std::string upper(std::string s) {
  // The cast keeps characters above 127 from reaching toupper as negative values, for which it is
  // undefined.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// A candidate list behind a LEVEL2: (level 2) or LEVEL3: (level 3) line.
void readextravars(int set, int coef, int level, const std::string& list) {
  // Counted before the list is looked at, so a slash with nothing behind it counts as a candidate
  // list too.
  if (level == 2)
    seen.seenl2cand += 1;
  else
    seen.seenl3cand += 1;
  if (list.empty() || list[0] == ' ') return;
  const int last = level == 2 ? counts.n2 : counts.n3;
  int k = 0;
  for (const std::string& n : splitlist(list, ',')) {
    // Slot 0 is allowed here: the intercept can be a candidate.
    const int v = lookup(n, level - 1, 0, last);
    if (v < 0) {
      std::printf("bad level-%d extra variables\n", level);
      fatalexit(veq::kExitCmdFile, list);
    }
    // Names past kMaxCandidates are still looked up, and a wrong one ends the run, but they are
    // not stored.
    if (k < kMaxCandidates) {
      if (level == 2)
        model.cand2(set, coef, k) = v;
      else
        model.cand3(set, coef, k) = v;
      ++k;
    }
  }
}

// Splits "LEVELn:NAME=terms/candidates" (already in upper case) of keyword kw; code 8 without "=".
void levelparts(const std::string& line, const veq::CmdKeyword& kw, std::string& name, std::string& terms,
                std::string& cand, bool& hascand) {
  // LEVEL2:SES=INTRCPT2+W1,2+RANDOM/W2,W3 gives the name SES, the terms INTRCPT2+W1,2+RANDOM and
  // the candidates W2,W3.
  const size_t eq = line.find('=');
  if (eq == std::string::npos) badline();
  std::string body = veq::keywordvalue(line, kw);
  const size_t slash = body.find('/');
  hascand = slash != std::string::npos;
  if (hascand) {
    cand = body.substr(slash + 1);
    body.resize(slash);
  }
  const size_t e = body.find('=');
  // The first test saw the whole line; this one catches an equals sign that stands only behind the
  // slash.
  if (e == std::string::npos) badline();
  name = body.substr(0, e);
  terms = body.substr(e + 1);
}

// A LEVEL2: line (level 2: level-1 coefficient coef of set, whose level-1 term is named term)
// or a LEVEL3: line (level 3: the set's level-2 coefficient model.ncoef2, whose level-2 term is
// named term); 0 when the next line is not one (it is read again by the caller).
int readlevelline(int level, int set, int coef, const std::string& term) {
  std::string line;
  const veq::CmdKeyword& e = veq::cmdentry(kProgram, level == 2 ? CmdKey::level2 : CmdKey::level3);
  // A line of another kind is left for the caller, so a term without its lower line is possible
  // and returns 0.
  if (!veq::takelinestarting(rs.s, e.word, line)) return 0;
  line = upper(line);
  (level == 2 ? rs.l2read : rs.l3read) = true;
  rs.levelread = true;
  std::string name, terms, cand;
  bool hascand = false;
  levelparts(line, e, name, terms, cand, hascand);
  if (level == 3) {
    // The argument coef is replaced at level 3: the enclosing LEVEL2: call raises ncoef2 only
    // after this call, so it still names the term being read. The bound must hold before ncoef2 is
    // used as a subscript.
    coef = model.ncoef2;
    if (coef >= model.Q) toobig();
  }
  if (hascand) readextravars(set, coef, level, cand);
  if (level == 2) seen.seenl2random += 1;
  // The line must name the term it follows; this ties each nested line to its place in the model.
  if (!samename8(name, term)) badline();
  if (level == 2) seen.seenl2intercept += 1;
  const int width = level == 2 ? model.W2 : model.W3;
  bool random = false;
  int pos = 0;
  for (const std::string& t : splitlist(terms, '+')) {
    // Nothing behind the equals sign means no predictors. An empty item in a longer list, as in
    // W1++W2, goes on to the lookup instead.
    if (t.empty() && terms.empty()) break;
    // RANDOM makes the coefficient random and takes no predictor position.
    if (israndom(t)) {
      random = true;
      continue;
    }
    std::string vname;
    char opt;
    splitterm(t, vname, opt);
    const int v = lookup(vname, level - 1, 0, level == 2 ? counts.n2 : counts.n3);
    // With an empty name the message would have nothing to show, so it gets the whole line.
    if (v < 0) invalidname(level == 2 ? "level2" : "level3", vname.empty() ? line : vname);
    if (pos >= width) toobig();
    if (level == 2) {
      model.pred2(set, coef, pos++) = v;
      // Centring is kept per variable, not per coefficient: a later term with another option
      // changes it for the earlier ones too.
      if (opt == '1' || opt == '2') model.l2cent[v] = opt - '0';
    } else {
      model.pred3(set, coef, pos++) = v;
      if (opt == '2') model.l3cent[v] = 2;
    }
    // An option unknown at this level is reported and the run goes on, with the term already
    // entered. At level 1 such an option ends the run.
    if (opt && !(opt == '2' || (opt == '1' && level == 2))) {
      std::printf("Problem at this point: %s\n", t.c_str());
      std::printf(level == 2 ? "invalid option on level-2 variable, %c\n" : "invlaid option on level-3 variable, %c\n",
                  opt);
    }
    // Two numberings are in use: the res1 marks have a slot for the intercept, the res2 and res3
    // marks do not. Variable 3 goes to slot 3 of the first and slot 2 of the others, with the
    // value 3 in both. The intercept is not marked.
    if (v > 0 && level == 2) {
      model.res1l2mark[v] = v;
      model.res2l2mark[v - 1] = v;
    } else if (v > 0) {
      model.res1l3mark[v] = v;
      model.res2l3mark[v - 1] = v;
      model.res3l3mark[v - 1] = v;
    }
    if (level == 2) {
      // The LEVEL3: line is read before the count goes up because it takes ncoef2 as its
      // subscript. The count rises even if no such line followed. Gammas are counted at level 3,
      // one for each term there.
      seen.seenlevel3 += readlevelline(3, set, 0, vname);
      model.ncoef2 += 1;
    } else {
      model.ngamma += 1;
    }
  }
  // Without RANDOM the coefficient is fixed. The counts of fixed coefficients are later taken off
  // the totals to get the dimensions of the tau matrices.
  if (!random && level == 2) {
    model.fixed1(set, coef) = 1;
    model.nfixed1 += 1;
  } else if (!random) {
    model.fixed2(set, coef) = 1;
    model.nfixed2 += 1;
  }
  return 1;
}

void markres1(int v) {
  // The intercept and slots outside the array are passed over without a message.
  if (v > 0 && v < static_cast<int>(model.l1resmark.size())) model.l1resmark[v] = v;
}

void dolevel1(const std::string& value) {
  seen.seenl1random += 1;
  // The coefficient counts start again with each set, while ngamma and the counts of fixed
  // coefficients run on over all sets.
  model.ncoef1 = 0;
  model.ncoef2 = 0;
  rs.set += 1;
  // A multinomial run with 4 categories has 3 sets, numbered 0 to 2, so its fourth LEVEL1: line
  // ends the run here.
  if (rs.set >= model.nsets) cmdrefuse("You have too many sets of equations!\n");
  if (counts.n1 < 1) return;
  const int set = rs.set;
  const size_t eq = value.find('=');
  if (eq == std::string::npos) fatalexit(veq::kExitCmdFile, value);
  rs.levelread = true;
  seen.seenlevel1 += 1;
  seen.seenl1intercept += 1;
  // A name cut at 13 characters is still over the 12 allowed, so lookup refuses it. Starting at
  // slot 1 keeps the intercept from being the outcome.
  const int out = lookup(value.substr(0, std::min(eq, kItemMax + 1)), 0, 1, model.P - 1);
  if (out < 0) invalidname("outvar", value);
  model.outcome = out;
  // In sel, -1 is the outcome, 1 a term of the model and 0 a variable left out.
  model.sel(set, out) = -1;
  markres1(out);
  std::string rest = value.substr(eq + 1);
  // The intercept is recognised only as the first term; further on, the lookup from slot 1 refuses
  // it.
  if (startsci(rest, "INTRCPT1")) {
    model.sel(set, 0) = 1;
    rs.term1 = "INTRCPT1";
    seen.seenlevel2 += readlevelline(2, set, model.ncoef1, rs.term1);
    model.ncoef1 += 1;
    // INTRCPT1+SES,2+AGE leaves SES,2+AGE for the loop, and INTRCPT1 alone leaves nothing.
    const size_t plus = rest.find('+');
    rest = plus == std::string::npos ? std::string() : rest.substr(plus + 1);
  } else {
    model.nointercept = 1;
    model.sel(set, 0) = 0;
  }
  if (rest.empty()) return;
  int previous = 0;
  for (const std::string& t : splitlist(rest, '+')) {
    std::string name;
    char opt;
    splitterm(t, name, opt);
    if (israndom(name)) continue;
    // Thresholds are counted and then looked up like variables, because realloccategories has put
    // their labels into the name table. An ordinal run with 4 categories may have 2.
    if (startsci(name, "THOLD")) {
      rs.tholds += 1;
      if (settings.ordinal && rs.tholds > settings.ncat - 2) {
        std::printf("You have specified more than %d thresholds in the command file!\n", settings.ncat - 2);
        fatalexit(veq::kExitMessage);
      }
    }
    const int v = lookup(name, 0, 1, model.P - 1);
    if (v < 0) invalidname("level1", t);
    // Terms must come in the order of their slots, so thresholds, whose slots lie behind the
    // variables, come last. The same slot twice in a row passes this test.
    if (v < previous) fatalexit(veq::kExitL1Order);
    previous = v;
    // Since a repeated variable is not refused, the number of terms can reach P; this guards the
    // subscript.
    if (model.ncoef1 >= model.P) toobig();
    model.sel(set, v) = 1;
    markres1(v);
    if (opt == '1' || opt == '2')
      model.l1cent[v] = opt - '0';
    else if (opt)
      cmdrefuse(veq::strfmt("invalid option on level-1 variable, %c\n", opt));
    rs.term1 = name;
    // The LEVEL2: line gets the coefficient's number before it is raised. The number rises also
    // when no LEVEL2: line follows, so the position stays with the term.
    seen.seenlevel2 += readlevelline(2, set, model.ncoef1, rs.term1);
    model.ncoef1 += 1;
  }
}

// Reallocation for a multinomial (nsets = ncat - 1) or ordinal (ncat - 2 threshold slots) run.
void realloccategories() {
  const int ncat = settings.ncat;
  if (ncat < 2) cmdrefuse("For multinomial/ordinal, you must specify the number of categories\n");
  // The arrays grow with the categories: a number of categories whose arrays cannot be held is
  // the end of the run for want of memory, before anything is allocated.
  const bool ordinal = outcomefamily().kind == veq::FamilyKind::ordinal;
  // Reckoned in double, where large counts cannot overflow as int products would. With 3 unordered
  // categories and n1 = 2, n2 = n3 = 1: S = 2, P = 3, Q = 4, so cells = 6 * 17 + 8 * 15 = 222.
  const double S = ordinal ? 1.0 : ncat - 1.0;
  const double P = counts.n1 + 1.0 + (ordinal ? ncat - 2.0 : 0.0);
  const double Q = (P - 1.0) * (counts.n2 + 1.0);
  const double cells = S * P * (counts.n2 + 16.0) + S * Q * (counts.n3 + 14.0);
  if (cells > kMaxModelCells) fatalexit(veq::kExitNoMemory);
  try {
    if (ordinal) {
      // The names are checked before the arrays are allocated and before the labels join the
      // table.
      checkthold();
      allocmodelarrays(counts.n1, counts.n2, counts.n3, 1, ncat - 2);
      std::vector<VarName13>& names = mdm.names[0];
      // Cuts off labels added by an earlier call, so a second allocation does not pile them up.
      names.resize(static_cast<size_t>(counts.n1) + 1);
      // With n1 = 2 and 4 categories, THOLD2 goes to slot 3 and THOLD3 to slot 4, the same slots
      // that sel marks.
      for (int k = 2; k <= ncat - 1; ++k) {
        VarName13 slot = veq::rawname(tholdlabel(k));
        veq::normname(8, slot.c);
        names.push_back(slot);
        model.sel(0, counts.n1 + k - 1) = 1;
      }
    } else {
      allocmodelarrays(counts.n1, counts.n2, counts.n3, ncat - 1);
    }
  } catch (const std::bad_alloc&) {
    fatalexit(veq::kExitNoMemory);
  } catch (const std::length_error&) {
    // A vector asked for more elements than it can ever hold throws length_error, not bad_alloc;
    // both count as want of memory.
    fatalexit(veq::kExitNoMemory);
  }
}

void dononlin(const std::string& value) {
  seen.seennonlin += 1;
  if (firstupper(value) == 'N') return;
  const veq::NonlinType type = veq::nonlintype(value, false);
  settings.nltype = type.kind;
  if (type.cat == 1) settings.ordinal = 1;
  const size_t comma = value.find(',');
  if (settings.nltype == 3) {
    // The arrays are sized anew for the categories, and LEVEL and RESFIL2: or RESFIL3: lines write
    // into them by subscript, so the categories must be known first.
    if (rs.levelread || rs.res23read)
      veq::categoriesaftermodel(word(CmdKey::nonlin));
    if (comma == std::string::npos) cmdrefuse("For multinomial/ordinal, you must specify the number of categories\n");
    settings.ncat = cmdint(value.substr(comma + 1));
    realloccategories();
    return;
  }
  // For the other types the text behind the comma names a level-1 variable; without a comma there
  // is none.
  if (comma == std::string::npos) return;
  const std::string name = value.substr(comma + 1);
  const int v = lookup(name, 0, 1, model.P - 1);
  if (v < 0) {
    std::printf("Batch file %s specification invalid\n", "nlcntvar");
    fatalexit(veq::kExitNoFile, name);
  }
  settings.countvar = v;
  settings.hascountvar += 1;
  markres1(v);
}

void dodeletion(const std::string& value, const std::string& line) {
  seen.seendeletion += 1;
  if (startsci(value, "NONE")) return;
  for (const std::string& n : splitlist(value, ',')) {
    const int v = lookup(n, 0, 1, counts.n1);
    if (v < 0) {
      std::printf("Batch file %s specification invalid\n", "level1deletion");
      fatalexit(veq::kExitNoFile, n.empty() ? line : n);
    }
    // The deletion array has no slot for the intercept, hence v - 1.
    model.l1delete[v - 1] = 2;
  }
}

// LEVEL1WEIGHT:, LEVEL2WEIGHT:, LEVEL3WEIGHT:, VARIANCEKNOWN:.
void doweight(const std::string& value, int level, int* field, int* counter, const char* what) {
  // The level counts from 0 here, as the name tables do. NONE is counted as a line but leaves the
  // field alone, and VARIANCEKNOWN: passes no counter.
  if (counter) *counter += 1;
  if (startsci(value, "NONE")) return;
  const std::string name = value.substr(0, value.find(','));
  const int last = level == 0 ? counts.n1 : level == 1 ? counts.n2 : counts.n3;
  const int v = lookup(name, level, 1, last);
  if (v < 0) invalidname(what, value);
  *field = v;
}

void doagq(const std::string& value) {
  seen.seenagq += 1;
  veq::agqvalue(value, settings.agqit, settings.agqpoints, word(CmdKey::agq), checkitem);
}

void doplausvals(const std::string& value) {
  seen.seenplausvals += 1;
  // Only a lone N means none; a longer value beginning with N is read as a variable name.
  if (value.size() == 1 && firstupper(value) == 'N') return;
  if (!seen.seenlevel1) cmdrefuse("plausvals must be specified after level-1 model\n");
  // With either flag already set, pvindex and the current variable are kept instead of starting
  // over.
  if (!settings.pvfirst && !settings.plausvals) {
    settings.pvfirst = settings.plausvals = 1;
    settings.pvindex = settings.pvcurvar = 0;
  }
  settings.pvvars.clear();
  settings.npvvars = 0;
  for (const std::string& n : splitlist(value, ',')) {
    const int v = lookup(n, 0, 0, counts.n1);
    if (v < 0) invalidname("plausvals", n);
    // The first name in the list becomes the current variable, but only while pvfirst is set.
    if (settings.pvfirst && settings.npvvars == 0) settings.pvcurvar = v;
    settings.pvvars.push_back(v);
    settings.npvvars += 1;
  }
}

// Asks for at least one line of each level. The lines that need this take ncoef2, ngamma or the
// tau dimensions as final.
bool completemodel() { return seen.seenlevel1 && rs.l2read && rs.l3read; }

void dolvr(const std::string& value) {
  seen.seenlvr += 1;
  if (firstupper(value) == 'N') return;
  if (!completemodel()) cmdrefuse("lvr must be specified after complete model\n");
  const int set = rs.set < 0 ? 0 : rs.set;
  int nrandom = 0;
  // Counts the random level-2 coefficients of the latest set, since ncoef2 starts again with every
  // LEVEL1: line.
  for (int c = 0; c < model.ncoef2; ++c)
    if (model.fixed2(set, c) == 0) ++nrandom;
  if (nrandom < 1) cmdrefuse("There is no tau, so lvr cannot be used!\n");
  settings.lvrroles.assign(static_cast<size_t>(model.ncoef2), 0);
  bool any = false;
  for (int i = 0; i < nrandom; ++i) {
    const int role = veq::lvrrole(value, i);
    // Entries are single characters with one separator between them, so entry i begins at
    // character 2 * i: the third entry of 1,0,2 is at 4. The position is used for the message.
    const size_t at = static_cast<size_t>(2 * i);
    if (role < 0) veq::badlvrrole(at < value.size() ? value.substr(at) : std::string());
    settings.lvrroles[static_cast<size_t>(i)] = role;
    any = any || role != 0;
  }
  // Roles that are all zero leave lvr off.
  if (any) settings.lvr += 1;
}

// The dimension of tau(pi) (which 2: random level-1 coefficients) or tau(beta) (which 3: random
// level-2 coefficients) for an ESTTAU or CONTAU line (kind "Estimated" or "Constrained"), which
// needs the complete model; counter counts the line.
int taudimension(int which, const char* kind, int& counter) {
  const char* greek = which == 2 ? "pi" : "beta";
  if (!completemodel()) cmdrefuse(veq::strfmt("%s tau(%s) must be specified after complete model\n", kind, greek));
  counter += 1;
  // Three coefficients with one fixed give dimension 2. The counts of fixed coefficients run over
  // all sets while the totals belong to the latest one, so the difference can fall below zero;
  // callers then get 0.
  const int m = which == 2 ? (settings.ntaupi = model.ncoef1 - model.nfixed1)
                           : (settings.ntaubeta = model.ncoef2 - model.nfixed2);
  return m < 0 ? 0 : m;
}

void doesttau(const std::string& value, int which) {
  const int m = taudimension(which, "Estimated", which == 2 ? seen.seenesttau2 : seen.seenesttau3);
  // The lower triangle with its diagonal, row by row: dimension 3 needs 6 elements. Further items
  // are ignored.
  const int need = m * (m + 1) / 2;
  std::vector<std::string> items = value.empty() ? std::vector<std::string>() : splitlist(value, ',');
  if (static_cast<int>(items.size()) < need) {
    std::printf("There must be at least %d elements of esttau%d specified\n", need, which - 1);
    fatalexit(veq::kExitMessage);
  }
  std::vector<double>& t = which == 2 ? settings.esttaupi : settings.esttaubeta;
  t.assign(static_cast<size_t>(m) * m, 0.0);
  int e = 0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j, ++e) {
      const std::string& x = items[static_cast<size_t>(e)];
      double v;
      // A lone E, in either case, stores missingval in place of a number.
      if (x.size() == 1 && firstupper(x) == 'E') {
        v = veq::missingval;
      } else {
        char* end = nullptr;
        errno = 0;
        v = std::strtod(x.c_str(), &end);
        // Refuses an empty item, text behind the number, and infinite or undefined values, which
        // strtod itself accepts.
        if (x.empty() || *end != '\0' || !std::isfinite(v))
          cmdrefuse(veq::strfmt("Invalid number in %s specification: %s\n", which == 2 ? "esttau2" : "esttau3", x.c_str()));
      }
      // Each element is written on both sides of the diagonal, so the matrix is symmetric.
      t[static_cast<size_t>(i) * m + j] = v;
      t[static_cast<size_t>(j) * m + i] = v;
    }
}

void docontau(const std::string& value, int which) {
  const int m = taudimension(which, "Constrained", which == 2 ? seen.seencontau2 : seen.seencontau3);
  const char* greek = which == 2 ? "pi" : "beta";
  const int ne = m * (m + 1) / 2;
  std::vector<int>& c = which == 2 ? settings.contaupi : settings.contaubeta;
  // Made by the first line and kept, so that further lines add further groups.
  if (c.empty()) c.assign(static_cast<size_t>(ne), 0);
  int lead = 0;
  int n = 0;
  for (const std::string& x : splitlist(value, ',')) {
    if (n >= ne) break;
    checkitem(x);
    const int e = cmdint(x);
    if (e < 1 || e > ne || e > static_cast<int>(c.size())) badline();
    int& slot = c[static_cast<size_t>(e - 1)];
    // Zero means unconstrained, so anything else was set by an earlier item or line.
    if (slot != 0) cmdrefuse(veq::strfmt("An element of tau(%s) has been constrained more than once\n", greek));
    if (n == 0) {
      lead = e;
      slot = e;
    } else {
      slot = -lead;
    }
    ++n;
  }
}

void dogamma(const std::string& value) {
  if (!completemodel()) cmdrefuse("Gammas must be specified after complete model\n");
  seen.seengamma += 1;
  const size_t colon = value.find(':');
  // The value begins behind GAMMA, so GAMMA1:1,-1 arrives as 1:1,-1 and k is 1.
  const int k = cmdint(value.substr(0, colon));
  // A hypothesis number out of range drops the line without a message, though it has been counted.
  if (k < 1 || k > kMaxHypotheses) return;
  const int g = model.ngamma;
  // A list shorter than the number of gammas is filled up with zeros, a longer one is cut, so
  // contrasts stays a matrix g wide.
  std::vector<double> row(static_cast<size_t>(g), 0.0);
  const std::string list = colon == std::string::npos ? std::string() : value.substr(colon + 1);
  int i = 0;
  for (const std::string& x : splitlist(list, ',')) {
    if (i >= g) break;
    checkitem(x);
    row[static_cast<size_t>(i++)] = todouble(x);
  }
  // Rows of one hypothesis stay together, hypotheses in ascending order, whatever the order of
  // the lines: the tests take the rows hypothesis by hypothesis.
  int at = 0;
  for (int h = 0; h < k; ++h) at += settings.hyprows[h];
  settings.hyprows[k - 1] += 1;
  // With hyprows {2, 1}, a further row for hypothesis 1 has at = 2 and lands behind its two rows
  // and before the row of hypothesis 2.
  settings.contrasts.insert(settings.contrasts.begin() + static_cast<long>(at) * g, row.begin(), row.end());
  settings.ncontrasts += 1;
}

void doconstrain(const std::string& value) {
  // Y leaves before the line is counted, N after it.
  if (firstupper(value) == 'Y') return;
  seen.seenconstrain += 1;
  if (firstupper(value) == 'N') return;
  if (!completemodel()) cmdrefuse("Constraints must be specified after complete model\n");
  settings.ncongroups += 1;
  // The codes are made once and start at zero. A later line writes from the first gamma again,
  // over the codes already there.
  if (settings.constraintcodes.empty()) settings.constraintcodes.assign(static_cast<size_t>(model.ngamma), 0);
  int i = 0;
  for (const std::string& x : splitlist(value, ',')) {
    if (i >= model.ngamma || i >= static_cast<int>(settings.constraintcodes.size())) break;
    checkitem(x);
    settings.constraintcodes[static_cast<size_t>(i++)] = cmdint(x);
  }
}

// RESFIL1: (three lists), RESFIL2: (two), RESFIL3: (one).
void doresfil(const std::string& value, const std::string& line, int which) {
  int* counter = which == 1 ? &seen.seenresfil1 : which == 2 ? &seen.seenresfil2 : &seen.seenresfil3;
  int* field = which == 1 ? &settings.resfil1 : which == 2 ? &settings.resfil2 : &settings.resfil3;
  *counter += 1;
  if (which > 1) rs.res23read = true;
  if (firstupper(value) == 'N') return;
  *field += 1;
  // What stands before the first slash is the answer itself, so the lists begin at parts[1]. In
  // RESFIL2:Y/W1/V1 the name W1 is level-2 and V1 level-3.
  const std::vector<std::string> parts = splitlist(value, '/');
  const char* what = which == 1 ? "resfil1" : which == 2 ? "resfil2" : "resfil3";
  const int nlists = 4 - which;
  for (int l = 0; l < nlists && l + 1 < static_cast<int>(parts.size()); ++l) {
    const std::string& list = parts[static_cast<size_t>(l) + 1];
    if (list.empty()) continue;
    const int level = which - 1 + l;  // 0, 1, 2 = level-1, -2, -3 names
    const int last = level == 0 ? counts.n1 : level == 1 ? counts.n2 : counts.n3;
    for (const std::string& n : splitlist(list, ',')) {
      const int v = lookup(n, level, 0, last);
      if (v < 0) {
        std::printf("Batch file %s specification invalid\n", what);
        fatalexit(veq::kExitNoFile, n.empty() ? line : n);
      }
      if (v == 0) continue;
      // As for model terms, the file of level 1 is marked at v and the others at v - 1.
      if (which == 1) {
        if (level == 0) markres1(v);
        if (level == 1) model.res1l2mark[v] = v;
        if (level == 2) model.res1l3mark[v] = v;
      } else if (which == 2) {
        if (level == 1) model.res2l2mark[v - 1] = v;
        if (level == 2) model.res2l3mark[v - 1] = v;
      } else {
        model.res3l3mark[v - 1] = v;
      }
    }
  }
}

// The line of keyword e of the table.
void doline(const veq::CmdKeyword& e, const std::string& line) {
  const std::string value = veq::keywordvalue(line, e);
  const char c = firstupper(value);
  const std::string name = veq::keywordname(e);  // as the messages name it
  switch (e.key) {
    case CmdKey::accel: settings.accel = veq::wholesetting(value, e.word, 0, veq::kMaxSettingCount); break;
    case CmdKey::taylor:
      settings.taylor = cmdint(value);
      if (settings.taylor != 2 && settings.taylor != 4) cmdrefuse(name + " must be set to 2 or 4!\n");
      break;
    case CmdKey::printvarcov:
      // Other letters leave the setting as it was, and the same holds for the yes-or-no keywords
      // below.
      if (c == 'Y') settings.printvcv = 1;
      if (c == 'A') settings.printvcv = 2;
      break;
    case CmdKey::graphgammas:
      settings.graphname = value;
      seen.seengraph += 1;
      break;
    case CmdKey::numit:
      settings.numit = iterationswithpolicy(value, name.c_str(), settings.itpolicy);
      if (settings.numit < 1) cmdrefuse(name + " must be greater than 0!\n");
      seen.seennumit += 1;
      rs.numitgiven = true;
      break;
    case CmdKey::macroit:
      settings.macroit = iterationswithpolicy(value, name.c_str(), settings.itpolicy);
      if (settings.macroit < 0) cmdrefuse(name + " must not be negative!\n");
      break;
    case CmdKey::microit:
      // Shares numit with NUMIT: but does not set numitgiven, so endoffile does not take it for a
      // NUMIT: line.
      settings.numit = iterationcount(value, name.c_str());
      if (settings.numit < 1) cmdrefuse(name + " must be greater than 0!\n");
      seen.seennumit += 1;
      break;
    case CmdKey::nonlin: dononlin(value); break;
    case CmdKey::level1deletion: dodeletion(value, line); break;
    case CmdKey::popavit:
      if (c == 'N') break;
      settings.popavit = c == 'Y' ? 1 : cmdint(value);
      break;
    case CmdKey::laplace:
      if (c == 'Y') {
        settings.uselaplace += 1;
        // LAPLACE:Y,50 sets 50 iterations; without a comma laplaceit is not touched.
        const size_t comma = value.find(',');
        if (comma != std::string::npos)
          settings.laplaceit =
              usercount(value.substr(comma + 1), e.word, "iterations", 0, veq::kMaxUserIterations);
      }
      break;
    case CmdKey::agq: doagq(value); break;
    case CmdKey::agqderivlevel: settings.agqderivlevel = cmdint(value); break;
    case CmdKey::plausvals: doplausvals(value); break;
    case CmdKey::lvrbeta: dolvr(value); break;
    case CmdKey::hetit:
      settings.hetit = veq::wholesetting(value, e.word, 0, veq::kMaxUserIterations);
      seen.seenhetit += 1;
      break;
    case CmdKey::nobase: seen.seenl1intercept += 1; break;
    case CmdKey::fixsigma2:
      seen.seenfixsigma2 += 1;
      veq::fixsigma2value(value, rs.s.linecount, settings.fixsigma2, e.word);
      break;
    case CmdKey::stopval:
      // Stored where STOPMICRO: stores its value, but under its own flag, so endoffile may still
      // replace it in a nonlinear run.
      settings.stopmicro = criterion(value, name.c_str());
      rs.stopvalgiven = true;
      break;
    case CmdKey::stopmicro:
      settings.stopmicro = criterion(value, name.c_str());
      rs.stopmicrogiven = true;
      break;
    case CmdKey::stopmacro: settings.stopmacro = criterion(value, name.c_str()); break;
    // The suffix is cut off in lower case only; without it find gives npos and the whole value is
    // the name.
    case CmdKey::startvals: settings.startvalsname = value.substr(0, value.find("/writeonly")); break;
    case CmdKey::esttau2: doesttau(value, 2); break;
    case CmdKey::esttau3: doesttau(value, 3); break;
    case CmdKey::contau2: docontau(value, 2); break;
    case CmdKey::contau3: docontau(value, 3); break;
    case CmdKey::gamma: dogamma(value); break;
    case CmdKey::constrain: doconstrain(value); break;
    case CmdKey::deviance: settings.deviance = todouble(value); break;
    case CmdKey::df: settings.devdf = cmdint(value); break;
    case CmdKey::hypoth:
      if (c == 'N') seen.seenhypoth += 1;
      break;
    case CmdKey::dofisher:
      // Writes the same setting as FISHERTYPE:, so the later of the two lines wins.
      if (c == 'N') settings.fishertype = 0;
      if (c == 'Y') settings.fishertype = 2;
      break;
    case CmdKey::fishertype:
      settings.fishertype = veq::fishertypevalue(value);
      break;
    case CmdKey::title:
      settings.title = value.substr(0, 63);
      seen.seentitle += 1;
      break;
    case CmdKey::output:
      // For a value of blanks alone find_first_not_of gives npos, which substr would throw on; the
      // minimum turns that into an empty name.
      settings.outname = value.substr(std::min(value.find_first_not_of(' '), value.size()));
      seen.seenoutput += 1;
      break;
    case CmdKey::fulloutput:
      if (c == 'N') settings.fulloutput = 0;
      if (c == 'Y') settings.fulloutput = 1;
      break;
    case CmdKey::diagonalizetaupi:
      if (c == 'N') settings.diagtaupi = 0;
      if (c == 'Y') settings.diagtaupi = 1;
      break;
    case CmdKey::diagonalizetaubeta:
      if (c == 'N') settings.diagtaubeta = 0;
      if (c == 'Y') settings.diagtaubeta = 1;
      break;
    case CmdKey::level1weight: doweight(value, 0, &settings.l1weight, &seen.seenl1weight, "wgtvar1"); break;
    case CmdKey::level2weight: doweight(value, 1, &settings.l2weight, &seen.seenl2weight, "wgtvar2"); break;
    case CmdKey::level3weight: doweight(value, 2, &settings.l3weight, &seen.seenl3weight, "wgtvar3"); break;
    case CmdKey::varianceknown: doweight(value, 0, &settings.precvar, nullptr, "autovknown"); break;
    case CmdKey::fixtau2: settings.fixtau2 = cmdint(value); break;
    case CmdKey::fixtau3: settings.fixtau3 = cmdint(value); break;
    case CmdKey::level1: dolevel1(value); break;
    case CmdKey::resfil1: doresfil(value, line, 1); break;
    case CmdKey::resfil2: doresfil(value, line, 2); break;
    case CmdKey::resfil3: doresfil(value, line, 3); break;
    case CmdKey::resfil1name: settings.resfil1name = value; break;
    case CmdKey::resfil2name: settings.resfil2name = value; break;
    case CmdKey::resfil3name: settings.resfil3name = value; break;
    case CmdKey::resfiltype: settings.resfiltype = veq::resfiltypecode(value); break;
    case CmdKey::debug: settings.debug = cmdint(value); break;
    default: break;
  }
}

// The default names of the residual files that were not named.
void defaultresfilnames() {
  // Done at the end of the file because RESFILTYPE: may follow any of the name lines.
  std::string* names[3] = {&settings.resfil1name, &settings.resfil2name, &settings.resfil3name};
  for (int i = 0; i < 3; ++i)
    if (names[i]->empty()) *names[i] = veq::resfildefault(settings.resfiltype, i + 1);
}

// The checks at the end of the file.
void endoffile() {
  using veq::FamilyKind;
  const veq::OutcomeFamily fam = outcomefamily();
  // Deletion already made in the data file counts as if a deletion line had been read.
  if (mdm.deletenow) seen.seendeletion = 1;
  defaultresfilnames();
  if (settings.macroit != 0 && settings.plausvals)
    cmdrefuse("You can not do a combination of non-linear and plausible values at this time.\n");
  veq::refusenonlinkeywords({.macroit = settings.macroit != 0,
                             .nonlin = !fam.linear(),
                             .numit = rs.numitgiven != 0,
                             .stopval = rs.stopvalgiven != 0});
  if (settings.uselaplace) {
    if (fam.kind != FamilyKind::bernoulli) cmdrefuse("LaPlace iterations may only be done on Bernoulli analyses.");
    settings.fixsigma2 = 1.0;
  }
  // Comes before agqpoints can be cleared below, so a categorical run that asked for quadrature
  // keeps sigma2 fixed at 1.
  if (settings.agqpoints != 0) settings.fixsigma2 = 1.0;
  if (fam.categorical() && settings.agqpoints != 0) {
    std::printf(" The program cannot do adaptive quadrature for multinomial/ordinal runs yet.\n");
    settings.agqpoints = 0;
  }
  // Follows the clearing of agqpoints, so a categorical run gets this criterion as well. It
  // overrides a STOPVAL: value but not a STOPMICRO: one.
  if (!fam.linear() && settings.agqpoints == 0 && !rs.stopmicrogiven) settings.stopmicro = 1e-5;
  if (settings.lvr && settings.fishertype == 0)
    cmdrefuse("You cannot do LVR and set " + veq::cmdname(kProgram, CmdKey::fishertype) + ":0!\n");
  if (settings.lvr && fam.kind == FamilyKind::multinomial)
    cmdrefuse(" The program cannot do latent variable regressions in a multinomial run.\n");
  if (settings.hascountvar) {
    bool used = false;
    // Any value but zero counts, so the count variable is found both as a term and as the outcome,
    // in any set.
    for (int s = 0; s < model.nsets; ++s) used = used || model.sel(s, settings.countvar) != 0;
    veq::refusecountinmodel(used, fam.logit());
  }
  // dolevel1 refuses too many thresholds as it meets them; this finds too few, such as one where 4
  // categories need two.
  if (settings.ordinal && rs.tholds != settings.ncat - 2)
    cmdrefuse("There are not enough thresholds specified on the level-1 line.\n");
  if (fam.kind == FamilyKind::multinomial && seen.seenlevel1)
    veq::refusefewersets(rs.set + 1, settings.ncat, word(CmdKey::level1));
  // Must precede settleaccel, which has to see the final fishertype.
  if (settings.hetit != 0) settings.fishertype = 0;
  veq::settleaccel(settings.fishertype != 0, settings.accel);
  if (settings.precvar) settings.fixsigma2 = 1.0;
  veq::devianceanddf(settings.deviance != veq::missingval, settings.devdf != 0);
  // Graphs of a categorical run turn the level-1 residual file on if no line did.
  if (seen.seengraph && fam.categorical() && !settings.resfil1) settings.resfil1 = 1;
  if (!fam.linear() && settings.hascountvar) markres1(settings.countvar);
}

// The reset at the start of every call.
void resetreader() {
  // The reset clears the counters, so those that have to outlast one call are saved first and put
  // back.
  const CmdSeen kept = seen;
  resetrunsettings();
  seen.seenl1weight = kept.seenl1weight;
  seen.seenl2weight = kept.seenl2weight;
  seen.seenl3weight = kept.seenl3weight;
  seen.seenl2cand = kept.seenl2cand;
  seen.seenl3cand = kept.seenl3cand;
  seen.seencontau2 = kept.seencontau2;
  seen.seencontau3 = kept.seencontau3;
  seen.seenresfil1 = 1;
  runflags.catrun = 0;
  model.ncoef1 = model.nfixed1 = model.ncoef2 = model.nfixed2 = model.ngamma = 0;
  model.nointercept = 0;
  // Zero is the intercept's slot, so free places need a mark of their own.
  std::fill(model.l2pred.begin(), model.l2pred.end(), kUnused);
  std::fill(model.l2cand.begin(), model.l2cand.end(), kUnused);
  std::fill(model.l3pred.begin(), model.l3pred.end(), kUnused);
  std::fill(model.l3cand.begin(), model.l3cand.end(), kUnused);
  cleartermtables();
  rs = ReadState{};
}

}  // namespace

std::string tholdlabel(int k) {
  // Both forms are 12 characters long, enough to fill a name slot, for numbers below 100.
  return k < 10 ? veq::strfmt("THOLD%1d      ", k) : veq::strfmt("THOLD%2d     ", k);
}

void checkthold() { veq::checkthold(mdm.names[0], counts.n1); }

void categoryarrays() { realloccategories(); }


void readcmdfile() {
  // Runs even when there is no command file, so the caller then finds reset settings, without the
  // defaults and checks of endoffile.
  resetreader();
  veq::batchignored.clear();
  if (runfiles.cmdname.empty()) return;
  // The lines a model line reads after itself.
  rs.s.continued = readerkeys().continued;
  const std::span<const veq::CmdKeyword> keys = linekeys();
  veq::readcommandfile(runfiles.cmdname, rs.s, keys, veq::CmdUnknownWait::kTerminalOnly,
                       [keys](int k, const std::string& line) { doline(keys[static_cast<size_t>(k)], line); });
  settings.linecount = rs.s.linecount;
  // Last, because it judges combinations of lines that may come in any order.
  endoffile();
}

}  // namespace veq3
