/*
 * Draws graph pages with Qt Charts and gives the caller plain integer ids for pages, charts, data
 * sets and plots. A caller opens a page, adds charts at fractions of its area, stores a data set
 * and adds plots that copy its points into chart series. One counter numbers everything from 1,
 * which leaves 0 to report failure. Ids are looked up afresh in each call, and a page or chart
 * whose widget has gone counts as missing. Font and axis range are stored per chart and read by
 * later calls, so they must be set before the titles, labels and legends that use them. Page
 * output to clipboard, file and printer goes through renderpage.
 */
#include "wveq/app/chartqt.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGraphicsLayout>
#include <QMenuBar>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QResizeEvent>
#include <QSvgGenerator>
#include <QWidget>
#include <QtCharts/QAreaSeries>
#include <QtCharts/QCategoryAxis>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QSplineSeries>
#include <QtCharts/QValueAxis>
#include <algorithm>
#include <cmath>
#include <memory>

#include "wveq/app/outputfile.h"

namespace wveq {

namespace {

// The page menu: per submenu its title and its items (command, text; 0 a separator).
struct MenuItem {
  int command;
  const char* text;
};
struct Submenu {
  const char* title;
  std::vector<MenuItem> items;
};
// Built on the first call and shared by every page after that. The ampersands mark the keyboard
// mnemonics.
const std::vector<Submenu>& pagemenu() {
  static const std::vector<Submenu> m = {
      {"&File",
       {{15, "Save As &Metafile"}, {0, nullptr}, {400, "Print current &page"}, {401, "Print selected &graph"},
        {402, "Printer &setup..."}, {0, nullptr}, {107, "Close"}}},
      {"&Edit", {{50, "&Copy Graph"}, {51, "Copy &Page"}}},
      {"&Graph", {{450, "Graph Settings"}}},
  };
  return m;
}

// The paging buttons share the number space of the menu commands, because both reach the same
// handler; a new menu item must not reuse these.
constexpr int kBack = 472, kForward = 473;

// A page: a menu bar, its charts placed at fractions of the rest, and the paging buttons.
class PageWidget : public QWidget {
 public:
  struct Place {
    // Turns null when the chart is destroyed. The entry stays in places, so each loop over it has
    // to test the view.
    QPointer<QChartView> view;
    // Left, top, right and bottom as fractions of content(), from 0 to 1.
    double l, t, r, b;
  };
  std::vector<Place> places;
  QMenuBar* menu = nullptr;
  QPushButton* back = nullptr;
  QPushButton* forward = nullptr;
  // Keyed by command number. Separators and the two paging buttons are not in it.
  std::map<int, QAction*> actions;
  std::function<void(int)> oncommand;
  std::function<void()> onclose;

  PageWidget() {
    menu = new QMenuBar(this);
    for (const Submenu& sm : pagemenu()) {
      QMenu* sub = menu->addMenu(QString::fromLatin1(sm.title));
      for (const MenuItem& it : sm.items) {
        if (!it.command) {
          sub->addSeparator();
          continue;
        }
        QAction* a = sub->addAction(QString::fromLatin1(it.text));
        // The object name makes the action findable by its command, for example cmd_15; the
        // buttons follow the same pattern.
        a->setObjectName(QStringLiteral("cmd_%1").arg(it.command));
        const int c = it.command;
        connect(a, &QAction::triggered, this, [this, c] { command(c); });
        actions[c] = a;
      }
    }
    back = new QPushButton(QStringLiteral("<-"), this);
    forward = new QPushButton(QStringLiteral("->"), this);
    back->setObjectName(QStringLiteral("cmd_%1").arg(kBack));
    forward->setObjectName(QStringLiteral("cmd_%1").arg(kForward));
    connect(back, &QPushButton::clicked, this, [this] { command(kBack); });
    connect(forward, &QPushButton::clicked, this, [this] { command(kForward); });
    // The buttons stay hidden until setpagebuttons shows them.
    back->hide();
    forward->hide();
  }
  // Menu items and paging buttons both end here. The call returns before the handler has run.
  void command(int c) {
    // The handler may close this page: it runs once the click is done with.
    QPointer<PageWidget> self(this);
    // The queued call waits for the event loop, by which time the signal of the clicked item has
    // returned. The guarded pointer covers a page deleted in the meantime.
    QMetaObject::invokeMethod(
        this, [self, c] { if (self && self->oncommand) self->oncommand(c); }, Qt::QueuedConnection);
  }
  // The part of the page that holds the charts.
  QRect content() const {
    // The menu bar takes its preferred height off the top. The rest is kept at least 1 high, since
    // renderpage divides by it.
    const int top = menu ? menu->sizeHint().height() : 0;
    return QRect(0, top, width(), std::max(height() - top, 1));
  }
  // Positions and sizes are cut to whole pixels separately. At a width of 801, a chart from 0.5 to
  // 1 starts at 400 and is 400 wide, leaving one column blank.
  void layoutcharts() {
    const QRect c = content();
    if (menu) menu->setGeometry(0, 0, width(), c.top());
    for (const Place& p : places)
      if (p.view)
        p.view->setGeometry(c.left() + static_cast<int>(p.l * c.width()), c.top() + static_cast<int>(p.t * c.height()),
                            static_cast<int>((p.r - p.l) * c.width()), static_cast<int>((p.b - p.t) * c.height()));
    // Three character widths by 4/3 of a line each, "<-" above "->" at the bottom right.
    const QFontMetrics fm(back->font());
    const int bw = 3 * fm.averageCharWidth() + 6, bh = fm.height() * 4 / 3 + 4;
    // QRect::right() and bottom() name the last pixel inside the rectangle, hence the + 1 to reach
    // the edge.
    forward->setGeometry(c.right() + 1 - bw, c.bottom() + 1 - bh, bw, bh);
    back->setGeometry(c.right() + 1 - bw, c.bottom() + 1 - 2 * bh, bw, bh);
    // Charts added later are stacked above older siblings, so the buttons are raised again after
    // every layout.
    back->raise();
    forward->raise();
  }

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    layoutcharts();
  }
  // Accepting the event just hides the page; its removal is left to onclose, which openpage sets.
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    if (onclose) onclose();
  }
};

