// The settings dialogs' rules on their forms: basic settings with the model rebuilds a new
// distribution causes, iteration, estimation, hypothesis testing and output settings, and the
// general linear hypothesis grid.
#include <cstring>

#include "editing.h"
#include "wveq/model/commands.h"
#include "wveq/model/paths.h"
#include "wveq/settings/basicform.h"
#include "wveq/settings/glhform.h"
#include "wveq/settings/otherforms.h"

using namespace wveq;
using namespace wveqtest;

namespace {

// The threshold names after the last level-1 name, as the header reader writes them.
void thresholdnames() {
  LevelVarList& l1 = mdm.levels[0];
  // The names go into the slots from nnames on, past the names that nnames counts: k = 0 puts
  // THOLD2 at varnames[nnames], k = 1 puts THOLD3 after it. A threshold can thus be addressed as
  // variable nnames + k, which the QORVA test below uses.
  for (int k = 0; k < kTholdNames; ++k) l1.varnames[static_cast<size_t>(l1.nnames + k)] = veq::rawname("THOLD" + std::to_string(k + 2));
}

// The level-1 terms of the model, in chain order.
std::string level1terms() {
  std::string s;
  // The walk begins after the root node and ends at the term with varcode 999, so neither shows up
  // in the string. Names are joined by single blanks, and a model without level-1 terms gives an
  // empty string.
  for (const ModelTerm* t = tree.modelroot->next; t && t->varcode != 999; t = t->next) s += std::string(s.empty() ? "" : " ") + t->text;
  return s;
}

// A VEQ2 model: outcome L1V1, level-1 terms INTRCPT1 and L1V2, W (L2V1) in L1V2's equation.
void veq2model() {
  // The outcome is chosen before the predictors are added. The commands work on the document like
  // user edits, so savestate is put back to 0 at the end; a later 1 then comes from the dialog
  // under test.
  header(kVeq2, 4);
  thresholdnames();
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  command(2, 1, cmdaddl2);
  docstate.savestate = 0;
}

bool ok(Form& f, int radio, const std::string& ncat = {}) {
  // Ticks the radio without going through basicclick, so what a click does at once is not
  // exercised here. An empty ncat leaves field 169 as the form has it. The result is basicok's:
  // false means the dialog stays open.
  f.tick(radio);
  if (!ncat.empty()) f.at(169).text = ncat;
  return basicok(f);
}

using Basic = wveqtest::Doc;

// An ordinal outcome with n categories has n - 2 threshold terms, numbered from THOLD2. Five
// categories give THOLD2 to THOLD4, three give THOLD2 alone, and a normal outcome gives none. OK
// adds or removes terms to fit, and the ordinary terms keep their order.
TEST_F(Basic, OrdinalThresholdsFollowTheNumberOfCategories) {
  veq2model();
  Form f = basicform();
  EXPECT_EQ(f.title, "Basic Model Specifications - VEQ2");
  EXPECT_EQ(f.templ, 2516);
  ASSERT_TRUE(ok(f, 403, "5"));
  EXPECT_EQ(level1terms(), "INTRCPT1 L1V2 THOLD2 THOLD3 THOLD4");
  EXPECT_EQ(runsettings.nonlin, 3);
  EXPECT_EQ(runsettings.nonlinsub, 1);
  EXPECT_EQ(runsettings.ncat, 5);
  EXPECT_EQ(runsettings.fixsigma2, 1);
  EXPECT_EQ(docstate.savestate, 1);
  // Opening again shows the kind and the count.
  f = basicform();
  // ticked() returns the id of the ticked radio within the range, or 0 when none is ticked, as the
  // QORVA test shows.
  EXPECT_EQ(f.ticked(397, 413), 403);
  EXPECT_EQ(f.text(169), "5");
  EXPECT_TRUE(f.at(169).enabled);
  // Going from five categories to three has to take out THOLD3 and THOLD4 and leave THOLD2, so
  // this covers shrinking a model that is already ordinal.
  ASSERT_TRUE(ok(f, 403, "3"));
  EXPECT_EQ(level1terms(), "INTRCPT1 L1V2 THOLD2");
  f = basicform();
  ASSERT_TRUE(ok(f, 397));
  EXPECT_EQ(level1terms(), "INTRCPT1 L1V2");
  EXPECT_EQ(runsettings.nonlin, 0);
  EXPECT_EQ(runsettings.ncat, 0);
  EXPECT_EQ(runsettings.fixsigma2, 0);
  EXPECT_TRUE(msgs.empty()) << msgs.front();
  // Every threshold label is out of the model again.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(mdm.levels[0].labelitems[static_cast<size_t>(mdm.levels[0].nnames + k)].role, 0);
}

// A multinomial outcome with n categories has n - 1 equations, so 4 categories set neqs to 3 and
// each level-1 term carries an equation in sub[0] to sub[2]. The accepted count runs from 2 to 20
// here, while ordinal needs at least 3.
TEST_F(Basic, MultinomialCategoriesAreCheckedAndCopyTheEquations) {
  veq2model();
  Form f = basicform();
  EXPECT_FALSE(ok(f, 402, "21"));
  EXPECT_EQ(msgs.back(), "The maximum number of categories is 20");
  // Nothing changed, and Normal is ticked again since the model had no categories.
  EXPECT_EQ(runsettings.nonlin, 0);
  EXPECT_EQ(f.ticked(397, 413), 397);
  EXPECT_EQ(docstate.savestate, 0);
  // The form is used again after each refusal. ok() ticks the radio anew every time, which matters
  // because a refused OK has moved the tick back.
  EXPECT_FALSE(ok(f, 402, "1"));
  EXPECT_EQ(msgs.back(), "Number of categories must >= 2");
  EXPECT_FALSE(ok(f, 403, "2"));
  EXPECT_EQ(msgs.back(), "Number of categories must >= 3");
  // A hypothesis is planted first so that its removal can be seen. Its matrix is laid out by fixed
  // effect, and new equations change how many there are.
  runsettings.hypotheses[0].nrows = 1;
  ASSERT_TRUE(ok(f, 402, "4"));
  EXPECT_EQ(runsettings.neqs, 3);
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 0);  // the fixed effects changed
  for (const ModelTerm* t = tree.modelroot->next; t->varcode != 999; t = t->next)
    for (int c = 1; c < 3; ++c) {
      // sub[0] is the equation the model had before. The entries for the further categories must
      // be separate chains, or an edit in one category would change the others, yet they start
      // with the same first term.
      ASSERT_NE(t->sub[static_cast<size_t>(c)], nullptr);
      EXPECT_NE(t->sub[static_cast<size_t>(c)], t->sub[0]);
      EXPECT_STREQ(t->sub[static_cast<size_t>(c)]->next->text, t->sub[0]->next->text);
    }
  EXPECT_FALSE(menustate.isenabled(cmdexplore2));
  // Back to normal: the copies are returned to the pool.
  const int inuse = termsinuse();
  f = basicform();
  ASSERT_TRUE(ok(f, 397));
  // The count was taken while the category copies existed. It has to fall once they are gone; if
  // it stayed the same, each change of distribution would use up more terms.
  EXPECT_LT(termsinuse(), inuse);
  for (const ModelTerm* t = tree.modelroot->next; t->varcode != 999; t = t->next) EXPECT_EQ(t->sub[1], nullptr);
  EXPECT_TRUE(menustate.isenabled(cmdexplore2));
}

