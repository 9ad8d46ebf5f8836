// A model built with the mouse in the main window offscreen: labels clicked and popup commands
// chosen, equations clicked, random effects switched, the accelerators, exploratory mode, the
// menu states, the not-saved question on close, the SVG export. Screenshots of a two-, three-
// and four-level model go to build/screenshots.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <QWheelEvent>
#include <deque>
#include <fstream>
#include <sstream>
#include <memory>

#include "../e2e/examples.h"
#include "fixture.h"
#include "wveq/app/appsetup.h"
#include "wveq/app/mainwindow.h"
#include "wveq/app/settings.h"
#include "wveq/display/equation.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/document.h"
#include "wveq/model/guisettings.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/model/shared.h"
#include "wveq/model/showmsg.h"

using namespace wveq;

namespace {

class Model : public wveqtest::WindowTest {
 protected:
  void SetUp() override {
    openwindow(800, 560);
    w->chooser = [this](const PopupMenu& m, QPoint) {
      menus.push_back(m);
      if (choices.empty()) return 0;
      const int c = choices.front();
      choices.pop_front();
      for (const PopupItem& it : m.items)
        if (it.command == c) return it.enabled ? c : 0;
      return 0;
    };
  }
  void open(int example) {
    const wveqtest::Example& e = wveqtest::examples()[static_cast<size_t>(example)];
    wveqtest::buildexample(e);
    w->startfile(QStringLiteral("%1.mdm").arg(QString::fromLatin1(e.name)));
    ASSERT_TRUE(mdm.loaded);
  }
  // Clicks the name of level slot on its level button's list and chooses cmd from its menu.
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
  // Clicks a point of the main window's client area in the model area.
  void at(int x, int y, Qt::MouseButton b = Qt::LeftButton) {
    QTest::mouseClick(w->modelarea(), b, {}, QPoint(x - eqmetrics.modelrect.left, y));
  }
  void center(const Rect& r) { at((r.left + r.right) / 2, (r.top + r.bottom) / 2); }
  // The texts of a chain.
  static std::string chain(const ModelTerm* h) {
    std::string s;
    for (; h; h = h->next) {
      if (!s.empty()) s += ' ';
      s += h->text ? h->text : "?";
      if (h->varcode == 999) s += h->random ? "+" : "-";
      if (h->centering) s += "/" + std::to_string(h->centering);
    }
    return s;
  }
  void shot(const QString& name) {
    w->redraw();
    wveqtest::screenshot(w.get(), name);
  }
  void expectcounts() {
    const ModelCounts want = countmodel();
    EXPECT_EQ(modelcounts.ngammas, want.ngammas);
    EXPECT_EQ(modelcounts.nl1coefs, want.nl1coefs);
    EXPECT_EQ(modelcounts.nl1random, want.nl1random);
    EXPECT_EQ(modelcounts.nl2coefs, want.nl2coefs);
    EXPECT_EQ(modelcounts.nl2random, want.nl2random);
    EXPECT_EQ(modelcounts.nl3coefs, want.nl3coefs);
    EXPECT_EQ(modelcounts.nl3random, want.nl3random);
  }
  std::deque<int> choices;
  std::vector<PopupMenu> menus;
};

TEST_F(Model, TwoLevelModelBuiltWithTheMouse) {
  open(0);
  EXPECT_FALSE(w->action(cmdsaveas)->isEnabled());
  EXPECT_FALSE(w->action(cmdrun)->isEnabled());
  // Level 2 before an outcome: the labels window refuses.
  QTest::mouseClick(w->levelbuttons()[1], Qt::LeftButton);
  EXPECT_EQ(msgs, std::vector<std::string>{"Level-1 outcome must be chosen first!"});
  label(0, "Y", 110);
  ASSERT_NE(tree.modelroot, nullptr);
  EXPECT_EQ(docstate.savestate, 1);
  // The menu a model brings: Save As, the SVG export, Run and the settings; Save waits for a file.
  for (int c : {static_cast<int>(cmdsaveas), static_cast<int>(cmdsaveemf), static_cast<int>(cmdrun), static_cast<int>(cmdbasic),
                static_cast<int>(menuothersettings)})
    EXPECT_TRUE(w->action(c)->isEnabled()) << c;
  EXPECT_FALSE(w->action(cmdsave)->isEnabled());
  label(0, "X", 112);
  EXPECT_EQ(chain(tree.modelroot), "Y INTRCPT1 X/1 r+");
  // The level-2 button makes the intercept's equation current: W goes in uncentred.
  label(1, "W", 115);
  EXPECT_EQ(chain(tree.modelroot->next->sub[0]), "INTRCPT2 W u+");
  // A click on X's equation selects it; W goes there grand-mean centred.
  ModelTerm* xeq = tree.modelroot->next->next->sub[0];
  center(xeq->rect);
  EXPECT_EQ(tree.cureq2, xeq);
  label(1, "W", 116);
  EXPECT_EQ(chain(xeq), "INTRCPT2 W/2 u-");
  // W is in this equation: its menu offers only the deletion.
  ASSERT_FALSE(menus.empty());
  EXPECT_EQ(menus.back().name, "L2SelectMenu");
  // X's equation is current: a click on u switches the random slope on.
  ModelTerm* u = xeq->next->next;
  ASSERT_EQ(u->varcode, 999);
  EXPECT_EQ(u->random, 0);
  center(u->plusrect);
  EXPECT_EQ(u->random, 1);
  expectcounts();
  EXPECT_EQ(modelcounts.ngammas, 4);
  EXPECT_EQ(modelcounts.nl1random, 2);
  // The same point with the right button offers "Toggle error term", which switches it back.
  choices.push_back(cmdtoggle2);
  at((u->plusrect.left + u->plusrect.right) / 2, (u->plusrect.top + u->plusrect.bottom) / 2, Qt::RightButton);
  EXPECT_EQ(menus.back().name, "ERRMENU");
  EXPECT_EQ(u->random, 1);  // the right click itself switched it (second click), the menu back
  shot(QStringLiteral("model_veq2"));
  const std::string texts = itemtexts(w->drawn());
  EXPECT_NE(texts.find("LEVEL 1 MODEL"), std::string::npos);
  EXPECT_NE(texts.find("LEVEL 2 MODEL"), std::string::npos);
}

TEST_F(Model, ThreeLevelModelAcceleratorsAndExploratoryMode) {
  open(1);
  label(0, "Y", 110);
  label(0, "X", 113);
  // The level buttons make the intercept's equations current.
  label(1, "W", 374);  // group-mean centred, into the intercept's level-2 equation
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 W/1 r+");
  label(2, "Z", 377);  // grand-mean centred, into the level-3 equation of INTRCPT2
  EXPECT_EQ(chain(tree.cureq3), "INTRCPT3 Z/2 u+");
  // u switches the level-3 effect of the current level-3 equation, r the level-2 one.
  QApplication::setActiveWindow(w.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
  QTest::keyClick(w.get(), Qt::Key_U);
  EXPECT_EQ(chain(tree.cureq3), "INTRCPT3 Z/2 u-");
  QTest::keyClick(w.get(), Qt::Key_R);
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 W/1 r-");
  QTest::keyClick(w.get(), Qt::Key_R);
  QTest::keyClick(w.get(), Qt::Key_U);
  EXPECT_EQ(chain(tree.cureq2), "INTRCPT2 W/1 r+");
  EXPECT_EQ(chain(tree.cureq3), "INTRCPT3 Z/2 u+");
  // X's slope random at level 2 by a click on its equation and then on r.
  ModelTerm* xeq = tree.modelroot->next->next->sub[0];
  center(xeq->rect);
  center(xeq->next->plusrect);
  EXPECT_EQ(chain(xeq), "INTRCPT2 r+");
  expectcounts();
  shot(QStringLiteral("model_veq3"));
  // Exploratory mode for level 3 and back.
  w->redraw();
  ASSERT_GE(modelcounts.nl2random, 1);
  w->runcommand(cmdexplore3);
  EXPECT_EQ(docstate.exploremode, 1);
  EXPECT_EQ(w->shownlevel(), 2);
  ASSERT_NE(w->returnbutton(), nullptr);
  EXPECT_FALSE(w->levelbuttons()[0]->isEnabled());
  QTest::mouseClick(w->returnbutton(), Qt::LeftButton);
  EXPECT_EQ(docstate.exploremode, 0);
  EXPECT_EQ(w->returnbutton(), nullptr);
}

TEST_F(Model, FourLevelModelWithTheHighlightAndItsSvg) {
  open(6);
  label(0, "Y", 110);
  label(0, "X", 111);
  // X's slope random, W group-mean centred in the intercept's equation.
  ModelTerm* xeq = tree.modelroot->next->next->sub[0];
  center(xeq->rect);
  center(xeq->next->plusrect);
  EXPECT_EQ(xeq->next->random, 1);
  center(tree.modelroot->next->sub[0]->rect);
  label(1, "W", 374);
  label(2, "Z", 377);
  label(3, "V", 492);
  EXPECT_EQ(chain(tree.cureq4), "INTRCPT4 V/2 v+");
  expectcounts();
  shot(QStringLiteral("model_veq4"));
  // The SVG holds the headings and the names in order; nothing highlighted, no grey effects.
  const QString svg = QDir::current().absoluteFilePath(QStringLiteral("model4.svg"));
  w->svgname = [&](const QString& proposed) {
    EXPECT_TRUE(proposed.endsWith(QStringLiteral(".svg")));
    return svg;
  };
  w->runcommand(cmdsaveemf);
  QFile f(svg);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(f.readAll());
  QStringList nodes;
  const QRegularExpression re(QStringLiteral("<text[^>]*>([^<]*)</text>"));
  for (auto it = re.globalMatch(text); it.hasNext();) nodes << it.next().captured(1).trimmed();
  const QString joined = nodes.join(QLatin1Char('|'));
  const int l1 = joined.indexOf(QStringLiteral("LEVEL 1 MODEL")), y = joined.indexOf(QStringLiteral("|Y|")),
            l2 = joined.indexOf(QStringLiteral("LEVEL 2 MODEL")), w2 = joined.indexOf(QStringLiteral("|W|")),
            l4 = joined.indexOf(QStringLiteral("LEVEL 4 MODEL")), v = joined.indexOf(QStringLiteral("|V|"));
  EXPECT_TRUE(l1 >= 0 && l1 < y && y < l2 && l2 < w2 && w2 < l4 && l4 < v) << joined.toStdString();
  EXPECT_FALSE(text.contains(QStringLiteral("#ffffc0"), Qt::CaseInsensitive));
  EXPECT_FALSE(text.contains(QStringLiteral("#b0b0b0"), Qt::CaseInsensitive));
  f.close();
  QDir().mkpath(QStringLiteral(VEQ_SCREENSHOTS));
  QFile::remove(QStringLiteral(VEQ_SCREENSHOTS "/model_veq4.svg"));
  QFile::copy(svg, QStringLiteral(VEQ_SCREENSHOTS "/model_veq4.svg"));
  QFile::remove(svg);
  // Cancelled: nothing written.
  w->svgname = [](const QString&) { return QString(); };
  w->runcommand(cmdsaveemf);
  EXPECT_FALSE(QFile::exists(svg));
}

TEST_F(Model, ClosingAnUnsavedModelAsksFirst) {
  open(0);
  label(0, "Y", 110);
  ASSERT_EQ(docstate.savestate, 1);
  int asked = 0;
  w->notsavedasker = [&] {
    ++asked;
    return 0;  // Cancel
  };
  EXPECT_FALSE(w->close());
  EXPECT_TRUE(w->isVisible());
  w->runcommand(cmdexit);
  EXPECT_TRUE(w->isVisible());
  EXPECT_EQ(asked, 2);
  // The real dialog: "That's OK" lets the window close.
  w->notsavedasker = nullptr;
  MainWindow fresh;
  QTimer::singleShot(0, [&] {
    QWidget* box = QApplication::activeModalWidget();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->objectName(), "dlg_2533");
    box->findChild<QPushButton*>(QStringLiteral("ctl_1"))->click();
  });
  fresh.show();
  EXPECT_TRUE(fresh.close());
  EXPECT_EQ(docstate.savestate, 0);
}

TEST_F(Model, TheMixedModelWindowOpensAndClosesWithItsButton) {
  open(0);
  label(0, "Y", 110);
  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ctl_478")), Qt::LeftButton);
  ASSERT_NE(w->mixedwindow(), nullptr);
  EXPECT_EQ(gui.showmixed, 1);
  EXPECT_EQ(w->mixedwindow()->windowTitle(), "Mixed Model");
  QTest::mouseClick(w->findChild<QPushButton*>(QStringLiteral("ctl_478")), Qt::LeftButton);
  EXPECT_EQ(w->mixedwindow(), nullptr);
  EXPECT_EQ(gui.showmixed, 0);
}

// The rows of the first fixed-effects table of a listing.
int fixedeffects(const std::string& listing) {
  std::ifstream f(listing);
  std::string line;
  int dashes = -1, rows = 0;
  while (std::getline(f, line)) {
    if (dashes < 0) {
      if (line.find("Final estimation of fixed effects") != std::string::npos) dashes = 0;
      continue;
    }
    if (line.find("--------") != std::string::npos) {
      if (++dashes == 3) break;
      continue;
    }
    std::istringstream is(line);
    std::string first;
    if (dashes == 2 && (is >> first) && first != "For") ++rows;
  }
  return rows;
}

TEST_F(Model, TheFixedEffectsOfADrawingAreThoseTheProgramEstimates) {
  // The bundled examples' models, built by the labels window's commands.
  struct Step {
    int level;
    const char* name;
    int cmd;
    int select;  // before the step: 0 nothing, 1 X's level-2 equation, 2 the level-3 equation of the
                 // intercept's first record, 3 the level-4 equation of that one's first record
  };
  struct Case {
    int example;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {0, {{1, "Y", 110, 0}, {1, "X", 111, 0}, {2, "W", 115, 1}, {2, "W", 115, 4}}},
      {1, {{1, "Y", 110, 0}, {1, "X", 111, 0}, {2, "W", 115, 4}, {3, "Z", 375, 2}}},
      {6, {{1, "Y", 110, 0}, {1, "X", 111, 0}, {2, "W", 115, 4}, {3, "Z", 375, 2}, {4, "V", 491, 3}}},
  };
  for (const Case& c : cases) {
    const wveqtest::Example& e = wveqtest::examples()[static_cast<size_t>(c.example)];
    SCOPED_TRACE(e.name);
    open(c.example);
    for (const Step& s : c.steps) {
      ModelTerm* i1 = tree.modelroot ? tree.modelroot->next : nullptr;
      if (s.select == 1) tree.cureq2 = i1->next->sub[0];
      if (s.select == 4) tree.cureq2 = i1->sub[0];
      if (s.select >= 2) tree.cureq2 = i1->sub[0], tree.cureq3 = tree.cureq2->sub[0];
      if (s.select == 3) tree.cureq4 = tree.cureq3->sub[0];
      LevelVarList& l = mdm.levels[static_cast<size_t>(s.level - 1)];
      labstate.curlevel = s.level;
      labstate.selindex = findvar(l.nvar, l.varnames, s.name);
      ASSERT_GE(labstate.selindex, 0) << s.name;
      labstate.selitem = &l.labelitems[static_cast<size_t>(labstate.selindex)];
      w->labelmenucommand(s.cmd);
    }
    w->redraw();
    ASSERT_EQ(wveqtest::run(std::string(VEQ_BIN_DIR "/") + e.program + " -nowait " + e.name + ".mdm " + e.cmdfile), 0);
    EXPECT_EQ(modelcounts.ngammas, fixedeffects(std::string(e.name) + ".lis"));
    EXPECT_GT(modelcounts.ngammas, 0);
    docstate.savestate = 0;
  }
}

TEST_F(Model, ALabelListLongerThanItsWindowScrolls) {
  open(6);
  w->resize(400, 140);
  QApplication::processEvents();
  LevelVarList& l = mdm.levels[0];
  const int height = w->labels()->height();
  int below = 0;
  for (int i = 0; i <= l.nvar; ++i)
    if (eqmetrics.lineheight * (i + 1) - 1 > height) ++below;
  ASSERT_GT(below, 0) << height;
  EXPECT_EQ(l.labscrollmax, below);
  EXPECT_EQ(w->labels()->scrollbar()->maximum(), below);
  // Scrolled by its bar: the list starts further down and the rectangles follow.
  w->labels()->scrollbar()->setValue(1);
  EXPECT_EQ(l.labscrollpos, 1);
  EXPECT_EQ(w->labels()->names().front().toStdString(), l.name(1));
  EXPECT_EQ(l.labelitems[1].rect.top, 0);
  // The wheel: a line a notch, within the bar's range.
  auto wheel = [&](int notches) {
    QWheelEvent e(QPointF(20, 20), w->labels()->mapToGlobal(QPointF(20, 20)), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->labels(), &e);
  };
  wheel(1);
  EXPECT_EQ(l.labscrollpos, std::min(2, below));
  EXPECT_EQ(w->labels()->scrollbar()->value(), l.labscrollpos);
  EXPECT_EQ(w->labels()->names().front().toStdString(), l.name(l.labscrollpos));
  wheel(100);
  EXPECT_EQ(l.labscrollpos, below);
  wheel(-100);
  EXPECT_EQ(l.labscrollpos, 0);
  EXPECT_EQ(l.labelitems[0].rect.top, 0);
  // A later drawing keeps the range; a new size lays the list out afresh.
  w->labels()->repaint();
  EXPECT_EQ(l.labscrollmax, below);
  w->resize(400, 600);
  QApplication::processEvents();
  EXPECT_EQ(l.labscrollpos, 0);
  EXPECT_EQ(l.labscrollmax, 0);
  // The model area scrolls by its bar once the model is taller than the window.
  label(0, "Y", 110);
  w->resize(400, 140);
  QApplication::processEvents();
  w->redraw();
  ASSERT_GT(drawstate.linesbelow, 0);
  const int top = tree.modelroot->rect.top;
  w->scrollbar()->setValue(1);
  EXPECT_EQ(docstate.scrollpos, 1);
  EXPECT_LT(tree.modelroot->rect.top, top);
}


// A NOKT log-linear model taller than a 630 by 470 window: the wheel and the scroll bar stop at
// the same position, with the last line of the model (the "and log(" line of the covariance) in
// view and no blank lines under it; a window made large enough for the whole model shows it
// from its top again, wherever it had been scrolled to.
TEST_F(Model, TheModelAreaScrollsToItsLastLineAndATallerWindowShowsItFromTheTop) {
  open(2);
  label(0, "Y", 110);
  label(0, "TIME", 112);
  label(0, "X", 112);
  label(1, "W", 115);
  ModelTerm* timeeq = tree.modelroot->next->next->sub[0];
  for (ModelTerm* r = timeeq; r; r = r->next)
    if (r->varcode == 999) r->random = 1;
  runsettings.r_e_model = 423;
  LevelVarList& l1 = mdm.levels[0];
  l1.labelitems[static_cast<size_t>(findvar(l1.nvar, l1.varnames, "X"))].varpred = 1;
  runsettings.heterol1var = 1;
  w->resize(630, 470);
  QApplication::processEvents();
  w->redraw();
  const int height = w->modelarea()->height();
  const int linestep = 3 * (eqmetrics.textheight / 2);
  // The lowest text drawn and where the "and log(" line stands.
  auto lowest = [&] {
    int y = -1;
    for (const DrawItem& it : w->drawn().items)
      if (it.kind == ItemKind::text && !it.text.empty()) y = std::max(y, it.y);
    return y;
  };
  auto logline = [&] {
    for (const DrawItem& it : w->drawn().items)
      if (it.kind == ItemKind::text && it.text == "and log(") return it.y;
    return -1000;
  };
  ASSERT_GT(lowest(), height) << "the model fits the window";
  auto wheel = [&](int notches) {
    QWheelEvent e(QPointF(50, 50), w->modelarea()->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120 * notches), Qt::NoButton,
                  Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w->modelarea(), &e);
  };
  for (int i = 0; i < 60; ++i) wheel(1);
  const int wheelend = docstate.scrollpos;
  EXPECT_GT(wheelend, 0);
  EXPECT_EQ(w->scrollbar()->maximum(), wheelend);
  EXPECT_EQ(w->scrollbar()->value(), wheelend);
  // The last line is in the window, in its last two lines.
  EXPECT_GE(logline(), 0);
  EXPECT_LE(logline() + eqmetrics.textheight, height);
  EXPECT_LE(lowest() - logline(), eqmetrics.textheight / 2) << "a line below the last one";  // its subscripts
  EXPECT_GT(logline(), height - 2 * linestep);
  // The bar's arrow goes no further than the wheel.
  for (int i = 0; i < 10; ++i) w->scrollbar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(docstate.scrollpos, wheelend);
  EXPECT_EQ(w->scrollbar()->value(), wheelend);
  // Back up one line by the bar, down again by the wheel: the same end.
  w->scrollbar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(docstate.scrollpos, wheelend - 1);
  wheel(3);
  EXPECT_EQ(docstate.scrollpos, wheelend);
  // Made tall enough for the whole model: shown from its top, the heading in the first lines.
  w->resize(1280, 1600);
  QApplication::processEvents();
  EXPECT_EQ(docstate.scrollpos, 0);
  EXPECT_EQ(w->scrollbar()->value(), 0);
  EXPECT_EQ(w->scrollbar()->maximum(), 0);
  const QImage img = w->modelarea()->grab().toImage();
  const QRgb bg = img.pixel(img.width() - 1, img.height() - 1);
  int inked = 0;
  for (int y = 0; y < std::min(img.height(), 2 * linestep); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (img.pixel(x, y) != bg) ++inked;
  EXPECT_GT(inked, 50) << "the top of the model is blank";
  EXPECT_LE(lowest() + eqmetrics.textheight, w->modelarea()->height());
  // The wheel has nothing to move.
  wheel(2);
  EXPECT_EQ(docstate.scrollpos, 0);
  docstate.savestate = 0;
}
}  // namespace
