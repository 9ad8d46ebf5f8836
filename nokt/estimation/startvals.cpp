// Start-up of a NOKT fit: the persons' design blocks, the OLS gammas, Z and the LOGLIN design,
// and the starting Delta of the unrestricted model with its correction dialogue.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/linalg/matcheck.h"
#include "common/linalg/matrix.h"
#include "common/multivariate/fitsettings.h"
#include "common/multivariate/fixup.h"
#include "common/nonlinear/finite.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/prompt.h"
#include "nokt/estimation/fisher.h"
#include "nokt/model/estimstate.h"
#include "nokt/model/exitcodes.h"

namespace nokt {

using Vec = std::vector<double>;

namespace {

namespace mv = veq::multivar;

// Delta_0 is acceptable: it inverts, no variance is negative, no correlation reaches 1, positive
// definite.
bool acceptable(int n, const double* m) {
  // The inverse is only a by-product here: the inversion is tried to see whether it succeeds, and
  // m itself is left as it was.
  Vec inv(static_cast<size_t>(n) * n), work(static_cast<size_t>(n * (n + 1) / 2 + 3));
  if (veq::syminvdet(n, m, inv.data(), work.data(), n, n) != 0) return false;
  return !veq::badcovmat(n, m, nullptr, n);
}

void printdelta0(const FitModel& model, const char* lead) {
  FILE* fp = veq::outfile;
  if (!fp) return;
  const int T = est.ntime;
  if (veq::htmlmode) {
    std::fprintf(fp, "%s<b>&Delta;</b><sub><small><i>(0)</i></small></sub><br>\n", lead);
  } else {
    std::fprintf(fp, "\n%sD(0)\n", lead);
  }
  printmatrixtable(T, T, est.OccasionCov.data(), model.occasionnames);
}

// The correction dialogue of an unacceptable Delta_0 (FIXTAU: 1 zero the covariances, 3 automatic,
// 4 quit; any other value asks).
void fixtau(const FitModel& model, int code) {
  const int T = est.ntime;
  double* m = est.OccasionCov.data();
  int choice = code;
  // Code 2 is not accepted from the command file: like 0 or 5 it leads to the question, so
  // resetting by hand is reached only through the answer given there.
  if (choice != 1 && choice != 3 && choice != 4) {
    if (!veq::listingisconsole()) std::printf("\n Tau(0)\n");
    mv::showconsolematrix(T, m, model.occasionnames);
    choice = mv::askfixupchoice(veq::kMaxAnswers - 1);
  }
  switch (choice) {
    case 1: mv::zerocovariances(T, m); break;
    case 2: mv::resetbyhand(T, m, "Tau"); break;
    case 3: {
      // The signs are turned only when some variance is strictly negative. Diagonal 4, -2, 1
      // becomes 4, 2, 1, while a variance of exactly zero stays zero and is left to the test
      // below.
      bool negative = false;
      for (int i = 0; i < T; ++i) negative = negative || m[i + i * T] < 0.0;
      if (negative)
        for (int i = 0; i < T; ++i)
          if (m[i + i * T] <= 0.0) m[i + i * T] = std::fabs(m[i + i * T]);
      mv::shrinkcorrelations(T, m);
      // Last resort when the shrunken matrix still fails: keep the absolute variances and drop all
      // covariances. If even that diagonal matrix fails, for instance because a variance is zero,
      // the run ends.
      if (!acceptable(T, m)) {
        for (int i = 0; i < T; ++i)
          for (int k = 0; k < T; ++k) m[i + k * T] = i == k ? std::fabs(m[i + i * T]) : 0.0;
        if (!acceptable(T, m)) veq::fatalexit(veq::kExitMessage, "Unable to compute Tau(0)");
      }
      break;
    }
    default:
      if (veq::outfile) std::fputs("fixtau set to 4, so no correction to tau made. Unable to continue.\n", veq::outfile);
      veq::fatalexit(veq::kExitMessage, " ");
  }
  // Reached after choices 1 to 3 only, since the default branch ends the run. m points into
  // est.OccasionCov, so the matrix printed is the one the fit starts from.
  if (FILE* fp = veq::outfile) {
    veq::outnewline(fp);
    if (veq::htmlmode) std::fputs("New &tau;<sub><small><i>(0)</i></small></sub><br>\n", fp);
    else std::fputs("New tau(0)\n", fp);
    printmatrixtable(T, T, m, model.occasionnames);
  }
}

}  // namespace

// Works in a fixed order: check the description, set the sizes in est, build Z and its labels,
// then read the persons once to fill the blocks and the normal equations. The OLS gammas come from
// those sums, and the starting Delta needs the residuals at these gammas, hence a second pass over
// the persons.
void startup(const FitModel& model, UnitStore& u) {
  const int T = model.ntime, n1 = model.nvar1, n2 = model.nvar2;
  const int ncoef = static_cast<int>(model.coefs.size());
  // F counts one gamma per level-2 term of each coefficient. Coefficients with level2 lists {0, 1}
  // and {0} give F = 3.
  int F = 0;
  for (const Level1Coef& c : model.coefs) F += static_cast<int>(c.level2.size());
  const long N = u.npersons;
  // The description of the fit must be whole before any of it sizes a buffer or indexes data.
  bool whole = T >= 1 && F >= 1 && N >= 1 && static_cast<long>(u.nrec.size()) == N && n1 >= 1 && n2 >= 0 &&
               model.outcome >= 1 && model.outcome <= n1 && static_cast<int>(model.occasionnames.size()) == T &&
               static_cast<int>(model.level1names.size()) == n1 + 1 && static_cast<int>(model.level2names.size()) == n2 + 1 &&
               static_cast<int>(model.occasionvalues.size()) == (n1 + 1) * T &&
               static_cast<int>(model.level1means.size()) == n1 && static_cast<int>(model.level2means.size()) == n2 &&
               static_cast<int>(model.level2centring.size()) == n2 + 1 &&
               static_cast<long>(u.unitmeans.size()) == N * n1 && static_cast<long>(u.level2values.size()) == N * n2 &&
               (model.zcols == 0 || static_cast<int>(model.zfile.size()) == model.zcols * T);
  // Slot 0 is the constant term and slots 1 to n1 are variables, and level-2 index 0 likewise
  // stands for the intercept. This is why the name lists checked above have n1 + 1 and n2 + 1
  // entries.
  for (const Level1Coef& c : model.coefs) {
    whole = whole && c.slot >= 0 && c.slot <= n1 && c.centring >= 0 && c.centring <= 2;
    for (int v : c.level2) whole = whole && v >= 0 && v <= n2;
  }
  for (int v : model.timevars) whole = whole && v >= 1 && v <= n1;
  long records = 0;
  // The loop runs only while whole holds, because nrec may be indexed up to N - 1 only after its
  // size has been found equal to N.
  for (long j = 0; whole && j < N; ++j) records += u.nrec[static_cast<size_t>(j)];
  whole = whole && static_cast<long>(u.level1values.size()) == records * n1 &&
          static_cast<long>(u.indicvalues.size()) == records * T;
  if (!whole) veq::fatalexit(veq::kExitMessage, "The model or the data of the fit are incomplete.");
  est.ntime = T;
  est.ngamma = F;
  est.ncoef = ncoef;
  est.N = N;
  est.numit = model.numit;
  est.unitsizes = u.nrec;
  est.N1 = 0;
  for (long j = 0; j < N; ++j) {
    // Each person's block has room for T records, so a larger count would write into the next
    // person's block further down. A person without records is refused too.
    if (u.nrec[j] < 1 || u.nrec[j] > T) veq::fatalexit(veq::kExitNoUnits);
    est.N1 += u.nrec[j];
  }
  // Kept in est because the unrestricted fit uses it again at its end, to leave the uncovered
  // elements of Delta out of the parameter count and the standard errors.
  est.covered = veq::multivar::coveredpairs(T, u.nrec, u.indicvalues);
  veq::multivar::requireeveryoccasion(model, est.covered);
  const bool slopes = std::any_of(model.coefs.begin(), model.coefs.end(),
                                  [](const Level1Coef& c) { return c.random && c.slot > 0; });
  veq::multivar::requirecompletepersons(model, u.nrec,
                                        model.covstructure == veq::kLogLinear || (model.zcols == 0 && slopes));
  // Degrees of freedom: N minus the number of gammas of the coefficient.
  est.gammadf.clear();
  // With N = 100, a coefficient with two gammas adds 98 twice. The list runs parallel to Gammas;
  // estimate builds it anew before the structured models.
  for (const Level1Coef& c : model.coefs)
    for (size_t h = 0; h < c.level2.size(); ++h) est.gammadf.push_back(static_cast<int>(N - static_cast<long>(c.level2.size())));

  // Occasion values of the centred level-1 variables are centred on their grand means.
  const Vec occ = veq::multivar::centredoccasions(model, model.coefs);
  est.ntimevars = static_cast<int>(model.timevars.size());
  est.loglincov = veq::multivar::loglincovariates(model, occ);
  // Z: the occasion values of the random coefficients, or the ZFILE design.
  if (model.zcols > 0) {
    // With a ZFILE design the columns of Z need not match the coefficients, so none is counted as
    // fixed and the random flags are not consulted.
    est.nrandom = model.zcols;
    est.nfixedcoef = 0;
    est.zmatrix = model.zfile;
  } else {
    est.nfixedcoef = 0;
    for (const Level1Coef& c : model.coefs) est.nfixedcoef += c.random ? 0 : 1;
    est.nrandom = ncoef - est.nfixedcoef;
    est.zmatrix.clear();
    // Z is stored occasion by occasion, nrandom values for each, unlike the column-major matrices
    // of the passes. In occ, slot 1 of occasion t = 2 with n1 = 3 is at 2 * 4 + 1 = 9.
    for (int t = 0; t < T; ++t)
      for (const Level1Coef& c : model.coefs)
        if (c.random) est.zmatrix.push_back(occ[static_cast<size_t>(t * (n1 + 1) + c.slot)]);
  }
  if (est.nrandom < 1) {
    if (FILE* fp = veq::outfile) {
      std::fputs("You cannot run a model with no random effects!", fp);
      veq::outnewline(fp);
    }
    std::printf("\n");
    veq::fatalexit(veq::kExitMessage);
  }
  est.Tau.assign(static_cast<size_t>(est.nrandom) * est.nrandom, 0.0);
  // Labels of the random coefficients: the variable's name, the residual symbol and the
  // coefficient's number; the coefficients with a fixed variance have none.
  est.coeflabels.clear();
  for (int i = 0; i < ncoef; ++i) {
    const Level1Coef& c = model.coefs[static_cast<size_t>(i)];
    if (model.zcols == 0 && !c.random) continue;
    std::string name = c.slot < static_cast<int>(model.level1names.size()) ? model.level1names[static_cast<size_t>(c.slot)] : "";
    // Leading blanks go first, then everything from the next blank on. A name of blanks only
    // becomes empty, as find_first_not_of then returns npos and erase removes the whole string.
    name.erase(0, name.find_first_not_of(' '));
    name = name.substr(0, name.find(' '));
    char buf[320];
    // The number is the position among all coefficients, not among the random ones: if coefficient
    // 1 of three is fixed, the labels end in 0 and 2.
    if (veq::htmlmode) std::snprintf(buf, sizeof buf, "%s,<i>r</i><sub><small><i>%d</i></small></sub>", name.c_str(), i);
    else std::snprintf(buf, sizeof buf, "%s,r%d", name.c_str(), i);
    est.coeflabels.push_back(buf);
  }
  // Under a ZFILE design the loop made one label per coefficient, so the list is cut or filled
  // with blank labels to one per column of Z.
  est.coeflabels.resize(static_cast<size_t>(est.nrandom), std::string(12, ' '));

  // First pass over the persons: level-2 centring, y_j, X_j' and A_j' into the blocks.
  u.outcome.assign(static_cast<size_t>(N) * T, 0.0);
  // Blocks have a fixed stride per person, whatever the number of records. Someone with fewer than
  // T records leaves zeros at the end of the block, and the passes read only the first n records.
  u.design.assign(static_cast<size_t>(N) * F * T, 0.0);
  u.indicators.assign(static_cast<size_t>(N) * T * T, 0.0);
  Vec XtX(static_cast<size_t>(F) * F, 0.0), Xty(static_cast<size_t>(F), 0.0);
  Vec W(static_cast<size_t>(F) * ncoef), L1(static_cast<size_t>(ncoef) * T);
  size_t rec = 0;
  for (long j = 0; j < N; ++j) {
    if ((j & 1023) == 0) veq::checkinterrupt();
    const int n = u.nrec[j];
    double* l2 = n2 > 0 ? &u.level2values[static_cast<size_t>(j) * n2] : nullptr;
    // This changes the caller's level2values, so a second start-up on the same store would
    // subtract the means again.
    for (int v = 1; v <= n2; ++v)
      if (model.level2centring[static_cast<size_t>(v)] != 0) l2[v - 1] -= model.level2means[static_cast<size_t>(v - 1)];
    // W_j' (F x ncoef): 1.0 for INTRCPT2, else the person's level-2 value.
    std::fill(W.begin(), W.end(), 0.0);
    // The row counter runs on across coefficients, which fixes the order of the gammas. For level2
    // lists {0, 1} and {0}, rows 0 and 1 fall in column 0 and row 2 in column 1.
    int row = 0;
    for (int i = 0; i < ncoef; ++i)
      for (int v : model.coefs[static_cast<size_t>(i)].level2) W[static_cast<size_t>(row++ + i * F)] = v == 0 ? 1.0 : l2[v - 1];
    double* y = &u.outcome[static_cast<size_t>(j) * T];
    double* Xp = &u.design[static_cast<size_t>(j) * F * T];
    double* Ap = &u.indicators[static_cast<size_t>(j) * T * T];
    const double* means = n1 > 0 ? &u.unitmeans[static_cast<size_t>(j) * n1] : nullptr;
    // rec is not reset between persons: the records of all persons lie one after another in the
    // order of nrec.
    for (int r = 0; r < n; ++r, ++rec) {
      const double* x = &u.level1values[rec * n1];
      const double* a = &u.indicvalues[rec * T];
      y[r] = x[model.outcome - 1];
      for (int t = 0; t < T; ++t) Ap[t + r * T] = a[t];
      for (int i = 0; i < ncoef; ++i) {
        const Level1Coef& c = model.coefs[static_cast<size_t>(i)];
        double v = 1.0;
        // Level-1 values are centred on the copy v, not in the store. A value of 7 with person
        // mean 5 and grand mean 4 gives 7, 2 or 3 for centring 0, 1 or 2.
        if (c.slot > 0) {
          v = x[c.slot - 1];
          if (c.centring == 1) v -= means[c.slot - 1];
          else if (c.centring == 2) v -= model.level1means[static_cast<size_t>(c.slot - 1)];
        }
        L1[static_cast<size_t>(i + r * ncoef)] = v;
      }
    }
    // Each design entry is a level-2 value times a level-1 value: 2 and 3 give 6. Xp holds X_j'
    // with one column per record.
    veq::matmul(F, ncoef, n, W.data(), L1.data(), Xp, F, ncoef, F);
    for (int b = 0; b < F; ++b) {
      for (int a = 0; a < F; ++a) {
        double s = 0.0;
        for (int r = 0; r < n; ++r) s += Xp[a + r * F] * Xp[b + r * F];
        XtX[static_cast<size_t>(a + b * F)] += s;
      }
      double s = 0.0;
      for (int r = 0; r < n; ++r) s += Xp[b + r * F] * y[r];
      Xty[static_cast<size_t>(b)] += s;
    }
  }
  // Ordinary least squares.
  est.Gammas.assign(static_cast<size_t>(F), 0.0);
  est.gammacov.assign(static_cast<size_t>(F) * F, 0.0);
  {
    Vec work(static_cast<size_t>(F * (F + 1) / 2 + 3));
    // Linearly dependent design columns, such as two identical predictors, make X'X singular and
    // end the run here, before any iteration.
    if (veq::badcovmat(F, XtX.data(), nullptr, F) ||
        veq::syminvdet(F, XtX.data(), est.gammacov.data(), work.data(), F, F) != 0)
      veq::fatalexit(kExitFixedSingular);
    // gammacov holds the plain inverse of X'X at this point, without a residual variance;
    // gammastep replaces it with G^-1.
    veq::mv(F, F, est.gammacov.data(), Xty.data(), est.Gammas.data());
  }
  veq::requirefinitestart(F, est.Gammas.data(), "of the fixed effects");
  // The constant part of -2 log-likelihood, ln(2 pi) per record and not per person: 200 records
  // give about 367.58.
  est.loglik2pi = static_cast<double>(est.N1) * std::log(6.2831853);
  est.vinvstore.assign(static_cast<size_t>(N) * T * T, 0.0);
  est.fullresid.assign(static_cast<size_t>(N) * T, 0.0);
  est.OccasionCov.assign(static_cast<size_t>(T) * T, 0.0);
  // Without the unrestricted model, Delta stays zero when start-up returns.
  if (!model.unrestricted) return;

  if (FILE* fp = veq::outfile)
    std::fputs(veq::htmlmode ? "<h2>Output for the Unrestricted Model</h2>\n" : "\f OUTPUT FOR UNRESTRICTED MODEL\n\n", fp);
  observer().modelsummary(model, kUnrestricted);
  // Delta_0 = (1/N) sum (A_j' r_j)(A_j' r_j)' at the OLS gammas.
  Vec ar(static_cast<size_t>(T));
  double* D = est.OccasionCov.data();
  for (long j = 0; j < N; ++j) {
    const int n = u.nrec[j];
    const auto [y, Xp, Ap] = veq::multivar::personblocks(u, j, T, F);
    std::fill(ar.begin(), ar.end(), 0.0);
    // The residuals are placed on their occasions. With T = 3 and 0/1 indicators, residuals 2 and
    // -1 at the first and third occasions give ar = (2, 0, -1), which adds 4 and 1 to those
    // variances and -2 to their covariance.
    for (int r = 0; r < n; ++r) {
      double res = y[r];
      for (int f = 0; f < F; ++f) res -= Xp[f + r * F] * est.Gammas[static_cast<size_t>(f)];
      for (int t = 0; t < T; ++t) ar[static_cast<size_t>(t)] += Ap[t + r * T] * res;
    }
    for (int b = 0; b < T; ++b)
      for (int a = 0; a < T; ++a) D[a + b * T] += ar[static_cast<size_t>(a)] * ar[static_cast<size_t>(b)];
  }
  // The divisor is N for every element, also where persons miss an occasion: a sum of 240 from 80
  // of 100 persons gives 2.4.
  for (int k = 0; k < T * T; ++k) D[k] /= static_cast<double>(N);
  veq::requirefinitestart(T * T, D, "of D(0)");
  if (model.fulloutput) {
    printdelta0(model, "");
    // Code 5 opens the dialogue even for an acceptable matrix; it is passed on as 0, which makes
    // fixtau ask.
    if (!acceptable(T, D) || model.fixtaucode == 5) fixtau(model, model.fixtaucode == 5 ? 0 : model.fixtaucode);
  }
}

}  // namespace nokt
