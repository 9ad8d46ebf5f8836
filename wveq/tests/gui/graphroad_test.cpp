// The road of one graph in the main window: an MDM file opened, a model built, saved and run by
// its console program with a graph file, the equation graph asked for through the graph command
// and its dialog, and the page saved as a PNG from its menu: the file is a chart. Under a real X
// display (VEQ_XSHOT names a file) the screen is also taken with "import" and must not be blank.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QImage>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <memory>
#include <set>

#include "../e2e/cmdmodels.h"
#include "../e2e/examples.h"
#include "wveq/app/appsetup.h"
#include "wveq/app/chartqt.h"
#include "wveq/app/graphcommands.h"
#include "wveq/app/graphpages.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/runwindow.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/app/settings.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

size_t colourcount(const QImage& img) {
  std::set<QRgb> seen;
  for (int y = 0; y < img.height(); y += 2)
    for (int x = 0; x < img.width(); x += 2) seen.insert(img.pixel(x, y));
  return seen.size();
}

class GraphRoad : public testing::Test {
 protected:
  void SetUp() override {
    setsettingsfile(QStringLiteral("wveq.ini"));
    setupfrontend(QStringLiteral(VEQ_BIN_DIR "/wveq"));
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
    installwindowrunner();
  }
  void TearDown() override {
    closegraphpages();
    setsavepageprompt(nullptr);
    w.reset();
    setrunner(nullptr);
    setmsgsink(nullptr);
    resetall();
    QFile::remove(QStringLiteral("wveq.ini"));
    setsettingsfile(QString());
  }
  std::unique_ptr<MainWindow> w;
  std::vector<std::string> msgs;
};

TEST_F(GraphRoad, ModelRunAndItsEquationGraphSavedAsPng) {
  w = std::make_unique<MainWindow>();
  w->resize(760, 520);
  w->show();
  const wveqtest::FamilyModel& f = wveqtest::familymodels()[0];
  wveqtest::buildexample(wveqtest::examples()[0]);
  paths.mdmpath = QDir::current().absoluteFilePath(QStringLiteral("demo.mdm")).toStdString();
  w->runcommand(cmdnewmodel, 1);
  ASSERT_TRUE(mdm.loaded);
  f.build();
  runsettings.makegraph = 1;
  runsettings.graphgammas = "grapheq.geq";
  paths.outputpath = "demo_graph.lis";
  const std::string cmd = QDir::current().absoluteFilePath(QStringLiteral("graph model.cmd")).toStdString();
  ASSERT_EQ(saveascmdfile([&] {
              paths.cmdpath = cmd;
              return 0;
            }),
            1);
  runanalysiscommand(w.get());
  ASSERT_TRUE(msgs.empty()) << msgs.front();
  ASSERT_TRUE(QFile::exists(QStringLiteral("grapheq.geq")));
  QApplication::processEvents();
  if (const char* d = std::getenv("VEQ_SCREENSHOTS_DOCS")) w->grab().save(QString::fromLatin1(d) + "/wveq_model.png");
  // The equation graph of X with three lines for W.
  QTimer::singleShot(0, [] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    d->findChild<QComboBox*>("ctl_167")->setCurrentIndex(1);
    d->findChild<QComboBox*>("ctl_196")->setCurrentIndex(1);
    d->findChild<QComboBox*>("ctl_175")->setCurrentIndex(1);
    d->findChild<QPushButton*>("ctl_135")->click();
  });
  w->runcommand(cmdgraphmodel);
  ASSERT_EQ(curveset.ncurves, 3) << (msgs.empty() ? "" : msgs.front());
  const int page = graphpagestate.graphpages[0];
  auto& lib = static_cast<QtChartLibrary&>(chartlibrary());
  QWidget* p = lib.pagewidget(page);
  ASSERT_NE(p, nullptr);
  ASSERT_TRUE(p->isVisible());
  EXPECT_EQ(p->windowTitle().toStdString(), "Graph for model in " + cmd);
  for (int i = 0; i < 20; ++i) QApplication::processEvents();
  // A second graph command while the page is open does nothing.
  w->runcommand(cmdgraphmodel);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
  // Saved from the page's menu.
  const QString png = QDir::current().absoluteFilePath(QStringLiteral("equation graph.png"));
  setsavepageprompt([png](QWidget*) { return png.toStdString(); });
  p->findChild<QAction*>("cmd_15")->trigger();
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  const QImage img(png);
  ASSERT_FALSE(img.isNull());
  EXPECT_EQ(img.size(), lib.pagesize(page));
  EXPECT_GT(colourcount(img), 20u);
  QDir().mkpath(QStringLiteral(VEQ_SCREENSHOTS));
  img.save(QStringLiteral(VEQ_SCREENSHOTS "/graph_road_saved.png"));
  if (const char* shot = std::getenv("VEQ_XSHOT")) {
    p->raise();
    p->activateWindow();
    for (int i = 0; i < 20; ++i) QApplication::processEvents();
    ASSERT_EQ(std::system((std::string("import -window root '") + shot + "'").c_str()), 0);
    EXPECT_GT(colourcount(QImage(QString::fromLatin1(shot))), 20u);
  }
}

}  // namespace
