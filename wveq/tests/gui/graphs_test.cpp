// The graph layer offscreen: the model-graph command on a real fit of the two-level example with
// its dialog filled by object name, the curves drawn through the Qt Charts library on a page
// (screenshots and an SVG under build/screenshots), the level-1 dialog's refusal of a
// probability, and the pieces of the chart library.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPrinter>
#include <QPushButton>
#include <QRadioButton>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <set>

#include "../e2e/examples.h"
#include "../core/fixtures.h"
#include "../treebuild.h"
#include "wveq/app/chartqt.h"
#include "wveq/app/eqpainter.h"
#include "wveq/app/outputfile.h"
#include "wveq/app/eqgraphdlg.h"
#include "wveq/app/graphcommands.h"
#include "wveq/app/graphpages.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

using namespace wveq;
using namespace wveqtest;

namespace {

QString shotpath(const QString& name) {
  QDir().mkpath(QStringLiteral(VEQ_SCREENSHOTS));
  return QStringLiteral(VEQ_SCREENSHOTS "/%1").arg(name);
}

// Distinct colours in a picture: a blank one has one or two.
size_t colours(const QImage& img) {
  std::set<QRgb> seen;
  for (int y = 0; y < img.height(); y += 3)
    for (int x = 0; x < img.width(); x += 3) seen.insert(img.pixel(x, y));
  return seen.size();
}

class Graphs : public Doc {
 protected:
  // Runs fn on the modal dialog that opens next.
  void ondialog(const std::function<void(QDialog*)>& fn) {
    QTimer::singleShot(0, [fn] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      fn(d);
    });
  }
};

int var(int level, const char* name) {
  return findvar(mdm.levels[static_cast<size_t>(level)].nvar, mdm.levels[static_cast<size_t>(level)].varnames, name);
}

// The two-level example fitted with its graph file, and its model in the front end.
void demofit() {
  const Example& e = examples()[0];
  buildexample(e);
  std::ifstream in(e.cmdfile);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  std::ofstream("g.veq") << text << "GRAPHGAMMAS:grapheq.geq\n";
  ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/veq2 -nowait demo.mdm g.veq"), 0);
  ASSERT_EQ(openmdm("demo.mdm"), 0);
  runsettings.graphgammas = "grapheq.geq";
  runsettings.mlf = 1;
  startmodel(var(0, "Y"));
  ModelTerm* t0 = addl1(0, 1);
  addpred(t0->sub[0], var(1, "W"), 2);
  ModelTerm* t1 = addl1(var(0, "X"), 1);
  addpred(t1->sub[0], var(1, "W"), 2);
  modelcounts = countmodel();
}

// The page of the graph command that is open now, shown and laid out.
QtChartLibrary& qtlib() { return static_cast<QtChartLibrary&>(chartlibrary()); }
QWidget* shownpage() {
  const int page = graphpagestate.graphpages[0] ? graphpagestate.graphpages[0] : graphpagestate.graphpages[6];
  QWidget* w = qtlib().pagewidget(page);
  if (w) {
    w->show();
    QApplication::processEvents();
  }
  return w;
}
int pageid() { return graphpagestate.graphpages[0] ? graphpagestate.graphpages[0] : graphpagestate.graphpages[6]; }

// Renders the saved PDF with pdftoppm when it is there: the picture is not blank.
void pdfnotblank(const QString& pdf) {
  if (std::system("command -v pdftoppm >/dev/null 2>&1") != 0) return;
  const std::string out = (pdf + ".ppm").toStdString();
  ASSERT_EQ(std::system(("pdftoppm -r 40 -singlefile -png '" + pdf.toStdString() + "' '" + out + "'").c_str()), 0);
  EXPECT_GT(colours(QImage(QString::fromStdString(out + ".png"))), 4u);
}

