#include "wveq/app/chartqt.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QPdfWriter>
#include <QPointer>
#include <QPrintDialog>
#include <QPrinter>
#include <QResizeEvent>
#include <QSvgGenerator>
#include <QWidget>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QBoxPlotSeries>
#include <QtCharts/QBoxSet>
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

namespace wveq {

namespace {

// A page: its charts placed at fractions of its size.
class PageWidget : public QWidget {
 public:
  struct Place {
    QPointer<QChartView> view;
    double l, t, r, b;
  };
  std::vector<Place> places;

 protected:
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    layoutcharts();
  }

 public:
  void layoutcharts() {
    const int w = width(), h = height();
    for (const Place& p : places)
      if (p.view)
        p.view->setGeometry(static_cast<int>(p.l * w), static_cast<int>(p.t * h), static_cast<int>((p.r - p.l) * w),
                            static_cast<int>((p.b - p.t) * h));
  }
};

QColor colour(unsigned rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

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

double quantile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const double at = q * static_cast<double>(v.size() - 1);
  const size_t lo = static_cast<size_t>(std::floor(at));
  const size_t hi = std::min(lo + 1, v.size() - 1);
  return v[lo] + (v[hi] - v[lo]) * (at - static_cast<double>(lo));
}

}  // namespace

struct QtChartLibrary::Impl {
  struct Data {
    std::string label;
    std::vector<double> x, y;
    int nseries = 1, npoints = 0;
  };
  struct Chart {
    int page = 0;
    QPointer<QChartView> view;
    QChart* chart = nullptr;
    QAbstractAxis* ax = nullptr;
    QAbstractAxis* ay = nullptr;
  };
  struct Plot {
    int chart = 0;
    PlotKind kind = PlotKind::line;
    int set = 0;
    std::vector<QAbstractSeries*> series;
    QBarSeries* bars = nullptr;
    QBoxPlotSeries* box = nullptr;
  };
  int next = 1;
  std::map<int, QPointer<PageWidget>> pages;
  std::map<int, Chart> charts;
  std::map<int, Data> data;
  std::map<int, Plot> plots;

  Chart* chart(int id) {
    auto it = charts.find(id);
    return it == charts.end() || !it->second.view ? nullptr : &it->second;
  }
  Plot* plot(int id) {
    auto it = plots.find(id);
    return it == plots.end() || !chart(it->second.chart) ? nullptr : &it->second;
  }
  QAbstractAxis*& axis(Chart& c, ChartAxis a) { return a == ChartAxis::x ? c.ax : c.ay; }
  // Replaces the axis of one direction of a chart, attaching its series to the new one.
  void replaceaxis(Chart& c, ChartAxis a, QAbstractAxis* fresh) {
    QAbstractAxis*& old = axis(c, a);
    const Qt::Alignment al = a == ChartAxis::x ? Qt::AlignBottom : Qt::AlignLeft;
    if (old) {
      fresh->setTitleText(old->titleText());
      c.chart->removeAxis(old);
      delete old;
    }
    c.chart->addAxis(fresh, al);
    for (QAbstractSeries* s : c.chart->series()) s->attachAxis(fresh);
    old = fresh;
  }
  void attach(Chart& c, QAbstractSeries* s) {
    c.chart->addSeries(s);
    if (c.ax) s->attachAxis(c.ax);
    if (c.ay) s->attachAxis(c.ay);
  }
};

QtChartLibrary::QtChartLibrary() : d_(std::make_unique<Impl>()) {}

QtChartLibrary::~QtChartLibrary() {
  for (auto& [id, p] : d_->pages) delete p.data();
}

int QtChartLibrary::openpage(const std::string& title, int x, int y, int width, int height) {
  auto* p = new PageWidget;
  p->setAttribute(Qt::WA_DeleteOnClose, false);
  p->setWindowTitle(QString::fromStdString(title));
  p->setGeometry(x, y, std::max(width, 50), std::max(height, 50));
  const int id = d_->next++;
  d_->pages[id] = p;
  return id;
}

void QtChartLibrary::closepage(int page) {
  auto it = d_->pages.find(page);
  if (it == d_->pages.end()) return;
  delete it->second.data();
  d_->pages.erase(it);
}

bool QtChartLibrary::pageexists(int page) const {
  auto it = d_->pages.find(page);
  return it != d_->pages.end() && it->second;
}

QWidget* QtChartLibrary::pagewidget(int page) const {
  auto it = d_->pages.find(page);
  return it == d_->pages.end() ? nullptr : it->second.data();
}

