// The charts and pages of the graphs on a recording chart library: the ranges, steps and tick
// labels of each kind with the range messages, the axis and chart titles, the legends, which
// curves a chart shows on each pagination, the place and size of the pages, the eight-chart
// layout, paging, and the release of the graph state when a page closes.
#include <cmath>

#include "../treebuild.h"
#include "fakechart.h"
#include "fixtures.h"
#include "linearx.h"
#include "names.h"
#include "wveq/graphs/chartbuild.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/paths.h"
#include "wveq/model/shared.h"

using namespace wveq;
using namespace wveqtest;

namespace {

class Charts : public Doc {
 protected:
  // A two-level model y = g00 + g10 X (X with percentile k = k) and the fake library.
  void SetUp() override {
    Doc::SetUp();
    setchartlibrary(&lib);
    linearxgraph();
    graphspec.xrange = kXEntire;
    paths.cmdpath = "/data/model.veq";
    paths.mdmpath = "/data/demo.mdm";
  }
  void TearDown() override {
    closegraphpages();
    setchartlibrary(nullptr);
    Doc::TearDown();
  }
  // n level-2 units, one curve each of the given points (x = k, y = values), as a data graph.
  void datacurveset(int kind, int n, int points) {
    graphspec.graphkind = kind;
    graphspec.plottype = kind == kGraphCi ? kPlotCi : kind == kGraphBox2 || kind == kGraphBox3 || kind == kGraphResidBox ? kPlotBox : kPlotScatter;
    mdm.levels[1].nunits = n;
    mdm.table1.nunits = n;
    mdm.numericids = 1;
    CurveSet& cs = curveset;
    cs = CurveSet{};
    cs.legendtext.assign(kSeriesEntries, "");
    cs.dataxmin = cs.dataymin = 1e300;
    cs.dataxmax = cs.dataymax = -1e300;
    for (int j = 0; j < n; ++j) {
      mdm.table1.numids.push_back(100 + j);
      std::vector<CurvePoint> pts;
      for (int k = 0; k < points; ++k) pts.push_back({kind == kGraphBox2 ? j + 1.0 : 2.0 + k, 10.0 + j + k});
      for (const CurvePoint& p : pts) {
        cs.dataxmin = std::min(cs.dataxmin, p.x);
        cs.dataxmax = std::max(cs.dataxmax, p.x);
        cs.dataymin = std::min(cs.dataymin, p.y);
        cs.dataymax = std::max(cs.dataymax, p.y);
      }
      cs.curves.push_back(pts);
      cs.curvelen.push_back(points);
      cs.curveunit.push_back(j);
      cs.curvegroup.push_back(0);
      cs.curvecolor.push_back(20);
      cs.unitlist.push_back(j);
    }
    cs.ncurves = n;
    cs.slotcount.assign(8, 0);
    cs.slotcount[0] = n;
    if (kind == kGraphBox2 || kind == kGraphCi) {
      cs.dataxmin = 0;
      cs.dataxmax = n + 1;
    }
    const int G = n;
    cs.lastpage = graphspec.pagination == kEightPerPage ? G / 8 - 1 + (G % 8 ? 1 : 0) : graphspec.pagination == kOnePerPage ? G - 1 : 0;
  }
  // Opens the page of the current request as the graph command does.
  int openpage(bool data = false) {
    EXPECT_TRUE(allocgraph());
    graphspec.openpagination = graphspec.pagination;
    return newgraphwindow(0, data);
  }
  const FakeChartLibrary::Chart& chart(int slot) { return lib.charts.at(graphpagestate.slottable[static_cast<size_t>(slot)].chart); }
  FakeChartLibrary lib;
};

TEST_F(Charts, RangesStepsAndTheirMessages) {
  struct Case {
    const char* what;
    int kind, nonlin;
    double dx0, dx1, dy0, dy1, ysum;
    int points, M;
    double xmin, xmax, ymin, ymax, xstep;
    const char* msg;
  };
  const Case cases[] = {
      {"equation graph", kGraphModel, 0, 0, 100, 1, 51, 0, 2, 1, 0, 100, 1, 51, 25, nullptr},
      // Bernoulli: one curve below 0.25 -> to 0.5; three near 0.2 -> to 1.
      {"bernoulli low", kGraphModel, 1, 0, 100, 0.1, 0.24, 0.17 * 10, 10, 1, 0, 100, 0, 0.5, 25, nullptr},
      {"bernoulli three", kGraphModel, 1, 0, 100, 0.18, 0.22, 0.2 * 30, 10, 3, 0, 100, 0, 1, 25, nullptr},
      // X-Y data: both ranges 5% wider at each end; one x value: the message and 0.01.
      {"data", kGraphData2, 0, 0, 10, 0, 20, 0, 5, 1, -0.5, 10.5, -1, 21, 11.0 / 4, nullptr},
      {"one x", kGraphData2, 0, 3, 3, 0, 20, 0, 5, 1, 3, 3.01, -1, 21, 0.01 / 4, kMsgNoXVariation},
      // Box plots of n = 5 units: x from 0 to n + 2, one step; y 10% out, at least 5% of the range.
      {"boxes", kGraphBox2, 0, 0, 6, -10, 20, 0, 5, 5, 0, 7, -11.5, 22, 7, nullptr},
      {"boxes near 0", kGraphBox2, 0, 0, 6, -0.1, 3.9, 0, 5, 5, 0, 7, -0.3, 4.29, 7, nullptr},
      // Intervals stand at whole positions: whole steps.
      {"intervals", kGraphCi, 0, 0, 4, 1, 2, 0, 3, 3, 0, 5, 0.9, 2.2, 2, nullptr},
      // The lines and points of the other X-Y kinds keep off the frame too; equal y limits move apart.
      {"level-1 lines", kGraphLevel1, 0, 0, 10, 0, 20, 0, 2, 1, -0.5, 10.5, -1, 21, 11.0 / 4, nullptr},
      {"flat", kGraphResidPred, 0, 0, 4, 2, 2, 0, 5, 1, -0.2, 4.2, 1.99, 2.01, 1.1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msgs.clear();
    graphspec.graphkind = c.kind;
    runsettings.nonlin = c.nonlin;
    const ChartRanges r = chartranges(c.M, c.dx0, c.dx1, c.dy0, c.dy1, c.ysum, c.points);
    EXPECT_NEAR(r.xmin, c.xmin, 1e-12);
    EXPECT_NEAR(r.xmax, c.xmax, 1e-12);
    EXPECT_NEAR(r.ymin, c.ymin, 1e-12);
    EXPECT_NEAR(r.ymax, c.ymax, 1e-12);
    EXPECT_NEAR(r.xstep, c.xstep, 1e-12);
    EXPECT_NEAR(r.ystep, (r.ymax - r.ymin) / 4, 1e-12);
    EXPECT_EQ(msgs.size(), c.msg ? 1u : 0u);
    if (c.msg && !msgs.empty()) EXPECT_EQ(msgs[0], c.msg);
    // Boxes and intervals are numbered 1, 2, ... without decimals.
    if (c.kind == kGraphBox2 || c.kind == kGraphCi) EXPECT_EQ(r.xformat, 0);
  }
  // A three-level box plot of M boxes: x to M + 1.
  setmodeltype(kVeq3);
  graphspec.graphkind = kGraphBox3;
  EXPECT_EQ(chartranges(4, 0, 9, 1, 2, 0, 5).xmax, 5);
}

TEST_F(Charts, TypedLimitsAndTheirRefusal) {
  // A typed x range from 5 to 2: the message once, the computed x range; y stays as typed.
  graphspec.xmin = 5;
  graphspec.xmax = 2;
  graphspec.ymin = -3;
  graphspec.ymax = 30;
  ChartRanges r = chartranges(1, 0, 100, 1, 51, 0, 2);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], kMsgXMaxBelowMin);
  EXPECT_EQ(r.xmin, 0);
  EXPECT_EQ(r.xmax, 100);
  EXPECT_EQ(r.ymin, -3);
  EXPECT_EQ(r.ymax, 30);
  EXPECT_EQ(graphspec.xmin, kComputedMin);
  EXPECT_EQ(graphspec.xmax, kComputedMax);
  // Only the maximum typed: the minimum is computed.
  msgs.clear();
  graphspec.ymin = kComputedMin;
  graphspec.ymax = 0.5;
  r = chartranges(1, 0, 100, 1, 51, 0, 2);
  EXPECT_EQ(msgs[0], kMsgYMaxBelowMin);
  EXPECT_EQ(r.ymax, 51);
  EXPECT_EQ(graphspec.ymax, kComputedMax);
  // The label formats follow the axis limits.
  graphspec.graphkind = kGraphData2;
  r = chartranges(1, 2000, 5000, 0.01, 0.5, 0, 5);
  EXPECT_EQ(r.xformat, 0);
  EXPECT_EQ(r.yformat, 3);
}

