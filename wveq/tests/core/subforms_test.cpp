// The residual-file dialogs, the estimation sub-dialogs, the imputation-file dialog and the
// row-by-column dialogs on their records: what each shows when it opens, what its actions do at
// once, what OK and Cancel leave behind (SaveState included), their messages, and the command-file
// lines the settings come out as.
#include <sstream>

#include "../treebuild.h"
#include "editing.h"
#include "wveq/cmdfile/cmdwrite.h"
#include "wveq/model/paths.h"
#include "wveq/model/runsettings.h"
#include "wveq/settings/estforms.h"
#include "wveq/settings/imputeforms.h"
#include "wveq/settings/residforms.h"

using namespace wveq;
using namespace wveqtest;

namespace {

using SubForms = wveqtest::Doc;

std::vector<std::string> names(const TwoLists& l, bool right) {
  std::vector<std::string> out;
  for (int i : right ? l.right : l.left) out.push_back(l.name(i));
  return out;
}
using Names = std::vector<std::string>;

// The lines of the command file that begin with key.
Names cmdlines(const std::string& key) {
  std::istringstream in(cmdfiletext());
  Names out;
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.rfind(key, 0) == 0) out.push_back(l);
  }
  return out;
}

std::string label(const CoefLabel& c) {
  return c.name + "|" + (c.letter ? tree.preset(c.letter).text : "") + "|" + c.sub;
}

// A VEQ2 model L1V1 = INTRCPT1 + L1V2, the level-2 equation of L1V2 random, L2V1 in the
// intercept's equation.
void veq2model(int nvar = 3) {
  header(kVeq2, nvar);
  command(1, 1, cmdoutcome);
  command(2, 1, cmdaddl2);  // into the intercept's equation (current)
  command(1, 2, cmdaddl1);
  setrandom(tree.cureq2, roles.errsym[1], 1);
  drawdump();  // the window draws the model before any dialog opens
  docstate.savestate = 0;
}

// ---------------------------------------------------------------- residual files

TEST_F(SubForms, EachResidualButtonOpensTheTemplateOfItsFamily) {
  struct Case {
    int type, button, templ, file;
    const char* title;
    Names groups;
  };
  const Case cases[] = {
      {kVeq2, 141, 2559, 1, "Create Level-1 Residual File", {"Level-1", "Level-2"}},
      {kVeq2, 134, 2520, 2, "Create Level-2 Residual File", {"Level-2"}},
      {kVeq3, 141, 2560, 1, "Create Level-1 Residual File", {"Level-1", "Level-2", "Level-3"}},
      {kVeq3, 134, 2621, 2, "Create Level-2 Residual File", {"Level-2", "Level-3"}},
      {kVeq3, 389, 2520, 3, "Create Level-3 Residual File", {"Level-3"}},
      {kZuk2, 134, 2621, 2, "Create Row Residual File", {"Level-2", "Level-3"}},
      {kZuk2, 389, 2520, 3, "Create Column Residual File", {"Level-3"}},
      {kZuk3, 134, 2520, 2, "Create Row Residual File", {"Level-2"}},
      {kZuk3, 497, 2520, 4, "Create Cluster Residual File", {"Level-4"}},
      {kVeq4, 141, 2561, 1, "Create Level-1 Residual File", {"Level-1", "Level-2", "Level-3", "Level-4"}},
      {kVeq4, 134, 2652, 2, "Create Level-2 Residual File", {"Level-2", "Level-3", "Level-4"}},
      {kVeq4, 389, 2653, 3, "Create Level-3 Residual File", {"Level-3", "Level-4"}},
      {kVeq4, 497, 2520, 4, "Create Level-4 Residual File", {"Level-4"}},
      {kVeqzuk, 389, 2520, 3, "Create Row Residual File", {"Level-3"}},
      {kVeqzuk, 497, 2520, 4, "Create Column Residual File", {"Level-4"}},
  };
  for (const Case& c : cases) {
    header(c.type);
    command(1, 1, cmdoutcome);
    ResidForm f;
    ASSERT_TRUE(openresidform(c.button, f)) << c.type << " " << c.button;
    EXPECT_EQ(f.templ, c.templ) << c.title;
    EXPECT_EQ(f.file, c.file) << c.title;
    EXPECT_EQ(f.title, c.title);
    Names groups;
    for (const ResidPair& p : f.pairs) groups.push_back(p.group);
    EXPECT_EQ(groups, c.groups) << c.title;
  }
  // A button the family does not have opens nothing, nor any without a model.
  header(kVeq2);
  ResidForm f;
  EXPECT_FALSE(openresidform(389, f));
  EXPECT_FALSE(openresidform(141, f));
  EXPECT_TRUE(msgs.empty());
}

