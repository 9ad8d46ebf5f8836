/*
 * Turns the text after a keyword into a checked value, and in most cases ends the run with a
 * message when the text cannot be used. The readers share a few building blocks: wholenumber for
 * real numbers, wholecount for bounded counts, firstupper and startsci for words. Refusals go
 * through cmdrefuse, which prints its text to stdout first, or straight to fatalexit. The code
 * after a refusal uses the value as good, so neither may return. A few functions report an unfit
 * word through their result instead, as lvrrole does with -1.
 */
#include "common/cmdfile/cmdvalues.h"

#include <strings.h>

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/base/strfmt.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "common/run/usercount.h"
#include "common/stats/distrib.h"

namespace veq {

// An empty value gives '\0', which equals no letter, so callers need no separate test for it.
char firstupper(const std::string& v) {
  return v.empty() ? '\0' : static_cast<char>(std::toupper(static_cast<unsigned char>(v[0])));
}

bool startsci(const std::string& s, const char* word) {
  const size_t n = std::strlen(word);
  return s.size() >= n && strncasecmp(s.c_str(), word, n) == 0;
}

std::vector<std::string> splitlist(const std::string& v, char sep) {
  std::vector<std::string> out;
  size_t at = 0;
  for (;;) {
    const size_t p = v.find(sep, at);
    // The piece after the last separator is stored too: "a,,b" gives three items, the middle one
    // empty, and an empty v gives one empty item.
    out.push_back(v.substr(at, p == std::string::npos ? std::string::npos : p - at));
    if (p == std::string::npos) break;
    at = p + 1;
  }
  return out;
}

// The comparison minds case and looks only at the end of body: with word "R", "G00+R" becomes
// "G00". Without a match body is unchanged.
bool cutlastword(std::string& body, const char* word) {
  const size_t n = std::strlen(word);
  if (body.size() < n || body.compare(body.size() - n, n, word) != 0) return false;
  body.resize(body.size() - n);
  if (!body.empty() && body.back() == '+') body.pop_back();
  return true;
}

int cmdint(const std::string& s) {
  // On overflow strtol returns the nearest limit of long, so the clamping below turns 99999999999
  // into INT_MAX instead of a wrapped number. Text without leading digits gives 0.
  const long v = std::strtol(s.c_str(), nullptr, 10);
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

// Here "whole" means that the entire text is one number, not that it is an integer: 2.5 and 1e3
// pass, "5x" does not. out is written only on success.
bool wholenumber(const std::string& text, double& out) {
  const char* b = text.c_str();
  char* end = nullptr;
  const double x = std::strtod(b, &end);
  if (end == b) return false;
  while (*end == ' ' || *end == '\t') ++end;
  // strtod also accepts "nan" and "inf" and turns 1e999 into infinity; the finite test refuses
  // them.
  if (*end != '\0' || !std::isfinite(x)) return false;
  out = x;
  return true;
}

std::string leadingblanksdropped(const std::string& v) {
  const size_t b = v.find_first_not_of(' ');
  return b == std::string::npos ? std::string() : v.substr(b);
}

void cmdrefuse(const std::string& text) {
  std::fputs(text.c_str(), stdout);
  fatalexit(kExitMessage);
}

void categoriesaftermodel(const char* nonlin) {
  std::string w = nonlin;
  // Starts at 1 so that the first letter keeps its case.
  for (size_t i = 1; i < w.size(); ++i) w[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(w[i])));
  cmdrefuse(w + "ordinal/multinomial must be specified before model or residual file\n");
}

void refusefewersets(int sets, int ncat, const char* level1) {
  // A model of ncat categories needs ncat - 1 sets: with 4 categories 1 or 2 sets are refused and
  // 3 pass. A count of 0 or less passes here without a message.
  if (sets <= 0 || sets >= ncat - 1) return;
  cmdrefuse(strfmt("You have too few sets of equations!\nA multinomial model of %d categories needs %d %s lines.\n", ncat,
                   ncat - 1, level1));
}

void refusefewerthresholds(int thresholds, int ncat, const char* level1) {
  // Thresholds are numbered from THOLD2 to THOLD(ncat - 1), which makes ncat - 2 of them: 4
  // categories need THOLD2 and THOLD3.
  if (thresholds >= ncat - 2) return;
  cmdrefuse(strfmt("You have specified fewer than %d thresholds in the command file!\n"
                   "An ordinal model of %d categories needs %s on its %s line.\n",
                   ncat - 2, ncat, ncat == 3 ? "THOLD2" : strfmt("THOLD2 to THOLD%d", ncat - 1).c_str(), level1));
}

void invalidname(const char* item, const std::string& what) {
  std::printf("Batch file %s specification invalid\n", item);
  fatalexit(kExitNoFile, what);
}

namespace {

// Whether s is an optional sign and digits only (1e308, 5.5 and 5x are not counts).
bool wholedigits(const std::string& s) {
  // i skips one sign; a sign alone or an empty text then leaves no digit and is refused.
  size_t i = s.empty() || (s[0] != '+' && s[0] != '-') ? 0 : 1;
  if (i >= s.size()) return false;
  for (; i < s.size(); ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

}  // namespace

int iterationswithpolicy(const std::string& v, const char* keyword, int& policy) {
  const size_t comma = v.find(',');
  // c is '\0' both without a comma and with nothing after it, so "100," is read as a plain count.
  const char c = comma == std::string::npos ? '\0' : firstupper(v.substr(comma + 1));
  if (!wholedigits(v.substr(0, comma)) || (c != '\0' && c != 'Y' && c != 'N'))
    cmdrefuse(strfmt("%s must be a whole number, optionally followed by ,Y or ,N, not \"%s\"!\n", keyword, v.c_str()));
  // cmdint stops at the comma, so "100,N" gives 100. policy is set only by Y or N; otherwise the
  // caller's value stands.
  const int n = cmdint(v);
  if (n > kMaxIterations) cmdrefuse(strfmt("%s must be at most %d!\n", keyword, kMaxIterations));
  if (c == 'N') policy = 0;
  else if (c == 'Y') policy = 1;
  return n;
}

int iterationcount(const std::string& v, const char* keyword) {
  // A ,Y or ,N is still checked and accepted here, but its meaning is dropped.
  int ignored = 0;
  return iterationswithpolicy(v, keyword, ignored);
}

double criterion(const std::string& v, const char* keyword) {
  double x = 0.0;
  if (!wholenumber(v, x) || x < 0) cmdrefuse(strfmt("%s must be a number of 0 or more!\n", keyword));
  return x;
}

double finitevalue(const std::string& v, int linecount) {
  double x = 0.0;
  if (!wholenumber(v, x)) fatalexit(kExitCmdFile, strfmt("%3d", linecount));
  return x;
}

// "NAN" begins with N but is not taken as a no; fixsigma2value then passes it on to finitevalue,
// which refuses it.
bool noword(const std::string& v) { return firstupper(v) == 'N' && !startsci(v, "NAN"); }

double fixedsigma2(const std::string& v, int linecount, const char* keyword) {
  const double x = finitevalue(v, linecount);
  if (x < 0.0 || x > kMaxFixedSigma2)
    cmdrefuse(strfmt("%s must be a number from 0 to %g!\n", keyword, kMaxFixedSigma2));
  return x;
}

// For a word taken as no, x keeps the caller's value and the result is false.
bool fixsigma2value(const std::string& v, int linecount, double& x, const char* keyword) {
  if (noword(v)) return false;
  x = fixedsigma2(v, linecount, keyword);
  return true;
}


int usercount(const std::string& text, const char* keyword, const char* what, int lo, int hi) {
  int v = 0;
  if (!wholecount(text, lo, hi, v))
    cmdrefuse(strfmt("\n%s the number of %s must be a whole number from %d to %d, not \"%s\".\n", keyword, what, lo,
                     hi, text.c_str()));
  return v;
}

int wholesetting(const std::string& text, const char* keyword, int lo, int hi) {
  int v = 0;
  if (!wholecount(text, lo, hi, v))
    cmdrefuse(strfmt("%s must be a whole number from %d to %d, not \"%s\"!\n", keyword, lo, hi, text.c_str()));
  return v;
}

int fishertypevalue(const std::string& v) {
  // 2.5, 1e999 and 0x10 are not a type, whatever their first character.
  if (v.size() != 1 || v[0] < '0' || v[0] > '2') cmdrefuse("\nInvalid type of Fisher acceleration.\n");
  return v[0] - '0';
}

bool agqvalue(const std::string& v, int& maxit, int& points, const char* keyword,
              void (*checkitem)(const std::string&)) {
  // Anything but a Y directly followed by a comma returns false with maxit and points untouched.
  if (v.size() < 2 || firstupper(v) != 'Y' || v[1] != ',') return false;
  const std::string rest = v.substr(2);
  // The split is at the first comma: "Y,20,7" gives 20 iterations and 7 points, and a further
  // comma would stay in the second item.
  const size_t comma = rest.find(',');
  if (comma == std::string::npos || comma + 1 >= rest.size())
    cmdrefuse("\nMaximum number of iterations and quadrature points must be specified.\n");
  // Both items go to checkitem before either is converted, so a refusal there comes ahead of the
  // one in usercount.
  if (checkitem) {
    checkitem(rest.substr(0, comma));
    checkitem(rest.substr(comma + 1));
  }
  maxit = usercount(rest.substr(0, comma), keyword, "iterations", 0, kMaxUserIterations);
  points = usercount(rest.substr(comma + 1), keyword, "quadrature points", 1, kMaxGauherPoints);
  return true;
}

// Words match by their beginning, in any case. Multinomial, ordinal and QORVA share the first
// number 3 and are told apart by the second; QORVA is refused unless withqorva is set.
NonlinType nonlintype(const std::string& v, bool withqorva) {
  if (startsci(v, "BINOMIAL") || startsci(v, "BERNOULLI")) return {1, 0};
  if (startsci(v, "POISSON")) return {2, 0};
  if (startsci(v, "MULTINOMIAL")) return {3, 0};
  if (startsci(v, "ORDINAL")) return {3, 1};
  if (withqorva && startsci(v, "QORVA")) return {3, 2};
  cmdrefuse(strfmt("Incorrect non-linear type: %s\n", v.c_str()));
}

// Unlike nonlintype this compares the whole word and refuses nothing: whatever it does not know is
// normal.
FamilyKind nonlinword(const std::string& v) {
  if (strcasecmp(v.c_str(), "BINOMIAL") == 0 || strcasecmp(v.c_str(), "BERNOULLI") == 0) return FamilyKind::bernoulli;
  if (strcasecmp(v.c_str(), "POISSON") == 0) return FamilyKind::poisson;
  return FamilyKind::normal;
}

int resfiltypecode(const std::string& v, bool freeformat) {
  static const struct {
    const char* word;
    int code;
  } kinds[] = {{"FREEFORMAT", 2}, {"SYSTAT", 3}, {"SAS", 5}, {"SPSS", 6}, {"STATA", 8}};
  // Without freeformat the entry with code 2 is passed over, so FREEFORMAT is refused like an
  // unknown word.
  for (const auto& k : kinds)
    if ((freeformat || k.code != 2) && startsci(v, k.word)) return k.code;
  cmdrefuse("Invalid resfiltype.\n");
}

int lvrrole(const std::string& v, int i) {
  // Roles stand at every second character, counted from i = 0: in "I,O,P" i = 1 reads index 2, the
  // O, and gives 1. The characters between are not looked at, and a place past the end gives -1.
  const size_t at = static_cast<size_t>(2 * i);
  const char c = at < v.size() ? static_cast<char>(std::toupper(static_cast<unsigned char>(v[at]))) : '\0';
  return c == 'I' ? 0 : c == 'O' ? 1 : c == 'P' ? 2 : -1;
}

void badlvrrole(const std::string& rest) {
  std::printf("lvr must be specifed as o, p or i");
  fatalexit(kExitCmdFile, rest);
}

}  // namespace veq
