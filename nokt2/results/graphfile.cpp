/*
 * Gathers the variables that occur in the fitted equations, level by level, and writes them to
 * model.graphname after the estimated Gammas. The choice of variables comes from model.coefs, the
 * values from the tables in the unit store, and the Gammas and group sizes from the global est, so
 * est must still hold the fit of this model. The tables are flat, row after row, and are turned
 * here into one value list per variable.
 */
#include "nokt2/results/graphfile.h"

#include <vector>

#include "common/base/programs.h"
#include "common/io/graphfile.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "common/run/interrupt.h"
#include "nokt2/model/estimstate.h"

namespace nokt2 {

void writegraphfile(const FitModel& model, const UnitStore& u) {
  const int n2 = model.nvar2, n3 = model.nvar3;
  // Level 1: each level-1 predictor of the model (the intercept excluded), one value per record,
  // centred as in the fixed-effects design.
  std::vector<veq::GraphVariable> l1;
  for (const Level1Coef& c : model.coefs)
    if (c.slot > 0) {
      veq::GraphVariable v;
      v.name = veq::rawname(model.level1names[static_cast<size_t>(c.slot)]);
      l1.push_back(v);
    }
  const size_t k1 = l1.size();
  if (k1 > 0) {
    // Each record holds k1 values side by side in the order of l1, so with 2 predictors 6 values
    // make 3 records. The test for k1 > 0 keeps the divisor from being zero.
    const size_t records = u.graphlevel1.size() / k1;
    for (size_t k = 0; k < k1; ++k) l1[k].values.reserve(records);
    for (size_t rec = 0; rec < records; ++rec) {
      if ((rec & 65535) == 0) veq::checkinterrupt();
      for (size_t k = 0; k < k1; ++k) l1[k].values.push_back(u.graphlevel1[rec * k1 + k]);
    }
  }
  // Levels 2 and 3: the variables of the level-2 and level-3 equations, in MDM order.
  std::vector<char> used2(static_cast<size_t>(n2) + 1, 0), used3(static_cast<size_t>(n3) + 1, 0);
  for (const Level1Coef& c : model.coefs)
    for (const Level2Term& t : c.terms) {
      if (t.slot > 0 && t.slot <= n2) used2[static_cast<size_t>(t.slot)] = 1;
      for (int v : t.level3)
        if (v > 0 && v <= n3) used3[static_cast<size_t>(v)] = 1;
    }
  std::vector<veq::GraphVariable> l2, l3;
  const long persons = n2 > 0 ? static_cast<long>(u.graphlevel2.size()) / n2 : 0;
  for (int v = 1; v <= n2; ++v) {
    if (!used2[static_cast<size_t>(v)]) continue;
    veq::GraphVariable g;
    g.name = veq::rawname(model.level2names[static_cast<size_t>(v)]);
    g.values.reserve(static_cast<size_t>(persons));
    // Variables are numbered from 1 but columns from 0, hence v - 1: with n2 = 3, variable 2 of
    // the person j = 1 is element 4.
    for (long j = 0; j < persons; ++j) g.values.push_back(u.graphlevel2[static_cast<size_t>(j * n2 + v - 1)]);
    l2.push_back(g);
  }
  // The groups that took part in the fit (those with at least one person).
  for (int v = 1; v <= n3; ++v) {
    if (!used3[static_cast<size_t>(v)]) continue;
    veq::GraphVariable g;
    g.name = veq::rawname(model.level3names[static_cast<size_t>(v)]);
    // A group past the end of l3sizes is kept, so with an empty l3sizes no group is dropped.
    for (long k = 0; k < u.ngroups; ++k)
      if (k >= static_cast<long>(est.l3sizes.size()) || est.l3sizes[static_cast<size_t>(k)] > 0)
        g.values.push_back(u.level3values[static_cast<size_t>(k * n3 + v - 1)]);
    l3.push_back(g);
  }
  FILE* fp = veq::openoutput(model.graphname, "wb");
  veq::putgraphhead(fp, veq::programspec(veq::ProgramId::nokt2).graphtag, static_cast<int>(est.Gammas.size()));
  veq::putgraphvalues(fp, est.Gammas, est.Gammas.size());
  veq::putgraphblock(fp, l1);
  veq::putgraphblock(fp, l2);
  veq::putgraphblock(fp, l3);
  veq::closeoutput(fp);
}

}  // namespace nokt2
