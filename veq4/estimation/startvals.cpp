// Starting values of a four-level fit: unit-wise least squares level by level from the top,
// one shrinkage pass, the repairs of an unacceptable tau, and the starting-values file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "common/em/taurepair.h"
#include "common/io/startvalsfile.h"
#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"
#include "veq4/estimation/fitwork.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/exitcodes.h"
#include "veq4/model/runstate.h"
#include "veq4/model/family.h"

namespace veq4 {

namespace {

// Indexed by level - 1, so level 1 is Tau(pi), level 2 Tau(beta) and level 3 Tau(gamma);
// diagsetting and showtau follow the same order.
constexpr const char* kTauNames[3] = {"Tau(pi)", "Tau(beta)", "Tau(gamma)"};

void nl() { veq::outnewline(veq::outfile); }

// Ainv = A^-1 (n x n compact) by syminvdet; true when the determinant is positive.
bool invert(int n, const double* A, double* Ainv) {
  // An empty matrix counts as inverted and Ainv is left untouched, so a level without random
  // effects passes through the callers' checks.
  if (n == 0) return true;
  std::vector<double> w(static_cast<size_t>(std::max(3, n * (n + 1) / 2)));
  return veq::syminvdet(n, A, Ainv, w.data(), n, n) == 0;
}

// Picks the dimension and the printer that belong to the level; isnew is 0 for a matrix as
// computed and 1 for one that fixtau has been through.
void showtau(int level, int isnew, const double* T) {
  const int n = level == 1 ? sizes.q1 : level == 2 ? sizes.q2 : sizes.q3;
  if (level == 1) fitobserver().printnewtau(n, n, isnew, 1, n, T);
  if (level == 2) fitobserver().printnewtaubeta(isnew, 1, n, T);
  if (level == 3) fitobserver().printnewtaugamma(isnew, 1, n, T);
}

// Levels are counted from 1 here, the settings array from 0.
int diagsetting(int level) { return settings.diag[level - 1]; }

// Compact n x n storage, element (i,j) at i + j * n, which is the indexing the manual entry in
// fixtau uses too.
void offdiagzero(int n, double* T) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      if (i != j) T[i + j * n] = 0.0;
}

// The four answers are the mode numbers of fixtau, so the choice goes straight into its loop;
// renumbering one means renumbering the other.
const char* menu =
    "Do you wish to:\n   Set all off diagonal elements to 0?  Enter 1.\n   Manually reset values?               Enter 2.\n"
    "   Automatic fixup?                     Enter 3.\n   Quit?                                Enter 4.\n   Your choice = ";

// A number from a console line; an empty line leaves the value as it is.
void askvalue(const std::string& prompt, double& v) {
  // Bounded, so that input which never yields a number ends the run instead of looping; a failed
  // read leaves the loop at once and ends the same way.
  for (int tries = 0; tries < veq::kMaxAnswers; ++tries) {
    std::string line;
    if (!veq::askline(prompt.c_str(), line)) break;
    if (line.empty()) return;
    char* end = nullptr;
    const double x = std::strtod(line.c_str(), &end);
    // At least one character must have been converted and the result must be finite, so "abc",
    // "inf" and "nan" are asked for again. Text after a number is ignored: "1.5x" gives 1.5.
    if (end != line.c_str() && std::isfinite(x)) {
      v = x;
      return;
    }
  }
  veq::fatalexit(veq::kExitMessage, "Unable to get a proper response!");
}

}  // namespace

// Nonzero when T passes tauchecks. A level without random effects has nothing to check and is
// acceptable; the inverse is only scratch and is dropped.
int tauacceptable(int n, const double* T) {
  if (n == 0) return 1;
  std::vector<double> inv(static_cast<size_t>(n) * n);
  return veq::em::tauchecks(n, T, inv.data());
}

// Decides whether the cross-product matrix of a unit can be inverted with usable accuracy. The
// tests run from cheap to costly: the one-element case, badcovmat, the condition number, then a
// trial inversion that must give a positive determinant. Both passes of StartValues leave out a
// unit that fails here.
int unitcheck(int n, const double* A) {
  if (n == 0) return 1;
  if (n == 1) {
    // One element: its condition number is 1, so only its sign and size decide.
    return A[0] > 1e-35 ? 1 : 0;
  }
  double cond = 0.0;
  if (veq::badcovmat(n, A, &cond, n)) return 0;
  // The limit grows with the dimension: for n = 3 a condition number up to 3e7 is still accepted.
  if (cond / n > 1e7) return 0;
  std::vector<double> inv(static_cast<size_t>(n) * n);
  return invert(n, A, inv.data()) ? 1 : 0;
}