// Each refusal is provoked in turn: categories without an outcome, a residual file without a
// model, and binomial without a count variable. The form is built again after the model changes
// because it reflects the model at the time it was made.
TEST_F(Basic, TheChecksThatKeepTheDialogOpen) {
  header(kVeq2, 4);
  Form f = basicform();
  EXPECT_FALSE(ok(f, 402, "4"));
  EXPECT_EQ(msgs.back(), "Please choose an outcome variable before choosing ordinal.");
  EXPECT_FALSE(ok(f, 403, "4"));
  EXPECT_EQ(msgs.back(), "Please choose an outcome variable before choosing ordinal.");
  // basicclick returns the id of the dialog to open next, or 0 for none. Button 141 gives 0 and a
  // message as long as there is no model; once there is one, 134 returns itself.
  EXPECT_EQ(basicclick(f, 141), 0);
  EXPECT_EQ(msgs.back(), "You need to create a model first");
  veq2model();
  f = basicform();
  EXPECT_EQ(basicclick(f, 134), 134);
  // Binomial needs its count variable.
  f.tick(399);
  // Ticking changes the radio alone. The click handler is what enables the count variable list
  // 392.
  basicclick(f, 399);
  EXPECT_TRUE(f.at(392).enabled);
  EXPECT_FALSE(basicok(f));
  EXPECT_EQ(msgs.back(), "Count variable must be specified");
  // The list offers the variables not in the model: L1V3 and L1V4.
  const Ctl& list = f.at(392);
  ASSERT_EQ(list.items, (std::vector<std::string>{"None", "L1V3", "L1V4"}));
  // The list position is not the variable number. With None at 0, L1V3 at 1 and L1V4 at 2,
  // choosing 2 must store variable 4 in countvar, and reopening must turn 4 back into position 2.
  f.at(392).sel = 2;
  ASSERT_TRUE(basicok(f));
  EXPECT_EQ(runsettings.nonlin, 1);
  EXPECT_EQ(runsettings.countvar, 4);
  // Role 3 marks the count variable in the level-1 list, where index 4 is L1V4 because index 0
  // holds the intercept.
  EXPECT_EQ(mdm.levels[0].labelitems[4].role, 3);
  EXPECT_EQ(runsettings.fixsigma2, 1);  // no over-dispersion
  f = basicform();
  EXPECT_EQ(f.ticked(397, 413), 399);
  EXPECT_EQ(f.at(392).sel, 2);
  EXPECT_TRUE(f.at(404).enabled);
}

TEST_F(Basic, OverDispersedPoissonToNormalSaysNothing) {
  veq2model();
  Form f = basicform();
  // Box 404 is over-dispersion. With it checked, fixsigma2 stays 0 for the Poisson model, whereas
  // the binomial model above, with the box unchecked, got 1.
  f.at(404).checked = true;
  ASSERT_TRUE(ok(f, 400));
  EXPECT_EQ(runsettings.nonlin, 2);
  EXPECT_EQ(runsettings.fixsigma2, 0);
  f = basicform();
  EXPECT_TRUE(f.checked(404));
  ASSERT_TRUE(ok(f, 397));
  EXPECT_EQ(runsettings.fixsigma2, 0);
  EXPECT_TRUE(msgs.empty());
}

