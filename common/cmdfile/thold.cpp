/*
 * Two checks that end the run with a message when a model does not suit an ordinal run's threshold
 * labels.
 */
#include "common/cmdfile/thold.h"

#include <strings.h>

#include <cstdio>
#include <string>

#include "common/run/fatal.h"

namespace veq {

void checkthold(const std::vector<VarName13>& l1names, int n1) {
  // Slot n1 itself is checked too, and a shorter vector ends the loop early.
  for (int v = 0; v <= n1 && v < static_cast<int>(l1names.size()); ++v)
    if (strncasecmp(leftnamestr(l1names[static_cast<size_t>(v)]).c_str(), "THOLD", 5) == 0) {
      std::printf("Variable names starting with THOLD are reserved for ordinal runs\n");
      fatalexit(kExitMessage);
    }
}

void checkcategories(int c) {
  if (c > 999) {
    std::printf("At most 999 categories can be analysed\n");
    fatalexit(kExitMessage);
  }
}

}  // namespace veq
