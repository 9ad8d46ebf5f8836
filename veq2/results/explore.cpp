/*
 * Works out, unit by unit, the mean outcome and the least-squares slope of the outcome on one
 * level-1 predictor at a time, then summarises them across units. exploremeans reads the MDM's
 * unit blocks, prints the ANOVA table and leaves the coefficients in expcoefs. exploreslopes joins
 * chosen columns of expcoefs with level-2 variables, passes them to paircorr and prints the packed
 * triangle through printblocks. Slopes therefore exist only after exploremeans has run; before
 * that exploreslopes sees missing values in their place. freeexplore drops the shared area, so the
 * next exploremeans starts afresh.
 */
#include "veq2/results/explore.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/io/names.h"
#include "common/run/prompt.h"
#include "common/run/runinit.h"
#include "common/report/strfmt.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"

namespace veq2 {

namespace {

// The exact code that marks a missing value, both in the records and in the work arrays here.
// ismissing accepts anything below -1.0e34, so a code that has picked up rounding still counts.
constexpr double kMissing = -1.0e36;
bool ismissing(double x) { return x < -1.0e34; }

// expcoefs: J x n1, row j = unit j's mean outcome and its univariate slopes.
std::vector<double> expcoefs;
// True once exploremeans has filled expcoefs. While it is false both entry points size the array
// anew, so neither indexes an area that freeexplore has emptied.
bool expfilled = false;

// A question read here: "%s " and a line; ten unusable readings end the run.
long askmenu(const char* prompt, long lo, long hi) {
  // A reading that fails and a number outside lo..hi each use up one of the kMaxAnswers tries.
  std::string line;
  for (int i = 0; i < veq::kMaxAnswers; ++i) {
    if (!veq::askline(prompt, line)) continue;
    long v = std::atol(line.c_str());
    if (v >= lo && v <= hi) return v;
  }
  veq::noproperresponse();
}

// Column of expcoefs that holds the slope of level-1 slot v (the outcome's column is 0).
int columnof(int v) { return v < mia.outcome ? v : v - 1; }

}  // namespace

// Clearing alone keeps the vector's capacity, hence the request to shrink. The flag has to fall
// with the data, or the next exploremeans would write rows into an empty vector.
void freeexplore() {
  expcoefs.clear();
  expcoefs.shrink_to_fit();
  expfilled = false;
}

// Per unit j and predictor k: b_jk = S_ky / S_kk. Across the J_k units used:
// gbar = sum n_j b / N', s = sum (1 - r^2) S_yy / (N' - J_k), v = s sum(1/S_kk) / J_k,
// tau = (sum b^2 - J_k bbar^2) / (J_k - 1) - v, chi2 = sum (b - gbar)^2 S_kk / s.
// Row 0 treats the unit means the same way with S_kk = n_j.
void exploremeans() {
  const int n1 = counts.n1;
  const long J = counts.J;
  const int y = mia.outcome;  // slot; column y-1 of a record
  FILE* fp = runfiles.mdmfile;
  // The MDM file stays open and shared, so its position is kept here and put back after the pass.
  const long keep = std::ftell(fp);
  std::fseek(fp, mdmflags.dataoffset, SEEK_SET);
  if (!expfilled) expcoefs.assign(static_cast<size_t>(J) * n1, 0.0);
  const int maxn = mdmflags.maxunitsize > 0 ? mdmflags.maxunitsize : 1;
  // Sized for the largest unit and reused for each one, record-major with n1 values per record.
  std::vector<double> means(static_cast<size_t>(n1)), recs(static_cast<size_t>(maxn) * n1);
  // Per unit and variable: the unit's coefficient, its S_kk, residual sum of squares and count.
  std::vector<double> b(static_cast<size_t>(J) * n1, kMissing), skk(b.size(), 0.0), rss(b.size(), 0.0);
  std::vector<int> nj(static_cast<size_t>(J), 0);
  double T = 0.0;
  int novar = 0;
  for (long j = 0; j < J; ++j) {
    veq::checkinterrupt();
    int c = 0;
    if (!readunitblock(n1, &c, means.data(), recs.data())) veq::fatalexit(veq::kExitEof);
    if (c < 0 || c > maxn) veq::fatalexit(veq::kExitEof);
    // The file still holds incomplete records in this case. A record missing any of the n1
    // variables is dropped, whether or not that variable is of interest. Packing in place works
    // because kept never exceeds i, so no unread record is overwritten. The means are then taken
    // again over the kept records; a unit left with none gets zeros and is set aside below as
    // having no outcome variance.
    if (!mdmflags.deletenow) {
      int kept = 0;
      for (int i = 0; i < c; ++i) {
        bool miss = false;
        for (int v = 0; v < n1; ++v) miss = miss || recs[static_cast<size_t>(i) * n1 + v] == kMissing;
        if (miss) continue;
        for (int v = 0; v < n1; ++v) recs[static_cast<size_t>(kept) * n1 + v] = recs[static_cast<size_t>(i) * n1 + v];
        ++kept;
      }
      c = kept;
      for (int v = 0; v < n1; ++v) {
        double s = 0.0;
        for (int i = 0; i < c; ++i) s += recs[static_cast<size_t>(i) * n1 + v];
        means[static_cast<size_t>(v)] = c > 0 ? s / c : 0.0;
      }
    }
    double* row = &expcoefs[static_cast<size_t>(j) * n1];
    const double ybar = means[static_cast<size_t>(y - 1)];
    double syy = 0.0;
    for (int i = 0; i < c; ++i) {
      double d = recs[static_cast<size_t>(i) * n1 + (y - 1)];
      T += d * d;
      syy += (d - ybar) * (d - ybar);
    }
    // An empty unit or one with a constant outcome has syy = 0 and would divide by zero in r. Its
    // b entries keep their initial kMissing, so the later sums pass over it.
    if (T == 0.0 || syy == 0.0) {
      for (int k = 0; k < n1; ++k) row[k] = kMissing;
      novar += 1;
      continue;
    }
    nj[static_cast<size_t>(j)] = c;
    row[0] = ybar;
    const size_t at = static_cast<size_t>(j) * n1;
    b[at] = ybar;
    // With S_kk = n_j the sampling variance s / S_kk is that of a mean, which lets row 0 share the
    // slopes' formulas.
    skk[at] = c;
    rss[at] = syy;
    // Slots count from 1, record columns from 0. Skipping the outcome closes the gap through
    // columnof: with n1 = 5 and y = 3, slots 1, 2, 4, 5 fill columns 1, 2, 3, 4.
    for (int v = 1; v <= n1; ++v) {
      if (v == y) continue;
      const int k = columnof(v);
      const double xbar = means[static_cast<size_t>(v - 1)];
      double sxx = 0.0, sxy = 0.0;
      for (int i = 0; i < c; ++i) {
        double dx = recs[static_cast<size_t>(i) * n1 + (v - 1)] - xbar;
        double dy = recs[static_cast<size_t>(i) * n1 + (y - 1)] - ybar;
        sxx += dx * dx;
        sxy += dx * dy;
      }
      // A predictor that is constant within the unit has no slope there. The unit drops out for
      // this predictor only.
      if (sxx == 0.0) {
        row[k] = kMissing;
        continue;
      }
      const double slope = sxy / sxx;
      const double r = sxy / std::sqrt(sxx * syy);
      row[k] = slope;
      b[at + k] = slope;
      skk[at + k] = sxx;
      // The residual sum of squares without a second pass over the records. For x = 1, 2, 3 and y
      // = 1, 3, 2, sxx = 2, syy = 2 and sxy = 1, so the slope is 0.5, r is 0.5 and the residual
      // sum is 0.75 * 2 = 1.5.
      rss[at + k] = (1.0 - r * r) * syy;
    }
  }
  std::fseek(fp, keep, SEEK_SET);
  expfilled = true;
  // Units whose predictor hardly varies, relative to the mean S_kk, are left out for it.
  for (int k = 1; k < n1; ++k) {
    // The mean is complete before any unit is dropped, so the outcome does not depend on unit
    // order. Column 0, the unit means, is not screened.
    double m = 0.0;
    long nm = 0;
    for (long j = 0; j < J; ++j)
      if (!ismissing(b[static_cast<size_t>(j) * n1 + k])) {
        m += skk[static_cast<size_t>(j) * n1 + k];
        ++nm;
      }
    if (nm > 0) m /= static_cast<double>(nm);
    for (long j = 0; j < J; ++j) {
      const size_t at = static_cast<size_t>(j) * n1 + k;
      if (ismissing(b[at])) continue;
      const int n = nj[static_cast<size_t>(j)];
      // With m = 200 the limit is 0.0002: a unit of 5 records with S_kk = 0.0004 gives 0.0001 and
      // is left out. Both arrays are marked, so that exploreslopes leaves out the same slopes as
      // the table.
      if (skk[at] == 0.0 || (n > 1 && skk[at] / (n - 1) < 1.0e-6 * m)) {
        b[at] = kMissing;
        expcoefs[at] = kMissing;
      }
    }
  }
  std::printf("\nThe outcome variable is %8.8s\n\n", varnames.l1names[static_cast<size_t>(y)].c);
  std::printf("                           ANOVA\n");
  std::printf("                 mean      estimate of\n");
  std::printf("  potential   univariate   variance in\n");
  std::printf("  level-1     regression   regression\n");
  std::printf("  predictors  coefficient  coefficient    reliability   chi-squared    j\n");
  for (int k = 0; k < n1; ++k) {
    double snb = 0.0, sb = 0.0, sb2 = 0.0, sinv = 0.0, srss = 0.0;
    long jk = 0, nused = 0;
    for (long j = 0; j < J; ++j) {
      const size_t at = static_cast<size_t>(j) * n1 + k;
      if (ismissing(b[at])) continue;
      const int n = nj[static_cast<size_t>(j)];
      ++jk;
      nused += n;
      snb += n * b[at];
      sb += b[at];
      sb2 += b[at] * b[at];
      sinv += 1.0 / skk[at];
      srss += rss[at];
    }
    std::string name;
    if (k == 0) {
      name = "   MEANS    ";
    } else {
      // The inverse of columnof: with y = 3, column 3 belongs to slot 4.
      int v = k < y ? k : k + 1;
      name = varnames.l1names[static_cast<size_t>(v)].c;
    }
    // Two units are needed for the variance between them, and more records than units for the
    // residual variance; otherwise a divisor below would be zero or negative.
    if (jk < 2 || nused <= jk) {
      std::printf("  %8.8s     not computable                                           %ld\n", name.c_str(), jk);
      continue;
    }
    // Two units with slopes 1 and 3, 10 records, S_kk = 5 and residual sum 9 each give gbar = 2, s
    // = 18 / 18 = 1, v = 0.4 / 2 = 0.2 and tau = (10 - 8) / 1 - 0.2 = 1.8. The reliability is then
    // 1.8 / 2 = 0.9 and chi-squared 10.
    const double gbar = snb / static_cast<double>(nused);
    const double bbar = sb / static_cast<double>(jk);
    const double s = srss / static_cast<double>(nused - jk);
    const double v = s * sinv / static_cast<double>(jk);
    const double tau = (sb2 - jk * bbar * bbar) / static_cast<double>(jk - 1) - v;
    double chi = 0.0;
    for (long j = 0; j < J; ++j) {
      const size_t at = static_cast<size_t>(j) * n1 + k;
      if (ismissing(b[at])) continue;
      chi += (b[at] - gbar) * (b[at] - gbar) * skk[at];
    }
    chi /= s;
    // Sampling variance can exceed the observed spread. A negative tau is reported as such, and no
    // reliability is formed from it.
    if (tau >= 0.0)
      std::printf("  %8.8s    %11.5f  %11.5f     %7.5f     %11.5f     %ld\n", name.c_str(), gbar, tau, tau / (tau + v), chi, jk);
    else
      std::printf("  %8.8s    %11.5f   est < 0                    %11.5f     %ld\n", name.c_str(), gbar, chi, jk);
  }
  if (novar > 0)
    std::printf("\n  %d level-2 units were deleted because of no variance in %8.8s\n", novar,
                varnames.l1names[static_cast<size_t>(y)].c);
  veq::hitreturn();
}

// Each pair takes two passes, one for the means and one for the sums of squares, both over the
// observations where the two values are present. Different cells may therefore rest on different
// observations. With fewer than two observations the outputs stay filled with zeros.
int paircorr(int p, long nobs, const double* data, std::vector<double>& packed, std::vector<long>& paircount) {
  packed.assign(static_cast<size_t>(p) * (p + 1) / 2, 0.0);
  paircount.assign(packed.size(), 0);
  if (nobs < 2) return 34;
  int code = 0;
  size_t at = 0;
  for (int a = 0; a < p; ++a)
    for (int c = 0; c <= a; ++c, ++at) {
      double ma = 0.0, mc2 = 0.0;
      long n = 0;
      for (long i = 0; i < nobs; ++i) {
        double x = data[i * p + a], z = data[i * p + c];
        if (ismissing(x) || ismissing(z)) continue;
        ma += x;
        mc2 += z;
        ++n;
      }
      paircount[at] = n;
      if (n < 2) {
        packed[at] = veq::bigval;
        code = 33;
        continue;
      }
      ma /= n;
      mc2 /= n;
      double saa = 0.0, scc = 0.0, sac = 0.0;
      for (long i = 0; i < nobs; ++i) {
        double x = data[i * p + a], z = data[i * p + c];
        if (ismissing(x) || ismissing(z)) continue;
        saa += (x - ma) * (x - ma);
        scc += (z - mc2) * (z - mc2);
        sac += (x - ma) * (z - mc2);
      }
      // The diagonal comes before the zero-variance test, so a constant variable shows a standard
      // deviation of 0 while its correlations become bigval.
      if (a == c) {
        packed[at] = std::sqrt(saa / (n - 1));
      } else if (saa == 0.0 || scc == 0.0) {
        packed[at] = veq::bigval;
        code = 33;
      } else {
        double r = sac / std::sqrt(saa * scc);
        // Rounding can carry r just past 1 in size.
        packed[at] = r > 1.0 ? 1.0 : r < -1.0 ? -1.0 : r;
      }
    }
  return code;
}

namespace {

// Chooses variables from a menu until 0; repeats and the outcome are refused.
std::vector<int> choose(const char* prompt, int hi, int outcome) {
  // The loop also ends once each permitted variable is chosen, and asks nothing when there are
  // none. An outcome of 0 means there is none to refuse, since an answer of 0 has already left the
  // loop.
  std::vector<int> out;
  while (static_cast<int>(out.size()) < hi - (outcome ? 1 : 0)) {
    int v = static_cast<int>(askmenu(prompt, 0, hi));
    if (v == 0) break;
    if (v == outcome) {
      std::printf("That is the outcome variable!\n");
      continue;
    }
    bool dup = false;
    for (int u : out) dup = dup || u == v;
    if (dup) {
      std::printf("You have already chosen that variable!\n");
      continue;
    }
    out.push_back(v);
  }
  return out;
}

// Only the lower triangle is stored, so the larger index must be the row. Cells (2, 1) and (1, 2)
// both read place 2 * 3 / 2 + 1 = 4.
double cell(const std::vector<double>& packed, int a, int c) {
  if (c > a) std::swap(a, c);
  return packed[static_cast<size_t>(a) * (a + 1) / 2 + c];
}

// A table in blocks of six columns: rows r0.., columns c0..; a triangle shows row >= column.
void printblocks(const char* heading, const char* sub, const std::vector<std::string>& rownames, int r0,
                 const std::vector<std::string>& colnames, int c0, const std::vector<double>& packed, bool triangle) {
  const int ncol = static_cast<int>(colnames.size());
  for (int b = 0; b < ncol; b += 6) {
    const int e = b + 6 < ncol ? b + 6 : ncol;
    std::printf("%s", heading);
    std::printf("%s", sub);
    for (int c = b; c < e; ++c) std::printf("%8.8s   ", colnames[static_cast<size_t>(c)].c_str());
    std::printf("\n");
    // In a triangle the rows above b have no cell in this block. With 8 variables the second block
    // covers columns 6 and 7: row 6 shows one cell, row 7 two.
    for (int r = triangle ? b : 0; r < static_cast<int>(rownames.size()); ++r) {
      std::printf(" %8.8s   ", rownames[static_cast<size_t>(r)].c_str());
      const int last = triangle ? (r < e - 1 ? r : e - 1) : e - 1;
      for (int c = b; c <= last; ++c) std::printf("%10.4lf ", cell(packed, r0 + r, c0 + c));
      std::printf("\n");
    }
    veq::hitreturn();
  }
}

}  // namespace

// Builds one observation per unit, the chosen slopes first and the level-2 variables from column
// p1 on. The printing calls pass p1 as the offset that picks out the level-2 part of the one
// packed matrix.
void exploreslopes() {
  const int n1 = counts.n1;
  const long J = counts.J;
  veq::choicemenu("Please enter the level-1 univariate slopes you wish to estimate", n1, varnames.l1names.data(),
                  mia.outcome);
  std::vector<int> s1 = choose(" level-1 predictor? (Enter 0 to end)", n1, mia.outcome);
  veq::choicemenu("Please enter the level-2 predictors you wish to estimate", counts.n2, varnames.l2names.data(), 0);
  std::vector<int> s2 = choose(" level-2 predictor? (Enter 0 to end)", counts.n2, 0);
  const int p1 = static_cast<int>(s1.size()), p2 = static_cast<int>(s2.size()), p = p1 + p2;
  if (p == 0) return;
  // Without an earlier exploremeans the slopes are set to missing, and their cells come out as not
  // computable. expfilled stays false because nothing has been estimated.
  if (!expfilled) expcoefs.assign(static_cast<size_t>(J) * n1, kMissing);
  std::vector<double> data(static_cast<size_t>(J) * p);
  for (long j = 0; j < J; ++j) {
    for (int i = 0; i < p1; ++i)
      data[static_cast<size_t>(j) * p + i] = expcoefs[static_cast<size_t>(j) * n1 + columnof(s1[static_cast<size_t>(i)])];
    for (int i = 0; i < p2; ++i)
      data[static_cast<size_t>(j) * p + p1 + i] =
          l2.l2data[static_cast<size_t>(j) * counts.n2 + (s2[static_cast<size_t>(i)] - 1)];
  }
  std::vector<double> packed;
  std::vector<long> pc;
  if (paircorr(p, J, data.data(), packed, pc) == 33) std::printf("\nSome correlations not computable\n");
  std::vector<std::string> n1s, n2s;
  for (int v : s1) n1s.push_back(varnames.l1names[static_cast<size_t>(v)].c);
  for (int v : s2) n2s.push_back(varnames.l2names[static_cast<size_t>(v)].c);
  const char* sd = "(Diagonal elements are standard deviations)\nPredictors    ";
  if (p1 > 0)
    printblocks("\nThe correlation matrix among level-1 univariate coefficients\n", sd, n1s, 0, n1s, 0, packed, true);
  if (p2 > 0) printblocks("\nThe correlation matrix among level-2 predictors\n", sd, n2s, p1, n2s, p1, packed, true);
  // A full rectangle: level-2 rows start at p1 and level-1 columns at 0, so each cell lies below
  // the diagonal.
  if (p1 > 0 && p2 > 0)
    printblocks("\nCorrelations between level-2 predictors and level-1 univariate coefficients\n\n",
                "Level-2          Level-1 univariate coefficients\nPredictors    ", n2s, p1, n1s, 0, packed, false);
}

}  // namespace veq2
