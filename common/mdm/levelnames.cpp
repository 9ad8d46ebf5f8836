/*
 * Sets up the per-level name lists with the intercept in slot 0, and reads single slots back as
 * padded text or as a bare word.
 */
#include "common/mdm/levelnames.h"

#include <cstring>
#include <string>
#include <vector>

namespace veq {

void initnamelists(std::vector<VarName13>* names, int nlevels, const int* nvar, const char* const* intercepts,
                   int level) {
  for (int l = 0; l < nlevels; ++l) {
    if (level >= 0 && l != level) continue;
    names[l].assign(static_cast<size_t>(nvar[l]) + 1, blankname);
    // Twelve bytes are copied whatever the text's length, so each intercept must be padded to 12
    // places.
    std::memcpy(names[l][0].c, intercepts[l], 12);
    names[l][0].c[12] = '\0';
  }
}

std::string slottext(const std::vector<VarName13>& list, int k) {
  if (k < 0 || k >= static_cast<int>(list.size())) return {};
  return std::string(list[static_cast<size_t>(k)].c, 12);
}

std::string slotword(const std::vector<VarName13>& list, int k) {
  std::string s = slottext(list, k);
  const size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  s.erase(0, b);
  // The explicit length 2 makes the zero byte part of the search set.
  const size_t e = s.find_first_of(" \0", 0, 2);
  if (e != std::string::npos) s.resize(e);
  return s;
}

}  // namespace veq