// Repairs T in place and returns only when a repair succeeded; otherwise the run ends. Mode 1
// zeroes the off-diagonals, 2 takes values from the console, 3 repairs automatically with R as the
// reference matrix, 4 gives up. A try that fails in mode 1 or 2 leads back to the menu, and the
// next choice works on T as that try left it.
void fixtau(int n, double* T, const double* R, int mode, int level) {
  const std::string name = std::string(kTauNames[level - 1]) + "(0)";
  // Counts the rejected tries of modes 1 and 2 within this call; only mode 3 looks at it.
  int failures = 0;
  auto askmenu = [&]() {
    return static_cast<int>(veq::asklong((std::string(name) + " " + menu).c_str(), 1, 4));
  };
  // Modes 1, 3 and 4 run without a question. Any other setting, 0 and 2 included, shows the matrix
  // and asks, so manual entry is reached only through the menu.
  if (mode != 1 && mode != 3 && mode != 4) {
    if (!veq::listingisconsole()) std::printf("\n %s\n", name.c_str());
    showtau(level, 0, T);
    mode = askmenu();
  }
  for (;;) {
    veq::checkinterrupt();
    if (mode == 1) {
      // The covariances are overwritten here. If the diagonal alone is still unacceptable, a later
      // choice of 3 starts from the zeroed matrix.
      offdiagzero(n, T);
      if (tauacceptable(n, T)) return;
      failures += 1;
      mode = askmenu();
    } else if (mode == 2) {
      // Only the lower triangle is asked for, and each value is stored at (i,j) and (j,i), so T
      // stays symmetric. The indices shown count from 0.
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          double v = T[i + j * n];
          std::printf("The current value of %s(%d,%d) is %lf\n", name.c_str(), i, j, v);
          char prompt[200];
          std::snprintf(prompt, sizeof prompt, "Reset %s(%d,%d) to (hit return to leave unchanged) ", name.c_str(), i, j);
          askvalue(prompt, v);
          T[i + j * n] = v;
          T[j + i * n] = v;
        }
      // The typed values stay in T and become the current values if manual entry is chosen again.
      // The gammas and sigma2 are offered only once T is acceptable.
      if (!tauacceptable(n, T)) {
        failures += 1;
        mode = askmenu();
        continue;
      }
      // Changes est.gammas directly; the effects and taus already computed from the earlier gammas
      // are not computed again.
      if (veq::askyesno("Do you want to change the gammas?")) {
        for (int g = 0; g < sizes.p; ++g) {
          // A gamma without a label entry is shown with an empty name rather than reading past the
          // end of the labels.
          const std::string lab = g < static_cast<int>(labels.gammas.size()) ? labels.gammas[static_cast<size_t>(g)].label[1] : "";
          std::printf("The current value of %s is %lf\n", lab.c_str(), est.gammas[static_cast<size_t>(g)]);
          askvalue("Reset gamma to (hit return to leave unchanged) ", est.gammas[static_cast<size_t>(g)]);
        }
      }
      std::printf("Sigma(0)_squared = %lf\n", est.sigma2);
      if (veq::askyesno("Would you like to change it? ")) {
        double v = est.sigma2;
        askvalue("Enter new value for sigma ", v);
        // Zero or a negative number is passed over and the old sigma2 stays; the line printed next
        // shows the value in force.
        if (v > 0.0) est.sigma2 = v;
        std::printf("New sigma(0)_squared = %lf\n", est.sigma2);
      }
      return;
    } else if (mode == 3) {
      if (failures > 99) {
        if (veq::outfile) std::fprintf(veq::outfile, "Unable to generate a good %s\n", name.c_str());
        veq::listedexit("Unable to generate a good " + name);
      }
      // The repair works on T through rep.tau, guided by the reference matrix and by the level's
      // diagonal setting. There is no second try: if it fails, the run ends.
      veq::em::TauRepair rep;
      rep.n = n;
      rep.tau = T;
      rep.ref = R;
      rep.diag = diagsetting(level) != 0;
      std::vector<double> inv(static_cast<size_t>(n) * n);
      if (veq::em::autofixtau(rep, inv.data())) return;
      std::printf("Unable to compute %s\n", name.c_str());
      veq::fatalexit(veq::kExitMessage, "Unable to compute " + name);
    } else {
      // Reached with mode 4, since the menu accepts only 1 to 4. The exit must not return, or the
      // loop would come round here again.
      if (veq::outfile)
        std::fputs("fixtau? set to 4, so no correction to tau made. Unable to continue.\n", veq::outfile);
      veq::listedexit("fixtau? set to 4, so no correction to tau made. Unable to continue.");
    }
  }
}

