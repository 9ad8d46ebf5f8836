/*
 * Turns the computed curves and the graph settings into the charts of a page. For a slot,
 * buildchart asks chartcurves which run of the curve set belongs there, drops what the slot showed
 * before, creates data sets and plots, and then sets ranges, titles and legend. The curve set, the
 * settings and the slot table are shared globals: the curves have to be computed and the slot's
 * chart created before a build. chartranges also writes to the settings, as it clears limits that
 * it refuses.
 */
#include "wveq/graphs/chartbuild.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/model/family.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"
#include "wveq/model/termpool.h"

namespace wveq {

namespace {

// Negative values become 0, so a test such as sz(i) < v.size() would pass for -1 on a filled list;
// callers have to check the sign first.
size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

int pagination() {
  const GraphSpec& s = graphspec;
  return s.openpagination ? s.openpagination : s.pagination;
}

// In these kinds buildchart plots a curve at the whole position m + 1 instead of its own x.
// kGraphCi does the same but is tested separately.
bool boxkind(int k) { return k == kGraphBox2 || k == kGraphBox3 || k == kGraphResidBox; }
bool xykind(int k) { return k == kGraphLevel1 || k == kGraphData2 || k == kGraphData3 || k == kGraphResidPred; }

// Three-level graphs grouped at level 3: a chart shows the level-2 units of one level-3 unit.
bool grouped() {
  return mtype.nlevels == 3 && graphspec.grouplevel == 1 && graphspec.graphkind != kGraphModel;
}

bool dichotomousx() {
  const GraphSpec& s = graphspec;
  // In the other kinds xvar does not index graphdata, as the title functions show, so they answer
  // false whatever it holds.
  if (s.graphkind != kGraphModel && s.graphkind != kGraphLevel1) return false;
  if (s.xlevel < 0 || s.xlevel > 3 || s.xvar < 0) return false;
  const auto& v = graphdata.varrecs[sz(s.xlevel)];
  return sz(s.xvar) < v.size() && v[sz(s.xvar)].dichotomous != 0;
}

std::string cut(std::string t, size_t n) {
  if (t.size() > n) t.resize(n);
  return t;
}

std::string graphname(int level, int index) {
  if (level < 0 || level > 3 || index < 0 || index >= static_cast<int>(graphdata.names[sz(level)].size())) return {};
  return graphdata.name(level, index);
}

std::string level1name(int var) {
  const LevelVarList& l = mdm.levels[0];
  // var counts from 0 but the names from 1: var 0 is name(1).
  return var >= 0 && sz(var + 1) < l.varnames.size() ? l.name(var + 1) : std::string();
}

// The ID of entry j of a unit table as the chart labels it.
std::string idlabel(const std::vector<double>& numids, const std::vector<VarName13>& charids, int j) {
  char buf[80];
  // Numeric IDs are used when numericids is set or when there are no character IDs, and print
  // without decimals: 12.0 becomes "Lev-id 12". An index outside both tables gives an empty label.
  if (j >= 0 && sz(j) < numids.size() && (mdm.numericids || charids.empty()))
    std::snprintf(buf, sizeof buf, "Lev-id %.0lf", numids[sz(j)]);
  else if (j >= 0 && sz(j) < charids.size())
    std::snprintf(buf, sizeof buf, "Lev-id %s", charids[sz(j)].c);
  else
    return {};
  return buf;
}

// The label of the level-2 unit j (a curve's unit).
std::string unitlabelof(int j) {
  // In a three-level model the level-2 units have tables of their own; table1 then serves the
  // level-3 units in chartunitlabel.
  if (mtype.nlevels == 3) return idlabel(mdmunits.l2numids, mdmunits.l2ids, j);
  return idlabel(mdm.table1.numids, mdm.table1.charids, j);
}

// Plots go before the data sets they draw from. Both lists end as a single 0, the open place that
// keep fills next; an entry of 0 has nothing to free.
void dropobjects(ChartLibrary& lib, ChartSlot& sl) {
  for (int p : sl.plots)
    if (p) lib.deleteplot(p);
  for (int d : sl.datasets)
    if (d) lib.freedataset(d);
  sl.plots.assign(1, 0);
  sl.datasets.assign(1, 0);
  if (sl.legend != -1) lib.freelegend(sl.chart);
  sl.legend = -1;
}

void keep(ChartSlot& sl, int set, int plot) {
  // Fills the trailing 0 and appends a new one: {0} becomes {7, 0}, then {7, 9, 0}. The lists must
  // not be empty, since back() would then be undefined.
  sl.datasets.back() = set;
  sl.datasets.push_back(0);
  sl.plots.back() = plot;
  sl.plots.push_back(0);
}

PlotKind plotkindof(int plottype) {
  if (plottype == kPlotLineMarker) return PlotKind::linemarkers;
  if (plottype == kPlotScatter) return PlotKind::markers;
  return PlotKind::line;
}

}  // namespace

ChartCurves chartcurves(int slot) {
  const GraphSpec& s = graphspec;
  const CurveSet& cs = curveset;
  ChartCurves c;
  const int kind = s.graphkind;
  const int pag = kind == kGraphModel ? kAllOnOne : pagination();
  int page = graphpagestate.curpage;
  if (page > cs.lastpage) page = 0;
  // Pages and slots count from 0: with eight charts on a page, slot 3 of page 2 is chart 2 * 8 + 3
  // = 19.
  if (pag == kEightPerPage) c.index = page * 8 + slot;
  else if (pag == kOnePerPage) c.index = page + slot;
  else c.index = 0;
  if (kind == kGraphModel) {
    // Each slot owns a block of nz1vals * nz2vals places, of which slotcount may fill fewer: with
    // 2 and 3 values, slot 1 starts at curve 6.
    const int per = cs.nz1vals * cs.nz2vals;
    c.first = slot * per;
    c.count = sz(slot) < cs.slotcount.size() ? cs.slotcount[sz(slot)] : 0;
    if (sz(c.first + c.count) > cs.curves.size()) c.count = 0;
    c.points = cs.npoints;
    return c;
  }
  const int ncurves = static_cast<int>(cs.curves.size());
  if (grouped()) {
    const int groups = static_cast<int>(cs.unitlist.size());
    // A last page may be only partly filled: with 10 groups, slots 2 to 7 of page 1 get index 10
    // to 15 and are marked empty, so that buildchart clears them.
    if (pag == kEightPerPage && c.index >= groups) {
      c.empty = true;
      return c;
    }
    // Relies on curvegroup being in ascending order: for {0, 0, 1, 1, 1, 2} and index 1 the first
    // scan stops at 2 and the second counts 3.
    c.first = 0;
    while (c.first < ncurves && cs.curvegroup[sz(c.first)] < c.index) ++c.first;
    while (c.first + c.count < ncurves && cs.curvegroup[sz(c.first + c.count)] == c.index) ++c.count;
  } else if (pag == kAllOnOne) {
    c.count = ncurves;
  } else {
    if (pag == kEightPerPage && c.index >= ncurves) {
      c.empty = true;
      return c;
    }
    c.first = c.index;
    c.count = c.index < ncurves ? 1 : 0;
  }
  if (kind == kGraphCi) c.points = 3;
  else c.points = c.count > 0 && sz(c.first) < cs.curvelen.size() ? cs.curvelen[sz(c.first)] : 0;
  return c;
}

// The order matters: margins by kind, then the limits the user set, then the repair of reversed or
// equal limits, then the steps. A limit the user set therefore gets no data margin, only the later
// widening for a dichotomous x or for equal limits.
ChartRanges chartranges(int M, double dxmin, double dxmax, double dymin, double dymax, double ysum, int points) {
  GraphSpec& s = graphspec;
  const int kind = s.graphkind;
  const bool dichot = dichotomousx();
  ChartRanges r;
  double xmin = dxmin, xmax = dxmax, ymin = dymin, ymax = dymax;
  int xdivs = 4;
  if (dichot) {
    const double q = (ymax - ymin) / 4;
    ymin -= q;
    ymax += q;
    xdivs = std::max(1, static_cast<int>(curveset.xticklabels.size()) - 1);
    r.xminor = 0;
  }
  const veq::OutcomeFamily family = outcomefamily();
  if (kind == kGraphModel && (family.logit() || family.categorical())) {
    // This replaces the lower and upper limits found above, padding included. With no points the
    // division is not made and the top is 0.5.
    ymin = 0;
    ymax = points > 0 && ysum / points > 0.5 ? 1 : 0.5;
  }
  // The points and lines of the X-Y kinds keep off the frame, where they would be cut: the small
  // charts of an eight-chart page need a wider margin for the same markers.
  if (xykind(kind)) {
    const double f = pagination() == kEightPerPage ? 0.1 : 0.05;
    const double wx = (xmax - xmin) * f, wy = (ymax - ymin) * f;
    xmin -= wx;
    xmax += wx;
    ymin -= wy;
    ymax += wy;
  }
  if (boxkind(kind) || kind == kGraphCi) {
    xmax = mtype.nlevels == 3 ? M + 1 : dxmax + 1;
    // A tenth of each limit's size, and never less than a twentieth of the range: limits near 0
    // would leave the ends of the boxes and intervals on the frame.
    const double least = 0.05 * (ymax - ymin);
    // least was taken before either limit moved: for -1 to 10 it is 0.55, so the limits become
    // -1.55 and 11.
    ymin -= std::max(0.1 * std::fabs(ymin), least);
    ymax += std::max(0.1 * std::fabs(ymax), least);
  }
  const double defx0 = xmin, defx1 = xmax, defy0 = ymin, defy1 = ymax;
  if (s.xmin != kComputedMin) xmin = s.xmin;
  if (s.xmax != kComputedMax) xmax = s.xmax;
  if (s.ymin != kComputedMin) ymin = s.ymin;
  if (s.ymax != kComputedMax) ymax = s.ymax;
  // One set limit is enough to cause this: a computed range of 0 to 10 with a set minimum of 20
  // goes back to 0 to 10. Both settings are cleared, so later charts do not repeat the message.
  if (xmin > xmax) {
    showmsg(kMsgXMaxBelowMin);
    xmin = defx0;
    xmax = defx1;
    s.xmin = kComputedMin;
    s.xmax = kComputedMax;
  }
  if (ymin > ymax) {
    showmsg(kMsgYMaxBelowMin);
    ymin = defy0;
    ymax = defy1;
    s.ymin = kComputedMin;
    s.ymax = kComputedMax;
  }
  if (dichot) {
    // Widens limits set by the user too. In a bar chart 0 to 1 becomes -1 to 2, with a tick at
    // each whole number.
    xmin -= 1;
    xmax += 1;
    r.xstep = 1;
  } else {
    if (xmin == xmax) {
      showmsg(kMsgNoXVariation);
      xmax += 0.01;
    }
    r.xstep = (xmax - xmin) / xdivs;
  }
  if (kind == kGraphBox2 || kind == kGraphBox3) {
    r.xstep = xmax;
    r.xminor = 0;
  }
  // The groups of box plots and intervals stand at whole positions 1, 2, ...: whole steps.
  const bool positions = boxkind(kind) || kind == kGraphCi;
  if (positions && kind != kGraphBox2 && kind != kGraphBox3) {
    // Rounded up so that the step is whole: a range of 0 to 11 gives 2.75, hence 3.
    r.xstep = std::max(1.0, std::ceil((xmax - xmin) / xdivs));
    r.xminor = 0;
  }
  if (ymin == ymax) {
    ymin -= 0.01;
    ymax += 0.01;
  }
  r.ystep = (ymax - ymin) / 4;
  r.xmin = xmin;
  r.xmax = xmax;
  r.ymin = ymin;
  r.ymax = ymax;
  r.xtext = dichot;
  r.xformat = dichot ? 1 : positions ? 0 : axisformat(xmin, xmax);
  r.yformat = axisformat(ymin, ymax);
  return r;
}

std::string chartxtitle() {
  const GraphSpec& s = graphspec;
  if (!s.xlegend.empty()) return cut(s.xlegend, 79);
  if (selmatch3() == 1 && !s.catname.empty()) return cut(s.catname, 79);
  switch (s.graphkind) {
    case kGraphModel:
    case kGraphLevel1: return graphname(s.xlevel, s.xvar);
    case kGraphData2:
    case kGraphData3: return level1name(s.xvar);
    case kGraphResidPred: return "Level-1 Predicted Value";
    case kGraphBox2:
    case kGraphBox3:
    case kGraphResidBox:
    case kGraphCi: return s.sortmedian ? "Level-2 units by median" : "Level-2 units";
    default: return "  ";
  }
}

std::string chartytitle() {
  const GraphSpec& s = graphspec;
  if (!s.ylegend.empty()) return cut(s.ylegend, 79);
  switch (s.graphkind) {
    case kGraphModel:
    case kGraphLevel1: return tree.modelroot && tree.modelroot->text ? tree.modelroot->text : std::string();
    case kGraphData2:
    case kGraphData3: return level1name(s.z1var);
    case kGraphBox2:
    // In the box kinds the x axis holds only positions, so the variable in xvar is the one
    // measured on the y axis.
    case kGraphBox3: return level1name(s.xvar);
    case kGraphResidBox:
    case kGraphResidPred: return "Level-1 Residual";
    case kGraphCi: {
      const ModelTerm* first = tree.modelroot ? tree.modelroot->next : nullptr;
      const bool intercept = first && first->varcode == 0;
      if (intercept && s.xvar == 0) return "INTERCEPT";
      // An intercept in front takes index 0 and shifts the rest: xvar 3 is then name 2, and
      // without an intercept name 3.
      return graphname(0, intercept ? s.xvar - 1 : s.xvar);
    }
    default: return {};
  }
}

std::string chartunitlabel(int K) {
  const CurveSet& cs = curveset;
  if (grouped()) {
    // K is a chart number here, and unitlist turns it into a row of table1; -1 makes idlabel
    // return an empty text.
    const int g = K >= 0 && sz(K) < cs.unitlist.size() ? cs.unitlist[sz(K)] : -1;
    return idlabel(mdm.table1.numids, mdm.table1.charids, g);
  }
  return K >= 0 && sz(K) < cs.curveunit.size() ? unitlabelof(cs.curveunit[sz(K)]) : std::string();
}

int chartlabels(int headerchart) {
  ChartLibrary* lib = chartlib();
  // 0 stands for no legend; buildchart stores it as -1, the mark for none in the page state.
  if (!lib || !headerchart) return 0;
  std::vector<std::string> texts;
  std::vector<unsigned> colours;
  for (size_t e = 0; e < curveset.legendtext.size() && !curveset.legendtext[e].empty(); ++e) {
    texts.push_back(curveset.legendtext[e]);
    colours.push_back(series.color[e]);
  }
  if (texts.empty()) return 0;
  lib->setfont(headerchart, "Arial", 10, false);
  return lib->addlegendboxes(headerchart, texts, colours, 0, 0);
}

// Rebuilds one slot. False means that no chart was drawn: no library or chart, a slot past the
// last unit, or no curves or points.
bool buildchart(int slot, bool first) {
  ChartLibrary* lib = chartlib();
  if (!lib || slot < 0 || slot >= kChartSlots) return false;
  ChartSlot& sl = graphpagestate.slottable[sz(slot)];
  if (!sl.chart || !lib->chartexists(sl.chart)) return false;
  const GraphSpec& s = graphspec;
  const CurveSet& cs = curveset;
  const int kind = s.graphkind;
  const int pag = kind == kGraphModel ? kAllOnOne : pagination();
  const ChartCurves cc = chartcurves(slot);
  if (sl.plots.empty()) sl.plots.assign(1, 0);
  if (sl.datasets.empty()) sl.datasets.assign(1, 0);
  if (cc.empty) {
    // Past the last unit: nothing of the page before stays, the axes and their titles neither.
    dropobjects(*lib, sl);
    lib->setcharttitle(sl.chart, "");
    lib->setaxistitle(sl.chart, ChartAxis::x, "");
    lib->setaxistitle(sl.chart, ChartAxis::y, "");
    lib->setaxesvisible(sl.chart, false);
    sl.charttitle = false;
    lib->redraw(sl.chart);
    return false;
  }
  if (cc.count < 1 || cc.points == 0) return false;
  // The header strip's legend is made anew with the first chart.
  if (pag == kEightPerPage && slot == 0 && graphpagestate.headerchart) {
    if (graphpagestate.headerlegend != -1) lib->freelegend(graphpagestate.headerchart);
    const int id = chartlabels(graphpagestate.headerchart);
    graphpagestate.headerlegend = id ? id : -1;
  }
  dropobjects(*lib, sl);
  // Needed because a slot that was empty on another page had its axes hidden.
  lib->setaxesvisible(sl.chart, true);
  sl.slotcurves = cc.count;
  sl.built = true;
  const bool eight = pag == kEightPerPage;
  const int markersize = eight ? 5 : 4;
  const bool zfocus = s.z2var >= 0;
  double dx0 = cs.dataxmin, dx1 = cs.dataxmax, dy0 = cs.dataymin, dy1 = cs.dataymax, ysum = 0;
  lib->setfont(sl.chart, "Arial", 8, false);
  if (kind == kGraphModel) {
    std::vector<double> xs, ys;
    // x comes from the first curve alone, so the curves of a model chart must share their x
    // values. ys holds the curves one after another: with 5 points each, curve 1 starts at 5.
    for (const CurvePoint& p : cs.curves[sz(cc.first)]) xs.push_back(p.x);
    xs.resize(sz(cc.points));
    for (int m = 0; m < cc.count; ++m) {
      const auto& pts = cs.curves[sz(cc.first + m)];
      for (int i = 0; i < cc.points; ++i) ys.push_back(sz(i) < pts.size() ? pts[sz(i)].y : 0.0);
    }
    for (double y : ys) ysum += y;
    const int set = lib->multidataset("", xs, ys, cc.count, cc.points);
    lib->datarange(set, dx0, dx1, dy0, dy1);
    const bool bars = dichotomousx();
    const int plot = lib->addplot(sl.chart, bars ? PlotKind::bars : PlotKind::multiline, set);
    keep(sl, set, plot);
    for (int m = 0; m < cc.count; ++m) {
      // Styles belong to places in the whole curve set, not in the chart: m = 0 in a slot that
      // begins at curve 6 uses entry 6.
      const size_t at = sz(cc.first + m);
      if (at >= kSeriesEntries) break;
      if (bars) {
        lib->setseriescolor(plot, m, cs.barfill[at]);
        lib->setseriespattern(plot, m, cs.barpattern[at]);
      } else {
        lib->setseriescolor(plot, m, chartcolor(cs.linecolor[at]));
        lib->setseriesmarker(plot, m, cs.linecode[at]);
        lib->setserieswidth(plot, m, cs.linewidth[at]);
      }
    }
    // The bars of a group share a width of 0.8: four curves give 0.2 each.
    if (bars) lib->setbarwidth(plot, 0.8 / cc.count);
    if (cc.count >= 2) {
      std::vector<std::string> texts(cs.legendtext.begin(), cs.legendtext.begin() + std::min<size_t>(sz(cc.count), cs.legendtext.size()));
      lib->setlegend(sl.chart, plot, texts, 0.68, 0.15);
      // Any value but -1 marks a legend; dropobjects frees it through the chart, not through this
      // number.
      sl.legend = plot;
    }
  } else {
    for (int m = 0; m < cc.count; ++m) {
      const int c = cc.first + m;
      const auto& pts = cs.curves[sz(c)];
      // An empty curve is left out, but position comes from m, so the others keep their places.
      if (pts.empty()) continue;
      std::vector<double> xs, ys;
      const double position = m + 1;
      for (const CurvePoint& p : pts) {
        xs.push_back(boxkind(kind) || kind == kGraphCi ? position : p.x);
        ys.push_back(p.y);
      }
      const unsigned colour = chartcolor(sz(c) < cs.curvecolor.size() ? cs.curvecolor[sz(c)] : 0);
      int set = 0, plot = 0;
      if (xykind(kind)) {
        set = lib->dataset(sz(c) < cs.curveunit.size() ? unitlabelof(cs.curveunit[sz(c)]) : std::string(), xs, ys);
        plot = lib->addplot(sl.chart, plotkindof(s.plottype), set);
        if (s.plottype == kPlotLine) lib->setsmoothing(plot, s.linestyle == 2);
        if (zfocus) lib->setseriescolor(plot, 0, colour);
        if (s.plottype != kPlotLine) lib->setmarkersize(plot, markersize);
      } else if (boxkind(kind)) {
        set = lib->multidataset("", xs, ys, 1, static_cast<int>(ys.size()));
        plot = lib->addplot(sl.chart, PlotKind::boxplot, set);
        lib->setseriescolor(plot, 0, zfocus ? colour : chartcolor(7));
        lib->setseriescolor(plot, 1, zfocus ? colour : chartcolor(8));
      } else {
        // The curve must hold its three values, because 3 is passed whatever the size of ys.
        set = lib->multidataset("", xs, ys, 1, 3);
        plot = lib->addplot(sl.chart, PlotKind::errorbars, set);
        if (zfocus) lib->setseriescolor(plot, 0, colour);
        lib->setmarkersize(plot, 4);
      }
      keep(sl, set, plot);
    }
    if (grouped() || pag != kAllOnOne) {
      // The ranges of the chart's own curves.
      dx0 = dy0 = kComputedMax;
      // The limits start crossed over, so that the first point replaces both ends.
      dx1 = dy1 = -kComputedMax;
      for (int m = 0; m < cc.count; ++m)
        for (const CurvePoint& p : cs.curves[sz(cc.first + m)]) {
          dx0 = std::min(dx0, p.x);
          dx1 = std::max(dx1, p.x);
          dy0 = std::min(dy0, p.y);
          dy1 = std::max(dy1, p.y);
        }
      if (boxkind(kind) || kind == kGraphCi) {
        // The groups stand at 1 to count, so 8 of them get a range of 0 to 9.
        dx0 = 0;
        dx1 = cc.count + 1;
      }
    }
  }
  // Ranges, axes and tick labels.
  const ChartRanges r = chartranges(cc.count, dx0, dx1, dy0, dy1, ysum, cc.points);
  lib->setaxisrange(sl.chart, ChartAxis::x, r.xmin, r.xmax, r.xstep);
  lib->setaxisrange(sl.chart, ChartAxis::y, r.ymin, r.ymax, r.ystep);
  lib->setminorticks(sl.chart, ChartAxis::x, r.xminor);
  if (r.xtext) lib->setticklabels(sl.chart, ChartAxis::x, cs.xticklabels);
  else lib->setlabelformat(sl.chart, ChartAxis::x, r.xformat);
  lib->setlabelformat(sl.chart, ChartAxis::y, r.yformat);
  // Titles.
  lib->setfont(sl.chart, "Arial", eight ? 6 : 12, true);
  lib->setaxistitle(sl.chart, ChartAxis::x, chartxtitle());
  lib->setaxistitle(sl.chart, ChartAxis::y, chartytitle());
  std::string title;
  if (pag == kAllOnOne) title = cut(s.graphtitle, 79);
  else title = chartunitlabel(cc.index);
  // A grouped graph on one chart shows the group with index 0, so without a title of the user's it
  // is named after that unit.
  if (grouped() && pag == kAllOnOne) title = s.graphtitle.empty() ? chartunitlabel(cc.index) : cut(s.graphtitle, 79);
  lib->setcharttitle(sl.chart, title);
  sl.charttitle = !title.empty();
  // The legend of the Z groups.
  if (kind != kGraphModel && zfocus && pag != kEightPerPage) {
    const int entries = s.z2range == kZQuartiles ? 3 : 2;
    std::vector<std::string> texts;
    std::vector<unsigned> colours;
    for (int e = 0; e < entries && sz(e) < cs.legendtext.size(); ++e) {
      texts.push_back(cs.legendtext[sz(e)]);
      colours.push_back(series.color[sz(e)]);
    }
    lib->setfont(sl.chart, "Arial", 8, false);
    const int id = lib->addlegendboxes(sl.chart, texts, colours, 0.71, 0.15);
    sl.legend = id ? id : -1;
  }
  lib->redraw(sl.chart);
  (void)first;
  return true;
}

}  // namespace wveq
