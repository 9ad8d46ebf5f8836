// The data-graph dialogs ("Choose X and Y variables", "Choose Y for box plot", "95% Confidence
// Intervals") and "Other Graph Settings" on their forms: what they offer as they open, the
// Z-focus and pagination rules, and the refusals of OK with their messages. The curves they ask
// for on OK are checked on real fits (tests/e2e).
#include "../treebuild.h"
#include "fixtures.h"
#include "names.h"
#include "wveq/graphs/datagraphform.h"
#include "wveq/graphs/graphdata.h"
#include "wveq/model/countmodel.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// The tests drive the dialogs without a window: the open functions build a form from the globals,
// a test edits the form's fields as a user would, and the handlers write the outcome back to both
// form and graphspec. Since that state is global, a test that needs another family or graph kind
// calls use again instead of patching the old state.
class DataForms : public Doc {
 protected:
  void SetUp() override {
    Doc::SetUp();
    use(kVeq2);
  }
  // A family with three variables a level, 20 level-2 and 4 level-3 units; the level-2 variable
  // 2 (L2V2) and the level-3 variable 1 are dichotomous; graph kind kind.
  void use(int type, int kind = kGraphData2) {
    fakeheader(type);
    mdm.levels[1].nunits = 20;
    // This reads mtype, so it has to follow fakeheader. A two-level family keeps whatever level-3
    // count it had.
    if (mtype.nlevels >= 3) mdm.levels[2].nunits = 4;
    // The last number of each record is the dichotomous flag. Records count from 0 while the
    // form's lists start with "(not chosen)", so l2sel = 2 reads the second record here, the
    // flagged one.
    graphdata.l2quartiles = {QuartileRecord{-1, 0, 1, 0}, QuartileRecord{0, 1, 0, 1}, QuartileRecord{2, 3, 4, 0}};
    graphdata.l3quartiles = {QuartileRecord{0, 1, 0, 1}, QuartileRecord{2, 3, 4, 0}, QuartileRecord{2, 3, 4, 0}};
    // Two graph variables, one fewer than the family's three: the confidence-interval list is
    // expected to show just these after INTRCPT1, while the data-graph lists also show L1V3.
    graphdata.nvars[0] = 2;
    graphdata.names[0] = {veq::rawname("L1V1"), veq::rawname("L1V2")};
    graphcommandreset();
    // Set after the reset so that the reset cannot overwrite the kind.
    graphspec.graphkind = kind;
  }
  DataOk ok(DataGraphForm& f) {
    // Emptied first, so a test can compare msgs as a whole with the messages of this one OK.
    msgs.clear();
    return datagraphok(f);
  }
};

TEST_F(DataForms, OtherSettingsButtonsByModel) {
  struct Case {
    const char* what;
    int nonlin, laplace, agq, hetero, kind, source;
    std::array<bool, 4> enabled;
    int sourceafter;
  };
  // A button's index is the gammasource it selects. In the first row source 2 is asked for without
  // Laplace, so button 2 is off and the source falls back to 0. The linear row keeps source 1
  // although all its buttons are off, so a disabled button alone does not force the fallback.
  const Case cases[] = {
      {"Bernoulli by PQL only", 1, 0, 0, 0, kGraphModel, 2, {true, true, false, false}, 0},
      {"Bernoulli with AGQ", 1, 0, 1, 0, kGraphModel, 3, {true, true, false, true}, 3},
      {"Poisson with Laplace", 2, 1, 0, 0, kGraphModel, 2, {true, true, true, false}, 2},
      {"linear", 0, 0, 0, 0, kGraphModel, 1, {false, false, false, false}, 1},
      {"ordinal", 3, 1, 1, 0, kGraphModel, 0, {false, false, false, false}, 0},
      {"heterogeneous level-1 variance", 0, 0, 0, 1, kGraphModel, 1, {true, true, false, false}, 1},
      {"level-1 graph of a Bernoulli model", 1, 1, 0, 0, kGraphLevel1, 0, {true, false, true, false}, 0},
  };
  for (const Case& c : cases) {
    runsettings.nonlin = c.nonlin;
    runsettings.laplace = c.laplace;
    runsettings.agq = c.agq;
    runsettings.heterol1var = c.hetero;
    graphspec.graphkind = c.kind;
    graphspec.gammasource = c.source;
    // Opening already corrects graphspec.gammasource, before any OK, which is why both the setting
    // and the form are compared below.
    const OtherSettingsForm f = openothersettings();
    EXPECT_EQ(f.enabled, c.enabled) << c.what;
    EXPECT_EQ(graphspec.gammasource, c.sourceafter) << c.what;
    EXPECT_EQ(f.source, c.sourceafter) << c.what;
    EXPECT_EQ(f.labels[0], c.hetero ? "Heterogeneous" : "PQL estimates for the unit-specific model") << c.what;
    EXPECT_EQ(f.labels[3], "AGQ estimates for the unit-specific model") << c.what;
  }
}