// Ordinary least squares for the fixed effects, gammas = XX^-1 Xy from the accumulated sums.
// StartValues subtracts these gammas from every unit, so est.gammas must be filled before one is
// constructed.
void leastsquares() {
  const int p = sizes.p;
  std::vector<double> inv(static_cast<size_t>(p) * p);
  // The matrix check comes first, so a singular XX stops the run before any inversion is tried;
  // the determinant test then catches what the check let through.
  if (veq::badcovmat(p, sums.XX.data(), nullptr, p) || !invert(p, sums.XX.data(), inv.data()))
    veq::fatalexit(kExitFixedSingular);
  // This is the bare inverse of XX, not yet multiplied by a sigma2.
  est.gamcov = inv;
  est.gammas.assign(static_cast<size_t>(p), 0.0);
  veq::mv(p, p, inv.data(), sums.Xy.data(), est.gammas.data());
}

namespace {

// Least squares and shrinkage starting values from the unit sums, in their steps: the least-
// squares residuals of every level, sigma2, the plain means of the outer products, the
// shrinkage pass, the report and the final repair.
class StartValues {
 public:
  // The order is fixed: the first pass yields S and the unit counts that startsigma2 needs, s2
  // must be set before firsttaus scales the inverses by it, and shrinkage needs those inverses.
  void run() {
    leastsquarespass();
    startsigma2();
    s2 = est.sigma2;
    firsttaus();
    shrinkage();
    report();
  }

 private:
  void leastsquarespass();
  void startsigma2();
  void firsttaus();
  void shrinkage();
  void report();

