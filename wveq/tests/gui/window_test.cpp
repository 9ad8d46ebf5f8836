// The main window offscreen: its menu, the start-up file, every family's MDM file open, the MDM
// INFORMATION dialog, the preferences and their store. Screenshots go to build/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <memory>

#include "../e2e/examples.h"
#include "fixture.h"
#include "wveq/app/appsetup.h"
#include "wveq/app/dialogs.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/settings.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/mdmheader.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

using wveqtest::screenshot;

class Window : public wveqtest::WindowTest {
 protected:
  void SetUp() override { openwindow(630, 470); }
  // Runs the modal dialog that command id opens: fn gets it once it is shown, then it closes.
  void withdialog(int id, const std::function<void(QDialog*)>& fn) {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      seen = true;
      fn(d);
      if (d->isVisible()) d->done(0);
    });
    w->runcommand(id);
    EXPECT_TRUE(seen);
  }
};

TEST_F(Window, EmptyWindowHasEveryMenuItemAndTheStartState) {
  EXPECT_EQ(w->windowTitle(), "VEQ for Windows");
  // Placed in the work area as the start-up rule says (the offscreen screen is 800 x 600).
  MainWindow fresh;
  const QRect area = fresh.screen()->availableGeometry();
  const WinRect want = mainwindowrect(area.left(), area.top(), area.right() + 1, area.bottom() + 1);
  EXPECT_EQ(fresh.geometry(), QRect(want.x, want.y, want.w, want.h));
  EXPECT_EQ(fresh.geometry(), QRect(10, 10, 630, 470));
  for (const MenuEntry& e : menutable())
    if (e.command != 0) {
      ASSERT_NE(w->action(e.command), nullptr) << e.text;
      if (e.command > 0) EXPECT_EQ(w->action(e.command)->text().toStdString(), e.text);
    }
  for (int grayed : std::initializer_list<int>{cmdeditcmd, cmdsave, cmdsaveas, cmdsaveemf, cmdmdmstats, cmdrun, cmdbasic, cmdexplore3,
                     static_cast<int>(menuothersettings)})
    EXPECT_FALSE(w->action(grayed)->isEnabled()) << grayed;
  EXPECT_TRUE(w->action(cmdnewmodel)->isEnabled());
  EXPECT_TRUE(w->levelbuttons().isEmpty());
  screenshot(w.get(), QStringLiteral("empty_window"));
}

TEST_F(Window, EveryFamilyOpensFromTheCommandLineWithItsLevelsAndNames) {
  for (const wveqtest::Example& e : wveqtest::examples()) {
    SCOPED_TRACE(e.name);
    wveqtest::buildexample(e);
    const QString file = QDir::current().absoluteFilePath(QStringLiteral("%1.mdm").arg(QString::fromLatin1(e.name)));
    if (e.type == kVeqzuk) {
      // Not taken from the command line: opened as the menu's file dialog does.
      paths.mdmpath = file.toStdString();
      w->runcommand(cmdnewmodel, 1);
    } else {
      w->startfile(QStringLiteral("  \"%1\"").arg(file));
    }
    ASSERT_TRUE(mdm.loaded) << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(mtype.modeltype, e.type);
    EXPECT_EQ(w->windowTitle().toStdString(),
              std::string("WVEQ: ") + e.program + " MDM File: " + e.name + ".mdm   ");
    const auto captions = levelcaptions(e.type);
    ASSERT_EQ(w->levelbuttons().size(), static_cast<int>(captions.size()));
    EXPECT_EQ(w->levelbuttons()[0]->text().toStdString(), ">> Level-1 <<");
    EXPECT_EQ(w->levelbuttons()[1]->text().toStdString(), " " + captions[1] + " ");
    EXPECT_EQ(w->shownlevel(), 0);
    // The list begins with the intercept, which a model may take back.
    QStringList want;
    for (int i = 0; i <= mdm.levels[0].nvar; ++i) want << QString::fromStdString(mdm.levels[0].name(i));
    EXPECT_EQ(w->labels()->names(), want);
    EXPECT_TRUE(w->action(cmdmdmstats)->isEnabled());
    EXPECT_EQ(w->action(cmdgraphlines)->isEnabled(), e.type == kVeq2 || e.type == kVeq3);
    EXPECT_EQ(w->action(cmdexplore3)->isEnabled(), e.type == kVeq3);
    w->repaint();
    screenshot(w.get(), QStringLiteral("family_%1_%2").arg(e.type).arg(QString::fromLatin1(e.program)));
    withdialog(cmdmdmstats, [&](QDialog* d) {
      EXPECT_EQ(d->windowTitle(), mdminfotitle(e.type));
      EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("ctl_169"))->text().toInt(), mdm.levels[0].nvar);
      EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("ctl_166"))->text().toInt(), mdm.levels[0].nunits);
      EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("ctl_171"))->text().toInt(), mdm.levels[1].nunits);
      EXPECT_EQ(d->findChild<QLineEdit*>(QStringLiteral("ctl_120"))->text(), QStringLiteral("7.01"));
      EXPECT_TRUE(d->findChild<QRadioButton*>(QStringLiteral("ctl_179"))->isChecked());
      if (e.type == kZuk3) EXPECT_TRUE(d->findChild<QRadioButton*>(QStringLiteral("ctl_185"))->isChecked());
      screenshot(d, QStringLiteral("mdminfo_%1_%2").arg(e.type).arg(QString::fromLatin1(e.program)));
    });
  }
}

