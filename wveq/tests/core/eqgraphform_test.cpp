// The equation graphing dialog's rules on its form: what the boxes hold when it opens, the focus
// boxes, the definition buttons, and the validation table of OK.
#include "../treebuild.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/graphs/curves.h"
#include "wveq/graphs/eqgraphform.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/model/countmodel.h"
#include "wveq/model/shared.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// Fills the 101 entries in equal steps, index k being the k-th percentile, so both ends are exact:
// ramp(0, 10) holds 0 at k = 0, 2.5 at k = 25 and 10 at k = 100. The many distinct values make the
// variable continuous to the dialog.
PercentileTable ramp(double lo, double hi) {
  PercentileTable t{};
  for (int k = 0; k <= 100; ++k) t[static_cast<size_t>(k)] = lo + (hi - lo) * k / 100;
  return t;
}
// Entries 0 to 49 keep the 0 of the initializer and 50 to 100 become 1, as for a variable with
// half its cases at each value. With only these two values in the table the dialog treats the
// variable as dichotomous.
PercentileTable zeroone() {
  PercentileTable t{};
  for (int k = 50; k <= 100; ++k) t[static_cast<size_t>(k)] = 1;
  return t;
}

// Graph data of a two-level model: level 1 X (continuous) and D (0/1), level 2 W and G (0/1).
class EqForm : public Doc {
 protected:
  void SetUp() override {
    Doc::SetUp();
    fakeheader(kVeq2);
    mdm.levels[1].nunits = 12;
    startmodel(1);
    ModelTerm* t0 = addl1(0, 1);
    addpred(t0->sub[0], 1, 2);
    addl1(2, 1);
    modelcounts = countmodel();
    // The tables and the names share their indexes: the first is the level counted from 0, the
    // second the variable. At both levels variable 0 is continuous and variable 1 is 0/1, and the
    // tests below pick their entries by that rule.
    const PercentileTable tabs[2][2] = {{ramp(0, 10), zeroone()}, {ramp(-1, 1), zeroone()}};
    const char* names[2][2] = {{"X", "D"}, {"W", "G"}};
    for (int l = 0; l < 2; ++l) {
      graphdata.nvars[static_cast<size_t>(l)] = 2;
      for (int i = 0; i < 2; ++i) {
        // These lists are appended to, so they must be empty when SetUp runs, or index 0 would not
        // be X or W.
        graphdata.names[static_cast<size_t>(l)].push_back(veq::rawname(names[l][i]));
        graphdata.percentiles[static_cast<size_t>(l)].push_back(tabs[l][i]);
        graphdata.varrecs[static_cast<size_t>(l)].push_back(graphvariableof(tabs[l][i]));
        graphdata.means[static_cast<size_t>(l)].push_back(0.5);
        graphdata.sds[static_cast<size_t>(l)].push_back(1);
      }
    }
    graphdata.gammasets[0] = {1, 2, 3};
    setgraphcoefs();
    graphcommandreset();
    // Set after the reset, here and in the table test, so that the kind holds whatever the reset
    // writes.
    graphspec.graphkind = kGraphModel;
  }
  // Chooses a focus box's entry as the user would.
  void choose(EqGraphForm& f, int focus, int level, int entry) {
    // The handler is told only which box changed and reads the entry from the form, so the entry
    // has to be stored first. Entry 0 is "(not chosen)", so entry n stands for variable n - 1.
    f.boxsel[static_cast<size_t>(focus)][static_cast<size_t>(level)] = entry;
    eqselchange(f, focus, level);
  }
};

TEST_F(EqForm, OpeningAModelGraph) {
  EqGraphForm f = openeqgraph();
  EXPECT_EQ(f.templ, 2532);
  EXPECT_EQ(f.title, "Equation Graphing - Specification");
  EXPECT_EQ(f.boxes[kFocusX][0], (std::vector<std::string>{"(not chosen)", "X", "D"}));
  EXPECT_TRUE(f.levelenabled[1]);
  // Levels count from 0 here: index 2 is level 3, which a two-level model lacks.
  EXPECT_FALSE(f.levelenabled[2]);
  EXPECT_EQ(f.xranges.size(), 5u);
  EXPECT_EQ(f.xranges[3], "+/- 2 s.e.'s");
  EXPECT_TRUE(f.xrangeenabled);
}