TEST_F(SubForms, VariablesOfTheModelAreAlwaysInTheResidualFile) {
  veq2model();
  runsettings.resfilname[0] = "r1.sav";
  ResidForm f;
  ASSERT_TRUE(openresidform(141, f));
  EXPECT_EQ(names(f.pairs[0].lists, true), (Names{"L1V1", "L1V2"}));
  EXPECT_EQ(names(f.pairs[0].lists, false), (Names{"L1V3"}));
  EXPECT_EQ(names(f.pairs[1].lists, true), (Names{"L2V1"}));
  EXPECT_EQ(f.name, "r1.sav");
  residmove(f, 0, true, "L1V2");
  EXPECT_EQ(msgs, Names{"This variable is in the model and must be in the residual file"});
  EXPECT_EQ(names(f.pairs[0].lists, true), (Names{"L1V1", "L1V2"}));
  residmove(f, 0, false, "L1V3");
  residmove(f, 1, true, "L2V1");  // refused too
  residmove(f, 1, false, "L2V2");
  EXPECT_EQ(names(f.pairs[0].lists, true), (Names{"L1V1", "L1V2", "L1V3"}));
  EXPECT_EQ(names(f.pairs[1].lists, true), (Names{"L2V1", "L2V2"}));
  // Cancel: the moves stay and mark the model unsaved; the file is not made.
  cancelresidform(f);
  EXPECT_EQ(runsettings.resfil1, 0);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(runsettings.resvars[0][0][3], 1);
  // Cancel right after opening leaves SaveState alone.
  docstate.savestate = 0;
  ASSERT_TRUE(openresidform(141, f));
  cancelresidform(f);
  EXPECT_EQ(docstate.savestate, 0);
  // OK without changes turns the file on with the ticked format.
  runsettings.resfiltype = 2;
  ASSERT_TRUE(openresidform(141, f));
  EXPECT_TRUE(f.make);
  EXPECT_EQ(f.type, 2);
  applyresidform(f);
  EXPECT_EQ(runsettings.resfil1, 1);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("res"), (Names{"resfiltype:freeformat", "resfil1name:r1.sav", "resfil1:y/L1V3/L2V2", "resfil2:n"}));

  // A variable added to the model afterwards cannot leave; one removed keeps its mark and can.
  command(1, 3, cmdaddl1);
  ASSERT_TRUE(openresidform(141, f));
  msgs.clear();
  residmove(f, 0, true, "L1V3");
  EXPECT_EQ(msgs.size(), 1u);
  command(1, 2, cmddell1);
  ASSERT_TRUE(openresidform(141, f));
  EXPECT_EQ(names(f.pairs[0].lists, true), (Names{"L1V1", "L1V2", "L1V3"}));
  msgs.clear();
  residmove(f, 0, true, "L1V2");
  EXPECT_TRUE(msgs.empty());
  EXPECT_EQ(names(f.pairs[0].lists, false), (Names{"L1V2"}));
}

