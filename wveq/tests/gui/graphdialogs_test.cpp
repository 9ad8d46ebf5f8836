// The definition, range and other-settings dialogs and the data-graph dialogs offscreen, filled by
// object name and confirmed with their OK controls: the records they leave, their messages, the
// curves the data-graph dialogs compute on a real fit of the two-level example, and the
// exploratory screens of levels 2 and 3 in the main window. Screenshots under build/screenshots.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <fstream>

#include "../core/fixtures.h"
#include "../core/names.h"
#include "../e2e/examples.h"
#include "../demofit.h"
#include "../treebuild.h"
#include "fixture.h"
#include "wveq/app/datagraphdlgs.h"
#include "wveq/app/graphcommands.h"
#include "wveq/app/transformdlgs.h"
#include "wveq/display/equation.h"
#include "wveq/explore/drawexplore.h"
#include "wveq/graphs/chartslots.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/model/commands.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/edit.h"
#include "wveq/model/shared.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// Closes the graph pages and lets them go at once (a graph command does nothing while one is
// open, and a window left to a later event loop would become the parent of the next test's).
void closepages() {
  closegraphpages();
  QApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Runs fn on the modal dialog that opens next.
void ondialog(const std::function<void(QDialog*)>& fn) {
  QTimer::singleShot(0, [fn] {
    auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    fn(d);
  });
}

template <class W>
W* ctl(QDialog* d, int id) {
  W* w = d->findChild<W*>(QStringLiteral("ctl_%1").arg(id));
  EXPECT_NE(w, nullptr) << id;
  return w;
}

void choose(QDialog* d, int id, const char* text) {
  QComboBox* b = ctl<QComboBox>(d, id);
  const int i = b->findText(QString::fromLatin1(text));
  ASSERT_GE(i, 0) << id << " " << text;
  b->setCurrentIndex(i);
}

void shoot(QDialog* d, const QString& name) {
  d->adjustSize();
  screenshot(d, name);
}

// Graph variables of a school survey without a fit: level 1 SES, SESSQ, SESROOT, LOGSES, MINORITY;
// level 2 MEANSES, CATHOLIC, PUBLIC, PRIVATE. Foci: X SES, Z(1) MINORITY, Z(2) CATHOLIC.
class Definitions : public Doc {
 protected:
  void SetUp() override {
    Doc::SetUp();
    fakeheader(kVeq2);
    forgettransforms();
    const std::vector<std::vector<const char*>> names = {{"SES", "SESSQ", "SESROOT", "LOGSES", "MINORITY"},
                                                         {"MEANSES", "CATHOLIC", "PUBLIC", "PRIVATE"}};
    for (size_t l = 0; l < names.size(); ++l) {
      graphdata.nvars[l] = static_cast<int>(names[l].size());
      for (const char* n : names[l]) {
        graphdata.names[l].push_back(veq::rawname(n));
        graphdata.varrecs[l].push_back(GraphVariable{});
      }
    }
    graphcommandreset();
    GraphSpec& s = graphspec;
    s.graphkind = kGraphModel;
    s.xlevel = 0, s.xvar = 0, s.z1level = 0, s.z1var = 4, s.z2level = 1, s.z2var = 1;
  }
  static GraphVariable& rec(int l, int i) { return graphdata.varrecs[static_cast<size_t>(l)][static_cast<size_t>(i)]; }
};

TEST_F(Definitions, EachDefinitionDialogByItsControls) {
  struct Case {
    int templ;
    const char* title;
    const char* result;
    int sourceid;
    const char* source;
    int var, kind;
  };
  const Case cases[] = {
      {2642, "transformation/interaction - interaction", "SESSQ", 197, "MINORITY", 1, 1},
      {2554, "Transformation/interaction - power", "SESSQ", 196, "SES", 1, 2},
      {2555, "transformation/interaction - square root", "SESROOT", 196, "SES", 2, 3},
      {2556, "transformation/interaction - natural log", "LOGSES", 196, "SES", 3, 4},
  };
  for (const Case& c : cases) {
    bool refused = false;
    ondialog([&](QDialog* d) {
      EXPECT_EQ(d->windowTitle(), c.title);
      choose(d, 195, c.result);
      choose(d, c.sourceid, c.source);
      if (c.templ == 2642) {
        EXPECT_FALSE(ctl<QComboBox>(d, 196)->isEnabled());
        EXPECT_EQ(ctl<QComboBox>(d, 196)->currentText(), "SES");
      }
      if (c.templ == 2554) {
        ctl<QLineEdit>(d, 197)->setText("");
        ctl<QPushButton>(d, 1)->click();  // no exponent
        refused = d->isVisible();
        ctl<QLineEdit>(d, 197)->setText("2");
      }
      shoot(d, QStringLiteral("dialog_transform_%1").arg(c.templ));
      ctl<QPushButton>(d, 1)->click();
    });
    opendefinitiondialog(c.templ, 0, nullptr);
    EXPECT_EQ(rec(0, c.var).transkind, c.kind) << c.templ;
    if (c.templ == 2554) {
      EXPECT_TRUE(refused);
      EXPECT_EQ(msgs, std::vector<std::string>{"You need to choose an exponent!"});
      EXPECT_EQ(rec(0, 1).exponent, 2);
      EXPECT_EQ(rec(0, 1).transarg1, 1);
    }
  }
  EXPECT_EQ(graphspec.transforms[0].var, 3);  // the last definition through button "1"
}

TEST_F(Definitions, CategoricalVariableByDoubleClicks) {
  ondialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Define categorical variable");
    choose(d, 197, "CATHOLIC");
    QListWidget* choices = ctl<QListWidget>(d, 195);
    ASSERT_EQ(choices->count(), 3);
    ctl<QPushButton>(d, 135)->click();  // no other member yet: refused
    emit choices->itemDoubleClicked(choices->findItems(QStringLiteral("PRIVATE"), Qt::MatchExactly)[0]);
    emit choices->itemDoubleClicked(choices->findItems(QStringLiteral("PUBLIC"), Qt::MatchExactly)[0]);
    EXPECT_EQ(ctl<QListWidget>(d, 196)->count(), 2);
    ctl<QLineEdit>(d, 120)->setText("Other");
    ctl<QLineEdit>(d, 198)->setText("Sector");
    shoot(d, QStringLiteral("dialog_categorical_2557"));
    ctl<QPushButton>(d, 135)->click();
  });
  opendefinitiondialog(2557, 2, nullptr);
  EXPECT_EQ(msgs, std::vector<std::string>{"There must be at least one other member of the categorical variable!"});
  EXPECT_EQ(graphspec.catlevel, 1);
  EXPECT_EQ(graphspec.catmembers, (std::vector<int>{-1, 1, 3, 2, -1}));
  EXPECT_EQ(graphspec.refcatname, "Other");
  EXPECT_EQ(graphspec.catname, "Sector");
  EXPECT_EQ(rec(1, 3).transkind, 5);
  EXPECT_EQ(graphspec.transforms[2].var, 1);
}