TEST_F(Graphs, ModelGraphFromTheDialogDrawnOnAPage) {
  demofit();
  ondialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Equation Graphing - Specification");
    auto* x = d->findChild<QComboBox*>("ctl_167");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->itemText(1), "X");
    x->setCurrentIndex(1);
    d->findChild<QComboBox*>("ctl_196")->setCurrentIndex(1);  // Z(1): W at level 2
    auto* values = d->findChild<QComboBox*>("ctl_175");
    ASSERT_EQ(values->count(), 4);
    values->setCurrentIndex(1);  // 25th/50th/75th percentiles
    d->grab().save(shotpath("dialog_eqgraph_2532.png"));
    d->findChild<QPushButton*>("ctl_135")->click();
  });
  ASSERT_TRUE(graphmodelcommand(nullptr)) << (msgs.empty() ? "" : msgs[0]);
  ASSERT_EQ(curveset.ncurves, 3);
  EXPECT_EQ(curveset.npoints, 2);
  // The command opened one page of one chart: three lines and their legend.
  ASSERT_TRUE(graphpageopen());
  QWidget* w = shownpage();
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(w->windowTitle().startsWith("Graph for model in "));
  EXPECT_EQ(w->size(), QSize(640, 480));
  const QImage img = w->grab().toImage();
  img.save(shotpath("graph_page_model.png"));
  EXPECT_GT(colours(img), 8u);
  // Saved as SVG (with its texts), PNG and PDF.
  setsavepageprompt([](QWidget*) { return shotpath("graph_page_model.svg").toStdString(); });
  QFile::remove(shotpath("graph_page_model.svg"));
  auto* saveas = w->findChild<QAction*>("cmd_15");
  ASSERT_NE(saveas, nullptr);
  EXPECT_EQ(saveas->text(), "Save As &Metafile");
  saveas->trigger();
  QApplication::processEvents();
  QFile svg(shotpath("graph_page_model.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  const QByteArray text = svg.readAll();
  for (const char* t : {">X<", ">Y<", "W = "}) EXPECT_TRUE(text.contains(t)) << t;
  ASSERT_TRUE(savegraphpage(pageid(), shotpath("graph_page_model.pdf").toStdString()));
  pdfnotblank(shotpath("graph_page_model.pdf"));
  ASSERT_TRUE(savegraphpage(pageid(), "saved.png"));
  EXPECT_GT(colours(QImage("saved.png")), 8u);
  // Printed on a PDF printer.
  QPrinter printer(QPrinter::HighResolution);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName("printed.pdf");
  EXPECT_TRUE(qtlib().printpageon(pageid(), printer));
  EXPECT_GT(QFile("printed.pdf").size(), 1000);
  // Copy Graph puts the chart on the clipboard.
  QApplication::clipboard()->clear();
  w->findChild<QAction*>("cmd_50")->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(QApplication::clipboard()->image().isNull());
  // Graph Settings opens the dialog again; its OK redraws the page: two lines for W.
  bool again = false;
  std::function<void()> poll;
  poll = [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (!d) {
      QTimer::singleShot(10, poll);
      return;
    }
    again = true;
    d->findChild<QComboBox*>("ctl_175")->setCurrentIndex(0);  // 25th and 75th percentiles
    d->findChild<QPushButton*>("ctl_135")->click();
  };
  QTimer::singleShot(10, poll);
  w->findChild<QAction*>("cmd_450")->trigger();
  for (int i = 0; i < 50 && !again; ++i) QApplication::processEvents(QEventLoop::AllEvents, 20);
  QApplication::processEvents();
  EXPECT_TRUE(again);
  EXPECT_EQ(curveset.ncurves, 2);
  EXPECT_EQ(graphpagestate.slottable[0].slotcurves, 2);
  // A page is open: the next graph command does nothing.
  EXPECT_FALSE(graphmodelcommand(nullptr));
  // Closing the page by its window releases the graph state; the command works again.
  w->close();
  QApplication::processEvents();
  EXPECT_FALSE(graphpageopen());
  EXPECT_EQ(curveset.ncurves, 0);
  EXPECT_EQ(graphspec.graphkind, kGraphNone);
}

TEST_F(Graphs, LevelOneDialogRefusesAProbabilityAndKeepsOpen) {
  demofit();
  bool refused = false;
  ondialog([&](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Level-1 equation Graphing");
    d->findChild<QComboBox*>("ctl_167")->setCurrentIndex(1);
    auto* groups = d->findChild<QComboBox*>("ctl_170");
    EXPECT_TRUE(groups->itemText(2).endsWith(" (n = 160)"));
    groups->setCurrentIndex(1);
    d->findChild<QLineEdit*>("ctl_177")->setText("1.5");
    d->findChild<QPushButton*>("ctl_135")->click();
    refused = d->isVisible();
    d->findChild<QLineEdit*>("ctl_177")->setText("0.1");
    d->grab().save(shotpath("dialog_eqgraph_2577.png"));
    d->findChild<QPushButton*>("ctl_135")->click();
  });
  ASSERT_TRUE(graphlevel1command(nullptr));
  EXPECT_TRUE(refused);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0], "The selection probability must between 0 and 1!");
  EXPECT_EQ(graphspec.selprob, 0.1);
  EXPECT_EQ(curveset.ncurves, 16);  // a tenth of 160 units
  for (const auto& c : curveset.curves) EXPECT_EQ(c.size(), 2u);
}

