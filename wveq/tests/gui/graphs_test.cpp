// The graph layer offscreen: the model-graph command on a real fit of the two-level example with
// its dialog filled by object name, the curves drawn through the Qt Charts library on a page
// (screenshots and an SVG under build/screenshots), the level-1 dialog's refusal of a
// probability, and the pieces of the chart library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <fstream>
#include <set>

#include "../e2e/examples.h"
#include "../core/fixtures.h"
#include "../treebuild.h"
#include "wveq/app/chartqt.h"
#include "wveq/app/eqgraphdlg.h"
#include "wveq/app/graphcommands.h"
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
  // The curves through the chart library: one chart, one line per Z value, with its legend.
  ChartLibrary& lib = chartlibrary();
  const int page = lib.openpage("Graph", 10, 10, 640, 480);
  ASSERT_NE(page, 0);
  setfirstgraphpage(page);
  const int chart = lib.addchart(page, 0, 0, 1, 1);
  std::vector<double> xs, ys;
  for (int c = 0; c < curveset.ncurves; ++c)
    for (const CurvePoint& p : curveset.curves[static_cast<size_t>(c)]) {
      xs.push_back(p.x);
      ys.push_back(p.y);
    }
  const int set = lib.multidataset("curves", xs, ys, curveset.ncurves, curveset.npoints);
  const int plot = lib.addplot(chart, PlotKind::multiline, set);
  ASSERT_NE(plot, 0);
  for (int c = 0; c < curveset.ncurves; ++c) {
    lib.setseriescolor(plot, c, series.color[static_cast<size_t>(c)]);
    lib.setserieswidth(plot, c, 2);
  }
  lib.setaxisrange(chart, ChartAxis::x, curveset.dataxmin, curveset.dataxmax, 1);
  lib.setaxisrange(chart, ChartAxis::y, curveset.dataymin - 1, curveset.dataymax + 1, 1);
  lib.setcharttitle(chart, "Y and X by W");
  lib.setaxistitle(chart, ChartAxis::x, "X");
  lib.setaxistitle(chart, ChartAxis::y, "Y");
  lib.setlegend(chart, plot, {curveset.legendtext[0], curveset.legendtext[1], curveset.legendtext[2]}, 0.9, 0.5);
  double x0, x1, y0, y1;
  lib.datarange(set, x0, x1, y0, y1);
  EXPECT_EQ(x0, curveset.dataxmin);
  QWidget* w = static_cast<QtChartLibrary&>(lib).pagewidget(page);
  w->show();
  QApplication::processEvents();
  const QImage img = w->grab().toImage();
  img.save(shotpath("graph_model_page.png"));
  EXPECT_GT(colours(img), 8u);
  ASSERT_TRUE(lib.savepage(page, shotpath("graph_model_page.svg").toStdString(), PageFormat::svg));
  QFile svg(shotpath("graph_model_page.svg"));
  ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
  EXPECT_TRUE(svg.readAll().contains("Y and X by W"));
  // A page is open: the next graph command does nothing.
  EXPECT_FALSE(graphmodelcommand(nullptr));
  lib.closepage(page);
  EXPECT_FALSE(lib.pageexists(page));
  setfirstgraphpage(0);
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
  lib.setticklabels(a, ChartAxis::x, {"", "Ref", "Member"});
  const int box = lib.addplot(b, PlotKind::boxplot, lib.multidataset("x", {1, 1, 1, 1, 1, 2, 2, 2, 2, 2}, {1, 2, 3, 4, 9, 2, 3, 3, 4, 5}, 2, 5));
  EXPECT_NE(box, 0);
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

}  // namespace
