// veq2 sets up multinomial, ordinal and QORVA runs: the categories found in the data, their
// names in the model summary, run-time deletion of whole units, and the category-count checks.
// A set-up that succeeds goes on to the fit (here stopped by its macro-iteration limit).
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

using Work = e2e::WorkDir;

struct Case {
  const char* name;
  const char* nonlin;             // NONLIN: value
  std::vector<double> ys;         // outcome per record (cycled over the records)
  bool missingunit;               // every record of unit 3 has X missing
  const char* console;            // expected on the console
  std::vector<const char*> listing;  // expected in the listing (empty: no listing checks)
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class CategorySetup : public ::testing::TestWithParam<Case> {};

const char* kFits = "MACRO ITERATION 1";

TEST_P(CategorySetup, Run) {
  const Case& c = GetParam();
  Work w;
  FILE* l1 = std::fopen(w.path("l1.dat").c_str(), "w");
  FILE* l2 = std::fopen(w.path("l2.dat").c_str(), "w");
  int rec = 0;
  for (int unit = 1; unit <= 4; ++unit) {
    std::fprintf(l2, "%4d%10.4f\n", unit, 0.5 * unit);
    for (int i = 0; i < 6; ++i, ++rec) {
      double y = c.ys[static_cast<size_t>(rec) % c.ys.size()];
      double x = c.missingunit && unit == 3 ? -9.0 : 0.1 * rec - 1.0;
      std::fprintf(l1, "%4d%10.4f%10.4f\n", unit, y, x);
    }
  }
  std::fclose(l1);
  std::fclose(l2);
  std::ofstream(w.path("t.mdmt")) << "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\n"
                                     "NUML1VAR:2\nNUML2VAR:1\nL1FORMAT:(A4,2F10.4)\nL2FORMAT:(A4,F10.4)\n"
                                     "MDMNAME:c.mdm\n*BEGIN L1VARS\nY\nX\n*END L1VARS\n*BEGIN L2VARS\nW\n*END L2VARS\n"
                                     "L1MISSING:Y/SAME\n-9\nTIMEOFDELETION:A\n";
  std::string nl = c.nonlin;
  bool multi = nl.rfind("MULTINOMIAL", 0) == 0;
  std::string model = "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\n";
  // Ordinal and QORVA models carry their thresholds as further level-1 terms.
  if (nl.rfind("ORDINAL,3", 0) == 0)
    model = "LEVEL1:Y=INTRCPT1+X+THOLD2+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\n"
            "LEVEL2:THOLD2=INTRCPT2/\n";
  if (nl.rfind("QORVA,5", 0) == 0)
    model = "LEVEL1:Y=INTRCPT1+X+THOLD2+THOLD3+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\nLEVEL2:X=INTRCPT2/\n"
            "LEVEL2:THOLD2=INTRCPT2/\nLEVEL2:THOLD3=INTRCPT2/\n";
  std::string cmd = "NONLIN:" + nl + "\nMACROIT:5\nMICROIT:5\nHYPOTH:N\nLEV1OLS:0\nCONSTRAIN:N\nLVR:N\nFULLOUTPUT:N\n";
  if (multi) {
    int sets = std::atoi(nl.c_str() + nl.find(',') + 1) - 1;
    for (int s = 0; s < sets; ++s) cmd += model;
  } else {
    cmd += model;
  }
  // The unit whose records are all deleted has no row in the level-2 residual file.
  cmd += c.missingunit ? "LEVEL1DELETION:NONE\nRESFIL1:N\nRESFILTYPE:FREEFORMAT\nRESFIL2:Y\nRESFIL2NAME:r2.csv\n"
                       : "LEVEL1DELETION:NONE\nRESFIL1:N\nRESFIL2:N\n";
  cmd += "OUTPUT:c.lis\nTITLE:categories\n";
  std::ofstream(w.path("c.veq")) << cmd;
  e2e::ProgResult m = e2e::runveq2(w, "-r t.mdmt");
  ASSERT_EQ(m.exitcode, 0) << m.out;
  e2e::ProgResult r = e2e::runveq2(w, "c.mdm c.veq");
  EXPECT_EQ(r.exitcode, c.console == kFits ? 0 : 100) << r.out;
  EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
  if (c.missingunit) {
    std::string r2 = e2e::readfile(w.path("r2.csv"));
    long rows = 0;
    for (char ch : r2) rows += ch == '\n';
    EXPECT_EQ(rows, 3 + 1) << r2;
  }
  if (c.listing.empty()) return;
  std::string lis = e2e::readfile(w.path("c.lis"));
  for (const char* s : c.listing) EXPECT_NE(lis.find(s), std::string::npos) << s << "\n" << lis;
}

INSTANTIATE_TEST_SUITE_P(
    Veq2, CategorySetup,
    ::testing::Values(
        // Values 10, 20, 30 in any order: sorted categories in the summary.
        Case{"multinomial_unsorted_values", "MULTINOMIAL,3", {30, 10, 20, 20}, false, kFits,
             {"Prob[Y(10) = 1|", "log[P(10)/P(30)]", "log[P(20)/P(30)]"}},
        Case{"ordinal_unsorted_values", "ORDINAL,3", {20, 30, 10}, false, kFits, {"Prob[R <= 10|", "Prob[R <= 20|"}},
        // An outcome coded -1 is a category, not an empty slot.
        Case{"ordinal_minus_one", "ORDINAL,3", {-1, 0, 1}, false, kFits, {"Prob[R <= -1|", "Prob[R <= 0|"}},
        // A unit all of whose records are deleted leaves the unit list.
        Case{"unit_deleted", "ORDINAL,3", {1, 2, 3}, true, kFits, {"The maximum number of level-2 units = 3"}},
        Case{"more_than_declared", "ORDINAL,3", {1, 2, 3, 4}, false,
             "There are more than the specified 3 categories of        Y!", {}},
        Case{"fewer_than_declared", "MULTINOMIAL,4", {1, 2, 3}, false,
             "There are less than the specified 4 categories of        Y!", {}},
        Case{"qorva_four_values", "QORVA,5", {1, 2, 3, 4}, false,
             "There are less than the specified 5 categories of        Y!", {}},
        Case{"qorva_four_categories", "QORVA,4", {1, 2, 3, 4}, false,
             "QORVA feature only works for 5 categories set up in a special way.", {}},
        Case{"qorva_five", "QORVA,5", {0, 1, 2, 3, 4}, false, kFits, {}}),
    [](const ::testing::TestParamInfo<Case>& i) { return std::string(i.param.name); });

}  // namespace