TEST_F(Graphs, ChartLibraryPlotsAxesAndPageCommands) {
  QtChartLibrary lib;
  const int page = lib.openpage("Kinds", 0, 0, 800, 600);
  const int a = lib.addchart(page, 0, 0, 0.5, 0.5), b = lib.addchart(page, 0.5, 0, 1, 0.5);
  const int c = lib.addchart(page, 0, 0.5, 0.5, 1), e = lib.addchart(page, 0.5, 0.5, 1, 1);
  ASSERT_TRUE(lib.chartexists(a) && lib.chartexists(e));
  EXPECT_EQ(lib.dataset("bad", {1, 2}, {1}), 0);
  const int bars = lib.addplot(a, PlotKind::bars, lib.multidataset("b", {0, 1}, {1, 2, 3, 4}, 2, 2));
  lib.setseriescolor(bars, 0, 0xFF0000);
  lib.setseriespattern(bars, 1, 5);
  lib.setaxisrange(a, ChartAxis::x, -1, 2, 1);
  lib.setaxisrange(a, ChartAxis::y, 0, 5, 1.25);
  lib.setticklabels(a, ChartAxis::x, {"", "Ref", "Member"});
  const int box = lib.addplot(b, PlotKind::boxplot, lib.multidataset("x", {1, 1, 1, 1, 1, 2, 2, 2, 2, 2}, {1, 2, 3, 4, 9, 2, 3, 3, 4, 5}, 2, 5));
  EXPECT_NE(box, 0);
  lib.setaxisrange(b, ChartAxis::x, 0, 3, 3);
  lib.setaxisrange(b, ChartAxis::y, 0, 10, 2.5);
  const int ci = lib.addplot(c, PlotKind::errorbars, lib.multidataset("ci", {1, 1, 1, 2, 2, 2}, {3, 1, 2, 4, 2, 3}, 2, 3));
  EXPECT_NE(ci, 0);
  const int line = lib.addplot(e, PlotKind::line, lib.dataset("l", {0, 1, 2, 3}, {0, 1, 4, 9}));
  lib.setsmoothing(line, true);
  lib.setseriesmarker(line, 0, 1);
  lib.setlabelformat(e, ChartAxis::y, 2);
  lib.setaxisrange(e, ChartAxis::y, 0, 10, 2);
  lib.setfont(e, "DejaVu Sans", 9, true);
  lib.redraw(e);
  lib.destroychart(c);
  EXPECT_FALSE(lib.chartexists(c));
  EXPECT_EQ(lib.addplot(c, PlotKind::line, lib.dataset("l", {0}, {0})), 0);
  QWidget* w = lib.pagewidget(page);
  w->show();
  QApplication::processEvents();
  EXPECT_TRUE(lib.savepage(page, shotpath("graph_kinds.png").toStdString(), PageFormat::png));
  EXPECT_TRUE(lib.savepage(page, "kinds.pdf", PageFormat::pdf));
  EXPECT_GT(QFile("kinds.pdf").size(), 100);
  EXPECT_GT(colours(QImage(shotpath("graph_kinds.png"))), 8u);
}

