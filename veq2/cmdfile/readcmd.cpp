// Command-file parser: fills the model arrays, model flags and run settings from the keyword
// lines of a .veq file and cross-checks them.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/cmdfile/cmdend.h"
#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "common/cmdfile/thold.h"
#include "common/run/usercount.h"
#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdlines.h"
#include "common/cmdfile/cmdvalues.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/family.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::cmdrefuse;
using veq::criterion;
using veq::fatalexit;
using veq::finitevalue;
using veq::firstupper;
using veq::invalidname;
using veq::iterationcount;
using veq::iterationswithpolicy;
using veq::splitlist;
using veq::startsci;
using veq::usercount;

namespace {

using veq::CmdKey;
// Selects VEQ2's rows of the keyword table, both for matching lines and for the keyword names in
// messages.
constexpr veq::ProgramId kProgram = veq::ProgramId::veq2;

// The table of VEQ2's keywords, in the order they are tried: the first whose first n characters
// begin the line (any case) wins; its value starts after the whole word. It ends with the lines
// that only a LEVEL1: line reads (LEVEL2:), which no line of the file is matched against.
const veq::ReaderKeys& readerkeys() {
  // Built at the first call and kept for the life of the program, so the span that linekeys hands
  // out stays valid.
  static const veq::ReaderKeys k = veq::readerkeys(kProgram);
  return k;
}
std::span<const veq::CmdKeyword> linekeys() { return readerkeys().tried; }

const char* word(CmdKey key) { return veq::cmdword(kProgram, key); }

// Parser state of one readcmdfile call.
struct ParseState {
  // Shared by the main reading loop and readlevelline, which takes the lines after a LEVEL1: line
  // from the same stream.
  veq::CmdStream s;
  std::string curline; // the line being parsed (named when a bad name is empty)
  // Starts at -1 because level1 raises it before use, which makes the first LEVEL1: line set 0.
  int curset = -1;     // equation set of the last LEVEL1: line
  // Set when level1 has read all its terms; lvr goes through this many coefficients to count the
  // random ones.
  int setcoefs = 0;    // coefficients of that set
  // Kept apart from the values because some keywords share a field: NUMIT and MICROIT both set
  // microit, STOPVAL and STOPMICRO both set stopmicro. finalchecks needs to know which of them the
  // file used, and whether it may fill in a default.
  bool accelgiven = false, numitgiven = false, stopvalgiven = false, stopmicrogiven = false;
};
// One state for the whole parser, renewed by readcmdfile, so two command files cannot be read at
// the same time.
ParseState ps;

// The cast matters: toupper is undefined for a negative char, which a byte above 127 can be.
char up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
bool vkmdm() { return flags.vknownmdm || mdmflags.vknownmdm; }

// A line longer than the command file may hold (a binary file, /dev/zero) is refused rather than
// read without bound.
[[noreturn]] void linetoolong(int lineno) {
  std::printf("Line %d of %s is longer than %zu characters\n", lineno, runfiles.cmdname.c_str(), veq::kCmdLineMax);
  fatalexit(veq::kExitMessage);
}

[[noreturn]] void linefault() { veq::cmdlinefault(ps.s.linecount); }

// Slot of `name` in `list` (slots 0..last) when it lies in lo..hi; else the run ends with code 9
// after naming the item, the message being the name (the whole line when the name is empty).
int lookup(const std::string& name, const std::vector<VarName13>& list, int lo, int hi, const char* item) {
  VarName13 n = veq::rawname(name);
  int last = static_cast<int>(list.size()) - 1;
  // An empty list gives -1, which lies below the lo of 0 or 1 that the callers pass and so ends in
  // invalidname. A lo of 1 shuts out slot 0, the intercept.
  int v = last >= 0 ? veq::findname(n, list.data(), last) : -1;
  if (v < lo || v > hi) invalidname(item, name.empty() ? ps.curline : name);
  return v;
}

// Last level-1 slot including the THOLD names that nonlin adds; counts.n1 is the last one that
// comes from the MDM file itself.
int l1last() { return mc.n1p - 1; }
// The level-1 arrays hold n1p places for set 0, then n1p for set 1, and so on: with n1p = 4, place
// 2 of set 1 is 1 * 4 + 2 = 6.
size_t rowoff(int set, int q) { return static_cast<size_t>(set) * mc.n1p + q; }

// Y sets flag to flagvalue, and "Y,50" also sets count to 50. A value that does not begin with Y
// leaves both as they were, and Y without a number leaves count alone.
void yescount(const std::string& v, int& flag, int& count, int flagvalue, const char* keyword) {
  if (firstupper(v) != 'Y') return;
  flag = flagvalue;
  if (v.size() > 1 && v[1] == ',') count = usercount(v.substr(2), keyword, "iterations", 0, veq::kMaxUserIterations);
}

// Sets the type of outcome model. For kind 3 it also derives the number of equation sets and
// thresholds from the categories and resizes the model arrays, so it must come before the model
// lines; for the other kinds a name after the comma is the trials or exposure variable.
void nonlin(const std::string& v) {
  given.hadnonlin = 1;
  // N means no, but a value that begins with NI is a type name and goes on to nonlintype.
  // hadnonlin is set in both cases.
  if (firstupper(v) == 'N' && (v.size() < 2 || up(v[1]) != 'I')) return;
  const veq::NonlinType type = veq::nonlintype(v, true);
  flags.nonlinkind = type.kind;
  if (type.cat != 0) flags.catkind = type.cat;
  size_t comma = v.find(',');
  if (flags.nonlinkind == 3) {
    // sizemodelarrays below clears the selections and use marks, so a model or residual file line
    // read earlier would be lost.
    if (given.hadlevel1 || given.hadlevel2 || given.hadresfil1 || given.hadresfil2)
      veq::categoriesaftermodel(word(CmdKey::nonlin));
    int c = comma == std::string::npos ? 0 : std::atoi(v.c_str() + comma + 1);
    // Fewer than two categories leave no equation set (or a negative number of thresholds).
    if (comma == std::string::npos || comma + 1 >= v.size() || c < 2)
      cmdrefuse("For multinomial/ordinal, you must specify the number of categories\n");
    flags.ncategories = c;
    // Threshold names would collide from 1000 categories on (THOLD1000 reads as THOLD100).
    if (c > 999) cmdrefuse("At most 999 categories can be analysed\n");
    if (flags.catkind != 0) {
      // Five categories give 3 thresholds for catkind 1 (THOLD2 to THOLD4) and 2 for the other
      // category kind (THOLD2 and THOLD3); the numbering starts at 2.
      int nthold = flags.catkind == 1 ? c - 2 : c - 3;
      if (nthold < 0) nthold = 0;
      checkthold();
      // Cuts the list back to the intercept and the file's own n1 names, so that a second NONLIN
      // line does not add its thresholds after those of the first.
      varnames.l1names.resize(static_cast<size_t>(counts.n1) + 1);
      for (int k = 0; k < nthold; ++k) {
        int num = k + 2;
        std::string nm = num < 10 ? veq::strfmt("THOLD%1d      ", num) : veq::strfmt("THOLD%2d     ", num);
        varnames.l1names.push_back(veq::makename(nm, 8));
      }
      // Slot 0 is the intercept, 1..n1 are the file's variables and the thresholds follow. They
      // share one equation set, while the multinomial branch below has one set for each category
      // but one: 4 categories give 3 sets.
      mc.n1p = counts.n1 + 1 + nthold;
      mc.neqsets = 1;
    } else {
      mc.n1p = counts.n1 + 1;
      mc.neqsets = c - 1;
    }
    // Must follow the new n1p and neqsets, from which the array sizes are computed.
    sizemodelarrays();
    return;
  }
  if (comma != std::string::npos && comma + 1 < v.size()) {
    std::string name = v.substr(comma + 1);
    // The lower bound 1 keeps the intercept from serving as the count variable. Its use is marked
    // here because it is no term of the model; finalchecks refuses a run that has it there as
    // well.
    int t = lookup(name, varnames.l1names, 1, counts.n1, "nlcntvar");
    flags.trialsvar = t;
    flags.trialsflag = 1;
    mia.l1use[t] = t;
  }
}

// Ordered categories (ORDINAL or QORVA): the model carries thresholds.
bool orderedcats() {
  const veq::FamilyKind k = outcomefamily().kind;
  return k == veq::FamilyKind::ordinal || k == veq::FamilyKind::qorva;
}

// Parses outcome=term+term+... of one equation set. Coefficients are numbered by q in the order of
// the terms, while slots number the variables, and after each coefficient's term readlevelline
// takes its LEVEL2: line from the stream before the next term is handled.
void level1(const std::string& line, const std::string& v, const veq::CmdKeyword& e) {
  ps.curset += 1;
  if (ps.curset >= mc.neqsets) cmdrefuse("You have too many sets of equations!\n");
  const int set = ps.curset;
  ps.setcoefs = 0;
  if (counts.n1 <= 0) return;
  size_t eq = v.find('=');
  if (eq == std::string::npos) fatalexit(veq::kExitCmdFile, line);
  given.hadlevel1 = 1;
  given.hadnobase = 1;
  const size_t off = rowoff(set, 0);
  int o = lookup(v.substr(0, eq), varnames.l1names, 1, l1last(), "outvar");
  mia.outcome = o;
  // In a run over plausible values the name stays that of the first one, although the outcome slot
  // changes.
  if (!pv.pvrun || pv.pvindex == 0) mia.outcomename = varnames.l1names[o];
  // In l1sel -1 marks the outcome, 1 a term of the model and 0 a variable that is not in it.
  mia.l1sel[off + o] = -1;
  mia.l1use[off + o] = o;
  std::vector<std::string> terms = splitlist(v.substr(eq + 1), '+');
  size_t t0 = 0;
  int q = 0;
  // The intercept is recognised only as the first term. Later terms are looked up from slot 1, so
  // an intercept further on ends the run as a bad name.
  if (!terms.empty() && startsci(terms[0], "INTRCPT")) {
    mia.l1sel[off] = 1;
    // readlevelline returns 1 or 0, so hadlevel2 counts the LEVEL2: lines read; the other parsers
    // use it as a flag that the model is complete.
    given.hadlevel2 += readlevelline(set, q, 0);
    ++q;
    t0 = 1;
  } else {
    if (orderedcats()) cmdrefuse("Level-1 intercept must be specified in ordinal runs!\n");
    // q stays 0 here, so the first predictor becomes coefficient 0.
    flags.nointercept1 = 1;
    mia.l1sel[off] = 0;
  }
  // Slot of the term before, by which the loop checks that the terms come in the order of the MDM
  // file.
  int prev = 0;
  int nthold = 0;
  // Where each term starts in the line (after the keyword).
  size_t termat = static_cast<size_t>(e.valueat) + eq + 1;
  for (size_t t = 0; t < t0; ++t) termat += terms[t].size() + 1;
  // termat moves on by the length of term t before t is raised, and does so after a continue too,
  // so skipped terms are counted.
  for (size_t t = t0; t < terms.size(); termat += terms[t].size() + 1, ++t) {
    const std::string& term = terms[t];
    // RANDOM is no coefficient: it takes no slot, no number q and no LEVEL2: line.
    if (startsci(term, "RANDOM")) continue;
    if (startsci(term, "THOLD")) {
      ++nthold;
      // With 5 categories a fourth THOLD term stops the run here, before its name is looked up.
      if (orderedcats() && nthold > flags.ncategories - 2) {
        std::printf("You have specified more than %d thresholds in the command file!\n", flags.ncategories - 2);
        fatalexit(veq::kExitMessage);
      }
    }
    size_t comma = term.find(',');
    std::string name = term.substr(0, comma);
    int s = lookup(name, varnames.l1names, 1, l1last(), "level1");
    // Slots may not fall: slot 3 after slot 2 passes and slot 1 after slot 2 ends the run. The
    // same slot twice passes this test.
    if (s < prev) fatalexit(veq::kExitL1Order);
    prev = s;
    mia.l1sel[off + s] = 1;
    mia.l1use[off + s] = s;
    if (comma != std::string::npos) {
      // A comma with nothing after it gives a zero character, which is reported like any other
      // unknown option; the term itself stays in the model and the run goes on.
      char opt = comma + 1 < term.size() ? term[comma + 1] : '\0';
      if (opt == '1') mia.l1centre[off + s] = 1;
      else if (opt == '2') mia.l1centre[off + s] = 2;
      else {
        std::printf("Problem at this point: %s\n", line.c_str() + termat + comma);
        std::printf("invalid option on level-1 variable, %c\n", opt);
      }
    }
    // Passes the slot as well as q, since readlevelline checks the name on the LEVEL2: line
    // against the name in that slot.
    given.hadlevel2 += readlevelline(set, q, s);
    ++q;
  }
  ps.setcoefs = q;
}

// Adds one contrast row to hypothesis k, one weight for each gamma. The model must be complete
// first, because the width of a row is the number of gammas that the LEVEL2: lines have counted.
void gammaline(const std::string& line, const veq::CmdKeyword& e) {
  if (!given.hadlevel1 || !given.hadlevel2) cmdrefuse("Gammas must be specified after complete model\n");
  given.hadgamma = 1;
  settings.mvhypoth = 1;
  int k = std::atoi(line.c_str() + e.valueat);
  // Keeps k - 1 inside ncontrasts; a line with another number adds no row.
  if (k < 1 || k > 128) return;
  const size_t ng = static_cast<size_t>(mc.ngammas);
  // The first GAMMA line drops the contrasts that settings held before; the lines after it add to
  // what the file has given.
  if (!settings.contrastsset) {
    settings.contrasts.clear();
    settings.contrastsset = 1;
  }
  // The row joins the end of hypothesis k's rows, so that the rows stay grouped by hypothesis
  // whatever the order of the GAMMA lines.
  size_t rows = 0;
  // Sums the rows of hypotheses 1..k. With 2 rows for hypothesis 1, 1 row for hypothesis 2 and 4
  // gammas, a new row for hypothesis 1 goes in at 2 * 4 = 8 and moves the row of hypothesis 2 to
  // 12.
  for (int t = 0; t < k; ++t) rows += static_cast<size_t>(settings.ncontrasts[t]);
  size_t base = rows * ng;
  // The row goes in as zeros, so a list shorter than the number of gammas leaves the rest at 0.
  // The loop below ignores values beyond that number.
  settings.contrasts.insert(settings.contrasts.begin() + static_cast<std::ptrdiff_t>(std::min(base, settings.contrasts.size())), ng, 0.0);
  settings.ncontrasts[k - 1] += 1;
  size_t colon = line.find(':');
  std::vector<std::string> vals = splitlist(line.substr(colon + 1), ',');
  for (size_t i = 0; i < vals.size() && i < ng; ++i) settings.contrasts[base + i] = finitevalue(vals[i], ps.s.linecount);
}

// N settles the question without constraints, while Y leaves it open, as hadconstrain is not set.
// Anything else is a list of codes, one for each gamma in model order.
void constrain(const std::string& v) {
  if (firstupper(v) == 'Y') return;
  given.hadconstrain = 1;
  if (firstupper(v) == 'N') return;
  if (!given.hadlevel1 || !given.hadlevel2) cmdrefuse("Constraints must be specified after complete model\n");
  cons.nconstrained = 1;
  // Starts at 0, no constraint, so with 4 gammas the list 0,1 leaves the last three places as 1,
  // 0, 0.
  cons.constraincode.assign(static_cast<size_t>(mc.ngammas), 0);
  std::vector<std::string> vals = splitlist(v, ',');
  for (size_t i = 0; i < vals.size() && i < cons.constraincode.size(); ++i) {
    // A code names a gamma (1..ngammas) or none (0); anything else would drop or loop over gammas.
    long code = std::strtol(vals[i].c_str(), nullptr, 10);
    if (code < 0 || code > mc.ngammas) linefault();
    cons.constraincode[i] = static_cast<int>(code);
  }
}

// Takes one role for each random level-1 coefficient. It needs the model lines first, because they
// decide which coefficients are random.
void lvr(const std::string& v) {
  given.hadlvr = 1;
  if (firstupper(v) == 'N') return;
  if (!given.hadlevel1 || !given.hadlevel2) cmdrefuse("lvr must be specified after complete model\n");
  int nr = 0;
  // fixedcoef is 0 for a coefficient whose LEVEL2: line has RANDOM. The set looked at is the last
  // one read.
  for (int q = 0; q < ps.setcoefs; ++q)
    if (mia.fixedcoef[rowoff(ps.curset < 0 ? 0 : ps.curset, q)] == 0) ++nr;
  if (nr <= 0) cmdrefuse("There is no tau, so lvr cannot be used!\n");
  settings.lvrroles.assign(static_cast<size_t>(nr), 0);
  bool any = false;
  for (int i = 0; i < nr; ++i) {
    // A list with fewer letters than random coefficients is refused like a wrong letter.
    const int role = veq::lvrrole(v, i);
    // The letters stand at places 0, 2, 4, ... with a separator between them, so the third one is
    // at 4. The message shows the list from the wrong letter on, or all of it when the list ends
    // too early.
    const size_t at = static_cast<size_t>(2 * i);
    if (role < 0) veq::badlvrrole(at < v.size() ? v.substr(at) : v);
    settings.lvrroles[i] = role;
    any = any || role > 0;
  }
  // When all roles are 0 there is nothing to regress, so the run goes on as if the line had not
  // asked for it.
  if (any) settings.lvrflag = 1;
  else settings.lvrroles.clear();
}

// Reads Y[/level-1 names[/level-2 names]] and marks the named variables as used, so that they
// count as wanted even when the model has no term for them.
void resfil1(const std::string& v) {
  if (vkmdm()) {
    std::printf("\n%s cannot make vknown level-1 residual files.\n", veq::programspec(kProgram).name);
    fatalexit(veq::kExitMessage);
  }
  given.hadresfil1 = 1;
  if (firstupper(v) == 'N') return;
  settings.resfil1 = 1;
  if (v.size() < 2 || v[1] != '/') return;
  std::string rest = v.substr(2);
  // "Y/X1,X2/W1" leaves "X1,X2/W1" here, which splits into the two lists. The first may be empty,
  // as in "Y//W1", and text after a further slash is dropped.
  size_t slash = rest.find('/');
  std::string l1list = rest.substr(0, slash);
  std::string l2list = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
  if (size_t s2 = l2list.find('/'); s2 != std::string::npos) l2list.resize(s2);
  if (!l1list.empty())
    for (const std::string& n : splitlist(l1list, ',')) {
      int s = lookup(n, varnames.l1names, 0, counts.n1, "resfil1");
      mia.l1use[s] = s;
    }
  if (!l2list.empty())
    for (const std::string& n : splitlist(l2list, ',')) {
      int s = lookup(n, varnames.l2names, 0, counts.n2, "resfil1");
      mia.l2use[s] = s;
    }
}

// The names after "Y/" are marked in l2resuse, not in l2use as resfil1 does; readlevelline marks a
// level-2 predictor in both.
void resfil2(const std::string& v) {
  given.hadresfil2 = 1;
  if (firstupper(v) == 'N') return;
  settings.resfil2 = 1;
  if (v.size() < 3 || v[1] != '/') return;
  for (const std::string& n : splitlist(v.substr(2), ',')) {
    int s = lookup(n, varnames.l2names, 0, counts.n2, "resfil2");
    mia.l2resuse[s] = s;
  }
}

void weightvar(const std::string& v, int& target, const std::vector<VarName13>& list, int hi, const char* item) {
  if (startsci(v, "NONE")) return;
  // Text after a comma is ignored, and the lower bound 1 refuses the intercept. NONE leaves target
  // as it was.
  target = lookup(v.substr(0, v.find(',')), list, 1, hi, item);
}

// EMLAPLACE<order>:Y[,iterations]; the order is 2 when not named.
void emlaplace(const std::string& line, const veq::CmdKeyword& e) {
  RunSettings& s = settings;
  const size_t at = static_cast<size_t>(e.valueat);
  size_t colon = line.find(':');
  // The order stands between the keyword and the colon: EMLAPLACE3:Y,50 gives the digits "3" and
  // the value "Y,50", so order 3 and 50 iterations.
  std::string digits = line.substr(at, colon - at);
  std::string val = line.substr(colon + 1);
  if (firstupper(val) == 'N') return;
  if (digits.empty()) s.emlaplaceorder = 2;
  if (firstupper(val) == 'Y') {
    if (!digits.empty()) s.emlaplaceorder = std::atoi(digits.c_str());
    if (val.size() > 1 && val[1] == ',')
      s.emlaplaceit = usercount(val.substr(2), line.substr(0, colon + 1).c_str(), "iterations", 0,
                                veq::kMaxUserIterations);
  }
}

// The plausible values of the outcome; the first line of the series starts it.
void plausvals(const std::string& v) {
  given.hadplausvals = 1;
  // The length test keeps a variable whose name begins with N from being read as a no.
  if (v.size() == 1 && firstupper(v) == 'N') return;
  if (!given.hadlevel1) cmdrefuse("plausvals must be specified after level-1 model\n");
  // True only when no series is under way. A later reading of the file during the series then
  // rebuilds the list below but keeps the index and the current variable.
  bool start = !pv.pvrun && !pv.pvfirst;
  if (start) {
    pv.pvrun = 1;
    pv.pvfirst = 1;
    pv.pvindex = 0;
    pv.pvcurrent = 0;
  }
  pv.pvvars.clear();
  for (const std::string& n : splitlist(v, ','))
    pv.pvvars.push_back(lookup(n, varnames.l1names, 0, counts.n1, "plausvals"));
  pv.pvcount = static_cast<int>(pv.pvvars.size());
  if (start) pv.pvcurrent = pv.pvvars[0];
}

// The line of keyword e of the table.
void dokeyword(const veq::CmdKeyword& e, const std::string& line) {
  const std::string v = veq::keywordvalue(line, e);
  RunSettings& s = settings;
  const std::string name = veq::keywordname(e);  // as the messages name it
  // Most cases only store a value. What depends on several keywords waits for finalchecks, because
  // the lines may come in many orders; a keyword without a case here is passed over.
  switch (e.key) {
    case CmdKey::accel:
      s.accel = veq::wholesetting(v, e.word, 0, veq::kMaxSettingCount);
      ps.accelgiven = true;
      break;
    case CmdKey::spatcorrtype: s.spatcorrtype = veq::wholesetting(v, e.word, 1, 2); break;
    // The value is the order with an optional second number after a comma: "4,3" sets taylor to 4
    // and taylorn to 3, as atoi stops at the comma.
    case CmdKey::taylor: {
      size_t comma = v.find(',');
      if (comma != std::string::npos) s.taylorn = std::atoi(v.c_str() + comma + 1);
      s.taylor = std::atoi(v.c_str());
      if (s.taylor != 2 && s.taylor != 4) cmdrefuse(name + " must be set to 2 or 4!\n");
      break;
    }
    // Stores into the same microit as MICROIT. numitgiven lets finalchecks refuse this keyword in
    // a non-linear or heterogeneous variance run.
    case CmdKey::numit:
      s.microit = iterationswithpolicy(v, name.c_str(), s.numitpolicy);
      if (s.microit <= 0) cmdrefuse(name + " must be greater than 0!\n");
      given.hadnumit = 1;
      ps.numitgiven = true;
      break;
    case CmdKey::fulloutput:
      if (firstupper(v) == 'N') s.fulloutput = 0;
      else if (firstupper(v) == 'Y') s.fulloutput = 1;
      break;
    case CmdKey::diagonalizetau:
      if (firstupper(v) == 'N') s.diagtau = 0;
      else if (firstupper(v) == 'Y') s.diagtau = 1;
      break;
    case CmdKey::dospatial:
      if (firstupper(v) == 'N') s.dospatial = 0;
      else if (firstupper(v) == 'Y') s.dospatial = 1;
      // Without spatial data in the MDM file the request is dropped without a message.
      if (!mdmflags.spatialflag) s.dospatial = 0;
      break;
    case CmdKey::printvarcov:
      if (firstupper(v) == 'Y') s.printvc = 1;
      else if (firstupper(v) == 'A') s.printvc = 2;
      break;
    case CmdKey::graphgammas:
      s.graphname = v;
      s.graphgammas = 1;
      break;
    // Zero is accepted and means no macro iterations; finalchecks refuses it for a model that
    // needs them.
    case CmdKey::macroit:
      s.macroit = iterationswithpolicy(v, name.c_str(), s.numitpolicy);
      if (s.macroit < 0) cmdrefuse(name + " must not be negative!\n");
      break;
    // Settles the iteration question through hadnumit but leaves numitgiven alone, so a non-linear
    // run may use it.
    case CmdKey::microit:
      s.microit = iterationcount(v, name.c_str());
      if (s.microit <= 0) cmdrefuse(name + " must be greater than 0!\n");
      given.hadnumit = 1;
      break;
    case CmdKey::nonlin: nonlin(v); break;
    case CmdKey::level1deletion:
      given.hadl1deletion = 1;
      if (startsci(v, "NONE")) break;
      for (const std::string& n : splitlist(v, ',')) {
        int slot = lookup(n, varnames.l1names, 1, counts.n1, "level1deletion");
        // Places in l1delbasis leave out the intercept, so slot 3 is place 2. The lookup from slot
        // 1 keeps the index from going below 0.
        mia.l1delbasis[slot - 1] = 2;
      }
      break;
    case CmdKey::popavit:
      if (firstupper(v) == 'N') break;
      s.popavit = firstupper(v) == 'Y' ? 1 : std::atoi(v.c_str());
      break;
    case CmdKey::heterol1var:
      given.hadheterol1var = 1;
      // Only a lone N means no, since a variable's name may begin with that letter.
      if (v.size() == 1 && firstupper(v) == 'N') break;
      if (!given.hadlevel1) cmdrefuse("heterol1var must be specified after level-1 model\n");
      // A second line replaces the predictors of the first instead of adding to them.
      flags.hetl1vars.clear();
      for (const std::string& n : splitlist(v, ',')) {
        const int slot = lookup(n, varnames.l1names, 0, counts.n1, "heterol1var");
        // The variance model log(v_i) = alpha_0 + alpha_1 c_1i + ... has its own intercept.
        if (slot == 0)
          cmdrefuse("INTRCPT1 cannot be a predictor of the level-1 variance: the variance model has its own "
                    "intercept\n");
        flags.hetl1vars.push_back(slot);
      }
      flags.nhetl1vars = static_cast<int>(flags.hetl1vars.size());
      break;
    case CmdKey::plausvals: plausvals(v); break;
    case CmdKey::lvr: lvr(v); break;
    case CmdKey::lev1ols:
      s.lev1ols = veq::wholesetting(v, e.word, 0, veq::kMaxSettingCount);
      given.hadlev1ols = 1;
      break;
    case CmdKey::nobase: given.hadnobase = 1; break;
    case CmdKey::laplace6: yescount(v, s.laplace6flag, s.laplace6it, 1, e.word); break;
    case CmdKey::laplace8: yescount(v, s.laplace8flag, s.laplace8it, 1, e.word); break;
    // Sets the same two fields as EMLAPLACE, with the order fixed at 2.
    case CmdKey::laplace: yescount(v, s.emlaplaceorder, s.emlaplaceit, 2, e.word); break;
    case CmdKey::emlaplace: emlaplace(line, e); break;
    case CmdKey::forceuvlaplace:
      if (firstupper(v) == 'Y') s.forceuvlaplace = 1;
      break;
    case CmdKey::agqderivlevel: s.agqderivlevel = std::atoi(v.c_str()); break;
    case CmdKey::agq:
      given.hadagq = 1;
      veq::agqvalue(v, s.agqmaxit, s.agqpoints, e.word);
      break;
    case CmdKey::mlf:
      if (firstupper(v) == 'Y') s.fullml = 1;
      else if (firstupper(v) == 'N') s.fullml = 0;
      break;
    case CmdKey::homvar:
      if (firstupper(v) == 'Y') s.homvartest = 1;
      given.hadhomvar = 1;
      break;
    case CmdKey::fixsigma2:
      given.hadfixsigma2 = 1;
      veq::fixsigma2value(v, ps.s.linecount, s.fixsigma2, e.word);
      break;
    // Shares stopmicro with the STOPMICRO keyword, so the later of the two lines wins; finalchecks
    // refuses STOPVAL for non-linear and heterogeneous variance models.
    case CmdKey::stopval:
      s.stopmicro = criterion(v, name.c_str());
      ps.stopvalgiven = true;
      break;
    case CmdKey::stopmicro:
      s.stopmicro = criterion(v, name.c_str());
      ps.stopmicrogiven = true;
      break;
    case CmdKey::stopmacro: s.stopmacro = criterion(v, name.c_str()); break;
    case CmdKey::startvals: {
      // Without "/writeonly" the search gives npos and the whole value is the name.
      size_t w = v.find("/writeonly");
      s.startvalsname = v.substr(0, w);
      break;
    }
    case CmdKey::gamma: gammaline(line, e); break;
    case CmdKey::constrain: constrain(v); break;
    case CmdKey::deviance: s.deviance = finitevalue(v, ps.s.linecount); break;
    case CmdKey::df: s.devdf = std::atoi(v.c_str()); break;
    case CmdKey::hypoth:
      // Any value settles the hypothesis question: HYPOTH:n (written by every command-file
      // writer) as well as a request for the tests.
      given.hadhypoth = 1;
      break;
    case CmdKey::title:
      s.title = v.substr(0, 63);
      given.hadtitle = 1;
      break;
    case CmdKey::output: {
      // Leading blanks are dropped; a value of blanks alone gives an empty name.
      size_t b = v.find_first_not_of(' ');
      veq::outname = b == std::string::npos ? std::string() : v.substr(b);
      given.hadoutput = 1;
      break;
    }
    case CmdKey::level1weight:
      given.hadl1weight = 1;
      weightvar(v, s.lev1weightvar, varnames.l1names, counts.n1, "wgtvar1");
      break;
    case CmdKey::level2weight:
      given.hadl2weight = 1;
      weightvar(v, s.lev2weightvar, varnames.l2names, counts.n2, "wgtvar2");
      break;
    case CmdKey::varianceknown: weightvar(v, s.vknownvar, varnames.l1names, counts.n1, "autovknown"); break;
    case CmdKey::fixtau: s.fixtaucode = std::atoi(v.c_str()); break;
    case CmdKey::level1: level1(line, v, e); break;
    case CmdKey::resfil1name: s.resfil1name = v; break;
    // Both keywords name the level-2 residual file, just as RESFIL2 and RESFIL below share one
    // parser.
    case CmdKey::resfil2name:
    case CmdKey::resfilname: s.resfil2name = v; break;
    case CmdKey::resfiltype:
      s.resfiltype = veq::resfiltypecode(v);
      break;
    case CmdKey::resfil1: resfil1(v); break;
    case CmdKey::resfil2:
    case CmdKey::resfil: resfil2(v); break;
    case CmdKey::debug: s.debuglevel = std::atoi(v.c_str()); break;
    default: break;
  }
}

// A category model that the file gave (a LEVEL1: line) must be whole: every set of equations of
// a multinomial model, every threshold of an ordinal one (the same threshold twice counts once).
void categorymodelcomplete() {
  // Without a LEVEL1: line the file gave no model, so there is nothing to hold against the number
  // of categories.
  if (!given.hadlevel1) return;
  const veq::FamilyKind kind = outcomefamily().kind;
  if (kind == veq::FamilyKind::multinomial) veq::refusefewersets(ps.curset + 1, flags.ncategories, word(CmdKey::level1));
  if (kind != veq::FamilyKind::ordinal) return;
  int tholds = 0;
  // Thresholds lie in the slots after the file's n1 variables: with n1 = 4 and 5 categories these
  // are 5, 6 and 7. Counting marked slots instead of terms is what makes a repeated threshold
  // count once.
  for (int v = counts.n1 + 1; v < mc.n1p; ++v)
    if (mia.l1sel[rowoff(0, v)] == 1) ++tholds;
  veq::refusefewerthresholds(tholds, flags.ncategories, word(CmdKey::level1));
}

// An MDM file of known level-1 variances is fitted by restricted maximum likelihood, unweighted,
// one outcome per run, with no latent variable regression or integration stage: a run that asks
// for any of these would report the restricted fit under their headings, so these combinations
// end the run before any fit.
void refuseknownvariancecombinations() {
  if (!vkmdm()) return;
  const std::string kind = "an MDM file of known level-1 variances";
  if (pv.pvrun)
    cmdrefuse("Plausible values (" + std::string(word(CmdKey::plausvals)) + ") cannot be analysed with " + kind + ".\n");
  if (settings.lev1weightvar || settings.lev2weightvar)
    cmdrefuse("Sampling weights (" + std::string(word(CmdKey::level1weight)) + ", " + word(CmdKey::level2weight) +
              ") cannot be used with " + kind + ".\n");
  const RunSettings& s = settings;
  if (s.lvrflag || s.laplace6flag || s.laplace8flag || s.emlaplaceorder || s.agqpoints)
    cmdrefuse(std::string(word(CmdKey::lvr)) + ", " + word(CmdKey::laplace6) + ", " + word(CmdKey::laplace8) + ", " +
              word(CmdKey::emlaplace) + " or " + word(CmdKey::agq) + " cannot be used with " + kind + ".\n");
  if (s.fullml)
    cmdrefuse(std::string(word(CmdKey::mlf)) + "Y cannot be used with " + kind +
              ": it is fitted by restricted maximum likelihood only.\n");
}

// The cross-checks after the last line, in their fixed order.
void finalchecks() {
  // The order matters: some steps change settings that later ones read, such as fullml, which has
  // to be final before accel gets its default.
  RunSettings& s = settings;
  categorymodelcomplete();
  setresfilnames();
  // Comes before the steps below that raise fullml, so that its test of that setting does not see
  // a value derived there.
  refuseknownvariancecombinations();
  using veq::FamilyKind;
  const veq::OutcomeFamily fam = outcomefamily();
  // Both a non-linear outcome and a heterogeneous level-1 variance need macro iterations, so the
  // same keyword rules hold for the two.
  const bool nlorhet = !fam.linear() || flags.nhetl1vars != 0;
  const char* label = flags.nhetl1vars ? "heterogeneous variance" : "non-linear";
  if (s.macroit) {
    s.spatmacroit = s.macroit;
    if (pv.pvrun) {
      std::printf("You can not do a combination of %s and plausible values\nat this time.\n", label);
      fatalexit(veq::kExitMessage);
    }
    if (!fam.linear() && flags.nhetl1vars)
      cmdrefuse("You can not do a combination of non-linear and heterogeneous l1 variances\nat this time.\n");
  }
  // An MDM file that already had its cases deleted leaves no deletion question open.
  if (mdmflags.deletenow) given.hadl1deletion = 1;
  // These features need full maximum likelihood, so it is switched on whatever the MLF line said.
  if (s.lvrflag || s.laplace6flag || s.laplace8flag || s.dospatial || s.lev1weightvar || s.lev2weightvar ||
      flags.nhetl1vars)
    s.fullml = 1;
  // With the next check this ties the two together: a run has macro iterations exactly when its
  // model is non-linear or has a heterogeneous variance.
  if (s.macroit && !nlorhet) cmdrefuse("If non-linear iterations desired, the type must be specified\n");
  if (nlorhet && !s.macroit) cmdrefuse(" macroit must be specified if nonlin or heterol1var are specified.\n");
  if (nlorhet && ps.numitgiven)
    cmdrefuse(
        " The numit directive should not be used when specifying a non-linear or\n"
        " heterogeneous L1 variance model. Use the microit and macroit keywords.\n");
  if (fam.kind == FamilyKind::binomial) s.forceuvlaplace = 0;
  // The homogeneity test is kept only for a linear outcome whose level-1 variance is not fixed;
  // otherwise it is dropped without a message.
  if (!(fam.linear() && s.fixsigma2 == 0.0)) s.homvartest = 0;
  if (nlorhet && ps.stopvalgiven) {
    std::printf(" The stopval directive should not be used when specifying a\n %s model.", label);
    cmdrefuse(" Use the stopmicro and stopmacro keywords.\n");
  }
  if (fam.categorical() && s.agqpoints)
    cmdrefuse(" The program cannot do adaptive quadrature for multinomial/ordinal runs yet.\n");
  if (fam.kind == FamilyKind::multinomial && s.lvrflag)
    cmdrefuse(" The program cannot do latent variable regressions in a multinomial run.\n");
  // These models get 1e-5 as the micro criterion unless STOPMICRO set one; a STOPVAL line cannot
  // be overwritten here, since it has ended the run above.
  if (nlorhet && !ps.stopmicrogiven) s.stopmicro = 1.0e-5;
  if (s.laplace6flag || s.laplace8flag) {
    if (fam.kind != FamilyKind::bernoulli)
      cmdrefuse("LaPlace iterations may only be done on Bernoulli analyses.");
    s.fixsigma2 = 1.0;
  }
  if (s.agqpoints) {
    s.fixsigma2 = 1.0;
    s.fullml = 1;
  }
  if (s.emlaplaceorder) {
    s.fixsigma2 = 1.0;
    s.fullml = 1;
    // Unlike the refusals above, this prints a message, clears the order and lets the run go on.
    if (fam.kind == FamilyKind::binomial) {
      std::printf("\nEM LaPlace iterations cannot be done on Binomial analyses.\n");
      s.emlaplaceorder = 0;
    } else if (fam.categorical()) {
      std::printf("\nEM LaPlace iterations cannot be done on multinomial/ordinal analyses.\n");
      s.emlaplaceorder = 0;
    } else if (s.lev1weightvar || s.lev2weightvar) {
      std::printf("\nEM LaPlace iterations cannot be done on weighted analyses.\n");
      s.lev1weightvar = 0;
      s.lev2weightvar = 0;
    }
  }
  // l1sel is non-zero for the outcome (-1) as well as for a predictor (1), so the count variable
  // can be neither.
  if (!flags.pqlmodel && fam.multiplier() && flags.trialsvar > 0 && flags.trialsvar < mc.n1p &&
      mia.l1sel[flags.trialsvar] != 0) {
    std::printf("%s", fam.logit() ? " The binomial count " : " The poisson variable exposure ");
    cmdrefuse("variable is also used in the model!\n");
  }
  if (s.dospatial) s.graphgammas = 0;
  if (s.vknownvar) s.fixsigma2 = 1.0;
  // The default is 5 for restricted and 3 for full maximum likelihood, which is why it waits until
  // nothing below changes fullml.
  if (!ps.accelgiven) s.accel = s.fullml == 0 ? 5 : 3;
  veq::settleaccel(s.fullml != 0, s.accel);
  veq::devianceanddf(s.deviance > veq::missingval, s.devdf != 0);
  // The slots must follow one another without a gap: 3, 4, 5 pass, while 3, 5 or 4, 3 end the run.
  // A single variable has nothing to compare.
  if (given.hadplausvals)
    for (size_t i = 1; i < pv.pvvars.size(); ++i)
      if (pv.pvvars[i] != pv.pvvars[i - 1] + 1)
        cmdrefuse("Plausible value variables must be specified in the same order as they\nappear in the mdm file.\n");
}

}  // namespace

