// The residual files of a fit: what the run state holds and the fit returns after the last
// iteration reaches the files (records split by rows, each with its column and cluster, fitted
// values from the design rows and the EB residuals, the unit tables with their counts), and no
// file is written when none is wanted.
#include <cstdio>
#include <filesystem>
#include <string>

#include "zuk3/estimation/fitreports.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/model/labels.h"
#include "zuk3/model/notation.h"
#include "zuk3/results/residhook.h"
#include "zuk3/tests/z3unit.h"

namespace {

using namespace zuk3;

const char* const kFiles[4] = {"h1.sas", "hr.sas", "hc.sas", "hk.sas"};

class Zuk3ResidHook : public z3unit::Z3Test {
 protected:
  void TearDown() override {
    for (const char* f : kFiles) std::filesystem::remove(f);
  }
  // The small MDM file (rows 1 and 2; columns 7, 8 in cluster 1 and 9 in cluster 2) with a
  // random intercept at each level and the slope of X1; estimates set as an engine leaves them.
  void fit(const std::string& files) {
    const z3unit::Result r = z3unit::readtext(
        "LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+RANDOMD\n"
        "ROWCOL:X1=THETA\nCLUS:THETA=ICPTCLUS\nRESFILTYPE:SAS\nRESFIL1NAME:h1.sas\nRESROWNAME:hr.sas\n"
        "RESCOLNAME:hc.sas\nRESCLUSNAME:hk.sas\n" + files);
    ASSERT_EQ(r.code, -1) << r.out << r.text;
    setsymbols();
    buildlabels();
    resetestimation();
    est.Gammas = {1.0, 0.5};
    est.Sigma2 = 4.0;
    est.RowEffects = {0.1, -0.2};
    est.RowPostVar = {0.1, 0.2};
    est.ColEffects = {0.05, -0.05, 0.0};
    est.ColPostVar = {0.05, 0.1, 0.25};
    est.ClusEffects = {0.2, -0.1};
    est.ClusPostVar = {0.5, 0.25};
    ResidSource& s = est.resid;
    s.rownumids = {1, 2};
    s.colnumids = {7, 8, 9};
    s.clusnumids = {1, 2};
    s.rowdata = {1, 10, 3, 20};
    s.coldata = {0.5, 1, 1.5, 2, 2.5, 3};
    s.clusdata = {10, 11, 20, 21};
    s.rowrecords = {2, 1};
    s.colrecords = {1, 1, 1};
    s.clusrecords = {2, 1};
    s.colcluster = {0, 0, 1};
    s.reccol = {0, 1, 2};
    s.recclus = {0, 0, 1};
    s.recvalues = {1, 2, 3, 2, 3, 4, 3, 4, 5};
    s.recoutcome = {1, 2, 3};
    s.recx = {1, 2, 1, 3, 1, 4};
    s.reczr = {1, 1, 1};
    s.reczc = {1, 1, 1};
    s.reczs = {1, 1, 1};
    result = fitresult();
  }
  FitResult result;
};

TEST_F(Zuk3ResidHook, TheFilesHoldTheFitOfEachRecordAndUnit) {
  fit("RESFIL1:Y/X1/W1/V1/Z1\nRESROW:Y/W1\nRESCOL:Y/V1\nRESCLUS:Y/Z2\n");
  ASSERT_TRUE(result.residfiles);
  writefitresidfiles(result);
  const std::string l1 = z3unit::readfile("h1.sas");
  // FITVAL = gamma0 + gamma1 X1 + the EB residuals of the record's row, column and cluster;
  // L1RESID = Y - FITVAL; SIGMA = sqrt(sigma2).
  for (const char* line : {"           1           7           1   -1.35000    2.35000    2.00000\n",
                           "           1           8           1   -0.75000    2.75000    2.00000\n",
                           "           2           9           2    0.30000    2.70000    2.00000\n"})
    EXPECT_NE(l1.find(line), std::string::npos) << line << l1;
  // The record of row 2 with its chosen values: Y and X1, W1 of the row, V1 of column 9, Z1 of
  // cluster 2.
  EXPECT_NE(l1.find("    0.30000    2.70000    2.00000\n    3.00000    4.00000\n    3.00000\n    2.50000\n   20.00000\n"),
            std::string::npos)
      << l1;
  const std::string rows = z3unit::readfile("hr.sas");
  EXPECT_NE(rows.find("           1    2\n    0.10000"), std::string::npos) << rows;
  EXPECT_NE(rows.find("           2    1\n   -0.20000"), std::string::npos) << rows;
  const std::string cols = z3unit::readfile("hc.sas");
  EXPECT_NE(cols.find("           9           2    1\n"), std::string::npos) << cols;
  const std::string clus = z3unit::readfile("hk.sas");
  EXPECT_NE(clus.find("           2    1\n   -0.10000\n"), std::string::npos) << clus;
  EXPECT_NE(clus.find("   21.00000\n"), std::string::npos) << clus;
}

TEST_F(Zuk3ResidHook, NothingIsWrittenWhenNoFileIsWanted) {
  fit("RESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n");
  EXPECT_FALSE(result.residfiles);
  writefitresidfiles(result);
  for (const char* f : kFiles) EXPECT_FALSE(std::filesystem::exists(f)) << f;
  // The input of the writer still describes the fit: effects with their labels, units in order.
  const ResidInput in = residinput(result);
  EXPECT_EQ(in.rowlabels.size(), 3u);
  EXPECT_EQ(in.collabels.size(), 2u);
  EXPECT_EQ(in.cluslabels.size(), 3u);
  EXPECT_EQ(in.cols.clusindex, (std::vector<int>{0, 0, 1}));
  EXPECT_TRUE(in.l1units.empty());
}

}  // namespace