// A graph page or an equation picture that cannot be written is reported, keeps the previous file
// of that name, and never puts a plain file in the place of a device.
TEST_F(Graphs, PicturesThatCannotBeWrittenAreReported) {
  QtChartLibrary lib;
  const int page = lib.openpage("Saved", 0, 0, 400, 300);
  const int chart = lib.addchart(page, 0, 0, 1, 1);
  lib.addplot(chart, PlotKind::line, lib.dataset("l", {0, 1, 2}, {0, 1, 4}));
  DrawList eq;
  eq.width = 200;
  eq.height = 100;
  {
    QFile kept(QStringLiteral("kept.svg"));
    ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
    kept.write("previous");
  }
  struct Case {
    const char* path;
    bool written;
  };
  for (const Case& c : {Case{"/dev/full", false}, Case{"/dev/null", true}, Case{"no such folder/g.svg", false},
                        Case{"page.svg", true}}) {
    for (PageFormat f : {PageFormat::png, PageFormat::svg, PageFormat::pdf})
      EXPECT_EQ(lib.savepage(page, c.path, f), c.written) << c.path << " " << static_cast<int>(f);
    EXPECT_EQ(writesvg(QString::fromLatin1(c.path), eq, QStringLiteral("LEVEL 1 MODEL")), c.written) << c.path;
  }
  EXPECT_TRUE(QFileInfo(QStringLiteral("/dev/full")).exists() && !QFileInfo(QStringLiteral("/dev/full")).isFile());
  // A picture whose drawing fails leaves the file it was to replace as it was.
  EXPECT_FALSE(writeoutput(QStringLiteral("kept.svg"), [](QIODevice& out) {
    out.write("half");
    return false;
  }));
  QFile kept(QStringLiteral("kept.svg"));
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), QByteArray("previous"));
}

}  // namespace

