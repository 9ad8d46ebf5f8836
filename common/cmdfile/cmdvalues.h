// The values after a keyword's colon, as every program's command-file reader takes them:
// letters, names and lists, counts and criteria, the kinds that several programs share. A value
// that cannot be used ends the run with the message the programs give for it.
#pragma once
#include <string>
#include <vector>

#include "common/stats/family.h"

namespace veq {

// The first character of v in upper case; '\0' for an empty value.
char firstupper(const std::string& v);
// Whether s begins with word (any case).
bool startsci(const std::string& s, const char* word);
// The items of a list separated by sep; an empty value is one empty item.
std::vector<std::string> splitlist(const std::string& v, char sep);
// Cuts word (and a "+" before it) off the end of a model line's right-hand side body; true when
// it was there (RANDOMB, RANDOMC, RANDOMD of the cross-classified programs).
bool cutlastword(std::string& body, const char* word);
// The leading whole number of s as strtol reads it, kept inside the range of an int.
int cmdint(const std::string& s);
// out = the whole of text as a number (blanks around it allowed); false when text is empty,
// holds anything after the number or the number is not finite (nan, inf, beyond a double).
bool wholenumber(const std::string& text, double& out);
// v without the blanks it begins with (the OUTPUT: value).
std::string leadingblanksdropped(const std::string& v);

// Prints text and ends the run with code 100.
[[noreturn]] void cmdrefuse(const std::string& text);
// "Nonlin:ordinal/multinomial must be specified before model or residual file" (the keyword
// named by the word of nonlin, its first letter in upper case), then code 100: a category outcome
// named after the lines it changes.
[[noreturn]] void categoriesaftermodel(const char* nonlin);
// A multinomial model of ncat categories has one set of equations (one level-1 line) per category
// but the last. A file that gave some of them but fewer than ncat - 1 ends the run with "You have
// too few sets of equations!", the number of level-1 lines (named by level1, the keyword's word)
// needed and code 100: no set is left to a guess. A file that gave none leaves the model to the
// dialogue.
void refusefewersets(int sets, int ncat, const char* level1);
// An ordinal model of ncat categories needs its ncat - 2 thresholds (THOLD2 ...) on its level-1
// line: each equation but the first adds its own, and without them the equations coincide and
// the category weight matrix is singular. With fewer, "You have specified fewer than %d thresholds
// in the command file!", the names needed and code 100.
void refusefewerthresholds(int thresholds, int ncat, const char* level1);
// "Batch file <item> specification invalid", then code 9 with what (the name that was not found).
[[noreturn]] void invalidname(const char* item, const std::string& what);

// "n" optionally followed by ",Y" (go on at the iteration limit: policy 1) or ",N" (stop:
// policy 0), the letter in any case; a bare comma leaves policy as it is. n must be a whole
// number and nothing else may follow the comma ("<keyword> must be a whole number, optionally
// followed by ,Y or ,N, not "v"!" and code 100); n above kMaxIterations: "<keyword> must be at
// most ...!" and code 100; n below the range of an int reads as its smallest value (the caller
// refuses it as too small). Returns n.
int iterationswithpolicy(const std::string& v, const char* keyword, int& policy);
// A count of iterations read as iterationswithpolicy reads it; a policy letter is taken and
// has no effect (MICROIT:).
int iterationcount(const std::string& v, const char* keyword);
// A convergence criterion: a number of 0 or more and nothing after it, else "<keyword> must be
// a number of 0 or more!" and code 100.
double criterion(const std::string& v, const char* keyword);
// A real setting: a finite number and nothing after it, else line linecount is unusable (code 8).
double finitevalue(const std::string& v, int linecount);
// Whether v is a word beginning with N (any case) that says "no": not "nan", which is a number.
bool noword(const std::string& v);
// Largest level-1 variance FIXSIGMA2: holds: the engines scale sums of squares by it, and a
// larger one leaves them without finite starting values or likelihood.
inline constexpr double kMaxFixedSigma2 = 1e100;
// The level-1 variance of the keyword (FIXSIGMA2:, 0: estimated): finitevalue of v, then from 0
// to kMaxFixedSigma2, else "<keyword> must be a number from 0 to 1e+100!" and code 100.
double fixedsigma2(const std::string& v, int linecount, const char* keyword);
// FIXSIGMA2: as most programs read it: a word beginning with N leaves sigma2 as it is (false),
// any other value is fixedsigma2 into x (true).
bool fixsigma2value(const std::string& v, int linecount, double& x, const char* keyword);
// The count of a keyword's value: a whole number in lo..hi, else "<keyword> the number of <what>
// must be a whole number from lo to hi, not ..." and code 100.
int usercount(const std::string& text, const char* keyword, const char* what, int lo, int hi);

// A whole-number setting of a keyword (ACCEL:, LEV1OLS:, HETIT:, SPATCORRTYPE:): text as
// wholecount reads it, from lo to hi, else "<keyword> must be a whole number from lo to hi, not
// "text"!" and code 100.
int wholesetting(const std::string& text, const char* keyword, int lo, int hi);
// Largest acceleration interval and count of printed level-1 OLS units a command file takes.
inline constexpr int kMaxSettingCount = 100000000;
// FISHERTYPE: the whole value 0, 1 or 2, else "Invalid type of Fisher acceleration." and code 100.
int fishertypevalue(const std::string& v);

// The keyword's value Y,iterations,points (AGQ:). Any other value than one beginning "Y," leaves
// maxit and points as they are (false). checkitem, when given, sees both numbers before they are
// read; the messages name keyword.
bool agqvalue(const std::string& v, int& maxit, int& points, const char* keyword,
              void (*checkitem)(const std::string&) = nullptr);

// The kind of a non-linear analysis named by v (BERNOULLI, BINOMIAL, POISSON, MULTINOMIAL,
// ORDINAL, and QORVA where the program has it): kind 1 binomial, 2 Poisson, 3 categories with
// cat 0 multinomial, 1 ordinal, 2 QORVA. Another word: "Incorrect non-linear type: ..." and
// code 100.
struct NonlinType {
  int kind = 0;
  int cat = 0;
};
NonlinType nonlintype(const std::string& v, bool withqorva);
// The family NONLIN: names where the program takes a whole word only, in any case: BINOMIAL or
// BERNOULLI, POISSON; normal for another word (the caller refuses it in its own words).
FamilyKind nonlinword(const std::string& v);

// The code of the residual-file package named by v (FREEFORMAT 2, SYSTAT 3, SAS 5, SPSS 6,
// STATA 8; FREEFORMAT only where freeformat holds); another name: "Invalid resfiltype." and
// code 100.
int resfiltypecode(const std::string& v, bool freeformat = true);

// The role of random coefficient i in an LVR value ("o,p,i"): the letter at 2*i, o outcome (1),
// p predictor (2), i ignore (0); -1 for any other letter or none.
int lvrrole(const std::string& v, int i);
// "lvr must be specifed as o, p or i", then code 8 with rest (the value from the bad letter on).
[[noreturn]] void badlvrrole(const std::string& rest);

}  // namespace veq