TEST_F(Charts, EquationGraphWithAndWithoutLegend) {
  graphspec.xrange = kX10to90;
  l1curves();
  const int page = openpage();
  ASSERT_NE(page, 0);
  EXPECT_EQ(lib.pages[page].title, "Graph for model in /data/model.veq");
  EXPECT_FALSE(lib.pages[page].buttons);
  const auto& c = chart(0);
  EXPECT_TRUE(c.legend.empty());  // one curve: no legend
  EXPECT_EQ(c.xtitle, "L1V2");
  EXPECT_EQ(c.ytitle, "L1V1");
  EXPECT_EQ(c.title, "");
  EXPECT_EQ(c.xmin, 10);
  EXPECT_EQ(c.xmax, 90);
  EXPECT_EQ(c.xminor, 4);
  EXPECT_EQ(c.ymin, 6);  // 1 + 0.5 x
  EXPECT_EQ(c.ymax, 46);
  EXPECT_EQ(c.xformat, 2);
  // Three Z values: three lines and their legend; the titles typed in the dialogs.
  graphspec.z1level = 0;
  graphspec.z1var = 0;
  graphspec.z1range = kZ25to75;
  graphspec.graphtitle = std::string(100, 'T');
  graphspec.xlegend = "Years";
  l1curves();
  redrawgraphwindows();
  const auto& c3 = chart(0);
  ASSERT_EQ(c3.legend.size(), 3u);
  EXPECT_EQ(c3.legend[0], "L1V2 = 25");
  EXPECT_EQ(c3.title, std::string(79, 'T'));
  EXPECT_EQ(c3.xtitle, "Years");
}

