// Saving, opening and running a model with the window layer, offscreen: the run window with a
// program's output and its Cancel button, the not-saved dialog, and the main road of a model of
// each family: saved, run by its console program, its listing shown, opened again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBrowser>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "../e2e/cmdmodels.h"
#include "../e2e/examples.h"
#include "wveq/app/appsetup.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/runwindow.h"
#include "wveq/app/settings.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/model/commands.h"
#include "wveq/model/document.h"
#include "wveq/model/paths.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

void screenshot(QWidget* w, const QString& name) {
  QDir().mkpath(QStringLiteral(VEQ_SCREENSHOTS));
  w->grab().save(QStringLiteral(VEQ_SCREENSHOTS "/%1.png").arg(name));
}

class Running : public testing::Test {
 protected:
  void SetUp() override {
    setsettingsfile(QStringLiteral("wveq.ini"));
    setupfrontend(QStringLiteral(VEQ_BIN_DIR "/wveq"));
    setmsgsink([this](const std::string& m) { msgs.push_back(m); });
    installwindowrunner();
  }
  void TearDown() override {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QLatin1String("listingviewer") || t->objectName() == QLatin1String("runoutput")) delete t;
    w.reset();
    setrunner(nullptr);
    setmsgsink(nullptr);
    resetall();
    QFile::remove(QStringLiteral("wveq.ini"));
    setsettingsfile(QString());
  }
  QWidget* toplevel(const char* name) {
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QLatin1String(name) && t->isVisible()) return t;
    return nullptr;
  }
  std::unique_ptr<MainWindow> w;
  std::vector<std::string> msgs;
};

TEST_F(Running, TheRunWindowPassesEveryArgumentUnchangedAndShowsTheOutput) {
  RunWindow rw(nullptr, QStringLiteral("/usr/bin/printf"),
               {QStringLiteral("%s|"), QStringLiteral("a b \"quoted\" c"), QStringLiteral("$HOME;*")});
  rw.show();
  const RunOutcome o = rw.run();
  EXPECT_TRUE(o.started);
  EXPECT_EQ(o.exitcode, 0);
  EXPECT_EQ(rw.output(), QStringLiteral("a b \"quoted\" c|$HOME;*|"));
  RunWindow fails(nullptr, QStringLiteral("/usr/bin/false"), {});
  EXPECT_EQ(fails.run().exitcode, 1);
  RunWindow missing(nullptr, QStringLiteral("/nonexistent/veq2"), {});
  EXPECT_TRUE(missing.run().notfound);
  // Through the starter: the exit code decides, a missing program has its message.
  EXPECT_EQ(runprogram("/usr/bin/true", {}, true), 1);
  EXPECT_EQ(runprogram("/usr/bin/false", {}, true), 0);
  EXPECT_EQ(runprogram("/nonexistent/veq2", {"x"}, true), 0);
  EXPECT_EQ(msgs.back(), "/nonexistent/veq2 cannot be found.  This program needs to be in the same directory as wveq.exe or in your path!");
}

// The run window closes when the program ends: the output of a failed run stays on the screen,
// that of a run that went well or was cancelled does not.
TEST_F(Running, TheOutputOfAFailedRunStaysOnTheScreen) {
  auto outputs = [] {
    std::vector<QPlainTextEdit*> v;
    for (QWidget* t : QApplication::topLevelWidgets())
      if (t->objectName() == QLatin1String("runoutput") && t->isVisible()) v.push_back(static_cast<QPlainTextEdit*>(t));
    return v;
  };
  EXPECT_EQ(runprogram("/bin/sh", {"-c", "echo all well"}, true), 1);
  EXPECT_TRUE(outputs().empty());
  EXPECT_EQ(runprogram("/bin/sh", {"-c", "echo 'Problem at line 3 in the command file'; exit 4"}, true), 0);
  ASSERT_EQ(outputs().size(), 1u);
  QPlainTextEdit* v = outputs()[0];
  EXPECT_EQ(v->toPlainText(), QStringLiteral("Problem at line 3 in the command file\n"));
  EXPECT_EQ(v->windowTitle(), QStringLiteral("sh - ended with exit code 4"));
  screenshot(v, QStringLiteral("run_output_failed"));
  v->close();
  QApplication::processEvents();
  EXPECT_EQ(runprogram("/bin/sh", {"-c", "kill -SEGV $$"}, true), 0);
  ASSERT_EQ(outputs().size(), 1u);
  EXPECT_EQ(outputs()[0]->windowTitle(), QStringLiteral("sh - ended abnormally"));
}