TEST_F(DataForms, OtherSettingsOkTakesTheChosenVector) {
  graphdata.gammasets = {std::vector<double>{1, 2}, {3, 4}, {5, 6}, {7, 8}};
  // One term for each value of a set; source 2 then copies the third set, 5 and 6, into them.
  graphdata.gammaterms.resize(2);
  OtherSettingsForm f = openothersettings();
  f.smooth = true;
  f.holdzero = true;
  f.source = 2;
  othersettingsok(f);
  EXPECT_EQ(graphspec.smoothx, 1);
  EXPECT_EQ(graphspec.holdzero, 1);
  EXPECT_EQ(graphspec.gammasource, 2);
  EXPECT_EQ(graphdata.gammaterms[0].value, 5);
  EXPECT_EQ(graphdata.gammaterms[1].value, 6);
}

TEST_F(DataForms, ChooseXAndYOpening) {
  DataGraphForm f = opendatagraph();
  EXPECT_EQ(f.templ, 2588);
  EXPECT_EQ(f.title, "Choose X and Y variables");
  EXPECT_EQ(f.xnames, (std::vector<std::string>{"(not chosen)", "L1V1", "L1V2", "L1V3"}));
  EXPECT_EQ(f.ynames, f.xnames);
  EXPECT_EQ(f.groups, (std::vector<std::string>{"First ten groups", "Random sample of sp" "ec'd prob", "All groups (n = 20)"}));
  EXPECT_EQ(f.zcodes, (std::vector<std::string>{"25th/50th/75th percentiles", "Above/Below 50th percentile"}));
  EXPECT_FALSE(f.zenabled);
  EXPECT_FALSE(f.groupingenabled);
  // Residual against predicted value: no choice.
  docstate.outcomeindex = 3;
  graphspec.graphkind = kGraphResidPred;
  f = opendatagraph();
  EXPECT_EQ(f.xnames, std::vector<std::string>{"Pred. val."});
  EXPECT_EQ(f.ynames, std::vector<std::string>{"Level-1 residual"});  // what is drawn, not the outcome
  EXPECT_FALSE(f.xyenabled);
}

TEST_F(DataForms, SharedOkRefusals) {
  struct Case {
    int groupsel;
    const char* prob;
    const char* msg;
  };
  // The probability is checked before X and Y. Y is never chosen here, so the message about X and
  // Y shows that the probability passed: 1 is allowed, 0 is not, and with the first ten groups an
  // empty field does not matter.
  const Case cases[] = {
      {1, "", "You must enter a selection probability!"},
      {1, "0", "The selection probability must between 0 and 1!"},
      {1, "1.5", "The selection probability must between 0 and 1!"},
      {1, "-0.2", "The selection probability must between 0 and 1!"},
      {1, "1", "You have to choose both an X and a Y!"},  // accepted; Y missing
      {0, "", "You have to choose both an X and a Y!"},
  };
  for (const Case& c : cases) {
    DataGraphForm f = opendatagraph();
    f.xsel = 1;
    f.groupsel = c.groupsel;
    f.prob = c.prob;
    EXPECT_EQ(ok(f), kDataStay) << c.prob;
    EXPECT_EQ(msgs, std::vector<std::string>{c.msg}) << c.prob;
  }
  // Left by the fifth case; the sixth, with its empty field, must not disturb it.
  EXPECT_EQ(graphspec.selprob, 1);
}

TEST_F(DataForms, ZFocusOfLevelTwoAndThree) {
  use(kVeq3, kGraphData3);
  DataGraphForm f = opendatagraph();
  EXPECT_EQ(f.templ, 2591);
  EXPECT_EQ(f.groups.back(), "All groups (n = 4)");
  f.l2sel = 1;
  // The second argument names the box that changed: 380 goes with l2sel, 270 with l3sel. The
  // handler needs it to know which of the two boxes to clear.
  datazchange(f, 380);
  EXPECT_TRUE(f.zenabled);
  EXPECT_EQ(graphspec.z2level, 1);
  EXPECT_EQ(graphspec.z2range, kZQuartiles);
  // A dichotomous variable has no choice of values.
  f.l2sel = 2;
  datazchange(f, 380);
  EXPECT_FALSE(f.zenabled);
  EXPECT_EQ(graphspec.z2dichot, 1);
  // Level 3 in its place: the level-2 box back to "(not chosen)".
  f.l3sel = 2;
  // The second entry of zcodes, above or below the median, which becomes kZHalves. Likewise l3sel
  // = 2 becomes z2var 1, and z2level 2 means level 3 because levels count from 0.
  f.zsel = 1;
  datazchange(f, 270);
  EXPECT_EQ(f.l2sel, 0);
  EXPECT_EQ((std::array<int, 4>{graphspec.z2level, graphspec.z2var, graphspec.z2dichot, graphspec.z2range}),
            (std::array<int, 4>{2, 1, 0, kZHalves}));
  // A dichotomous Z-focus ends with code 0 at OK.
  f.l3sel = 1;
  datazchange(f, 270);
  ok(f);
  EXPECT_EQ(graphspec.z2range, 0);
}

