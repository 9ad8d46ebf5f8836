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

#include "common/stats/distrib.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/run/scratch.h"
#include "common/report/strfmt.h"
#include "common/stats/thold.h"
#include "common/run/usercount.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

using veq::fatalexit;

namespace {

enum Kw {
  kAccel, kSpatcorrtype, kTaylor, kNumit, kFulloutput, kDiagtau, kDospatial, kPrintvc, kGraphgammas,
  kMacroit, kMicroit, kNonlin, kL1deletion, kPopavit, kHeterol1var, kPlausvals, kLvr, kLev1ols,
  kNobase, kLaplace6, kLaplace8, kLaplace, kEmlaplace, kForceuv, kAgqderiv, kAgq, kMlf, kHomvar,
  kFixsigma2, kStopval, kStopmicro, kStopmacro, kStartvals, kGamma, kConstrain, kDeviance, kDf,
  kHypoth, kTitle, kOutput, kL1weight, kL2weight, kVarknown, kFixtau, kLevel1, kResfil1name,
  kResfil2name, kResfilname, kResfiltype, kResfil1, kResfil2, kResfil, kDebug
};

struct Keyword {
  const char* word;
  int cmplen;  // characters compared (0: the keyword's own length)
  Kw id;
};

// Tested in this order; the first keyword that is a prefix of the line (any case) wins.
constexpr Keyword kKeywords[] = {
    {"ACCEL:", 0, kAccel},
    {"SPATCORRTYPE:", 0, kSpatcorrtype},
    {"TAYLOR:", 0, kTaylor},
    {"NUMIT:", 0, kNumit},
    {"FULLOUTPUT:", 0, kFulloutput},
    {"DIAGONALIZETAU:", 0, kDiagtau},
    {"DOSPATIALCORRELATION:", 0, kDospatial},
    {"PRINTVARIANCE-COVARIANCE:", 0, kPrintvc},
    {"GRAPHGAMMAS:", 0, kGraphgammas},
    {"MACROIT:", 0, kMacroit},
    {"MICROIT:", 0, kMicroit},
    {"NONLIN:", 0, kNonlin},
    {"LEVEL1DELETION:", 0, kL1deletion},
    {"POPAVIT:", 0, kPopavit},
    {"HETEROL1VAR:", 0, kHeterol1var},
    {"PLAUSVALS:", 0, kPlausvals},
    {"LVR:", 0, kLvr},
    {"LEV1OLS:", 0, kLev1ols},
    {"NOBASE:", 0, kNobase},
    {"LAPLACE6:", 0, kLaplace6},
    {"LAPLACE8:", 0, kLaplace8},
    {"LAPLACE:", 0, kLaplace},
    {"EMLAPLACE", 9, kEmlaplace},
    {"FORCEUVLAPLACE:", 0, kForceuv},
    {"AGQDERIVLEVEL:", 0, kAgqderiv},
    {"AGQ:", 0, kAgq},
    {"MLF:", 0, kMlf},
    {"HOMVAR:", 0, kHomvar},
    {"FIXSIGMA2:", 0, kFixsigma2},
    {"STOPVAL:", 0, kStopval},
    {"STOPMICRO:", 8, kStopmicro},
    {"STOPMACRO:", 8, kStopmacro},
    {"STARTVALS:", 0, kStartvals},
    {"GAMMA", 5, kGamma},
    {"CONSTRAIN", 9, kConstrain},
    {"DEVIANCE:", 0, kDeviance},
    {"DF:", 0, kDf},
    {"HYPOTH:", 0, kHypoth},
    {"TITLE:", 0, kTitle},
    {"OUTPUT:", 0, kOutput},
    {"LEVEL1WEIGHT:", 0, kL1weight},
    {"LEVEL2WEIGHT:", 0, kL2weight},
    {"VARIANCEKNOWN:", 0, kVarknown},
    {"FIXTAU:", 0, kFixtau},
    {"LEVEL1:", 0, kLevel1},
    {"RESFIL1NAME:", 0, kResfil1name},
    {"RESFIL2NAME:", 0, kResfil2name},
    {"RESFILNAME:", 0, kResfilname},
    {"RESFILTYPE:", 0, kResfiltype},
    {"RESFIL1:", 0, kResfil1},
    {"RESFIL2:", 0, kResfil2},
    {"RESFIL:", 0, kResfil},
    {"DEBUG:", 0, kDebug},
};

// Parser state of one readcmdfile call.
struct ParseState {
  FILE* fp = nullptr;
  long lastpos = 0;    // file position after the last consumed line
  int lastline = 0;    // line count at that position
  int lineno = 0;
  std::string curline; // the line being parsed (named when a bad name is empty)
  int curset = -1;     // equation set of the last LEVEL1: line
  int setcoefs = 0;    // coefficients of that set
  bool accelgiven = false, numitgiven = false, stopvalgiven = false, stopmicrogiven = false;
};
ParseState ps;

bool startsci(const std::string& s, const char* word, size_t n) { return s.size() >= n && strncasecmp(s.c_str(), word, n) == 0; }
char up(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char first(const std::string& v) { return v.empty() ? '\0' : up(v[0]); }
bool vkmdm() { return flags.vknownmdm || mdmflags.vknownmdm; }

// One line of any length; the newline, a carriage return before it and trailing blanks removed.
bool readrawline(FILE* fp, std::string& line) {
  // Lines are read into a buffer of kLineBuffer bytes; a longer line (a binary file, /dev/zero)
  // is refused rather than read without bound. An interrupt ends the read.
  constexpr size_t kLineBuffer = 16384;
  veq::checkinterrupt();
  line.clear();
  int c;
  bool any = false;
  while ((c = std::fgetc(fp)) != EOF) {
    any = true;
    if (c == '\n') break;
    line.push_back(static_cast<char>(c));
    if (line.size() >= kLineBuffer) {
      std::printf("Line %d of %s is longer than %zu characters\n", ps.lineno + 1, runfiles.cmdname.c_str(),
                  kLineBuffer - 1);
      fatalexit(veq::kExitMessage);
    }
  }
  veq::checkinterrupt();
  if (!any) return false;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return true;
}

[[noreturn]] void linefault() { fatalexit(veq::kExitCmdFile, veq::strfmt("%3d", ps.lineno)); }

[[noreturn]] void message100(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  fatalexit(veq::kExitMessage);
}

// A name from a value: the text up to the next separator.
std::vector<std::string> splitlist(const std::string& v, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t p = v.find(sep, start);
    out.push_back(v.substr(start, p == std::string::npos ? std::string::npos : p - start));
    if (p == std::string::npos) break;
    start = p + 1;
  }
  return out;
}

// Slot of `name` in `list` (slots 0..last) when it lies in lo..hi; else the run ends with code 9
// after naming the item, the message being the name (the whole line when the name is empty).
int lookup(const std::string& name, const std::vector<VarName13>& list, int lo, int hi, const char* item) {
  VarName13 n = veq::rawname(name);
  int last = static_cast<int>(list.size()) - 1;
  int v = last >= 0 ? veq::findname(n, list.data(), last) : -1;
  if (v < lo || v > hi) {
    std::printf("Batch file %s specification invalid\n", item);
    fatalexit(veq::kExitNoFile, name.empty() ? ps.curline : name);
  }
  return v;
}

int l1last() { return mc.n1p - 1; }
size_t rowoff(int set, int q) { return static_cast<size_t>(set) * mc.n1p + q; }

// A count of iterations: the leading whole number of v, refused above the largest count
// (keyword names the setting in the message).
int iterationcount(const std::string& v, const char* keyword) {
  const long n = std::strtol(v.c_str(), nullptr, 10);
  if (n > veq::kMaxIterations)
    message100(veq::strfmt("%s must be at most %d!\n", keyword, veq::kMaxIterations));
  return n < INT_MIN ? INT_MIN : static_cast<int>(n);
}

// A convergence criterion: a finite number of 0 or more.
double criterion(const std::string& v, const char* keyword) {
  const double x = std::strtod(v.c_str(), nullptr);
  if (!std::isfinite(x) || x < 0) message100(veq::strfmt("%s must be a number of 0 or more!\n", keyword));
  return x;
}

// A real setting; one that is not finite makes the line unusable (code 8).
double finitevalue(const std::string& v) {
  const double x = std::strtod(v.c_str(), nullptr);
  if (!std::isfinite(x)) linefault();
  return x;
}

// "n" optionally followed by ",Y" or ",N": the policy at the iteration limit.
int limitwithpolicy(const std::string& v, const char* keyword) {
  size_t comma = v.find(',');
  if (comma != std::string::npos && comma + 1 < v.size()) {
    char c = up(v[comma + 1]);
    if (c == 'N') settings.numitpolicy = 0;
    else if (c == 'Y') settings.numitpolicy = 1;
  }
  return iterationcount(v, keyword);
}

// Iterations after "Y,": the value's third character on.
// The count of a keyword's value: a whole number in lo..hi, else the run ends with code 100.
int usercount(const std::string& text, const char* keyword, const char* what, int lo, int hi) {
  int v = 0;
  if (!veq::wholecount(text, lo, hi, v))
    message100(veq::strfmt("\n%s the number of %s must be a whole number from %d to %d, not \"%s\".\n", keyword,
                           what, lo, hi, text.c_str()));
  return v;
}

void yescount(const std::string& v, int& flag, int& count, int flagvalue, const char* keyword) {
  if (first(v) != 'Y') return;
  flag = flagvalue;
  if (v.size() > 1 && v[1] == ',') count = usercount(v.substr(2), keyword, "iterations", 0, veq::kMaxUserIterations);
}

void nonlin(const std::string& v) {
  given.hadnonlin = 1;
  if (first(v) == 'N' && (v.size() < 2 || up(v[1]) != 'I')) return;
  if (startsci(v, "BINOMIAL", 8) || startsci(v, "BERNOULLI", 9)) {
    flags.nonlinkind = 1;
  } else if (startsci(v, "POISSON", 7)) {
    flags.nonlinkind = 2;
  } else if (startsci(v, "MULTINOMIAL", 11)) {
    flags.nonlinkind = 3;
  } else if (startsci(v, "ORDINAL", 7)) {
    flags.nonlinkind = 3;
    flags.catkind = 1;
  } else if (startsci(v, "QORVA", 5)) {
    flags.nonlinkind = 3;
    flags.catkind = 2;
  } else {
    std::printf("Incorrect non-linear type: %s\n", v.c_str());
    fatalexit(veq::kExitMessage);
  }
  size_t comma = v.find(',');
  if (flags.nonlinkind == 3) {
    if (given.hadlevel1 || given.hadlevel2 || given.hadresfil1 || given.hadresfil2)
      message100("Nonlin:ordinal/multinomial must be specified before model or residual file\n");
    int c = comma == std::string::npos ? 0 : std::atoi(v.c_str() + comma + 1);
    // Fewer than two categories leave no equation set (or a negative number of thresholds).
    if (comma == std::string::npos || comma + 1 >= v.size() || c < 2)
      message100("For multinomial/ordinal, you must specify the number of categories\n");
    flags.ncategories = c;
    // Threshold names would collide from 1000 categories on (THOLD1000 reads as THOLD100).
    if (c > 999) message100("At most 999 categories can be analysed\n");
    if (flags.catkind != 0) {
      int nthold = flags.catkind == 1 ? c - 2 : c - 3;
      if (nthold < 0) nthold = 0;
      checkthold();
      varnames.l1names.resize(static_cast<size_t>(counts.n1) + 1);
      for (int k = 0; k < nthold; ++k) {
        int num = k + 2;
        std::string nm = num < 10 ? veq::strfmt("THOLD%1d      ", num) : veq::strfmt("THOLD%2d     ", num);
        varnames.l1names.push_back(veq::makename(nm, 8));
      }
      mc.n1p = counts.n1 + 1 + nthold;
      mc.neqsets = 1;
    } else {
      mc.n1p = counts.n1 + 1;
      mc.neqsets = c - 1;
    }
    sizemodelarrays();
    return;
  }
  if (comma != std::string::npos && comma + 1 < v.size()) {
    std::string name = v.substr(comma + 1);
    int t = lookup(name, varnames.l1names, 1, counts.n1, "nlcntvar");
    flags.trialsvar = t;
    flags.trialsflag = 1;
    mia.l1use[t] = t;
  }
}

void level1(const std::string& line, const std::string& v) {
  ps.curset += 1;
  if (ps.curset >= mc.neqsets) message100("You have too many sets of equations!\n");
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
  if (!pv.pvrun || pv.pvindex == 0) mia.outcomename = varnames.l1names[o];
  mia.l1sel[off + o] = -1;
  mia.l1use[off + o] = o;
  std::vector<std::string> terms = splitlist(v.substr(eq + 1), '+');
  size_t t0 = 0;
  int q = 0;
  if (!terms.empty() && startsci(terms[0], "INTRCPT", 7)) {
    mia.l1sel[off] = 1;
    given.hadlevel2 += readlevelline(set, q, 0, ps.fp);
    ++q;
    t0 = 1;
  } else {
    if (flags.nonlinkind == 3 && flags.catkind != 0)
      message100("Level-1 intercept must be specified in ordinal runs!\n");
    flags.nointercept1 = 1;
    mia.l1sel[off] = 0;
  }
  int prev = 0;
  int nthold = 0;
  // Where each term starts in the line (7: after "LEVEL1:").
  size_t termat = 7 + eq + 1;
  for (size_t t = 0; t < t0; ++t) termat += terms[t].size() + 1;
  for (size_t t = t0; t < terms.size(); termat += terms[t].size() + 1, ++t) {
    const std::string& term = terms[t];
    if (startsci(term, "RANDOM", 6)) continue;
    if (startsci(term, "THOLD", 5)) {
      ++nthold;
      if (flags.nonlinkind == 3 && flags.catkind != 0 && nthold > flags.ncategories - 2) {
        std::printf("You have specified more than %d thresholds in the command file!\n", flags.ncategories - 2);
        fatalexit(veq::kExitMessage);
      }
    }
    size_t comma = term.find(',');
    std::string name = term.substr(0, comma);
    int s = lookup(name, varnames.l1names, 1, l1last(), "level1");
    if (s < prev) fatalexit(veq::kExitL1Order);
    prev = s;
    mia.l1sel[off + s] = 1;
    mia.l1use[off + s] = s;
    if (comma != std::string::npos) {
      char opt = comma + 1 < term.size() ? term[comma + 1] : '\0';
      if (opt == '1') mia.l1centre[off + s] = 1;
      else if (opt == '2') mia.l1centre[off + s] = 2;
      else {
        std::printf("Problem at this point: %s\n", line.c_str() + termat + comma);
        std::printf("invalid option on level-1 variable, %c\n", opt);
      }
    }
    given.hadlevel2 += readlevelline(set, q, s, ps.fp);
    ++q;
  }
  ps.setcoefs = q;
}

void gammaline(const std::string& line) {
  if (!given.hadlevel1 || !given.hadlevel2) message100("Gammas must be specified after complete model\n");
  given.hadgamma = 1;
  settings.mvhypoth = 1;
  int k = std::atoi(line.c_str() + 5);
  if (k < 1 || k > 128) return;
  const size_t ng = static_cast<size_t>(mc.ngammas);
  if (!settings.contrastsset) {
    settings.contrasts.clear();
    settings.contrastsset = 1;
  }
  // The row joins the end of hypothesis k's rows, so that the rows stay grouped by hypothesis
  // whatever the order of the GAMMA lines.
  size_t rows = 0;
  for (int t = 0; t < k; ++t) rows += static_cast<size_t>(settings.ncontrasts[t]);
  size_t base = rows * ng;
  settings.contrasts.insert(settings.contrasts.begin() + static_cast<std::ptrdiff_t>(std::min(base, settings.contrasts.size())), ng, 0.0);
  settings.ncontrasts[k - 1] += 1;
  size_t colon = line.find(':');
  std::vector<std::string> vals = splitlist(line.substr(colon + 1), ',');
  for (size_t i = 0; i < vals.size() && i < ng; ++i) settings.contrasts[base + i] = std::atof(vals[i].c_str());
}

void constrain(const std::string& line) {
  std::string v = line.size() > 10 ? line.substr(10) : std::string();
  if (first(v) == 'Y') return;
  given.hadconstrain = 1;
  if (first(v) == 'N') return;
  if (!given.hadlevel1 || !given.hadlevel2) message100("Constraints must be specified after complete model\n");
  cons.nconstrained = 1;
  cons.constraincode.assign(static_cast<size_t>(mc.ngammas), 0);
  std::vector<std::string> vals = splitlist(v, ',');
  for (size_t i = 0; i < vals.size() && i < cons.constraincode.size(); ++i) {
    // A code names a gamma (1..ngammas) or none (0); anything else would drop or loop over gammas.
    long code = std::strtol(vals[i].c_str(), nullptr, 10);
    if (code < 0 || code > mc.ngammas) linefault();
    cons.constraincode[i] = static_cast<int>(code);
  }
}

void lvr(const std::string& v) {
  given.hadlvr = 1;
  if (first(v) == 'N') return;
  if (!given.hadlevel1 || !given.hadlevel2) message100("lvr must be specified after complete model\n");
  int nr = 0;
  for (int q = 0; q < ps.setcoefs; ++q)
    if (mia.fixedcoef[rowoff(ps.curset < 0 ? 0 : ps.curset, q)] == 0) ++nr;
  if (nr <= 0) message100("There is no tau, so lvr cannot be used!\n");
  settings.lvrroles.assign(static_cast<size_t>(nr), 0);
  bool any = false;
  for (int i = 0; i < nr; ++i) {
    size_t at = static_cast<size_t>(2 * i);
    // A list with fewer letters than random coefficients is refused like a wrong letter.
    char c = at < v.size() ? up(v[at]) : '\0';
    int role = c == 'I' ? 0 : c == 'O' ? 1 : c == 'P' ? 2 : -1;
    if (role < 0) {
      std::printf("lvr must be specifed as o, p or i");
      fatalexit(veq::kExitCmdFile, at < v.size() ? v.substr(at) : v);
    }
    settings.lvrroles[i] = role;
    any = any || role > 0;
  }
  if (any) settings.lvrflag = 1;
  else settings.lvrroles.clear();
}

void resfil1(const std::string& v) {
  if (vkmdm()) {
    std::printf("\n%s cannot make vknown level-1 residual files.\n", "VEQ2");
    fatalexit(veq::kExitMessage);
  }
  given.hadresfil1 = 1;
  if (first(v) == 'N') return;
  settings.resfil1 = 1;
  if (v.size() < 2 || v[1] != '/') return;
  std::string rest = v.substr(2);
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

void resfil2(const std::string& v) {
  given.hadresfil2 = 1;
  if (first(v) == 'N') return;
  settings.resfil2 = 1;
  if (v.size() < 3 || v[1] != '/') return;
  for (const std::string& n : splitlist(v.substr(2), ',')) {
    int s = lookup(n, varnames.l2names, 0, counts.n2, "resfil2");
    mia.l2resuse[s] = s;
  }
}

void weightvar(const std::string& v, int& target, const std::vector<VarName13>& list, int hi, const char* item) {
  if (startsci(v, "NONE", 4)) return;
  target = lookup(v.substr(0, v.find(',')), list, 1, hi, item);
}

void dokeyword(const Keyword& kw, const std::string& line) {
  const size_t klen = std::strlen(kw.word);
  std::string v = line.size() > klen ? line.substr(klen) : std::string();
  RunSettings& s = settings;
  switch (kw.id) {
    case kAccel:
      s.accel = std::atoi(v.c_str());
      ps.accelgiven = true;
      break;
    case kSpatcorrtype: s.spatcorrtype = std::atoi(v.c_str()); break;
    case kTaylor: {
      size_t comma = v.find(',');
      if (comma != std::string::npos) s.taylorn = std::atoi(v.c_str() + comma + 1);
      s.taylor = std::atoi(v.c_str());
      if (s.taylor != 2 && s.taylor != 4) message100("taylor must be set to 2 or 4!\n");
      break;
    }
    case kNumit:
      s.microit = limitwithpolicy(v, "numit");
      if (s.microit <= 0) message100("numit must be greater than 0!\n");
      given.hadnumit = 1;
      ps.numitgiven = true;
      break;
    case kFulloutput:
      if (first(v) == 'N') s.fulloutput = 0;
      else if (first(v) == 'Y') s.fulloutput = 1;
      break;
    case kDiagtau:
      if (first(v) == 'N') s.diagtau = 0;
      else if (first(v) == 'Y') s.diagtau = 1;
      break;
    case kDospatial:
      if (first(v) == 'N') s.dospatial = 0;
      else if (first(v) == 'Y') s.dospatial = 1;
      if (!mdmflags.spatialflag) s.dospatial = 0;
      break;
    case kPrintvc:
      if (first(v) == 'Y') s.printvc = 1;
      else if (first(v) == 'A') s.printvc = 2;
      break;
    case kGraphgammas:
      s.graphname = v;
      s.graphgammas = 1;
      break;
    case kMacroit:
      s.macroit = limitwithpolicy(v, "macroit");
      if (s.macroit < 0) message100("macroit must not be negative!\n");
      break;
    case kMicroit:
      s.microit = iterationcount(v, "microit");
      if (s.microit <= 0) message100("microit must be greater than 0!\n");
      given.hadnumit = 1;
      break;
    case kNonlin: nonlin(v); break;
    case kL1deletion:
      given.hadl1deletion = 1;
      if (startsci(v, "NONE", 4)) break;
      for (const std::string& n : splitlist(v, ',')) {
        int slot = lookup(n, varnames.l1names, 1, counts.n1, "level1deletion");
        mia.l1delbasis[slot - 1] = 2;
      }
      break;
    case kPopavit:
      if (first(v) == 'N') break;
      s.popavit = first(v) == 'Y' ? 1 : std::atoi(v.c_str());
      break;
    case kHeterol1var:
      given.hadheterol1var = 1;
      if (v.size() == 1 && first(v) == 'N') break;
      if (!given.hadlevel1) message100("heterol1var must be specified after level-1 model\n");
      flags.hetl1vars.clear();
      for (const std::string& n : splitlist(v, ',')) {
        const int slot = lookup(n, varnames.l1names, 0, counts.n1, "heterol1var");
        // The variance model log(v_i) = alpha_0 + alpha_1 c_1i + ... has its own intercept.
        if (slot == 0)
          message100("INTRCPT1 cannot be a predictor of the level-1 variance: the variance model has its own "
                     "intercept\n");
        flags.hetl1vars.push_back(slot);
      }
      flags.nhetl1vars = static_cast<int>(flags.hetl1vars.size());
      break;
    case kPlausvals: {
      given.hadplausvals = 1;
      if (v.size() == 1 && first(v) == 'N') break;
      if (!given.hadlevel1) message100("plausvals must be specified after level-1 model\n");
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
      break;
    }
    case kLvr: lvr(v); break;
    case kLev1ols:
      s.lev1ols = std::atoi(v.c_str());
      given.hadlev1ols = 1;
      break;
    case kNobase: given.hadnobase = 1; break;
    case kLaplace6: yescount(v, s.laplace6flag, s.laplace6it, 1, "LAPLACE6:"); break;
    case kLaplace8: yescount(v, s.laplace8flag, s.laplace8it, 1, "LAPLACE8:"); break;
    case kLaplace: yescount(v, s.emlaplaceorder, s.emlaplaceit, 2, "LAPLACE:"); break;
    case kEmlaplace: {
      size_t colon = line.find(':');
      std::string digits = line.substr(9, colon - 9);
      std::string val = line.substr(colon + 1);
      if (first(val) == 'N') break;
      if (digits.empty()) s.emlaplaceorder = 2;
      if (first(val) == 'Y') {
        if (!digits.empty()) s.emlaplaceorder = std::atoi(digits.c_str());
        if (val.size() > 1 && val[1] == ',')
          s.emlaplaceit = usercount(val.substr(2), line.substr(0, colon + 1).c_str(), "iterations", 0,
                                    veq::kMaxUserIterations);
      }
      break;
    }
    case kForceuv:
      if (first(v) == 'Y') s.forceuvlaplace = 1;
      break;
    case kAgqderiv: s.agqderivlevel = std::atoi(v.c_str()); break;
    case kAgq: {
      given.hadagq = 1;
      if (v.size() < 2 || first(v) != 'Y' || v[1] != ',') break;
      size_t c2 = v.find(',', 2);
      if (c2 == std::string::npos || c2 + 1 >= v.size())
        message100("\nMaximum number of iterations and quadrature points must be specified.\n");
      s.agqmaxit = usercount(v.substr(2, c2 - 2), "AGQ:", "iterations", 0, veq::kMaxUserIterations);
      s.agqpoints = usercount(v.substr(c2 + 1), "AGQ:", "quadrature points", 1, veq::kMaxGauherPoints);
      break;
    }
    case kMlf:
      if (first(v) == 'Y') s.fullml = 1;
      else if (first(v) == 'N') s.fullml = 0;
      break;
    case kHomvar:
      if (first(v) == 'Y') s.homvartest = 1;
      given.hadhomvar = 1;
      break;
    case kFixsigma2:
      given.hadfixsigma2 = 1;
      if (first(v) != 'N') s.fixsigma2 = finitevalue(v);
      break;
    case kStopval:
      s.stopmicro = criterion(v, "stopval");
      ps.stopvalgiven = true;
      break;
    case kStopmicro:
      s.stopmicro = criterion(v, "stopmicro");
      ps.stopmicrogiven = true;
      break;
    case kStopmacro: s.stopmacro = criterion(v, "stopmacro"); break;
    case kStartvals: {
      size_t w = v.find("/writeonly");
      s.startvalsname = v.substr(0, w);
      break;
    }
    case kGamma: gammaline(line); break;
    case kConstrain: constrain(line); break;
    case kDeviance: s.deviance = finitevalue(v); break;
    case kDf: s.devdf = std::atoi(v.c_str()); break;
    case kHypoth:
      // Any value settles the hypothesis question: HYPOTH:n (written by every command-file
      // writer) as well as a request for the tests.
      given.hadhypoth = 1;
      break;
    case kTitle:
      s.title = v.substr(0, 63);
      given.hadtitle = 1;
      break;
    case kOutput: {
      size_t b = v.find_first_not_of(' ');
      veq::outname = b == std::string::npos ? std::string() : v.substr(b);
      given.hadoutput = 1;
      break;
    }
    case kL1weight:
      given.hadl1weight = 1;
      weightvar(v, s.lev1weightvar, varnames.l1names, counts.n1, "wgtvar1");
      break;
    case kL2weight:
      given.hadl2weight = 1;
      weightvar(v, s.lev2weightvar, varnames.l2names, counts.n2, "wgtvar2");
      break;
    case kVarknown: weightvar(v, s.vknownvar, varnames.l1names, counts.n1, "autovknown"); break;
    case kFixtau: s.fixtaucode = std::atoi(v.c_str()); break;
    case kLevel1: level1(line, v); break;
    case kResfil1name: s.resfil1name = v; break;
    case kResfil2name:
    case kResfilname: s.resfil2name = v; break;
    case kResfiltype:
      if (startsci(v, "FREEFORMAT", 10)) s.resfiltype = 2;
      else if (startsci(v, "SYSTAT", 6)) s.resfiltype = 3;
      else if (startsci(v, "SAS", 3)) s.resfiltype = 5;
      else if (startsci(v, "SPSS", 4)) s.resfiltype = 6;
      else if (startsci(v, "STATA", 5)) s.resfiltype = 8;
      else message100("Invalid resfiltype.\n");
      break;
    case kResfil1: resfil1(v); break;
    case kResfil2:
    case kResfil: resfil2(v); break;
    case kDebug: s.debuglevel = std::atoi(v.c_str()); break;
  }
}

// The cross-checks after the last line, in their fixed order.
void finalchecks() {
  RunSettings& s = settings;
  setresfilnames();
  const bool nlorhet = flags.nonlinkind != 0 || flags.nhetl1vars != 0;
  const char* label = flags.nhetl1vars ? "heterogeneous variance" : "non-linear";
  if (s.macroit) {
    s.spatmacroit = s.macroit;
    if (pv.pvrun) {
      std::printf("You can not do a combination of %s and plausible values\nat this time.\n", label);
      fatalexit(veq::kExitMessage);
    }
    if (flags.nonlinkind && flags.nhetl1vars)
      message100("You can not do a combination of non-linear and heterogeneous l1 variances\nat this time.\n");
  }
  if (mdmflags.deletenow) given.hadl1deletion = 1;
  if (s.lvrflag || s.laplace6flag || s.laplace8flag || s.dospatial || s.lev1weightvar || s.lev2weightvar ||
      flags.nhetl1vars)
    s.fullml = 1;
  if (s.macroit && !nlorhet) message100("If non-linear iterations desired, the type must be specified\n");
  if (nlorhet && !s.macroit) message100(" macroit must be specified if nonlin or heterol1var are specified.\n");
  if (nlorhet && ps.numitgiven)
    message100(
        " The numit directive should not be used when specifying a non-linear or\n"
        " heterogeneous L1 variance model. Use the microit and macroit keywords.\n");
  if (flags.nonlinkind == 1 && flags.trialsflag) s.forceuvlaplace = 0;
  if (!(flags.nonlinkind == 0 && s.fixsigma2 == 0.0)) s.homvartest = 0;
  if (nlorhet && ps.stopvalgiven) {
    std::printf(" The stopval directive should not be used when specifying a\n %s model.", label);
    message100(" Use the stopmicro and stopmacro keywords.\n");
  }
  if (flags.nonlinkind == 3 && s.agqpoints)
    message100(" The program cannot do adaptive quadrature for multinomial/ordinal runs yet.\n");
  if (flags.nonlinkind == 3 && flags.catkind == 0 && s.lvrflag)
    message100(" The program cannot do latent variable regressions in a multinomial run.\n");
  if (nlorhet && !ps.stopmicrogiven) s.stopmicro = 1.0e-5;
  if (s.laplace6flag || s.laplace8flag) {
    if (!(flags.nonlinkind == 1 && !flags.trialsflag))
      message100("LaPlace iterations may only be done on Bernoulli analyses.");
    s.fixsigma2 = 1.0;
  }
  if (s.agqpoints) {
    s.fixsigma2 = 1.0;
    s.fullml = 1;
  }
  if (s.emlaplaceorder) {
    s.fixsigma2 = 1.0;
    s.fullml = 1;
    if (flags.nonlinkind == 1 && flags.trialsflag) {
      std::printf("\nEM LaPlace iterations cannot be done on Binomial analyses.\n");
      s.emlaplaceorder = 0;
    } else if (flags.nonlinkind == 3) {
      std::printf("\nEM LaPlace iterations cannot be done on multinomial/ordinal analyses.\n");
      s.emlaplaceorder = 0;
    } else if (s.lev1weightvar || s.lev2weightvar) {
      std::printf("\nEM LaPlace iterations cannot be done on weighted analyses.\n");
      s.lev1weightvar = 0;
      s.lev2weightvar = 0;
    }
  }
  if (!flags.pqlmodel && flags.trialsflag && flags.trialsvar > 0 && flags.trialsvar < mc.n1p &&
      mia.l1sel[flags.trialsvar] != 0 && (flags.nonlinkind == 1 || flags.nonlinkind == 2)) {
    std::printf("%s", flags.nonlinkind == 1 ? " The binomial count " : " The poisson variable exposure ");
    message100("variable is also used in the model!\n");
  }
  if (s.dospatial) s.graphgammas = 0;
  if (s.vknownvar) s.fixsigma2 = 1.0;
  if (!ps.accelgiven) s.accel = s.fullml == 0 ? 5 : 3;
  if (s.fullml == 0 && s.accel < 3) s.accel = 3;
  else if (s.accel < 1) s.accel = 5;
  if ((s.deviance > veq::missingval) != (s.devdf != 0)) std::printf(" Deviance and df must be specified together\n");
  if (given.hadplausvals)
    for (size_t i = 1; i < pv.pvvars.size(); ++i)
      if (pv.pvvars[i] != pv.pvvars[i - 1] + 1)
        message100("Plausible value variables must be specified in the same order as they\nappear in the mdm file.\n");
}

// Closes the command file however the parse ends.
struct FileCloser {
  ~FileCloser() {
    if (ps.fp) std::fclose(ps.fp);
    ps.fp = nullptr;
  }
};

}  // namespace

void sizemodelarrays() {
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
  mia.l2map.assign(n1p * mc.n2p, -99);
  mia.l2extra.assign(n1p * 12, -99);
  mia.l2centre.assign(n2p, 0);
  mia.l2mult.assign(n2p, 0);
}

void checkthold() { veq::checkthold(varnames.l1names, counts.n1); }

void readextravars(int set, int q, const std::string& list) {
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
    if (k < 12) mia.l2extra[row + k++] = v;
  }
}

