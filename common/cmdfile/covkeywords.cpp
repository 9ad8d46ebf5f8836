/*
 * Translates between covariance structure words and their codes, each code being the word's index
 * in kWords, and splits off the names listed after LOGLIN.
 */
#include "common/cmdfile/covkeywords.h"

#include <strings.h>

#include "common/cmdfile/cmdvalues.h"

namespace veq {

namespace {
constexpr const char* kWords[] = {"UNRESTRICTED", "HOMOL1VAR", "HETL1VAR", "LOGLIN", "AUTOREG"};
}

int covstructurecode(const std::string& value) {
  for (int k : {0, 1, 2, 4})
    if (strcasecmp(value.c_str(), kWords[k]) == 0) return k;
  if (startsci(value, "LOGLIN")) return 3;
  return -1;
}

int covstructureprefix(const std::string& value) {
  for (int k : {0, 1, 2, 4, 3})
    if (startsci(value, kWords[k])) return k;
  return -1;
}

const char* covstructureword(int code) { return code >= 0 && code <= 4 ? kWords[code] : nullptr; }

// The first six characters are not checked here. "LOGLIN/a,,b" gives a and b; "LOGLIN/" gives true
// with no names.
bool loglinnames(const std::string& value, std::vector<std::string>& names) {
  names.clear();
  if (value.size() < 7 || value[6] != '/') return false;
  for (const std::string& n : splitlist(value.substr(7), ','))
    if (!n.empty()) names.push_back(n);
  return true;
}

}  // namespace veq
