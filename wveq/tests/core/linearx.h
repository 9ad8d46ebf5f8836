// The graph data of a two-level model y = 1 + 0.5 X with the level-1 variable X (percentile k =
// k, mean 50, sd 10), and an equation graph of X asked for: what the curve and chart tests start
// from.
#pragma once
#include "../treebuild.h"
#include "names.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/model/countmodel.h"

namespace wveqtest {

inline void linearxgraph() {
  using namespace wveq;
  fakeheader(kVeq2);
  startmodel(1);
  addl1(0, 1);
  addl1(2, 1);
  modelcounts = countmodel();
  graphdata.nvars[0] = 1;
  graphdata.names[0] = {veq::rawname("L1V2")};
  PercentileTable t{};
  for (int k = 0; k <= 100; ++k) t[static_cast<size_t>(k)] = k;
  graphdata.percentiles[0] = {t};
  graphdata.means[0] = {50};
  graphdata.sds[0] = {10};
  graphdata.varrecs[0] = {graphvariableof(t)};
  graphdata.gammasets[0] = {1, 0.5};
  setgraphcoefs();
  resetgraphstyle();
  graphspec.graphkind = kGraphModel;
  graphspec.xlevel = 0;
  graphspec.xvar = 0;
}

}  // namespace wveqtest
