// The curve rules on small graph data: the X grids, thinning, the sample of units and its
// generator, value labels, confidence intervals and their Z groups, the median sort, the limit of
// curves; and the quartile records and the Z value choices.
#include <cmath>

#include "../treebuild.h"
#include "fixtures.h"
#include "linearx.h"
#include "names.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/shared.h"

using namespace wveq;
using namespace wveqtest;

namespace {

class Curves : public Doc {
 protected:
  // A two-level model y = g00 + g10 X with the level-1 variable X (percentile k = k) in the data.
  void SetUp() override {
    Doc::SetUp();
    linearxgraph();
  }
};

TEST_F(Curves, GridsOfTheXRange) {
  struct Case {
    int range, smooth;
    double first, last;  // the x of the first and the last point before thinning
    int n;
  };
  const Case cases[] = {{kX10to90, 0, 10, 90, 81}, {kX5to95, 0, 5, 95, 91},   {kX25to75, 0, 25, 75, 51},
                        {kXEntire, 0, 0, 100, 101}, {kXEntire, 1, 0, 100.0 * 100 / 101, 101}, {kX2se, 0, 30, 70 - 0.8, 50}};
  runsettings.nonlin = 1;  // thinned, so only the ends are compared
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range * 10 + c.smooth);
    graphspec.xrange = c.range;
    graphspec.smoothx = c.smooth;
    l1curves();
    const auto& pts = curveset.curves[0];
    EXPECT_NEAR(pts.front().x, c.first, 1e-12);
    EXPECT_NEAR(pts.back().x, c.last, 1e-9);
    EXPECT_NEAR(pts.back().y, 1 / (1 + std::exp(-(1 + 0.5 * c.last))), 1e-12);
  }
}

TEST_F(Curves, StraightLinesKeepTheirEndsAndCurvedOnesTheirGrid) {
  graphspec.xrange = kXEntire;
  l1curves();
  EXPECT_EQ(curveset.npoints, 2);
  EXPECT_EQ(curveset.curves[0].size(), 2u);
  EXPECT_EQ(curveset.curves[0][1].y, 1 + 0.5 * 100);
  // A power of X makes the curve bend: the grid is thinned instead.
  graphdata.varrecs[0][0].transkind = 2;
  EXPECT_EQ(curvedterms(), 1);
  l1curves();
  EXPECT_EQ(curveset.npoints, 10);
}

TEST_F(Curves, Thinning) {
  struct Case {
    int count, smooth, kept;
  };
  for (const Case& c : {Case{30, 0, 30}, Case{31, 0, 12}, Case{101, 0, 10}, Case{101, 1, 14}, Case{81, 0, 10}}) {
    SCOPED_TRACE(c.count);
    graphspec.smoothx = c.smooth;
    curveset.nz1vals = curveset.nz2vals = 1;
    std::vector<CurvePoint> pts;
    for (int i = 0; i < c.count; ++i) pts.push_back({static_cast<double>(i), 0});
    curveset.curves = {pts};
    thinpoints(c.count, 0);
    EXPECT_EQ(curveset.npoints, c.kept);
    EXPECT_EQ(static_cast<int>(curveset.curves[0].size()), c.kept);
    EXPECT_EQ(curveset.curves[0].back().x, c.count - 1);
  }
  // 31 points, "Rough": 0, 3, ..., 30 and the last point again.
  EXPECT_EQ(curveset.curves.size(), 1u);
}

TEST_F(Curves, ValueLabels) {
  std::string t;
  addvaluelabel(t, "W", 2);
  EXPECT_EQ(t, "W = 2");
  t.clear();
  addvaluelabel(t, "W", 0.5);
  EXPECT_EQ(t, "W = 0.500");
  t.clear();
  addvaluelabel(t, "W", -3);
  EXPECT_EQ(t, "W = -3");
}

