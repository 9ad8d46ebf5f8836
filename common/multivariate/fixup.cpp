/*
 * Shows a starting covariance matrix on the console, asks how to correct it and carries out the
 * correction in place. The menu function only returns the choice, so the caller must map 1 to
 * zerocovariances, 2 to resetbyhand, 3 to shrinkcorrelations and 4 to quitting. Matrices are
 * column-major, and the corrections change both triangles alike so that a symmetric matrix stays
 * symmetric.
 */
#include "common/multivariate/fixup.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/linalg/matcheck.h"
#include "common/run/fatal.h"
#include "common/run/prompt.h"

namespace veq::multivar {

void showconsolematrix(int n, const double* m, const std::vector<std::string>& labels) {
  for (int i = 0; i < n; ++i) {
    std::printf(" %.9s ", i < static_cast<int>(labels.size()) ? labels[static_cast<size_t>(i)].c_str() : "");
    for (int k = 0; k < n; ++k) std::printf("%12.5lf ", m[i + k * n]);
    std::printf("\n");
  }
  std::printf("\n");
}

int askfixupchoice(int tries) {
  for (int t = 0; t < tries; ++t) {
    std::string line;
    if (!askline("Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?  "
                 "             Enter 2.\n   Automatic fixup?                     Enter 3.\n   Quit?                 "
                 "               Enter 4.\n   Your choice =",
                 line))
      continue;
    // Text that is no number becomes 0, falls outside 1 to 4 and uses up one try.
    const int a = std::atoi(line.c_str());
    if (a >= 1 && a <= 4) return a;
  }
  fatalexit(kExitMessage, "Unable to get a proper response!");
}

void zerocovariances(int n, double* m) {
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k)
      if (i != k) m[i + k * n] = 0.0;
}

void resetbyhand(int n, double* m, const char* name) {
  for (int i = 0; i < n; ++i)
    for (int ip = 0; ip <= i; ++ip) {
      std::printf("The current value of %s(%d,%d) is %lf\n", name, i, ip, m[i + ip * n]);
      // Unreadable or non-finite replies are asked again; after kMaxAnswers of them the element
      // keeps its value.
      for (int tries = 0; tries < kMaxAnswers; ++tries) {
        char prompt[96];
        std::snprintf(prompt, sizeof prompt, "Reset %s(%d,%d) to (hit return to leave unchanged)", name, i, ip);
        std::string line;
        if (!askline(prompt, line) || line.empty()) break;
        char* end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        if (end != line.c_str() && std::isfinite(v)) {
          m[i + ip * n] = v;
          m[ip + i * n] = v;
          break;
        }
      }
    }
}

// With variances of 1, a covariance of 2 goes to 1.4 and then 0.98, below the limit after two
// sweeps. Variances are left alone.
void shrinkcorrelations(int n, double* m) {
  for (int sweep = 0; sweep < 50 && badcorr(n, m, n); ++sweep)
    for (int i = 0; i < n; ++i)
      for (int k = 0; k < i; ++k)
        if (std::fabs(m[i + k * n]) / std::sqrt(std::fabs(m[i + i * n] * m[k + k * n])) >= 1.0) {
          m[i + k * n] *= 0.7;
          m[k + i * n] *= 0.7;
        }
}

}  // namespace veq::multivar