  // The member initialisers run in order of declaration, and later ones use the sizes, N2 to N4
  // and qm, so these must stay ahead of the counts and vectors built from them.
  const int p = sizes.p, q1 = sizes.q1, q2 = sizes.q2, q3 = sizes.q3;
  const int dims[3] = {q1, q2, q3};
  const long N2 = sizes.N2, N3 = sizes.N3, N4 = sizes.N4, N1 = sizes.N1;
  // Points into est.gammas for the life of the object; resizing that vector during run() would
  // leave the pointer dangling.
  const double* g = est.gammas.data();
  const UnitSums& s = sums;
  // Usable units per level. They start at the full counts, lose each unit the first pass skips,
  // and are later the divisors of the taus.
  long K2 = N2, K3 = N3, K4 = N4;
  // Starts as the sum of squares of y and is turned into the residual sum of squares by adding the
  // quadratic and cross terms of each level, without reading the records again.
  double S = s.yy;
  using Vec = std::vector<double>;
  // Kept for all units because the levels below subtract them. They start at zero, so a unit
  // skipped in the first pass adds nothing to the cross terms.
  Vec v4 = Vec(static_cast<size_t>(N4) * q3, 0.0), u3 = Vec(static_cast<size_t>(N3) * q2, 0.0);
  // A flagged unit takes the units nested in it out of the pass as well.
  std::vector<bool> miss4 = std::vector<bool>(static_cast<size_t>(N4), false),
                    miss3 = std::vector<bool>(static_cast<size_t>(N3), false);
  // Svv, Suu and Srr sum the outer products of the effects; a gathers B'(effects) over a level for
  // its cross term with the gammas.
  Vec Svv = Vec(static_cast<size_t>(q3) * q3, 0.0), Suu = Vec(static_cast<size_t>(q2) * q2, 0.0),
      Srr = Vec(static_cast<size_t>(q1) * q1, 0.0), a = Vec(static_cast<size_t>(p), 0.0);
  // The largest of the three dimensions, so one set of scratch arrays serves every level.
  const int qm = std::max({q1, q2, q3});
  Vec inv = Vec(static_cast<size_t>(qm) * qm), t = Vec(qm), Av = Vec(qm), b4 = Vec(q3), b3 = Vec(q2);
  std::vector<double> r = std::vector<double>(q1);
  FILE* o = veq::outfile;
  double s2 = 0.0;
  // sigma2 * the inverses of the first-pass taus.
  std::vector<double> ipi, ibeta, igam;
};

// The least-squares effects of the level-4, level-3 and level-2 units, top down, with their
// outer products and the residual sum of squares S.
void StartValues::leastsquarespass() {
  // Level 4.
  for (long l = 0; l < N4; ++l) {
    veq::checkinterrupt();
    // The unit sums lie one after another in flat arrays: the block of unit l starts at l times
    // the block size, q3 * q3 for A4 and q3 * p for B4.
    const double* A4 = &s.A4[static_cast<size_t>(l) * q3 * q3];
    const double* B4 = &s.B4[static_cast<size_t>(l) * q3 * p];
    const double* c4 = &s.c4[static_cast<size_t>(l) * q3];
    // Without a usable inverse the unit has no least-squares effects: it is counted out and
    // flagged, and the level-3 loop drops what lies under it.
    if (!unitcheck(q3, A4) || !invert(q3, A4, inv.data())) {
      K4 -= 1;
      miss4[static_cast<size_t>(l)] = true;
      continue;
    }
    // Solves for v = A4^-1 (c4 - B4 g), the least-squares effects of what the fixed part leaves.
    for (int i = 0; i < q3; ++i) t[i] = c4[i];
    veq::vecsubmatvec(q3, p, B4, g, t.data());
    double* v = &v4[static_cast<size_t>(l) * q3];
    veq::mv(q3, q3, inv.data(), t.data(), v);
    veq::matmuladdabt(q3, 1, q3, v, v, Svv.data());
    veq::matmuladdatb(p, q3, 1, B4, v, a.data());
    veq::mv(q3, q3, A4, v, Av.data());
    // The unit's own part of the expanded square. With g = 0, outcomes 1 and 3 and a constant
    // predictor, yy = 10, c4 = 4, A4 = 2 and v = 2, so S becomes 10 - 16 + 8 = 2, the residual sum
    // of squares about the mean 2.
    S += -2.0 * veq::dot(q3, v, c4) + veq::dot(q3, v, Av.data());
  }
  std::vector<double> XXg(static_cast<size_t>(p));
  veq::mv(p, p, s.XX.data(), g, XXg.data());
  // Adds the terms of the gammas and their cross term with the level-4 effects; S is now the sum
  // of squares left after both.
  S += -2.0 * veq::dot(p, g, s.Xy.data()) + 2.0 * veq::dot(p, g, a.data()) + veq::dot(p, g, XXg.data());
  // Level 3.
  std::fill(a.begin(), a.end(), 0.0);
  for (long l = 0; l < N4; ++l) {
    const long k0 = nest.l3first[static_cast<size_t>(l)], k1 = nest.l3first[static_cast<size_t>(l) + 1];
    // All level-3 units of a skipped level-4 unit go with it: with bounds 4 and 7, K3 falls by 3.
    if (miss4[static_cast<size_t>(l)]) {
      K3 -= k1 - k0;
      for (long k = k0; k < k1; ++k) miss3[static_cast<size_t>(k)] = true;
      continue;
    }
    std::fill(b4.begin(), b4.end(), 0.0);
    const double* vl = &v4[static_cast<size_t>(l) * q3];
    for (long k = k0; k < k1; ++k) {
      veq::checkinterrupt();
      const double* A3 = &s.A3[static_cast<size_t>(k) * q2 * q2];
      const double* D34 = &s.D34[static_cast<size_t>(k) * q2 * q3];
      const double* B3 = &s.B3[static_cast<size_t>(k) * q2 * p];
      const double* c3 = &s.c3[static_cast<size_t>(k) * q2];
      if (!unitcheck(q2, A3) || !invert(q2, A3, inv.data())) {
        K3 -= 1;
        miss3[static_cast<size_t>(k)] = true;
        continue;
      }
      // The same solution one level down, with the level-4 effects subtracted as well as the fixed
      // part.
      for (int i = 0; i < q2; ++i) t[i] = c3[i];
      veq::vecsubmatvec(q2, q3, D34, vl, t.data());
      veq::vecsubmatvec(q2, p, B3, g, t.data());
      double* u = &u3[static_cast<size_t>(k) * q2];
      veq::mv(q2, q2, inv.data(), t.data(), u);
      veq::matmuladdabt(q2, 1, q2, u, u, Suu.data());
      veq::matmuladdatb(p, q2, 1, B3, u, a.data());
      // D34'u is summed over the level-3 units of this level-4 unit, so the cross term with vl can
      // be added once after the loop.
      veq::matmuladdatb(q3, q2, 1, D34, u, b4.data());
      veq::mv(q2, q2, A3, u, Av.data());
      S += -2.0 * veq::dot(q2, u, c3) + veq::dot(q2, u, Av.data());
    }
    S += 2.0 * veq::dot(q3, vl, b4.data());
  }
  S += 2.0 * veq::dot(p, g, a.data());
  // Level 2.
  std::fill(a.begin(), a.end(), 0.0);
  for (long l = 0; l < N4; ++l) {
    std::fill(b4.begin(), b4.end(), 0.0);
    const double* vl = &v4[static_cast<size_t>(l) * q3];
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k) {
      std::fill(b3.begin(), b3.end(), 0.0);
      const double* uk = &u3[static_cast<size_t>(k) * q2];
      for (long j = nest.l2first[static_cast<size_t>(k)]; j < nest.l2first[static_cast<size_t>(k) + 1]; ++j) {
        veq::checkinterrupt();
        // Tested inside the innermost loop so that each level-2 unit under a skipped one is taken
        // off K2.
        if (miss4[static_cast<size_t>(l)] || miss3[static_cast<size_t>(k)]) {
          K2 -= 1;
          continue;
        }
        const double* A2 = &s.A2[static_cast<size_t>(j) * q1 * q1];
        const double* D23 = &s.D23[static_cast<size_t>(j) * q1 * q2];
        const double* D24 = &s.D24[static_cast<size_t>(j) * q1 * q3];
        const double* B2 = &s.B2[static_cast<size_t>(j) * q1 * p];
        const double* c2 = &s.c2[static_cast<size_t>(j) * q1];
        if (!unitcheck(q1, A2) || !invert(q1, A2, inv.data())) {
          K2 -= 1;
          continue;
        }
        for (int i = 0; i < q1; ++i) t[i] = c2[i];
        veq::vecsubmatvec(q1, q2, D23, uk, t.data());
        veq::vecsubmatvec(q1, q3, D24, vl, t.data());
        veq::vecsubmatvec(q1, p, B2, g, t.data());
        // r is overwritten by the next unit; only its outer product and its products with the B2,
        // D24 and D23 blocks are kept.
        veq::mv(q1, q1, inv.data(), t.data(), r.data());
        veq::matmuladdabt(q1, 1, q1, r.data(), r.data(), Srr.data());
        veq::matmuladdatb(p, q1, 1, B2, r.data(), a.data());
        veq::matmuladdatb(q3, q1, 1, D24, r.data(), b4.data());
        veq::matmuladdatb(q2, q1, 1, D23, r.data(), b3.data());
        veq::mv(q1, q1, A2, r.data(), Av.data());
        S += -2.0 * veq::dot(q1, r.data(), c2) + veq::dot(q1, r.data(), Av.data());
      }
      // The cross terms close from the inside out: with the level-3 effects per k, the level-4
      // effects per l, and the gammas after both loops. b3, b4 and a must be cleared at exactly
      // those levels.
      S += 2.0 * veq::dot(q2, uk, b3.data());
    }
    S += 2.0 * veq::dot(q3, vl, b4.data());
  }
  S += 2.0 * veq::dot(p, g, a.data());

}

