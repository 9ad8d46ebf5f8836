/*
 * Carries the results kept in pqlkept, pql and est into the records and tables of a non-linear
 * run. The working records and graph gammas are filled in place in the caller's structures, while
 * the series functions share seriesstart: a rewind has an effect only after a mark on an open
 * stream. The engine functions at the end forward to the common table printers with the sizes held
 * in terms.
 */
#include "veq3/results/pqlresults.h"

#include <cstdio>
#include <vector>

#include "common/io/binio.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veq3/model/estimstate.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"
#include "veq3/results/reports.h"

namespace veq3 {

using namespace veq;

namespace {

long seriesstart = -1;  // offset of this run's record in the series' results file

}  // namespace

void pqlworkingrecords(std::vector<Level3UnitData>& units, const std::vector<std::vector<double>>& raw,
                       const std::vector<int>& chosen1, int outcomecol, int n1) {
  long total = 0;
  for (const Level3UnitData& k : units)
    for (const Level2UnitData& j : k.units) total += j.count > 0 ? j.count : 0;
  // The linear pass makes no working outcome: its records keep the outcome as the MDM holds it.
  const std::vector<double>& z = pqlkept.z;
  // The working outcomes are used only when z holds exactly one value for each record, since they
  // are matched by position alone.
  const bool working = total > 0 && static_cast<long>(z.size()) == total;
  size_t at = 0, unit = 0;
  for (Level3UnitData& k : units)
    for (Level2UnitData& j : k.units) {
      // The unit number advances even for an empty unit, because raw has an entry for it; the
      // position in z does not.
      const size_t u = unit++;
      if (j.count <= 0) continue;
      // Records lie one after another with n1 values each, and outcomecol counts from 1. With n1 =
      // 5 and column 3, record 2 has its outcome at 2 * 5 + 2 = 12.
      if (working && outcomecol >= 1 && outcomecol <= n1)
        for (int r = 0; r < j.count; ++r) j.l1records[static_cast<size_t>(r) * n1 + (outcomecol - 1)] = z[at++];
      if (chosen1.empty()) continue;
      if (u >= raw.size() || raw[u].size() != static_cast<size_t>(j.count) * n1)
        fatalexit(kExitEof, "The level-1 records of a level-2 unit do not match the analysis.");
      // Cleared first, so that a second call does not append to the old values. They come from
      // raw, hence a chosen outcome column shows the data and not the working outcome. A column
      // outside 1 to n1 gives 0.0.
      j.l1chosen.clear();
      for (int r = 0; r < j.count; ++r)
        for (int c : chosen1) j.l1chosen.push_back(c >= 1 && c <= n1 ? raw[u][static_cast<size_t>(r) * n1 + (c - 1)] : 0.0);
    }
}

void pqlgraphgammas(GraphInput3& in) {
  in.nonlinear = 1;
  // Without kept unit-specific gammas the current estimates stand in.
  in.gammapql = pql.usgammas.empty() ? est.gammas : pql.usgammas;
  in.gammalaplace = pqlkept.laplace;
  in.gammaagq = pqlkept.agq;
}

void pqlseriesmark(FILE* sf) {
  seriesstart = sf ? std::ftell(sf) : -1;
}

void pqlseriesrewind(FILE* sf) {
  if (sf && seriesstart >= 0 && std::fseek(sf, seriesstart, SEEK_SET) != 0) fatalexit(kExitDiskFull);
}

void pqlpopavgrecord(FILE* sf) {
  if (!sf) return;
  const size_t F = static_cast<size_t>(terms.F);
  auto doubles = [&](const std::vector<double>& v, size_t n) {
    for (size_t i = 0; i < n; ++i) put_f64(sf, i < v.size() ? v[i] : 0.0);
  };
  doubles(est.gammas, F);
  doubles(est.gamcov, F * F);
  std::vector<double> rob = est.robcov;
  if (rob.size() != F * F) {
    rob.assign(F * F, 0.0);
    if (!rob.empty()) rob[0] = missingval;
  }
  doubles(rob, F * F);
  if (std::fflush(sf) != 0) fatalexit(kExitDiskFull);
}

// The row labels of the engines' reports.
NlReportLayout enginelayout() {
  NlReportLayout l;
  l.pinames = labels.piname;
  l.pinumbers = labels.pinum;
  l.l1coef = notation.l1coef;
  l.taupiname = notation.taupiname;
  return l;
}

void enginetaucorr(int level, const double* tau) { printtaucorr(level, level == 1 ? terms.P : terms.Q, tau); }
void enginenewtau(int kind, const double* tau) { printnewtau(kind, 0, terms.Q, tau); }
void enginereliab(int level, const double* rel) { printreliab(level == 1 ? terms.P : terms.Q, rel, level); }
void enginefixed(int tablekind, const double* gamcov, const double* gamma) {
  printoutcome(terms.F, est.df.data(), tablekind, gamcov, gamma, terms.F, 1.0);
  printfixedeffects(terms.F, est.df.data(), tablekind, gamcov, gamma, terms.F, 1.0);
}

}  // namespace veq3