TEST_F(Definitions, RangeTitlesAndColour) {
  ondialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Select Range/Titles/Color");
    EXPECT_EQ(ctl<QLineEdit>(d, 454)->text(), "(computed)");
    ctl<QRadioButton>(d, 185)->setChecked(true);
    ctl<QLineEdit>(d, 456)->setText("0");
    ctl<QLineEdit>(d, 457)->setText("25");
    ctl<QLineEdit>(d, 432)->setText("Socio-economic status");
    ctl<QLineEdit>(d, 433)->setText("Mathematics achievement");
    ctl<QLineEdit>(d, 120)->setText("Achievement by SES and minority status");
    shoot(d, QStringLiteral("dialog_range_2552"));
    ctl<QPushButton>(d, 135)->click();
  });
  openrangedialog(nullptr);
  const GraphSpec& s = graphspec;
  EXPECT_EQ(s.screencolor, 2);
  EXPECT_EQ(s.ymin, 0);
  EXPECT_EQ(s.ymax, 25);
  EXPECT_EQ(s.xmin, kComputedMin);
  EXPECT_EQ(s.ylegend, "Mathematics achievement");
}

TEST_F(Definitions, OtherSettingsOfABernoulliFitByPql) {
  runsettings.nonlin = 1;
  graphspec.gammasource = 2;
  ondialog([](QDialog* d) {
    EXPECT_EQ(d->windowTitle(), "Other Graph Settings");
    EXPECT_TRUE(ctl<QRadioButton>(d, 225)->isChecked());
    EXPECT_FALSE(ctl<QRadioButton>(d, 227)->isEnabled());
    EXPECT_FALSE(ctl<QRadioButton>(d, 228)->isEnabled());
    ctl<QRadioButton>(d, 113)->setChecked(true);
    ctl<QRadioButton>(d, 226)->setChecked(true);
    shoot(d, QStringLiteral("dialog_othersettings_2558"));
    ctl<QPushButton>(d, 1)->click();
  });
  openothersettingsdialog(nullptr);
  EXPECT_EQ(graphspec.smoothx, 1);
  EXPECT_EQ(graphspec.gammasource, 1);
}