// One type serves every residual file: the names that carry the old type's extension take the
// new one's, in every file; names of the user's own stay.
TEST_F(SubForms, TheNamesOfEveryFileFollowTheType) {
  veq2model();
  runsettings.resfiltype = 6;
  runsettings.resfilname = {"resfil1.sav", "resfil2.SAV", "dir.sav/mine", "resfil4.sav"};
  ResidForm f;
  ASSERT_TRUE(openresidform(134, f));
  f.type = 5;
  applyresidform(f);
  EXPECT_EQ(runsettings.resfilname, (std::array<std::string, 4>{"resfil1.sas", "resfil2.sas", "dir.sav/mine", "resfil4.sas"}));
  EXPECT_EQ(cmdlines("resfil2name"), (Names{"resfil2name:resfil2.sas"}));
  const struct {
    const char* name;
    int from, to;
    const char* want;
  } cases[] = {{"a.sas", 5, 2, "a.dat"}, {"a.dat", 2, 3, "a.cmd"}, {"a.cmd", 3, 8, "a.dta"}, {"a.dta", 8, 6, "a.sav"},
               {"a.txt", 6, 5, "a.txt"}, {"a.sav", 6, 6, "a.sav"}, {"resfil1", 9, 5, "resfil1.sas"},
               {".sav", 6, 5, ".sav"},   {"", 6, 5, ""}};
  for (const auto& c : cases) EXPECT_EQ(residnamefor(c.name, c.from, c.to), c.want) << c.name << " " << c.from << " " << c.to;
}

TEST_F(SubForms, TheFormatAndTheNameOnOk) {
  veq2model();
  // No format ticked (a preference of "other"): SPSS unless one is ticked.
  runsettings.resfiltype = 9;
  ResidForm f;
  ASSERT_TRUE(openresidform(134, f));
  EXPECT_EQ(f.type, 0);
  f.name = "level2.dat";
  applyresidform(f);
  EXPECT_EQ(runsettings.resfiltype, 6);
  // L2V1 is in the model: the program writes it without being asked.
  EXPECT_EQ(cmdlines("resfil2"), (Names{"resfil2name:level2.dat", "resfil2:y/"}));
  // The one-level dialog stores the name with the box cleared; the several-level one does not.
  ASSERT_TRUE(openresidform(134, f));
  f.make = false;
  f.name = "other.dat";
  f.type = 8;
  applyresidform(f);
  EXPECT_EQ(runsettings.resfil2, 0);
  EXPECT_EQ(runsettings.resfilname[1], "other.dat");
  EXPECT_EQ(runsettings.resfiltype, 8);
  ASSERT_TRUE(openresidform(141, f));
  f.make = false;
  f.name = "ignored.dat";
  const std::string kept = runsettings.resfilname[0];
  applyresidform(f);
  EXPECT_EQ(runsettings.resfil1, 0);
  EXPECT_EQ(runsettings.resfilname[0], kept);
  EXPECT_EQ(cmdlines("res"), (Names{"resfil1:n", "resfil2:n"}));
}

// ---------------------------------------------------------------- latent variable regression

TEST_F(SubForms, LatentVariableRegressionRowsAreTheRandomCoefficients) {
  veq2model();
  LvrForm f;
  ASSERT_TRUE(openlvrform(f));
  EXPECT_EQ(f.n, 2);
  ASSERT_EQ(f.labels.size(), 2u);
  EXPECT_EQ(label(f.labels[0]), "INTRCPT1,|b|0");
  EXPECT_EQ(label(f.labels[1]), "L1V2,|b|1");
  f.roles[0] = 1;
  f.roles[1] = 2;
  closelvrform(f, true);
  EXPECT_EQ(runsettings.lvr, 1);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("lvr"), Names{"lvr:O,P"});
  // Cancel keeps the roles but recomputes lvr from them.
  docstate.savestate = 0;
  runsettings.lvr = 0;
  ASSERT_TRUE(openlvrform(f));
  EXPECT_EQ(f.roles[0], 1);
  f.roles[0] = 0;
  closelvrform(f, false);
  EXPECT_EQ(runsettings.lvrroles[0], 1);
  EXPECT_EQ(runsettings.lvr, 1);
  // OK with every row ignored.
  ASSERT_TRUE(openlvrform(f));
  f.roles = {};
  docstate.savestate = 0;
  closelvrform(f, true);
  EXPECT_EQ(runsettings.lvr, 0);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("lvr"), Names{"lvr:n"});
}