// nonlin 3 is shared with the ordinal model and nonlinsub tells them apart: 1 is ordinal, 2 is
// QORVA. The dialog has no radio for the second, so nothing is ticked, and OK with nothing ticked
// means linear: thresholds removed, sigma^2 computed again, and a message that says so.
TEST_F(Basic, AQorvaModelOpensWithNoKindTickedAndOkMakesItLinear) {
  veq2model();
  // As a command file leaves it: QORVA with 5 categories, THOLD2 and THOLD3 in the model.
  runsettings.nonlin = 3;
  runsettings.nonlinsub = 2;
  runsettings.ncat = 5;
  runsettings.fixsigma2 = 1;
  // Threshold k is added by its variable number nnames + k, so k = 0 and 1 bring in THOLD2 and
  // THOLD3.
  for (int k = 0; k < 2; ++k) command(1, mdm.levels[0].nnames + k, cmdaddl1);
  ASSERT_EQ(level1terms(), "INTRCPT1 L1V2 THOLD2 THOLD3");
  Form f = basicform();
  EXPECT_EQ(f.ticked(397, 413), 0);
  ASSERT_TRUE(basicok(f));
  EXPECT_EQ(level1terms(), "INTRCPT1 L1V2");
  EXPECT_EQ(runsettings.nonlin, 0);
  EXPECT_EQ(runsettings.fixsigma2, 0);
  // This must stop the test on failure, since the next line reads msgs[0].
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0], "You have changed to a linear model.  Resetting sigma^2 to computed.");
}

TEST_F(Basic, FilesTitleGraphAndCancel) {
  veq2model();
  paths.curdir = "/home/u";
  paths.outputpath = "demo.lis";
  // A title of one blank counts as none: the form shows "Not Specified", and OK stores that text
  // in place of the blank.
  runsettings.title = " ";
  runsettings.makegraph = 0;
  Form f = basicform();
  EXPECT_EQ(f.text(119), "demo.lis");
  EXPECT_EQ(f.text(120), "Not Specified");
  EXPECT_FALSE(f.at(154).enabled);
  f.at(155).checked = true;
  // Checking the graph box fills in a default file name built from curdir. The name lives in the
  // form until OK, which then stores both the name and makegraph.
  basicclick(f, 155);
  EXPECT_EQ(f.text(154), "/home/u/grapheq.geq");
  EXPECT_EQ(runsettings.makegraph, 0);  // stored on OK only
  ASSERT_TRUE(basicok(f));
  EXPECT_EQ(runsettings.title, "Not Specified");
  EXPECT_EQ(runsettings.graphgammas, "/home/u/grapheq.geq");
  EXPECT_EQ(runsettings.makegraph, 1);

  // A distribution click stores the iterations at once; Cancel takes it back and keeps SaveState.
  docstate.savestate = 0;
  // The snapshot has to be taken before the click, because basicclick writes numit straight into
  // the run settings. Cancel could not get the 100 back from the form.
  const BasicSnapshot snap = basicsnapshot();
  f = basicform();
  f.tick(398);
  basicclick(f, 398);
  EXPECT_EQ(runsettings.numit, 14);
  EXPECT_TRUE(f.at(404).enabled);
  EXPECT_FALSE(f.at(169).enabled);
  basiccancel(snap);
  EXPECT_EQ(runsettings.numit, 100);
  EXPECT_EQ(runsettings.nonlin, 0);
  EXPECT_EQ(docstate.savestate, 0);
  docstate.savestate = 1;
  // The snapshot was taken while savestate was 0, yet cancelling now leaves it at 1. Changes made
  // outside this dialog therefore stay marked as unsaved.
  basiccancel(snap);
  EXPECT_EQ(docstate.savestate, 1);
}

TEST_F(Basic, FamiliesHaveTheirOwnControls) {
  struct Case {
    int type;
    int templ;
    std::vector<int> have, lack;
  };
  // "have" and "lack" are control ids. The lists are not complete; they name the controls that
  // distinguish one family's template from another's.
  const Case cases[] = {
      {kVeq2, 2516, {397, 402, 403, 392, 404, 141, 134}, {389, 497, 468, 420}},
      {kVeq3, 2517, {402, 141, 134, 389}, {497, 468}},
      {kNokt, 2518, {420, 424, 427, 391}, {397, 141, 134}},
      {kNokt2, 2519, {420, 427}, {397, 141}},
      {kZuk2, 2548, {402, 468, 469, 389}, {497, 420}},
      {kZuk3, 2549, {397, 468, 497}, {402, 403, 420}},
      {kVeq4, 2627, {397, 389, 497}, {402, 468}},
      {kVeqzuk, 2636, {397, 389, 497}, {402, 468, 420}},
  };
  for (const Case& c : cases) {
    header(c.type, 3);
    const Form f = basicform();
    EXPECT_EQ(f.templ, c.templ);
    for (int id : c.have) EXPECT_TRUE(f.has(id)) << c.type << " " << id;
    for (int id : c.lack) EXPECT_FALSE(f.has(id)) << c.type << " " << id;
  }
  // The same id can carry different wording by family: 497 is the cluster file for ZUK3, and 389
  // is the row-level file for VEQZUK.
  header(kZuk3, 3);
  EXPECT_EQ(basicform().find(497)->label, "Create Cluster Residual File");
  header(kVeqzuk, 3);
  EXPECT_EQ(basicform().find(389)->label, "Row-level Residual File");
}