// The two-level example fitted with its graph file, and its model in the front end.
class DataGraphs : public Doc {
 protected:
  void SetUp() override {
    Doc::SetUp();
    demofit("grapheq");
  }
};

TEST_F(DataGraphs, EachDialogComputesItsCurves) {
  struct Case {
    int command;
    const char* title;
    const char* shot;
    std::function<void(QDialog*)> fill;
    int curves;
  };
  const Case cases[] = {
      {cmdgraphlines, "Choose X and Y variables", "dialog_datagraph_2588",
       [](QDialog* d) {
         choose(d, 167, "X");
         choose(d, 172, "Y");
         ctl<QComboBox>(d, 170)->setCurrentIndex(0);  // first ten groups
         choose(d, 380, "W");
         ctl<QRadioButton>(d, 225)->setChecked(true);
       },
       10},
      {cmdgraphbox, "Choose Y for box plot", "dialog_boxplot_2589",
       [](QDialog* d) {
         choose(d, 167, "Y");
         ctl<QComboBox>(d, 170)->setCurrentIndex(2);  // all groups
         ctl<QRadioButton>(d, 185)->setChecked(true);
       },
       160},
      {cmdgraphresidbox, "Choose Y for box plot", "dialog_residbox_2589",
       [](QDialog* d) { EXPECT_FALSE(ctl<QComboBox>(d, 167)->isEnabled()); }, 10},
      {cmdgraphresidpred, "Choose X and Y variables", "dialog_residpred_2588",
       [](QDialog* d) {
         EXPECT_EQ(ctl<QComboBox>(d, 167)->currentText(), "Pred. val.");
         EXPECT_EQ(ctl<QComboBox>(d, 172)->currentText(), "Level-1 residual");  // the residual, not the outcome Y
       },
       10},
      {cmdgraphci, "95% Confidence Intervals", "dialog_ci_2590",
       [](QDialog* d) {
         choose(d, 167, "X");
         ctl<QComboBox>(d, 170)->setCurrentIndex(2);
         ctl<QRadioButton>(d, 396)->setChecked(true);
       },
       160},
  };
  for (const Case& c : cases) {
    msgs.clear();
    ondialog([&c](QDialog* d) {
      EXPECT_EQ(d->windowTitle(), c.title);
      c.fill(d);
      shoot(d, QString::fromLatin1(c.shot));
      QPushButton* ok = d->findChild<QPushButton*>(QStringLiteral("ctl_135"));
      (ok ? ok : ctl<QPushButton>(d, 1))->click();
    });
    EXPECT_TRUE(graphcommand(c.command, nullptr)) << c.command;
    EXPECT_TRUE(msgs.empty()) << c.command << " " << (msgs.empty() ? "" : msgs[0]);
    EXPECT_EQ(curveset.ncurves, c.curves) << c.command;
    if (c.command == cmdgraphci) {
      EXPECT_EQ(graphspec.sortmedian, 1);
      EXPECT_EQ(graphspec.plottype, kPlotCi);
    }
    // The next graph command waits for the pages of this one to close.
    closepages();
  }
}

