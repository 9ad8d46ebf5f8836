/*
 * Turns the chosen weight variables into normalised weights for records, rows and clusters.
 * Cluster weights come from the design data, while row and level-1 weights are gathered in one
 * pass over the MDM file's row blocks. Only kept records and rows are numbered, so the weights
 * line up with data from which missing records were dropped. Derivation and scaling wait until the
 * pass is over, because they need complete cluster means.
 */
#include "zuk3/estimation/weights.h"

#include <cstdio>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "zuk3/estimation/design.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/runstate.h"

namespace zuk3 {

namespace {

size_t sz(long v) { return static_cast<size_t>(v); }

[[noreturn]] void notpositive(const char* level) {
  std::printf("%sWeights must be positive!\n", level);
  veq::fatalexit(veq::kExitMessage);
}

// Every value positive, then divided by their mean.
void normmean1(std::vector<double>& v, size_t n, const char* level) {
  double sum = 0.0;
  for (size_t k = 0; k < n && k < v.size(); ++k) {
    // Written as a negated test so that a value that is not a number is refused too.
    if (!(v[k] > 0.0)) notpositive(level);
    sum += v[k];
  }
  if (n == 0) return;
  const double mean = sum / static_cast<double>(n);
  for (size_t k = 0; k < n && k < v.size(); ++k) v[k] /= mean;
}

}  // namespace

void setweights() {
  FILE* fp = runfiles.mdmfile;
  const long at = std::ftell(fp);
  if (std::fseek(fp, mdm.meansoffset, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
  readunittables(fp);
  const long R = counts.nrec[kRow], K = counts.nrec[kClus];
  const int n1 = counts.nvar[kL1], nclus = counts.nvar[kClus];
  weights.level1.assign(sz(counts.nrec[kL1]), 1.0);
  weights.row.assign(sz(R), 1.0);
  weights.cluster.assign(sz(K), 1.0);
  if (options.clusweightvar > 0) {
    double sum = 0.0;
    for (long k = 0; k < K; ++k) {
      // Cluster data lie cluster after cluster, nclus values each, and the weight variable is
      // numbered from 1.
      const double c = design.clusdata[sz(k * nclus + options.clusweightvar - 1)];
      if (!(c > 0.0)) notpositive("Cluster-level ");
      weights.cluster[sz(k)] = c;
      sum += c;
    }
    for (double& c : weights.cluster) c /= sum / static_cast<double>(K);
  }
  std::vector<double> S(sz(K), 0.0), Nk(sz(K), 0.0);
  std::vector<long> rowclus, rowstart, rowcount;
  const std::vector<int> delvars = l1deletionvars();
  std::vector<double> means, records, rowvalues;
  RowId id;
  int nr = 0;
  long kept = 0, g = 0, rows = 0;
  while (readunitblock(fp, true, n1, nr, means, records, rowvalues, id)) {
    if ((rows++ & 255) == 0) veq::checkinterrupt();
    int n = 0;
    double l1sum = 0.0;
    int firstclus = -1;
    for (int i = 0; i < nr; ++i) {
      bool missing = false;
      for (int v : delvars) missing = missing || records[sz(i) * sz(n1) + sz(v - 1)] == veq::missingval;
      if (missing) continue;
      // A row belongs to the cluster of its first kept record, even if later records lie in
      // another.
      if (firstclus < 0) firstclus = design.clusindex[sz(i)];
      if (options.l1weightvar > 0 && sz(kept + n) < weights.level1.size()) {
        const double w = records[sz(i) * sz(n1) + sz(options.l1weightvar - 1)];
        weights.level1[sz(kept + n)] = w;
        l1sum += w;
      }
      ++n;
    }
    // A row without kept records does not advance g, which keeps the row arrays dense.
    if (n == 0) continue;
    double rw = 1.0;
    if (options.rowweightvar > 0) {
      rw = rowvalues[sz(options.rowweightvar - 1)];
    } else if (options.l1weightvar > 0) {
      // Without a row weight variable, the row takes the mean level-1 weight of its kept records.
      rw = l1sum / n;
    }
    if (options.rowweightvar > 0 || options.l1weightvar > 0) {
      weights.row[sz(g)] = rw;
      S[sz(firstclus)] += rw;
      Nk[sz(firstclus)] += 1.0;
    }
    rowclus.push_back(firstclus);
    rowstart.push_back(kept);
    rowcount.push_back(n);
    kept += n;
    ++g;
  }
  // The mean row weight of each cluster. A cluster in which no kept row begins (rows may cross
  // clusters) takes the mean of those of the other clusters, so that equal weights stay equal.
  double asum = 0.0, acount = 0.0;
  for (long k = 0; k < K; ++k)
    if (Nk[sz(k)] > 0.0) {
      asum += S[sz(k)] / Nk[sz(k)];
      acount += 1.0;
    }
  // If two clusters have mean row weights 2 and 4, a third in which no row begins gets 3.
  std::vector<double> A(sz(K), acount > 0.0 ? asum / acount : 1.0);
  for (long k = 0; k < K; ++k)
    if (Nk[sz(k)] > 0.0) A[sz(k)] = S[sz(k)] / Nk[sz(k)];
  const bool l1 = options.l1weightvar > 0, row = options.rowweightvar > 0, clus = options.clusweightvar > 0;
  // With level-1 weights only, the higher levels are split off, scaled and multiplied back. Take
  // one cluster with two rows weighted 1, 3 and 2, 2: both row weights and the cluster mean are 2,
  // the records become 0.25, 0.75, 0.5, 0.5, and the final scaling gives 0.5, 1.5, 1, 1.
  if (l1 && !row && !clus) {
    weights.cluster = A;
    for (long r = 0; r < g; ++r)
      for (long i = 0; i < rowcount[sz(r)]; ++i)
        weights.level1[sz(rowstart[sz(r)] + i)] /= weights.row[sz(r)] * weights.cluster[sz(rowclus[sz(r)])];
    normmean1(weights.cluster, sz(K), "Cluster-level ");
    for (long r = 0; r < g; ++r) weights.row[sz(r)] *= weights.cluster[sz(rowclus[sz(r)])];
    normmean1(weights.row, sz(R), "row-level ");
    for (long r = 0; r < g; ++r)
      for (long i = 0; i < rowcount[sz(r)]; ++i)
        weights.level1[sz(rowstart[sz(r)] + i)] *= weights.cluster[sz(rowclus[sz(r)])] * weights.row[sz(r)];
  } else if (row && clus && !l1) {
    // Row weights become relative to their cluster's mean before the cluster weight is applied.
    // Weights 1 and 3 with a cluster weight of 1.5 give 0.75 and 2.25.
    for (long r = 0; r < g; ++r)
      weights.row[sz(r)] = weights.row[sz(r)] / A[sz(rowclus[sz(r)])] * weights.cluster[sz(rowclus[sz(r)])];
  }
  // Applies to all combinations of weight variables; where none is given, the ones stay ones.
  normmean1(weights.level1, sz(kept), "Level-1 ");
  normmean1(weights.row, sz(g), "row-level ");
  if (std::fseek(fp, at, SEEK_SET) != 0) veq::fatalexit(veq::kExitEof, runfiles.mdmname);
}

}  // namespace zuk3
