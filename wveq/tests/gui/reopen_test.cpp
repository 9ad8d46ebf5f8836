// A model read back from its command file is drawn exactly as it was drawn when it was built with
// the mouse: in the main window and in the mixed-model window, item for item (texts, fonts and
// positions), whether the file comes through the menu or on the command line.
#include <gtest/gtest.h>

#include <QDir>
#include <QPushButton>
#include <QTest>
#include <deque>
#include <functional>

#include "../e2e/examples.h"
#include "fixture.h"
#include "wveq/app/mixedwindow.h"
#include "wveq/app/runwindow.h"
#include "wveq/cmdfile/runprogram.h"
#include "wveq/display/equation.h"
#include "wveq/model/commands.h"
#include "wveq/model/paths.h"
#include "wveq/model/shared.h"

using namespace wveq;

namespace {

class Reopen : public wveqtest::WindowTest {
 protected:
  void SetUp() override {
    openwindow(900, 600);
    w->chooser = [this](const PopupMenu& m, QPoint) {
      if (choices.empty()) return 0;
      const int c = choices.front();
      choices.pop_front();
      for (const PopupItem& it : m.items)
        if (it.command == c) return it.enabled ? c : 0;
      return 0;
    };
  }

 public:
  // Clicks the name of level slot in the labels window and chooses cmd from its menu.
  void label(int slot, const char* name, int cmd) {
    if (w->shownlevel() != slot) QTest::mouseClick(w->levelbuttons()[slot], Qt::LeftButton);
    ASSERT_EQ(w->shownlevel(), slot);
    LevelVarList& l = mdm.levels[static_cast<size_t>(slot)];
    const int i = findvar(l.nvar, l.varnames, name);
    ASSERT_GE(i, 0) << name;
    const Rect r = l.labelitems[static_cast<size_t>(i)].rect;
    choices.push_back(cmd);
    QTest::mouseClick(w->labels(), Qt::LeftButton, {}, QPoint(r.left + 10, r.top + 3));
  }
  void click(const Rect& r) {
    QTest::mouseClick(w->modelarea(), Qt::LeftButton, {},
                      QPoint((r.left + r.right) / 2 - eqmetrics.modelrect.left, (r.top + r.bottom) / 2));
  }
  // The drawing of the main window and of the mixed-model window, opened by its button.
  std::pair<std::string, std::string> drawings() {
    w->redraw();
    auto* mixed = w->findChild<QPushButton*>(QStringLiteral("ctl_478"));
    if (!w->mixedwindow()) QTest::mouseClick(mixed, Qt::LeftButton);
    auto* m = static_cast<MixedWindow*>(w->mixedwindow());
    if (!m) return {dumpitems(w->drawn()), "no mixed window"};
    m->repaint();
    std::pair<std::string, std::string> out{dumpitems(w->drawn()), dumpitems(m->drawn())};
    QTest::mouseClick(mixed, Qt::LeftButton);
    return out;
  }

 protected:
  std::deque<int> choices;
};

struct MouseModel {
  size_t example;
  std::function<void(Reopen&)> build;
};

TEST_F(Reopen, AModelReadBackIsDrawnAsTheOneBuiltWithTheMouse) {
  const MouseModel models[] = {
      {0,
       [](Reopen& t) {
         t.label(0, "Y", 110);
         t.label(0, "X", 112);
         t.label(1, "W", 115);
         ModelTerm* xeq = tree.modelroot->next->next->sub[0];
         t.click(xeq->rect);
         t.label(1, "W", 116);
         t.click(xeq->next->next->plusrect);
         // The equation that opening a file makes current.
         t.click(tree.modelroot->next->sub[0]->rect);
       }},
      {1,
       [](Reopen& t) {
         t.label(0, "Y", 110);
         t.label(0, "X", 113);
         t.label(1, "W", 374);
         t.label(2, "Z", 377);
         t.click(tree.modelroot->next->sub[0]->rect);
       }},
  };
  for (const MouseModel& mm : models) {
    const wveqtest::Example& e = wveqtest::examples()[mm.example];
    SCOPED_TRACE(e.name);
    wveqtest::buildexample(e);
    w->startfile(QDir::current().absoluteFilePath(QStringLiteral("%1.mdm").arg(QString::fromLatin1(e.name))));
    ASSERT_TRUE(mdm.loaded);
    mm.build(*this);
    const auto built = drawings();
    const std::string cmd = QDir::current().absoluteFilePath(QStringLiteral("%1 reopened.veq").arg(QString::fromLatin1(e.name))).toStdString();
    ASSERT_EQ(saveascmdfile([&] {
                paths.cmdpath = cmd;
                return 0;
              }),
              1);
    // Through the menu (Edit/Run old command file) and on the command line.
    resetmodel();
    paths.cmdpath = cmd;
    w->runcommand(cmdopencmd, 1);
    ASSERT_NE(tree.modelroot, nullptr) << (msgs.empty() ? "" : msgs.back());
    const auto menu = drawings();
    EXPECT_EQ(menu.first, built.first);
    EXPECT_EQ(menu.second, built.second);
    resetmodel();
    w->startfile(QString::fromStdString(cmd));
    ASSERT_NE(tree.modelroot, nullptr) << (msgs.empty() ? "" : msgs.back());
    const auto startup = drawings();
    EXPECT_EQ(startup.first, built.first);
    EXPECT_EQ(startup.second, built.second);
    if (mm.example == 0) wveqtest::screenshot(w.get(), QStringLiteral("model_reopened_veq2"));
    docstate.savestate = 0;
  }
}

}  // namespace