// The three-level example fitted with its graph file: its data-graph dialogs with the level-3
// Z-focus and the grouping controls.
using ThreeLevel = Doc;

TEST_F(ThreeLevel, DataGraphDialogs) {
  const Example& e = examples()[1];
  buildexample(e);
  std::ifstream in(e.cmdfile);
  std::string text{std::istreambuf_iterator<char>(in), {}};
  std::ofstream("g3.veq") << text << "GRAPHGAMMAS:g3.geq\n";
  ASSERT_EQ(run(std::string(VEQ_BIN_DIR) + "/veq3 -nowait demo3.mdm g3.veq"), 0);
  ASSERT_EQ(openmdm("demo3.mdm"), 0);
  runsettings.graphgammas = "g3.geq";
  docstate.outcomeindex = mdmvar(0, "Y");
  startmodel(docstate.outcomeindex);
  ModelTerm* t0 = addl1(0, 1);
  ModelTerm* e2 = t0->sub[0];
  addpred(e2, mdmvar(1, "W"), 2);
  addpred(e2->sub[0], mdmvar(2, "Z"), 3);
  setrandom(e2->sub[0], roles.errsym[2], 1);
  ModelTerm* t1 = addl1(mdmvar(0, "X"), 1);
  setrandom(t1->sub[0]->sub[0], roles.errsym[2], 0);
  modelcounts = countmodel();
  // Line plot of Y on X, all groups on one graph: grouping at level 2, both buttons disabled.
  ondialog([](QDialog* d) {
    EXPECT_EQ(d->objectName(), "dlg_2591");
    EXPECT_TRUE(ctl<QRadioButton>(d, 261)->isChecked());  // no window made yet
    EXPECT_TRUE(ctl<QRadioButton>(d, 185)->isChecked());
    choose(d, 167, "X");
    choose(d, 172, "Y");
    choose(d, 270, "Z");  // a 0/1 school variable: no choice of values
    EXPECT_FALSE(ctl<QComboBox>(d, 383)->isEnabled());
    ctl<QRadioButton>(d, 227)->setChecked(true);
    ctl<QRadioButton>(d, 113)->setChecked(true);
    ctl<QRadioButton>(d, 260)->click();
    EXPECT_TRUE(ctl<QRadioButton>(d, 184)->isChecked());
    EXPECT_FALSE(ctl<QRadioButton>(d, 185)->isEnabled());
    shoot(d, QStringLiteral("dialog_datagraph_2591"));
    ctl<QPushButton>(d, 135)->click();
  });
  ASSERT_TRUE(graphcommand(cmdgraphlines, nullptr));
  EXPECT_TRUE(msgs.empty()) << (msgs.empty() ? "" : msgs[0]);
  EXPECT_EQ(graphspec.grouplevel, 0);
  EXPECT_EQ(graphspec.pagination, 1);
  EXPECT_EQ(graphspec.linestyle, 2);
  EXPECT_EQ(graphspec.z2level, 2);
  EXPECT_EQ(graphspec.z2dichot, 1);
  EXPECT_EQ(graphspec.z2range, 0);
  EXPECT_GT(curveset.ncurves, 0);
  closepages();
  const struct {
    int command;
    const char* shot;
  } others[] = {{cmdgraphbox, "dialog_boxplot_2592"}, {cmdgraphresidpred, "dialog_residpred_2596"}, {cmdgraphci, "dialog_ci_2595"}};
  for (const auto& o : others) {
    ondialog([&o](QDialog* d) {
      choose(d, 167, o.command == cmdgraphci ? "X" : o.command == cmdgraphbox ? "Y" : "Pred. val.");
      shoot(d, QString::fromLatin1(o.shot));
      QPushButton* ok = d->findChild<QPushButton*>(QStringLiteral("ctl_135"));
      (ok ? ok : ctl<QPushButton>(d, 1))->click();
    });
    EXPECT_TRUE(graphcommand(o.command, nullptr)) << o.command;
    EXPECT_GT(curveset.ncurves, 0) << o.command;
    closepages();
  }
  EXPECT_TRUE(msgs.empty()) << (msgs.empty() ? "" : msgs[0]);
}