// Three sources in order of precedence: the variance function in the linear step of a non-linear
// run, a sigma2 fixed by the user, and otherwise S over its degrees of freedom. It relies on the S
// and the counts left by leastsquarespass.
void StartValues::startsigma2() {
  // sigma2.
  if (runflags.pqlrun && est.firstmacro) {
    // The linear step of a non-linear run: sigma2 is the variance function at the outcome's mean,
    // held fixed (the caller keeps the user's FIXSIGMA2 for the macro iterations).
    const size_t y = static_cast<size_t>(model.outcome - 1);
    // The slot of the outcome counts from 1, the grand means from 0; an outcome outside the table
    // gets 0, which the logit test below refuses.
    const double pi = y < higher.grandmeans.size() ? higher.grandmeans[y] : 0.0;
    const veq::OutcomeFamily fam = outcomefamily();
    if (fam.logit() && !(pi > 0.0 && pi < 1.0)) {
      if (o) {
        nl();
        std::fputs("The outcome variable must take on values between 0 and 1.", o);
        nl();
      }
      veq::listedexit("The outcome variable must take on values between 0 and 1.");
    }
    est.sigma2 = fam.variance(pi);
    settings.fixsigma2 = est.sigma2;
  } else if (settings.fixsigma2 != 0.0) {
    est.sigma2 = settings.fixsigma2;
  } else {
    // A level left without a usable unit has no starting tau either.
    if (K4 < 1 || N1 < 1 || K3 < 1 || K2 < 1) veq::fatalexit(kExitStartValues, "1");
    // Each usable unit costs as many degrees of freedom as it has effects. With N1 = 100, q1 = 2,
    // K2 = 20, q2 = 1, K3 = 5, q3 = 1 and K4 = 2 this is 100 - 40 - 5 - 2 = 53. With N1 = 40 it
    // would be -7, and N1 itself is used.
    long df = N1 - q1 * K2 - q2 * K3 - q3 * K4;
    if (df < 1) df = N1;
    est.sigma2 = S / static_cast<double>(df);
  }
  // Repeated for the branches that take sigma2 from elsewhere, because the taus are divided by
  // these counts in every case.
  if (K4 < 1 || K3 < 1 || K2 < 1) veq::fatalexit(kExitStartValues, "1");
  // The linear step of a non-linear run takes its sigma2 as it is, unless it vanished (a count
  // outcome that is 0 everywhere leaves nothing to fit).
  const bool pqlstep = runflags.pqlrun && est.firstmacro;
  // Written as a negated comparison, so a sigma2 that is not a number stops the run too.
  if (pqlstep ? !(est.sigma2 > 0.0) : !(est.sigma2 > 1e-8)) {
    if (o) {
      std::fputs("Sigma_squared(0) is virtually zero. Please examine your level-1 model", o);
      nl();
    }
    veq::listedexit("Sigma_squared(0) is virtually zero. Please examine your level-1 model");
  }
}