// Takes the colour as 0xRRGGBB: 0xC08040 becomes red 192, green 128, blue 64.
QColor colour(unsigned rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

// Any number outside 0 to 5 gives a solid fill.
Qt::BrushStyle brushof(int pattern) {
  switch (pattern) {
    case 0: return Qt::BDiagPattern;
    case 1: return Qt::CrossPattern;
    case 2: return Qt::DiagCrossPattern;
    case 3: return Qt::FDiagPattern;
    case 4: return Qt::HorPattern;
    case 5: return Qt::VerPattern;
    default: return Qt::SolidPattern;
  }
}

// The q-th quantile of sorted values, interpolated.
double quantile(const std::vector<double>& v, double q) {
  // Without this test size() - 1 would wrap round for an empty vector.
  if (v.empty()) return 0;
  // For 1, 2, 3, 4 and q = 0.25 the position is 0.75, giving 1 + 0.75 * (2 - 1) = 1.75. At q = 1
  // the upper neighbour is held at the last value.
  const double at = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(at));
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

// The series has no owner yet: the caller gives it to a chart or, as rectangle does, to an area
// series.
QLineSeries* segment(double x0, double y0, double x1, double y1) {
  auto* l = new QLineSeries;
  l->append(x0, y0);
  l->append(x1, y1);
  return l;
}

// An area series does not own its border lines, so they are made its children and go with it. Both
// lines run from x0 to x1, point 0 at the left, and setbarwidth relies on that order.
QAreaSeries* rectangle(double x0, double x1, double y0, double y1) {
  auto* area = new QAreaSeries;
  QLineSeries* up = segment(x0, y1, x1, y1);
  QLineSeries* low = segment(x0, y0, x1, y0);
  up->setParent(area);
  low->setParent(area);
  area->setUpperSeries(up);
  area->setLowerSeries(low);
  return area;
}

}  // namespace

// Holds the tables behind the ids. Widgets are held by guarded pointers because Qt may delete them
// with their parent, and the lookups below turn such an entry into a null result.
struct QtChartLibrary::Impl {
  // y holds the series one after the other, npoints each. x holds either as many values or one row
  // that all series share.
  struct Data {
    std::string label;
    std::vector<double> x, y;
    int nseries = 1, npoints = 0;
  };
  // The view is a child of the page and owns the chart, which owns its axes and series. The raw
  // pointers here are therefore valid just as long as view is not null.
  struct Chart {
    int page = 0;
    QPointer<QChartView> view;
    QChart* chart = nullptr;
    QAbstractAxis* ax = nullptr;
    QAbstractAxis* ay = nullptr;
    QFont font = QFont(QStringLiteral("Liberation Sans"), 8);
    // A step of 0 means that no usable range was set, which setticklabels tests.
    double range[2][3] = {{0, 1, 0}, {0, 1, 0}};  // per axis: min, max, step
    std::vector<QAbstractSeries*> legendseries;    // the boxes of a free legend
  };
  // The outer index of parts is the data series, the inner one the pieces in the order they were
  // added. The first piece carries the legend text.
  struct Plot {
    int chart = 0;
    PlotKind kind = PlotKind::line;
    int set = 0;
    // Per data series the chart series that draw it (a box plot: box, lines, outliers).
    std::vector<std::vector<QAbstractSeries*>> parts;
  };
  int next = 1;
  std::map<int, QPointer<PageWidget>> pages;
  std::map<int, Chart> charts;
  std::map<int, Data> data;
  std::map<int, Plot> plots;
  std::function<void(int, int)> oncommand;
  std::function<void(int)> onclose;
  // Made on first use and then kept, so the choices of one print dialog are still there for the
  // next.
  std::unique_ptr<QPrinter> printer;

  // Gives null for an unknown id and for a chart whose view went with its page. The pointer stays
  // good until the entry is erased, as map nodes do not move.
  Chart* chart(int id) {
    auto it = charts.find(id);
    return it == charts.end() || !it->second.view ? nullptr : &it->second;
  }
  // A plot whose chart is gone counts as missing even while its own entry remains.
  Plot* plot(int id) {
    auto it = plots.find(id);
    return it == plots.end() || !chart(it->second.chart) ? nullptr : &it->second;
  }
  PageWidget* page(int id) const {
    auto it = pages.find(id);
    return it == pages.end() ? nullptr : it->second.data();
  }
  // Returns a reference to the stored pointer, so that replaceaxis can put the new axis in its
  // place.
  QAbstractAxis*& axis(Chart& c, ChartAxis a) { return a == ChartAxis::x ? c.ax : c.ay; }
  // Replaces the axis of one direction of a chart, attaching its series to the new one.
  void replaceaxis(Chart& c, ChartAxis a, QAbstractAxis* fresh) {
    // Being a reference, old also serves to store the fresh axis in c.ax or c.ay at the end.
    QAbstractAxis*& old = axis(c, a);
    const Qt::Alignment al = a == ChartAxis::x ? Qt::AlignBottom : Qt::AlignLeft;
    if (old) {
      // Title, title font and visibility move to the new axis. Range and label font do not, so the
      // caller sets them.
      fresh->setTitleText(old->titleText());
      fresh->setTitleFont(old->titleFont());
      fresh->setVisible(old->isVisible());
      // removeAxis hands the axis back to the caller, who has to delete it.
      c.chart->removeAxis(old);
      delete old;
    }
    c.chart->addAxis(fresh, al);
    // The series lost their axis with the removal and must be attached again to be scaled by the
    // new one.
    for (QAbstractSeries* s : c.chart->series()) s->attachAxis(fresh);
    old = fresh;
  }
  // The series must be in the chart before an axis can be attached to it. From here on the chart
  // owns it.
  void attach(Chart& c, QAbstractSeries* s) {
    c.chart->addSeries(s);
    if (c.ax) s->attachAxis(c.ax);
    if (c.ay) s->attachAxis(c.ay);
  }
  // Only series with a name show in the legend.
  static void legendmarkers(Chart& c) {
    // A new series brings a visible marker of its own, so this has to run after each change of
    // series or names. Without any name the whole legend is hidden and its space goes to the plot.
    bool any = false;
    for (QLegendMarker* m : c.chart->legend()->markers()) {
      m->setVisible(!m->label().isEmpty());
      any = any || !m->label().isEmpty();
    }
    c.chart->legend()->setVisible(any);
  }
};