TEST_F(EqForm, FocusBoxes) {
  EqGraphForm f = openeqgraph();
  choose(f, kFocusX, 0, 1);
  EXPECT_EQ(graphspec.xlevel, 0);
  EXPECT_EQ(graphspec.xvar, 0);
  EXPECT_EQ(graphspec.xrange, kX10to90);
  // X at level 2 after level 1: only the level-2 choice stays.
  choose(f, kFocusX, 1, 2);
  EXPECT_EQ(f.boxsel[kFocusX][0], 0);
  EXPECT_EQ(graphspec.xlevel, 1);
  EXPECT_EQ(graphspec.xvar, 1);
  // Entry 2 at level 2 is G, a 0/1 variable. It has no percentile range to choose, so the range
  // box goes off.
  EXPECT_EQ(graphspec.xdichot, 1);
  EXPECT_FALSE(f.xrangeenabled);
  // A dichotomous Z: the two-value choices; a continuous one: the percentile choices.
  choose(f, kFocusZ1, 1, 2);
  EXPECT_EQ(graphspec.z1range, kZTwoActual);
  EXPECT_EQ(f.zchoices[0].codes, (std::vector<int>{kZTwoActual, kZChoose2}));
  // An index into the codes just checked, not a code itself: 1 picks kZChoose2, which asks for two
  // typed values.
  f.zsel[0] = 1;
  eqzvalueschange(f, 0);
  EXPECT_EQ(graphspec.z1range, kZChoose2);
  EXPECT_EQ(f.zchoices[0].typedfields, 2);
  choose(f, kFocusZ2, 0, 1);
  EXPECT_EQ(graphspec.z2range, kZ25and75);
  EXPECT_EQ(f.zchoices[1].codes.size(), 4u);
}