// Turns the least-squares effects into first taus, repairs those that fail, and prepares the terms
// the shrinkage pass adds to each unit's matrix.
void StartValues::firsttaus() {
  // First-pass matrices: the plain means of the outer products.
  est.taugamma.assign(Svv.size(), 0.0);
  est.taubeta.assign(Suu.size(), 0.0);
  est.taupi.assign(Srr.size(), 0.0);
  for (size_t i = 0; i < Svv.size(); ++i) est.taugamma[i] = Svv[i] / static_cast<double>(K4);
  for (size_t i = 0; i < Suu.size(); ++i) est.taubeta[i] = Suu[i] / static_cast<double>(K3);
  for (size_t i = 0; i < Srr.size(); ++i) est.taupi[i] = Srr[i] / static_cast<double>(K2);
  // The repair is always the automatic one here, so no question is asked at this stage; the user's
  // fixtau settings come into play in report(). It must precede the inversion below.
  if (!tauacceptable(q1, est.taupi.data())) fixtau(q1, est.taupi.data(), Srr.data(), 3, 1);
  if (!tauacceptable(q2, est.taubeta.data())) fixtau(q2, est.taubeta.data(), Suu.data(), 3, 2);
  if (!tauacceptable(q3, est.taugamma.data())) fixtau(q3, est.taugamma.data(), Svv.data(), 3, 3);
  ipi.assign(static_cast<size_t>(q1) * q1, 0.0);
  ibeta.assign(static_cast<size_t>(q2) * q2, 0.0);
  igam.assign(static_cast<size_t>(q3) * q3, 0.0);
  const std::vector<double>* mats[3] = {&est.taupi, &est.taubeta, &est.taugamma};
  std::vector<double>* invs[3] = {&ipi, &ibeta, &igam};
  // dims, mats and invs share the order pi, beta, gamma; a matrix that still cannot be inverted
  // ends the run under its own name.
  for (int m = 0; m < 3; ++m) {
    if (!invert(dims[m], mats[m]->data(), invs[m]->data())) veq::fatalexit(kExitNotInvertible, kTauNames[m]);
    for (double& x : *invs[m]) x *= s2;
  }

}