int QtChartLibrary::addchart(int page, double left, double top, double right, double bottom) {
  auto it = d_->pages.find(page);
  if (it == d_->pages.end() || !it->second) return 0;
  PageWidget* p = it->second;
  Impl::Chart c;
  c.page = page;
  c.chart = new QChart;
  c.chart->legend()->hide();
  c.view = new QChartView(c.chart, p);
  c.view->setRenderHint(QPainter::Antialiasing);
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

void QtChartLibrary::destroychart(int chart) {
  auto it = d_->charts.find(chart);
  if (it == d_->charts.end()) return;
  delete it->second.view.data();
  d_->charts.erase(it);
}

bool QtChartLibrary::chartexists(int chart) const { return const_cast<Impl&>(*d_).chart(chart) != nullptr; }

int QtChartLibrary::selectedchart(int page) const {
  int found = 0;
  for (const auto& [id, c] : d_->charts)
    if (c.page == page && c.view) {
      if (c.view->hasFocus()) return id;
      if (!found) found = id;
    }
  return found;
}

int QtChartLibrary::dataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y) {
  if (x.size() != y.size()) return 0;
  return multidataset(label, x, y, 1, static_cast<int>(y.size()));
}

int QtChartLibrary::multidataset(const std::string& label, const std::vector<double>& x, const std::vector<double>& y,
                                 int nseries, int npoints) {
  const size_t need = static_cast<size_t>(std::max(nseries, 0)) * static_cast<size_t>(std::max(npoints, 0));
  if (nseries < 1 || npoints < 0 || y.size() < need || (x.size() < need && x.size() < static_cast<size_t>(npoints))) return 0;
  const int id = d_->next++;
  d_->data[id] = {label, x, y, nseries, npoints};
  return id;
}

void QtChartLibrary::datarange(int set, double& xmin, double& xmax, double& ymin, double& ymax) const {
  auto it = d_->data.find(set);
  xmin = xmax = ymin = ymax = 0;
  if (it == d_->data.end() || it->second.y.empty()) return;
  const auto& dt = it->second;
  const auto [x0, x1] = std::minmax_element(dt.x.begin(), dt.x.end());
  const auto [y0, y1] = std::minmax_element(dt.y.begin(), dt.y.end());
  if (!dt.x.empty()) xmin = *x0, xmax = *x1;
  ymin = *y0;
  ymax = *y1;
}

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
  // x of point i of series s: row s of x when x holds every series, else the shared row.
  auto xat = [&](int s, int i) {
    const size_t at = dt.x.size() >= dt.y.size() ? static_cast<size_t>(s * dt.npoints + i) : static_cast<size_t>(i);
    return at < dt.x.size() ? dt.x[at] : static_cast<double>(i);
  };
  auto yat = [&](int s, int i) { return dt.y[static_cast<size_t>(s * dt.npoints + i)]; };
  switch (kind) {
    case PlotKind::bars: {
      p.bars = new QBarSeries;
      for (int s = 0; s < dt.nseries; ++s) {
        auto* b = new QBarSet(QString::number(s + 1));
        for (int i = 0; i < dt.npoints; ++i) *b << yat(s, i);
        p.bars->append(b);
      }
      d_->attach(*c, p.bars);
      p.series.push_back(p.bars);
      break;
    }
    case PlotKind::boxplot: {
      p.box = new QBoxPlotSeries;
      for (int s = 0; s < dt.nseries; ++s) {
        std::vector<double> v;
        for (int i = 0; i < dt.npoints; ++i) v.push_back(yat(s, i));
        p.box->append(new QBoxSet(quantile(v, 0), quantile(v, 0.25), quantile(v, 0.5), quantile(v, 0.75), quantile(v, 1)));
      }
      d_->attach(*c, p.box);
      p.series.push_back(p.box);
      break;
    }
    case PlotKind::errorbars:
      // Per series a vertical bar from its first to its second point, and its third as a marker.
      for (int s = 0; s < dt.nseries; ++s) {
        auto* l = new QLineSeries;
        for (int i = 0; i < std::min(dt.npoints, 2); ++i) l->append(xat(s, i), yat(s, i));
        d_->attach(*c, l);
        p.series.push_back(l);
      }
      break;
    default:
      for (int s = 0; s < dt.nseries; ++s) {
        QXYSeries* xy;
        if (kind == PlotKind::markers) xy = new QScatterSeries;
        else xy = new QLineSeries;
        if (kind == PlotKind::linemarkers) xy->setPointsVisible(true);
        for (int i = 0; i < dt.npoints; ++i) xy->append(xat(s, i), yat(s, i));
        d_->attach(*c, xy);
        p.series.push_back(xy);
      }
      break;
  }
  const int id = d_->next++;
  d_->plots[id] = p;
  return id;
}

