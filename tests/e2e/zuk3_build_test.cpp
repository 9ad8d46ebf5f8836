// zuk3 -r as a user runs it: a creation template builds the MDM file and ZUK3MDM.STS (checked
// against base R, tools/zuk3/make_build_fixtures.R) and leaves creatmdm.mdmt; a response file
// that answers the raw-data dialogue writes the template a user writes by hand; a build that
// cannot be made leaves no MDM file.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk3/build/";

std::string spsstemplate() {
  return "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\nrowfname:" + kData +
         "row.sav\ncolfname:" + kData + "col.sav\nclusfname:" + kData +
         "clus.sav\nl1missing:n\ntimeofdeletion:now\nmdmname:x.mdm\n*begin l1vars\nrowid:ROWID\ncolid:COLID\n"
         "clusid:CLUSID\nSCORE\nSES\n*end l1vars\n*begin rowvars\nrowid:ROWID\nW1\nW2\n*end rowvars\n"
         "*begin colvars\ncolid:COLID\nclusid:CLUSID\nZ1\n*end colvars\n*begin clusvars\nclusid:CLUSID\nK1\n"
         "*end clusvars\n";
}

e2e::ProgResult runzuk3(const e2e::WorkDir& w, const std::string& arg) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-12-17T10:11:12"};
  return e2e::runprog({e2e::binpath("zuk3"), "-nowait", "-r", arg}, o);
}

void expectbaserstats(const e2e::WorkDir& w, const std::string& templ) {
  const std::string sts = readfile(w.path("ZUK3MDM.STS"));
  const std::string want = readfile(kData + "sts_char.ref");
  EXPECT_EQ(sts.substr(0, want.size()), want);
  EXPECT_EQ(sts.substr(want.size()), "MDM template:  " + templ +
                                          "\nMDM file name: x.mdm\nDate:          Dec 17, 2026\nTime:          10:11:12\n");
}

TEST(Zuk3Build, TemplateBuildsTheMdmFileAndTheStatisticsFileOfBaseR) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate());
  const e2e::ProgResult r = runzuk3(w, "t.mdmt");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("\nThere are extra messages in ZUK3MDM.STS.  Please examine this file.\n\n"
                       " 159 level-1 records have been processed\n 18 row records have been processed\n"
                       " 11 column records have been processed\n 4 cluster records have been processed\n"),
            std::string::npos)
      << r.out;
  expectbaserstats(w, "t.mdmt");
  const std::string mdm = readfile(w.path("x.mdm"));
  ASSERT_GT(mdm.size(), 66u);
  EXPECT_EQ(mdm.substr(0, 6), "SSZUK3");
  EXPECT_EQ(mdm[62], 1);  // every row lies in one cluster
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), spsstemplate());
}

TEST(Zuk3Build, ResponseFileDialogueWritesTheHandWrittenTemplate) {
  e2e::WorkDir w;
  writefile(w.path("answers"), "y\n4\n" + kData + "l1.sav\n" + kData + "row.sav\n" + kData + "col.sav\n" + kData +
                                   "clus.sav\n1\n2\n3\n4\n5\n1\n2\n3\n1\n2\n3\n1\n2\nn\nx.mdm\n");
  const e2e::ProgResult r = runzuk3(w, "answers");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), spsstemplate());
  expectbaserstats(w, "");
}

// A level-1 file whose rows do not stand together ends the build with code 100; the MDM file of
// an earlier build stays as it was.
TEST(Zuk3Build, RefusedBuildLeavesTheEarlierMdmFile) {
  e2e::WorkDir w;
  writefile(w.path("l1.dat"), "R1  C1  S1      1.00\nR2  C1  S1      2.00\nR1  C1  S1      3.00\n");
  writefile(w.path("row.dat"), "R1      1.00\nR2      2.00\n");
  writefile(w.path("col.dat"), "C1  S1      1.50\n");
  writefile(w.path("clus.dat"), "S1     10.00\n");
  writefile(w.path("x.mdm"), "earlier");
  writefile(w.path("t.mdmt"),
            "#ZUK3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nrowfname:row.dat\ncolfname:col.dat\n"
            "clusfname:clus.dat\nnuml1var:1\nnumrowvar:1\nnumcolvar:1\nnumclusvar:1\nl1format:(3A4,F8.2)\n"
            "rowformat:(A4,F8.2)\ncolformat:(2A4,F8.2)\nclusformat:(A4,F8.2)\nmdmname:x.mdm\n*begin l1vars\ny\n"
            "*end l1vars\n*begin rowvars\nw\n*end rowvars\n*begin colvars\nz\n*end colvars\n*begin clusvars\nk\n"
            "*end clusvars\n");
  const e2e::ProgResult r = runzuk3(w, "t.mdmt");
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find(" It looks like your level-1 file is not sorted."), std::string::npos) << r.out;
  EXPECT_EQ(readfile(w.path("x.mdm")), "earlier");
}

