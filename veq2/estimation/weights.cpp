/*
 * Turns the weight variables of a two-level run into the factors used by the estimation. One pass
 * over the unit blocks drops records as the run-time deletion would and gathers raw weights for
 * units that still have records. Only then are the unit weights scaled to mean 1, the records
 * rescaled within their unit, and the whole list scaled again. The three lists share one unit
 * order, and weightcounts tells where each unit's stretch of l1weights ends.
 */
#include "veq2/estimation/weights.h"

#include <algorithm>
#include <cstdio>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/nonlinear/catsetup.h"

namespace veq2 {

std::vector<double> l1weights;
std::vector<double> l2weights;
std::vector<int> weightcounts;

namespace {

// The test against stdout keeps the message from appearing twice when the output file is the
// console.
[[noreturn]] void notpositive(const char* level) {
  if (veq::outfile && veq::outfile != stdout) std::fprintf(veq::outfile, "%s%s", level, "weights must be positive!\n");
  std::printf("%s%s", level, "weights must be positive!\n");
  veq::fatalexit(veq::kExitMessage);
}

double mean(const double* x, size_t n) {
  double s = 0.0;
  for (size_t i = 0; i < n; ++i) s += x[i];
  return n > 0 ? s / static_cast<double>(n) : 0.0;
}

}  // namespace

void setweights() {
  const int n1 = counts.n1;
  const int l1w = settings.lev1weightvar;
  const int l2w = settings.lev2weightvar;
  FILE* fp = runfiles.mdmfile;
  const long entry = std::ftell(fp);
  std::fseek(fp, mdmflags.dataoffset, SEEK_SET);
  // Run-time deletion set: the chosen basis (2), every variable of the model, the weight and
  // the trials or exposure variable.
  int D = 0;
  // With deletenow set, D stays 0 and the records are taken as the file holds them.
  if (!mdmflags.deletenow) {
    // Marks other than 2 are cleared first, so none lingers from an earlier call.
    for (int v = 0; v < n1; ++v)
      if (mia.l1delbasis[static_cast<size_t>(v)] != 2) mia.l1delbasis[static_cast<size_t>(v)] = 0;
    for (int v = 1; v <= n1; ++v)
      if (mia.l1sel[static_cast<size_t>(v)] != 0) mia.l1delbasis[static_cast<size_t>(v - 1)] = 1;
    if (l1w > 0) mia.l1delbasis[static_cast<size_t>(l1w - 1)] = 1;
    if (flags.trialsflag && flags.trialsvar > 0) mia.l1delbasis[static_cast<size_t>(flags.trialsvar - 1)] = 1;
    for (int v = 0; v < n1; ++v) D += mia.l1delbasis[static_cast<size_t>(v)] != 0;
  }
  const int maxn = std::max(mdmflags.maxunitsize, 1);
  std::vector<double> w(static_cast<size_t>(maxn)), recs(static_cast<size_t>(maxn) * n1), means(static_cast<size_t>(n1));
  l1weights.clear();
  l2weights.clear();
  weightcounts.clear();
  // A multi-category run has already dropped its units without records (and their level-2
  // rows): the weights read every unit of the MDM file and take the kept units' rows in order.
  const bool catrun = flags.catmodel && catwork.mdmunits > 0;
  const long units = catrun ? catwork.mdmunits : counts.J;
  for (long u = 0; u < units; ++u) {
    veq::checkinterrupt();
    int c = 0;
    if (!readunitblock(n1, &c, means.data(), recs.data()) || c < 0 || c > maxn) veq::fatalexit(veq::kExitEof);
    if (!mdmflags.deletenow && D > 0) {
      // Going backwards, the shift moves only records already checked: with c = 4 and record 1
      // missing, records 2 and 3 become 1 and 2.
      for (int i = c - 1; i >= 0; --i) {
        bool miss = false;
        for (int v = 0; v < n1; ++v)
          miss = miss || (mia.l1delbasis[static_cast<size_t>(v)] != 0 && recs[static_cast<size_t>(i) * n1 + v] == veq::missingval);
        if (!miss) continue;
        for (int k = i; k < c - 1; ++k)
          for (int v = 0; v < n1; ++v) recs[static_cast<size_t>(k) * n1 + v] = recs[static_cast<size_t>(k + 1) * n1 + v];
        --c;
      }
    }
    if (c == 0) continue;
    for (int i = 0; i < c; ++i) w[static_cast<size_t>(i)] = 1.0;
    double unitw = 1.0;
    if (l1w > 0) {
      for (int i = 0; i < c; ++i) {
        w[static_cast<size_t>(i)] = recs[static_cast<size_t>(i) * n1 + (l1w - 1)];
        if (w[static_cast<size_t>(i)] <= 0.0) notpositive("Level-1 ");
      }
      const double m = mdmflags.deletenow ? means[static_cast<size_t>(l1w - 1)] : mean(w.data(), static_cast<size_t>(c));
      // The records' mean stands in for the unit's weight: weights 2 and 4 give unitw 3 and
      // records 2/3 and 4/3.
      if (l2w == 0) {
        unitw = std::max(m, 1.0e-8);
        for (int i = 0; i < c; ++i) w[static_cast<size_t>(i)] /= unitw;
      }
    }
    if (l2w > 0) {
      // If the middle one of three units is empty, the last reads row 1 in a multi-category run,
      // otherwise row 2.
      const size_t row = catrun ? l2weights.size() : static_cast<size_t>(u);
      if (row >= l2.l2data.size() / std::max(counts.n2, 1))
        veq::fatalexit(veq::kExitMessage, "The weights do not match the units of the analysis\n");
      unitw = l2.l2data[row * counts.n2 + (l2w - 1)];
      if (unitw <= 0.0) notpositive("Level-2 ");
    }
    // Every kept unit takes its place in both lists, whichever weights are named; without
    // level-1 weights its records carry 1 until the unit's weight multiplies in.
    l2weights.push_back(unitw);
    l1weights.insert(l1weights.end(), w.begin(), w.begin() + c);
    weightcounts.push_back(c);
  }
  std::fseek(fp, entry, SEEK_SET);
  // Weights are matched to records by position alone, so one differing unit size would shift all
  // later ones.
  if (catrun && weightcounts != catwork.nrecunit) veq::fatalexit(veq::kExitMessage, "The weights do not match the records of the analysis\n");
  const size_t K = l2weights.size();
  const double m2 = mean(l2weights.data(), K);
  for (double& x : l2weights) x /= m2;
  size_t r = 0;
  for (size_t k = 0; k < K; ++k) {
    const size_t c = static_cast<size_t>(weightcounts[k]);
    const double mu = mean(&l1weights[r], c);
    // With unit factor 1.5, weights 2 and 4 (mu 3) become 1 and 2.
    for (size_t i = 0; i < c; ++i) l1weights[r + i] = l1weights[r + i] / mu * l2weights[k];
    r += c;
  }
  // Unequal unit sizes move the overall mean: sizes 1 and 3 with factors 0.5 and 1.5 give 5/4.
  const double m1 = mean(l1weights.data(), l1weights.size());
  for (double& x : l1weights) x /= m1;
}

}  // namespace veq2