namespace {

// The dialog of a kind filled in as the user would: the request and its curves.
void dialogfills(int kind, const std::function<void()>& fill) {
  setgraphdialogopener(kind, [fill](QWidget*) {
    fill();
    return true;
  });
}

QImage pageshot(const QString& name) {
  QWidget* w = shownpage();
  if (!w) return {};
  const QImage img = w->grab().toImage();
  img.save(shotpath(name));
  return img;
}

void closepage() {
  if (QWidget* w = shownpage()) w->close();
  QApplication::processEvents();
}

TEST_F(Graphs, EachPageKindOffscreen) {
  demofit();
  const int X = var(0, "X") - 1, Y = var(0, "Y") - 1;
  // Level-1 equations of the first ten groups coloured by the halves of W.
  ondialog([](QDialog* d) {
    d->findChild<QComboBox*>("ctl_167")->setCurrentIndex(1);
    d->findChild<QComboBox*>("ctl_380")->setCurrentIndex(1);
    d->findChild<QComboBox*>("ctl_383")->setCurrentIndex(1);
    d->findChild<QPushButton*>("ctl_135")->click();
  });
  ASSERT_TRUE(graphlevel1command(nullptr));
  EXPECT_EQ(curveset.ncurves, 10);
  EXPECT_GT(colours(pageshot("graph_page_level1.png")), 8u);
  closepage();
  // X-Y data, eight units a page with the header strip, paged.
  dialogfills(kGraphData2, [=] {
    graphspec.xlevel = graphspec.z1level = 0;
    graphspec.xvar = X;
    graphspec.z1var = Y;
    graphspec.z2level = 1;
    graphspec.z2var = 0;
    graphspec.z2range = kZHalves;
    graphspec.plottype = kPlotScatter;
    graphspec.pagination = kEightPerPage;
    graphspec.xrange = kAllGroups;
    datacurves();
  });
  ASSERT_TRUE(graphdatalinescommand(nullptr)) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_EQ(curveset.lastpage, 19);
  QWidget* w = shownpage();
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->width(), 480);
  EXPECT_TRUE(w->windowTitle().startsWith("Graph for data in "));
  EXPECT_GT(colours(pageshot("graph_page_eight.png")), 8u);
  auto* forward = w->findChild<QPushButton*>("cmd_473");
  auto* back = w->findChild<QPushButton*>("cmd_472");
  ASSERT_TRUE(forward && back);
  EXPECT_FALSE(back->isEnabled());
  forward->click();
  QApplication::processEvents();
  EXPECT_EQ(graphpagestate.curpage, 1);
  EXPECT_TRUE(back->isEnabled());
  pageshot("graph_page_eight_2.png");
  closepage();
  // Box plots of Y for the first ten units on one chart.
  dialogfills(kGraphBox2, [=] {
    graphspec.xlevel = 0;
    graphspec.xvar = Y;
    graphspec.xrange = kFirstTen;
    graphspec.pagination = kAllOnOne;
    datacurves();
  });
  ASSERT_TRUE(graphdataboxescommand(nullptr));
  EXPECT_EQ(curveset.ncurves, 10);
  EXPECT_GT(colours(pageshot("graph_page_box.png")), 8u);
  closepage();
  // The intervals of the slope of X, one unit a page.
  dialogfills(kGraphCi, [] {
    graphspec.xlevel = 0;
    graphspec.xvar = 1;
    graphspec.xrange = kFirstTen;
    graphspec.pagination = kOnePerPage;
    cicurves();
  });
  ASSERT_TRUE(graphintervalscommand(nullptr));
  EXPECT_EQ(curveset.lastpage, 9);
  EXPECT_GT(colours(pageshot("graph_page_ci_one.png")), 4u);
  closepage();
  // All intervals on one chart, sorted.
  dialogfills(kGraphCi, [] {
    graphspec.xlevel = 0;
    graphspec.xvar = 1;
    graphspec.xrange = kAllGroups;
    graphspec.sortmedian = 1;
    cicurves();
  });
  ASSERT_TRUE(graphintervalscommand(nullptr));
  EXPECT_GT(colours(pageshot("graph_page_ci.png")), 4u);
  closepage();
  for (int k : {kGraphData2, kGraphBox2, kGraphCi}) setgraphdialogopener(k, nullptr);
}

}  // namespace