// The analysis reads the file the build wrote: nested data give the within-clusters design, and
// the run fits the model.
TEST(Zuk3Build, AnalysisReadsTheFileTheBuildWrote) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate());
  ASSERT_EQ(runzuk3(w, "t.mdmt").exitcode, 0);
  writefile(w.path("m.veq"),
            "NUMIT:50\nNONLIN:n\nLEVEL1:SCORE=INTRCPT1+SES+RANDOM\nROWCOL:INTRCPT1=theta+W1+Z1+RANDOMB+RANDOMC\n"
            "CLUS:theta=ICPTCLUS+K1+RANDOMD\nROWCOL:SES=theta\nCLUS:theta=ICPTCLUS\nOUTPUT:out.txt\nTITLE:t\n"
            "LEVEL1WEIGHT:NONE\nROWWEIGHT:NONE\nCLUSTERWEIGHT:NONE\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n"
            "DEFLECTION:INDEPENDENT\nMGLHTEST:n\nCOMPUTECHISQUARES:Y\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk3"), "-nowait", "x.mdm", "m.veq"}, o);
  EXPECT_EQ(r.exitcode, 0) << r.out;
  const std::string listing = readfile(w.path("out.txt"));
  for (const char* part : {"The maximum number of level-1 units = 159\n", "The maximum number of cluster units = 4\n",
                           "Data design: (row by column) within clusters\n", "SCORE = P0 + P1*(SES) + e\n",
                           " Final estimation of fixed effects:\n", "Final estimation of cluster level variance components:"})
    EXPECT_NE(listing.find(part), std::string::npos) << part << "\n" << listing;
}

// The same run in batch with one keyword left out of the command file and no console input: the
// run ends at once with code 100 naming the keyword, never ten unusable readings of a question.
TEST(Zuk3Build, BatchRunNamesTheKeywordItsCommandFileLacks) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate());
  ASSERT_EQ(runzuk3(w, "t.mdmt").exitcode, 0);
  const std::vector<std::string> lines = {
      "NUMIT:50", "NONLIN:n", "LEVEL1:SCORE=INTRCPT1+SES+RANDOM", "ROWCOL:INTRCPT1=theta+W1+Z1+RANDOMB+RANDOMC",
      "CLUS:theta=ICPTCLUS+K1+RANDOMD", "ROWCOL:SES=theta", "CLUS:theta=ICPTCLUS", "OUTPUT:out.txt", "TITLE:t",
      "LEVEL1WEIGHT:NONE", "ROWWEIGHT:NONE", "CLUSTERWEIGHT:NONE", "RESFIL1:N", "RESROW:N", "RESCOL:N", "RESCLUS:N",
      "DEFLECTION:INDEPENDENT", "MGLHTEST:n", "COMPUTECHISQUARES:Y"};
  e2e::ProgOptions o;
  o.cwd = w.dir;
  for (const char* key : {"LEVEL1WEIGHT:", "DEFLECTION:", "RESFIL1:", "RESCLUS:", "NUMIT:", "TITLE:"}) {
    std::string cmd;
    for (const std::string& l : lines)
      if (l.rfind(key, 0) != 0) cmd += l + "\n";
    writefile(w.path("m.veq"), cmd);
    const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk3"), "-nowait", "x.mdm", "m.veq"}, o);
    EXPECT_EQ(r.exitcode, 100) << key << r.out;
    EXPECT_NE(r.out.find(std::string(key) + " not given and no console input"), std::string::npos) << key << r.out;
    EXPECT_EQ(r.out.find("Unable to get a proper response"), std::string::npos) << key << r.out;
  }
}

}  // namespace
