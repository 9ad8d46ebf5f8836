// nokt2 as a user runs it: -r with a creation template or the raw-data dialogue build the same
// MDM file, with the counts on the console; an analysis then reads the file's header and asks for the
// model; the DBMSCOPY kind of the menu is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/nokt2/";

std::string spsstemplate() {
  return "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\nl2fname:" + kData +
         "l2.sav\nl3fname:" + kData +
         "l3.sav\nmdmname:x.mdm\n*begin l1vars\nlevel3id:gid\nlevel2id:pid\nscore\ntime\nxv\no1\no2\no3\no4\n"
         "*end l1vars\n*begin l2vars\nlevel3id:gid\nlevel2id:pid\nw1\nw2\n*end l2vars\n"
         "*begin l3vars\nlevel3id:gid\nz1\nz2\n*end l3vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";
}

e2e::ProgResult runnokt2(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.input = input;
  o.env = {"VEQ_NOW=2026-12-17T10:11:12"};
  std::vector<std::string> a{e2e::binpath("nokt2"), "-nowait"};
  a.insert(a.end(), args.begin(), args.end());
  return e2e::runprog(a, o);
}

const char* const kCounts =
    "     58 level-1 records have been processed\n     19 level-2 records have been processed\n"
    "      5 level-3 records have been processed\n";

TEST(Nokt2BuildRun, TemplateAndDialogueBuildTheSameFileWhichAnAnalysisReads) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate());
  const e2e::ProgResult r = runnokt2(w, {"-r", "t.mdmt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find(kCounts), std::string::npos) << r.out;
  const std::string mdm = readfile(w.path("x.mdm"));
  ASSERT_GT(mdm.size(), 50u);
  EXPECT_EQ(mdm.substr(0, 10), std::string("SSNOK2\xEC\x51\xE0\x40", 10));
  EXPECT_NE(readfile(w.path("NOKT2MDM.STS")).find("Group          G03 not in level-3 file.\n"), std::string::npos);

  // The analysis reads the header, the groups and the person blocks, then asks for the model,
  // which no one answers.
  const e2e::ProgResult a = runnokt2(w, {"x.mdm"});
  EXPECT_EQ(a.exitcode, 100) << a.out;
  EXPECT_NE(a.out.find("Enter type NOKT2 analysis:"), std::string::npos) << a.out;
  EXPECT_NE(a.out.find("Unable to get a proper response!"), std::string::npos) << a.out;
  std::filesystem::remove(w.path("x.mdm"));

  // The dialogue: SPSS; per file the group ID, the person ID (levels 1 and 2) and the variables;
  // the MDM name; then the occasions and their indicator variables.
  const std::string answers = "y\n4\n" + kData + "l1.sav\n" + kData + "l2.sav\n" + kData +
                              "l3.sav\n1\n2\n3\n4\n5\n6\n7\n8\n9\n1\n2\n3\n4\n1\n2\n3\nx.mdm\n4\nn\nn\nn\ny\ny\ny\ny\n";
  const e2e::ProgResult d = runnokt2(w, {}, answers);
  ASSERT_EQ(d.exitcode, 0) << d.out;
  EXPECT_NE(d.out.find(kCounts), std::string::npos) << d.out;
  EXPECT_TRUE(readfile(w.path("x.mdm")) == mdm);
}

TEST(Nokt2BuildRun, DbmscopyKindIsRefusedAtOnce) {
  e2e::WorkDir w;
  const e2e::ProgResult r = runnokt2(w, {}, "y\n6\n");
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find("Files of the DBMSCOPY kind cannot be read by this program."), std::string::npos) << r.out;
  EXPECT_FALSE(std::filesystem::exists(w.path("creatmdm.mdmt")));
}

TEST(Nokt2BuildRun, OldVersionFileMustBeRemade) {
  e2e::WorkDir w;
  std::string old("SSNOK2\x00\x00\xa0\x3f", 10);  // version 1.25
  old += std::string(40, '\0');
  writefile(w.path("old.mdm"), old);
  const e2e::ProgResult r = runnokt2(w, {"old.mdm"});
  EXPECT_EQ(r.exitcode, 100);
  EXPECT_NE(r.out.find("Sorry, you will have to remake this mdm file\n"), std::string::npos) << r.out;
}

}  // namespace