namespace {

// The charts of the shown page in reading order (the header strip of an eight-chart page first).
std::vector<QChartView*> chartviews() {
  QWidget* w = shownpage();
  std::vector<QChartView*> v;
  if (!w) return v;
  for (QChartView* c : w->findChildren<QChartView*>()) v.push_back(c);
  std::sort(v.begin(), v.end(), [](QChartView* a, QChartView* b) {
    return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
  });
  return v;
}

QValueAxis* valueaxis(QChart* c, Qt::Orientation o) {
  const auto axes = c->axes(o);
  return axes.isEmpty() ? nullptr : qobject_cast<QValueAxis*>(axes[0]);
}

// Every point of the chart's series drawn inside its plot area, with room for its marker.
void pointsinside(QChart* c, const char* what) {
  const QRectF area = c->plotArea();
  for (QAbstractSeries* s : c->series()) {
    auto* xy = qobject_cast<QXYSeries*>(s);
    if (!xy) continue;
    const double r = qobject_cast<QScatterSeries*>(xy) || xy->pointsVisible() ? xy->markerSize() / 2 : 1.0;
    for (const QPointF& p : xy->points()) {
      const QPointF at = c->mapToPosition(p, xy);
      EXPECT_TRUE(area.adjusted(r, r, -r, -r).contains(at)) << what << ": (" << p.x() << ", " << p.y() << ") at " << at.x()
                                                            << "," << at.y();
    }
  }
}

// Residuals against predicted values of the first ten units, eight a page: the rows of one height,
// the axis titles whole, the points off the frame; the second page shows its two units and six
// empty charts without the first page's axes.
TEST_F(Graphs, EightChartPagesOfResidualsShowWhatThePageHolds) {
  demofit();
  ondialog([](QDialog* d) {
    auto* y = d->findChild<QComboBox*>("ctl_172");
    ASSERT_NE(y, nullptr);
    EXPECT_EQ(y->currentText(), "Level-1 residual");  // what the graph draws, not the outcome
    EXPECT_FALSE(y->isEnabled());
    d->findChild<QRadioButton*>("ctl_225")->setChecked(true);  // scatter plot
    d->findChild<QRadioButton*>("ctl_261")->setChecked(true);  // 1 graph/group, multiple/page
    d->grab().save(shotpath("dialog_residpred_2588.png"));
    d->findChild<QPushButton*>("ctl_135")->click();
  });
  ASSERT_TRUE(graphresidpredcommand(nullptr)) << (msgs.empty() ? "" : msgs[0]);
  ASSERT_EQ(curveset.ncurves, 10);
  ASSERT_EQ(curveset.lastpage, 1);
  pageshot("graph_page_residpred_eight.png");
  std::vector<QChartView*> v = chartviews();
  ASSERT_EQ(v.size(), 9u);
  const int h = v[1]->height();
  for (size_t i = 1; i < v.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(v[i]->height(), h, 1);
    QChart* c = v[i]->chart();
    QValueAxis* ay = valueaxis(c, Qt::Vertical);
    ASSERT_NE(ay, nullptr);
    EXPECT_EQ(ay->titleText(), "Level-1 Residual");
    EXPECT_LE(QFontMetrics(ay->titleFont()).horizontalAdvance(ay->titleText()), c->plotArea().height());
    pointsinside(c, "page 1");
  }
  auto* forward = shownpage()->findChild<QPushButton*>("cmd_473");
  ASSERT_NE(forward, nullptr);
  forward->click();
  QApplication::processEvents();
  const QImage second = pageshot("graph_page_residpred_eight_2.png");
  v = chartviews();
  ASSERT_EQ(v.size(), 9u);
  for (size_t i = 1; i < v.size(); ++i) {
    SCOPED_TRACE(i);
    QChart* c = v[i]->chart();
    const bool unit = i <= 2;
    EXPECT_EQ(c->title().startsWith("Lev-id"), unit);
    EXPECT_EQ(valueaxis(c, Qt::Vertical)->isVisible(), unit);
    EXPECT_EQ(valueaxis(c, Qt::Horizontal)->isVisible(), unit);
    // An empty chart is blank.
    if (!unit) EXPECT_LE(colours(v[i]->grab().toImage()), 2u);
  }
  // Back on the first page every chart has its axes again.
  auto* back = shownpage()->findChild<QPushButton*>("cmd_472");
  ASSERT_NE(back, nullptr);
  back->click();
  QApplication::processEvents();
  v = chartviews();
  for (size_t i = 1; i < v.size(); ++i) {
    EXPECT_TRUE(valueaxis(v[i]->chart(), Qt::Vertical)->isVisible()) << i;
    EXPECT_EQ(valueaxis(v[i]->chart(), Qt::Vertical)->titleText(), "Level-1 Residual") << i;
  }
  closepage();
}

// Box plots and intervals number their groups 1, 2, ... and say what they are; the level-1 lines
// stay inside their plot.
TEST_F(Graphs, GroupsAreNumberedAndLinesStayInside) {
  demofit();
  const int Y = var(0, "Y") - 1;
  dialogfills(kGraphBox2, [=] {
    graphspec.xlevel = 0;
    graphspec.xvar = Y;
    graphspec.xrange = kFirstTen;
    graphspec.pagination = kAllOnOne;
    datacurves();
  });
  ASSERT_TRUE(graphdataboxescommand(nullptr));
  pageshot("graph_page_box_numbered.png");
  std::vector<QChartView*> v = chartviews();
  ASSERT_EQ(v.size(), 1u);
  QValueAxis* ax = valueaxis(v[0]->chart(), Qt::Horizontal);
  ASSERT_NE(ax, nullptr);
  EXPECT_EQ(ax->labelFormat(), "%.0f");
  EXPECT_EQ(ax->titleText(), "Level-2 units");
  pointsinside(v[0]->chart(), "boxes");
  closepage();
  dialogfills(kGraphCi, [] {
    graphspec.xlevel = 0;
    graphspec.xvar = 1;
    graphspec.xrange = kFirstTen;
    graphspec.pagination = kAllOnOne;
    cicurves();
  });
  ASSERT_TRUE(graphintervalscommand(nullptr));
  pageshot("graph_page_ci_numbered.png");
  v = chartviews();
  ASSERT_EQ(v.size(), 1u);
  ax = valueaxis(v[0]->chart(), Qt::Horizontal);
  ASSERT_NE(ax, nullptr);
  EXPECT_EQ(ax->labelFormat(), "%.0f");
  EXPECT_EQ(ax->titleText(), "Level-2 units");
  EXPECT_EQ(std::fmod(ax->tickInterval() * (1 + 1e-6), 1.0) < 1e-3, true) << ax->tickInterval();
  pointsinside(v[0]->chart(), "intervals");
  closepage();
  for (int k : {kGraphBox2, kGraphCi}) setgraphdialogopener(k, nullptr);
  // The EB lines of the first ten groups.
  ondialog([](QDialog* d) {
    d->findChild<QComboBox*>("ctl_167")->setCurrentIndex(1);
    d->findChild<QPushButton*>("ctl_135")->click();
  });
  ASSERT_TRUE(graphlevel1command(nullptr));
  pageshot("graph_page_level1_inside.png");
  v = chartviews();
  ASSERT_EQ(v.size(), 1u);
  pointsinside(v[0]->chart(), "level-1 lines");
  closepage();
}

// A line plot of the data joins each unit's points from left to right.
TEST_F(Graphs, DataLinesJoinThePointsInTheOrderOfX) {
  demofit();
  const int X = var(0, "X") - 1, Y = var(0, "Y") - 1;
  dialogfills(kGraphData2, [=] {
    graphspec.xlevel = graphspec.z1level = 0;
    graphspec.xvar = X;
    graphspec.z1var = Y;
    graphspec.plottype = kPlotLine;
    graphspec.pagination = kAllOnOne;
    graphspec.xrange = kFirstTen;
    datacurves();
  });
  ASSERT_TRUE(graphdatalinescommand(nullptr)) << (msgs.empty() ? "" : msgs[0]);
  pageshot("graph_page_datalines.png");
  std::vector<QChartView*> v = chartviews();
  ASSERT_EQ(v.size(), 1u);
  int lines = 0;
  for (QAbstractSeries* s : v[0]->chart()->series())
    if (auto* l = qobject_cast<QLineSeries*>(s); l && l->count() > 2) {
      ++lines;
      const QList<QPointF> p = l->points();
      for (int i = 1; i < p.size(); ++i) EXPECT_LE(p[i - 1].x(), p[i].x()) << "series " << lines << " point " << i;
    }
  EXPECT_EQ(lines, 10);
  closepage();
  setgraphdialogopener(kGraphData2, nullptr);
}

}  // namespace
