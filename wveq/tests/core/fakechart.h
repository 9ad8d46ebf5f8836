// A chart library that draws nothing and remembers what it was asked: pages with their place,
// charts with their fractions, data sets, plots, axes, texts and legends, and the page commands.
#pragma once
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "wveq/graphs/chartlib.h"

namespace wveqtest {

// Tests hand this to the graph code and then read the public maps to see what was asked for. Calls
// whose effect is not remembered have empty bodies or just report success, so a test cannot check
// them.
struct FakeChartLibrary : wveq::ChartLibrary {
  struct Page {
    std::string title;
    int x = 0, y = 0, w = 0, h = 0;
    bool buttons = false, back = false, forward = false;
    // Holds only the commands that were set, by number; a missing key means that no call was made
    // for that command.
    std::map<int, bool> enabled;
  };
  struct Chart {
    int page = 0;
    double l = 0, t = 0, r = 0, b = 0;
    double xmin = 0, xmax = 0, xstep = 0, ymin = 0, ymax = 0, ystep = 0;
    // -1 means never set, which keeps a deliberate 0 apart from no call at all.
    int xminor = -1, xformat = -1, yformat = -1;
    std::vector<std::string> xticks;
    std::string title, xtitle, ytitle;
    std::vector<std::string> legend;
    bool axes = true;
  };
  struct Data {
    std::vector<double> x, y;
    int nseries = 1, npoints = 0;
    std::string label;
  };
  // Refers to its chart and data set by number only; destroying either one leaves the plot
  // recorded.
  struct Plot {
    int chart = 0, set = 0;
    wveq::PlotKind kind{};
    std::map<int, unsigned> colours;
  };
  // One counter numbers pages, charts, data sets, plots and legend boxes. It starts at 1 so that 0
  // can mean failure or none, and it never goes back, so a number is not used twice and the maps
  // run in order of creation.
  int next = 1;
  std::map<int, Page> pages;
  std::map<int, Chart> charts;
  std::map<int, Data> data;
  std::map<int, Plot> plots;
  std::vector<std::string> calls;  // copy, print