// Recomputes the effects top down as (A + s2 T^-1)^-1 times the same residual vector, which pulls
// them towards zero. With A = 8, a residual of 16, s2 = 4 and T = 2, least squares gives 2 and
// this pass 16 / 10 = 1.6.
void StartValues::shrinkage() {
  // Second pass: shrinkage.
  std::vector<double> W(static_cast<size_t>(qm) * qm), C(static_cast<size_t>(qm) * qm);
  // Sums of the inverses C; s2 times C is the uncertainty of a unit's effects, which the outer
  // products alone would leave out.
  std::vector<double> SC4(static_cast<size_t>(q3) * q3, 0.0), SC3(static_cast<size_t>(q2) * q2, 0.0),
      SC2(static_cast<size_t>(q1) * q1, 0.0);
  std::fill(Svv.begin(), Svv.end(), 0.0);
  std::fill(Suu.begin(), Suu.end(), 0.0);
  std::fill(Srr.begin(), Srr.end(), 0.0);
  // The flags start afresh because the added term can make a matrix usable that failed on its own.
  std::fill(miss4.begin(), miss4.end(), false);
  std::fill(miss3.begin(), miss3.end(), false);
  for (long l = 0; l < N4; ++l) {
    veq::checkinterrupt();
    for (int i = 0; i < q3 * q3; ++i) W[i] = s.A4[static_cast<size_t>(l) * q3 * q3 + i] + igam[i];
    if (!unitcheck(q3, W.data()) || !invert(q3, W.data(), C.data())) {
      miss4[static_cast<size_t>(l)] = true;
      continue;
    }
    for (int i = 0; i < q3 * q3; ++i) SC4[i] += C[i];
    for (int i = 0; i < q3; ++i) t[i] = s.c4[static_cast<size_t>(l) * q3 + i];
    veq::vecsubmatvec(q3, p, &s.B4[static_cast<size_t>(l) * q3 * p], g, t.data());
    double* v = &v4[static_cast<size_t>(l) * q3];
    veq::mv(q3, q3, C.data(), t.data(), v);
    veq::matmuladdabt(q3, 1, q3, v, v, Svv.data());
  }
  for (long l = 0; l < N4; ++l)
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k) {
      veq::checkinterrupt();
      if (miss4[static_cast<size_t>(l)]) {
        miss3[static_cast<size_t>(k)] = true;
        continue;
      }
      for (int i = 0; i < q2 * q2; ++i) W[i] = s.A3[static_cast<size_t>(k) * q2 * q2 + i] + ibeta[i];
      if (!unitcheck(q2, W.data()) || !invert(q2, W.data(), C.data())) {
        miss3[static_cast<size_t>(k)] = true;
        continue;
      }
      for (int i = 0; i < q2 * q2; ++i) SC3[i] += C[i];
      for (int i = 0; i < q2; ++i) t[i] = s.c3[static_cast<size_t>(k) * q2 + i];
      veq::vecsubmatvec(q2, p, &s.B3[static_cast<size_t>(k) * q2 * p], g, t.data());
      // Uses the level-4 effects found just before in this pass, which is why the levels run in
      // separate loops from the top.
      veq::vecsubmatvec(q2, q3, &s.D34[static_cast<size_t>(k) * q2 * q3], &v4[static_cast<size_t>(l) * q3], t.data());
      double* u = &u3[static_cast<size_t>(k) * q2];
      veq::mv(q2, q2, C.data(), t.data(), u);
      veq::matmuladdabt(q2, 1, q2, u, u, Suu.data());
    }
  for (long l = 0; l < N4; ++l)
    for (long k = nest.l3first[static_cast<size_t>(l)]; k < nest.l3first[static_cast<size_t>(l) + 1]; ++k)
      for (long j = nest.l2first[static_cast<size_t>(k)]; j < nest.l2first[static_cast<size_t>(k) + 1]; ++j) {
        veq::checkinterrupt();
        // A unit that is skipped here needs no flag, as nothing is nested below it in these sums.
        if (miss4[static_cast<size_t>(l)] || miss3[static_cast<size_t>(k)]) continue;
        for (int i = 0; i < q1 * q1; ++i) W[i] = s.A2[static_cast<size_t>(j) * q1 * q1 + i] + ipi[i];
        if (!unitcheck(q1, W.data()) || !invert(q1, W.data(), C.data())) continue;
        for (int i = 0; i < q1 * q1; ++i) SC2[i] += C[i];
        for (int i = 0; i < q1; ++i) t[i] = s.c2[static_cast<size_t>(j) * q1 + i];
        veq::vecsubmatvec(q1, p, &s.B2[static_cast<size_t>(j) * q1 * p], g, t.data());
        veq::vecsubmatvec(q1, q3, &s.D24[static_cast<size_t>(j) * q1 * q3], &v4[static_cast<size_t>(l) * q3], t.data());
        veq::vecsubmatvec(q1, q2, &s.D23[static_cast<size_t>(j) * q1 * q2], &u3[static_cast<size_t>(k) * q2], t.data());
        veq::mv(q1, q1, C.data(), t.data(), r.data());
        veq::matmuladdabt(q1, 1, q1, r.data(), r.data(), Srr.data());
      }
  // Squared shrunken effects plus their uncertainty: in the example of this pass a unit adds 1.6 *
  // 1.6 + 4 * 0.1 = 2.96 before the division.
  for (size_t i = 0; i < Svv.size(); ++i) est.taugamma[i] = (Svv[i] + s2 * SC4[i]) / static_cast<double>(K4);
  for (size_t i = 0; i < Suu.size(); ++i) est.taubeta[i] = (Suu[i] + s2 * SC3[i]) / static_cast<double>(K3);
  for (size_t i = 0; i < Srr.size(); ++i) est.taupi[i] = (Srr[i] + s2 * SC2[i]) / static_cast<double>(K2);

}

