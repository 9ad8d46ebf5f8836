// Non-linear models set up on the emtest fixture: the outcome kind, the trials or exposure
// column and the macro-iteration settings of a PQL run.
#pragma once
#include "veq2/estimation/pql.h"
#include "veq2/tests/emfixture.h"

namespace pqltest {

// Adds the CSV column `name` as the last level-1 variable (not a predictor); returns its slot.
inline int addlevel1(const emtest::Csv& d, const std::string& name) {
  using namespace veq2;
  int n1 = counts.n1;
  int col = d.col(name);
  size_t row = 0;
  for (auto& r : emtest::theunits.recs) {
    size_t n = r.size() / n1;
    std::vector<double> w;
    for (size_t i = 0; i < n; ++i, ++row) {
      w.insert(w.end(), r.begin() + i * n1, r.begin() + (i + 1) * n1);
      w.push_back(d.cols[col][row]);
    }
    r = w;
  }
  emtest::theunits.n1 = n1 + 1;
  counts.n1 = n1 + 1;
  int n1p = n1 + 2;
  mc.n1p = n1p;
  for (auto* v : {&mia.l1sel, &mia.l1centre, &mia.fixedcoef, &mia.l1delbasis, &mia.nl2terms, &mia.nl2extra})
    v->resize(n1p, 0);
  mia.l2map.resize(static_cast<size_t>(n1p) * mc.n2p, -99);
  mia.l2extra.assign(static_cast<size_t>(n1p) * 12, -99);
  varnames.l1names.push_back(veq::makename(name));
  double s = 0.0;
  for (double x : d.cols[col]) s += x;
  l2.l1means.push_back(s / static_cast<double>(d.cols[col].size()));
  return n1 + 1;
}

// kind 1 Bernoulli/binomial, 2 Poisson; trials names the trials or exposure column ("" none).
inline void setuppql(const std::string& csv, const emtest::Model& m, int kind, const std::string& trials, FILE* out) {
  auto d = emtest::readcsv(std::string(VEQ_TEST_DATA) + "/veq2/" + csv + ".csv");
  emtest::setupmodel(d, m, out, true);
  using namespace veq2;
  mia.l2extra.assign(static_cast<size_t>(mc.n1p) * 12, -99);
  if (!trials.empty()) {
    flags.trialsflag = 1;
    flags.trialsvar = addlevel1(d, trials);
  }
  flags.nonlinkind = kind;
  flags.pqlmodel = 1;
  settings.fixsigma2 = 1.0;
  settings.macroit = 200;
  settings.microit = 5000;
  settings.stopmicro = 1.0e-9;
  settings.stopmacro = 1.0e-6;
  settings.popavit = 1;
  settings.numitpolicy = 0;
  resetpql();
}

}  // namespace pqltest