QtChartLibrary::QtChartLibrary() : d_(std::make_unique<Impl>()) {}

QtChartLibrary::~QtChartLibrary() {
  // Deleting a page takes its views along, and with them their charts, axes and series. Deleting a
  // null pointer does nothing.
  for (auto& [id, p] : d_->pages) delete p.data();
}

// The page is created but not shown; the caller does that through pagewidget. Width and height are
// at least 50.
int QtChartLibrary::openpage(const std::string& title, int x, int y, int width, int height) {
  auto* p = new PageWidget;
  // Qt must not delete the page on closing, because the onclose function below does so itself.
  p->setAttribute(Qt::WA_DeleteOnClose, false);
  p->setWindowTitle(QString::fromStdString(title));
  p->setGeometry(x, y, std::max(width, 50), std::max(height, 50));
  const int id = d_->next++;
  d_->pages[id] = p;
  // The handler is looked up when the command arrives, so one set after the page was opened works
  // too.
  p->oncommand = [this, id](int c) {
    if (d_->oncommand) d_->oncommand(id, c);
  };
  p->onclose = [this, id] {
    // Closed by the user: the page goes, and the graph code hears of it.
    auto it = d_->pages.find(id);
    if (it == d_->pages.end()) return;
    // The page is still inside its closeEvent here, so it can't be deleted at once. Its entry is
    // erased before the handler runs, and pageexists then already says false.
    it->second->deleteLater();
    d_->pages.erase(it);
    if (d_->onclose) d_->onclose(id);
  };
  p->layoutcharts();
  return id;
}

// Clearing onclose keeps a close made by the program from being reported as one by the user. The
// widget is deleted later, since the call can come from one of its own events. Plots of the erased
// charts then count as missing, because plot() looks up their chart.
void QtChartLibrary::closepage(int page) {
  auto it = d_->pages.find(page);
  if (it == d_->pages.end()) return;
  if (PageWidget* w = it->second.data()) {
    w->onclose = nullptr;
    w->hide();
    w->deleteLater();
  }
  d_->pages.erase(it);
  for (auto c = d_->charts.begin(); c != d_->charts.end();) c = c->second.page == page ? d_->charts.erase(c) : std::next(c);
}

bool QtChartLibrary::pageexists(int page) const { return d_->page(page) != nullptr; }

QWidget* QtChartLibrary::pagewidget(int page) const { return d_->page(page); }

int QtChartLibrary::addchart(int page, double left, double top, double right, double bottom) {
  PageWidget* p = d_->page(page);
  if (!p) return 0;
  Impl::Chart c;
  c.page = page;
  c.chart = new QChart;
  c.chart->legend()->hide();
  // Small charts of an eight-chart page need every pixel for their plot.
  c.chart->setMargins(QMargins(2, 2, 2, 2));
  c.chart->layout()->setContentsMargins(0, 0, 0, 0);
  c.chart->setBackgroundRoundness(0);
  // The view takes over the chart, and the page takes over the view.
  c.view = new QChartView(c.chart, p);
  c.view->setRenderHint(QPainter::Antialiasing);
  c.view->setFrameShape(QFrame::NoFrame);
  // A new chart starts with two number axes, so the calls that set ranges and titles can rely on
  // both being there.
  c.ax = new QValueAxis;
  c.ay = new QValueAxis;
  c.chart->addAxis(c.ax, Qt::AlignBottom);
  c.chart->addAxis(c.ay, Qt::AlignLeft);
  p->places.push_back({c.view, left, top, right, bottom});
  p->layoutcharts();
  c.view->show();
  const int id = d_->next++;
  d_->charts[id] = c;
  return id;
}

// The plots go first by chart id. Their series need no separate deletion, since they go with the
// view and its chart.
void QtChartLibrary::destroychart(int chart) {
  auto it = d_->charts.find(chart);
  if (it == d_->charts.end()) return;
  for (auto p = d_->plots.begin(); p != d_->plots.end();) p = p->second.chart == chart ? d_->plots.erase(p) : std::next(p);
  delete it->second.view.data();
  d_->charts.erase(it);
}

// chart() is not const because it returns a pointer for changes; nothing is changed here.
bool QtChartLibrary::chartexists(int chart) const { return const_cast<Impl&>(*d_).chart(chart) != nullptr; }

// The chart with the keyboard focus wins. Otherwise it is the one with the lowest id whose axes
// are visible, since the map is sorted by id, and 0 when there is none.
int QtChartLibrary::selectedchart(int page) const {
  int found = 0;
  for (const auto& [id, c] : d_->charts)
    if (c.page == page && c.view) {
      if (c.view->hasFocus()) return id;
      // The header strip of an eight-chart page is not a graph.
      if (!found && c.ax && c.ax->isVisible()) found = id;
    }
  return found;
}

int QtChartLibrary::dataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return 0;
  return multidataset(label, x, y, 1, static_cast<int>(y.size()));
}

