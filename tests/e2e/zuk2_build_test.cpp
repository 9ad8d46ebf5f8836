// zuk2 -r as a user runs it: a creation template builds the MDM file and ZUK2MDM.STS (checked
// against base R, tools/zuk2/make_build_fixtures.R) and leaves creatmdm.mdmt; a response file
// that answers the raw-data dialogue writes the template a user writes by hand; an analysis
// reads the MDM file the build wrote.
#include <gtest/gtest.h>

#include <string>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/zuk2/";

std::string spsstemplate(const char* deletion) {
  return "#ZUK2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\nrowfname:" + kData +
         "row.sav\ncolfname:" + kData + "col.sav\nl1missing:n\ntimeofdeletion:" + deletion +
         "\nmdmname:x.mdm\n*begin l1vars\nrowid:ROWID\ncolid:COLID\nSCORE\nSES\n*end l1vars\n*begin rowvars\n"
         "rowid:ROWID\nW1\nW2\n*end rowvars\n*begin colvars\ncolid:COLID\nZ1\n*end colvars\n";
}

e2e::ProgResult runzuk2(const e2e::WorkDir& w, const std::string& arg) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-12-17T10:11:12"};
  return e2e::runprog({e2e::binpath("zuk2"), "-nowait", "-r", arg}, o);
}

TEST(Zuk2Build, TemplateBuildsTheMdmFileAndTheStatisticsFileOfBaseR) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate("now"));
  e2e::ProgResult r = runzuk2(w, "t.mdmt");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find(" 298 level-1 records have been processed\n 15 row-level records have been processed\n"
                       " 10 column-level records have been processed\n"),
            std::string::npos)
      << r.out;
  const std::string sts = readfile(w.path("ZUK2MDM.STS"));
  const std::string want = readfile(kData + "sts_char.ref");
  EXPECT_EQ(sts.substr(0, want.size()), want);
  EXPECT_NE(sts.find("MDM file name: x.mdm\nDate:          Dec 17, 2026\nTime:          10:11:12\n"), std::string::npos)
      << sts;
  EXPECT_EQ(readfile(w.path("x.mdm")).substr(0, 6), "SSZUK2");
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), spsstemplate("now"));
}

TEST(Zuk2Build, ResponseFileDialogueWritesTheHandWrittenTemplate) {
  e2e::WorkDir w;
  writefile(w.path("answers"), "y\n4\n" + kData + "l1.sav\n" + kData + "row.sav\n" + kData +
                                   "col.sav\n1\n2\n3\n4\n1\n2\n3\n1\n2\nn\nx.mdm\n");
  e2e::ProgResult r = runzuk2(w, "answers");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), spsstemplate("analysis"));
  EXPECT_EQ(readfile(w.path("ZUK2MDM.STS")).substr(0, readfile(kData + "sts_char.ref").size()),
            readfile(kData + "sts_char.ref"));
}

// The analysis of the built file finds the records and units the build counted, in the listing's
// specification section, and fits the model.
TEST(Zuk2Build, AnAnalysisReadsTheFileTheBuildWrote) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate("now"));
  ASSERT_EQ(runzuk2(w, "t.mdmt").exitcode, 0);
  writefile(w.path("m.cmd"),
            "NUMIT:50\nNONLIN:n\nLEVEL1:SCORE=INTRCPT1+SES,2+RANDOM\n"
            "ROWCOL:INTRCPT1=THETA+W1(FIXED)+Z1(RANDOM),2+RANDOMB+RANDOMC\nROWCOL:SES=THETA\n"
            "DEFLECTION:INDEPENDENT\nHYPOTH:N\nRESROW:N\nRESCOL:N\nTITLE:round trip\nOUTPUT:out.txt\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  const e2e::ProgResult r = e2e::runprog({e2e::binpath("zuk2"), "-nowait", "x.mdm", "m.cmd"}, o);
  EXPECT_EQ(r.exitcode, 0) << r.out;
  const std::string listing = readfile(w.path("out.txt"));
  EXPECT_NE(listing.find("Statistics for the current model"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" Specifications for this ZUK2 run"), std::string::npos) << listing;
  EXPECT_NE(listing.find("298"), std::string::npos) << listing;
  EXPECT_NE(readfile(w.path("newcmd.veq")).find("LEVEL1:SCORE=INTRCPT1+SES,2+RANDOM"), std::string::npos);
}

}  // namespace