TEST_F(SubForms, LatentVariableRegressionRefusals) {
  // Sixteen random level-1 coefficients.
  header(kVeq2, 16);
  command(1, 1, cmdoutcome);
  for (int i = 2; i <= 16; ++i) command(1, i, cmdaddl1);
  for (ModelTerm* r = tree.modelroot->next; r->varcode != 999; r = r->next) setrandom(r->sub[0], roles.errsym[1], 1);
  LvrForm f;
  EXPECT_FALSE(openlvrform(f));
  EXPECT_EQ(msgs, Names{"This tau is too big. You will have to do this manually"});
  // A three-level model without a random level-2 coefficient.
  header(kVeq3);
  command(1, 1, cmdoutcome);
  setrandom(tree.cureq2->sub[0], roles.errsym[2], 0);
  msgs.clear();
  EXPECT_FALSE(openlvrform(f));
  EXPECT_EQ(msgs, Names{"There is no tau in this model"});
  // With it: one row, labelled by both names.
  setrandom(tree.cureq2->sub[0], roles.errsym[2], 1);
  ASSERT_TRUE(openlvrform(f));
  ASSERT_EQ(f.labels.size(), 1u);
  EXPECT_EQ(label(f.labels[0]), "INTRCPT1/INTRCPT2,|b|00");
}

TEST_F(SubForms, UnrestrictedLatentVariableRegressionTakesOccasionsOnly) {
  header(kNokt, 4);
  mdm.ntime = 2;
  mdm.occnames = {veq::rawname("L1V2"), veq::rawname("L1V3")};
  runsettings.r_e_model = 420;
  command(1, 1, cmdoutcome);
  LvrForm f;
  EXPECT_FALSE(openlvrform(f));
  EXPECT_EQ(msgs, Names{"In the unrestricted case, you can only use LVR when the only variables in the level-1 model are indicators."});
  command(1, 2, cmdaddl1);
  command(1, 3, cmdaddl1);
  command(1, 0, cmddell1);
  msgs.clear();
  ASSERT_TRUE(openlvrform(f));
  EXPECT_TRUE(f.unrestricted);
  EXPECT_EQ(f.n, 2);
  EXPECT_EQ(label(f.labels[1]), "L1V3||");
  f.roles[1] = 2;
  f.roles[0] = 1;
  closelvrform(f, true);
  EXPECT_EQ(runsettings.lvr, 1);
  mdm.ntime = 16;
  EXPECT_FALSE(openlvrform(f));
  EXPECT_EQ(msgs, Names{"There are too many timepoints. You will have to do this manually"});
}

// ---------------------------------------------------------------- constraints