// Radios 420 to 424 choose r_e_model, whose values are the radio ids themselves, so the default
// 421 opens with 421 ticked. A click stores the choice at once; skipunrestricted is checked after
// OK.
TEST_F(Basic, MultivariateLevel1Variance) {
  header(kNokt, 3);
  command(1, 1, cmdoutcome);
  Form f = basicform();
  EXPECT_EQ(f.ticked(420, 424), 421);
  EXPECT_FALSE(f.at(391).enabled);
  f.tick(423);
  // Here the returned id differs from the one clicked: choosing the log-linear model 423 also asks
  // the caller to open the predictors' dialog 391.
  EXPECT_EQ(basicclick(f, 423), 391);  // the predictors' dialog opens at once
  EXPECT_EQ(runsettings.r_e_model, 423);
  EXPECT_EQ(runsettings.loglinvars, 1);
  EXPECT_TRUE(f.at(391).enabled);
  // Box 427 is checked before 420 is chosen. That choice disables the box, and OK then stores
  // skipunrestricted as 0. Under 422, below, the same check mark is stored as 1.
  f.at(427).checked = true;
  f.tick(420);
  EXPECT_EQ(basicclick(f, 420), 0);
  EXPECT_EQ(runsettings.loglinvars, 0);
  EXPECT_FALSE(f.at(427).enabled);
  EXPECT_FALSE(f.at(391).enabled);
  ASSERT_TRUE(basicok(f));
  EXPECT_EQ(runsettings.r_e_model, 420);
  EXPECT_EQ(runsettings.skipunrestricted, 0);
  f = basicform();
  f.tick(422);
  basicclick(f, 422);
  f.at(427).checked = true;
  ASSERT_TRUE(basicok(f));
  EXPECT_EQ(runsettings.r_e_model, 422);
  EXPECT_EQ(runsettings.skipunrestricted, 1);
}

using Other = wveqtest::Doc;

// Field 126 serves two settings: stopval for a linear model and stopmacro for a nonlinear one. The
// macro iterations field 191 is enabled in the second case alone.
TEST_F(Other, IterationFieldsFollowTheKindOfModel) {
  veq2model();
  Form f = iterationform();
  EXPECT_EQ(f.title, "Iteration Control - VEQ2");
  EXPECT_FALSE(f.at(191).enabled);
  EXPECT_EQ(f.text(126), "0.0000010000");
  // The radio is 130 + fixtau: the default 3 shows as 133, and ticking 132 below stores 2.
  EXPECT_EQ(f.ticked(131, 133), 133);
  EXPECT_FALSE(f.has(386));
  f.at(126).text = "1e-8";
  // The acceleration must be positive. Both 0 here and -3 further down are passed over without a
  // message, and accel keeps its 5.
  f.at(148).text = "0";
  // Trailing letters are ignored, so this reads 250.
  f.at(192).text = "250abc";
  f.tick(151);
  f.tick(132);
  ASSERT_TRUE(iterationok(f));
  EXPECT_EQ(runsettings.stopval, 1e-8);
  EXPECT_EQ(runsettings.accel, 5);
  EXPECT_EQ(runsettings.numit, 250);
  EXPECT_EQ(runsettings.itstop, 2);
  EXPECT_EQ(runsettings.fixtau, 2);
  EXPECT_EQ(docstate.savestate, 1);
  // A Bernoulli outcome: the macro field opens and shows the macro criterion; OK resets stopval.
  runsettings.nonlin = 1;
  f = iterationform();
  EXPECT_TRUE(f.at(191).enabled);
  EXPECT_EQ(f.text(126), "0.0001000000");
  f.at(148).text = "-3";
  f.at(191).text = "x";
  ASSERT_TRUE(iterationok(f));
  // stopval was 1e-8 from the first half of the test. OK on a nonlinear model puts it back to
  // 1e-6, while the 0.0001 shown in field 126 goes to stopmacro.
  EXPECT_EQ(runsettings.stopval, 1e-6);
  EXPECT_EQ(runsettings.stopmacro, 1e-4);
  EXPECT_EQ(runsettings.accel, 5);
  EXPECT_EQ(runsettings.macroit, 0);  // text that is no number reads 0
}

TEST_F(Other, IterationGroupsByFamily) {
  // Each fix-up group sets the member that the command file writes for the matrix the group
  // names (VEQ3 FIXTAU2:/FIXTAU3:, NOKT2 FIXTAU3: for tau(beta) first, VEQZUK FIXOMEGA: for Omega
  // and FIXDELTA: for Delta).
  using M = int RunSettings::*;
  // Pointers to members let the table say which setting each group on the form reads and writes.
  // For NOKT2 and VEQZUK that is not the numerical order, so a mapping by position would be wrong.
  constexpr M t1 = &RunSettings::fixtau, t2 = &RunSettings::fixtau2, t3 = &RunSettings::fixtau3;
  struct Case {
    int type;
    const char* title;
    int groups;
    const char* first;
    M member[3];
  };
  const Case cases[] = {
      {kVeq2, "Iteration Control - VEQ2", 1, "How to handle bad Tau(0)", {t1}},
      {kVeq3, "Iteration Control - VEQ3", 2, "How to handle bad Tau(pi)(0)", {t2, t3}},
      {kNokt, "Iteration Control - NOKT", 1, "How to handle bad Tau(0)", {t1}},
      {kNokt2, "Iteration Control - NOKT2", 2, "How to handle bad Tau(beta)(0)", {t3, t2}},
      {kZuk2, "Iteration Control - ZUK2", 2, "How to handle bad Tau(0)", {t1, t2}},
      {kZuk3, "Iteration Control - ZUK3", 3, "How to handle bad Tau(pi)(0)", {t1, t2, t3}},
      {kVeq4, "Iteration Control - VEQ4", 3, "How to handle bad Tau(pi)(0)", {t1, t2, t3}},
      {kVeqzuk, "Iteration Control - VEQZUK", 3, "How to handle bad Tau(0)", {t1, t3, t2}},
  };
  // Each group has three consecutive radios for the values 1 to 3, beginning at these ids.
  const int first[3] = {131, 386, 498};
  for (const Case& c : cases) {
    header(c.type, 3);
    Form f = iterationform();
    EXPECT_EQ(f.title, c.title);
    EXPECT_EQ(f.has(386), c.groups >= 2) << c.title;
    EXPECT_EQ(f.has(498), c.groups >= 3) << c.title;
    EXPECT_EQ(f.find(131)->group, c.first);
    EXPECT_EQ(f.has(429), c.type == kVeq3);
    EXPECT_EQ(f.find(192)->label, mtype.ismulti ? "Number of iterations" : "Number of (micro) iterations");
    for (int g = 0; g < c.groups; ++g) {
      // All three members start at 3 and one is set to 1, so the ticked radio reveals which member
      // the group reads. Ticking the next radio must then store 2 there and nowhere else. For
      // NOKT2's first group, fixtau3 goes 1 to 2 and fixtau2 stays 3.
      runsettings.fixtau = runsettings.fixtau2 = runsettings.fixtau3 = 3;
      runsettings.*c.member[g] = 1;
      f = iterationform();
      EXPECT_EQ(f.ticked(first[g], first[g] + 2), first[g]) << c.title << " group " << g + 1;
      f.tick(first[g] + 1);
      ASSERT_TRUE(iterationok(f));
      for (int h = 0; h < c.groups; ++h)
        EXPECT_EQ(runsettings.*c.member[h], h == g ? 2 : 3) << c.title << " group " << g + 1 << " member " << h + 1;
    }
  }
}

