// The chart library of the graph pages, built on Qt Charts: a page is a top-level window whose
// charts sit at fractions of its size, each a QChartView with value axes; plots are line, spline,
// scatter, bar, error-bar and box-plot series.
#pragma once
#include <map>
#include <memory>
#include <vector>

#include "wveq/graphs/chartlib.h"

class QPainter;
class QPrinter;
class QSize;
class QWidget;

namespace wveq {

class QtChartLibrary : public ChartLibrary {
 public:
  QtChartLibrary();
  ~QtChartLibrary() override;
  int openpage(const std::string& title, int x, int y, int width, int height) override;
  void closepage(int page) override;
  bool pageexists(int page) const override;
  int addchart(int page, double left, double top, double right, double bottom) override;
  void destroychart(int chart) override;
  bool chartexists(int chart) const override;
  int selectedchart(int page) const override;
  int dataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y) override;
  int multidataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y, int nseries,
                   int npoints) override;
  void datarange(int set, double& xmin, double& xmax, double& ymin, double& ymax) const override;
  void freedataset(int set) override;
  int addplot(int chart, PlotKind kind, int set) override;
  void setseriescolor(int plot, int seriesindex, unsigned rgb) override;
  void setseriespattern(int plot, int seriesindex, int pattern) override;
  void setserieswidth(int plot, int seriesindex, int width) override;
  void setseriesmarker(int plot, int seriesindex, int marker) override;
  void setsmoothing(int plot, bool cubic) override;
  void setbarwidth(int plot, double fraction) override;
  void setaxisrange(int chart, ChartAxis axis, double min, double max, double step) override;
  void setticklabels(int chart, ChartAxis axis, const std::vector<std::string>& labels) override;
  void setlabelformat(int chart, ChartAxis axis, int decimals) override;
  void setcharttitle(int chart, const std::string& text) override;
  void setaxistitle(int chart, ChartAxis axis, const std::string& text) override;
  void setfont(int chart, const std::string& face, int size, bool bold) override;
  void setlegend(int chart, int plot, const std::vector<std::string>& texts, double x, double y) override;
  void freelegend(int chart) override;
  void redraw(int chart) override;
  bool copypage(int page) override;
  bool savepage(int page, const std::string& path, PageFormat format) override;
  bool printpage(int page) override;
  void deleteplot(int plot) override;
  void setminorticks(int chart, ChartAxis axis, int count) override;
  void setmarkersize(int plot, int size) override;
  void setaxesvisible(int chart, bool visible) override;
  int addlegendboxes(int chart, const std::vector<std::string>& texts, const std::vector<unsigned>& colours, double x,
                     double y) override;
  void setpagebuttons(int page, bool shown, bool back, bool forward) override;
  void setpagecommandenabled(int page, int command, bool enabled) override;
  void placepage(int page, int x, int y, int width, int height) override;
  void setpagetitle(int page, const std::string& title) override;
  void setcommandhandler(std::function<void(int page, int command)> f) override;
  void setclosehandler(std::function<void(int page)> f) override;
  bool copychart(int chart) override;
  bool printchart(int chart) override;

  // The page's window (null when there is none), for the page windows and the tests.
  QWidget* pagewidget(int page) const;
  // The page's charts drawn into a painter that covers size (the page without its menu and
  // buttons); what saving, copying and printing draw.
  void renderpage(int page, QPainter& painter, const QSize& size) const;
  // The size of the page's charts (the page less its menu bar).
  QSize pagesize(int page) const;
  // Prints the page or one chart on a printer that is set up already.
  bool printpageon(int page, QPrinter& printer) const;
  bool printcharton(int chart, QPrinter& printer) const;
  // The printer of "Printer setup..." (made at its first use).
  QPrinter& printer();

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

}  // namespace wveq