TEST_F(SubForms, ConstraintGroupsOfTheFixedEffects) {
  veq2model();
  ConstrainForm f;
  openconstrainform(f);
  Names lines;
  for (const ConstrainLine& l : f.lines) lines.push_back(label(l.label) + (l.field >= 0 ? " #" + std::to_string(l.field) : ""));
  EXPECT_EQ(lines, (Names{"INTRCPT1, |b|0", "INTRCPT2, |g|00 #0", "L2V1, |g|01 #1", "L1V2 slope, |b|1", "INTRCPT2, |g|10 #2"}));
  EXPECT_EQ(f.fields, (Names{"0", "0", "0"}));
  // Cancel with every field 0: no array, no constraint, the model not marked.
  closeconstrainform(f, false);
  EXPECT_TRUE(runsettings.constrain.empty());
  EXPECT_EQ(docstate.savestate, 0);
  EXPECT_EQ(cmdlines("constrain"), Names{"constrain:N"});
  // Typed as atoi reads them.
  openconstrainform(f);
  f.fields = {"1", "1x", " 1"};
  closeconstrainform(f, true);
  EXPECT_EQ(runsettings.nconstraints, 2);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("constrain"), Names{"constrain:1,1,1"});
  // A changed number of constraints drops the hypotheses; the same number keeps them.
  runsettings.hypotheses[0] = {std::vector<double>(9, 0.0), 1};
  openconstrainform(f);
  EXPECT_EQ(f.fields, (Names{"1", "1", "1"}));
  f.fields = {"2", "0", "2"};
  closeconstrainform(f, true);  // {2, 0, 2}: group 1 empty, no constraint counted
  EXPECT_EQ(runsettings.nconstraints, 0);
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 0);
  // After a level-1 term is added the fields start at 0.
  openconstrainform(f);
  f.fields = {"1", "1", "0"};
  closeconstrainform(f, true);
  command(1, 3, cmdaddl1);
  openconstrainform(f);
  EXPECT_EQ(f.fields, (Names{"0", "0", "0", "0"}));
}

TEST_F(SubForms, ConstraintLinesOfCategoriesAndOfThreeLevels) {
  veq2model();
  runsettings.neqs = 2;
  copycategoryterms();
  ConstrainForm f;
  openconstrainform(f);
  ASSERT_GE(f.lines.size(), 7u);
  EXPECT_EQ(f.lines[0].label.name, "For Category 1");
  EXPECT_TRUE(f.lines[0].bold);
  EXPECT_EQ(label(f.lines[2].label), "INTRCPT2, |g|00(1)");
  EXPECT_EQ(f.lines[6].label.name, "For Category 2");
  EXPECT_EQ(label(f.lines[8].label), "INTRCPT2, |g|00(2)");
  EXPECT_EQ(f.fields.size(), 6u);

  header(kVeq3);
  command(1, 1, cmdoutcome);
  command(3, 1, cmdaddl3);
  openconstrainform(f);
  Names lines;
  for (const ConstrainLine& l : f.lines) lines.push_back(label(l.label) + (l.field >= 0 ? " #" + std::to_string(l.field) : ""));
  EXPECT_EQ(lines, (Names{"INTRCPT1, |p|0", "INTRCPT2, |b|00", "INTRCPT3, |g|000 #0", "L3V1, |g|001 #1"}));
}

// ---------------------------------------------------------------- level-1 variance predictors

TEST_F(SubForms, HeterogeneousSigmaSquared) {
  veq2model(4);
  docstate.outcomeindex = 1;
  VarPredForm f;
  openvarpredform(f, true);
  EXPECT_EQ(names(f.lists, false), (Names{"L1V2", "L1V3", "L1V4"}));
  EXPECT_EQ(f.microit, "100");
  EXPECT_EQ(f.stopmicro, "0.0000010000");
  EXPECT_EQ(f.stopmacro, "0.0001000000");
  // In and out again: the counter where it was; Cancel keeps the moves.
  varpredmove(f, false, "L1V3");
  varpredmove(f, true, "L1V3");
  EXPECT_EQ(runsettings.heterol1var, 0);
  varpredmove(f, false, "L1V4");
  closevarpredform(f, false);
  EXPECT_EQ(runsettings.heterol1var, 1);
  EXPECT_EQ(mdm.levels[0].labelitems[4].varpred, 1);
  EXPECT_EQ(runsettings.mlf, 0);
  EXPECT_EQ(docstate.savestate, 1);
  // OK: the iteration fields as atoi and atof read them, Fisher 1 and full likelihood.
  openvarpredform(f, true);
  EXPECT_EQ(names(f.lists, true), Names{"L1V4"});
  f.microit = "25";
  f.macroit = "x";
  f.stopmacro = "0.001";
  f.stopmicro = "1e-5";
  closevarpredform(f, true);
  EXPECT_EQ(runsettings.numit, 25);
  EXPECT_EQ(runsettings.macroit, 0);
  EXPECT_DOUBLE_EQ(runsettings.stopmacro, 0.001);
  EXPECT_DOUBLE_EQ(runsettings.stopval, 1e-5);
  EXPECT_EQ(runsettings.fishertype, 1);
  EXPECT_EQ(runsettings.mlf, 1);
  EXPECT_EQ(cmdlines("heterol1var"), Names{"heterol1var:L1V4"});
  EXPECT_EQ(cmdlines("microit"), Names{"microit:25"});
}