TEST_F(Other, EstimationLaplaceSigmaAndQuadrature) {
  header(kVeq3, 3);
  command(1, 1, cmdoutcome);
  runsettings.nonlin = 1;
  Form f = estimationform();
  EXPECT_EQ(f.title, "Estimation Settings - VEQ3");
  EXPECT_TRUE(f.at(187).enabled);
  EXPECT_EQ(f.text(125), "0.000000");
  f.at(187).checked = true;
  // With Laplace checked, the click sets sigma-squared to 1 and locks its field, which is why OK
  // stores fixsigma2 as 1 at the end without anything typed there.
  estimationclick(f, 187);
  EXPECT_EQ(f.text(125), "1.000000");
  EXPECT_FALSE(f.at(125).enabled);
  f.at(188).text = "0";
  EXPECT_FALSE(estimationok(f));
  EXPECT_EQ(msgs.back(), "Number of iterations must be a positive integer");
  // A refused OK stores nothing, not even the fields that were valid. The values are checked
  // before any of them is written.
  EXPECT_EQ(runsettings.laplace, 0);
  f.at(188).text = "30";
  f.at(483).checked = true;
  f.at(485).text = "20";
  f.at(484).text = "1";
  // The iteration count is valid by now, so the refusal comes from the quadrature points: one is
  // too few.
  EXPECT_FALSE(estimationok(f));
  EXPECT_EQ(msgs.back(), "Number of quadrature points must be more than 1");
  f.at(484).text = "7";
  f.tick(430);
  f.at(502).checked = true;
  ASSERT_TRUE(estimationok(f));
  EXPECT_EQ(runsettings.laplace, 1);
  EXPECT_EQ(runsettings.laplaceit, 30);
  EXPECT_EQ(runsettings.fishertype, 1);
  EXPECT_EQ(runsettings.agq, 1);
  EXPECT_EQ(runsettings.agqpoints, 7);
  EXPECT_EQ(runsettings.agqderivlevel, 0);
  EXPECT_EQ(runsettings.diagonalize2, 1);
  EXPECT_EQ(runsettings.fixsigma2, 1);
  EXPECT_EQ(docstate.savestate, 1);
}

// Adaptive quadrature and EM Laplace iterations estimate by full maximum likelihood: the dialog
// never shows restricted likelihood beside either, on opening or after the click, and OK stores it.
TEST_F(Other, EstimationQuadratureAndLaplaceShowFullLikelihood) {
  struct Case {
    int box;                // the iterations' check box
    int RunSettings::*on;   // its setting
    int value;
  };
  // Both boxes go through the same steps. Radio 395 is restricted likelihood (mlf 0) and 396 is
  // full likelihood (mlf 1). Note that the stored value differs: 1 for agq, 2 for emlaplace.
  for (const Case& c : {Case{483, &RunSettings::agq, 1}, Case{189, &RunSettings::emlaplace, 2}}) {
    veq2model();
    runsettings.nonlin = 1;
    runsettings.mlf = 0;
    Form f = estimationform();
    EXPECT_EQ(f.ticked(395, 396), 395) << c.box;
    EXPECT_TRUE(f.at(395).enabled);
    f.at(c.box).checked = true;
    estimationclick(f, c.box);
    EXPECT_EQ(f.ticked(395, 396), 396) << c.box;
    EXPECT_FALSE(f.at(395).enabled) << c.box;
    // Unchecking the box has to enable 395 again and bring back the restricted choice that was
    // ticked before.
    f.at(c.box).checked = false;
    estimationclick(f, c.box);
    EXPECT_EQ(f.ticked(395, 396), 395) << c.box;
    EXPECT_TRUE(f.at(395).enabled);
    f.at(c.box).checked = true;
    estimationclick(f, c.box);
    // Both iteration fields and the number of points are filled in, so that the same lines satisfy
    // the checks for either box.
    for (int id : {190, 485}) f.at(id).text = "20";
    f.at(484).text = "7";
    ASSERT_TRUE(estimationok(f)) << (msgs.empty() ? "" : msgs.back());
    EXPECT_EQ(runsettings.*c.on, c.value);
    EXPECT_EQ(runsettings.mlf, 1) << c.box;
    // A setting read from a command file with MLF:n opens as full likelihood too.
    runsettings.mlf = 0;
    f = estimationform();
    EXPECT_EQ(f.ticked(395, 396), 396) << c.box;
    EXPECT_FALSE(f.at(395).enabled);
  }
}