// Lists the record counts and starting values, then makes each tau acceptable level by level. The
// repairs run even when there is no output file.
void StartValues::report() {
  // Report and final repair.
  if (o) {
    std::fputs(veq::htmlmode ? "<br>\n" : "\n\n", o);
    std::fprintf(o, " For starting values, data from %ld level-1, %ld level-2, %ld level-3", N1, K2, K3);
    if (!veq::htmlmode) std::fputs("\n", o);
    std::fprintf(o, " and %ld level-4 records were used", K4);
    nl();
    if (settings.fulloutput) {
      if (veq::htmlmode) {
        std::fputs("<h3>Starting Values</h3>", o);
        std::fprintf(o, "%s<sub><small>(0)</small></sub> = %12.5lf", notation.sigma2name.c_str(), s2);
      } else {
        std::fprintf(o, "\n\n\n STARTING VALUES\n %s\n", std::string(15, '-').c_str());
        std::fprintf(o, " %s(0) = %12.5lf\n", notation.sigma2name.c_str(), s2);
      }
      nl();
    }
  }
  if (settings.fulloutput) showtau(1, 0, est.taupi.data());
  std::vector<double>* taus[3] = {&est.taupi, &est.taubeta, &est.taugamma};
  // Copies of the second-pass outer products, without the s2 term, as reference matrices for the
  // repair.
  const std::vector<double> R[3] = {Srr, Suu, Svv};
  for (int level = 1; level <= 3; ++level) {
    std::vector<double>& T = *taus[level - 1];
    const int n = dims[level - 1];
    if (level > 1) {
      // At levels 2 and 3 a variance of 0.001 or less is lifted to 0.05, so 0.0004 becomes 0.05
      // while 0.002 stays. The covariances are not touched, so the check must follow.
      for (int i = 0; i < n; ++i)
        if (T[static_cast<size_t>(i + i * n)] <= 0.001) T[static_cast<size_t>(i + i * n)] = 0.05;
      if (settings.fulloutput) showtau(level, 0, T.data());
    }
    // A reference, so the change below lasts in the settings after this call.
    int& mode = settings.fixtau[level - 1];
    // Setting 5 sends even an acceptable tau to fixtau. It is turned into 0 first, which makes
    // fixtau show the matrix and ask, and the request is used up.
    if (!tauacceptable(n, T.data()) || mode == 5) {
      if (mode == 5) mode = 0;
      fixtau(n, T.data(), R[level - 1].data(), mode, level);
      if (settings.fulloutput) showtau(level, 1, T.data());
    }
  }
}

// A fresh object per call, so the sizes, counts and the gamma pointer are those of the current
// state.
void startvalues() { StartValues().run(); }

// The blocks hold pointers into the taus of est, so these must have their final size before the
// call and must not be resized while the blocks are in use. The number after each keyword is its
// length.
std::vector<veq::StartValsBlock> svblocks() {
  return {{"#TAUPI", 6, "Tau(pi) values must be preceded with a line #TAUPI\n", sizes.q1, est.taupi.data()},
          {"#TAUBETA", 8, "Tau(beta) values must be preceded with a line #TAUBETA\n", sizes.q2, est.taubeta.data()},
          {"#TAUGAMMA", 9, "Tau(gamma) values must be preceded with a line #TAUGAMMA\n", sizes.q3,
           est.taugamma.data()}};
}

}  // namespace

void startingvalues() {
  // An existing file replaces the whole computation; a name without a file falls through to it,
  // and writestartvals can then create the file.
  if (!settings.startvals.empty() && veq::startvalsexist(settings.startvals)) {
    // Sized before svblocks takes their addresses, since the reader fills them through those
    // pointers. est.gammas must already hold p values for the same reason.
    est.taupi.assign(static_cast<size_t>(sizes.q1) * sizes.q1, 0.0);
    est.taubeta.assign(static_cast<size_t>(sizes.q2) * sizes.q2, 0.0);
    est.taugamma.assign(static_cast<size_t>(sizes.q3) * sizes.q3, 0.0);
    veq::readstartvalsfile(settings.startvals, &est.sigma2, svblocks(), est.gammas.data(), sizes.p);
    return;
  }
  est.sigma2 = sums.yy;
  startvalues();
}

void writestartvals() {
  // Writes under the name startingvalues reads, so a later run with the same setting starts from
  // these values; without a name nothing is written.
  if (settings.startvals.empty()) return;
  veq::writestartvalsfile(settings.startvals, est.sigma2, svblocks(), est.gammas.data(), sizes.p);
}

}  // namespace veq4
