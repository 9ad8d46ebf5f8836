// Model post-processing: constraint matrix, name dropping, residual-file names and lists,
// gamma codes, random-effect counts and the bookkeeping after constraints.
#include <gtest/gtest.h>

#include "veq2/results/notation.h"
#include "veq2/driver/postprocess.h"
#include "veq2/tests/modelfixture.h"

namespace veq2::testing {
namespace {

// Element (row r, column c) of the n x n column-major constraint matrix.
double at(int r, int c, int n) { return cons.constraintmat[static_cast<size_t>(c) * n + r]; }

// Gammas 1 and 3 share code 1 and gammas 4 and 5 share code 2, while code 0 leaves gamma 2 free.
// The first gamma of a group keeps its code and stands for the group; each later one has its code
// negated and counts as dropped.
TEST(ConstraintMatrix, TwoGroupsDropTwoGammas) {
  setupmdm();
  mc.ngammas = 5;
  cons.constraincode = {1, 0, 1, 2, 2};
  constraintmatrix();
  EXPECT_EQ(cons.ndropped, 2);
  EXPECT_EQ(cons.constraincode, (std::vector<int>{1, 0, -1, 2, -2}));
  const int n = 5;
  // reduced[r] = sum_j m(r, j) x[j] for r < 3.
  const double expect[3][5] = {{1, 0, 1, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 1}};
  // Five gammas less two dropped leave three rows to check, but the matrix is still stored n x n,
  // so the stride stays 5. Row 0 adds gammas 1 and 3, row 1 passes gamma 2 through and row 2 adds
  // gammas 4 and 5.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < n; ++c) EXPECT_EQ(at(r, c, n), expect[r][c]) << r << "," << c;
}

// Group codes need not start at 1. With all three gammas under code 4 only the first survives, and
// its row sums all three.
TEST(ConstraintMatrix, OneGroupKeepsOneGamma) {
  setupmdm();
  mc.ngammas = 3;
  cons.constraincode = {4, 4, 4};
  constraintmatrix();
  EXPECT_EQ(cons.ndropped, 2);
  EXPECT_EQ(at(0, 0, 3), 1.0);
  EXPECT_EQ(at(0, 1, 3), 1.0);
  EXPECT_EQ(at(0, 2, 3), 1.0);
}

// The position counts from 0, and the vector keeps its length: the names after the dropped one
// move up and the freed last slot is blanked. Dropping the last entry, as with the labels below,
// moves nothing.
TEST(DropName, MovesUpAndBlanksTheLast) {
  std::vector<veq::VarName13> names = {veq::makename("A"), veq::makename("B"), veq::makename("C")};
  dropname(3, 0, names);
  EXPECT_EQ(veq::leftnamestr(names[0]), "B");
  EXPECT_EQ(veq::leftnamestr(names[1]), "C");
  EXPECT_STREQ(names[2].c, veq::blankname.c);
  std::vector<std::string> labels = {"x", "y"};
  dropname(2, 1, labels);
  EXPECT_EQ(labels[0], "x");
  EXPECT_EQ(labels[1], veq::blankname.c);
}

TEST(SetResfilNames, DefaultsByKindOnlyWhereEmpty) {
  struct Case {
    int kind;
    const char *n1, *n2;
  } cases[] = {{2, "resfil1.dat", "resfil2.dat"}, {3, "RESFIL1.CMD", "RESFIL2.CMD"}, {5, "resfil1.sas", "resfil2.sas"},
               {6, "resfil1.sav", "resfil2.sav"}, {8, "resfil1.dta", "resfil2.dta"}, {4, "", ""}};
  for (const Case& c : cases) {
    // Only empty names are filled, so without this clearing the names of the previous kind would
    // survive into the next case.
    settings.resfil1name.clear();
    settings.resfil2name.clear();
    settings.resfiltype = c.kind;
    setresfilnames();
    EXPECT_EQ(settings.resfil1name, c.n1);
    EXPECT_EQ(settings.resfil2name, c.n2);
  }
  // The two names are treated separately: a name that is already set is kept, while the empty one
  // beside it still gets the default of its kind.
  settings.resfiltype = 6;
  settings.resfil1name = "mine.sav";
  settings.resfil2name.clear();
  setresfilnames();
  EXPECT_EQ(settings.resfil1name, "mine.sav");
  EXPECT_EQ(settings.resfil2name, "resfil2.sav");
}

// The expected slots follow the fixture's name lists, where slot 0 is the intercept: FEMALE 2, SES
// 3, MATHACH 4 and PV1 7 at level 1; SECTOR 1, MEANSES 2, SIZE 3 and W1 4 at level 2.
TEST_F(CmdFileTest, PostProcessingCountsCodesAndLists) {
  parse("NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+FEMALE+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+MEANSES+RANDOM/\n"
        "LEVEL2:FEMALE=INTRCPT2/\nLEVEL2:SES=SECTOR+RANDOM/\nRESFIL1:Y/PV1/W1\nRESFIL2:Y/SIZE\n");
  postprocessmodel();
  EXPECT_EQ(mc.ncoef, 3);
  EXPECT_EQ(mc.ngammas, 5);
  // The first digit is the coefficient and the second the position of the term in its equation,
  // not the variable's slot. SES has no INTRCPT2, so its SECTOR is term 0 and gets the code 20.
  EXPECT_EQ(mia.gammacodes, (std::vector<std::string>{"00", "01", "02", "10", "20"}));
  EXPECT_EQ(veq::leftnamestr(mia.gammapair2[4]), "SECTOR");
  EXPECT_EQ(mc.nrandom, 2);
  // Level-1 file: outcome, terms and the extra PV1 in slot order.
  EXPECT_EQ(mc.nl1res, 4);
  EXPECT_EQ((std::vector<int>(mia.l1use.begin(), mia.l1use.begin() + 5)), (std::vector<int>{2, 3, 4, 7, 0}));
  // SECTOR stands in two equations but is listed once. W1 comes in through RESFIL1 alone, as SIZE
  // does for the level-2 residual file.
  EXPECT_EQ(mc.nl2use, 3);
  EXPECT_EQ((std::vector<int>(mia.l2use.begin(), mia.l2use.begin() + 3)), (std::vector<int>{1, 2, 4}));
  EXPECT_EQ(mc.nl2res, 3);
  EXPECT_EQ((std::vector<int>(mia.l2resuse.begin(), mia.l2resuse.begin() + 3)), (std::vector<int>{1, 2, 3}));
  // Variables used in the level-2 equations are marked with their negated slot. SIZE is only
  // written to the residual file, so its mark stays 0.
  markcentered(1);
  EXPECT_EQ(mia.l2centre[1], -1);
  EXPECT_EQ(mia.l2centre[2], -2);
  EXPECT_EQ(mia.l2centre[3], 0);
}

// Marking must find the terms of the equations without relying on mc.ncoef: with the count at 0,
// MEANSES in the second equation still has to be marked.
TEST_F(CmdFileTest, MarkCenteredBeforeTheCoefficientsAreCounted) {
  parse("NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
        "LEVEL2:SES=INTRCPT2+MEANSES+RANDOM/\n");
  mc.ncoef = 0;  // the dialogue marks the variables before post-processing counts them
  markcentered(1);
  EXPECT_EQ(mia.l2centre[2], -2);
  EXPECT_EQ(mia.l2centre[1], 0);
}

// Three categories give two sets of equations, hence two gammas, and the second belongs to MID. In
// text the category ends the second label part; in HTML it moves to the first part, as a
// subscript.
TEST_F(CmdFileTest, MultinomialGammaLabelsNameTheCategoryInTextOnly) {
  parse("NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\n"
        "LEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
        "LEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n");
  flags.catnames = {veq::makename("LOW"), veq::makename("MID"), veq::makename("HIGH")};
  postprocessmodel();
  setsymbols();
  makegammalabels();
  ASSERT_EQ(mia.gammalabel2.size(), 2u);
  EXPECT_EQ(mia.gammalabel2[1].substr(mia.gammalabel2[1].size() - 5), "(MID)");
  veq::htmlmode = 1;
  // The mode is switched first, then the symbols and the labels are built again, because the
  // existing labels are still those of the text run.
  setsymbols();
  makegammalabels();
  EXPECT_EQ(mia.gammalabel2[1].substr(mia.gammalabel2[1].size() - 6), "</sub>") << mia.gammalabel2[1];
  EXPECT_NE(mia.gammalabel1[1].find("<sub><small><i>(MID)</i></small></sub>"), std::string::npos) << mia.gammalabel1[1];
  veq::htmlmode = 0;
}

TEST_F(CmdFileTest, KindOfModelFromMacroIterations) {
  parse("NONLIN:POISSON\nMACROIT:5\nMICROIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n");
  postprocessmodel();
  EXPECT_EQ(flags.pqlmodel, 1);
  EXPECT_EQ(flags.nonlinsetup, 1);
  EXPECT_EQ(settings.popavit, 1);
  // SetUp runs once per test, so the second command file needs its own reset; otherwise it would
  // be read on top of the Poisson model's state.
  setupmdm();
  parse("MACROIT:5\nMICROIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
        "LEVEL2:SES=INTRCPT2/\nHETEROL1VAR:SES,FEMALE\n");
  postprocessmodel();
  EXPECT_EQ(flags.hetl1var, 1);
  EXPECT_EQ(flags.hetl1setup, 1);
  EXPECT_EQ(flags.hetl1work.size(), 4u * 3u);
}

TEST_F(CmdFileTest, ConstraintsWithoutGammasEndWithCode19) {
  parse("NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n");
  mc.ngammas = 0;
  cons.nconstrained = 1;
  // Zeroing the term counts along with mc.ngammas leaves no gammas to be counted from the
  // equations, while one constraint is still claimed.
  for (auto& v : mia.nl2terms) v = 0;
  auto [code, text] = exitof([] { postprocessmodel(); });
  EXPECT_EQ(code, 19);
}

// The code 1 ties the two SECTOR gammas, the second and the fourth, so the fourth is dropped. Each
// contrast row loses its fourth weight (4 and 8), while contrastsfull keeps the rows as they were
// entered.
TEST_F(CmdFileTest, BookkeepingDropsConstrainedGammasFromLabelsAndContrasts) {
  parse("NUMIT:5\nLEVEL1:MATHACH=INTRCPT1+SES+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+SECTOR+RANDOM/\n"
        "LEVEL2:SES=INTRCPT2+SECTOR+RANDOM/\nCONSTRAIN:0,1,0,1\nGAMMA1:1,2,3,4\nGAMMA2:5,6,7,8\n");
  postprocessmodel();
  setsymbols();
  makegammalabels();
  ASSERT_EQ(mia.gammalabel2.size(), 4u);
  // The labels must exist by now, since this call removes the dropped gamma from them as well. The
  // label list keeps its four entries, with the last one blank.
  gammabookkeeping();
  EXPECT_EQ(mc.ngammas, 3);
  EXPECT_EQ(settings.contrasts, (std::vector<double>{1, 2, 3, 5, 6, 7}));
  EXPECT_EQ(settings.contrastsfull, (std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(mia.gammalabel2[2], "INTRCPT2, G10   ");
  EXPECT_EQ(mia.gammalabel2[3], veq::blankname.c);
  EXPECT_EQ(mia.gammalabel1[2], "     SES slope, B1");
  EXPECT_EQ(mia.gammalabel1[0], "      INTRCPT1, B0");
}

}  // namespace
}  // namespace veq2::testing

namespace veq2::testing {
namespace {

// Each list has one slot more than its count, because slot 0 holds the intercept: three level-1
// variables give four names. The intercept names are padded to 12 characters, and the other slots
// stay empty until names are read.
TEST(InitIntercepts, NameListsWithInterceptSlots) {
  resetmdmstate();
  counts.n1 = 3;
  counts.n2 = 2;
  mdmflags.nspatvar = 2;
  initintercepts(-1);
  ASSERT_EQ(varnames.l1names.size(), 4u);
  ASSERT_EQ(varnames.l2names.size(), 3u);
  EXPECT_STREQ(varnames.l1names[0].c, "INTRCPT1    ");
  EXPECT_STREQ(varnames.l2names[0].c, "INTRCPT2    ");
  EXPECT_EQ(varnames.l1names[1].c[0], '\0');
  EXPECT_EQ(varnames.spatnames.size(), 2u);
  // A count of -1 leaves -1 + 1 = 0 slots, so the level-2 list must lose its intercept too.
  counts.n2 = -1;
  initintercepts(1);
  EXPECT_TRUE(varnames.l2names.empty());
  EXPECT_EQ(varnames.l1names.size(), 4u);
}

}  // namespace
}  // namespace veq2::testing