TEST_F(DataForms, AllGroupsOnOneGraphGroupsByLevelTwo) {
  use(kVeq3, kGraphData3);
  // Set before opening, because the form takes its grouping from the settings at that moment.
  graphspec.grouplevel = 1;
  DataGraphForm f = opendatagraph();
  EXPECT_EQ(graphspec.pagination, 2);  // no window made yet
  EXPECT_EQ(f.pagination, 1);
  EXPECT_EQ(f.grouping, 1);
  EXPECT_TRUE(f.groupingenabled);
  // The form counts pagination from 0 and graphspec from 1, so this is setting 1, all groups on
  // one graph. Level-3 grouping has no place there: the grouping drops to 0 and is locked until
  // another pagination is picked.
  f.pagination = 0;
  datapagination(f);
  EXPECT_EQ(graphspec.grouplevel, 0);
  EXPECT_EQ(f.grouping, 0);
  EXPECT_FALSE(f.groupingenabled);
  f.pagination = 2;
  datapagination(f);
  EXPECT_EQ(f.grouping, 1);
  EXPECT_TRUE(f.groupingenabled);
}

TEST_F(DataForms, BoxPlots) {
  graphspec.graphkind = kGraphBox2;
  DataGraphForm f = opendatagraph();
  EXPECT_EQ(f.templ, 2589);
  EXPECT_EQ(f.title, "Choose Y for box plot");
  EXPECT_TRUE(f.xyenabled);
  f.sort = 1;
  EXPECT_EQ(ok(f), kDataStay);
  EXPECT_EQ(msgs, std::vector<std::string>{"You have to choose a variable for the Y axis!"});
  // The sort choice is stored even though this OK was refused for the missing Y.
  EXPECT_EQ(graphspec.sortmedian, 1);
  graphspec.graphkind = kGraphResidBox;
  f = opendatagraph();
  EXPECT_EQ(f.xnames, std::vector<std::string>{"Level-1 residual"});
  EXPECT_FALSE(f.xyenabled);
  use(kVeq3, kGraphBox3);
  f = opendatagraph();
  EXPECT_EQ(f.templ, 2592);
  EXPECT_EQ(graphspec.pagination, 2);
  EXPECT_TRUE(f.groupingenabled);
}

TEST_F(DataForms, ConfidenceIntervalsOpening) {
  startmodel(3);
  addl1(0, 1);
  addl1(1, 1);
  graphspec.graphkind = kGraphCi;
  graphspec.xlevel = 0;
  graphspec.xvar = 1;
  graphspec.residtype = 2;
  DataGraphForm f = opendatagraph();
  EXPECT_EQ(f.templ, 2590);
  EXPECT_EQ(f.title, "95% Confidence Intervals");
  EXPECT_EQ(f.xnames, (std::vector<std::string>{"INTRCPT1", "L1V1", "L1V2"}));
  // This list has no "(not chosen)" entry, so xvar 1 is entry 1 directly. The residual type does
  // shift by one: residtype 2 is button 1.
  EXPECT_EQ(f.xsel, 1);
  EXPECT_EQ(f.resid, 1);
  EXPECT_EQ(graphspec.plottype, kPlotCi);
  EXPECT_EQ(graphspec.pagination, 1);
  // Always the level-2 units, and "(not chosen)" keeps the dichotomous flag.
  use(kVeq3, kGraphCi);
  f = opendatagraph();
  EXPECT_EQ(f.templ, 2595);
  EXPECT_EQ(f.groups.back(), "All groups (n = 20)");
  EXPECT_EQ(graphspec.pagination, 2);
  f.l2sel = 2;
  datazchange(f, 380);
  EXPECT_EQ(graphspec.z2dichot, 1);
  // Here the range is already 0 after the box change, without waiting for OK.
  EXPECT_EQ(graphspec.z2range, 0);
  f.l2sel = 0;
  datazchange(f, 380);
  EXPECT_EQ(graphspec.z2dichot, 1);
  f.groupsel = 1;
  f.prob = "2";
  EXPECT_EQ(ok(f), kDataStay);
  EXPECT_EQ(msgs, std::vector<std::string>{"The selection probability must between 0 and 1!"});
}

}  // namespace
