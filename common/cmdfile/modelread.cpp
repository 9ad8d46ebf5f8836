/*
 * Turns the text of model, option and hypothesis lines into names, codes and settings. A
 * right-hand side is cut by plusterms, each term by one of the two option splitters, and the name
 * and option character that result suit listslot and the centring functions. readcrosssetting
 * dispatches on the matched keyword and writes through the references in CrossSettings, so the
 * caller's own fields change directly. Nothing is kept here between calls. Bad input is either
 * refused, which ends the run, or reported on the console and passed over.
 */
#include "common/cmdfile/modelread.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "common/cmdfile/cmdkeys.h"
#include "common/cmdfile/cmdvalues.h"
#include "common/io/names.h"
#include "common/run/fatal.h"

namespace veq {

std::string uppercase(std::string s) {
  // toupper is undefined for negative values other than EOF, so a character above 127 has to pass
  // through unsigned char first.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

int listslot(const std::vector<VarName13>& names, const std::string& name, int lo, int hi) {
  constexpr size_t kItemMax = 12;
  if (name.empty() || name.size() > kItemMax) return -1;
  // The default hi of INT_MAX is cut here to the last slot; for an empty list that gives -1, which
  // the next line turns into "not found".
  if (hi >= static_cast<int>(names.size())) hi = static_cast<int>(names.size()) - 1;
  if (hi < 0) return -1;
  VarName13 slot = blankname;
  std::memcpy(slot.c, name.data(), name.size());
  // The search is given only the upper bound, so a match below lo is turned into -1 afterwards.
  const int v = findname(slot, names.data(), hi);
  return v >= lo ? v : -1;
}

std::vector<std::pair<std::string, std::string>> plusterms(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  // The test is <= so that an empty body, or one ending in "+", still yields an empty last term.
  // "A+B" gives ("A", "A+B") and ("B", "B").
  while (at <= body.size()) {
    size_t end = body.find('+', at);
    if (end == std::string::npos) end = body.size();
    out.emplace_back(body.substr(at, end - at), body.substr(at));
    at = end + 1;
  }
  return out;
}

std::pair<std::string, char> splitoption(std::string term) {
  char option = 0;
  const size_t comma = term.find(',');
  if (comma != std::string::npos) {
    option = comma + 1 < term.size() ? term[comma + 1] : ' ';
    term.resize(comma);
  }
  return {term, option};
}

std::pair<std::string, char> splitlevel1option(std::string term) {
  char option = 0;
  // Only a comma in the last place but one counts: "X,2" gives X and '2', while "X,12" stays whole
  // as the name.
  if (term.size() >= 2 && term[term.size() - 2] == ',') {
    option = term.back();
    term.resize(term.size() - 2);
  }
  return {term, option};
}

void level2option(char option, int& centre, const std::string& fromterm) {
  if (option == 0) return;
  if (option == '1') cmdrefuse("Variables cannot be group centered yet.\n");
  if (option == '2') {
    centre = 2;
    return;
  }
  std::printf("Problem at this point: %s\n", fromterm.c_str());
  std::printf("invalid option on level-2 variable, %c\n", option);
}

void level1option(char option, int& centre) {
  if (option == 0) return;
  if (option == '1') cmdrefuse("Variables cannot be group centered yet.\n");
  if (option != '2') {
    std::printf("invalid option on level-1 variable, %c\n", option);
    fatalexit(kExitMessage);
  }
  centre = 2;
}

int nonlinfamilycode(const std::string& v) {
  // Tested before the word is looked up, so that a value with a comma gets this message and not
  // the one for an incorrect type.
  if (v.find(',') != std::string::npos) cmdrefuse("Sorry,  counts/exposure isn't working yet.\n");
  const FamilyKind family = nonlinword(v);
  if (family == FamilyKind::normal) {
    std::printf("Incorrect non-linear type: %s\n", v.c_str());
    fatalexit(kExitMessage);
  }
  return family == FamilyKind::bernoulli ? 1 : 2;
}

int numitsetting(const std::string& v, const CmdKeyword& e, int& policy) {
  const int n = iterationswithpolicy(v, e.word, policy);
  if (n < 1) cmdrefuse(keywordname(e) + " must be greater than 0!\n");
  return n;
}

int macroitsetting(const std::string& v, const CmdKeyword& e, int& policy) {
  const int n = iterationswithpolicy(v, e.word, policy);
  if (n < 0) cmdrefuse(keywordname(e) + " must not be negative!\n");
  return n;
}

int microitsetting(const std::string& v, const CmdKeyword& e) {
  const int n = iterationcount(v, e.word);
  if (n < 1) cmdrefuse(keywordname(e) + " must be greater than 0!\n");
  return n;
}

void yesnosetting(const std::string& v, int& setting) {
  const char c = firstupper(v);
  if (c == 'Y') setting = 1;
  if (c == 'N') setting = 0;
}

bool readcrosssetting(const CmdKeyword& e, const std::string& v, int linecount, const CrossSettings& s) {
  switch (e.key) {
    case CmdKey::accel: s.accel = wholesetting(v, e.word, 0, kMaxSettingCount); return true;
    case CmdKey::numit:
      s.numit = numitsetting(v, e, s.policy);
      s.numitlines += 1;
      return true;
    case CmdKey::macroit: s.macroit = macroitsetting(v, e, s.policy); return true;
    // MICROIT: shares its field and line counter with NUMIT:, so the later of the two lines
    // decides the value.
    case CmdKey::microit:
      s.numit = microitsetting(v, e);
      s.numitlines += 1;
      return true;
    case CmdKey::stopval:
    case CmdKey::stopmicro: s.stopval = criterion(v, e.word); return true;
    case CmdKey::stopmacro: s.stopmacro = criterion(v, e.word); return true;
    // The suffix is found in any case, and upper-casing keeps the length, so the position fits v
    // too: "a.dat/writeonly" is cut at 5 to "a.dat". Without the suffix, find gives npos and the
    // whole value stays.
    case CmdKey::startvals: s.startvals = v.substr(0, uppercase(v).find("/WRITEONLY")); return true;
    case CmdKey::deviance: s.deviance = finitevalue(v, linecount); return true;
    case CmdKey::df: s.df = cmdint(v); return true;
    case CmdKey::title:
      s.titlelines += 1;
      s.title = v.substr(0, 63);
      return true;
    case CmdKey::fulloutput: yesnosetting(v, s.fulloutput); return true;
    case CmdKey::hypoth:
      if (firstupper(v) == 'N') s.hypothlines += 1;
      return true;
    case CmdKey::debug: s.debug = cmdint(v); return true;
    default: return false;
  }
}

int hypothesisnumber(const std::string& text, int most) {
  const int h = cmdint(text);
  if (h >= 1 && h <= most) return h;
  std::printf("Hypothesis %d ignored: hypotheses are numbered from 1 to %d.\n", h, most);
  return 0;
}

int hypothesisofline(const std::string& line, size_t keylen, int most, int& counted) {
  const size_t colon = line.find(':');
  if (noword(line.substr(colon + 1))) return 0;
  // Counted before the number is checked, so a line whose hypothesis is out of range still counts.
  counted += 1;
  // With keylen 5, "GAMMA12:1,0" has its colon at 7, so two characters are read and k is 12.
  return hypothesisnumber(line.substr(keylen, std::min<size_t>(colon - keylen, 12)), most);
}

std::vector<double> contrastrow(const std::string& line, size_t n, int linecount) {
  std::vector<double> row(n, 0.0);
  const std::vector<std::string> values = splitlist(line.substr(line.find(':') + 1), ',');
  // With n = 3, "GAMMA1:1,-1" gives 1, -1, 0. Values past n are not even converted, so a bad one
  // there goes unreported.
  for (size_t i = 0; i < values.size() && i < row.size(); ++i) row[i] = finitevalue(values[i], linecount);
  return row;
}

void defaultresnames(int resfiltype, std::span<std::string* const> names, std::span<const char* const> bases) {
  const char* ext = nullptr;
  switch (resfiltype) {
    case 2: ext = ".dat"; break;
    case 3: ext = ".CMD"; break;
    case 5: ext = ".sas"; break;
    case 6: ext = ".sav"; break;
    case 8: ext = ".dta"; break;
    default: break;
  }
  if (!ext) return;
  for (size_t i = 0; i < names.size() && i < bases.size(); ++i) {
    // A name already set is kept; otherwise base resrow becomes resrow.sav for type 6 and
    // RESROW.CMD for type 3.
    if (!names[i]->empty()) continue;
    // SYSTAT command files carry upper-case names.
    *names[i] = (resfiltype == 3 ? uppercase(bases[i]) : std::string(bases[i])) + ext;
  }
}

}  // namespace veq
