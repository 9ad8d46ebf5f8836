// What the readers of the cross-classified programs share (the repeated-measures reader takes some
// of it too): a model line's names, terms and the options after them, the NONLIN: family, the
// iteration keywords and the hypothesis lines.
#pragma once
#include <climits>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/base/varname.h"
#include "common/cmdfile/cmdlines.h"

namespace veq {

// s in upper case.
std::string uppercase(std::string s);
// Slot of name among lo..hi of names (hi cut to the last slot), or -1. A name longer than its
// 12-byte slot is no name of the list (it is never cut into another).
int listslot(const std::vector<VarName13>& names, const std::string& name, int lo, int hi = INT_MAX);

// The "+"-separated terms of a right-hand side, each with the rest of the line from it on.
std::vector<std::pair<std::string, std::string>> plusterms(const std::string& body);
// A term's name and the option character after its first comma (0: none; ' ' for a comma that
// ends the term).
std::pair<std::string, char> splitoption(std::string term);
// A level-1 term's name and its option: the last character when a comma stands before it (0: none).
std::pair<std::string, char> splitlevel1option(std::string term);

// The centring option of a level-2, row, column or cluster term: '2' grand-mean centres the
// variable (centre 2), '1' is refused (code 100); any other is named with fromterm (the text the
// message shows: the line from the term on, or the term from its comma on), and left.
void level2option(char option, int& centre, const std::string& fromterm);
// The centring option of a level-1 predictor: '2' centres it (centre 2), '1' is refused; any
// other ends the run naming it (code 100).
void level1option(char option, int& centre);

// The family code of a NONLIN: value that names one (1 Bernoulli, 2 Poisson): a count or
// exposure variable after a comma is refused, another word named, both ending the run (code 100).
int nonlinfamilycode(const std::string& v);

// NUMIT: as iterationswithpolicy reads it, at least 1; MACROIT: the same, at least 0; MICROIT:
// as iterationcount reads it, at least 1. Else "<keyword> must be greater than 0!" (or "... must
// not be negative!") and code 100.
int numitsetting(const std::string& v, const CmdKeyword& e, int& policy);
int macroitsetting(const std::string& v, const CmdKeyword& e, int& policy);
int microitsetting(const std::string& v, const CmdKeyword& e);

// A Y or N value: 1 or 0 into setting; anything else leaves it.
void yesnosetting(const std::string& v, int& setting);

// The settings that the readers of VEQZUK and ZUK3 take alike, bound to the program's own fields.
struct CrossSettings {
  int& accel;
  int& numit;       // NUMIT: and MICROIT:
  int& numitlines;  // lines of either
  int& macroit;
  int& policy;      // at the iteration limit (NUMIT:, MACROIT:)
  double& stopval;  // STOPVAL: and STOPMICRO:
  double& stopmacro;
  std::string& startvals;
  double& deviance;
  int& df;
  std::string& title;
  int& titlelines;
  int& fulloutput;
  int& hypothlines;  // HYPOTH: lines that say no
  int& debug;
};
// The settings of a program's options and line counters of that shape; its policy and debug
// fields go by names of its own.
template <class Options, class Counters>
CrossSettings crosssettingsof(Options& o, Counters& c, int& policy, int& debug) {
  return {.accel = o.accel,
          .numit = o.numit,
          .numitlines = c.numit,
          .macroit = o.macroit,
          .policy = policy,
          .stopval = o.stopval,
          .stopmacro = o.stopmacro,
          .startvals = o.startvalsname,
          .deviance = o.deviance,
          .df = o.df,
          .title = o.title,
          .titlelines = c.title,
          .fulloutput = o.fulloutput,
          .hypothlines = c.hypoth,
          .debug = debug};
}
// The setting of a line that matched e (value v, line linecount) into s when e is one of those
// keywords (true); false for any other.
bool readcrosssetting(const CmdKeyword& e, const std::string& v, int linecount, const CrossSettings& s);

// The number of a hypothesis line, text read as a whole number: 0 when it is outside 1..most,
// which is said on the console (only those hypotheses are tested).
int hypothesisnumber(const std::string& text, int most);
// The hypothesis of a GAMMA<k>: or MGLHTEST<k>: line, k read from keylen up to the colon (12
// characters at most): 0 when its values are a word saying no, or k is outside 1..most
// (hypothesisnumber). counted counts the lines with values.
int hypothesisofline(const std::string& line, size_t keylen, int most, int& counted);
// The contrast row of a hypothesis line: n values from after its colon, each a finite number
// (else line linecount is unusable, code 8); values it lacks are 0, values beyond n are dropped.
std::vector<double> contrastrow(const std::string& line, size_t n, int linecount);

// The residual files' names that are still empty, from their bases (resfil1, resrow, ...) and the
// package of resfiltype: free format .dat, SYSTAT .CMD with the base in upper case, SAS .sas, SPSS
// .sav, Stata .dta; another kind leaves them.
void defaultresnames(int resfiltype, std::span<std::string* const> names, std::span<const char* const> bases);

}  // namespace veq