int readlevelline(int set, int q, int slot, FILE* fp) {
  std::string line;
  for (;;) {
    if (!readrawline(fp, line)) return 0;
    ps.lineno += 1;
    if (line.empty() || line[0] != '#') break;
  }
  if (!startsci(line, "LEVEL2:", 7)) {
    // Not this coefficient's line: give it back to the main loop.
    std::fseek(fp, ps.lastpos, SEEK_SET);
    ps.lineno = ps.lastline;
    return 0;
  }
  given.hadrandom = 1;
  const std::string outerline = ps.curline;
  ps.curline = line;
  std::string v = line.substr(7);
  size_t eq = v.find('=');
  if (eq == std::string::npos) linefault();
  size_t slash = v.find('/');
  if (slash != std::string::npos) {
    readextravars(set, q, v.substr(slash + 1));
    v.resize(slash);
    if (eq > slash) linefault();
  }
  VarName13 a = veq::makename(v.substr(0, eq), 8);
  VarName13 b = varnames.l1names[slot];
  veq::normname(8, b.c);
  if (strncasecmp(a.c, b.c, 8) != 0) linefault();
  ps.lastpos = std::ftell(fp);
  ps.lastline = ps.lineno;
  const size_t r = rowoff(set, q);
  const size_t row = r * mc.n2p;
  int places = 0;
  bool random = false;
  for (const std::string& term : splitlist(v.substr(eq + 1), '+')) {
    if (startsci(term, "RANDOM", 6)) {
      random = true;
      continue;
    }
    size_t comma = term.find(',');
    int l2 = lookup(term.substr(0, comma), varnames.l2names, 0, counts.n2, "level2");
    // A row holds at most n2p places; more terms can only repeat a variable.
    if (places >= mc.n2p) linefault();
    mia.l2map[row + places++] = l2;
    mc.ngammas += 1;
    if (l2 != 0) {
      mia.l2use[l2] = l2;
      mia.l2resuse[l2] = l2;
    }
    if (comma != std::string::npos) {
      char opt = comma + 1 < term.size() ? term[comma + 1] : '\0';
      if (opt == '2') mia.l2centre[l2] = 2;
      else {
        std::printf("Problem at this point: %s\n", term.c_str() + comma);
        std::printf("invalid option on level-2 variable, %c\n", opt);
      }
    }
  }
  mia.nl2terms[r] = places;
  if (!random) mia.fixedcoef[r] = 1;
  ps.curline = outerline;
  return 1;
}

