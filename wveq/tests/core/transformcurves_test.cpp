// Curves of an equation graph whose predictors are functions of the X focus, defined through the
// power, square-root and natural-log dialogs, against R's computation on the two-level example
// (tests/data/wveq/transforms.txt, made by tools/wveq/transformfixtures.R): the model
// y ~ P + P^2 + sqrt(P) + log(P) + W + P:W with P the X focus and W Z focus (1).
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>

#include "../treebuild.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/transformform.h"
#include "wveq/model/countmodel.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using TransformCurves = Doc;

std::map<std::string, std::vector<double>> fixture() {
  std::map<std::string, std::vector<double>> m;
  std::ifstream f(std::string(VEQ_TEST_DATA) + "/wveq/transforms.txt");
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream is(line);
    std::string key;
    is >> key;
    double v;
    while (is >> v) m[key].push_back(v);
  }
  return m;
}

PercentileTable table(const std::vector<double>& v) {
  PercentileTable t{};
  for (size_t k = 0; k < t.size() && k < v.size(); ++k) t[k] = v[k];
  return t;
}

// Defines a variable through the dialog of templ on slot: result name, source the X focus.
void define(int templ, int slot, const char* name, const char* exponent = "") {
  TransformForm f = opentransform(templ, slot);
  for (size_t k = 0; k < f.results.size(); ++k)
    if (f.results[k] == name) f.resultsel = static_cast<int>(k);
  transformselchange(f);
  ASSERT_EQ(f.sources.at(0), "P");
  f.exponent = exponent;
  ASSERT_EQ(transformok(f), 1) << name;
}

TEST_F(TransformCurves, PowerRootAndLogOfTheXFocusAgainstR) {
  const auto fx = fixture();
  ASSERT_EQ(fx.at("curves").size(), 20u);
  // The model: level 1 Y; P, PSQ, PSQRT, PLOG; level 2 W in the intercept's and P's equations.
  fakeheader(kVeq2, 5);
  const char* l1[] = {"Y", "P", "PSQ", "PSQRT", "PLOG"};
  for (int i = 0; i < 5; ++i) mdm.levels[0].varnames[static_cast<size_t>(i + 1)] = veq::rawname(l1[i]);
  mdm.levels[1].varnames[1] = veq::rawname("W");
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  addpred(t0->sub[0], 1, 2);
  ModelTerm* tp = addl1(2);
  addpred(tp->sub[0], 1, 2);
  for (int v = 3; v <= 5; ++v) addl1(v);
  modelcounts = countmodel();
  ASSERT_EQ(modelcounts.ngammas, 7);
  // The graph data: P's and W's percentile tables, the other variables computed from P.
  const PercentileTable tp1 = table(fx.at("pct_p")), tw = table(fx.at("pct_w"));
  for (const char* n : {"P", "PSQ", "PSQRT", "PLOG"}) {
    graphdata.names[0].push_back(veq::rawname(n));
    graphdata.percentiles[0].push_back(tp1);
    graphdata.varrecs[0].push_back(graphvariableof(tp1));
    graphdata.means[0].push_back(0);
    graphdata.sds[0].push_back(1);
  }
  graphdata.nvars[0] = 4;
  graphdata.names[1].push_back(veq::rawname("W"));
  graphdata.percentiles[1].push_back(tw);
  graphdata.varrecs[1].push_back(graphvariableof(tw));
  graphdata.means[1].push_back(0);
  graphdata.sds[1].push_back(1);
  graphdata.nvars[1] = 1;
  graphdata.gammasets[0] = fx.at("fixef");
  setgraphcoefs();
  resetgraphstyle();
  graphcommandreset();
  GraphSpec& s = graphspec;
  s.graphkind = kGraphModel;
  s.xlevel = 0, s.xvar = 0, s.xrange = kXEntire;
  s.z1level = 1, s.z1var = 0, s.z1range = kZ25and75;
  forgettransforms();
  define(2554, 0, "PSQ", "2");
  define(2555, 1, "PSQRT");
  define(2556, 2, "PLOG");
  ASSERT_EQ(curvedterms(), 1);
  l1curves();
  ASSERT_EQ(curveset.ncurves, 2);
  ASSERT_EQ(curveset.npoints, 10);
  const std::vector<double>& want = fx.at("curves");
  const std::vector<double>& gx = fx.at("grid_p");
  for (size_t c = 0; c < 2; ++c)
    for (size_t i = 0; i < 10; ++i) {
      const CurvePoint& p = curveset.curves[c][i];
      EXPECT_DOUBLE_EQ(p.x, gx[i]) << c << " " << i;
      EXPECT_NEAR(p.y, want[c * 10 + i], 1e-9 * std::fabs(want[c * 10 + i])) << c << " " << i;
    }
}

}  // namespace
