/*
 * Puts the raw-data dialogue's questions on the console, repeating each until an answer is usable
 * or kMaxAnswers tries are spent, which ends the run through fatalexit. buildform() carries the
 * three question functions as callbacks, so rawdatadialog only has to pass that form to the shared
 * dialogue.
 */
#include "zuk2/mdm/rawdialog.h"

#include <cstdlib>
#include <string>

#include "common/mdm/crossbuild.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"
#include "zuk2/mdm/template.h"
#include "zuk2/model/exitcodes.h"

namespace zuk2 {

using namespace veq;

// The questions take only an answer that reads whole as what is asked; ten answers, then code 14.
long askwhole(const char* prompt, long lo, long hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a)) continue;
    char* end = nullptr;
    const long v = std::strtol(a.c_str(), &end, 10);
    // When no number can be read, end stays at the start; without that test strtol's 0 would pass
    // wherever lo <= 0 <= hi.
    if (end != a.c_str() && v >= lo && v <= hi) return v;
  }
  fatalexit(kExitNoResponse);
}

int askyn(const char* prompt) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a) || a.empty()) continue;
    if (a[0] == 'y' || a[0] == 'Y') return 1;
    if (a[0] == 'n' || a[0] == 'N') return 0;
  }
  fatalexit(kExitNoResponse);
}

double askvalue(const char* prompt, double lo, double hi) {
  std::string a;
  for (int i = 0; i < kMaxAnswers; ++i) {
    if (!askline(prompt, a)) continue;
    char* end = nullptr;
    const double v = std::strtod(a.c_str(), &end);
    // A "nan" answer fails both comparisons, so it uses up a try like any other unusable one.
    if (end != a.c_str() && v >= lo && v <= hi) return v;
  }
  fatalexit(kExitNoResponse);
}

void rawdatadialog() { crossrawdialog(buildform()); }

}  // namespace zuk2