TEST_F(Other, EstimationFixedSigmaReadsComputedExactly) {
  veq2model();
  struct Case {
    const char* text;
    double value;
  };
  // A sigma-squared of 0 means computed. "Computed" with a capital is no number and so reads as 0
  // as well, and " 3x" reads as 3 by the rules of readdouble tested below.
  for (const Case& c : {Case{"computed", 0}, Case{"Computed", 0}, Case{"2.5", 2.5}, Case{" 3x", 3}}) {
    Form f = estimationform();
    EXPECT_TRUE(f.at(370).enabled);
    EXPECT_TRUE(f.at(426).enabled);
    f.at(125).text = c.text;
    ASSERT_TRUE(estimationok(f));
    EXPECT_EQ(runsettings.fixsigma2, c.value) << c.text;
  }
  Form f = estimationform();
  EXPECT_EQ(f.text(125), "3.000000");
  // The heterogeneous sigma-squared dialog asks for full likelihood.
  EXPECT_EQ(estimationclick(f, 426), 426);
  // Stands for the user's choice in the heterogeneous sigma-squared dialog. The caller opens that
  // dialog on the returned id and calls estimationafter when it closes; the form is brought up to
  // date there.
  runsettings.heterol1var = 1;
  estimationafter(f, 426);
  EXPECT_EQ(f.ticked(395, 396), 396);
  // The families' buttons.
  header(kVeq4, 3);
  f = estimationform();
  EXPECT_TRUE(f.has(276) && f.has(503) && !f.has(275) && !f.has(128));
  header(kZuk3, 3);
  f = estimationform();
  EXPECT_FALSE(f.at(275).enabled);
  mdm.designflag = 1;
  // The form is built anew because whether button 275 is enabled is settled from designflag when
  // the form is made.
  EXPECT_TRUE(estimationform().at(275).enabled);
  header(kNokt, 3);
  f = estimationform();
  EXPECT_TRUE(f.has(425));
  EXPECT_FALSE(f.has(125));
}

TEST_F(Other, HypothesisButtonsAndTheDevianceTest) {
  veq2model();
  runsettings.hypotheses[0].nrows = 1;
  runsettings.hypotheses[1].nrows = 2;
  Form f = hypothesisform();
  EXPECT_EQ(f.title, "Hypothesis Testing - VEQ2");
  EXPECT_TRUE(f.has(1448));
  // Hypothesis slot k has button 1401 + k. The slots in use and the next free one can be opened:
  // with two in use these are 1401 to 1403, and 1404 waits until the third is filled. Small
  // italics mark a slot not yet used.
  EXPECT_TRUE(f.at(1401).enabled && f.at(1402).enabled && f.at(1403).enabled);
  EXPECT_FALSE(f.at(1404).enabled);
  EXPECT_TRUE(f.at(1403).smallitalic);
  EXPECT_FALSE(f.at(1402).smallitalic);
  EXPECT_EQ(f.text(129), "test not used");
  // The next new hypothesis gets a zeroed matrix of ngammas x ngammas.
  EXPECT_EQ(hypothesisclick(f, 1403), 1403);
  EXPECT_EQ(runsettings.glhcurrent, 2);
  // Nine zeros, because the model has three fixed effects.
  EXPECT_EQ(runsettings.hypotheses[2].matrix, std::vector<double>(9, 0.0));
  // Stands for the grid having stored one contrast. hypothesisafter must then move the next free
  // slot on to 1404.
  runsettings.hypotheses[2].nrows = 1;
  hypothesisafter(f, 1403);
  EXPECT_TRUE(f.at(1404).smallitalic && f.at(1404).enabled);
  // Deviance without parameters: the message, the fields cleared, nothing stored, still open.
  f.at(129).text = "1234.5";
  f.at(124).checked = true;
  EXPECT_FALSE(hypothesisok(f));
  EXPECT_EQ(msgs.back(), "The deviance statistic and number of parameters\nmust be specified together");
  EXPECT_EQ(f.text(129), "test not used");
  EXPECT_EQ(f.text(130), "test not used");
  EXPECT_EQ(runsettings.deviance, 0);
  // Box 124 was checked, but the refusal also holds back settings that have nothing to do with the
  // deviance.
  EXPECT_EQ(runsettings.homvar, 0);
  // Both fields have to be typed again since the refusal cleared them; box 124 keeps its check
  // mark and is now stored as homvar.
  f.at(129).text = "1234.5";
  f.at(130).text = "6";
  ASSERT_TRUE(hypothesisok(f));
  EXPECT_EQ(runsettings.deviance, 1234.5);
  EXPECT_EQ(runsettings.df, 6);
  EXPECT_EQ(runsettings.homvar, 1);
  EXPECT_EQ(hypothesisform().text(129), "1234.500000");
  // VEQ4 has the VEQ3 template, with its title; the cross-classified families 24 buttons.
  header(kVeq4, 3);
  f = hypothesisform();
  EXPECT_EQ(f.title, "Hypothesis Testing - VEQ3");
  EXPECT_EQ(f.templ, 2616);
  EXPECT_TRUE(f.has(1448));
  header(kZuk2, 3);
  f = hypothesisform();
  // Slots 1401 to 1424 are the 24 buttons, so 1425 is the first id that must be missing.
  EXPECT_TRUE(f.has(1424));
  EXPECT_FALSE(f.has(1425));
  EXPECT_FALSE(f.has(124));
}