TEST_F(Window, LevelButtonsNeedAnOutcomeAndStartFilesAreClassified) {
  wveqtest::buildexample(wveqtest::examples()[0]);
  // A command file in lower case and a VEQZUK file are not taken from the command line.
  QFile f(QStringLiteral("lower.veq"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#wveq cmd file for veq2\r\n");
  f.close();
  w->startfile(QStringLiteral("lower.veq"));
  EXPECT_TRUE(paths.cmdpath.empty());
  wveqtest::buildexample(wveqtest::examples()[7]);
  w->startfile(QStringLiteral("rowcol.mdm"));
  EXPECT_FALSE(mdm.loaded);
  w->startfile(QStringLiteral("demo.mdm"));
  ASSERT_TRUE(mdm.loaded);
  w->runcommand(cmdlevel1 + 1);
  EXPECT_EQ(msgs, (std::vector<std::string>{"Level-1 outcome must be chosen first!"}));
  EXPECT_EQ(w->shownlevel(), 0);
}

// A command file that asks for a graph file enables the model's graphs; a new model on another MDM
// file has none to draw, and the menu shows them greyed (the command, sent all the same, greys them
// again and opens nothing).
TEST_F(Window, TheModelGraphsAreGreyedWithoutAModel) {
  wveqtest::buildexample(wveqtest::examples()[0]);
  QFile f(QStringLiteral("graph.veq"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#WVEQ CMD FILE FOR demo.mdm\r\nlevel1:Y=INTRCPT1+X+RANDOM\r\nlevel2:INTRCPT1=INTRCPT2+random/\r\n"
          "level2:X=INTRCPT2/\r\ngraphgammas:grapheq.geq\r\n");
  f.close();
  paths.cmdpath = "graph.veq";
  w->runcommand(cmdopencmd, 1);
  ASSERT_TRUE(mdm.loaded) << (msgs.empty() ? "" : msgs.back());
  const int graphs[] = {cmdgraphmodel, cmdgraphcoefs, cmdgraphresidbox, cmdgraphresidpred, cmdgraphci};
  for (int c : graphs) EXPECT_TRUE(w->action(c)->isEnabled()) << c;
  w->startfile(QStringLiteral("demo.mdm"));
  ASSERT_TRUE(mdm.loaded);
  for (int c : graphs) EXPECT_FALSE(w->action(c)->isEnabled()) << c;
  EXPECT_TRUE(w->action(cmdgraphlines)->isEnabled());
  menustate.enable(cmdgraphmodel, true);
  w->runcommand(cmdgraphmodel);
  EXPECT_FALSE(w->action(cmdgraphmodel)->isEnabled());
  EXPECT_TRUE(msgs.empty()) << msgs.front();
}

// A command file refused half-way takes its MDM file and model with it: the window is left as at
// the start, not with the buttons of the file that was open before.
TEST_F(Window, ARefusedCommandFileLeavesTheStartState) {
  wveqtest::buildexample(wveqtest::examples()[0]);
  w->startfile(QStringLiteral("demo.mdm"));
  ASSERT_TRUE(mdm.loaded);
  ASSERT_FALSE(w->levelbuttons().isEmpty());
  QFile f(QStringLiteral("bad.veq"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#WVEQ CMD FILE FOR demo.mdm\r\nLEVEL1:Y=INTRCPT1+NOSUCH+RANDOM\r\n");
  f.close();
  paths.cmdpath = "bad.veq";
  w->runcommand(cmdopencmd, 1);
  ASSERT_FALSE(msgs.empty());
  EXPECT_EQ(msgs[0].rfind("Problem at line 2 in the command file", 0), 0u) << msgs[0];
  EXPECT_FALSE(mdm.loaded);
  EXPECT_TRUE(w->levelbuttons().isEmpty());
  EXPECT_EQ(w->windowTitle(), "VEQ for Windows");
}

// The help file and the manual are opened by the desktop's viewer; without them the message
// names the file and its folder (no viewer is started).
TEST_F(Window, HelpAndManualWithoutTheirFilesSaySo) {
  const QString dir = QFileInfo(QString::fromStdString(paths.helppath)).path();
  ASSERT_FALSE(QFileInfo::exists(QString::fromStdString(paths.helppath)));
  w->runcommand(cmdhelp);
  w->runcommand(cmdhelpsearch);
  w->runcommand(cmdhelponhelp);
  const std::string help = "Unable to open wveq.chm in\n     " + dir.toStdString();
  EXPECT_EQ(msgs, (std::vector<std::string>{help, help}));
}

// The temporary command file is in a folder of the run's own, closed to other users.
TEST_F(Window, TheTemporaryCommandFileIsInAPrivateFolder) {
  const QFileInfo file(QString::fromStdString(paths.tempcmdpath));
  EXPECT_EQ(file.fileName(), "wveqtemp.veq");
  const QFileInfo dir(file.absolutePath());
  ASSERT_TRUE(dir.isDir());
  EXPECT_NE(dir.absoluteFilePath(), QFileInfo(QDir::tempPath()).absoluteFilePath());
  EXPECT_EQ(dir.permissions() & (QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup | QFileDevice::ReadOther |
                                 QFileDevice::WriteOther | QFileDevice::ExeOther),
            QFileDevice::Permissions());
}

TEST_F(Window, PreferencesAreStoredAndReadBack) {
  // Defaults from an empty store.
  auto s = opensettings();
  loadsettings(*s);
  EXPECT_EQ(gui.datpref, 6);
  EXPECT_EQ(gui.htmloutput, 1);
  EXPECT_EQ(gui.dogamgraph, 1);
  EXPECT_EQ(gui.bgcolor, 0xFFFFFFu);
  withdialog(cmdpreferences, [&](QDialog* d) {
    screenshot(d, QStringLiteral("preferences"));
    d->findChild<QRadioButton*>(QStringLiteral("ctl_1403"))->setChecked(true);
    d->findChild<QRadioButton*>(QStringLiteral("ctl_506"))->setChecked(true);
    d->findChild<QCheckBox*>(QStringLiteral("ctl_476"))->setChecked(true);
    d->reject();  // ignored: only OK closes it
    EXPECT_TRUE(d->isVisible());
    d->findChild<QPushButton*>(QStringLiteral("ctl_135"))->click();
  });
  gui = GuiSettings{};
  auto again = opensettings();
  loadsettings(*again);
  EXPECT_EQ(gui.datpref, 8);
  EXPECT_EQ(gui.htmloutput, 0);
  EXPECT_EQ(gui.htmlinword, 0);
  EXPECT_EQ(gui.uselevsubs, 1);
  EXPECT_EQ(gui.showmixed, 0);
  // Every value round trips, the work folder too.
  gui.fgcolor = 0x123456;
  gui.bgcolor = 0x00FF00;
  gui.isgraphbw = 1;
  gui.dogamgraph = 0;
  paths.workdir = "/data/work";
  savesettings(*again);
  saveworkdir(*again);
  const GuiSettings saved = gui;
  gui = GuiSettings{};
  auto third = opensettings();
  loadsettings(*third);
  for (const char* n : kGuiValueNames) EXPECT_EQ(*guivalue(gui, n), *guivalue(const_cast<GuiSettings&>(saved), n)) << n;
  EXPECT_EQ(gui.last_workdir, "/data/work");
  // Coloured dialogs with colours other than black on white.
  withdialog(cmdabout, [&](QDialog* d) {
    EXPECT_EQ(colourvalue(d->palette().color(QPalette::Window)), 0x00FF00u);
    screenshot(d, QStringLiteral("about_coloured"));
  });
}

}  // namespace