TEST_F(Curves, RandomSampleIsSeededSortedAndEnds) {
  seedgraphsample(7);
  const std::vector<int> a = drawsample(5, 100);
  seedgraphsample(7);
  EXPECT_EQ(drawsample(5, 100), a);
  ASSERT_EQ(a.size(), 5u);
  EXPECT_TRUE(std::is_sorted(a.begin(), a.end()));
  EXPECT_EQ(std::adjacent_find(a.begin(), a.end()), a.end());
  // Below one unit: none.
  EXPECT_TRUE(drawsample(0, 100).empty());
  // More than 32,768 units, every one of them drawn: the sampling ends.
  const std::vector<int> all = drawsample(40000, 40000);
  ASSERT_EQ(all.size(), 40000u);
  EXPECT_EQ(all.back(), 39999);
  EXPECT_EQ(drawsample(33000, 40000).size(), 33000u);
}

// Confidence intervals of a two-level model: 4 units, the slope random, the intercept fixed.
class Intervals : public Curves {
 protected:
  void SetUp() override {
    Curves::SetUp();
    mdm.levels[1].nunits = 4;
    mdm.levels[1].nvar = 1;
    mdm.table1.nunits = 4;
    mdm.table1.nvar = 1;
    mdm.table1.values = {1, 2, 3, 4};
    modelcounts.nl1coefs = 2;
    modelcounts.nl1random = 1;
    graphdata.coeffixed = {1, 0};
    graphdata.unitfitted = {1, 5, 1, 6, 1, 7, 1, 8};
    graphdata.unitebresid = {0.5, -0.5, 1, -1};
    graphdata.unitolsresid = {1, kMissing, 2, -2};
    graphdata.unitebvar = {0.25, 0.25, 0, -1};
    buildcoeftables();
    graphspec.graphkind = kGraphCi;
    graphspec.xrange = kAllGroups;
    graphspec.xvar = 1;
  }
};

TEST_F(Intervals, EstimatesHalfWidthsAndTheMissingOlsUnit) {
  EXPECT_EQ(olscoeftable[3], kMissing);
  cicurves();
  ASSERT_EQ(curveset.ncurves, 3);  // unit 2 has no OLS estimate
  EXPECT_EQ(curveset.curveunit, (std::vector<int>{0, 2, 3}));
  const double h = 1.96 * 0.5;
  EXPECT_DOUBLE_EQ(curveset.curves[0][0].y, 5.5 + h);
  EXPECT_DOUBLE_EQ(curveset.curves[0][1].y, 5.5 - h);
  EXPECT_DOUBLE_EQ(curveset.curves[0][2].y, 5.5);
  // A variance of 0 or below: width 0.
  EXPECT_EQ(curveset.curves[1][0].y, curveset.curves[1][1].y);
  EXPECT_EQ(curveset.curves[2][0].y, curveset.curves[2][1].y);
  EXPECT_EQ(curveset.curves[2][0].x, 3);
  EXPECT_EQ(curveset.dataxmax, 4);
  EXPECT_EQ(curveset.npoints, 3);
  // The OLS coefficients.
  graphspec.residtype = 2;
  cicurves();
  EXPECT_DOUBLE_EQ(curveset.curves[0][2].y, 6);
  // A coefficient that is not random: width 0 for every unit.
  graphspec.residtype = 1;
  graphspec.xvar = 0;
  cicurves();
  ASSERT_EQ(curveset.ncurves, 4);
  for (const auto& c : curveset.curves) EXPECT_EQ(c[0].y, c[1].y);
}

