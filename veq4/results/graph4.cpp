#include "veq4/results/graph4.h"

#include <string>
#include <vector>

#include "common/base/programs.h"
#include "common/io/graphfile.h"
#include "common/io/outfiles.h"
#include "common/run/interrupt.h"
#include "common/run/runinit.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/runstate.h"
#include "veq4/results/resid4read.h"

namespace veq4 {

namespace {

// Slots of the level (1..3: level 2..4) variables that are a factor of at least one fixed
// effect, in slot order.
std::vector<int> fixedpredictors(int level) {
  std::vector<char> used(mdm.names[level].size(), 0);
  for (int r = 0; r < terms.fixed.used(); ++r) {
    const TermRecord& t = terms.fixed.rec[static_cast<size_t>(r)];
    if (t.nfactors == 0) continue;
    const int v = t.vars[level];
    if (v > 0 && static_cast<size_t>(v) < used.size()) used[static_cast<size_t>(v)] = 1;
  }
  std::vector<int> out;
  for (size_t v = 1; v < used.size(); ++v)
    if (used[v]) out.push_back(static_cast<int>(v));
  return out;
}

veq::GraphVariable variable(int level, int slot) {
  veq::GraphVariable g;
  // The level-1 columns of a rewritten non-linear work file have their own name list.
  const bool work = level == 0 && !posterior.worknames.empty();
  g.name = work ? posterior.worknames.at(static_cast<size_t>(slot)) : mdm.names[level][static_cast<size_t>(slot)];
  return g;
}

}  // namespace

void writegraphfile() {
  const NestingWalk walk = nestingwalk();
  const int K1 = sizes.K1, K2 = sizes.K2, K3 = sizes.K3, K4 = sizes.K4;
  // Level 1: the columns marked as predictors of the level-1 model (the outcome is marked
  // negative).
  std::vector<int> l1;
  for (int v = 1; v <= K1 && static_cast<size_t>(v) < model.inmodel.size(); ++v)
    if (model.inmodel[static_cast<size_t>(v)] > 0) l1.push_back(v);
  std::vector<veq::GraphVariable> blocks[kLevels];
  for (int v : l1) blocks[0].push_back(variable(0, v));
  std::vector<int> higherslots[3];
  for (int lv = 1; lv < kLevels; ++lv) {
    higherslots[lv - 1] = fixedpredictors(lv);
    for (int v : higherslots[lv - 1]) blocks[lv].push_back(variable(lv, v));
  }

  DataSource src = openworkdata();
  const size_t maxm = static_cast<size_t>(mdm.maxunitsize > 0 ? mdm.maxunitsize : 1);
  std::vector<double> records, l2v;
  for (long j = 0; j < walk.N2; ++j) {
    veq::checkinterrupt();
    int m = 0;
    readworkblock(src, maxm, K1, K2, m, records, l2v);
    for (size_t i = 0; i < l1.size(); ++i)
      for (int r = 0; r < m; ++r) blocks[0][i].values.push_back(records[static_cast<size_t>(r) * K1 + l1[i] - 1]);
    for (size_t i = 0; i < higherslots[0].size(); ++i)
      blocks[1][i].values.push_back(l2v[static_cast<size_t>(higherslots[0][i] - 1)]);
  }
  closedatasource(src);
  const std::vector<double>* data[2] = {&higher.l3data, &higher.l4data};
  const long units[2] = {walk.N3, walk.N4};
  const int width[2] = {K3, K4};
  for (int h = 0; h < 2; ++h) {
    needvalues(*data[h], static_cast<size_t>(units[h]) * width[h], h ? "level-4 data" : "level-3 data");
    for (size_t i = 0; i < higherslots[h + 1].size(); ++i)
      for (long u = 0; u < units[h]; ++u)
        blocks[h + 2][i].values.push_back((*data[h])[static_cast<size_t>(u) * width[h] + higherslots[h + 1][i] - 1]);
  }

  FILE* fp = veq::openoutput(settings.graphname, "wb");
  const size_t p = static_cast<size_t>(sizes.p);
  veq::putgraphhead(fp, veq::programspec(veq::ProgramId::veq4).graphtag, sizes.p);
  // A non-linear run: the fixed effects the last macro iteration started from, then its result.
  if (runflags.nonlinear) veq::putgraphstage(fp, est.startgammas, p);
  veq::putgraphvalues(fp, est.gammas, p);
  // A predictor without values gets missing values, never entries of an empty array.
  for (const auto& b : blocks) veq::putgraphblock(fp, b, veq::missingval);
  veq::closeoutput(fp);
}

}  // namespace veq4