TEST_F(SubForms, LogLinearVariancePredictorsSetFullLikelihood) {
  header(kNokt2, 3);
  command(1, 1, cmdoutcome);
  docstate.outcomeindex = 1;
  runsettings.r_e_model = 423;
  VarPredForm f;
  openvarpredform(f, false);
  varpredmove(f, false, "L1V2");
  varpredmove(f, false, "L1V9");  // no such name: nothing
  closevarpredform(f, false);
  EXPECT_EQ(runsettings.heterol1var, 1);
  EXPECT_EQ(runsettings.mlf, 1);
  EXPECT_EQ(cmdlines("r_e_model"), Names{"r_e_model:loglin/L1V2"});
}

// ---------------------------------------------------------------- plausible values

TEST_F(SubForms, PlausibleValues) {
  veq2model(5);
  PlausForm f;
  openplausform(f);
  EXPECT_EQ(f.combo, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(f.initial, 0);
  EXPECT_EQ(names(f.lists, false), (Names{"L1V3", "L1V4", "L1V5"}));
  plausmove(f, false, "L1V3");
  EXPECT_EQ(msgs, Names{"You must choose the initial variable first!"});
  plauschoose(f, 1);
  plausmove(f, false, "L1V4");
  plausmove(f, false, "L1V3");
  EXPECT_EQ(names(f.lists, true), (Names{"L1V1", "L1V4", "L1V3"}));
  msgs.clear();
  plausmove(f, true, "L1V1");
  EXPECT_EQ(msgs, Names{"This level-1 variable must be one of the plausible values"});
  plausmove(f, true, "L1V4");
  EXPECT_EQ(runsettings.plausvals, (std::vector<int>{1, 3}));
  EXPECT_EQ(runsettings.nplausvals, 2);
  // Another initial variable replaces the first; one already in the list is refused.
  msgs.clear();
  plauschoose(f, 2);
  EXPECT_EQ(names(f.lists, true), (Names{"L1V2", "L1V3"}));
  EXPECT_EQ(mdm.levels[0].labelitems[1].plausmark, 0);
  plauschoose(f, 2);
  EXPECT_EQ(msgs, Names{"This variable is already a plausible value!"});
  closeplausform(f);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("plausvals"), Names{"plausvals:L1V2,L1V3"});
  // Reopened: the list as stored. "None" empties it.
  openplausform(f);
  EXPECT_EQ(f.initial, 2);
  EXPECT_EQ(names(f.lists, true), (Names{"L1V2", "L1V3"}));
  plauschoose(f, 0);
  EXPECT_TRUE(f.lists.right.empty());
  EXPECT_EQ(names(f.lists, false), (Names{"L1V3", "L1V4", "L1V5"}));
  EXPECT_EQ(runsettings.nplausvals, 0);
  EXPECT_TRUE(cmdlines("plausvals").empty());
  // An initial variable that has left the model empties the list when the dialog opens.
  plauschoose(f, 2);
  plausmove(f, false, "L1V5");
  command(1, 2, cmddell1);
  openplausform(f);
  EXPECT_TRUE(runsettings.plausvals.empty());
  EXPECT_EQ(mdm.levels[0].labelitems[5].plausmark, 0);
  EXPECT_EQ(f.initial, 0);
}

// ---------------------------------------------------------------- deletion and weights