TEST_F(Charts, DichotomousXGetsBarsAndTextTicks) {
  PercentileTable t{};
  for (int k = 0; k <= 100; ++k) t[static_cast<size_t>(k)] = k >= 50 ? 1 : 0;
  graphdata.percentiles[0] = {t};
  graphdata.varrecs[0] = {graphvariableof(t)};
  ASSERT_EQ(graphdata.varrecs[0][0].dichotomous, 1);
  l1curves();
  openpage();
  const auto& c = chart(0);
  EXPECT_EQ(c.xmin, -1);
  EXPECT_EQ(c.xmax, 2);
  EXPECT_EQ(c.xstep, 1);
  EXPECT_EQ(c.xminor, 0);
  EXPECT_EQ(c.xticks, (std::vector<std::string>{"", "0.00", "1.00"}));
  ASSERT_EQ(lib.plots.size(), 1u);
  EXPECT_EQ(lib.plots.begin()->second.kind, PlotKind::bars);
  // y: 1 and 1.5 widened by a quarter of the range at each end.
  EXPECT_DOUBLE_EQ(c.ymin, 0.875);
  EXPECT_DOUBLE_EQ(c.ymax, 1.625);
}

TEST_F(Charts, TitlesOfEachKind) {
  mdm.levels[0].nvar = 3;
  struct Case {
    int kind, xvar, z1var;
    const char* x;
    const char* y;
  };
  const Case cases[] = {{kGraphData2, 1, 2, "L1V2", "L1V3"}, {kGraphBox2, 0, -1, "Level-2 units", "L1V1"},
                        {kGraphResidBox, 0, -1, "Level-2 units", "Level-1 Residual"},
                        {kGraphResidPred, 0, 0, "Level-1 Predicted Value", "Level-1 Residual"},
                        {kGraphCi, 0, -1, "Level-2 units", "INTERCEPT"}, {kGraphCi, 1, -1, "Level-2 units", "L1V2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind * 10 + c.xvar);
    graphspec.graphkind = c.kind;
    graphspec.xvar = c.xvar;
    graphspec.z1var = c.z1var;
    EXPECT_EQ(chartxtitle(), c.x);
    EXPECT_EQ(chartytitle(), c.y);
  }
  // The categorical variable's name names a categorical X; a typed legend wins over both.
  graphspec.graphkind = kGraphModel;
  graphspec.xvar = 0;
  graphspec.catlevel = 0;
  graphspec.catmembers = {-1, 0};
  graphspec.catname = "Region";
  EXPECT_EQ(chartxtitle(), "Region");
  graphspec.xlegend = "Typed";
  EXPECT_EQ(chartxtitle(), "Typed");
  // Unit labels: numeric and character IDs.
  curveset.curveunit = {0, 1};
  mdm.numericids = 1;
  mdm.table1.numids = {17, 4002};
  EXPECT_EQ(chartunitlabel(1), "Lev-id 4002");
  mdm.numericids = 0;
  mdm.table1.numids.clear();
  mdm.table1.charids = {veq::rawname("SCH01"), veq::rawname("SCH02")};
  EXPECT_EQ(chartunitlabel(0), "Lev-id SCH01");
}

TEST_F(Charts, BoxPlotsSitAtTheirPositions) {
  datacurveset(kGraphBox2, 5, 4);
  const int page = openpage(true);
  EXPECT_EQ(lib.pages[page].title, "Graph for data in /data/demo.mdm");
  const auto& c = chart(0);
  EXPECT_EQ(c.xmin, 0);
  EXPECT_EQ(c.xmax, 7);
  EXPECT_EQ(c.xminor, 0);
  ASSERT_EQ(lib.plots.size(), 5u);
  int pos = 1;
  for (const auto& [id, p] : lib.plots) {
    EXPECT_EQ(p.kind, PlotKind::boxplot);
    EXPECT_EQ(lib.data[p.set].x[0], pos++);
    EXPECT_EQ(p.colours.at(0), chartcolor(7));
  }
}

TEST_F(Charts, EightPerPageLayoutHeaderAndPaging) {
  graphspec.pagination = kEightPerPage;
  graphpagestate.workbottom = 1000;
  datacurveset(kGraphData2, 11, 3);
  curveset.legendtext[0] = "W: lower half";
  curveset.legendtext[1] = "W: upper half";
  ASSERT_EQ(curveset.lastpage, 1);
  const int page = openpage(true);
  // 480 wide, the work area less 30 high, at most 600.
  EXPECT_EQ(lib.pages[page].w, 480);
  EXPECT_EQ(lib.pages[page].h, 600);
  EXPECT_TRUE(lib.pages[page].buttons);
  EXPECT_FALSE(lib.pages[page].back);
  EXPECT_TRUE(lib.pages[page].forward);
  // The header strip and eight charts in two columns and four rows.
  const std::vector<int> ids = lib.chartsof(page);
  ASSERT_EQ(ids.size(), 9u);
  const double d = 16.0 / 600;
  const auto& head = lib.charts[ids[0]];
  EXPECT_FALSE(head.axes);
  EXPECT_DOUBLE_EQ(head.r, 0.95);
  EXPECT_DOUBLE_EQ(head.b, d);
  EXPECT_EQ(head.legend, (std::vector<std::string>{"W: lower half", "W: upper half"}));
  const ChartPlace p5 = eightplace(5, d);
  EXPECT_DOUBLE_EQ(p5.left, 0.475);
  EXPECT_DOUBLE_EQ(p5.right, 0.95);
  EXPECT_DOUBLE_EQ(p5.top, d + (1 - d) / 2);
  EXPECT_DOUBLE_EQ(p5.bottom, d + 3 * (1 - d) / 4);
  EXPECT_DOUBLE_EQ(eightplace(0, d).top, d);
  EXPECT_DOUBLE_EQ(eightplace(7, d).bottom, 1.0);
  // Every row as high as the others, the top one too.
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(eightplace(i, d).bottom - eightplace(i, d).top, (1 - d) / 4, 1e-12) << i;
  EXPECT_DOUBLE_EQ(lib.charts[ids[6]].t, d + (1 - d) / 2);
  EXPECT_EQ(chart(3).title, "Lev-id 103");
  // The second page: units 8 to 10, the other five charts empty.
  EXPECT_TRUE(graphpagecommand(page, pgforward));
  EXPECT_EQ(graphpagestate.curpage, 1);
  EXPECT_EQ(chart(2).title, "Lev-id 110");
  EXPECT_EQ(chart(3).title, "");
  EXPECT_EQ(lib.plotsof(graphpagestate.slottable[3].chart), 0);
  // An empty chart shows no axes of the page before; the charts with a unit show theirs.
  EXPECT_FALSE(chart(3).axes);
  EXPECT_TRUE(chart(2).axes);
  EXPECT_TRUE(lib.pages[page].back);
  EXPECT_FALSE(lib.pages[page].forward);
  // "->" on the last page changes nothing but brings the charts up to date.
  lib.charts[graphpagestate.slottable[0].chart].title = "stale";
  EXPECT_TRUE(graphpagecommand(page, pgforward));
  EXPECT_EQ(graphpagestate.curpage, 1);
  EXPECT_EQ(chart(0).title, "Lev-id 108");
  EXPECT_TRUE(graphpagecommand(page, pgback));
  EXPECT_TRUE(graphpagecommand(page, pgback));
  EXPECT_EQ(graphpagestate.curpage, 0);
  EXPECT_EQ(chart(0).title, "Lev-id 100");
}

TEST_F(Charts, OnePerPageAndRearranging) {
  graphspec.pagination = kOnePerPage;
  datacurveset(kGraphCi, 3, 3);
  const int page = openpage();
  EXPECT_EQ(lib.chartsof(page).size(), 1u);
  EXPECT_EQ(chart(0).title, "Lev-id 100");
  EXPECT_EQ(chart(0).xmax, 3);  // one interval at 1, as n intervals end at n + 2
  graphpagecommand(page, pgforward);
  EXPECT_EQ(chart(0).title, "Lev-id 101");
  // All groups on one chart: the page is made anew with one chart and no paging buttons.
  graphspec.pagination = kAllOnOne;
  curveset.lastpage = 0;
  arrangegraphs();
  EXPECT_EQ(graphspec.openpagination, kAllOnOne);
  EXPECT_EQ(graphpagestate.curpage, 0);
  EXPECT_EQ(lib.chartsof(page).size(), 1u);
  EXPECT_FALSE(lib.pages[page].buttons);
  EXPECT_EQ(lib.plotsof(graphpagestate.slottable[0].chart), 3);
  EXPECT_EQ(chart(0).xmax, 5);
}

TEST_F(Charts, PagePlacesOfCategoryChains) {
  struct Case {
    int a, x, y;
  };
  runsettings.neqs = 6;
  for (const Case& c : {Case{0, 0, 0}, Case{1, 512, 0}, Case{2, 0, 384}, Case{3, 512, 384}, Case{4, 80, 80}, Case{5, 100, 100}}) {
    graphsize(c.a);
    EXPECT_EQ(graphpagestate.x, c.x);
    EXPECT_EQ(graphpagestate.y, c.y);
    EXPECT_EQ(graphpagestate.width, 512);
    EXPECT_EQ(graphpagestate.height, 384);
  }
  runsettings.neqs = 1;
  graphsize(0);
  EXPECT_EQ(graphpagestate.x, 30);
  EXPECT_EQ(graphpagestate.width, 640);
  EXPECT_EQ(graphpagestate.height, 480);
  graphspec.pagination = kEightPerPage;
  graphspec.graphkind = kGraphData2;
  graphpagestate.workbottom = 500;
  graphsize(0);
  EXPECT_EQ(graphpagestate.width, 480);
  EXPECT_EQ(graphpagestate.height, 470);
}

TEST_F(Charts, ClosingOneCategoryPageReleasesEverything) {
  runsettings.neqs = 2;
  graphdata.termcounts = {2, 2};
  graphdata.gammaterms.push_back(graphdata.gammaterms[0]);
  graphdata.gammaterms.push_back(graphdata.gammaterms[1]);
  graphspec.transforms[0] = {0, 0};
  graphdata.varrecs[0][0].transkind = 2;
  l1curves();
  ASSERT_TRUE(allocgraph());
  graphspec.openpagination = graphspec.pagination;
  const int p0 = newgraphwindow(0, false), p1 = newgraphwindow(1, false);
  EXPECT_EQ(lib.pages[p1].title, "Graph for model in /data/model.veq - Category 2");
  EXPECT_EQ(lib.pages[p1].enabled.at(pgsettings), false);
  EXPECT_EQ(lib.pages[p0].enabled.count(pgsettings), 0u);
  EXPECT_EQ(graphpagestate.slottable[1].page, p1);
  EXPECT_TRUE(graphpageopen());
  // Copy and print go to the library.
  EXPECT_TRUE(graphpagecommand(p1, pgcopygraph));
  EXPECT_TRUE(graphpagecommand(p1, pgprintpage));
  EXPECT_EQ(lib.calls, (std::vector<std::string>{"copychart", "printpage"}));
  EXPECT_FALSE(graphpagecommand(p1, pgsettings));
  EXPECT_TRUE(graphpagecommand(p1, pgclose));
  EXPECT_FALSE(lib.pageexists(p0));
  EXPECT_FALSE(lib.pageexists(p1));
  EXPECT_FALSE(graphpageopen());
  EXPECT_EQ(graphspec.transforms[0].var, -1);
  EXPECT_EQ(graphspec.graphkind, kGraphNone);
  EXPECT_EQ(graphspec.openpagination, 0);
  EXPECT_EQ(curveset.ncurves, 0);
  EXPECT_TRUE(graphdata.gammaterms.empty());
  EXPECT_TRUE(lib.data.empty());  // the data sets went with the pages
  EXPECT_EQ(graphpagestate.slottable[0].chart, 0);
}

}  // namespace

