/*
 * Keeps the table of open graph pages with the charts on them, and turns page events into calls to
 * the chart library. A new page is sized, opened, entered in graphpagestate and then given its
 * charts, which buildchart fills; a page turn or a new computation runs buildchart again on the
 * same slots. The pages draw from one shared set of curves and graph data, so closing one closes
 * the others and releases that data. allocgraph has to prepare the slot lists for the chosen
 * pagination; arrangegraphs calls it itself, newgraphwindow does not.
 */
#include "wveq/graphs/chartslots.h"

#include <algorithm>
#include <cstdio>
#include <new>

#include "wveq/graphs/chartbuild.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/graphs/graphspec.h"
#include "wveq/graphs/mdmdata.h"
#include "wveq/graphs/transformform.h"
#include "wveq/model/document.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/modeltype.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

namespace wveq {

GraphPages graphpagestate;

namespace {
// A new model resets the graph state (every part of it: see curves.cpp).
[[maybe_unused]] const bool kGraphResetRegistered = (onreset(ResetScope::model, resetgraphstate), true);
}  // namespace

namespace {

ChartLibrary*& libslot() {
  static ChartLibrary* lib = nullptr;
  return lib;
}

// Negative numbers become 0 instead of wrapping to a huge size. As an index, -1 would therefore
// address entry 0, so a caller has to rule it out first.
size_t sz(int n) { return n > 0 ? static_cast<size_t>(n) : 0; }

int pagecount() {
  return static_cast<int>(std::count_if(graphpagestate.graphpages.begin(), graphpagestate.graphpages.end(),
                                        [](int p) { return p != 0; }));
}

// The pagination the open pages were built with; while that is still 0, the requested one stands
// in.
int openpag() { return graphspec.openpagination ? graphspec.openpagination : graphspec.pagination; }

// The number of charts a page of the open pagination holds.
int chartsperpage() { return openpag() == kEightPerPage && graphspec.graphkind != kGraphModel ? 8 : 1; }

// Enables the paging buttons of the page for the current page of charts.
void pagebuttons(int page) {
  ChartLibrary* lib = chartlib();
  if (!lib) return;
  if (openpag() == kAllOnOne || graphspec.graphkind == kGraphModel) {
    lib->setpagebuttons(page, false, false, false);
    return;
  }
  // With lastpage 2, page 0 enables only forward, page 1 both and page 2 only back. With a single
  // page of charts the buttons are shown but greyed.
  const int last = curveset.lastpage, cur = graphpagestate.curpage;
  lib->setpagebuttons(page, true, last > 0 && cur > 0, last > 0 && cur < last);
}

void clearslot(ChartSlot& sl) {
  sl = ChartSlot{};
}

// What closing a page releases: the definitions and settings of the request, the curves and
// the graph data.
void releasegraphstate() {
  releasegraphdefinitions();
  // maxl2perl3 outlives the release, because allocgraph takes the list sizes of three-level graphs
  // from it.
  const int keepmax = mdmunits.maxl2perl3;
  curveset = CurveSet{};
  graphdata = GraphData{};
  mdmunits = MdmUnitData{};
  mdmunits.maxl2perl3 = keepmax;
  ebcoeftable.clear();
  olscoeftable.clear();
}

}  // namespace

void setchartlibrary(ChartLibrary* lib) { libslot() = lib; }
ChartLibrary* chartlib() { return libslot(); }

bool graphpageopen() {
  ChartLibrary* lib = chartlib();
  for (int p : graphpagestate.graphpages)
    if (p && (!lib || lib->pageexists(p))) return true;
  return false;
}

int graphpageindex(int page) {
  // A free entry of the table holds 0, so looking up page 0 would otherwise match the first free
  // one.
  if (!page) return -1;
  for (int a = 0; a < kMaxGraphPages; ++a)
    if (graphpagestate.graphpages[sz(a)] == page) return a;
  return -1;
}

// Reads the requested pagination, not the open one, since arrangegraphs sizes the page before it
// switches over. With several category chains, pages 0 to 3 tile a two by two grid (page 3 at 512,
// 384) and later ones cascade, page 5 at 100, 100.
void graphsize(int a) {
  GraphPages& g = graphpagestate;
  if (std::max(1, runsettings.neqs) <= 1) {
    g.x = g.y = 30;
    g.width = 640;
    g.height = 480;
    if (graphspec.pagination == kEightPerPage && graphspec.graphkind != kGraphModel) {
      g.width = 480;
      g.height = std::min(g.workbottom - 30, 600);
    }
    return;
  }
  g.width = 512;
  g.height = 384;
  if (a < 4) {
    g.x = (a % 2) * 512;
    g.y = (a / 2) * 384;
  } else {
    g.x = g.y = 20 * a;
  }
}

ChartPlace eightplace(int i, double d) {
  ChartPlace p;
  p.left = (i % 2) ? 0.475 : 0.0;
  p.right = (i % 2) ? 0.95 : 0.475;
  // Four rows of one height share the page below the header strip.
  const int row = i / 2;
  // With d = 0.04 each row is 0.24 high, so chart 5 (row 2, right column) spans 0.52 to 0.76. The
  // last row ends at exactly 1.0, whatever the rounding of the sums.
  const double h = (1 - d) / 4;
  p.top = d + row * h;
  p.bottom = row < 3 ? d + (row + 1) * h : 1.0;
  return p;
}

bool allocgraph() {
  GraphPages& g = graphpagestate;
  const int kind = graphspec.graphkind;
  const int N2 = std::max(mdm.levels[1].nunits, 0);
  const bool three = mtype.nlevels == 3;
  try {
    int lists = 0, entries = 0;
    if (kind == kGraphModel) {
      lists = std::max(1, runsettings.neqs);
      entries = 2;
      g.slotcapacity = 1;
    } else if (kind == kGraphLevel1 || kind == kGraphCi) {
      if (three) {
        lists = 8;
        entries = mdmunits.maxl2perl3 + 1;
        g.slotcapacity = mdmunits.maxl2perl3;
      } else {
        lists = graphspec.pagination == kEightPerPage ? 8 : 1;
        entries = N2 + 1;
        g.slotcapacity = N2;
      }
    } else {
      lists = graphspec.pagination == kEightPerPage ? 8 : 1;
      entries = N2 + 1;
      g.slotcapacity = N2 + 1;
    }
    // Only room is reserved here: each list starts with its closing 0 alone, and the capacities
    // counted above include that entry.
    lists = std::min(lists, kChartSlots);
    // The lists grow as the charts are built; the last entry stays 0.
    for (int i = 0; i < lists; ++i) {
      ChartSlot& sl = g.slottable[sz(i)];
      sl.plots.assign(1, 0);
      sl.datasets.assign(1, 0);
      sl.plots.reserve(sz(entries));
      sl.datasets.reserve(sz(entries));
    }
  } catch (const std::bad_alloc&) {
    showmsg(kNoMemory);
    return false;
  }
  return true;
}

void makepagebuttons(int page) {
  ChartLibrary* lib = chartlib();
  GraphPages& g = graphpagestate;
  // Without an X focus the page stays open but gets no charts.
  if (!lib || graphspec.xlevel == -1) return;
  const int neqs = std::max(1, runsettings.neqs);
  // newgraphwindow has already entered this page in the table, so for pages opened in order the
  // count less one is its own slot.
  const int slot = neqs > 1 && graphspec.graphkind == kGraphModel ? std::max(0, pagecount() - 1) : 0;
  const int pag = openpag();
  pagebuttons(page);
  auto place = [&](int s, double l, double t, double r, double b) {
    ChartSlot& sl = g.slottable[sz(s)];
    sl.page = page;
    sl.chart = lib->addchart(page, l, t, r, b);
    sl.legend = -1;
    sl.built = false;
    if (sl.plots.empty()) sl.plots.assign(1, 0);
    if (sl.datasets.empty()) sl.datasets.assign(1, 0);
  };
  if (pag == kEightPerPage && graphspec.graphkind != kGraphModel) {
    // The header strip is one text line high: 16 of 600 pixels gives about 0.027 of the page.
    const double d = g.height > 0 ? static_cast<double>(g.lineheight) / g.height : 0.03;
    g.headerchart = lib->addchart(page, 0, 0, 0.95, d);
    lib->setaxesvisible(g.headerchart, false);
    g.headerlegend = -1;
    for (int i = 0; i < 8; ++i) {
      const ChartPlace p = eightplace(i, d);
      place(i, p.left, p.top, p.right, p.bottom);
    }
    for (int i = 0; i < 8; ++i) buildchart(i, true);
  } else {
    place(slot, 0, 0, 1, 1);
    buildchart(slot, true);
  }
}

int newgraphwindow(int a, bool datamode) {
  ChartLibrary* lib = chartlib();
  GraphPages& g = graphpagestate;
  if (!lib || a < 0 || a >= kMaxGraphPages) return 0;
  g.datamode = datamode;
  char name[16];
  std::snprintf(name, sizeof name, "Graph %2d", a);
  const std::string& file = datamode ? paths.mdmpath : paths.cmdpath;
  // The first snprintf only measures the title, so a path of any length fits. The second writes
  // its end mark onto the string's own terminator.
  std::string title(static_cast<size_t>(std::snprintf(nullptr, 0, datamode ? kPageTitleData : kPageTitleModel, file.c_str())), '\0');
  std::snprintf(title.data(), title.size() + 1, datamode ? kPageTitleData : kPageTitleModel, file.c_str());
  if (runsettings.neqs > 1) {
    char cat[32];
    std::snprintf(cat, sizeof cat, " - Category %d", a + 1);
    title += cat;
  }
  graphsize(a);
  const int page = lib->openpage(title, g.x, g.y, g.width, g.height);
  if (!page) return 0;
  // This has to come before makepagebuttons, which counts the open pages to find the slot.
  g.graphpages[sz(a)] = page;
  if (a < kChartSlots) g.slottable[sz(a)].pagename = name;
  if (a != 0) lib->setpagecommandenabled(page, pgsettings, false);
  makepagebuttons(page);
  return page;
}

void redrawgraphwindows() {
  ChartLibrary* lib = chartlib();
  if (!lib || curveset.ncurves <= 0) return;
  GraphPages& g = graphpagestate;
  for (int s = 0; s < kChartSlots; ++s) {
    const ChartSlot& sl = g.slottable[sz(s)];
    if (!sl.page) {
      // Among the first eight slots a free one is skipped; beyond them the first free slot ends
      // the scan.
      if (s >= 8) break;
      continue;
    }
    buildchart(s, false);
  }
  for (int p : g.graphpages)
    if (p) pagebuttons(p);
}

// Lays out page 0 anew without closing it, so the charts and data sets are released one by one
// while the slots still hold their ids. The page name alone survives the clearing.
void arrangegraphs() {
  ChartLibrary* lib = chartlib();
  GraphPages& g = graphpagestate;
  if (!lib || !graphspec.openpagination) return;
  for (int s = 0; s < kChartSlots; ++s) {
    ChartSlot& sl = g.slottable[sz(s)];
    if (sl.chart) lib->destroychart(sl.chart);
    for (int d : sl.datasets)
      if (d) lib->freedataset(d);
    const std::string name = sl.pagename;
    clearslot(sl);
    sl.pagename = name;
  }
  if (g.headerchart) lib->destroychart(g.headerchart);
  g.headerchart = 0;
  g.headerlegend = -1;
  const int page0 = g.graphpages[0];
  if (!page0) return;
  g.curpage = 0;
  graphsize(0);
  if (std::max(1, runsettings.neqs) > 1) {
    g.x = g.y = 0;
    g.width = 512;
    g.height = 384;
  }
  lib->placepage(page0, g.x, g.y, g.width, g.height);
  if (!allocgraph()) return;
  // makepagebuttons and the builds it starts go by the open pagination, so it is switched first.
  graphspec.openpagination = graphspec.pagination;
  makepagebuttons(page0);
}

bool graphpagecommand(int page, int command) {
  ChartLibrary* lib = chartlib();
  GraphPages& g = graphpagestate;
  if (!lib) return false;
  switch (command) {
    case 2:
    case pgclose:
      lib->closepage(page);
      graphpageclosed(page);
      return true;
    case pgcopygraph: lib->copychart(lib->selectedchart(page)); return true;
    case pgcopypage: lib->copypage(page); return true;
    case pgprintpage: lib->printpage(page); return true;
    case pgprintgraph: lib->printchart(lib->selectedchart(page)); return true;
    case pgback:
    case pgforward: {
      // curpage stays between 0 and lastpage even if a command arrives while its button is greyed.
      if (command == pgback && g.curpage > 0) --g.curpage;
      if (command == pgforward && g.curpage < curveset.lastpage) ++g.curpage;
      if (g.slottable[0].chart) {
        const int n = chartsperpage();
        for (int s = 0; s < n; ++s) buildchart(s, false);
      }
      pagebuttons(page);
      return true;
    }
    default: return false;
  }
}

void graphpageclosed(int page) {
  ChartLibrary* lib = chartlib();
  GraphPages& g = graphpagestate;
  // The other pages show the same graph data: they go with it.
  for (int& p : g.graphpages) {
    // The entry is cleared before the page is closed, so a close handler that leads back here does
    // not find the same page again.
    const int other = p;
    p = 0;
    if (other && other != page && lib && lib->pageexists(other)) lib->closepage(other);
  }
  for (ChartSlot& sl : g.slottable) {
    if (lib)
      for (int d : sl.datasets)
        if (d) lib->freedataset(d);
    clearslot(sl);
  }
  g.headerchart = 0;
  g.headerlegend = -1;
  g.curpage = 0;
  releasegraphstate();
}

// Closing the first open page is enough, as graphpageclosed takes the rest. With no page open it
// returns without releasing anything.
void closegraphpages() {
  ChartLibrary* lib = chartlib();
  int first = 0;
  for (int p : graphpagestate.graphpages)
    if (p && !first) first = p;
  if (!first) return;
  if (lib && lib->pageexists(first)) lib->closepage(first);
  graphpageclosed(first);
}

}  // namespace wveq