TEST_F(SubForms, LevelOneDeletionMarks) {
  veq2model();
  mdm.missingflag = 1;
  DeletionForm f;
  opendeletionform(f);
  EXPECT_EQ(names(f.lists, false), (Names{"L1V1", "L1V2", "L1V3"}));
  deletionmove(f, false, "L1V3");
  deletionmove(f, false, "L1V1");
  deletionmove(f, true, "L1V1");
  closedeletionform(f);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("level1deletion"), Names{"level1deletion:L1V3"});
  docstate.savestate = 0;
  opendeletionform(f);
  EXPECT_EQ(names(f.lists, true), Names{"L1V3"});
  closedeletionform(f);
  EXPECT_EQ(docstate.savestate, 0);
}

TEST_F(SubForms, WeightsAndTheKnownVariance) {
  veq2model();
  WeightForm f;
  ASSERT_TRUE(openweightform(f));
  EXPECT_EQ(f.templ, 2562);
  EXPECT_EQ(f.known, "(none)");
  EXPECT_EQ(f.caption2, "Level-2 Weight");
  // OK unchanged: nothing marked.
  applyweightform(f);
  EXPECT_EQ(docstate.savestate, 0);
  f.known = "L1V3";
  f.w1 = "L1V2";
  f.w2 = "L2V2";
  applyweightform(f);
  EXPECT_EQ(runsettings.varianceknown, 3);
  EXPECT_DOUBLE_EQ(runsettings.fixsigma2, 1);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("level"), (Names{"level1:L1V1=INTRCPT1+L1V2+RANDOM", "level2:INTRCPT1=INTRCPT2+L2V1+random/",
                                      "level2:L1V2=INTRCPT2+random/", "level1weight:L1V2", "level2weight:L2V2"}));
  EXPECT_EQ(cmdlines("varianceknown"), Names{"varianceknown:L1V3"});
  // Back to "(none)": computed for a linear model, 1 for a Bernoulli one.
  ASSERT_TRUE(openweightform(f));
  EXPECT_EQ(f.known, "L1V3");
  f.known = "(none)";
  runsettings.nonlin = 1;
  applyweightform(f);
  EXPECT_DOUBLE_EQ(runsettings.fixsigma2, 1);
  runsettings.nonlin = 0;
  applyweightform(f);
  EXPECT_DOUBLE_EQ(runsettings.fixsigma2, 0);

  struct Case {
    int type, design, templ;
    const char* caption2;
  };
  const Case cases[] = {{kVeq3, 0, 2564, "Level-2 Weight"}, {kZuk2, 0, 2632, "Row-level Weight"}, {kZuk3, 1, 2643, "Row-level Weight"},
                        {kZuk3, 0, 0, ""},                   {kVeq4, 0, 0, ""},                    {kNokt, 0, 0, ""}};
  for (const Case& c : cases) {
    header(c.type);
    mdm.designflag = c.design;
    EXPECT_EQ(openweightform(f), c.templ != 0) << c.type;
    EXPECT_EQ(f.templ, c.templ);
    if (c.templ) EXPECT_EQ(f.caption2, c.caption2);
  }
  // The ZUK3 cluster weight.
  header(kZuk3);
  mdm.designflag = 1;
  command(1, 1, cmdoutcome);
  ASSERT_TRUE(openweightform(f));
  EXPECT_TRUE(f.hasclus);
  EXPECT_FALSE(f.hasknown);
  f.w4 = "L4V2";
  applyweightform(f);
  EXPECT_EQ(runsettings.level4weight, 2);
  EXPECT_EQ(cmdlines("clusterweight"), Names{"clusterweight:L4V2"});
}

// ---------------------------------------------------------------- imputation files

