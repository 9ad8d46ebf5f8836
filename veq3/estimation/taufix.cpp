/*
 * Applies fixed values and equality groups to column-major n x n tau matrices, repairs a tau that
 * fails its checks, and passes the extrapolation step to the shared EM code. The repair is a loop:
 * an action changes tau in place, a check tests it and fills the inverse, and a failure leads to a
 * new question or ends the run. One mask of fixed and constrained elements serves the zeroing, the
 * manual reset and the automatic repair.
 */
#include "veq3/estimation/taufix.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/em/emdriver.h"
#include "common/em/taurepair.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "common/linalg/matcheck.h"
#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/prompt.h"
#include "veq3/estimation/fitobserver.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace veq3 {

using namespace veq;

void maskedcopy(int n, double* tau, const std::vector<double>& est) {
  // An est with fewer than n x n elements, such as an empty one, fixes nothing and leaves tau as
  // it is.
  if (est.size() < static_cast<size_t>(n) * n) return;
  for (size_t i = 0; i < static_cast<size_t>(n) * n; ++i)
    if (est[i] != missingval) tau[i] = est[i];
}

// Elements are packed row by row from the lower triangle. With n = 2 and con = {1, 0, -1},
// variances 2 and 4 both become 3, while the covariance keeps its lower-triangle value, which is
// also copied to the upper one.
void packlower(int n, double* tau, const std::vector<int>& con) {
  const int m = n * (n + 1) / 2;
  if (static_cast<int>(con.size()) < m) return;
  std::vector<double> w(m), mean(m + 1, 0.0);
  for (int i = 0, p = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++p) w[p] = tau[i + j * n];
  for (int p = 0; p < m; ++p) {
    const int v = con[p];
    // Only a leader starts a sum. The scan below matches the leader itself, so cnt is at least 1
    // at the division.
    if (v <= 0 || v > m) continue;
    double s = 0.0;
    int cnt = 0;
    for (int e = 0; e < m; ++e)
      if (std::abs(con[e]) == v) {
        s += w[e];
        ++cnt;
      }
    mean[v] = s / cnt;
  }
  // Writing back waits until every mean is taken, so each mean rests on the values tau had on
  // entry.
  for (int p = 0; p < m; ++p)
    if (con[p] != 0 && std::abs(con[p]) <= m) w[p] = mean[std::abs(con[p])];
  for (int i = 0, p = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++p) tau[i + j * n] = tau[j + i * n] = w[p];
}

int tauchecks(int n, const double* tau, double* inv) { return veq::em::tauchecks(n, tau, inv); }

namespace {

constexpr const char* kFixPrompt =
    "Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?               "
    "Enter 2.\n   Automatic fixup?                     Enter 3.\n   Quit?                                Enter "
    "4.\n   Your choice = ";

// Holds references to the two settings vectors, which must outlive it. A vector too short to cover
// an element leaves that element unfixed or unconstrained.
struct FreeMask {
  int n;
  const std::vector<double>& est;
  const std::vector<int>& con;
  bool isfixed(int i, int j) const {
    return est.size() >= static_cast<size_t>(n) * n && est[i + j * n] != missingval;
  }
  bool isconstrained(int i, int j) const {
    // The larger index becomes the row, so both triangles share one packed entry: (1,2) and (2,1)
    // both give 2*3/2 + 1 = 4.
    const int a = std::max(i, j), b = std::min(i, j);
    const size_t p = static_cast<size_t>(a) * (a + 1) / 2 + b;
    return con.size() > p && con[p] != 0;
  }
  bool isfree(int i, int j) const { return !isfixed(i, j) && !isconstrained(i, j); }
};

void showtau(int n, const double* tau, int kind) {
  if (!listingisconsole()) std::printf(kind == 1 ? "\n Tau(pi)(0)\n" : "\n Tau(beta)(0)\n");
  for (int i = 0; i < n; ++i) {
    // A row beyond the end of the name list is labelled with the first name.
    const size_t slot = static_cast<size_t>(i) < mdm.names[0].size() ? i : 0;
    std::string nm = mdm.names[0].empty() ? std::string() : leftnamestr(mdm.names[0][slot]);
    std::printf(" %.9s ", nm.c_str());
    for (int j = 0; j < n; ++j) std::printf("%12.5lf ", tau[i + j * n]);
    std::printf("\n");
  }
  std::printf("\n");
}

int askchoice() {
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    std::string line;
    if (!askline(kFixPrompt, line)) continue;
    // Text that is not a number gives 0 here, which is out of range and uses up one try.
    const long a = std::atol(line.c_str());
    if (a >= 1 && a <= 4) return static_cast<int>(a);
  }
  noproperresponse();
}

// Reads a value for a prompt: an empty answer keeps it, a number replaces it.
void resetvalue(const std::string& prompt, double* v) {
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    std::string line;
    // A failed read ends the questions with *v unchanged, while an unreadable answer is asked
    // again until the tries run out.
    if (!askline(prompt.c_str(), line)) break;
    if (line.empty()) return;
    double x;
    if (std::sscanf(line.c_str(), "%lf", &x) == 1) {
      *v = x;
      return;
    }
  }
}