int QtChartLibrary::multidataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y,
                                 int nseries, int npoints) {
  // Negative counts are taken as 0 before the conversion to size_t, where they would become huge.
  // Three series of 4 points need 12 values in y and either 12 or 4 in x. A set without points is
  // accepted.
  const size_t need = static_cast<size_t>(std::max(nseries, 0)) * static_cast<size_t>(std::max(npoints, 0));
  if (nseries < 1 || npoints < 0 || y.size() < need || (x.size() < need && x.size() < static_cast<size_t>(npoints))) return 0;
  const int id = d_->next++;
  d_->data[id] = {label, x, y, nseries, npoints};
  return id;
}

// An unknown or empty set gives four zeros. With several series the range covers all their values
// together.
void QtChartLibrary::datarange(int set, double& xmin, double& xmax, double& ymin, double& ymax) const {
  auto it = d_->data.find(set);
  xmin = xmax = ymin = ymax = 0;
  if (it == d_->data.end() || it->second.y.empty()) return;
  const auto& dt = it->second;
  const auto [x0, x1] = std::minmax_element(dt.x.begin(), dt.x.end());
  const auto [y0, y1] = std::minmax_element(dt.y.begin(), dt.y.end());
  // For an empty x the iterators point at the end and must not be read.
  if (!dt.x.empty()) xmin = *x0, xmax = *x1;
  ymin = *y0;
  ymax = *y1;
}

// Plots already made from the set stay as they are, since their series hold copies of the points.
void QtChartLibrary::freedataset(int set) { d_->data.erase(set); }

int QtChartLibrary::addplot(int chart, PlotKind kind, int set) {
  Impl::Chart* c = d_->chart(chart);
  auto dit = d_->data.find(set);
  if (!c || dit == d_->data.end()) return 0;
  const Impl::Data& dt = dit->second;
  Impl::Plot p;
  p.chart = chart;
  p.kind = kind;
  p.set = set;
  // One entry per data series, even if a series ends up drawing nothing, so that indices in later
  // calls match the data.
  p.parts.resize(static_cast<size_t>(dt.nseries));
  // x of point i of series s: row s of x when x holds every series, else the shared row.
  auto xat = [&](int s, int i) {
    // With 3 series of 4 points, point 1 of series 2 reads x[9] from a full x and x[1] from a
    // shared row. Where x is too short, the point number itself is used.
    const size_t at = dt.x.size() >= dt.y.size() ? static_cast<size_t>(s * dt.npoints + i) : static_cast<size_t>(i);
    return at < dt.x.size() ? dt.x[at] : static_cast<double>(i);
  };
  auto yat = [&](int s, int i) { return dt.y[static_cast<size_t>(s * dt.npoints + i)]; };
  // The order of the calls matters: later pieces are drawn over earlier ones, and the first one is
  // named in the legend.
  auto add = [&](int s, QAbstractSeries* a) {
    d_->attach(*c, a);
    p.parts[static_cast<size_t>(s)].push_back(a);
  };
  const QPen black(Qt::black, 1);
  switch (kind) {
    case PlotKind::bars: {
      // Series s of n: its bar at x - 0.4 + s w to x - 0.4 + (s + 1) w, w = 0.8 / n, from 0.
      const double w = 0.8 / dt.nseries;
      // With two series w is 0.4, so at x = 3 the first bar runs from 2.6 to 3.0 and the second
      // from 3.0 to 3.4.
      for (int s = 0; s < dt.nseries; ++s)
        for (int i = 0; i < dt.npoints; ++i) {
          const double x0 = xat(s, i) - 0.4 + s * w;
          QAreaSeries* a = rectangle(x0, x0 + w, 0, yat(s, i));
          a->setPen(black);
          add(s, a);
        }
      break;
    }
    case PlotKind::boxplot:
      // Per series a box from the lower to the upper quartile with the median, whiskers to the
      // farthest values within 1.5 box lengths, and the values beyond them as points.
      for (int s = 0; s < dt.nseries; ++s) {
        std::vector<double> v;
        for (int i = 0; i < dt.npoints; ++i) v.push_back(yat(s, i));
        std::sort(v.begin(), v.end());
        if (v.empty()) continue;
        const double x = dt.npoints ? xat(s, 0) : s + 1;
        const double q1 = quantile(v, 0.25), q2 = quantile(v, 0.5), q3 = quantile(v, 0.75), reach = 1.5 * (q3 - q1);
        // The whiskers start at the quartiles and move outwards. For 1, 2, 3, 4, 100 the quartiles
        // are 2 and 4 and the reach is 3, so they end at 1 and 4 and 100 becomes a point.
        double lo = q1, hi = q3;
        for (double y : v)
          if (y >= q1 - reach) lo = std::min(lo, y);
        for (double y : v)
          if (y <= q3 + reach) hi = std::max(hi, y);
        // The box goes in before the lines, or its fill would cover the median.
        QAreaSeries* box = rectangle(x - 0.3, x + 0.3, q1, q3);
        box->setPen(black);
        box->setBrush(QColor(0xC0, 0xC0, 0xC0));
        add(s, box);
        for (QLineSeries* l : {segment(x - 0.3, q2, x + 0.3, q2), segment(x, q3, x, hi), segment(x, q1, x, lo),
                               segment(x - 0.15, hi, x + 0.15, hi), segment(x - 0.15, lo, x + 0.15, lo)}) {
          l->setPen(black);
          add(s, l);
        }
        auto* out = new QScatterSeries;
        out->setMarkerSize(5);
        out->setColor(Qt::black);
        for (double y : v)
          if (y < lo || y > hi) out->append(x, y);
        // Added even without any points, so each box drawn has the same pieces.
        add(s, out);
      }
      break;
    case PlotKind::errorbars:
      // Per series a vertical bar from its first to its second point with caps, its third a marker.
      for (int s = 0; s < dt.nseries; ++s) {
        // A bar needs two points; with fewer the entry in parts stays empty, which setlegend
        // allows for.
        if (dt.npoints < 2) continue;
        const double x = xat(s, 0), top = yat(s, 0), bottom = yat(s, 1);
        for (QLineSeries* l : {segment(x, bottom, x, top), segment(x - 0.2, top, x + 0.2, top),
                               segment(x - 0.2, bottom, x + 0.2, bottom)}) {
          l->setPen(black);
          add(s, l);
        }
        if (dt.npoints >= 3) {
          auto* m = new QScatterSeries;
          m->setMarkerSize(6);
          m->setColor(Qt::black);
          m->append(x, yat(s, 2));
          add(s, m);
        }
      }
      break;
    default:
      // The remaining kinds draw one series of points per data series; linemarkers is a line
      // series with its points shown.
      for (int s = 0; s < dt.nseries; ++s) {
        QXYSeries* xy;
        if (kind == PlotKind::markers) xy = new QScatterSeries;
        else xy = new QLineSeries;
        if (kind == PlotKind::linemarkers) {
          xy->setPointsVisible(true);
          xy->setMarkerSize(5);
        }
        if (auto* sc = qobject_cast<QScatterSeries*>(xy)) sc->setMarkerSize(6);
        for (int i = 0; i < dt.npoints; ++i) xy->append(xat(s, i), yat(s, i));
        add(s, xy);
      }
      break;
  }
  const int id = d_->next++;
  d_->plots[id] = p;
  // The new series have no names yet, so their markers are hidden until setlegend names them.
  Impl::legendmarkers(*c);
  return id;
}