void sizemodelarrays() {
  // Totals over all equation sets: n1p = 4, n2p = 3 and 2 sets give 8 coefficient rows, so 24
  // places in l2map and 96 in l2extra. assign replaces the old contents, so a model read earlier
  // is gone after this call.
  const size_t n1p = static_cast<size_t>(mc.n1p) * mc.neqsets;
  const size_t n2p = static_cast<size_t>(mc.n2p) * mc.neqsets;
  mia.l1sel.assign(n1p, 0);
  mia.l1centre.assign(n1p, 0);
  mia.l1use.assign(n1p, 0);
  mia.fixedcoef.assign(n1p, 0);
  mia.l1delbasis.assign(n1p, 0);
  mia.l2resuse.assign(n2p, 0);
  mia.l2use.assign(n2p, 0);
  mia.nl2terms.assign(n1p, 0);
  mia.nl2extra.assign(n1p, 0);
  mia.coefcat.assign(n1p, 0);
  // Empty places hold -99 because 0 is a real slot, that of the level-2 intercept.
  mia.l2map.assign(n1p * mc.n2p, -99);
  mia.l2extra.assign(n1p * 12, -99);
  mia.l2centre.assign(n2p, 0);
  mia.l2mult.assign(n2p, 0);
}

void checkthold() { veq::checkthold(varnames.l1names, counts.n1); }