// Walks the lower triangle and mirrors each answer, so tau stays symmetric in the elements it
// resets. New values go straight into tau, even if the result then fails the checks.
void handreset(int n, double* tau, const FreeMask& mask, double* sigma2) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      if (mask.isfixed(i, j)) {
        std::printf("Tau(%d,%d) fixed by esttau\n", i, j);
      } else if (mask.isconstrained(i, j)) {
        std::printf("Tau(%d,%d) constrained by contau\n", i, j);
      } else {
        std::printf("The current value of Tau(%d,%d) is %lf\n", i, j, tau[i + j * n]);
        double v = tau[i + j * n];
        char prompt[96];
        std::snprintf(prompt, sizeof prompt, "Reset Tau(%d,%d) to (hit return to leave unchanged)", i, j);
        resetvalue(prompt, &v);
        tau[i + j * n] = tau[j + i * n] = v;
      }
    }
  std::vector<double> inv(static_cast<size_t>(n) * n);
  // Gammas and sigma2 are offered only once tau passes. The inverse here is scratch; fixtau
  // repeats the check to fill the caller's inv.
  if (!tauchecks(n, tau, inv.data())) return;
  if (askyesno("Do you want to change the gammas?")) {
    for (size_t g = 0; g < est.gammas.size(); ++g) {
      std::printf("The current value of gamma %zu is %lf\n", g, est.gammas[g]);
      resetvalue("Reset gamma to (hit return to leave unchanged)", &est.gammas[g]);
    }
  }
  std::printf("Sigma(0)_squared = %lf\n", *sigma2);
  if (askyesno("Would you like to change it?")) {
    std::string line;
    // Asked once only: a failed read or an unreadable answer keeps the current sigma2.
    if (askline("Enter new value for sigma", line)) {
      double x;
      if (std::sscanf(line.c_str(), "%lf", &x) == 1) {
        *sigma2 = x;
        std::printf("New sigma(0)_squared = %lf\n", x);
      }
    }
  }
}

[[noreturn]] void cannotfix(int n, const double* tau, int kind) {
  if (kind == 1) {
    std::printf("Unable to compute Tau(pi)(0)\n");
    fitobserver().printtaupi(0, 1, n, tau);
  } else {
    std::printf("Unable to compute Tau(beta)(0)\n");
    fitobserver().printnewtau(0, 1, n, tau);
  }
  if (!settings.startvalsname.empty()) std::printf("\nPlease check your starting value file!\n");
  fatalexit(kExitMessage);
}

}  // namespace

// Returns only after a check has succeeded, with tau repaired and inv filled; every other way out
// ends the run.
void fixtau(double* inv, int n, double* tau, const double* ref, int choice, double* sigma2, int kind,
            const std::vector<double>& esttau, const std::vector<int>& contau) {
  FreeMask mask{n, esttau, contau};
  int failedzero = 0;
  // Only 1, 3 and 4 act without a question. A 2 passed in by the caller also shows the matrix and
  // asks first.
  if (choice != 1 && choice != 3 && choice != 4) {
    showtau(n, tau, kind);
    choice = askchoice();
  }
  for (;;) {
    if (choice == 1) {
      // The diagonal and the fixed or constrained covariances stay, so tau can still fail the
      // check after this step.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          if (i != j && mask.isfree(i, j)) tau[i + j * n] = 0.0;
      if (tauchecks(n, tau, inv)) return;
      ++failedzero;
      choice = askchoice();
    } else if (choice == 2) {
      handreset(n, tau, mask, sigma2);
      if (tauchecks(n, tau, inv)) return;
      choice = askchoice();
    } else if (choice == 3) {
      // Counts failed zeroings within this call only. After 100 of them, choosing the automatic
      // repair ends the run instead of trying it.
      if (failedzero >= 100) {
        if (outfile) std::fprintf(outfile, "Unable to generate a good tau(%s", kind == 1 ? "pi)\n" : "beta)\n");
        listedexit(kind == 1 ? "Unable to generate a good tau(pi)" : "Unable to generate a good tau(beta)");
      }
      veq::em::TauRepair rep;
      rep.n = n;
      rep.tau = tau;
      rep.ref = ref;
      rep.diag = settings.diagtaupi || settings.diagtaubeta;
      rep.shrinkdiag = true;
      // The lambda refers to the local mask, which lives until fixtau returns and so outlasts rep.
      rep.isfree = [&mask](int i, int j) { return mask.isfree(i, j); };
      if (veq::em::autofixtau(rep, inv)) return;
      // Does not return, so a failed automatic repair never goes back to the question.
      cannotfix(n, tau, kind);
    } else {
      if (outfile) std::fprintf(outfile, "fixtau set to 4, so no correction to tau made. Unable to continue.\n");
      fatalexit(kExitMessage);
    }
  }
}

int accelstep(double* ratio, int P, double* taupi, const double* pi1, const double* pi0, int Q, double* taubeta,
              const double* beta1, const double* beta0) {
  // An element whose last iterate is zero (a fixed or constrained one) is not extrapolated.
  const veq::em::AitkenBlock blocks[2] = {{P, taupi, pi1, pi0, settings.diagtaupi != 0, true},
                                          {Q, taubeta, beta1, beta0, settings.diagtaubeta != 0, true}};
  return veq::em::aitken(ratio, blocks, 2);
}

}  // namespace veq3