void QtChartLibrary::deleteplot(int plot) {
  auto it = d_->plots.find(plot);
  if (it == d_->plots.end()) return;
  // If the chart has gone, its series went with it and just the entry is left to erase. Otherwise
  // removeSeries hands each one back, to be deleted here.
  if (Impl::Chart* c = d_->chart(it->second.chart))
    for (auto& part : it->second.parts)
      for (QAbstractSeries* s : part) {
        c->chart->removeSeries(s);
        delete s;
      }
  d_->plots.erase(it);
}

void QtChartLibrary::setseriescolor(int plot, int i, unsigned rgb) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || i < 0) return;
  const QColor col = colour(rgb);
  // For a box plot i chooses the part of the drawing, not a data series, and applies to every box.
  // The outlier points match neither cast and keep their colour.
  if (p->kind == PlotKind::boxplot) {
    // 0 the boxes, 1 their lines.
    for (auto& part : p->parts)
      for (QAbstractSeries* s : part) {
        if (auto* a = qobject_cast<QAreaSeries*>(s); a && i == 0) a->setBrush(col);
        if (auto* l = qobject_cast<QLineSeries*>(s); l && i == 1) l->setColor(col);
        if (auto* a = qobject_cast<QAreaSeries*>(s); a && i == 1) a->setPen(QPen(col, 1));
      }
    return;
  }
  if (static_cast<size_t>(i) >= p->parts.size()) return;
  for (QAbstractSeries* s : p->parts[static_cast<size_t>(i)]) {
    if (auto* a = qobject_cast<QAreaSeries*>(s)) {
      // The brush is changed in place to keep the hatching. One without a style becomes solid,
      // since the colour would not show otherwise.
      QBrush b = a->brush();
      b.setColor(col);
      if (b.style() == Qt::NoBrush) b.setStyle(Qt::SolidPattern);
      a->setBrush(b);
    } else if (auto* xy = qobject_cast<QXYSeries*>(s)) {
      xy->setColor(col);
    }
  }
}

// Changes the style and keeps the colour, as setseriescolor does the reverse, so the two can come
// in either order.
void QtChartLibrary::setseriespattern(int plot, int i, int pattern) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || p->kind != PlotKind::bars || i < 0 || static_cast<size_t>(i) >= p->parts.size()) return;
  for (QAbstractSeries* s : p->parts[static_cast<size_t>(i)])
    if (auto* a = qobject_cast<QAreaSeries*>(s)) {
      QBrush b = a->brush();
      b.setStyle(brushof(pattern));
      a->setBrush(b);
    }
}

void QtChartLibrary::setserieswidth(int plot, int i, int width) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || i < 0 || static_cast<size_t>(i) >= p->parts.size()) return;
  for (QAbstractSeries* s : p->parts[static_cast<size_t>(i)])
    if (auto* xy = qobject_cast<QXYSeries*>(s); xy && !qobject_cast<QScatterSeries*>(s)) {
      QPen pen = xy->pen();
      pen.setWidth(std::max(width, 1) + 1);
      xy->setPen(pen);
    }
}

void QtChartLibrary::setseriesmarker(int plot, int i, int marker) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || i < 0 || static_cast<size_t>(i) >= p->parts.size()) return;
  for (QAbstractSeries* s : p->parts[static_cast<size_t>(i)]) {
    if (auto* sc = qobject_cast<QScatterSeries*>(s)) {
      // Odd numbers give squares, even ones circles.
      sc->setMarkerShape(marker % 2 ? QScatterSeries::MarkerShapeRectangle : QScatterSeries::MarkerShapeCircle);
    } else if (auto* xy = qobject_cast<QXYSeries*>(s)) {
      // Line styles 0-4: solid, dashed, dotted, dash-dot, dash-dot-dot.
      static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};
      QPen pen = xy->pen();
      // Numbers outside the table are held at its ends: 7 draws like 4.
      pen.setStyle(kStyles[std::clamp(marker, 0, 4)]);
      xy->setPen(pen);
    }
  }
}

void QtChartLibrary::setmarkersize(int plot, int size) {
  Impl::Plot* p = d_->plot(plot);
  if (!p) return;
  for (auto& part : p->parts)
    for (QAbstractSeries* s : part)
      if (auto* xy = qobject_cast<QXYSeries*>(s)) xy->setMarkerSize(std::max(size, 1) + 2);
}

