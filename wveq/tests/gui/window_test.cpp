// The main window offscreen: its menu, the start-up file, every family's MDM file open, the MDM
// INFORMATION dialog, the preferences and their store. Screenshots go to build/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBrowser>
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
    // A raw file in a deep folder: its whole path is shown.
    paths.rawpaths[0] = "/home/someone/projects/a-study-with-a-long-name/raw-data/of-the-first-wave/" + std::string(e.name) + ".dat";
    withdialog(cmdmdmstats, [&](QDialog* d) {
      EXPECT_EQ(d->windowTitle(), mdminfotitle(e.type));
      d->adjustSize();
      QApplication::processEvents();
      // Its fields are only read: whole, and not drawn white like a field that takes typing.
      auto* file = d->findChild<QLineEdit*>(QStringLiteral("ctl_168"));
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->text().toStdString(), paths.rawpaths[0]);
      EXPECT_GE(file->width(), file->fontMetrics().horizontalAdvance(file->text()) + 8) << file->width();
      const QImage shot = d->grab().toImage();
      for (auto* field : d->findChildren<QLineEdit*>()) {
        const QPoint inside = field->mapTo(d, QPoint(field->width() - 4, field->height() / 2));
        EXPECT_NE(shot.pixelColor(inside * shot.devicePixelRatio()), QColor(Qt::white)) << field->objectName().toStdString();
      }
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

// Help (F1 too) and the manual show the package's own documentation in a viewer of the window,
// never a file the package does not bring: the front end's section of the README, and the README.
TEST_F(Window, HelpAndManualShowThePackagesOwnDocumentation) {
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  QTest::keyClick(w.get(), Qt::Key_F1);
  QApplication::processEvents();
  auto* help = w->findChild<QTextBrowser*>(QStringLiteral("helpcontents"));
  ASSERT_NE(help, nullptr);
  EXPECT_TRUE(help->isVisible());
  const QString contents = help->toPlainText();
  EXPECT_TRUE(contents.startsWith(QStringLiteral("The front end, wveq"))) << contents.left(80).toStdString();
  EXPECT_TRUE(contents.contains(QStringLiteral("A walkthrough: from an MDM file to a graph")));
  EXPECT_FALSE(contents.contains(QStringLiteral("For developers")));
  w->runcommand(cmdhelpsearch);  // the same window again, not a second one
  EXPECT_EQ(w->findChildren<QTextBrowser*>(QStringLiteral("helpcontents")).size(), 1);
  w->runcommand(cmdhelponhelp);
  w->runcommand(cmdmanual);
  auto* manual = w->findChild<QTextBrowser*>(QStringLiteral("helpmanual"));
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(manual->windowTitle(), "VEQ 7 Manual");
  // The whole of it, written text as written (a "<value>" in it hides nothing after it).
  const QString all = manual->toPlainText();
  for (const char* words : {"Two commands", "R_E_MODEL, <value>", "For developers", "A program folder"})
    EXPECT_TRUE(all.contains(QString::fromLatin1(words))) << words;
  EXPECT_FALSE(all.contains(QStringLiteral("<!--")));
  // A picture the program does not carry stands as its caption; the page opens at its top.
  EXPECT_TRUE(all.contains(QStringLiteral("(The equation graph of the two-level example)")));
  EXPECT_EQ(manual->verticalScrollBar()->value(), 0);
  EXPECT_EQ(help->verticalScrollBar()->value(), 0);
  EXPECT_TRUE(msgs.empty()) << msgs[0];
  screenshot(help, QStringLiteral("help_contents"));
  screenshot(manual, QStringLiteral("help_manual"));
}

// The main window and the mixed-model window are placed by their frames: the main window's title
// bar lies in the work area, the mixed-model window's frame starts below the main window's. With
// a window manager (the xcb run of this test, under Xvfb and openbox) the frames are real.
TEST_F(Window, WindowsAreReachableByTheirTitleBars) {
  MainWindow fresh;
  fresh.show();
  const bool framed = QGuiApplication::platformName() == QLatin1String("xcb");
  const auto waitframe = [&](QWidget* x) {
    if (framed) EXPECT_TRUE(QTest::qWaitFor([x] { return x->frameGeometry().top() < x->geometry().top(); }, 5000));
    QTest::qWait(framed ? 300 : 0);
  };
  waitframe(&fresh);
  const QRect area = fresh.screen()->availableGeometry();
  const WinRect want = mainwindowrect(area.left(), area.top(), area.right() + 1, area.bottom() + 1);
  EXPECT_EQ(fresh.frameGeometry().topLeft(), QPoint(want.x, want.y));
  EXPECT_GE(fresh.frameGeometry().top(), area.top());
  fresh.runcommand(cmdmixedwindow, 1);
  QWidget* mixed = fresh.mixedwindow();
  ASSERT_NE(mixed, nullptr);
  waitframe(mixed);
  EXPECT_GT(mixed->frameGeometry().top(), fresh.frameGeometry().bottom());
  EXPECT_EQ(mixed->frameGeometry().left(), fresh.frameGeometry().left());
  if (framed) screenshot(mixed, QStringLiteral("xvfb_mixedplace"));
  docstate.savestate = 0;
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