TEST_F(Intervals, ZGroupsAndTheMedianSort) {
  graphdata.l2quartiles.clear();
  sortcolumns(mdm.table1.values.data(), 4, 1, graphdata.l2quartiles);
  // 1, 2, 3, 4: positions 1, 2, 3 of 4 units.
  EXPECT_EQ(graphdata.l2quartiles[0].low, 2);
  EXPECT_EQ(graphdata.l2quartiles[0].middle, 3);
  EXPECT_EQ(graphdata.l2quartiles[0].high, 4);
  graphspec.z2level = 1;
  graphspec.z2var = 0;
  graphspec.z2range = kZQuartiles;
  graphspec.xvar = 0;
  cicurves();
  // Equal to the 25th percentile: the middle group; above the 75th: none here.
  EXPECT_EQ(curveset.curvecolor, (std::vector<int>{series.colorindex[0], series.colorindex[1], series.colorindex[1],
                                                   series.colorindex[1]}));
  EXPECT_EQ(curveset.legendtext[1], "L2V1: mid 50%");
  graphspec.z2range = kZHalves;
  cicurves();
  // Equal to the median: the upper half.
  EXPECT_EQ(curveset.curvecolor[2], series.colorindex[1]);
  EXPECT_EQ(curveset.curvecolor[1], series.colorindex[0]);
  EXPECT_EQ(curveset.legendtext[0], "L2V1: lower half");
  // Sorted by the estimates, colours and units moving with their curves.
  graphspec.xvar = 1;
  graphdata.unitfitted = {1, 9, 1, 6, 1, 7, 1, 5};
  buildcoeftables();
  graphspec.sortmedian = 1;
  cicurves();
  EXPECT_EQ(curveset.curveunit, (std::vector<int>{3, 2, 0}));
  EXPECT_EQ(curveset.curvecolor[0], series.colorindex[1]);
  // Without a Z focus every curve has colour 20.
  graphspec.z2var = -1;
  cicurves();
  EXPECT_EQ(curveset.curvecolor[0], 20);
}

TEST_F(Intervals, SelectionCodesAndTheCurveLimit) {
  graphspec.xvar = 0;
  graphspec.xrange = kFirstTen;
  cicurves();
  EXPECT_EQ(curveset.ncurves, 4);  // fewer than ten: all of them
  graphspec.xrange = kRandomSample;
  graphspec.selprob = 0.2;  // 0.8 units
  cicurves();
  EXPECT_EQ(curveset.ncurves, 0);
  graphspec.pagination = 3;
  graphspec.xrange = kAllGroups;
  cicurves();
  EXPECT_EQ(curveset.lastpage, 3);
  graphspec.pagination = 2;
  cicurves();
  EXPECT_EQ(curveset.lastpage, 0);
  // More than 1750 lines: refused, and the first graph page closed.
  mdm.levels[1].nunits = 1751;
  graphdata.unitolsresid.clear();
  int closed = 0;
  setfirstpagecloser([&] { ++closed; });
  msgs.clear();
  cicurves();
  setfirstpagecloser(nullptr);
  EXPECT_EQ(curveset.ncurves, 0);
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "WVEQ can only handle 1750 lines.  Please choose fewer.");
}

TEST(QuartileRecords, DichotomousAndSpreadVariables) {
  std::vector<QuartileRecord> q;
  const double data[] = {0, 1, 1, 0, 1, 0};
  sortcolumns(data, 6, 1, q);
  EXPECT_EQ(q[0].low, 0);
  EXPECT_EQ(q[0].middle, 1);
  EXPECT_EQ(q[0].dichotomous, 1);
  const double eight[] = {8, 3, 5, 1, 7, 2, 6, 4};
  sortcolumns(eight, 8, 1, q);
  EXPECT_EQ(q[0].low, 3);
  EXPECT_EQ(q[0].middle, 5);
  EXPECT_EQ(q[0].high, 7);
  EXPECT_EQ(q[0].dichotomous, 0);
  // Two columns, row after row.
  const double two[] = {1, 10, 2, 10, 3, 10};
  sortcolumns(two, 3, 2, q);
  EXPECT_EQ(q[1].dichotomous, 1);
  EXPECT_EQ(q[0].middle, 2);
}

