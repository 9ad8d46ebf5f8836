/*
 * Turns settings into keyword lines on a FILE the caller has open. The forms that take a program
 * and a key look up the keyword's text first, then print it themselves or hand it to the form that
 * takes the text. Small helpers turn lists, policies and package codes into the text of a value.
 * No state is kept between calls, so lines stand in the file in the order the caller writes them.
 */
#include "common/cmdfile/cmdwrite.h"

#include <cstdlib>

namespace veq {

void writecmdheader(FILE* fp, const std::string& datasource) {
  std::fprintf(fp, "#This command file was run with %s\n", datasource.c_str());
}

void writekeyline(FILE* fp, const char* key, const std::string& value) {
  std::fprintf(fp, "%s%s\n", key, value.c_str());
}

void writeynline(FILE* fp, const char* key, bool yes) { std::fprintf(fp, "%s%s\n", key, yes ? "Y" : "N"); }

void writenamesline(FILE* fp, const char* key, const std::string& names) {
  std::fprintf(fp, "%s%s\n", key, names.empty() ? "NONE" : names.c_str());
}

// The comma depends on the position, not on the text so far, so an empty name still keeps its
// place. No slots give an empty string, which writenamesline writes as NONE.
std::string joinnames(std::span<const int> slots, const std::function<std::string(int)>& name) {
  std::string s;
  for (size_t i = 0; i < slots.size(); ++i) s += (i ? "," : "") + name(slots[i]);
  return s;
}

// A count of 100 with policy 1 becomes "100,Y"; a policy other than 0 or 1 leaves the bare count.
const char* policysuffix(int policy) { return policy == 0 ? ",N" : policy == 1 ? ",Y" : ""; }

const char* resfiltypename(int code) {
  switch (code) {
    case 2: return "FREEFORMAT";
    case 3: return "SYSTAT";
    case 5: return "SAS";
    case 6: return "SPSS";
    case 8: return "STATA";
    default: return nullptr;
  }
}

// Each role is one letter and one comma, so roles 1, 2, 0 give "O,P,I" and the letter of
// coefficient i stands at 2*i, where lvrrole looks for it.
void writelvrline(FILE* fp, const char* key, bool on, std::span<const int> roles) {
  std::fputs(key, fp);
  if (on) {
    for (size_t i = 0; i < roles.size(); ++i)
      std::fprintf(fp, "%s%s", i ? "," : "", roles[i] == 1 ? "O" : roles[i] == 2 ? "P" : "I");
  } else {
    std::fputs("N", fp);
  }
  std::fputc('\n', fp);
}

namespace {

const char* word(ProgramId p, CmdKey key) { return cmdword(p, key); }

// Both arrays are indexed by the same file number, so their entries must stay in step.
constexpr CmdKey kResfilKeys[5] = {CmdKey::resfil, CmdKey::resfil1, CmdKey::resfil2, CmdKey::resfil3, CmdKey::resfil4};
constexpr CmdKey kResfilNameKeys[5] = {CmdKey::resfilname, CmdKey::resfil1name, CmdKey::resfil2name,
                                       CmdKey::resfil3name, CmdKey::resfil4name};

}  // namespace

void writekeyline(FILE* fp, ProgramId p, CmdKey key, const std::string& value) { writekeyline(fp, word(p, key), value); }

void writeynline(FILE* fp, ProgramId p, CmdKey key, bool yes) { writeynline(fp, word(p, key), yes); }

void writenamesline(FILE* fp, ProgramId p, CmdKey key, const std::string& names) {
  writenamesline(fp, word(p, key), names);
}

// Only the macro count carries the policy suffix.
void writemacrolines(FILE* fp, ProgramId p, double stopmicro, double stopmacro, int macroit, int microit, int policy) {
  std::fprintf(fp, "%s%.10lf\n", word(p, CmdKey::stopmicro), stopmicro);
  std::fprintf(fp, "%s%.10lf\n", word(p, CmdKey::stopmacro), stopmacro);
  std::fprintf(fp, "%s%d%s\n", word(p, CmdKey::macroit), macroit, policysuffix(policy));
  std::fprintf(fp, "%s%d\n", word(p, CmdKey::microit), microit);
}

void writelinearlines(FILE* fp, ProgramId p, int numit, double stopval, int policy) {
  std::fprintf(fp, "%s%d%s\n", word(p, CmdKey::numit), numit, policysuffix(policy));
  std::fprintf(fp, "%s%.10lf\n", word(p, CmdKey::stopval), stopval);
  std::fprintf(fp, "%sn\n", word(p, CmdKey::nonlin));
}

void writeresfiltypeline(FILE* fp, ProgramId p, int code) {
  // An unknown code gives nullptr, which must not reach %s, so the whole line is left out.
  if (const char* kind = resfiltypename(code)) std::fprintf(fp, "%s%s\n", word(p, CmdKey::resfiltype), kind);
}

// which must be 0 to 4, as it indexes the key arrays unchecked. Lists "A,B" and "C" give
// "Y/A,B/C"; an empty list still writes its slash, so later lists keep their position. A name is
// written only when the file is on.
void writeresfillines(FILE* fp, ProgramId p, int which, bool on, const std::vector<std::string>& lists,
                      const std::string& name) {
  const char* key = word(p, kResfilKeys[which]);
  if (!on) {
    std::fprintf(fp, "%sN\n", key);
    return;
  }
  std::fprintf(fp, "%sY", key);
  for (const std::string& l : lists) std::fprintf(fp, "/%s", l.c_str());
  std::fputc('\n', fp);
  if (!name.empty()) std::fprintf(fp, "%s%s\n", word(p, kResfilNameKeys[which]), name.c_str());
}

// For k 2 and the row 1, -0.5 the value part reads "1.0000,-0.5000" after "2:".
void writegammaline(FILE* fp, ProgramId p, int k, std::span<const double> row) {
  // The table's word is the prefix of every hypothesis row: GAMMA<k>:.
  std::fprintf(fp, "%s%d:", word(p, CmdKey::gamma), k);
  for (size_t j = 0; j < row.size(); ++j) std::fprintf(fp, "%s%.4f", j ? "," : "", row[j]);
  std::fputc('\n', fp);
}

void writeconstrainline(FILE* fp, ProgramId p, bool none, std::span<const int> codes) {
  std::fputs(word(p, CmdKey::constrain), fp);
  if (none) {
    std::fputs("N", fp);
  } else {
    // The sign is dropped, so codes 1, -1, 0 are written as "1,1,0".
    for (size_t j = 0; j < codes.size(); ++j) std::fprintf(fp, "%s%d", j ? "," : "", std::abs(codes[j]));
  }
  std::fputc('\n', fp);
}

void writelvrline(FILE* fp, ProgramId p, CmdKey key, bool on, std::span<const int> roles) {
  writelvrline(fp, word(p, key), on, roles);
}

void writefixsigma2line(FILE* fp, ProgramId p, double fixsigma2) {
  // Zero means the variance is estimated, so no line is written.
  if (fixsigma2 != 0.0) std::fprintf(fp, "%s%lf\n", word(p, CmdKey::fixsigma2), fixsigma2);
}

void writedeviancelines(FILE* fp, ProgramId p, double deviance, int df) {
  std::fprintf(fp, "%s%lf\n", word(p, CmdKey::deviance), deviance);
  std::fprintf(fp, "%s%d\n", word(p, CmdKey::df), df);
}

}  // namespace veq