TEST_F(Other, OutputSettings) {
  veq2model();
  Form f = outputform();
  EXPECT_EQ(f.title, "Ouput Settings - VEQ2");
  EXPECT_TRUE(f.checked(119));
  EXPECT_EQ(f.text(123), "10");
  // Box 119 is the reverse of the setting: unchecking it stores fulloutput as 1.
  f.at(119).checked = false;
  f.at(138).checked = true;
  f.at(123).text = "3";
  ASSERT_TRUE(outputok(f));
  EXPECT_EQ(runsettings.fulloutput, 1);
  EXPECT_EQ(runsettings.printvarcov, 1);
  EXPECT_EQ(runsettings.lev1ols, 3);
  header(kVeq4, 3);
  // Set to 1 beforehand to show that OK clears it: the VEQ4 form has no box 138, so the option
  // cannot stay on unseen.
  runsettings.printvarcov = 1;
  f = outputform();
  EXPECT_EQ(f.title, "Ouput Settings - VEQ4");
  EXPECT_FALSE(f.has(138));
  outputok(f);
  EXPECT_EQ(runsettings.printvarcov, 0);
  header(kVeq3, 3);
  EXPECT_EQ(outputform().title, "Output Settings - VEQ3");
  header(kZuk3, 3);
  f = outputform();
  EXPECT_EQ(f.title, "Output Settings - ZUK3");
  EXPECT_EQ(f.templ, 2614);
}

// Leading blanks and a sign are accepted, reading stops at the first character that does not fit,
// and text without a number gives 0. A comma is not a decimal point, so "-2,5" is -2. Unlike atof,
// readdouble turns nan, infinities and overflow into 0, so no such value gets into the settings.
TEST(ReadNumbers, AsAtoiAndAtof) {
  EXPECT_EQ(readint("  42xyz"), 42);
  EXPECT_EQ(readint("+7"), 7);
  EXPECT_EQ(readint("-3"), -3);
  EXPECT_EQ(readint("abc"), 0);
  EXPECT_EQ(readint(""), 0);
  EXPECT_EQ(readdouble(" 1.5e-3 "), 1.5e-3);
  EXPECT_EQ(readdouble("+.25"), 0.25);
  EXPECT_EQ(readdouble("Computed"), 0);
  EXPECT_EQ(readdouble("-2,5"), -2);
  EXPECT_EQ(readdouble("0x10"), 16);
  EXPECT_EQ(readdouble("nan"), 0);
  EXPECT_EQ(readdouble("-inf"), 0);
  EXPECT_EQ(readdouble("1e999"), 0);
}

using Glh = wveqtest::Doc;

// Opens the grid on hypothesis slot k as the hypothesis dialog does.
GlhForm opengrid(int k) {
  Form h = hypothesisform();
  // The click comes first because it sets glhcurrent and provides the zeroed matrix that the grid
  // then shows.
  hypothesisclick(h, kFirstHypButton + k);
  return glhform();
}

// cells is indexed by fixed effect, then by column, and each column is one contrast. Moving to
// another column stores the current one. A move forward goes one column at a time and needs a
// nonzero entry in the column being left.
TEST_F(Glh, ColumnsAreFilledOneAfterAnother) {
  veq2model();  // three fixed effects: INTRCPT2, W; INTRCPT2 of L1V2
  GlhForm f = opengrid(0);
  EXPECT_EQ(f.title, "General Linear Hypothesis: Hypothesis 1");
  ASSERT_EQ(f.cells.size(), 3u);
  EXPECT_EQ(f.cells[0][0], "0.0000");
  EXPECT_EQ(f.cells[0][1], "");
  EXPECT_EQ(f.radiolabels[0], "  1");
  glhradio(f, 2);
  EXPECT_EQ(msgs.back(), "You cannot skip over columns!");
  glhradio(f, 1);
  EXPECT_EQ(msgs.back(), "Previous column all zeros!\n");
  EXPECT_EQ(runsettings.glhcolumn, 0);
  f.cells[1][0] = "1";
  f.cells[2][0] = "abc";  // reads 0
  glhradio(f, 1);
  EXPECT_EQ(runsettings.glhcolumn, 1);
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 1);
  EXPECT_EQ(f.cells[1][0], "1.0000");
  EXPECT_EQ(f.cells[1][1], "0.0000");  // the next new contrast shows numbers
  EXPECT_EQ(f.cells[1][2], "");
  // Back to an earlier column is always allowed, even from an all-zero one.
  glhradio(f, 0);
  EXPECT_EQ(runsettings.glhcolumn, 0);
  glhradio(f, 1);
  // An emptied cell is stored as 0, like text that is no number.
  f.cells[0][1] = "";
  f.cells[2][1] = "-1";
  glhok(f);
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 2);
  // The matrix is stored contrast by contrast, the reverse of the cells' indexing: cells[2][1] =
  // -1 lands at 1 * 3 + 2 = 5. The third contrast was never used and stays zero, and nrows counts
  // two.
  EXPECT_EQ(runsettings.hypotheses[0].matrix, (std::vector<double>{0, 1, 0, 0, 0, -1, 0, 0, 0}));
  EXPECT_EQ(docstate.savestate, 1);
  // With fewer than five fixed effects the pages do not move.
  glhpageto(f, 1);
  EXPECT_EQ(f.page, 0);
}

