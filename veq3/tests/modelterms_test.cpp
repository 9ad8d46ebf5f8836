// Post-processing: constraint matrix, codes, random effects, packed lists and the term tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cmdtestutil.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"

namespace {

using cmdtest::readtext;
using namespace veq3;

// Adds nothing to CmdTest but a suite name. The tests keep one order: readtext fills the global
// model and settings, postprocess works out derived from them, and only then may finishmodel or
// buildtermtable run, since both start from what is already there.
class Veq3ModelTerms : public cmdtest::CmdTest {};

// Four gammas: G000 G001 on the intercept's intercept, G100 and G101 on X1's.
const std::string kFour =
    "LEVEL1:Y=INTRCPT1+X1\n"
    "LEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+V1+RANDOM\n"
    "LEVEL2:X1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3+V1\n";

TEST_F(Veq3ModelTerms, TwoConstraintSetsGiveATwoByFourMatrix) {
  auto r = readtext(kFour + "CONSTRAIN:1,2,1,2\n");
  // A code of -1 means that no fatal exit took place; otherwise postprocess would work on a
  // half-read command file, so the test stops here and prints the reader's output.
  ASSERT_EQ(r.code, -1) << r.out;
  postprocess();
  ASSERT_EQ(derived.ngammaspec, 4);
  EXPECT_EQ(derived.ndropped, 2);
  // The first member of each set keeps its number and later members turn negative: G100 is tied to
  // G000 and G101 to G001, which leaves 4 - 2 = 2 free gammas.
  EXPECT_EQ(settings.constraintcodes, (std::vector<int>{1, 2, -1, -2}));
  const std::vector<double>& m = derived.constraintmat;
  // The matrix is stored by columns with four rows, dropped gammas included, so at(1, 3) reads m[3
  // * 4 + 1] = m[13].
  auto at = [&](int row, int col) { return m[static_cast<size_t>(col) * 4 + row]; };
  const double want[2][4] = {{1, 0, 1, 0}, {0, 1, 0, 1}};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 4; ++j) EXPECT_EQ(at(i, j), want[i][j]) << i << "," << j;
  EXPECT_EQ(derived.gammacodes, (std::vector<std::string>{"000", "001", "100", "101"}));
}

TEST_F(Veq3ModelTerms, HigherSetWhoseFirstMemberComesEarlierIsApplied) {
  auto r = readtext(kFour + "CONSTRAIN:2,1,1,2\n");
  ASSERT_EQ(r.code, -1) << r.out;
  postprocess();
  EXPECT_EQ(derived.ndropped, 2);
  // Rows follow the position of a set's first member, not its number: set 2 opens at G000 and
  // takes row 0, set 1 opens at G001 and takes row 1.
  EXPECT_EQ(settings.constraintcodes, (std::vector<int>{2, 1, -1, -2}));
  auto at = [&](int row, int col) { return derived.constraintmat[static_cast<size_t>(col) * 4 + row]; };
  EXPECT_EQ(at(0, 3), 1.0);  // G000 carries G101
  EXPECT_EQ(at(1, 2), 1.0);  // G001 carries G100
}

TEST_F(Veq3ModelTerms, NoFixedEffectLeftIsCodeSeventeen) {
  // The empty right-hand side of the LEVEL3 line leaves the model without a single gamma.
  auto r = readtext("LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2=\nCONSTRAIN:1\n");
  ASSERT_EQ(r.code, -1) << r.out;
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode(postprocess), 17);
  testing::internal::GetCapturedStdout();
}