void QtChartLibrary::setseriescolor(int plot, int i, unsigned rgb) {
  Impl::Plot* p = d_->plot(plot);
  if (!p) return;
  if (p->bars) {
    if (i >= 0 && i < p->bars->count()) p->bars->barSets()[i]->setColor(colour(rgb));
    return;
  }
  if (p->box) {
    if (i >= 0 && i < p->box->count()) p->box->boxSets()[i]->setBrush(colour(rgb));
    return;
  }
  if (i < 0 || static_cast<size_t>(i) >= p->series.size()) return;
  if (auto* xy = qobject_cast<QXYSeries*>(p->series[static_cast<size_t>(i)])) xy->setColor(colour(rgb));
}

void QtChartLibrary::setseriespattern(int plot, int i, int pattern) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || !p->bars || i < 0 || i >= p->bars->count()) return;
  QBarSet* b = p->bars->barSets()[i];
  QBrush br = b->brush();
  br.setStyle(brushof(pattern));
  if (br.color() == QColor()) br.setColor(b->color());
  b->setBrush(br);
}

void QtChartLibrary::setserieswidth(int plot, int i, int width) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || i < 0 || static_cast<size_t>(i) >= p->series.size()) return;
  if (auto* xy = qobject_cast<QXYSeries*>(p->series[static_cast<size_t>(i)])) {
    QPen pen = xy->pen();
    pen.setWidth(width);
    xy->setPen(pen);
  }
}

void QtChartLibrary::setseriesmarker(int plot, int i, int marker) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || i < 0 || static_cast<size_t>(i) >= p->series.size()) return;
  if (auto* sc = qobject_cast<QScatterSeries*>(p->series[static_cast<size_t>(i)])) {
    sc->setMarkerShape(marker % 2 ? QScatterSeries::MarkerShapeRectangle : QScatterSeries::MarkerShapeCircle);
    return;
  }
  if (auto* xy = qobject_cast<QXYSeries*>(p->series[static_cast<size_t>(i)])) {
    // Line styles 0-4: solid, dashed, dotted, dash-dot, dash-dot-dot.
    static constexpr Qt::PenStyle kStyles[] = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine, Qt::DashDotDotLine};
    QPen pen = xy->pen();
    pen.setStyle(kStyles[std::clamp(marker, 0, 4)]);
    xy->setPen(pen);
  }
}

void QtChartLibrary::setsmoothing(int plot, bool cubic) {
  Impl::Plot* p = d_->plot(plot);
  if (!p || (p->kind != PlotKind::line && p->kind != PlotKind::multiline && p->kind != PlotKind::linemarkers)) return;
  Impl::Chart* c = d_->chart(p->chart);
  for (QAbstractSeries*& s : p->series) {
    auto* xy = qobject_cast<QXYSeries*>(s);
    if (!xy || (qobject_cast<QSplineSeries*>(xy) != nullptr) == cubic) continue;
    QXYSeries* fresh = cubic ? static_cast<QXYSeries*>(new QSplineSeries) : new QLineSeries;
    fresh->append(xy->points());
    fresh->setPen(xy->pen());
    fresh->setPointsVisible(xy->pointsVisible());
    c->chart->removeSeries(xy);
    delete xy;
    d_->attach(*c, fresh);
    s = fresh;
  }
}

void QtChartLibrary::setbarwidth(int plot, double fraction) {
  Impl::Plot* p = d_->plot(plot);
  if (p && p->bars) p->bars->setBarWidth(fraction);
  if (p && p->box) p->box->setBoxWidth(fraction);
}

void QtChartLibrary::setaxisrange(int chart, ChartAxis a, double min, double max, double step) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  QAbstractAxis* ax = d_->axis(*c, a);
  if (auto* cat = qobject_cast<QCategoryAxis*>(ax)) {
    cat->setRange(min, max);
    return;
  }
  auto* v = qobject_cast<QValueAxis*>(ax);
  if (!v) return;
  v->setRange(min, max);
  if (step > 0 && max > min) v->setTickCount(std::clamp(static_cast<int>(std::lround((max - min) / step)) + 1, 2, 51));
}