TEST_F(Glh, CancelLeavesTheHypothesisAsItWas) {
  veq2model();
  GlhForm f = opengrid(0);
  f.cells[0][0] = "1";
  glhok(f);
  docstate.savestate = 0;
  // Opened again on the stored contrast. Cancel must return to this state, not to the empty
  // hypothesis from before the first OK.
  f = glhform();
  f.cells[0][0] = "5";
  f.cells[1][0] = "2";
  // After this call the run settings already hold 5 and 2, so dropping the form would not be
  // enough; glhcancel has to put back both the matrix and nrows.
  glhradio(f, 1);  // stores contrast 1 on the way
  glhcancel(f);
  EXPECT_EQ(runsettings.hypotheses[0].matrix, (std::vector<double>{1, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 1);
  EXPECT_EQ(docstate.savestate, 0);
}

TEST_F(Glh, PagesOfFiveContrasts) {
  header(kVeq2, 8);
  command(1, 1, cmdoutcome);
  // Six predictors and the intercept make seven fixed effects, so the contrasts need two pages: 1
  // to 5 and 6 to 7.
  for (int v = 1; v <= 6; ++v) command(2, v, cmdaddl2);  // seven fixed effects
  GlhForm f = opengrid(0);
  ASSERT_EQ(f.ngammas, 7);
  glhpageto(f, 1);
  EXPECT_EQ(msgs.back(), "Use all the columns on this page before going to the next!");
  EXPECT_EQ(f.page, 0);
  for (int k = 0; k < 5; ++k) {
    f.cells[static_cast<size_t>(k)][static_cast<size_t>(k)] = "1";
    // The radio moves on to the next column as far as the fifth. That last column of the page is
    // stored by the page change itself.
    if (k < 4) glhradio(f, k + 1);
  }
  glhpageto(f, 1);
  EXPECT_EQ(f.page, 1);
  EXPECT_EQ(runsettings.glhcolumn, 5);
  EXPECT_EQ(f.radiolabels[0], "  6");
  EXPECT_TRUE(f.radioenabled[1]);
  EXPECT_FALSE(f.radioenabled[2]);  // contrast 8 is beyond the seven fixed effects
  // glhcolumn counts over all pages, while this is the position on the page: 5 - 5 * 1 = 0.
  EXPECT_EQ(glhenabledcolumn(f), 0);
  glhpageto(f, 9);  // clamped to the last page
  EXPECT_EQ(f.page, 1);
}

TEST_F(Glh, LabelsAndRowsByFamily) {
  veq2model();
  std::string s;
  // The row is printed after "#" where there is one. Lines for the level-1 coefficients have a
  // negative row: they head the fixed effects below them and have no cells of their own.
  for (const GlhLine& l : glhlines()) s += l.name + l.letter + "_" + l.sub + (l.row >= 0 ? "#" + std::to_string(l.row) : "") + "\n";
  EXPECT_EQ(s,
            "INTRCPT1, \u03b2_0\nINTRCPT2, \u03b3_00#0\n"
            "L1V2 slope, \u03b2_1\nINTRCPT2, \u03b3_10#1\nL2V1, \u03b3_11#2\n");
  // A multinomial outcome: a heading per category and the category in the subscripts.
  runsettings.neqs = 2;
  copycategoryterms();
  const auto lines = glhlines();
  EXPECT_TRUE(lines[0].heading);
  EXPECT_EQ(lines[0].name, "For Category 1");
  EXPECT_EQ(lines[2].sub, "00(1)");
  EXPECT_EQ(lines[6].name, "For Category 2");
  EXPECT_EQ(lines.back().row, 5);
}

TEST_F(Glh, AFourLevelGridHasOneRowPerLevel4FixedEffect) {
  header(kVeq4, 3);
  command(1, 1, cmdoutcome);
  command(1, 2, cmdaddl1);
  command(2, 1, cmdaddl2);
  command(3, 1, cmdaddl3);
  command(4, 1, cmdaddl4);
  command(4, 2, cmdaddl4);
  modelcounts = countmodel();
  ASSERT_GT(modelcounts.ngammas, 4);
  GlhForm f = opengrid(0);
  EXPECT_EQ(static_cast<int>(f.cells.size()), modelcounts.ngammas);
  int rows = 0;
  for (const GlhLine& l : f.lines)
    if (l.row >= 0) {
      ++rows;
      // One digit for each of the four levels.
      EXPECT_EQ(l.sub.size(), 4u) << l.name;
      EXPECT_EQ(l.letter, "\u03b4");
    }
  EXPECT_EQ(rows, modelcounts.ngammas);
}

}  // namespace

// The residual-file buttons of the basic settings, one per level, named as the family names
// its levels.
TEST_F(Basic, ResidualButtonsNameEachFamilysLevels) {
  struct Case {
    int type;
    std::vector<std::string> labels;  // buttons 141, 134, 389, 497
  } cases[] = {
      {kVeq2, {"Level-1 Residual File", "Level-2 Residual File"}},
      {kVeq3, {"Level-1 Residual File", "Level-2 Residual File", "Level-3 Residual File"}},
      {kVeq4, {"Level-1 Residual File", "Level-2 Residual File", "Level-3 Residual File", "Level-4 Residual File"}},
      {kZuk2, {"Create Level-1 Residual File", "Create Row Residual File", "Create Column Residual File"}},
      {kZuk3,
       {"Create Level-1 Residual File", "Create Row Residual File", "Create Column Residual File",
        "Create Cluster Residual File"}},
      {kVeqzuk, {"Level-1 Residual File", "Level-2 Residual File", "Row-level Residual File", "Column-level Residual File"}},
  };
  const int ids[4] = {141, 134, 389, 497};
  for (const Case& c : cases) {
    header(c.type, 3);
    const Form f = basicform();
    for (size_t s = 0; s < 4; ++s) {
      const Ctl* b = f.find(ids[s]);
      // The position in labels matches the position in ids. A family with fewer labels must not
      // have the remaining buttons: VEQ2 has two, so 389 and 497 are expected to be missing, and
      // the loop goes on before it could read past the end of labels.
      if (s >= c.labels.size()) {
        EXPECT_EQ(b, nullptr) << c.type << " " << ids[s];
        continue;
      }
      ASSERT_NE(b, nullptr) << c.type << " " << ids[s];
      EXPECT_EQ(b->label, c.labels[s]) << c.type;
    }
  }
}