  int openpage(const std::string& title, int x, int y, int w, int h) override {
    // The values follow the order of Page's fields, so a field added in the middle must be added
    // here too.
    pages[next] = {title, x, y, w, h, false, false, false, {}};
    return next++;
  }
  void closepage(int page) override {
    pages.erase(page);
    // The page's charts go with it. erase returns the following element, which keeps the loop
    // valid while it removes.
    for (auto it = charts.begin(); it != charts.end();) it = it->second.page == page ? charts.erase(it) : std::next(it);
  }
  bool pageexists(int page) const override { return pages.count(page) > 0; }
  int addchart(int page, double l, double t, double r, double b) override {
    // An unknown page gives 0 and uses up no number.
    if (!pages.count(page)) return 0;
    Chart c;
    c.page = page, c.l = l, c.t = t, c.r = r, c.b = b;
    charts[next] = c;
    return next++;
  }
  void destroychart(int chart) override { charts.erase(chart); }
  bool chartexists(int chart) const override { return charts.count(chart) > 0; }
  // Nothing can be selected here, so the page's oldest remaining chart stands in for the
  // selection, or 0 if the page has none.
  int selectedchart(int page) const override {
    for (const auto& [id, c] : charts)
      if (c.page == page) return id;
    return 0;
  }
  int dataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y) override {
    // A plain data set counts as one series, its number of points taken from y.
    data[next] = {x, y, 1, static_cast<int>(y.size()), label};
    return next++;
  }
  int multidataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y, int ns,
                   int np) override {
    data[next] = {x, y, ns, np, label};
    return next++;
  }
  // The range covers all series of the set together. The set must exist, since at() throws
  // otherwise, and both x and y need at least one value, because the results of min_element and
  // max_element are dereferenced.
  void datarange(int set, double& x0, double& x1, double& y0, double& y1) const override {
    const Data& d = data.at(set);
    x0 = *std::min_element(d.x.begin(), d.x.end());
    x1 = *std::max_element(d.x.begin(), d.x.end());
    y0 = *std::min_element(d.y.begin(), d.y.end());
    y1 = *std::max_element(d.y.begin(), d.y.end());
  }
  void freedataset(int set) override { data.erase(set); }
  int addplot(int chart, wveq::PlotKind kind, int set) override {
    // Only the chart is checked; the set's number is stored as given.
    if (!charts.count(chart)) return 0;
    plots[next] = {chart, set, kind, {}};
    return next++;
  }
  void deleteplot(int plot) override { plots.erase(plot); }
  void setseriescolor(int plot, int i, unsigned rgb) override { plots[plot].colours[i] = rgb; }
  void setseriespattern(int, int, int) override {}
  void setserieswidth(int, int, int) override {}
  void setseriesmarker(int, int, int) override {}
  void setsmoothing(int, bool) override {}
  void setbarwidth(int, double) override {}
  // The chart must be one that addchart returned and that still exists: indexing the map with
  // another number would add a record for it. The same holds for the other setters that index by
  // chart, plot or page.
  void setaxisrange(int chart, wveq::ChartAxis a, double min, double max, double step) override {
    Chart& c = charts[chart];
    if (a == wveq::ChartAxis::x) c.xmin = min, c.xmax = max, c.xstep = step;
    else c.ymin = min, c.ymax = max, c.ystep = step;
  }
  void setminorticks(int chart, wveq::ChartAxis, int n) override { charts[chart].xminor = n; }
  void setticklabels(int chart, wveq::ChartAxis, const std::vector<std::string>& labels) override { charts[chart].xticks = labels; }
  void setlabelformat(int chart, wveq::ChartAxis a, int d) override {
    (a == wveq::ChartAxis::x ? charts[chart].xformat : charts[chart].yformat) = d;
  }
  void setcharttitle(int chart, const std::string& t) override { charts[chart].title = t; }
  void setaxistitle(int chart, wveq::ChartAxis a, const std::string& t) override {
    (a == wveq::ChartAxis::x ? charts[chart].xtitle : charts[chart].ytitle) = t;
  }
  void setfont(int, const std::string&, int, bool) override {}
  void setlegend(int chart, int, const std::vector<std::string>& texts, double, double) override { charts[chart].legend = texts; }
  // The texts land in the same field as those of setlegend, so a test reads either kind of legend
  // there and freelegend clears both. Unlike setlegend it returns a number of its own.
  int addlegendboxes(int chart, const std::vector<std::string>& texts, const std::vector<unsigned>&, double, double) override {
    charts[chart].legend = texts;
    return next++;
  }
  void freelegend(int chart) override { charts[chart].legend.clear(); }
  void setaxesvisible(int chart, bool v) override { charts[chart].axes = v; }
  void redraw(int) override {}
  // Copying and printing leave only the command's name in calls, in the order made, without the
  // page or chart number.
  bool copypage(int) override { calls.push_back("copypage"); return true; }
  bool copychart(int) override { calls.push_back("copychart"); return true; }
  bool savepage(int, const std::string&, wveq::PageFormat) override { return true; }
  bool printpage(int) override { calls.push_back("printpage"); return true; }
  bool printchart(int) override { calls.push_back("printchart"); return true; }
  void setpagebuttons(int page, bool shown, bool back, bool forward) override {
    Page& p = pages[page];
    p.buttons = shown, p.back = back, p.forward = forward;
  }
  void setpagecommandenabled(int page, int command, bool e) override { pages[page].enabled[command] = e; }
  void placepage(int page, int x, int y, int w, int h) override {
    Page& p = pages[page];
    p.x = x, p.y = y, p.w = w, p.h = h;
  }
  // The charts of a page in the order they were added.
  std::vector<int> chartsof(int page) const {
    // Ids only grow and the map is sorted by id, which gives the order of adding without any
    // sorting here.
    std::vector<int> out;
    for (const auto& [id, c] : charts)
      if (c.page == page) out.push_back(id);
    return out;
  }
  int plotsof(int chart) const {
    int n = 0;
    // The comparison adds 1 for each plot on the chart and 0 for the others.
    for (const auto& [id, p] : plots) n += p.chart == chart;
    return n;
  }
};

}  // namespace wveqtest