void QtChartLibrary::setticklabels(int chart, ChartAxis a, const std::vector<std::string>& labels) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  auto* cat = new QCategoryAxis;
  cat->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
  // Label k (from 1) stands at the value k - 1.
  for (size_t k = 1; k < labels.size(); ++k) cat->append(QString::fromStdString(labels[k]), static_cast<double>(k - 1));
  if (labels.size() > 1) cat->setRange(-0.5, static_cast<double>(labels.size()) - 1.5);
  d_->replaceaxis(*c, a, cat);
}

void QtChartLibrary::setlabelformat(int chart, ChartAxis a, int decimals) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  if (auto* v = qobject_cast<QValueAxis*>(d_->axis(*c, a))) v->setLabelFormat(QString("%.%1f").arg(std::clamp(decimals, 0, 9)));
}

void QtChartLibrary::setcharttitle(int chart, const std::string& text) {
  if (Impl::Chart* c = d_->chart(chart)) c->chart->setTitle(QString::fromStdString(text));
}

void QtChartLibrary::setaxistitle(int chart, ChartAxis a, const std::string& text) {
  if (Impl::Chart* c = d_->chart(chart)) d_->axis(*c, a)->setTitleText(QString::fromStdString(text));
}

void QtChartLibrary::setfont(int chart, const std::string& face, int size, bool bold) {
  Impl::Chart* c = d_->chart(chart);
  if (!c) return;
  QFont f(QString::fromStdString(face), std::max(size, 1));
  f.setBold(bold);
  c->chart->setTitleFont(f);
  c->ax->setLabelsFont(f);
  c->ay->setLabelsFont(f);
}

void QtChartLibrary::setlegend(int chart, int plot, const std::vector<std::string>& texts, double x, double y) {
  Impl::Chart* c = d_->chart(chart);
  Impl::Plot* p = d_->plot(plot);
  if (!c || !p) return;
  if (p->bars) {
    const auto sets = p->bars->barSets();
    for (int i = 0; i < sets.size() && static_cast<size_t>(i) < texts.size(); ++i) sets[i]->setLabel(QString::fromStdString(texts[static_cast<size_t>(i)]));
  } else {
    for (size_t i = 0; i < p->series.size() && i < texts.size(); ++i) p->series[i]->setName(QString::fromStdString(texts[i]));
  }
  // Series without a text get no legend entry.
  for (QLegendMarker* m : c->chart->legend()->markers()) m->setVisible(!m->label().isEmpty());
  c->chart->legend()->setAlignment(x > 0.66 ? Qt::AlignRight : y > 0.66 ? Qt::AlignBottom : y < 0.33 ? Qt::AlignTop : Qt::AlignLeft);
  c->chart->legend()->show();
}

void QtChartLibrary::freelegend(int chart) {
  if (Impl::Chart* c = d_->chart(chart)) c->chart->legend()->hide();
}

void QtChartLibrary::redraw(int chart) {
  if (Impl::Chart* c = d_->chart(chart)) c->view->update();
}

bool QtChartLibrary::copypage(int page) {
  QWidget* w = pagewidget(page);
  if (!w || !QApplication::clipboard()) return false;
  QApplication::clipboard()->setPixmap(w->grab());
  return true;
}

bool QtChartLibrary::savepage(int page, const std::string& path, PageFormat format) {
  QWidget* w = pagewidget(page);
  if (!w) return false;
  const QString file = QString::fromStdString(path);
  if (format == PageFormat::png) return w->grab().save(file, "PNG");
  if (format == PageFormat::svg) {
    QSvgGenerator g;
    g.setFileName(file);
    g.setSize(w->size());
    g.setViewBox(QRect(QPoint(0, 0), w->size()));
    QPainter painter;
    if (!painter.begin(&g)) return false;
    w->render(&painter);
    return painter.end();
  }
  QPdfWriter pdf(file);
  pdf.setPageSize(QPageSize(w->size(), QPageSize::Point));
  pdf.setResolution(72);
  QPainter painter;
  if (!painter.begin(&pdf)) return false;
  w->render(&painter);
  return painter.end();
}

bool QtChartLibrary::printpage(int page) {
  QWidget* w = pagewidget(page);
  if (!w) return false;
  QPrinter printer;
  QPrintDialog dlg(&printer, w);
  if (dlg.exec() != QDialog::Accepted) return false;
  QPainter painter;
  if (!painter.begin(&printer)) return false;
  const QPixmap pm = w->grab();
  const QRect r = painter.viewport();
  const QSize s = pm.size().scaled(r.size(), Qt::KeepAspectRatio);
  painter.drawPixmap(QRect(r.topLeft(), s), pm);
  return painter.end();
}

}  // namespace wveq
