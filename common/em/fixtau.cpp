/*
 * Turns a covariance matrix into one that passes acceptablecov, or ends the run. fixtau loops over
 * choices that work on m in place: a failed zeroing or manual reset goes back to the menu, while a
 * failed automatic repair ends the run. What a failed choice changed stays in m, so the next one
 * starts from there. Matrices are indexed by column with both triangles filled, so a reset element
 * is written to its mirror position too.
 */
#include "common/em/fixtau.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"

namespace veq {

// The first failing test decides. The inverse is computed just for the return code of syminvdet
// and then dropped. An order below 1 passes, as there is nothing to test.
bool acceptablecov(int n, const double* m) {
  if (n < 1) return true;
  std::vector<double> inv(static_cast<size_t>(n) * n), work(std::max(3, n * (n + 1) / 2));
  if (syminvdet(n, m, inv.data(), work.data(), n, n) != 0) return false;
  for (int i = 0; i < n; ++i)
    if (m[i + i * n] < 0.0) return false;
  if (badcorr(n, m, n)) return false;
  return posdefcheck(n, m, nullptr, n) != 0;
}

namespace {

const char* kMenu =
    "Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?               Enter 2.\n"
    "   Automatic fixup?                     Enter 3.\n   Quit?                                Enter 4.\n   Your choice = ";

// The listing text must be written before listedexit, since control does not come back.
[[noreturn]] void endrun(const std::string& listingtext) {
  if (outfile && !listingtext.empty()) std::fputs(listingtext.c_str(), outfile);
  std::printf("\n");
  listedexit(listingtext);
}

int menu() { return static_cast<int>(asklong(kMenu, 1, 4)); }

void offdiagzero(int n, double* m) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) m[i + j * n] = 0.0;
}

// Asks for the lower triangle only. The ten tries count for each element separately, and end of
// input ends the run at once. The matrix as a whole is not tested here; fixtau does that
// afterwards.
void manual(int n, double* m, const FixTauText& t) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      std::printf("The current value of %s(%d,%d) is %lf\n", t.elementname.c_str(), i, j, m[i + j * n]);
      for (int tries = 0;; ++tries) {
        if (tries >= 10) endrun("Unable to get a proper response!\n");
        std::string line;
        const std::string q = "Reset " + t.elementname + "(" + std::to_string(i) + "," + std::to_string(j) +
                              ") to (hit return to leave unchanged) ";
        if (!askline(q.c_str(), line)) endrun("Unable to get a proper response!\n");
        if (line.find_first_not_of(" \t") == std::string::npos) break;
        char* end = nullptr;
        const double v = std::strtod(line.c_str(), &end);
        // strtod also reads inf and nan, which isfinite turns away; an end still at the start of
        // the line means no number was read. Either way the question is asked again.
        if (end != line.c_str() && std::isfinite(v)) {
          m[i + j * n] = v;
          m[j + i * n] = v;
          break;
        }
      }
    }
}

// Automatic fix-up; false when it ends unacceptable.
bool automatic(int n, double* m, const double* src, bool diag) {
  bool negdiag = false;
  for (int i = 0; i < n; ++i) negdiag = negdiag || m[i + i * n] < 0.0;
  // A zero variance alone does not start this, but once one is negative the zeros are replaced as
  // well: a source variance of 0.5 gives 0.1.
  if (negdiag)
    for (int i = 0; i < n; ++i)
      if (m[i + i * n] <= 0.0) m[i + i * n] = 0.2 * src[i + i * n];
  // Ends after 50 passes even if badcorr still objects; the acceptablecov test below then decides.
  for (int pass = 0; pass < 50 && badcorr(n, m, n); ++pass)
    for (int i = 0; i < n; ++i) {
      const double mii = m[i + i * n];
      for (int j = 0; j <= i; ++j) {
        const double d = std::sqrt(std::fabs(mii * m[j + j * n]));
        if (d == 0.0 || std::fabs(m[i + j * n]) / d >= 1.0) {
          m[i + j * n] *= 0.7;
          m[j + i * n] *= 0.7;
        }
      }
    }
  if (diag) offdiagzero(n, m);
  // The last resort drops everything done so far for a diagonal matrix with a fifth of the source
  // variances. It still fails when one of those is zero or negative, and fixtau then ends the run.
  if (!acceptablecov(n, m)) {
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m[i + j * n] = i == j ? 0.2 * src[i + i * n] : 0.0;
  }
  if (diag) offdiagzero(n, m);
  return acceptablecov(n, m);
}

// A finite number typed at a prompt: true with *v set, false for an empty answer or end of input;
// asks again otherwise, at most kMaxAnswers times.
bool asknumber(const char* prompt, double* v) {
  for (int tries = 0; tries < kMaxAnswers; ++tries) {
    std::string line;
    if (!askline(prompt, line)) return false;
    if (line.find_first_not_of(" \t") == std::string::npos) return false;
    char* end = nullptr;
    const double x = std::strtod(line.c_str(), &end);
    if (end != line.c_str() && std::isfinite(x)) {
      *v = x;
      return true;
    }
  }
  return false;
}

}  // namespace

// New values replace the old ones in place, and the size tests allow heading and row to be shorter
// than gammas.
void askgammasandsigma2(std::vector<double>& gammas, const std::vector<std::string>& heading,
                        const std::vector<std::string>& row, double& sigma2) {
  if (askyesno("Do you want to change the gammas?")) {
    for (size_t k = 0; k < gammas.size(); ++k) {
      const std::string head = k < heading.size() ? heading[k] : std::string();
      const std::string label = k < row.size() ? row[k] : std::string();
      if (head.find_first_not_of(' ') != std::string::npos) std::printf(" For %s\n", head.c_str());
      std::printf("The current value of %s is %lf\n", label.c_str(), gammas[k]);
      // The result can be ignored: asknumber writes only a finite number, so an empty answer
      // leaves gammas[k] alone.
      asknumber("Reset gamma to (hit return to leave unchanged) ", &gammas[k]);
    }
  }
  std::printf("Sigma(0)_squared = %lf\n", sigma2);
  if (askyesno("Would you like to change it? ")) {
    double v = 0.0;
    if (asknumber("Enter new value for sigma ", &v)) {
      sigma2 = v;
      std::printf("New sigma(0)_squared = %lf\n", sigma2);
    }
  }
}

void fixtau(int code, int n, double* m, const double* source, const FixTauText& t) {
  int failed = 0;
  int choice = code;
  // Code 2 opens the menu as well; only 1, 3 and 4 act without asking first.
  if (choice != 1 && choice != 3 && choice != 4) {
    if (!listingisconsole()) std::printf("%s", t.consolelabel.c_str());
    if (t.show) t.show(m);
    choice = menu();
  }
  for (;;) {
    checkinterrupt();
    switch (choice) {
      case 1:
        offdiagzero(n, m);
        if (acceptablecov(n, m)) return;
        // Counts failed zeroings only, not failed manual resets.
        ++failed;
        choice = menu();
        break;
      case 2:
        manual(n, m, t);
        if (!acceptablecov(n, m)) {
          choice = menu();
          break;
        }
        // The other estimates are offered only once the matrix has been accepted.
        if (t.askgammas) t.askgammas();
        return;
      case 3:
        // After 99 failed zeroings the automatic repair still runs, after 100 it does not.
        if (failed + 1 > 100) endrun("Unable to generate a good " + t.unablename);
        if (!automatic(n, m, source, t.diagonal))
          endrun(t.computefail.empty() ? "Unable to generate a good " + t.unablename : t.computefail);
        return;
      default:
        endrun(t.quitmessage);
    }
  }
}

}  // namespace veq