void QtChartLibrary::setsmoothing(int plot, bool cubic) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || (p->kind != PlotKind::line && p->kind != PlotKind::multiline && p->kind != PlotKind::linemarkers)) return;
  Impl::Chart* c = d_->chart(p->chart);
  for (auto& part : p->parts)
    for (QAbstractSeries*& s : part) {
      auto* xy = qobject_cast<QXYSeries*>(s);
      // A spline series is also a line series, so the test must be for the spline. Series already
      // of the wanted kind are skipped, which makes repeated calls harmless.
      if (!xy || (qobject_cast<QSplineSeries*>(xy) != nullptr) == cubic) continue;
      // A series cannot change its class, so a new one takes over points, pen, name and point
      // visibility.
      QXYSeries* fresh = cubic ? static_cast<QXYSeries*>(new QSplineSeries) : new QLineSeries;
      fresh->append(xy->points());
      fresh->setPen(xy->pen());
      fresh->setName(xy->name());
      fresh->setPointsVisible(xy->pointsVisible());
      c->chart->removeSeries(xy);
      delete xy;
      d_->attach(*c, fresh);
      // s refers to the slot in parts; without this it would still point at the deleted series.
      s = fresh;
    }
  Impl::legendmarkers(*c);
}

void QtChartLibrary::setbarwidth(int plot, double fraction) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || p->kind != PlotKind::bars || fraction <= 0) return;
  // Each bar keeps its centre.
  for (size_t s = 0; s < p->parts.size(); ++s)
    for (QAbstractSeries* a : p->parts[s])
      if (auto* area = qobject_cast<QAreaSeries*>(a)) {
        QLineSeries* up = area->upperSeries();
        QLineSeries* low = area->lowerSeries();
        if (!up || up->count() < 2) continue;
        // The middle is taken before either end moves. A bar from 2.6 to 3.0 has its middle at
        // 2.8, and a fraction of 0.2 makes it run from 2.7 to 2.9.
        const double mid = (up->at(0).x() + up->at(1).x()) / 2;
        const double x0 = mid - fraction / 2, x1 = mid + fraction / 2;
        up->replace(0, QPointF(x0, up->at(0).y()));
        up->replace(1, QPointF(x1, up->at(1).y()));
        // The lower line must get the same x values, or the bar's sides would slant.
        if (low && low->count() >= 2) {
          low->replace(0, QPointF(x0, low->at(0).y()));
          low->replace(1, QPointF(x1, low->at(1).y()));
        }
      }
}

void QtChartLibrary::setaxisrange(int chart, ChartAxis a, double min, double max, double step) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  // The range is stored whatever the kind of axis, because setticklabels places its labels by it.
  double* r = c->range[a == ChartAxis::x ? 0 : 1];
  r[0] = min, r[1] = max, r[2] = step;
  QAbstractAxis* ax = d_->axis(*c, a);
  // A category axis is also a value axis in Qt, so it has to be tested first. Its labels stay and
  // just the visible range changes.
  if (auto* cat = qobject_cast<QCategoryAxis*>(ax)) {
    cat->setRange(min, max);
    return;
  }
  auto* v = qobject_cast<QValueAxis*>(ax);
  if (!v) return;
  v->setRange(min, max);
  // From 0 to 10, a step of 2 gives ticks at 0, 2, 4 and so on. A step of 0.1 would make 100
  // intervals, over the limit of 50, and falls back to five ticks at 0, 2.5, 5, 7.5 and 10.
  if (step > 0 && max > min && (max - min) / step <= 50) {
    v->setTickType(QValueAxis::TicksDynamic);
    // Ticks count from the minimum, not from 0: a range from 1 with step 2 has them at 1, 3, 5.
    v->setTickAnchor(min);
    // A hair under the step, so that rounding keeps the tick at the maximum.
    v->setTickInterval(step * (1 - 1e-9));
  } else {
    v->setTickType(QValueAxis::TicksFixed);
    v->setTickCount(5);
  }
}

void QtChartLibrary::setminorticks(int chart, ChartAxis a, int count) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  if (auto* v = qobject_cast<QValueAxis*>(d_->axis(*c, a))) v->setMinorTickCount(std::max(count, 0));
}

void QtChartLibrary::setticklabels(int chart, ChartAxis a, const std::vector<std::string>& labels) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  // Range and font are read now, so setaxisrange and setfont have to come first.
  const double* r = c->range[a == ChartAxis::x ? 0 : 1];
  const bool ranged = r[2] > 0 && r[1] > r[0];
  auto* cat = new QCategoryAxis;
  cat->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  cat->setLabelsFont(c->font);
  // Label k stands at the k-th tick from the minimum (without a range: label k at k - 1).
  for (size_t k = 0; k < labels.size(); ++k) {
    // With a range from 0 to 10 and step 5, the first three labels stand at 0, 5 and 10.
    const double at = ranged ? r[0] + static_cast<double>(k) * r[2] : static_cast<double>(k) - 1;
    // The small tolerance keeps a label whose position was rounded just past the maximum; labels
    // beyond it are dropped.
    if (ranged && at > r[1] + 1e-9) break;
    // A category axis needs unique labels, so empty ones become blanks of different lengths: label
    // 0 one blank, label 2 three.
    cat->append(labels[k].empty() ? QString(static_cast<int>(k) + 1, QChar(' ')) : QString::fromStdString(labels[k]), at);
  }
  // Without a range, four labels stand at -1, 0, 1, 2 and the axis runs from -0.5 to 2.5, so the
  // first one is out of view.
  if (ranged) cat->setRange(r[0], r[1]);
  else if (labels.size() > 1) cat->setRange(-0.5, static_cast<double>(labels.size()) - 1.5);
  d_->replaceaxis(*c, a, cat);
}