void readcmdfile() {
  resetrunsettings();
  ps = ParseState{};
  veq::batchignored.clear();
  if (runfiles.cmdname.empty()) return;
  ps.fp = veq::openfile(runfiles.cmdname, "r");
  FileCloser closer;
  std::string line;
  while (readrawline(ps.fp, line)) {
    ps.lineno += 1;
    ps.lastpos = std::ftell(ps.fp);
    ps.lastline = ps.lineno;
    if (line.empty() || line[0] == ' ' || line[0] == '#') continue;
    if (!startsci(line, "TITLE", 5)) {
      size_t colon = line.find(':');
      if (colon == std::string::npos || colon + 1 >= line.size() || line[colon + 1] == ' ') linefault();
    }
    const Keyword* hit = nullptr;
    for (const Keyword& kw : kKeywords) {
      size_t n = kw.cmplen ? static_cast<size_t>(kw.cmplen) : std::strlen(kw.word);
      if (startsci(line, kw.word, n)) {
        hit = &kw;
        break;
      }
    }
    if (!hit) {
      std::printf("Unrecognized control word, ignored: %s\n", line.c_str());
      veq::batchignored.push_back(line);
      veq::hitreturn();
      continue;
    }
    ps.curline = line;
    dokeyword(*hit, line);
  }
  finalchecks();
}

}  // namespace veq2