TEST_F(SubForms, ImputationFiles) {
  header(kVeq2);
  command(1, 1, cmdoutcome);
  docstate.savestate = 0;
  paths.mdmpath = "/data/open.mdm";
  MiForm f;
  openmiform(f);
  EXPECT_EQ(f.fields[0], "/data/open.mdm");
  // A single file is no imputation set.
  closemiform(f, true);
  EXPECT_EQ(runsettings.nmifiles, 0);
  EXPECT_TRUE(paths.mipaths.empty());
  EXPECT_EQ(docstate.savestate, 0);
  // Fields 1 and 3 filled, 2 empty, 4 beginning with a blank.
  openmiform(f);
  f.fields[2] = "/data/imp3.mdm";
  f.fields[3] = " /data/imp4.mdm";
  closemiform(f, true);
  EXPECT_EQ(paths.mipaths, (Names{"/data/open.mdm", "/data/imp3.mdm"}));
  EXPECT_EQ(runsettings.nmifiles, 2);
  EXPECT_EQ(docstate.savestate, 1);
  // Browsing: a chosen file fills the field but the model stays on its MDM file; a cancelled
  // browse empties the field.
  openmiform(f);
  EXPECT_EQ(f.fields[1], "/data/imp3.mdm");
  mibrowse(f, 3, [](std::string& p) {
    p = "/data/imp9.mdm";
    paths.mdmpath = p;  // what the shared file dialog does with an MDM file
    return 0;
  });
  EXPECT_EQ(f.fields[3], "/data/imp9.mdm");
  EXPECT_EQ(paths.mdmpath, "/data/open.mdm");
  mibrowse(f, 1, [](std::string&) { return -2; });
  EXPECT_EQ(f.fields[1], "");
  // Cancel changes nothing.
  closemiform(f, false);
  EXPECT_EQ(runsettings.nmifiles, 2);
  EXPECT_EQ(cmdlines("#"), (Names{"#WVEQ CMD FILE FOR /data/open.mdm", "#MULTIPLE IMPUTATION MDM:/data/open.mdm",
                                  "#MULTIPLE IMPUTATION MDM:/data/imp3.mdm"}));
}

// ---------------------------------------------------------------- row by column

TEST_F(SubForms, RowByColumnInteractions) {
  header(kZuk2);
  command(1, 1, cmdoutcome);
  pick(2, 1);
  addl2var(cmdaddl2);
  // No column variable in the model: an empty list, nothing added.
  RowColForm f;
  openrowcolform(f);
  EXPECT_EQ(f.row, "L2V1");
  EXPECT_TRUE(f.cols.empty());
  docstate.savestate = 0;
  EXPECT_FALSE(addrowcol(""));
  EXPECT_EQ(docstate.savestate, 0);
  command(3, 2, cmdaddl3);
  command(3, 3, cmdaddl3);
  pick(2, 1);
  openrowcolform(f);
  EXPECT_EQ(f.cols, (Names{"L3V2", "L3V3"}));
  runsettings.hypotheses[0] = {std::vector<double>(16, 0.0), 1};
  docstate.savestate = 0;
  EXPECT_TRUE(addrowcol("L3V3"));
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(runsettings.hypotheses[0].nrows, 0);
  EXPECT_EQ(cmdlines("rowcol"), (Names{"rowcol:INTRCPT1=theta+L2V1(FIXED)+L3V2(FIXED)+L3V3(FIXED)+L2V1*L3V3+randomb+randomc"}));
  // Deleting: the one without an interaction leaves the model as it was but leaves the list.
  openrowcolform(f);
  docstate.savestate = 0;
  bool changed = true;
  EXPECT_FALSE(deleterowcol(f, "L3V2", changed));
  EXPECT_FALSE(changed);
  EXPECT_EQ(docstate.savestate, 0);
  EXPECT_EQ(f.cols, Names{"L3V3"});
  EXPECT_TRUE(deleterowcol(f, "L3V3", changed));
  EXPECT_TRUE(changed);
  EXPECT_EQ(docstate.savestate, 1);
  EXPECT_EQ(cmdlines("rowcol"), (Names{"rowcol:INTRCPT1=theta+L2V1(FIXED)+L3V2(FIXED)+L3V3(FIXED)+randomb+randomc"}));
}

}  // namespace
