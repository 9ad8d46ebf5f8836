/*
 * Reads the units from the MDM file and builds the record store that the categorical fit works on.
 * One pass over the file drops records with missing values, centres predictors and gives each
 * outcome a provisional category; only then, with the categories and their counts known, are they
 * sorted and the first working data written, from the same starting probabilities for every
 * record. Units left empty are removed from the level-2 data as well, so that unit j of the store
 * and row j of l2 stay the same unit.
 */
#include "veq2/nonlinear/catsetup.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "common/io/names.h"
#include "veq2/model/exitcodes.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/model/estimstate.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/model/family.h"

namespace veq2 {

using veq::fatalexit;

// After the set-up, catworkdata rewrites only the z, eta and probability parts of each record; the
// indicators and predictors stay as stored here.
CatWorkStore catwork;

namespace {

// The argument completes the sentence as "more" or "less". The precision in %8.8s ends the read
// after eight characters, so the name needs no terminator.
[[noreturn]] void categorycount(const char* which) {
  std::printf("There are %s than the specified %ld categories of %8.8s!\n", which, static_cast<long>(flags.ncategories),
              mia.outcomename.c);
  ++veq::waitcount;
  fatalexit(veq::kExitMessage);
}

// A slot v (1..n1) is a level-1 predictor of some equation set.
bool predictor(int v) {
  // l1sel holds one row of n1p entries per equation set, so slot v of set s is at s * n1p + v; a
  // position past the end counts as not selected.
  for (int s = 0; s < mc.neqsets; ++s) {
    size_t at = static_cast<size_t>(s) * mc.n1p + v;
    if (at < mia.l1sel.size() && mia.l1sel[at] > 0) return true;
  }
  return false;
}

}  // namespace

void setupcategories() {
  const int kind = outcomefamily().catkind();
  const int C = flags.ncategories;
  if (kind == catqorva && C != 5) {
    std::printf("\nQORVA feature only works for 5 categories set up in a special way.\n");
    fatalexit(veq::kExitMessage);
  }
  const int n1 = counts.n1, n2 = counts.n2;
  // The push_back calls below need an empty store, or they would add to an earlier set-up.
  catwork = CatWorkStore{};
  catwork.table.reset(C);
  catwork.hz = catequations(kind, C);
  // hi is the number of indicators per record: with C = 4, a model other than QORVA has 3.
  catwork.hi = kind == catqorva ? 4 : C - 1;
  catwork.mdmunits = counts.J;
  // Ascending slot order fixes the order of the predictor values in every record, which the design
  // code looks up through predslots.
  for (int v = 1; v <= n1; ++v)
    if (predictor(v)) catwork.predslots.push_back(v);
  catwork.P = static_cast<int>(catwork.predslots.size());
  // Deletion set: LEVEL1DELETION: variables, and every model variable when the MDM kept
  // missing data.
  bool deleting = mdmflags.deletenow == 0;
  std::vector<int> delflag(n1 + 1, 0);
  for (int v = 1; v <= n1; ++v) {
    // l1delbasis counts from 0 and delflag from 1: slot 3 is l1delbasis[2] and delflag[3].
    if (static_cast<size_t>(v - 1) < mia.l1delbasis.size() && mia.l1delbasis[v - 1] == 2) delflag[v] = 1;
    // A record without its sampling weight leaves the analysis, as in the weights' own pass.
    if (deleting && (predictor(v) || v == mia.outcome || v == settings.lev1weightvar)) delflag[v] = 1;
  }
  bool anymarked = false;
  for (int v = 1; v <= n1; ++v) anymarked |= delflag[v] != 0;
  // Grand-mean centring of the level-2 variables.
  for (int v = 1; v <= n2 && static_cast<size_t>(v) < mia.l2centre.size(); ++v) {
    if (mia.l2centre[v] == 0) continue;
    // The centring is done in place, so it must run once only on the same l2data.
    for (long j = 0; j < counts.J; ++j) l2.l2data[static_cast<size_t>(j) * n2 + v - 1] -= l2.l2means[v - 1];
  }
  // Pass over the units: deletion, level-1 centring, the category of each record.
  std::fseek(runfiles.mdmfile, mdmflags.dataoffset, SEEK_SET);
  const size_t maxn = mdmflags.maxunitsize > 0 ? mdmflags.maxunitsize : 1;
  std::vector<double> recs(maxn * std::max(n1, 1)), means(std::max(n1, 1)), keep;
  std::vector<int> catofrec;
  std::vector<double> preds;
  std::vector<long> kept;
  const int P = catwork.P;
  for (long j = 0; j < counts.J; ++j) {
    veq::checkinterrupt();
    int n = 0;
    if (!readunitblock(n1, &n, means.data(), recs.data())) fatalexit(veq::kExitEof);
    if (n < 0 || static_cast<size_t>(n) > maxn) fatalexit(veq::kExitEof);
    const double* rp = recs.data();
    if (deleting && anymarked) {
      keep.clear();
      // Going backwards while inserting at the front keeps the records in file order.
      for (int i = n - 1; i >= 0; --i) {
        const double* r = recs.data() + static_cast<size_t>(i) * n1;
        bool drop = false;
        for (int v = 1; v <= n1; ++v)
          if (delflag[v] && r[v - 1] == veq::missingval) drop = true;
        if (!drop) keep.insert(keep.begin(), r, r + n1);
      }
      n = n1 > 0 ? static_cast<int>(keep.size() / n1) : 0;
      rp = keep.data();
      // The unit means must describe the kept records, since group centring uses them. Values 2, 4
      // and a missing one give 3; a variable without a valid value keeps the mean read from the
      // file.
      for (int v = 0; v < n1; ++v) {
        double s = 0.0;
        long c = 0;
        for (int i = 0; i < n; ++i) {
          double x = rp[static_cast<size_t>(i) * n1 + v];
          if (x != veq::missingval) {
            s += x;
            ++c;
          }
        }
        if (c > 0) means[v] = s / static_cast<double>(c);
      }
    }
    // A unit without records enters neither nrecunit nor kept, so the two lists stay parallel.
    if (n == 0) continue;
    for (int i = 0; i < n; ++i) {
      const double* r = rp + static_cast<size_t>(i) * n1;
      int k = catwork.table.classify(r[mia.outcome - 1]);
      if (k < 0) categorycount("more");
      catofrec.push_back(k);
      for (int v : catwork.predslots) {
        double val = r[v - 1];
        if (static_cast<size_t>(v) < mia.l1centre.size()) {
          // Code 1 subtracts the unit mean and code 2 the grand mean: a value of 7 with means 5
          // and 4 becomes 2 or 3.
          if (mia.l1centre[v] == 1) val -= means[v - 1];
          else if (mia.l1centre[v] == 2) val -= l2.l1means[v - 1];
        }
        preds.push_back(val);
      }
      std::vector<double> ex;
      for (int q = 0; q < mc.nl1res && static_cast<size_t>(q) < mia.l1use.size(); ++q) {
        int v = mia.l1use[q];
        ex.push_back(v >= 1 && v <= n1 ? r[v - 1] : -99.0);
      }
      catwork.extra.push_back(std::move(ex));
    }
    catwork.nrecunit.push_back(n);
    kept.push_back(j);
  }
  CategoryTable& t = catwork.table;
  if (t.used < C) categorycount("less");
  // Categories in ascending order; records point at their sorted slot.
  std::vector<double> rawvalues(t.values);
  t.sortvalues();
  std::vector<int> remap(C);
  for (int k = 0; k < C; ++k) remap[k] = t.find(rawvalues[k]);
  flags.catnames = t.labels();
  std::vector<double> eta0, prob0;
  startingvalues(kind, t.counts, eta0, prob0);
  const int hz = catwork.hz, hi = catwork.hi;
  if (kind == catmultinomial) {
    // One check covers all records, because they start from the same prob0.
    std::vector<double> W(static_cast<size_t>(hz) * hz);
    if (catlevel1weight(kind, hz, prob0.data(), W.data()) != 0) {
      std::printf("The level-1 weight martrix is near singular. Unable to continue.\n");
      fatalexit(kExitL1WeightSingular);
    }
  }
  // First working data.
  const long N = static_cast<long>(catofrec.size());
  catwork.recs.reserve(static_cast<size_t>(N) * catwork.reclen());
  std::vector<double> z(hz);
  for (long i = 0; i < N; ++i) {
    std::vector<double> ind = catindicators(kind, C, remap[catofrec[i]]);
    if (workingoutcome(kind, hz, eta0.data(), ind.data(), prob0.data(), z.data()) != 0) {
      std::printf("The level-1 weight martrix is near singular. Unable to continue.\n");
      fatalexit(kExitL1WeightSingular);
    }
    // The order of these inserts is the layout that catdatapass and catworkdata address by offset.
    // With hz = 3, hi = 3 and P = 2, z starts at 0, eta at 3, the indicators at 6, the
    // probabilities at 9 and the predictors at 12.
    catwork.recs.insert(catwork.recs.end(), z.begin(), z.end());
    catwork.recs.insert(catwork.recs.end(), eta0.begin(), eta0.end());
    catwork.recs.insert(catwork.recs.end(), ind.begin(), ind.end());
    catwork.recs.insert(catwork.recs.end(), prob0.begin(), prob0.end());
    catwork.recs.insert(catwork.recs.end(), preds.begin() + static_cast<size_t>(i) * P,
                        preds.begin() + static_cast<size_t>(i + 1) * P);
  }
  settings.fixsigma2 = 1.0;
  est.sigma2 = 1.0;
  // Units left without records leave the unit list.
  const long J = static_cast<long>(kept.size());
  if (J != counts.J) {
    // src is never below k, so a row is read before it can be overwritten. With kept = {0, 2, 3},
    // row 2 moves to 1 and row 3 to 2.
    for (long k = 0; k < J; ++k) {
      long src = kept[k];
      if (src == k) continue;
      for (int v = 0; v < n2; ++v) l2.l2data[static_cast<size_t>(k) * n2 + v] = l2.l2data[static_cast<size_t>(src) * n2 + v];
      if (mdmflags.numericids && static_cast<size_t>(src) < l2.l2numids.size()) l2.l2numids[k] = l2.l2numids[src];
      else if (static_cast<size_t>(src) < l2.l2charids.size()) l2.l2charids[k] = l2.l2charids[src];
    }
    l2.l2data.resize(static_cast<size_t>(J) * n2);
    if (mdmflags.numericids) l2.l2numids.resize(std::min<size_t>(l2.l2numids.size(), J));
    else l2.l2charids.resize(std::min<size_t>(l2.l2charids.size(), J));
    counts.J = J;
  }
  counts.nwork = N;
  counts.jwork = J;
  // This has to come last: the set-up requires five categories on entry, and a second call would
  // find 4 and stop.
  if (kind == catqorva) flags.ncategories = 4;
  (void)hi;
}

}  // namespace veq2