// A listing that was never written, text or HTML, is said to be missing; the one an earlier run
// left behind is not shown after a failed run as if it were that run's.
TEST_F(Running, AListingThatWasNeverWrittenIsSaidToBeMissing) {
  for (const char* path : {"never written.txt", "/nonexistent/dir/out.html"}) {
    SCOPED_TRACE(path);
    paths.outputpath = path;
    viewoutputcommand(nullptr);
    QWidget* v = toplevel("listingviewer");
    ASSERT_NE(v, nullptr);
    auto* text = v->findChild<QPlainTextEdit*>(QStringLiteral("ctl_text"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->toPlainText(), QStringLiteral("Cannot open ") + QString::fromLatin1(path));
    delete v;
  }
  {
    QFile f(QStringLiteral("earlier.html"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html><body>another model</body></html>\n");
  }
  paths.outputpath = "earlier.html";
  viewoutputcommand(nullptr, kListingOfEarlierRun);
  EXPECT_EQ(toplevel("listingviewer"), nullptr);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], earlierlistingmessage("earlier.html"));
  QFile::remove(QStringLiteral("earlier.html"));
}

// The output window of a failed run comes to the front once the run is over, over the main
// window that has the focus back.
TEST_F(Running, TheOutputOfAFailedRunComesToTheFront) {
  w = std::make_unique<MainWindow>();
  w->show();
  w->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  setmodeltype(kVeq2);
  paths.exepath[kVeq2] = "/bin/false";
  paths.mdmpath = "x.mdm";
  paths.cmdpath = "x.veq";
  docstate.savestate = 0;
  runanalysiscommand(w.get());
  EXPECT_EQ(msgs, std::vector<std::string>{kMsgRunErrors});
  QWidget* out = toplevel("runoutput");
  ASSERT_NE(out, nullptr);
  EXPECT_TRUE(QTest::qWaitForWindowActive(out));
  EXPECT_EQ(QApplication::activeWindow(), out);
}

// Cancel, Escape and the close box each end the program; the window stays until it has ended,
// and the run counts as cancelled.
TEST_F(Running, CancelEndsTheProgram) {
  struct Way {
    const char* name;
    std::function<void(RunWindow&)> act;
  };
  const Way ways[] = {
      {"Cancel", [](RunWindow& rw) { rw.findChild<QPushButton*>(QStringLiteral("ctl_2"))->click(); }},
      {"Escape", [](RunWindow& rw) { QTest::keyClick(&rw, Qt::Key_Escape); }},
      {"close box", [](RunWindow& rw) { rw.close(); }},
  };
  for (const Way& way : ways) {
    RunWindow rw(nullptr, QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    rw.show();
    bool shownafter = false;
    QTimer::singleShot(300, &rw, [&] {
      if (way.name == ways[0].name) screenshot(&rw, QStringLiteral("run_window"));
      way.act(rw);
      shownafter = rw.isVisible();
    });
    QElapsedTimer t;
    t.start();
    const RunOutcome o = rw.run();
    EXPECT_TRUE(o.started) << way.name;
    EXPECT_EQ(o.exitcode, -1) << way.name;
    EXPECT_TRUE(shownafter) << way.name;
    EXPECT_LT(t.elapsed(), 30000) << way.name;
  }
}

TEST_F(Running, TheNotSavedDialogBeforeARun) {
  wveqtest::buildexample(wveqtest::examples()[0]);
  ASSERT_EQ(openmdm("demo.mdm"), 0);
  wveqtest::familymodels()[0].build();
  paths.tempcmdpath = QDir::current().absoluteFilePath(QStringLiteral("wveqtemp.veq")).toStdString();
  docstate.savestate = 1;
  bool seen = false;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    seen = true;
    EXPECT_EQ(d->objectName(), QStringLiteral("dlg_2509"));
    EXPECT_EQ(d->windowTitle(), QStringLiteral("WVEQ"));  // as every message box of the program
    // No command file yet: "Save and run" is grayed.
    EXPECT_FALSE(d->findChild<QPushButton*>(QStringLiteral("ctl_136"))->isEnabled());
    screenshot(d, QStringLiteral("notsaved_2509"));
    d->findChild<QPushButton*>(QStringLiteral("ctl_108"))->click();
  });
  EXPECT_EQ(notsaveddialog(nullptr, 2509), 3);
  EXPECT_TRUE(seen);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(paths.tempcmdpath)));
  // The form before New, Open, Exit: "That's OK" goes on without saving.
  docstate.savestate = 1;
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->findChild<QPushButton*>(QStringLiteral("ctl_108")), nullptr);
    EXPECT_EQ(d->windowTitle(), QStringLiteral("WVEQ"));
    d->findChild<QPushButton*>(QStringLiteral("ctl_1"))->click();
  });
  EXPECT_TRUE(notsavedcheck(nullptr));
  EXPECT_EQ(docstate.savestate, 0);
}

