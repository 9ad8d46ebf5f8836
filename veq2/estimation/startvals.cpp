/*
 * Moves sigma2, T and gamma between the estimation state and the starting-values file, and repairs
 * a starting T that cannot be used. The repair zeroes covariances, takes values from the console,
 * or adjusts T automatically, and each route has to pass the same acceptance test before it
 * returns. That test also fills the inverse the caller receives, so T must not change after its
 * last test.
 */
#include "veq2/estimation/startvals.h"

#include <strings.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/linalg/matcheck.h"
#include "common/io/outfiles.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "common/io/startvalsfile.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/estimation/fitobserver.h"

namespace veq2 {

using veq::fatalexit;


namespace {

// T acceptable: positive determinant, no impossible correlation, positive definite.
bool acceptable(int f, const double* T, double* Tinv, double* work) {
  if (veq::syminvdet(f, T, Tinv, work, f, f) != 0) return false;
  return veq::badcovmat(f, T, nullptr, f) == 0;
}

void offdiagzero(int f, double* T) {
  for (int c = 0; c < f; ++c)
    for (int r = 0; r < f; ++r)
      if (r != c) T[r + c * f] = 0.0;
}

// VEQ2's file has one tau block, "#TAU" (compared on its 4 characters), absent with notau.
std::vector<veq::StartValsBlock> taublocks(int notau) {
  // An empty list keeps est.T out of both the reading and the writing.
  if (notau) return {};
  return {{"#TAU", 4, "Tau values must be preceded with a line #TAU\n", est.f, est.T.data()}};
}

}  // namespace

void readstartvals(int notau) {
  veq::readstartvalsfile(settings.startvalsname, &est.sigma2, taublocks(notau), est.gamma.data(), est.F);
}

void writestartvals(int notau) {
  veq::writestartvalsfile(settings.startvalsname, est.sigma2, taublocks(notau), est.gamma.data(), est.F);
}

// T is f x f by columns and is kept symmetric: each change to an off-diagonal element is made to
// its mirror too. Settings 1, 3 and 4 act without asking first; another value shows T and lets the
// user choose.
void fixtau(double* Tinv, double* work, int f, double* T, const double* Tref) {
  int m = settings.fixtaucode;
  auto finish = [&]() {
    if (settings.fulloutput && veq::outfile) fitobserver().printnewtau(f, 1, 1, 1, 0, T);
  };
  auto ask = [&]() -> int {
    for (int tries = 0; tries < veq::kMaxAnswers; ++tries) {
      std::printf("Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?               "
                  "Enter 2.\n   Automatic fixup?                     Enter 3.\n   Quit?                                "
                  "Enter 4.\n   Your choice = ");
      std::printf(" ");
      std::string line;
      if (!veq::readconsoleline(line)) continue;
      // Text that is not a number becomes 0, which is out of range, so the question is put again.
      int c = std::atoi(line.c_str());
      if (c >= 1 && c <= 4) return c;
    }
    veq::noproperresponse();
  };
  int choice = m;
  if (m != 1 && m != 3 && m != 4) {
    if (!veq::listingisconsole()) std::printf("\n Tau(0)\n");
    for (int i = 0; i < f; ++i) {
      std::printf(" %.9s ", veq::leftnamestr(mia.coefnames.size() > static_cast<size_t>(est.randcoef[i])
                                                  ? mia.coefnames[est.randcoef[i]]
                                                  : veq::blankname)
                                .c_str());
      for (int j = 0; j < f; ++j) std::printf("%12.5lf ", T[i + j * f]);
      std::printf("\n");
    }
    std::printf("\n");
    choice = ask();
  }
  for (;;) {
    if (choice == 1) {
      offdiagzero(f, T);
      if (acceptable(f, T, Tinv, work)) break;
      // Zeroing covariances cannot mend a negative variance, so the user picks again, even when
      // the choice came from the setting.
      choice = ask();
      continue;
    }
    if (choice == 2) {
      for (;;) {
        for (int i = 0; i < f; ++i)
          for (int j = 0; j <= i; ++j) {
            std::printf("The current value of Tau(%d,%d) is %lf\n", i, j, T[i + j * f]);
            for (int tries = 0;; ++tries) {
              if (tries >= veq::kMaxAnswers) veq::noproperresponse();
              std::printf("Reset Tau(%d,%d) to (hit return to leave unchanged) ", i, j);
              std::string line;
              if (!veq::readconsoleline(line)) continue;
              if (line.empty()) break;
              char* end = nullptr;
              double x = std::strtod(line.c_str(), &end);
              if (end == line.c_str()) continue;
              T[i + j * f] = x;
              T[j + i * f] = x;
              break;
            }
          }
        if (acceptable(f, T, Tinv, work)) break;
        std::printf("Entered tau is not acceptable. Try again.\n");
      }
      if (!flags.vknownmdm) {
        std::printf("Sigma(0)_squared = %lf\n", est.sigma2);
        if (veq::askyesno("Would you like to change it? ")) {
          std::printf("Enter new value for sigma ");
          std::string line;
          if (veq::readconsoleline(line) && !line.empty()) {
            est.sigma2 = std::atof(line.c_str());
            std::printf("New sigma(0)_squared = %lf\n", est.sigma2);
          }
        }
      }
      break;
    }
    if (choice == 3) {
      // With macroit nonzero this leaves no negative variance and no covariance, so the next two
      // repairs change T only when macroit is 0.
      if (settings.macroit != 0) {
        offdiagzero(f, T);
        for (int i = 0; i < f; ++i) T[i + i * f] = std::fabs(T[i + i * f]);
      }
      bool negdiag = false;
      for (int i = 0; i < f; ++i)
        if (T[i + i * f] < 0.0) negdiag = true;
      // One negative variance causes zero ones to be replaced as well: a diagonal of -0.3, 0, 2
      // with Tref diagonal 1, 0.5, 3 becomes 0.2, 0.1, 2.
      if (negdiag)
        for (int i = 0; i < f; ++i)
          if (T[i + i * f] <= 0.0) T[i + i * f] = 0.2 * Tref[i + i * f];
      // Shrinks only the covariances whose implied correlation reaches 1 in size. With variances 1
      // and 4, a covariance of 3 gives 1.5, then 1.05, then 0.735, and is left alone after two
      // rounds. The cap of 50 rounds ends the loop if badcorr still objects.
      for (int round = 0; round < 50 && veq::badcorr(f, T, f); ++round)
        for (int i = 0; i < f; ++i)
          for (int j = 0; j < i; ++j)
            if (std::fabs(T[i + j * f]) / std::sqrt(std::fabs(T[i + i * f] * T[j + j * f])) >= 1.0) {
              T[i + j * f] *= 0.7;
              T[j + i * f] *= 0.7;
            }
      if (settings.diagtau) offdiagzero(f, T);
      // Last resort: the repaired T is discarded for a diagonal one with a fifth of the OLS
      // spread.
      if (!acceptable(f, T, Tinv, work) && f > 0) {
        for (int c = 0; c < f; ++c)
          for (int r = 0; r < f; ++r) T[r + c * f] = r == c ? 0.2 * Tref[r + c * f] : 0.0;
        if (settings.diagtau) offdiagzero(f, T);
      }
      // Testing again is needed because the fallback may have replaced T, and Tinv must belong to
      // the T that is returned.
      if (!acceptable(f, T, Tinv, work)) {
        std::printf("Unable to compute Tau(0)\n");
        if (veq::outfile) fitobserver().printnewtau(f, 0, 1, 1, 0, T);
        if (!settings.startvalsname.empty()) std::printf("\nPlease check your starting value file!\n");
        fatalexit(veq::kExitMessage);
      }
      break;
    }
    // choice 4
    if (veq::outfile) std::fprintf(veq::outfile, "fixtau set to 4, so no correction to tau made. Unable to continue.\n");
    veq::listedexit("fixtau set to 4, so no correction to tau made. Unable to continue.");
  }
  finish();
}

}  // namespace veq2
