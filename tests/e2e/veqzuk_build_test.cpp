// veqzuk -r as a user runs it: a creation template builds the MDM file and VEQZUKMDM.STS (checked
// against base R, tools/veqzuk/make_build_fixtures.R) and leaves creatmdm.mdmt; an MDM file named
// on the command line wins over the template's; a response file that answers the raw-data
// dialogue writes the template a user writes by hand, and one that ends early ends the run; a
// build that cannot be made leaves the earlier MDM file as it was.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/veqzuk/build/";

std::string spsstemplate() {
  return "#VEQZUK MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\nl2fname:" + kData +
         "l2.sav\nrowfname:" + kData + "row.sav\ncolfname:" + kData +
         "col.sav\nl1missing:n\ntimeofdeletion:now\nmdmname:x.mdm\n*begin l1vars\nlevel2id:L2ID\nSCORE\nSES\n"
         "*end l1vars\n*begin l2vars\nlevel2id:L2ID\nrowid:ROWID\ncolid:COLID\nX2A\nX2B\n*end l2vars\n"
         "*begin rowvars\nrowid:ROWID\nW1\n*end rowvars\n*begin colvars\ncolid:COLID\nZ1\n*end colvars\n";
}

e2e::ProgResult runveqzuk(const e2e::WorkDir& w, const std::vector<std::string>& args) {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-12-17T10:11:12"};
  std::vector<std::string> all = {e2e::binpath("veqzuk"), "-nowait"};
  all.insert(all.end(), args.begin(), args.end());
  return e2e::runprog(all, o);
}

void expectbaserstats(const e2e::WorkDir& w, const std::string& templ, const std::string& mdm) {
  const std::string sts = readfile(w.path("VEQZUKMDM.STS"));
  const std::string want = readfile(kData + "sts_char.ref");
  EXPECT_EQ(sts.substr(0, want.size()), want);
  EXPECT_EQ(sts.substr(want.size()), "MDM template:  " + templ + "\nMDM file name: " + mdm +
                                          "\nDate:          Dec 17, 2026\nTime:          10:11:12\n");
}

TEST(VeqzukBuild, TemplateBuildsTheMdmFileAndTheStatisticsFileOfBaseR) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate());
  const e2e::ProgResult r = runveqzuk(w, {"-r", "t.mdmt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find("\nThere are extra messages in VEQZUKMDM.STS.  Please examine this file.\n\n"
                       " 126 level-1 records have been processed\n 20 level-2 records have been processed\n"
                       " 6 row records have been processed\n 5 column records have been processed\n"),
            std::string::npos)
      << r.out;
  expectbaserstats(w, "t.mdmt", "x.mdm");
  EXPECT_EQ(readfile(w.path("x.mdm")).substr(0, 6), "SSZU3Y");
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), spsstemplate());
  // The MDM file named on the command line replaces the template's.
  const e2e::ProgResult again = runveqzuk(w, {"-r", "creatmdm.mdmt", "y.mdm"});
  ASSERT_EQ(again.exitcode, 0) << again.out;
  EXPECT_EQ(readfile(w.path("y.mdm")), readfile(w.path("x.mdm")));
}

TEST(VeqzukBuild, ResponseFileDialogueWritesTheHandWrittenTemplate) {
  e2e::WorkDir w;
  const std::string answers = "y\n4\n" + kData + "l1.sav\n" + kData + "l2.sav\n" + kData + "row.sav\n" + kData +
                              "col.sav\n1\n2\n3\n1\n2\n3\n4\n5\n1\n2\n1\n2\nn\nx.mdm\n";
  writefile(w.path("answers"), answers);
  const e2e::ProgResult r = runveqzuk(w, {"-r", "answers"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), spsstemplate());
  expectbaserstats(w, "", "x.mdm");
  // Cut anywhere, the answers end the run with a refusal, never a hang or a build.
  for (size_t cut : {size_t{2}, answers.find("col.sav") + 8, answers.size() - 8}) {
    e2e::WorkDir v;
    writefile(v.path("answers"), answers.substr(0, cut));
    const e2e::ProgResult s = runveqzuk(v, {"-r", "answers"});
    EXPECT_NE(s.exitcode, 0) << cut << s.out;
    EXPECT_TRUE(s.exitcode == 14 || s.exitcode == 100) << cut << s.out;
    EXPECT_EQ(readfile(v.path("x.mdm")), "") << cut;
  }
}

// The analysis reads the file the build wrote: its counts and names reach the listing, and the
// level-1 and level-2 data of the file are fitted.
TEST(VeqzukBuild, AnalysisReadsTheFileTheBuildWrote) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate());
  ASSERT_EQ(runveqzuk(w, {"-r", "t.mdmt"}).exitcode, 0);
  writefile(w.path("m.veq"),
            "NUMIT:50,N\nNONLIN:n\nLEVEL1:SCORE=INTRCPT1+SES+RANDOM\nlevel2:INTRCPT1=INTRCPT2+X2A+random\n"
            "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nROWCOL:X2A=THETA\nlevel2:SES=INTRCPT2\n"
            "ROWCOL:INTRCPT2=THETA\nHYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\nTITLE:t\nOUTPUT:out.txt\n");
  const e2e::ProgResult r = runveqzuk(w, {"x.mdm", "m.veq"});
  EXPECT_EQ(r.exitcode, 0) << r.out;
  const std::string listing = readfile(w.path("out.txt"));
  for (const char* part : {"The maximum number of level-1 units = 126\n", "The maximum number of level-2 units = 20\n",
                           "The maximum number of row units     = 6\n", "The maximum number of column units  = 5\n",
                           "The outcome variable is SCORE\n", " Deviance                       = "})
    EXPECT_NE(listing.find(part), std::string::npos) << part << "\n" << listing;
  EXPECT_EQ(listing.find("nan"), std::string::npos) << listing;
}

// A level-1 file out of the order of the level-2 ID ends the build with code 100; the MDM file of
// an earlier build stays as it was.
TEST(VeqzukBuild, RefusedBuildLeavesTheEarlierMdmFile) {
  e2e::WorkDir w;
  writefile(w.path("l1.dat"), "G1      1.00\nG2      2.00\nG1      3.00\n");
  writefile(w.path("l2.dat"), "G1  R1  C1      0.10\nG2  R1  C1      0.20\n");
  writefile(w.path("row.dat"), "R1      1.00\n");
  writefile(w.path("col.dat"), "C1      1.50\n");
  writefile(w.path("x.mdm"), "earlier");
  writefile(w.path("t.mdmt"),
            "#veqzuk mdm creation template, made by hand\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\n"
            "rowfname:row.dat\ncolfname:col.dat\nnuml1var:1\nnuml2var:1\nnumrowvar:1\nnumcolvar:1\n"
            "l1format:(A4,F8.2)\nl2format:(3A4,F8.2)\nrowformat:(A4,F8.2)\ncolformat:(A4,F8.2)\nmdmname:x.mdm\n"
            "*begin l1vars\ny\n*end l1vars\n*begin l2vars\nu\n*end l2vars\n*begin rowvars\nw\n*end rowvars\n"
            "*begin colvars\nz\n*end colvars\n");
  const e2e::ProgResult r = runveqzuk(w, {"-r", "t.mdmt"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find(" It looks like your level-1 file is not sorted. Please sort this file\n by the level-2 ID"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readfile(w.path("x.mdm")), "earlier");
}

}  // namespace