TEST_F(EqForm, ValidationTable) {
  struct Case {
    const char* what;
    int xdichot;           // X: 1 "D" (0/1), 0 "X"
    int z1, z1range;       // Z(1): 0 none, 1 "W", 2 "G"
    int z2, z2range;       // Z(2)
    // Fields a case leaves out are null pointers; the loop turns them into empty strings before
    // they reach the form.
    std::array<const char*, 6> z1fields;
    int result;
    const char* msg;
    // -1 means that no second Z is left. It is compared only in cases that choose a Z(2).
    int z2after;  // z2var after OK
  };
  // With a dichotomous X the line counts of the two Zs multiply: 3 x 3 = 9 is over the limit of 6,
  // so OK is refused and Z(2) is emptied, while 3 x 2 = 6 just fits and keeps G, variable 1.
  const Case cases[] = {
      {"no Z", 0, 0, 0, 0, 0, {}, 1, "", -1},
      {"two Zs", 0, 1, kZ25to75, 1, kZ25to75, {}, 1, "", 0},
      {"only Z(2)", 0, 0, 0, 1, kZ25and75, {}, 0, "If only one Z, use Z(1)!", 0},
      {"dichotomous X, 3 x 3 lines", 1, 1, kZ25to75, 1, kZ25to75, {},
       0, "For dichotomous x focus, only 6 possible combinations are allowed. Resetting second Z focus to empty.", -1},
      {"dichotomous X, 3 x 2 lines", 1, 1, kZ25to75, 2, kZTwoActual, {}, 1, "", 1},
      {"typed values, the first empty", 0, 1, kZChoose6, 0, 0, {"", "2"}, 0, "You must enter at least 1 Z value!", -1},
      {"typed values", 0, 1, kZChoose6, 0, 0, {"1", "2", "", "4"}, 1, "", -1},
  };
  // The checks after the loop read the typed values that the last case leaves in graphspec, so
  // "typed values" has to stay at the end of the table.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    graphcommandreset();
    graphspec.graphkind = kGraphModel;
    EqGraphForm f = openeqgraph();
    f.boxsel[kFocusX][0] = c.xdichot ? 2 : 1;
    eqselchange(f, kFocusX, 0);
    // The boxes first, then the values of each Z, as the user goes.
    if (c.z1) choose(f, kFocusZ1, 1, c.z1);
    if (c.z2) choose(f, kFocusZ2, 1, c.z2);
    auto values = [&](int which, int code) {
      // Turns a code into its place in the list on show. The two-value list starts at kZTwoActual
      // and the percentile list at kZ25and75, so each of these gives 0. This needs the codes of a
      // list to be consecutive and in list order.
      f.zsel[static_cast<size_t>(which)] = code - (code >= kZTwoActual ? kZTwoActual : kZ25and75);
      eqzvalueschange(f, which);
    };
    if (c.z1) {
      values(0, c.z1range);
      // Typed after the choice of values, so that the change handler cannot overwrite them.
      for (int i = 0; i < 6; ++i) f.zfields[0][static_cast<size_t>(i)] = c.z1fields[static_cast<size_t>(i)] ? c.z1fields[static_cast<size_t>(i)] : "";
    }
    if (c.z2) values(1, c.z2range);
    msgs.clear();
    EXPECT_EQ(eqgraphok(f), c.result);
    if (*c.msg) {
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0], c.msg);
    } else {
      // The streamed msgs[0] is evaluated only when the expectation fails, that is when there is a
      // message, so an empty list is never indexed.
      EXPECT_TRUE(msgs.empty()) << msgs[0];
      EXPECT_GT(curveset.ncurves, 0);
    }
    if (c.z2) EXPECT_EQ(graphspec.z2var, c.z2after);
  }
  // Code 708 with fields 1, 2 and 4 typed: field 4 is ignored.
  EXPECT_EQ(graphspec.z1values[0], 1);
  EXPECT_EQ(graphspec.z1values[1], 2);
  // The empty third field ends the list, so the 4 typed after it is not taken over either.
  EXPECT_EQ(graphspec.z1values[2], kMissing);
  EXPECT_EQ(graphspec.z1values[3], kMissing);
  // OK without an X focus says what is missing, keeps the dialog open and computes nothing, in
  // both kinds.
  for (int kind : {kGraphModel, kGraphLevel1}) {
    SCOPED_TRACE(kind);
    graphcommandreset();
    graphspec.graphkind = kind;
    // The table above left curves behind; without this the check for 0 curves would fail even when
    // OK computes nothing.
    curveset = CurveSet{};
    EqGraphForm f = openeqgraph();
    msgs.clear();
    EXPECT_EQ(eqgraphok(f), 0);
    EXPECT_EQ(msgs, (std::vector<std::string>{kMsgXFirst}));
    EXPECT_EQ(curveset.ncurves, 0);
  }
}

