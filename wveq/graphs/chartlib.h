// The chart library as the graph code uses it: pages (top-level windows), charts placed on a page
// by fractions of its size, data sets, plots with their styles, axes, texts, legends and the page
// commands, each object addressed by the integer id its creating call gives (0: failure). The
// window layer implements it with Qt Charts; the logic tests use a recording fake.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace wveq {

enum class PlotKind : int { bars, multiline, line, linemarkers, markers, errorbars, boxplot };
enum class ChartAxis : int { x, y };
enum class PageFormat : int { png, svg, pdf };

// The colour (0xRRGGBB) of a colour index 0..19 of the library's palette; black past its end.
unsigned chartcolor(int index);

class ChartLibrary {
 public:
  virtual ~ChartLibrary() = default;
  // Pages: a top-level window with the given title and placement; 0 when none can be made.
  virtual int openpage(const std::string& title, int x, int y, int width, int height) = 0;
  virtual void closepage(int page) = 0;
  virtual bool pageexists(int page) const = 0;
  // A chart on a page at fractions (0 to 1) of its size.
  virtual int addchart(int page, double left, double top, double right, double bottom) = 0;
  virtual void destroychart(int chart) = 0;
  virtual bool chartexists(int chart) const = 0;
  virtual int selectedchart(int page) const = 0;
  // Data sets: one series of n points, or series x points values row by row.
  virtual int dataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y) = 0;
  virtual int multidataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y,
                           int nseries, int npoints) = 0;
  virtual void datarange(int set, double& xmin, double& xmax, double& ymin, double& ymax) const = 0;
  virtual void freedataset(int set) = 0;
  // Plots of a data set on a chart, and their attributes per series.
  virtual int addplot(int chart, PlotKind kind, int set) = 0;
  virtual void setseriescolor(int plot, int seriesindex, unsigned rgb) = 0;
  virtual void setseriespattern(int plot, int seriesindex, int pattern) = 0;
  virtual void setserieswidth(int plot, int seriesindex, int width) = 0;
  virtual void setseriesmarker(int plot, int seriesindex, int marker) = 0;
  virtual void setsmoothing(int plot, bool cubic) = 0;
  virtual void setbarwidth(int plot, double fraction) = 0;
  // Axes: range with its step, text tick labels, decimals of numeric labels.
  virtual void setaxisrange(int chart, ChartAxis axis, double min, double max, double step) = 0;
  virtual void setticklabels(int chart, ChartAxis axis, const std::vector<std::string>& labels) = 0;
  virtual void setlabelformat(int chart, ChartAxis axis, int decimals) = 0;
  // Texts.
  virtual void setcharttitle(int chart, const std::string& text) = 0;
  virtual void setaxistitle(int chart, ChartAxis axis, const std::string& text) = 0;
  virtual void setfont(int chart, const std::string& face, int size, bool bold) = 0;
  // The legend of a plot at (x, y) in fractions of the chart.
  virtual void setlegend(int chart, int plot, const std::vector<std::string>& texts, double x, double y) = 0;
  virtual void freelegend(int chart) = 0;
  // Redraw one chart (or all of a page).
  virtual void redraw(int chart) = 0;
  // Page commands: copy to the clipboard, save as a picture, print.
  virtual bool copypage(int page) = 0;
  virtual bool savepage(int page, const std::string& path, PageFormat format) = 0;
  virtual bool printpage(int page) = 0;

  // What the chart builder and the page windows need beyond the calls above. Each has a default
  // that does nothing, so that a library without the facility still draws.
  // A plot and its series go from their chart.
  virtual void deleteplot(int plot) { (void)plot; }
  // Minor ticks between the major ones of an axis.
  virtual void setminorticks(int chart, ChartAxis axis, int count) { (void)chart, (void)axis, (void)count; }
  // The marker size of a plot's series (points).
  virtual void setmarkersize(int plot, int size) { (void)plot, (void)size; }
  // A chart that shows no axes (the header strip of an eight-chart page).
  virtual void setaxesvisible(int chart, bool visible) { (void)chart, (void)visible; }
  // A legend of coloured boxes with their texts, not tied to a plot, at (x, y) in fractions of the
  // chart; returns its id (0 none). freelegend removes it with the plot legend.
  virtual int addlegendboxes(int chart, const std::vector<std::string>& texts, const std::vector<unsigned>& colours,
                             double x, double y) {
    (void)chart, (void)texts, (void)colours, (void)x, (void)y;
    return 0;
  }
  // The page's paging buttons "<-" and "->": shown or not, and enabled.
  virtual void setpagebuttons(int page, bool shown, bool back, bool forward) { (void)page, (void)shown, (void)back, (void)forward; }
  // The page's menu item of a command enabled or greyed.
  virtual void setpagecommandenabled(int page, int command, bool enabled) { (void)page, (void)command, (void)enabled; }
  // A new place and size of an open page, and its title.
  virtual void placepage(int page, int x, int y, int width, int height) { (void)page, (void)x, (void)y, (void)width, (void)height; }
  virtual void setpagetitle(int page, const std::string& title) { (void)page, (void)title; }
  // Where a page's commands (its menu and paging buttons) and its closing by the user go.
  virtual void setcommandhandler(std::function<void(int page, int command)> f) { (void)f; }
  virtual void setclosehandler(std::function<void(int page)> f) { (void)f; }
  // One chart of a page to the clipboard or the printer.
  virtual bool copychart(int chart) { (void)chart; return false; }
  virtual bool printchart(int chart) { (void)chart; return false; }
};

}  // namespace wveq