void QtChartLibrary::setlabelformat(int chart, ChartAxis a, int decimals) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  QAbstractAxis* ax = d_->axis(*c, a);
  ax->setLabelsFont(c->font);
  // Here arg fills in %1, and the rest is a printf format: 2 decimals give "%.2f".
  if (auto* v = qobject_cast<QValueAxis*>(ax)) v->setLabelFormat(QString("%.%1f").arg(std::clamp(decimals, 0, 9)));
}

void QtChartLibrary::setcharttitle(int chart, const std::string& text) {
  if (Impl::Chart* c = d_->chart(chart)) {
    c->chart->setTitleFont(c->font);
    c->chart->setTitle(QString::fromStdString(text));
  }
}

void QtChartLibrary::setaxistitle(int chart, ChartAxis a, const std::string& text) {
  if (Impl::Chart* c = d_->chart(chart)) {
    QAbstractAxis* ax = d_->axis(*c, a);
    ax->setTitleFont(c->font);
    ax->setTitleText(QString::fromStdString(text));
  }
}

void QtChartLibrary::setfont(int chart, const std::string& face, int size, bool bold) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  // "Arial" is drawn in its metric twin.
  const QString f = face == "Arial" ? QStringLiteral("Liberation Sans") : QString::fromStdString(face);
  // The font is just stored. Titles, labels and legends already drawn keep theirs until they are
  // set again.
  c->font = QFont(f, std::max(size, 1));
  c->font.setBold(bold);
}

void QtChartLibrary::setlegend(int chart, int plot, const std::vector<std::string>& texts, double x, double y) {
  Impl::Chart* c = d_->chart(chart);
  Impl::Plot* p = d_->plot(plot);
  if (!c || !p) return;
  for (size_t i = 0; i < p->parts.size() && i < texts.size(); ++i)
    if (!p->parts[i].empty()) p->parts[i][0]->setName(QString::fromStdString(texts[i]));
  c->chart->legend()->setFont(c->font);
  // x is tested before y: x = 0.8 puts the legend at the right whatever y is, and x = y = 0.5 puts
  // it at the left.
  c->chart->legend()->setAlignment(x > 0.66 ? Qt::AlignRight : y > 0.66 ? Qt::AlignBottom : y < 0.33 ? Qt::AlignTop : Qt::AlignLeft);
  Impl::legendmarkers(*c);
}

int QtChartLibrary::addlegendboxes(int chart, const std::vector<std::string>& texts, const std::vector<unsigned>& colours,
                                   double x, double y) {
  Impl::Chart* c = d_->chart(chart);
  if (!c || texts.empty()) return 0;
  // Empty series of square markers: only their legend entries show.
  for (size_t i = 0; i < texts.size(); ++i) {
    auto* s = new QScatterSeries;
    s->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
    // A text without a colour of its own gets black.
    s->setColor(colour(i < colours.size() ? colours[i] : 0));
    s->setName(QString::fromStdString(texts[i]));
    d_->attach(*c, s);
    // Remembered so that freelegend can remove these series again; they belong to no plot.
    c->legendseries.push_back(s);
  }
  QLegend* lg = c->chart->legend();
  lg->setFont(c->font);
  // A chart with hidden axes puts its legend at the top, whatever x and y say.
  const bool strip = !c->ax->isVisible();
  lg->setAlignment(strip ? Qt::AlignTop : x > 0.66 ? Qt::AlignRight : y > 0.66 ? Qt::AlignBottom : Qt::AlignTop);
  Impl::legendmarkers(*c);
  // The number is not stored in any table and just reports success; freelegend works by chart.
  return d_->next++;
}

void QtChartLibrary::freelegend(int chart) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  for (QAbstractSeries* s : c->legendseries) {
    c->chart->removeSeries(s);
    delete s;
  }
  c->legendseries.clear();
  // After the boxes are gone, the plots' series lose their names too, or the next call of
  // legendmarkers would bring the legend back.
  for (QAbstractSeries* s : c->chart->series()) s->setName(QString());
  c->chart->legend()->hide();
}

void QtChartLibrary::setaxesvisible(int chart, bool visible) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  if (c->ax->isVisible() == visible && c->ay->isVisible() == visible) return;
  c->ax->setVisible(visible);
  c->ay->setVisible(visible);
  // A chart without axes (the header strip, a chart past the last unit) uses its whole area.
  c->chart->setMargins(visible ? QMargins(2, 2, 2, 2) : QMargins(0, 0, 0, 0));
}

void QtChartLibrary::redraw(int chart) {
  if (Impl::Chart* c = d_->chart(chart)) c->view->update();
}

// The size leaves out the menu bar. An unknown page gives an invalid size.
QSize QtChartLibrary::pagesize(int page) const {
  PageWidget* w = d_->page(page);
  return w ? w->content().size() : QSize();
}

// Draws the charts of a page, without menu bar and buttons, scaled from content() to the given
// size: a page 400 wide drawn at 800 is doubled.
void QtChartLibrary::renderpage(int page, QPainter& painter, const QSize& size) const {
  PageWidget* w = d_->page(page);
  if (!w) return;
  const QRect c = w->content();
  painter.fillRect(QRect(QPoint(0, 0), size), Qt::white);
  painter.save();
  painter.scale(static_cast<double>(size.width()) / c.width(), static_cast<double>(size.height()) / c.height());
  for (const PageWidget::Place& p : w->places)
    if (p.view) {
      // View positions are relative to the whole page, so the height of the menu bar is taken off.
      const QRect g = p.view->geometry().translated(0, -c.top());
      // The graphics view has a render of its own that hides the widget's; the cast selects the
      // latter.
      static_cast<QWidget*>(p.view.data())->render(&painter, g.topLeft(), QRegion(), QWidget::DrawChildren);
    }
  painter.restore();
}

