/*
 * Prepares and writes the binary graph-equation file. graphcollect3 gathers the predictor values
 * of levels 1 and 2 from the unit blocks, with the deletion and centring of the analysis, and
 * writegraphfile3 writes the fixed effects, the predictor blocks and the per-unit results. The
 * file is a plain sequence of values, so the order of the write calls is its format and a reader
 * has to follow the same order.
 */
#include "veq3/results/graph3.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "common/base/programs.h"
#include "common/io/binio.h"
#include "common/io/graphfile.h"
#include "common/stats/distrib.h"
#include "common/stats/graphstats.h"
#include "common/run/interrupt.h"
#include "common/io/outfiles.h"
#include "common/run/runinit.h"
#include "common/base/version.h"

namespace veq3 {

void graphcollect3(const std::vector<GraphMdmBlock3>& blocks, const GraphSelection3& sel,
                   std::vector<GraphVariable3>& l1, std::vector<GraphVariable3>& l2) {
  for (size_t v = 0; v < sel.l1cols.size() && v < l1.size(); ++v) l1[v].values.clear();
  for (size_t v = 0; v < sel.l2cols.size() && v < l2.size(); ++v) {
    l2[v].values.clear();
    // The level-2 statistics are divided by the run's number of level-2 units, which need not
    // equal the number of values collected here.
    l2[v].divisor = sel.N2;
  }
  // Columns beyond the end of a list count as code 0 (unused or uncentred) and as mean 0, so short
  // or empty lists are allowed.
  auto code = [](const std::vector<int>& c, int i) { return static_cast<size_t>(i) < c.size() ? c[i] : 0; };
  auto val = [](const std::vector<double>& c, int i) { return static_cast<size_t>(i) < c.size() ? c[i] : 0.0; };
  for (const GraphMdmBlock3& b : blocks) {
    veq::checkinterrupt();
    // The number of columns is not stored but follows from the size: 12 values in m = 3 records
    // give n1 = 4. A block without records gives 0 and avoids the division.
    int n1 = b.m ? static_cast<int>(b.records.size()) / b.m : 0;
    int kept = 0;
    for (int r = 0; r < b.m; ++r) {
      const double* rec = b.records.data() + static_cast<size_t>(r) * n1;
      if (sel.deletenow) {
        bool drop = false;
        // Values below -1e34 stand for missing. A missing value in a column the model does not use
        // leaves the record in.
        for (int c = 0; c < n1; ++c)
          if (code(sel.l1used, c) && rec[c] < -1e34) drop = true;
        if (drop) continue;
      }
      ++kept;
      for (size_t v = 0; v < sel.l1cols.size() && v < l1.size(); ++v) {
        int c = sel.l1cols[v] - 1;
        double x = rec[c];
        int cc = code(sel.l1cent, c);
        if (cc == 1) x -= val(b.means, c);
        else if (cc == 2) x -= val(sel.l1grand, c);
        l1[v].values.push_back(x);
      }
    }
    // A unit that lost all its records adds nothing at level 2 either.
    if (kept == 0) continue;
    for (size_t v = 0; v < sel.l2cols.size() && v < l2.size(); ++v) {
      int c = sel.l2cols[v] - 1;
      double x = val(b.l2values, c);
      int cc = code(sel.l2cent, c);
      // At level 2 codes 1 and 2 both subtract the grand mean.
      if (cc == 1 || cc == 2) x -= val(sel.l2grand, c);
      l2[v].values.push_back(x);
    }
  }
}

namespace {

std::vector<double> diagscaled(const std::vector<double>& S, int q, double s2) {
  std::vector<double> d(q);
  // Steps along the diagonal of a q x q matrix: elements 0, 4 and 8 for q = 3.
  for (int i = 0; i < q; ++i) d[i] = s2 * S[static_cast<size_t>(i) * (q + 1)];
  return d;
}

}  // namespace

void writegraphfile3(const std::string& path, const GraphInput3& in) {
  FILE* fp = veq::openoutput(path, "wb");
  size_t n = in.gamma.size();
  veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq3).graphtag, static_cast<int32_t>(n));
  if (in.nonlinear) {
    veq::putgraphvalues(fp, in.gammapql, n);
    veq::putgraphstage(fp, in.gammalaplace, n);
    veq::putgraphstage(fp, in.gammaagq, n);
  }
  veq::putgraphvalues(fp, in.gamma, n);
  for (int l = 0; l < 3; ++l) veq::putgraphblock(fp, in.blocks[l]);
  for (int f : in.l1flags) veq::put_i32(fp, f);
  for (int f : in.l2flags) veq::put_i32(fp, f);
  static const std::vector<Level3UnitData> none;
  const std::vector<Level3UnitData>& units = in.units ? *in.units : none;
  size_t X = in.l2flags.size();
  std::vector<std::vector<double>> fv3(units.size());
  // Computed once per level-3 unit, because the values are written below and used again for the
  // level-2 units.
  for (size_t k = 0; k < units.size(); ++k) fv3[k] = fitted3(units[k], in.gamma);
  // One quantity is written for all level-3 units before the next begins, hence the separate
  // loops; merging them would change the file layout.
  for (const auto& k : units) veq::putgraphvalues(fp, k.uhat, in.q2);
  for (const auto& k : units) veq::putgraphvalues(fp, leastsquares3(k, in.gamma), in.q2);
  for (size_t k = 0; k < units.size(); ++k) veq::putgraphvalues(fp, fv3[k], X);
  for (const auto& k : units) veq::putgraphvalues(fp, diagscaled(k.V, in.q2, in.sigma2), in.q2);
  for (size_t k = 0; k < units.size(); ++k) {
    veq::checkinterrupt();
    // The level-2 fitted values build on the level-3 unit's coefficients with its random effects
    // added, not on the purely fixed part.
    std::vector<double> ec3 = withrandom(fv3[k], units[k].uhat, in.l2flags);
    for (const Level2UnitData& j : units[k].units) {
      veq::putgraphvalues(fp, j.rhat, in.q1);
      veq::putgraphvalues(fp, leastsquares2(j, in.gamma, units[k].uhat), in.q1);
      veq::putgraphvalues(fp, fitted2(j, ec3), in.l1flags.size());
      // postcov2 already receives sigma2, so the diagonal is taken with factor 1.
      veq::putgraphvalues(fp, diagscaled(postcov2(j, units[k].V, in.sigma2), in.q1, 1.0), in.q1);
    }
  }
  if (!in.categories) {
    veq::putgraphfitted(fp, in.fitted, static_cast<long>(in.fitted.size()));
  }
  veq::closeoutput(fp);
}

}  // namespace veq3