// The equation graphing dialog opens the definition, range and other-settings dialogs: a button
// whose slot holds a power definition opens the power dialog directly.
TEST_F(DataGraphs, EquationDialogOpensTheDefinitionDialogs) {
  bool power = false, range = false, other = false;
  ondialog([&](QDialog* d) {
    choose(d, 167, "X");
    ondialog([&](QDialog* r) {
      range = r->windowTitle() == "Select Range/Titles/Color";
      ctl<QLineEdit>(r, 120)->setText("Y by X");
      ctl<QPushButton>(r, 135)->click();
    });
    ctl<QPushButton>(d, 157)->click();
    ondialog([&](QDialog* o) {
      other = o->windowTitle() == "Other Graph Settings";
      ctl<QPushButton>(o, 2)->click();
    });
    ctl<QPushButton>(d, 118)->click();
    // A power definition in slot 2 (W squared of Z focus (1)): its button opens the power dialog.
    choose(d, 196, "W");
    graphdata.varrecs[1].push_back(GraphVariable{2, 2, 0, 1, 0});
    graphdata.names[1].push_back(veq::rawname("WSQ"));
    graphdata.nvars[1] = 2;
    graphspec.transforms[1] = TransformSlot{1, 1};
    ondialog([&](QDialog* p) {
      power = p->windowTitle() == "Transformation/interaction - power";
      EXPECT_EQ(ctl<QLineEdit>(p, 197)->text(), "2");
      ctl<QPushButton>(p, 2)->click();
    });
    ctl<QPushButton>(d, 1402)->click();
    EXPECT_TRUE(ctl<QPushButton>(d, 1402)->font().bold());
    ctl<QPushButton>(d, 2)->click();
  });
  graphcommand(cmdgraphmodel, nullptr);
  EXPECT_TRUE(range);
  EXPECT_TRUE(other);
  EXPECT_TRUE(power);
  EXPECT_EQ(graphspec.graphtitle, "Y by X");
}

// The main window with a model of an example, in exploratory mode.
class ExploreWindow : public WindowTest {
 protected:
  void SetUp() override {
    openwindow(760, 420);
    w->chooser = [this](const PopupMenu& m, QPoint) {
      for (const PopupItem& it : m.items)
        if (it.command == next && it.enabled) return next;
      return 0;
    };
  }
  void open(int example) {
    const Example& e = examples()[static_cast<size_t>(example)];
    buildexample(e);
    w->startfile(QStringLiteral("%1.mdm").arg(QString::fromLatin1(e.name)));
    ASSERT_TRUE(mdm.loaded);
  }
  // Clicks a name of the labels window's current list and chooses cmd from its menu.
  void label(int slot, const char* name, int cmd) {
    ASSERT_EQ(w->shownlevel(), slot);
    const LevelVarList& l = mdm.levels[static_cast<size_t>(slot)];
    const Rect r = l.labelitems[static_cast<size_t>(mdmvar(slot, name))].rect;
    next = cmd;
    QTest::mouseClick(w->labels(), Qt::LeftButton, {}, QPoint(r.left + 10, r.top + 3));
  }
  void at(const Rect& r) {
    QTest::mouseClick(w->modelarea(), Qt::LeftButton, {}, QPoint((r.left + r.right) / 2 - eqmetrics.modelrect.left, (r.top + r.bottom) / 2));
  }
  bool shows(const std::string& text) const {
    for (const DrawItem& it : w->drawn().items)
      if (it.kind == ItemKind::text && it.text == text) return true;
    return false;
  }
  int next = 0;
};