namespace {

// Three levels grouped at level 3: a chart shows the level-2 units of one level-3 unit, labelled
// with the level-3 unit's ID.
TEST_F(Charts, GroupedChartsShowTheUnitsOfOneGroup) {
  graphspec.pagination = kEightPerPage;
  datacurveset(kGraphCi, 5, 3);
  setmodeltype(kVeq3);
  graphspec.grouplevel = 1;
  mdmunits.maxl2perl3 = 3;
  curveset.curvegroup = {0, 0, 1, 1, 1};
  curveset.unitlist = {3, 7};
  mdm.numericids = 1;
  mdm.table1.numids = {10, 11, 12, 13, 14, 15, 16, 17};
  curveset.lastpage = 0;
  const int page = openpage();
  ASSERT_NE(page, 0);
  EXPECT_EQ(chart(0).title, "Lev-id 13");
  EXPECT_EQ(chart(1).title, "Lev-id 17");
  EXPECT_EQ(lib.plotsof(graphpagestate.slottable[0].chart), 2);
  EXPECT_EQ(lib.plotsof(graphpagestate.slottable[1].chart), 3);
  EXPECT_EQ(chart(1).xmax, 4);  // M + 1
  EXPECT_EQ(lib.plotsof(graphpagestate.slottable[2].chart), 0);
  EXPECT_EQ(chart(2).title, "");
}

}  // namespace