void readextravars(int set, int q, const std::string& list) {
  // Set before the empty-list test, so a slash with nothing after it also settles the question of
  // extra variables.
  given.hadextra = 1;
  if (list.empty() || list[0] == ' ') return;
  const size_t row = rowoff(set, q) * 12;
  int k = 0;
  for (const std::string& n : splitlist(list, ',')) {
    VarName13 name = veq::rawname(n);
    int v = veq::findname(name, varnames.l2names.data(), counts.n2);
    if (v < 0) {
      std::printf("bad extra variable: %s\n", n.c_str());
      fatalexit(veq::kExitCmdFile, list);
    }
    // A row has 12 places, as sizemodelarrays lays out. Names beyond the twelfth are still
    // checked, and a bad one ends the run, but they are not stored.
    if (k < 12) mia.l2extra[row + k++] = v;
  }
}

int readlevelline(int set, int q, int slot) {
  std::string line;
  const veq::CmdKeyword& e = veq::cmdentry(kProgram, CmdKey::level2);
  if (!veq::takelinestarting(ps.s, e.word, line)) return 0;
  given.hadrandom = 1;
  // lookup names curline in its message when a name is empty, so it has to be the LEVEL2: line
  // while this one is parsed. The LEVEL1: line is put back at the end, because level1 goes on with
  // its next term.
  const std::string outerline = ps.curline;
  ps.curline = line;
  std::string v = veq::keywordvalue(line, e);
  size_t eq = v.find('=');
  if (eq == std::string::npos) linefault();
  size_t slash = v.find('/');
  if (slash != std::string::npos) {
    // The extra variables are stored first and then cut off, so that they are not read as terms of
    // the equation. An equals sign found after the slash belongs to that part, which means the
    // equation has none.
    readextravars(set, q, v.substr(slash + 1));
    v.resize(slash);
    if (eq > slash) linefault();
  }
  VarName13 a = veq::makename(v.substr(0, eq), 8);
  // A copy, so that normname does not change the stored name. The comparison makes the LEVEL2:
  // lines follow the order of the terms on the LEVEL1: line; a line for another coefficient is a
  // fault.
  VarName13 b = varnames.l1names[slot];
  veq::normname(8, b.c);
  if (strncasecmp(a.c, b.c, 8) != 0) linefault();
  const size_t r = rowoff(set, q);
  const size_t row = r * mc.n2p;
  int places = 0;
  bool random = false;
  for (const std::string& term : splitlist(v.substr(eq + 1), '+')) {
    if (startsci(term, "RANDOM")) {
      random = true;
      continue;
    }
    size_t comma = term.find(',');
    int l2 = lookup(term.substr(0, comma), varnames.l2names, 0, counts.n2, "level2");
    // A row holds at most n2p places; more terms can only repeat a variable.
    if (places >= mc.n2p) linefault();
    mia.l2map[row + places++] = l2;
    // Counts the fixed effects over all LEVEL2: lines. The total sets the width of a GAMMA row and
    // the number of CONSTRAIN codes.
    mc.ngammas += 1;
    if (l2 != 0) {
      mia.l2use[l2] = l2;
      mia.l2resuse[l2] = l2;
    }
    if (comma != std::string::npos) {
      char opt = comma + 1 < term.size() ? term[comma + 1] : '\0';
      // Centring is kept by variable, not by coefficient, so option 2 in one equation holds for
      // that variable in the others too.
      if (opt == '2') mia.l2centre[l2] = 2;
      else {
        std::printf("Problem at this point: %s\n", term.c_str() + comma);
        std::printf("invalid option on level-2 variable, %c\n", opt);
      }
    }
  }
  mia.nl2terms[r] = places;
  // lvr counts the coefficients left at 0 as the random ones.
  if (!random) mia.fixedcoef[r] = 1;
  ps.curline = outerline;
  return 1;
}


void readcmdfile() {
  // The resets come before the test for a name, so a run without a command file still starts from
  // fresh settings; it then returns without the final checks.
  resetrunsettings();
  ps = ParseState{};
  veq::batchignored.clear();
  if (runfiles.cmdname.empty()) return;
  ps.s.toolong = linetoolong;
  // The limit counts a carriage return before the newline.
  ps.s.crcounts = true;
  // The lines a model line reads after itself.
  ps.s.continued = readerkeys().continued;
  const std::span<const veq::CmdKeyword> keys = linekeys();
  // k is the index of the matched keyword in keys. The LEVEL2: lines that follow a model line do
  // not normally arrive here, as level1 takes them from the same stream during its call.
  veq::readcommandfile(runfiles.cmdname, ps.s, keys, veq::CmdUnknownWait::kAlways, [keys](int k, const std::string& line) {
    ps.curline = line;
    dokeyword(keys[static_cast<size_t>(k)], line);
  });
  // Runs once, after the last line, when all the settings that the checks compare are known.
  finalchecks();
}

}  // namespace veq2