TEST_F(ExploreWindow, LevelTwoScreen) {
  open(0);
  w->showlevel(0);
  label(0, "Y", cmdoutcome);
  label(0, "X", cmdaddl1);
  w->redraw();
  ModelTerm* x = tree.modelroot->next->next;
  at(x->sub[0]->rect);
  at(x->sub[0]->next->plusrect);  // X's slope random
  w->redraw();
  w->runcommand(cmdexplore2);
  ASSERT_EQ(docstate.exploremode, 1);
  EXPECT_TRUE(shows(kExploreTitle));
  EXPECT_EQ(tree.curterm, x);  // the last term
  // The intercept's band chosen, W explored for it.
  ModelTerm* icpt = tree.modelroot->next;
  ASSERT_GT(icpt->rect.bottom, icpt->rect.top);
  at(icpt->rect);
  EXPECT_EQ(tree.curterm, icpt);
  label(1, "W", cmdexploreadd);
  EXPECT_EQ(icpt->explore[static_cast<size_t>(mdmvar(1, "W"))], 1);
  EXPECT_TRUE(shows("W,"));
  EXPECT_EQ(w->scrollbar()->value(), 0);
  screenshot(w.get(), QStringLiteral("explore_level2"));
}

// The last level-1 term has no random effect: no coefficient is chosen when the screen opens, and
// "add" says so in place of marking a coefficient the screen does not show.
TEST_F(ExploreWindow, AddBeforeACoefficientIsChosenSaysSo) {
  open(0);
  w->showlevel(0);
  label(0, "Y", cmdoutcome);
  label(0, "X", cmdaddl1);
  w->redraw();
  w->runcommand(cmdexplore2);
  ASSERT_EQ(docstate.exploremode, 1);
  msgs.clear();
  label(1, "W", cmdexploreadd);
  EXPECT_EQ(msgs, (std::vector<std::string>{kMsgExploreChooseFirst}));
  for (ModelTerm* t = tree.modelroot->next; t->varcode != 999; t = t->next)
    for (unsigned char m : t->explore) EXPECT_NE(m, 1);
  EXPECT_FALSE(shows("W,"));
  ModelTerm* icpt = tree.modelroot->next;
  at(icpt->rect);
  msgs.clear();
  label(1, "W", cmdexploreadd);
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(icpt->explore[static_cast<size_t>(mdmvar(1, "W"))], 1);
  EXPECT_TRUE(shows("W,"));
}

TEST_F(ExploreWindow, LevelThreeScreen) {
  open(1);
  w->showlevel(0);
  label(0, "Y", cmdoutcome);
  label(0, "X", cmdaddl1);
  QTest::mouseClick(w->levelbuttons()[1], Qt::LeftButton);
  label(1, "W", cmdaddl2);
  w->redraw();
  ASSERT_GE(modelcounts.nl2random, 1);
  w->runcommand(cmdexplore3);
  ASSERT_EQ(docstate.explorelevel, 2);
  EXPECT_EQ(w->shownlevel(), 2);
  ModelTerm* i2 = tree.modelroot->next->sub[0];  // INTRCPT2 of the intercept: random at level 3
  ASSERT_GT(i2->rect.bottom, i2->rect.top);
  at(i2->rect);
  EXPECT_EQ(tree.cureq2, i2);
  label(2, "Z", cmdexploreadd);
  EXPECT_EQ(i2->explore[static_cast<size_t>(mdmvar(2, "Z"))], 1);
  EXPECT_TRUE(shows("Z,"));
  EXPECT_TRUE(shows("00"));
  screenshot(w.get(), QStringLiteral("explore_level3"));
  QTest::mouseClick(w->returnbutton(), Qt::LeftButton);
  EXPECT_EQ(docstate.exploremode, 0);
}

}  // namespace
