/*
 * Turns a ZUK2 command file into the run settings, the variable lists and the three term tables
 * (fixed, row and column). readcmdfile resets that state and hands doline to the shared reader as
 * the handler of keyword lines, while rs carries the position in the model from one line to the
 * next. A LEVEL1: line pulls in the ROWCOL: lines of its coefficients itself, so these must follow
 * it in coefficient order. For an outcome with categories the NONLIN line has to come before the
 * model, because it sizes the lists, and GAMMA lines have to come after it. Checks that depend on
 * several lines together wait for endoffile.
 */
#include "zuk2/cmdfile/readcmd.h"

#include <cctype>
#include <cstdio>
#include <string>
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
#include "common/cmdfile/thold.h"
#include "zuk2/model/exitcodes.h"
#include "zuk2/model/family.h"
#include "zuk2/model/runstate.h"

namespace zuk2 {

using veq::cmdint;
using veq::cmdrefuse;
using veq::firstupper;
using veq::splitlist;
using veq::startsci;
using veq::uppercase;

namespace {

using K = veq::CmdKey;
constexpr veq::ProgramId kProg = veq::ProgramId::zuk2;

const char* word(K key) { return veq::cmdword(kProg, key); }

// Most categories of a categorical run (the threshold names stay distinct below it).
constexpr int kMaxCategories = 999;

// Lives outside the handlers because doline is called once per line with nothing but an index and
// the text. readcmdfile replaces the whole struct, so a second read starts again at eq = -1, and
// the first LEVEL1: line becomes equation 0.
struct ReadState {
  veq::CmdStream s;
  int eq = -1;         // current LEVEL1: equation
  int thresholds = 0;  // threshold terms read
  int coefseq = 0;     // coefficients over every LEVEL1: line
  std::string line;    // the line being read, for the name messages
};
ReadState rs;

[[noreturn]] void badline() { veq::cmdlinefault(rs.s.linecount); }

double realvalue(const std::string& v) { return veq::finitevalue(v, rs.s.linecount); }

// Slot of name among lo..hi of list src (0 level 1, 1 rows, 2 columns), or -1.
int lookup(const std::string& name, int src, int lo, int hi) { return veq::listslot(mdm.names[src], name, lo, hi); }

// lookup, or "Batch file <tag> specification invalid" and code 9.
int findorfail(const std::string& name, int src, int lo, int hi, const char* tag) {
  const int v = lookup(name, src, lo, hi);
  // An empty name, as from a stray "+" or comma, would say nothing in the message, so the line
  // being read is reported in its place.
  if (v < 0) veq::invalidname(tag, name.empty() ? rs.line : name);
  return v;
}

// The highest level-1 slot a coefficient may take: the thresholds follow the variables.
int l1last() { return counts.n1 + (settings.ordinal ? settings.ncat - 2 : 0); }

bool multinomial() { return outcomefamily().kind == veq::FamilyKind::multinomial; }

// Takes a record of table and fills the factors every record of a ROWCOL: line shares.
TermRecord& newrecord(TermRecord* table, int capacity, int& index, int coef, int eq) {
  index = termslot(table, capacity);
  TermRecord& r = table[index];
  // Two factors are the level-1 coefficient and one row or column predictor. Callers change this
  // to 3 for a row-by-column product and to 0 for a placeholder.
  r.nfactors = 2;
  r.coefsrc = 0;
  r.coef = coef;
  // level1line advances rs.coefseq only after the ROWCOL: line is done, so every record made for
  // one coefficient has the same number.
  r.coefseq = rs.coefseq;
  if (multinomial()) r.category = eq;
  return r;
}

// A fixed record of coefficient coef (a threshold's records are marked as such).
TermRecord& newfixed(int& index, int coef, int eq) {
  TermRecord& r = newrecord(FixedTermTable, kFixedTerms, index, coef, eq);
  // Slots above n1 exist only in an ordinal run, where they are thresholds. The category is the
  // running count of threshold terms, so level1line has to raise rs.thresholds before it reads the
  // ROWCOL: line: the first threshold term gets category 1, the second 2.
  if (coef > counts.n1) {
    r.threshold = 1;
    r.category = rs.thresholds;
  }
  return r;
}

// One row or column predictor term of a ROWCOL: line ("W1", "W1(FIXED)", "Z1(RANDOM),2").
void predictorterm(const std::string& term, int coef, int eq, bool& fixedstate) {
  // Splits off the centring option first: "Z1(RANDOM),2" gives the name "Z1(RANDOM)" and the code
  // for 2, and the parentheses are cut from the name below.
  auto [name, code] = veq::splitoption(term);
  const size_t paren = name.find('(');
  if (paren != std::string::npos) {
    // fixedstate belongs to the caller and outlives this term, so a term without parentheses takes
    // the state of the one before it: in "W1(RANDOM)+W2" both slopes are random.
    fixedstate = name.compare(paren, std::string::npos, "(FIXED)") == 0;
    name.resize(paren);
  }
  // Row names are tried before column names, so a name found in both lists means the row variable.
  // Only the column lookup may end the run, since a miss among the rows is normal.
  int k = lookup(name, 1, 0, counts.nrow);
  const bool isrow = k >= 0;
  if (!isrow) k = findorfail(name, 2, 0, counts.ncol, "rowcol");
  int fi = 0, ri = 0;
  TermRecord& f = newfixed(fi, coef, eq);
  f.predsrc = isrow ? 1 : 2;
  f.pred = k;
  // A row predictor's slope varies over columns, a column predictor's over rows.
  TermRecord& r =
      isrow ? newrecord(ColTermTable, kColTerms, ri, coef, eq) : newrecord(RowTermTable, kRowTerms, ri, coef, eq);
  // The random record is made even for a fixed slope and only flagged. rowcolline in the writer
  // follows the link to it to choose between (FIXED) and (RANDOM).
  r.notrandom = fixedstate ? 1 : 0;
  r.predsrc = isrow ? 1 : 2;
  r.pred = k;
  // The two records point at each other: fixlink leads from the random record to the fixed one,
  // and collink or rowlink leads back. Both indexes must be known by now, so both records are
  // taken first.
  r.fixlink = fi;
  (isrow ? f.collink : f.rowlink) = ri;
  // Predictors in the model are also marked for the residual files. The two pairs of lists count
  // differently: the first has no place for slot 0 and holds variable k at k - 1, the second holds
  // it at k.
  if (k > 0) {
    (isrow ? lists.resrowvars : lists.rescolvars)[static_cast<size_t>(k - 1)] = k;
    (isrow ? lists.rowresvars : lists.colresvars)[static_cast<size_t>(k)] = k;
  }
  // A term without an option has no comma to name it by.
  if (code == 0) return;
  const std::string option = term.substr(term.find(','));
  veq::level2option(code, (isrow ? lists.rowcenter : lists.colcenter)[static_cast<size_t>(k)], option);
}

// The ROWCOL: line after coefficient coef of equation eq; false when the next line is another.
bool readrowcolline(int coef, int eq) {
  const veq::CmdKeyword& e = veq::cmdentry(kProg, K::rowcol);
  std::string line;
  if (!veq::takelinestarting(rs.s, e.word, line)) return false;
  line = uppercase(line);
  rs.line = line;
  seen.rowcol += 1;
  const size_t eqsign = line.find('=');
  if (eqsign == std::string::npos) badline();
  const size_t at = static_cast<size_t>(e.valueat);
  // The line must name the coefficient just read from LEVEL1:. An unknown name gives -1, which no
  // coefficient has, so unknown and out-of-order names both end in badline.
  if (lookup(line.substr(at, eqsign - at), 0, 0, l1last()) != coef) badline();
  std::string body = line.substr(eqsign + 1);
  // The writer puts RANDOMB before RANDOMC at the end of the line, so RANDOMC has to be cut first
  // for RANDOMB to become the last word.
  const bool randomc = veq::cutlastword(body, "RANDOMC");
  const bool randomb = veq::cutlastword(body, "RANDOMB");
  int ci = 0, ri = 0;
  // Each ROWCOL: line takes a column and a row intercept record, whether or not RANDOMC or RANDOMB
  // was given; notrandom tells the two cases apart. These are the records the writer's
  // randomintercept looks for.
  TermRecord& c = newrecord(ColTermTable, kColTerms, ci, coef, eq);
  c.notrandom = randomc ? 0 : 1;
  c.predsrc = 2;
  TermRecord& r = newrecord(RowTermTable, kRowTerms, ri, coef, eq);
  r.notrandom = randomb ? 0 : 1;
  r.predsrc = 1;
  if (body.empty()) {
    if (randomb || randomc) {
      // A placeholder carries the random intercepts of a coefficient without a fixed part.
      int fi = 0;
      TermRecord& f = newfixed(fi, coef, eq);
      // With zero factors the record adds no fixed effect of its own, and the writer skips it, so
      // no theta appears on a rewritten line that had none.
      f.nfactors = 0;
      f.predsrc = 1;
      f.rowlink = ri;
      f.collink = ci;
      r.fixlink = fi;
    }
    return true;
  }
  // THETA counts as the fixed intercept only at the front of the right side, and either the end of
  // the line or a "+" must follow it. The line was put in upper case above, so the writer's
  // "theta" matches too.
  if (body.compare(0, 5, "THETA") == 0) {
    int fi = 0;
    TermRecord& f = newfixed(fi, coef, eq);
    f.predsrc = 1;
    f.rowlink = ri;
    f.collink = ci;
    r.fixlink = fi;
    c.fixlink = fi;
    body.erase(0, 5);
    if (body.empty()) return true;
    if (body[0] != '+') badline();
    body.erase(0, 1);
  }
  // The first predictor without parentheses is fixed; after that each term passes its state on to
  // the next.
  bool fixedstate = true;
  for (const std::string& term : splitlist(body, '+')) {
    const size_t star = term.find('*');
    if (star == std::string::npos) {
      predictorterm(term, coef, eq, fixedstate);
      continue;
    }
    // In a product the row variable stands left of the star and the column variable right, as in
    // "W1*Z1". It makes a fixed record only, with no random slope and no change to fixedstate.
    const int a = findorfail(term.substr(0, star), 1, 0, counts.nrow, "rowbycol:row");
    const int b = findorfail(term.substr(star + 1), 2, 0, counts.ncol, "rowbycol:col");
    int fi = 0;
    TermRecord& f = newfixed(fi, coef, eq);
    f.nfactors = 3;
    f.product = 1;
    f.predsrc = 1;
    f.pred = a;
    f.pred2src = 2;
    f.pred2 = b;
  }
  return true;
}

// The next free fixed record must exist (it is given back at once).
void capacityprobe() {
  const int i = termslot(FixedTermTable, kFixedTerms);
  // Table scans such as those in the writer stop at the first record not in use, so a probe left
  // marked would be read as a term.
  FixedTermTable[i].inuse = 0;
}

// Reads one equation: the outcome, then each level-1 term together with its ROWCOL: line. The
// number of equations allowed comes from the categories already set, so a multinomial outcome with
// 3 categories takes two LEVEL1: lines, equations 0 and 1, and other outcomes take one.
void level1line(const std::string& v) {
  rs.line = v;
  rs.eq += 1;
  const int allowed = multinomial() ? settings.ncat - 1 : 1;
  if (rs.eq >= allowed) cmdrefuse("You have too many sets of equations!\n");
  const size_t eqsign = v.find('=');
  if (eqsign == std::string::npos) veq::fatalexit(veq::kExitCmdFile, v);
  seen.level1 += 1;
  const int e = rs.eq;
  const int out = findorfail(v.substr(0, eqsign), 0, 1, counts.n1, "outvar");
  settings.outcome = out;
  // The value -1 marks the outcome, as against 1 for a predictor. The writer looks for it to tell
  // which equations the file gave.
  lists.sel(e, out) = -1;
  lists.res(e, out) = out;
  const std::string rhs = v.substr(eqsign + 1);
  std::vector<std::string> terms = splitlist(rhs, '+');
  size_t t = 0;
  if (startsci(rhs, "INTRCPT1")) {
    lists.sel(e, 0) = 1;
    // The result is not needed: a coefficient without a ROWCOL: line is allowed and simply has no
    // records in the tables.
    readrowcolline(0, e);
    capacityprobe();
    rs.coefseq += 1;
    t = 1;
  } else {
    settings.nointercept = 1;
    lists.sel(e, 0) = 0;
  }
  int previous = 0;
  for (; t < terms.size(); ++t) {
    const auto [name, code] = veq::splitlevel1option(terms[t]);
    // The writer closes the line with RANDOM, which names no variable; it takes no slot and does
    // not advance coefseq.
    if (startsci(name, "RANDOM")) continue;
    const int k = findorfail(name, 0, 1, l1last(), "level1");
    // The count goes up only for threshold slots, because the second test is not evaluated for
    // ordinary variables. With 4 categories the limit is 2 thresholds.
    if (k > counts.n1 && ++rs.thresholds > settings.ncat - 2)
      cmdrefuse(veq::strfmt("You have specified more than %d thresholds in the command file!\n", settings.ncat - 2));
    // Slots may not go down from one term to the next. As thresholds have the highest slots, they
    // come after all variables.
    if (k < previous) veq::fatalexit(veq::kExitL1Order);
    previous = k;
    int c = 0;
    switch (std::toupper(static_cast<unsigned char>(code))) {
      case 0: break;
      case '1': c = 1; break;
      case '2': c = 2; break;
      case 'D': c = 3; break;
      default: cmdrefuse(veq::strfmt("invalid option on level-1 variable, %c\n", code));
    }
    lists.center(e, k) = c;
    lists.sel(e, k) = 1;
    lists.res(e, k) = k;
    readrowcolline(k, e);
    capacityprobe();
    rs.coefseq += 1;
  }
  countmodelterms();
}

void nonlinline(const std::string& v) {
  seen.nonlin += 1;
  if (startsci(v, "N")) return;
  const veq::NonlinType type = veq::nonlintype(v, false);
  settings.nonlintype = type.kind;
  if (type.cat == 1) settings.ordinal = 1;
  const size_t comma = v.find(',');
  if (outcomefamily().categorical()) {
    // The lists are allocated again below with a size taken from the categories, so selections
    // already made by model or residual lines could not stand.
    if (seen.level1 || seen.resrow || seen.rescol)
      veq::categoriesaftermodel(word(K::nonlin));
    if (comma == std::string::npos) cmdrefuse("For multinomial/ordinal, you must specify the number of categories\n");
    settings.ncat = veq::usercount(v.substr(comma + 1), word(K::nonlin), "categories", 2, kMaxCategories);
    const int n1 = counts.n1;
    if (settings.ordinal) {
      veq::checkthold(mdm.names[0], n1);
      // Cuts the list back to slots 0 to n1 so that the first threshold lands at n1 + 1, even if
      // names from an earlier read are still there. With 4 categories THOLD2 and THOLD3 take n1 +
      // 1 and n1 + 2, which is where l1last() ends.
      mdm.names[0].resize(static_cast<size_t>(n1) + 1);
      for (int m = 2; m <= settings.ncat - 1; ++m)
        mdm.names[0].push_back(veq::makename(veq::strfmt(m <= 10 ? "THOLD%1d" : "THOLD%2d", m)));
      allocvarlists(n1 + settings.ncat - 1, 1);
      for (int k = n1 + 1; k < lists.l1slots; ++k) lists.sel(0, k) = 1;
    } else {
      // A multinomial run needs one block of selections for each category equation, and level1line
      // indexes them by rs.eq.
      allocvarlists(n1 + 1, settings.ncat - 1);
    }
    return;
  }
  if (comma != std::string::npos) {
    const int k = findorfail(v.substr(comma + 1), 0, 1, counts.n1, "nlcntvar");
    settings.countvar = k;
    settings.hascountvar = 1;
    lists.res(0, k) = k;
  }
  // The variable after the comma decides the form: with one, a logit outcome is binomial and a
  // count has variable exposure; without one, they are Bernoulli and constant exposure.
  if (outcomefamily().logit())
    (settings.hascountvar ? settings.binomial : settings.bernoulli) = 1;
  else
    (settings.hascountvar ? settings.poissonvar : settings.poissonconst) = 1;
}

void gammaline(const std::string& line) {
  if (!seen.level1 || !seen.rowcol) cmdrefuse("Gammas must be specified after complete model\n");
  seen.gamma += 1;
  const size_t colon = line.find(':');
  // The number sits between the five letters of GAMMA and the colon, so "GAMMA2:" gives "2". This
  // is why doline passes the whole line here and not just the value.
  const int h = veq::hypothesisnumber(line.substr(5, colon - 5), kMaxHypotheses);
  if (h == 0) return;
  // One value per fixed effect of the model: the row is exactly as wide as the gammas.
  settings.hyprows[h] += 1;
  settings.contrasts.push_back(veq::contrastrow(line, static_cast<size_t>(labels.nfixed), rs.s.linecount));
  // contrasts and contrasthyp run in parallel: entry r of one belongs to entry r of the other, and
  // the writer regroups the rows by hypothesis from them.
  settings.contrasthyp.push_back(h);
}

void firstcoleffline(const std::string& v) {
  seen.firstcoleff += 1;
  if (firstupper(v) == 'N') {
    settings.firstcoleff = 0;
    return;
  }
  settings.firstcoleff = 1;
  size_t at = 0;
  for (const std::string& n : splitlist(v, ',')) {
    const int k = findorfail(n, 1, 0, counts.nrow, "firstcoleff");
    // Names beyond the size of the list are still checked but not stored. Entries fill from the
    // front without gaps, as the writer stops at the first negative one.
    if (at < lists.firstcolvars.size()) lists.firstcolvars[at++] = k;
  }
}

void resfil1line(const std::string& v) {
  seen.resfil1 += 1;
  if (firstupper(v) == 'N') return;
  settings.resfil1 = 1;
  const std::vector<std::string> sections = splitlist(v, '/');
  const int last[3] = {counts.n1, counts.nrow, counts.ncol};
  std::vector<int>* slots[3] = {&lists.l1resvars, &lists.rowresvars, &lists.colresvars};
  // Section 0 is the text before the first slash, so "Y/X/W1,W2/Z1" gives level-1, row and column
  // names in sections 1 to 3. An empty section is skipped but keeps its place: "Y//W1" names a row
  // variable only.
  for (size_t s = 1; s < sections.size() && s <= 3; ++s) {
    if (sections[s].empty()) continue;
    for (const std::string& n : splitlist(sections[s], ',')) {
      const int k = findorfail(n, static_cast<int>(s - 1), 0, last[s - 1], "resfil1");
      (*slots[s - 1])[static_cast<size_t>(k)] = k;
    }
  }
}

void resunitline(const std::string& v, int src) {
  const bool rows = src == 1;
  (rows ? seen.resrow : seen.rescol) += 1;
  if (firstupper(v) == 'N') return;
  (rows ? settings.resrow : settings.rescol) = 1;
  // Skips the "Y/" in front of the names; a bare "Y" asks for the file without extra variables.
  const std::string names = v.size() > 2 ? v.substr(2) : std::string();
  if (names.empty()) return;
  for (const std::string& n : splitlist(names, ',')) {
    const int k = findorfail(n, src, 0, rows ? counts.nrow : counts.ncol, rows ? "resfil2" : "resfil3");
    // Slot 0 is accepted but not stored, since in these lists 0 marks an unused entry. Variable 3
    // is kept at index 2.
    if (k > 0) (rows ? lists.resrowvars : lists.rescolvars)[static_cast<size_t>(k - 1)] = k;
  }
}

// A weight variable: NONE, or a name (cut at a comma) of slots 1..last of list src.
int weightvar(const std::string& v, int src, int last, const char* tag) {
  if (startsci(v, "NONE")) return 0;
  return findorfail(v.substr(0, v.find(',')), src, 1, last, tag);
}

// The table as the reader tries it: all but the lines it ends with (ROWCOL:), which
// only the LEVEL1: line reads after itself.
const veq::ReaderKeys& readerkeys() {
  // Built on the first call and kept for the whole run, so the index doline receives refers to the
  // same table that was given to the reader.
  static const veq::ReaderKeys k = veq::readerkeys(kProg);
  return k;
}
std::span<const veq::CmdKeyword> keywordlines() { return readerkeys().tried; }

// Dispatches one keyword line. Most handlers also raise a count in seen, which later lines and
// endoffile use to tell a value that was given from a default.
void doline(int k, const std::string& line) {
  const veq::CmdKeyword& e = keywordlines()[static_cast<size_t>(k)];
  const std::string v = veq::keywordvalue(line, e);
  rs.line = line;
  switch (e.key) {
    case K::accel: settings.accel = veq::wholesetting(v, e.word, 0, veq::kMaxSettingCount); break;
    case K::maxprocessors: break;
    case K::numit:
      seen.numit += 1;
      seen.numitkeyword += 1;
      settings.numit = veq::numitsetting(v, e, settings.contflag);
      break;
    case K::macroit:
      seen.macroit += 1;
      settings.macroit = veq::macroitsetting(v, e, settings.contflag);
      break;
    case K::microit:
      // Shares the setting and the count with NUMIT but leaves numitkeyword alone, because
      // endoffile has to know which of the two keywords was used.
      seen.numit += 1;
      settings.numit = veq::microitsetting(v, e);
      break;
    case K::nonlin: nonlinline(v); break;
    case K::level1deletion:
      seen.l1deletion += 1;
      if (startsci(v, "NONE")) break;
      for (const std::string& n : splitlist(v, ',')) {
        const int i = findorfail(n, 0, 1, counts.n1, "level1deletion");
        // The value 2 marks a variable for deletion, and the writer lists those at 2 or above.
        // Entries start at 0, so variable i is at i - 1.
        lists.l1delete[static_cast<size_t>(i - 1)] = 2;
      }
      break;
    case K::fixsigma2:
      seen.fixsigma2 += 1;
      veq::fixsigma2value(v, rs.s.linecount, settings.fixsigma2, e.word);
      break;
    case K::deflection:
      seen.deflection += 1;
      if (startsci(v, "INDEPENDENT")) settings.deflection = 1;
      else if (startsci(v, "CUMULATIVE")) settings.deflection = 2;
      break;
    case K::graphgammas:
      seen.graphgammas += 1;
      settings.graphname = v;
      break;
    case K::stopval:
      seen.stopval += 1;
      settings.stopval = veq::criterion(v, e.word);
      break;
    case K::stopmicro:
      seen.stopmicro += 1;
      // Stored in the same setting as STOPVAL but counted apart, so endoffile can tell whether a
      // nonlinear run still needs its default.
      settings.stopval = veq::criterion(v, e.word);
      break;
    case K::stopmacro: settings.stopmacro = veq::criterion(v, e.word); break;
    // The search uses an upper-case copy so that the file name keeps its own case; without the
    // option the whole value is the name.
    case K::startvals: settings.startvalsname = v.substr(0, uppercase(v).find("/WRITEONLY")); break;
    case K::dofisher: veq::yesnosetting(v, settings.dofisher); break;
    case K::firstcoleff: firstcoleffline(v); break;
    case K::title:
      seen.title += 1;
      settings.title = v.substr(0, 63);
      break;
    case K::deviance: settings.deviance = realvalue(v); break;
    case K::df: settings.df = cmdint(v); break;
    case K::hypoth:
      if (firstupper(v) == 'N') seen.hypoth += 1;
      break;
    case K::fulloutput: veq::yesnosetting(v, settings.fulloutput); break;
    case K::output:
      seen.output += 1;
      veq::outname = veq::leadingblanksdropped(v);
      break;
    case K::diagonalizetaurows: veq::yesnosetting(v, settings.diagtaurows); break;
    case K::diagonalizetaucols: veq::yesnosetting(v, settings.diagtaucols); break;
    case K::level1weight:
      seen.l1weight += 1;
      settings.l1weightvar = weightvar(v, 0, counts.n1, "wgtvar1");
      break;
    case K::rowweight:
      seen.rowweight += 1;
      settings.rowweightvar = weightvar(v, 1, counts.nrow, "rowweight");
      break;
    // Two keywords set the same value here, and again for the columns below. The writer uses the
    // shorter pair, fixtau and fixdelta.
    case K::fixtau:
    case K::fixtaurows: settings.fixtaurows = cmdint(v); break;
    case K::fixdelta:
    case K::fixtaucols: settings.fixtaucols = cmdint(v); break;
    case K::gamma: gammaline(line); break;
    case K::level1: level1line(v); break;
    case K::resfil1: resfil1line(v); break;
    case K::resrow: resunitline(v, 1); break;
    case K::rescol: resunitline(v, 2); break;
    case K::resfil1name: settings.resfil1name = v; break;
    case K::resrowname: settings.resrowname = v; break;
    case K::rescolname: settings.rescolname = v; break;
    case K::resfiltype: settings.resfiltype = veq::resfiltypecode(v); break;
    case K::debug: settings.debuglevel = cmdint(v); break;
    default: break;
  }
}

// The checks and defaults that need the whole file.
void endoffile() {
  veq::refusenonlinkeywords({.macroit = seen.macroit != 0,
                             .nonlin = !outcomefamily().linear(),
                             .numit = seen.numitkeyword != 0,
                             .stopval = seen.stopval != 0});
  veq::refusecountinmodel(settings.hascountvar && lists.sel(0, settings.countvar) != 0, outcomefamily().logit());
  // Too many thresholds or equations are refused as they are read, but too few show only at the
  // end. rs.eq is the index of the last equation, so the number read is one more.
  if (settings.ordinal) veq::refusefewerthresholds(rs.thresholds, settings.ncat, word(K::level1));
  else if (multinomial()) veq::refusefewersets(rs.eq + 1, settings.ncat, word(K::level1));
  refusecumulativecategories();
  if (outcomefamily().categorical() && settings.firstcoleff) {
    std::printf("Unable to use firstcoleff with multinomial/ordinal!\n");
    settings.firstcoleff = 0;
  }
  veq::devianceanddf(settings.deviance != veq::missingval, settings.df != 0);
  setresfilnames();
  // A nonlinear run without a micro criterion of its own gets 1e-5 here, at the end, because only
  // now is it certain that no such line follows.
  if (!outcomefamily().linear() && !seen.stopmicro) settings.stopval = 1e-5;
  veq::settleaccel(settings.dofisher != 0, settings.accel);
}

}  // namespace

// The two arrays are matched by position, so a base name and its setting have to stay at the same
// index.
void setresfilnames() {
  static const char* const kBase[3] = {"resfil1", "resrow", "rescol"};
  std::string* const names[3] = {&settings.resfil1name, &settings.resrowname, &settings.rescolname};
  veq::defaultresnames(settings.resfiltype, names, kBase);
}

void refusecumulativecategories() {
  // The category equations of a multinomial or ordinal record are built without cumulative column
  // terms: such a run would fit the independent structure while its listing said cumulative.
  if (outcomefamily().categorical() && settings.deflection == 2)
    cmdrefuse(veq::strfmt("%sCUMULATIVE cannot be used with multinomial/ordinal models; use %sINDEPENDENT.\n",
                          word(K::deflection), word(K::deflection)));
}

void readcmdfile() {
  cleartermtables();
  settings = RunSettings{};
  seen = KeywordCounts{};
  labels = ModelLabels{};
  // Starts with a single equation block and no threshold slots; a NONLIN line with categories
  // allocates again. counts.n1 must already hold the header's value.
  allocvarlists(counts.n1 + 1, 1);
  rs = ReadState{};
  // Without a command file the run keeps the defaults set above, and the end-of-file checks are
  // not made.
  if (runfiles.cmdname.empty()) return;
  rs.s.continued = readerkeys().continued;
  veq::readcommandfile(runfiles.cmdname, rs.s, keywordlines(), veq::CmdUnknownWait::kAlways, doline);
  endoffile();
  countmodelterms();
}

}  // namespace zuk2
