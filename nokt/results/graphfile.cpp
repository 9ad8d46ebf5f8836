/*
 * Writes the graph file of a fitted model: a head with the number of gammas, the gammas
 * themselves, then the level-1 predictors and the level-2 variables. Predictor values are rebuilt
 * from the records with the centring of the model, and the gammas come from the shared est, which
 * must still hold that fit.
 */
#include "nokt/results/graphfile.h"

#include <vector>

#include "common/base/programs.h"
#include "common/io/graphfile.h"
#include "common/io/names.h"
#include "common/io/outfiles.h"
#include "nokt/model/estimstate.h"

namespace nokt {

void writegraphfile(const FitModel& model, const UnitStore& u) {
  const int n1 = model.nvar1, n2 = model.nvar2;
  // Level 1: each predictor of the model (the intercept excluded) with its values in every
  // record, centred as in the fixed-effects design.
  std::vector<veq::GraphVariable> l1;
  // preds[k] is the coefficient whose values go to l1[k], so both lists must grow together.
  std::vector<const Level1Coef*> preds;
  for (const Level1Coef& c : model.coefs)
    if (c.slot > 0) {
      veq::GraphVariable v;
      v.name = veq::rawname(model.level1names[static_cast<size_t>(c.slot)]);
      l1.push_back(v);
      preds.push_back(&c);
    }
  // rec runs on across persons, since level1values holds the records of all persons one after the
  // other.
  size_t rec = 0;
  for (long j = 0; j < u.npersons; ++j) {
    const double* means = &u.unitmeans[static_cast<size_t>(j) * n1];
    for (int r = 0; r < u.nrec[static_cast<size_t>(j)]; ++r, ++rec) {
      const double* x = &u.level1values[rec * n1];
      for (size_t k = 0; k < preds.size(); ++k) {
        const Level1Coef& c = *preds[k];
        // Slot 0 is the intercept and has no data column, so slot 1 reads column 0.
        double v = x[c.slot - 1];
        if (c.centring == 1) v -= means[c.slot - 1];
        else if (c.centring == 2) v -= model.level1means[static_cast<size_t>(c.slot - 1)];
        l1[k].values.push_back(v);
      }
    }
  }
  // Level 2: the variables of the level-2 equations, in MDM order, over all persons.
  std::vector<char> used(static_cast<size_t>(n2) + 1, 0);
  for (const Level1Coef& c : model.coefs)
    for (int v : c.level2)
      if (v > 0 && v <= n2) used[static_cast<size_t>(v)] = 1;
  std::vector<veq::GraphVariable> l2;
  for (int v = 1; v <= n2; ++v) {
    if (!used[static_cast<size_t>(v)]) continue;
    veq::GraphVariable g;
    g.name = veq::rawname(model.level2names[static_cast<size_t>(v)]);
    // Each person has a row of n2 values: with n2 = 3, j = 2 and v = 1 read index 6.
    for (long j = 0; j < u.npersons; ++j) g.values.push_back(u.level2values[static_cast<size_t>(j) * n2 + v - 1]);
    l2.push_back(g);
  }
  FILE* fp = veq::openoutput(model.graphname, "wb");
  veq::putgraphhead(fp, veq::programspec(veq::ProgramId::nokt).graphtag, static_cast<int>(est.Gammas.size()));
  veq::putgraphvalues(fp, est.Gammas, est.Gammas.size());
  veq::putgraphblock(fp, l1);
  veq::putgraphblock(fp, l2);
  veq::closeoutput(fp);
}

}  // namespace nokt