bool QtChartLibrary::copypage(int page) {
  if (!pageexists(page) || !QApplication::clipboard()) return false;
  QImage img(pagesize(page), QImage::Format_RGB32);
  QPainter painter(&img);
  renderpage(page, painter, img.size());
  // Painting must end before the image is passed on.
  painter.end();
  QApplication::clipboard()->setImage(img);
  return true;
}

bool QtChartLibrary::copychart(int chart) {
  Impl::Chart* c = d_->chart(chart);
  if (!c || !QApplication::clipboard()) return false;
  QApplication::clipboard()->setPixmap(c->view->grab());
  return true;
}

bool QtChartLibrary::savepage(int page, const std::string& path, PageFormat format) {
  if (!pageexists(page)) return false;
  const QSize size = pagesize(page);
  return writeoutput(QString::fromStdString(path), [&](QIODevice& out) {
    QPainter painter;
    bool drawn = false;
    if (format == PageFormat::png) {
      QImage img(size, QImage::Format_RGB32);
      if (painter.begin(&img)) {
        // Each branch ends the painter itself, because the painter outlives the image, generator
        // or PDF writer it draws on. The PNG can be encoded once painting has ended.
        renderpage(page, painter, size);
        painter.end();
        drawn = img.save(&out, "PNG");
      }
    } else if (format == PageFormat::svg) {
      QSvgGenerator g;
      g.setOutputDevice(&out);
      g.setSize(size);
      g.setViewBox(QRect(QPoint(0, 0), size));
      g.setTitle(QStringLiteral("WVEQ graph"));
      if (painter.begin(&g)) {
        renderpage(page, painter, size);
        drawn = painter.end();
      }
    } else {
      QPdfWriter pdf(&out);
      pdf.setPageSize(QPageSize(size, QPageSize::Point));
      pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
      // At 72 dots per inch one unit is one point, so a page of 800 by 600 pixels becomes 800 by
      // 600 points and is not rescaled.
      pdf.setResolution(72);
      if (painter.begin(&pdf)) {
        renderpage(page, painter, size);
        drawn = painter.end();
      }
    }
    return drawn;
  });
}

QPrinter& QtChartLibrary::printer() {
  if (!d_->printer) d_->printer = std::make_unique<QPrinter>();
  return *d_->printer;
}

bool QtChartLibrary::printpageon(int page, QPrinter& pr) const {
  if (!pageexists(page)) return false;
  QPainter painter;
  if (!painter.begin(&pr)) return false;
  const QRect r = painter.viewport();
  // The page is fitted into the paper with its proportions kept: 800 by 600 on an area of 2000 by
  // 3000 prints as 2000 by 1500.
  const QSize s = pagesize(page).scaled(r.size(), Qt::KeepAspectRatio);
  painter.setViewport(QRect(r.topLeft(), s));
  // Window and viewport have the same size, so the painter adds no scaling to that of renderpage.
  painter.setWindow(QRect(QPoint(0, 0), s));
  renderpage(page, painter, s);
  return painter.end();
}

bool QtChartLibrary::printcharton(int chart, QPrinter& pr) const {
  Impl::Chart* c = const_cast<Impl&>(*d_).chart(chart);
  if (!c) return false;
  QPainter painter;
  if (!painter.begin(&pr)) return false;
  const QRect r = painter.viewport();
  const QSize s = c->view->size().scaled(r.size(), Qt::KeepAspectRatio);
  painter.setViewport(QRect(r.topLeft(), s));
  painter.setWindow(QRect(QPoint(0, 0), c->view->size()));
  c->view->render(&painter);
  return painter.end();
}

bool QtChartLibrary::printpage(int page) {
  QWidget* w = pagewidget(page);
  if (!w) return false;
  // The dialog stores its choices in the shared printer, which the printing call then uses. A
  // cancelled dialog returns false, just like a failed print.
  QPrintDialog dlg(&printer(), w);
  if (dlg.exec() != QDialog::Accepted) return false;
  return printpageon(page, printer());
}

bool QtChartLibrary::printchart(int chart) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return false;
  QPrintDialog dlg(&printer(), pagewidget(c->page));
  if (dlg.exec() != QDialog::Accepted) return false;
  // The chart is passed by id and looked up again, since it may have gone while the dialog was
  // open.
  return printcharton(chart, printer());
}

void QtChartLibrary::setpagebuttons(int page, bool shown, bool back, bool forward) {
  PageWidget* w = d_->page(page);
  if (!w) return;
  w->back->setVisible(shown);
  w->forward->setVisible(shown);
  w->back->setEnabled(back);
  w->forward->setEnabled(forward);
  // The new layout also raises the buttons above the charts.
  w->layoutcharts();
}

void QtChartLibrary::setpagecommandenabled(int page, int command, bool enabled) {
  PageWidget* w = d_->page(page);
  if (!w) return;
  // Commands that are not in the menu, the paging buttons among them, are ignored.
  auto it = w->actions.find(command);
  if (it != w->actions.end()) it->second->setEnabled(enabled);
}

void QtChartLibrary::placepage(int page, int x, int y, int width, int height) {
  // The same lower limit as in openpage applies; the resize event lays the charts out again.
  if (PageWidget* w = d_->page(page)) w->setGeometry(x, y, std::max(width, 50), std::max(height, 50));
}

void QtChartLibrary::setpagetitle(int page, const std::string& title) {
  if (PageWidget* w = d_->page(page)) w->setWindowTitle(QString::fromStdString(title));
}

// Receives the page id and the command, also from pages that are already open.
void QtChartLibrary::setcommandhandler(std::function<void(int, int)> f) { d_->oncommand = std::move(f); }
// Receives the id of a page the user closed, when that id is no longer valid.
void QtChartLibrary::setclosehandler(std::function<void(int)> f) { d_->onclose = std::move(f); }

}  // namespace wveq