TEST_F(Veq3ModelTerms, DroppedGammasLeaveLabelsAndHypothesisRows) {
  auto r = readtext(kFour + "CONSTRAIN:0,1,0,1\nGAMMA1:1,2,3,4\n");
  ASSERT_EQ(r.code, -1) << r.out;
  postprocess();
  // The labels must be in place before finishmodel, which removes the entries of dropped gammas.
  for (int g = 0; g < 4; ++g) derived.gammalabels[2][static_cast<size_t>(g)] = "L" + std::to_string(g);
  finishmodel();
  EXPECT_EQ(model.ngamma, 3);
  // Code 0 leaves G000 and G100 free while G101 joins G001, so the fourth weight goes from the
  // working row; contrastspec still holds the row as it was typed.
  EXPECT_EQ(settings.contrasts, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(derived.gammalabels[2][2], "L2");
  EXPECT_EQ(derived.gammalabels[2][3], std::string(veq::blankname.c));
  EXPECT_EQ(derived.contrastspec, (std::vector<double>{1, 2, 3, 4}));
}

TEST_F(Veq3ModelTerms, RandomEffectsAndCodes) {
  auto r = readtext(
      "LEVEL1:Y=X1+X2\n"
      "LEVEL2:X1=Z1+RANDOM\nLEVEL3:Z1=V1+RANDOM\n"
      "LEVEL2:X2=INTRCPT2+Z2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL3:Z2=INTRCPT3+RANDOM\n");
  ASSERT_EQ(r.code, -1) << r.out;
  postprocess();
  // No level-1 intercept: coefficients numbered from 1; X1's equation has no level-2
  // intercept: its terms from 1; Z1's level-3 equation has no intercept: gammas from 1.
  EXPECT_EQ(derived.gammacodes, (std::vector<std::string>{"111", "200", "210"}));
  // RANDOM on a LEVEL3 line gives a level-3 effect, coded by coefficient and term: Z1 in X1's
  // equation is 11, Z2 in X2's is 21. RANDOM on X1's LEVEL2 line goes to taupinames instead.
  EXPECT_EQ(derived.l2codes, (std::vector<std::string>{"11", "21"}));
  ASSERT_EQ(derived.taupinames.size(), 1u);
  EXPECT_EQ(veq::leftnamestr(derived.taupinames[0]), "X1");
  ASSERT_EQ(derived.taubetavar.size(), 2u);
  EXPECT_EQ(veq::leftnamestr(derived.taubetavar[0]), "Z1");
  EXPECT_EQ(veq::leftnamestr(derived.taubetavar[1]), "Z2");
  EXPECT_EQ(veq::leftnamestr(derived.taubetacoef[1]), "X2");
}

TEST_F(Veq3ModelTerms, PackedResidualLists) {
  auto r = readtext("RESFIL1:Y/W1//WT3\nRESFIL2:Y/WT2\nLEVEL1:Y=INTRCPT1+X2\nLEVEL2:INTRCPT1=INTRCPT2+Z1\n"
                    "LEVEL3:INTRCPT2=INTRCPT3\nLEVEL3:Z1=INTRCPT3+V2\n");
  ASSERT_EQ(r.code, -1) << r.out;
  postprocess();
  // Each list joins the model's variables of one level with the extra ones that file asks for. At
  // level 2, Z1 is 1 and WT2 is 3, so file 1, whose level-2 field is empty, gets {1} and file 2
  // gets {1, 3}.
  EXPECT_EQ(derived.res1l1, (std::vector<int>{1, 3, 5}));
  EXPECT_EQ(derived.res1l2, (std::vector<int>{1}));
  EXPECT_EQ(derived.res1l3, (std::vector<int>{2, 3}));
  EXPECT_EQ(derived.res2l2, (std::vector<int>{1, 3}));
  EXPECT_EQ(derived.res2l3, (std::vector<int>{2}));
  EXPECT_TRUE(derived.res3l3.empty());  // no level-3 file asked for
}

TEST_F(Veq3ModelTerms, OneCoefficientGivesThreeLinkedRecords) {
  auto r = readtext("LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\n");
  ASSERT_EQ(r.code, -1) << r.out;
  postprocess();
  buildtermtable();
  const ModelTermTables& t = termtables;
  EXPECT_TRUE(t.coef[0].inuse);
  EXPECT_FALSE(t.coef[1].inuse);
  // Links are indexes, so 0 is a real link to the first record and -1 stands for none.
  EXPECT_EQ(t.level2[0].fixedlink, 0);
  EXPECT_EQ(t.fixed[0].level2link, 0);
  EXPECT_EQ(t.fixed[0].coeflink, 0);
  EXPECT_EQ(t.fixed[0].nfactors, 3);
  // Z1 has no LEVEL3: line: a placeholder gamma record.
  EXPECT_TRUE(t.fixed[1].inuse);
  EXPECT_EQ(t.fixed[1].nfactors, 0);
  EXPECT_EQ(t.level2[1].factorvar[1], 1);
  EXPECT_EQ(t.level2[1].termno, 1);
  // The placeholder is in use yet has no factors and no link from its level-2 term, so inuse alone
  // does not prove that a gamma exists.
  EXPECT_EQ(t.level2[1].fixedlink, -1);
}

// A model of n level-2 terms: 50 coefficients with ten terms each, then the rest on one more.
void bigmodel(int terms) {
  std::vector<std::string> l1, l2;
  for (int i = 0; i < 60; ++i) l1.push_back("X" + std::to_string(i));
  for (int i = 0; i < 9; ++i) l2.push_back("Z" + std::to_string(i));
  cmdtest::setheader(l1, l2, {"V1"});
  // The inner loop uses up the count: 500 terms end with coefficient 49, and 501 put a single term
  // on coefficient 50, still within the 60 names.
  for (int c = 0; terms > 0; ++c) {
    model.sel(0, c) = 1;
    for (int p = 0; p < 10 && terms > 0; ++p, --terms) model.pred2(0, c, p) = p;
  }
}

TEST_F(Veq3ModelTerms, FiveHundredLevelTwoTermsFitAndOneMoreDoesNot) {
  bigmodel(500);
  EXPECT_EQ(veqtest::fatalcode(buildtermtable), -1);
  bigmodel(501);
  testing::internal::CaptureStdout();
  EXPECT_EQ(veqtest::fatalcode(buildtermtable), 100);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Model is too big for the program!\n");
}

TEST_F(Veq3ModelTerms, SmallHelpers) {
  std::vector<veq::VarName13> names{veq::makename("A"), veq::makename("B"), veq::makename("C")};
  // Dropping the last name moves nothing and only blanks its slot; dropping index 0 then shifts B
  // to the front.
  dropname(3, 2, names);
  EXPECT_EQ(veq::leftnamestr(names[1]), "B");
  EXPECT_EQ(std::string(names[2].c), std::string(veq::blankname.c));
  dropname(3, 0, names);
  EXPECT_EQ(veq::leftnamestr(names[0]), "B");
  int cent[4] = {0, 0, 0, 0};
  const int rows[4] = {0, kUnused, 2, kUnused};
  markcentered(2, rows, cent, 2);
  // Of the two slots in use, only the one holding 2 is marked, with the negated value; the one
  // holding 0 stays untouched.
  EXPECT_EQ(cent[2], -2);
  EXPECT_EQ(cent[0], 0);
}

}  // namespace