TEST_F(Running, TheCommandFileIsEditedAndReadAgain) {
  QFile f(QStringLiteral("edit me.veq"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("#WVEQ CMD FILE FOR x.mdm\r\ntitle:old\r\n");
  f.close();
  paths.cmdpath = "edit me.veq";
  docstate.savestate = 1;
  menustate.posted.clear();
  QTimer::singleShot(0, [&] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    auto* text = d->findChild<QPlainTextEdit*>(QStringLiteral("ctl_text"));
    EXPECT_EQ(text->toPlainText(), QStringLiteral("#WVEQ CMD FILE FOR x.mdm\ntitle:old\n"));
    text->setPlainText(QStringLiteral("#WVEQ CMD FILE FOR x.mdm\ntitle:new\n"));
    d->findChild<QPushButton*>(QStringLiteral("ctl_save"))->click();
  });
  editcmdcommand(nullptr);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.readAll(), QByteArray("#WVEQ CMD FILE FOR x.mdm\r\ntitle:new\r\n"));
  EXPECT_EQ(docstate.savestate, 0);
  ASSERT_EQ(menustate.posted.size(), 1u);
  EXPECT_EQ(menustate.posted[0], std::make_pair(static_cast<int>(cmdopencmd), 1));
}

// The main road for every family: a model built in the window, saved, run by the family's console
// program in the run window, its listing shown, and the saved file opened again.
class FamilyRoad : public Running, public testing::WithParamInterface<size_t> {};

TEST_P(FamilyRoad, SavedRunShownAndOpenedAgain) {
  const wveqtest::FamilyModel& f = wveqtest::familymodels()[GetParam()];
  {
    w = std::make_unique<MainWindow>();
    w->show();
    wveqtest::buildexample(wveqtest::examples()[GetParam()]);
    paths.mdmpath = QDir::current().absoluteFilePath(QStringLiteral("%1.mdm").arg(QString::fromLatin1(f.example))).toStdString();
    w->runcommand(cmdnewmodel, 1);
    ASSERT_TRUE(mdm.loaded);
    f.build();
    paths.outputpath = std::string(f.example) + "_front.lis";
    docstate.savestate = 1;
    const std::string model = wveqtest::dumptree();
    const std::string cmd = QDir::current().absoluteFilePath(QStringLiteral("%1 model.cmd").arg(QString::fromLatin1(f.example))).toStdString();
    ASSERT_EQ(saveascmdfile([&] {
                paths.cmdpath = cmd;
                return 0;
              }),
              1);
    EXPECT_EQ(docstate.savestate, 0);
    msgs.clear();
    if (GetParam() == 0)
      QTimer::singleShot(1500, [this] {
        if (QWidget* r = toplevel("runwindow")) screenshot(r, QStringLiteral("run_window_veq2"));
      });
    runanalysiscommand(w.get());
    EXPECT_TRUE(msgs.empty()) << msgs.front();
    ASSERT_FALSE(menustate.posted.empty());
    EXPECT_EQ(menustate.posted.back().first, cmdviewoutput);
    menustate.posted.clear();
    viewoutputcommand(w.get());
    QWidget* v = toplevel("listingviewer");
    ASSERT_NE(v, nullptr);
    auto* text = v->findChild<QPlainTextEdit*>(QStringLiteral("ctl_text"));
    const QString listing = text->toPlainText();
    EXPECT_TRUE(listing.contains(QStringLiteral("Final estimation of fixed effects"), Qt::CaseInsensitive)) << listing.left(400).toStdString();
    if (&f == &wveqtest::familymodels()[0]) {
      v->resize(640, 480);
      // The fixed-effects table at the top of the view.
      text->find(QStringLiteral("Final estimation of fixed effects"));
      text->verticalScrollBar()->setValue(text->verticalScrollBar()->value() + 12);
      screenshot(v, QStringLiteral("listing_veq2"));
    }
    delete v;

    // Opened again: the same model.
    resetmodel();
    paths.cmdpath = cmd;
    ASSERT_EQ(opencmdcommand(w.get(), 1), 1) << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(wveqtest::dumptree(), model);
    EXPECT_EQ(docstate.savestate, 0);
    EXPECT_TRUE(menustate.isenabled(cmdrun));
    EXPECT_TRUE(menustate.isenabled(cmdbasic));
    EXPECT_NE(w->windowTitle().toStdString().find("Command File: " + std::string(f.example) + " model.cmd"), std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamily, FamilyRoad, testing::Range<size_t>(0, 8), [](const testing::TestParamInfo<size_t>& i) {
  return std::string(wveqtest::familymodels()[i.param].example);
});

}  // namespace