TEST_F(Curves, ValueChoicesOfTheZFoci) {
  graphspec.z1dichot = 1;
  graphspec.z1range = kZChoose2;
  graphspec.z1values = {0.5, 2, kMissing, kMissing, kMissing, kMissing};
  PercentChoices p = percentchoices(0);
  EXPECT_EQ(p.codes, (std::vector<int>{kZTwoActual, kZChoose2}));
  EXPECT_EQ(p.selected, 1);
  EXPECT_EQ(p.typedfields, 2);
  EXPECT_EQ(p.fields[0], "0.500000");
  EXPECT_EQ(p.fields[1], "2.000000");
  graphspec.z2range = kZ25to75;
  graphspec.z2values.fill(3);
  p = percentchoices(1);
  EXPECT_EQ(p.codes.size(), 4u);
  EXPECT_EQ(p.selected, 1);
  EXPECT_EQ(p.typedfields, 0);
  for (double v : graphspec.z2values) EXPECT_EQ(v, kMissing);
}

// A row-and-column model y = g0 + gs SES + gw W + gz Z with the row variable W (mean 50, its
// percentile k = 10 + k) and the column variable Z (mean 3, percentile k = k / 10): each factor
// takes its own list's values, whichever of them is a Z focus or none.
TEST_F(Doc, CrossClassifiedFactorsKeepTheirOwnLists) {
  fakeheader(kZuk2);
  startmodel(1);
  ModelTerm* t0 = addl1(0, 1);
  addl1(2);
  addpred(t0->sub[0], 101, 2);
  ModelTerm* z = addpred(t0->sub[0], 201, 2);
  z->level = 2;
  z->text = slotname(2, 1);
  modelcounts = countmodel();
  const double g0 = 9.4, gw = 0.006, gz = -0.02, gs = 0.74;
  graphdata.gammasets[0] = {g0, gw, gz, gs};
  auto level = [](int l, const char* name, double mean, double lo, double step) {
    const size_t L = static_cast<size_t>(l);
    PercentileTable t{};
    for (int k = 0; k <= 100; ++k) t[static_cast<size_t>(k)] = lo + step * k;
    graphdata.nvars[L] = 1;
    graphdata.names[L] = {veq::rawname(name)};
    graphdata.percentiles[L] = {t};
    graphdata.means[L] = {mean};
    graphdata.sds[L] = {1};
    graphdata.varrecs[L] = {graphvariableof(t)};
  };
  level(0, "L1V2", 0, -50, 1);
  level(1, "L2V1", 50, 10, 1);
  level(2, "L3V1", 3, 0, 0.1);
  setgraphcoefs();
  ASSERT_EQ(graphdata.gammaterms.size(), 4u);
  EXPECT_EQ(graphdata.gammaterms[1].graphindex[1], 0);
  EXPECT_EQ(graphdata.gammaterms[2].varindex[1], 0);
  EXPECT_EQ(graphdata.gammaterms[2].graphindex[2], 0);
  resetgraphstyle();
  struct Case {
    int zlevel;
    double w[2], z[2];  // the W and Z of the two lines
  };
  const Case cases[] = {{-1, {50, 50}, {3, 3}}, {1, {35, 85}, {3, 3}}, {2, {50, 50}, {2.5, 7.5}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.zlevel);
    graphspec = GraphSpec{};
    graphspec.graphkind = kGraphModel;
    graphspec.xlevel = 0;
    graphspec.xvar = 0;
    graphspec.xrange = kXEntire;
    graphspec.z1level = c.zlevel;
    graphspec.z1var = c.zlevel < 0 ? -1 : 0;
    graphspec.z1range = c.zlevel < 0 ? 0 : kZ25and75;
    l1curves();
    const int lines = c.zlevel < 0 ? 1 : 2;
    ASSERT_EQ(curveset.nz1vals, lines);
    for (int j = 0; j < lines; ++j) {
      const auto& pts = curveset.curves[static_cast<size_t>(j)];
      ASSERT_EQ(pts.size(), 2u);
      EXPECT_NEAR(pts.front().x, -50, 1e-12);
      EXPECT_NEAR(pts.front().y, g0 + gs * -50 + gw * c.w[j] + gz * c.z[j], 1e-12);
      EXPECT_NEAR(pts.back().y, g0 + gs * 50 + gw * c.w[j] + gz * c.z[j], 1e-12);
    }
  }
}

}  // namespace