TEST_F(EqForm, LevelOneGraphsProbabilityAndZGroups) {
  mdm.table1.nunits = 12;
  mdm.table1.nvar = 3;
  mdm.table1.values.assign(36, 0);
  // The table is stored group by group, three values each: column 0 runs from 0 to 11 and is
  // continuous, column 1 alternates 0 and 1, and column 2 stays 0.
  for (int j = 0; j < 12; ++j) mdm.table1.values[static_cast<size_t>(j * 3)] = j;
  for (int j = 0; j < 12; ++j) mdm.table1.values[static_cast<size_t>(j * 3 + 1)] = j % 2;
  graphdata.l2quartiles.clear();
  // The quartiles come from the table's values, so this must follow the filling of the columns.
  sortcolumns(mdm.table1.values.data(), 12, 3, graphdata.l2quartiles);
  graphspec.graphkind = kGraphLevel1;
  EqGraphForm f = openeqgraph();
  EXPECT_EQ(f.templ, 2577);
  EXPECT_EQ(f.title, "Level-1 equation Graphing");
  EXPECT_EQ(f.xranges[2], "All groups (n = 12)");
  EXPECT_EQ(f.l2names.size(), 4u);
  EXPECT_FALSE(f.zgroupenabled);
  f.boxsel[0][0] = 1;
  f.xrangesel = 1;
  // The number names the control that changed. Range entry 1 is the random sample, the choice that
  // makes OK ask for a probability.
  l1selchange(f, 170);
  EXPECT_EQ(graphspec.xrange, kRandomSample);
  struct Case {
    const char* prob;
    int result;
    const char* msg;
  };
  // The allowed range leaves out 0 but includes 1. Text that is no number gets the range message,
  // and only an empty box gets its own. The accepted "1" comes last because selprob is read after
  // the loop.
  const Case cases[] = {{"", 0, "You must enter a selection probability!"},
                        {"0", 0, "The selection probability must between 0 and 1!"},
                        {"1.5", 0, "The selection probability must between 0 and 1!"},
                        {"-0.5", 0, "The selection probability must between 0 and 1!"},
                        {"abc", 0, "The selection probability must between 0 and 1!"},
                        {"1", 1, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prob);
    f.prob = c.prob;
    msgs.clear();
    EXPECT_EQ(eqgraphok(f), c.result);
    if (*c.msg) {
      ASSERT_EQ(msgs.size(), 1u);
      EXPECT_EQ(msgs[0], c.msg);
    }
  }
  EXPECT_EQ(graphspec.selprob, 1);
  // A level-2 Z focus: continuous gives the group codes, dichotomous disables them.
  f.l2sel = 1;
  f.zgroupsel = 1;
  // One call takes in both the chosen variable and the group entry set just before it.
  l1selchange(f, 380);
  EXPECT_TRUE(f.zgroupenabled);
  EXPECT_EQ(graphspec.z2level, 1);
  EXPECT_EQ(graphspec.z2var, 0);
  EXPECT_EQ(graphspec.z2range, kZHalves);
  f.l2sel = 2;
  l1selchange(f, 380);
  EXPECT_FALSE(f.zgroupenabled);
  EXPECT_EQ(graphspec.z2dichot, 1);
  f.prob = "0.5";
  EXPECT_EQ(eqgraphok(f), 1);
  // The halves chosen for the continuous variable do not survive: a dichotomous Z ends up with no
  // group code.
  EXPECT_EQ(graphspec.z2range, 0);
}

TEST_F(EqForm, DefinitionButtons) {
  EqGraphForm f = openeqgraph();
  msgs.clear();
  // The result tells the window what to do next: 0 opens nothing, -1 asks for the popup menu, and
  // a positive number is the dialog to open.
  EXPECT_EQ(transformbutton(f, 0), 0);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "You must at least choose the x-axis first.");
  choose(f, kFocusX, 0, 1);
  EXPECT_EQ(transformbutton(f, 0), -1);  // the popup menu
  msgs.clear();
  EXPECT_EQ(popupchoice(f, 458), 0);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "You need to have one of the Z's at the same level as the X to use this.");
  // D is at level 1 like the X focus, which meets the condition that the same choice failed on
  // above.
  choose(f, kFocusZ1, 0, 2);
  EXPECT_EQ(popupchoice(f, 458), 2642);
  // A slot holding a power definition opens the power dialog at once.
  graphspec.transforms[2] = {1, 0};
  // The slot names its variable by level and index, {1, 0} being W, and the kind of definition is
  // kept in that variable's own record, so both must be set.
  graphdata.varrecs[1][0].transkind = 2;
  EXPECT_EQ(transformbutton(f, 2), 2554);
  refreshbuttons(f);
  EXPECT_TRUE(f.bold[2]);
  EXPECT_FALSE(f.bold[0]);
  graphspec.catlevel = 0;
  EXPECT_TRUE(popupgreyed());
  EXPECT_EQ(popupchoice(f, 462), 0);
}

}  // namespace
