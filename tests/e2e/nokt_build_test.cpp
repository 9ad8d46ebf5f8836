// nokt as a user runs it to build an MDM file: -r with a creation template, or the raw-data
// dialogue after "Will you be starting with raw data?"; both give the same file, with the counts
// on the console and NOKTMDM.STS; a build that cannot be made leaves no MDM file.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

const std::string kData = std::string(VEQ_TEST_DATA) + "/nokt/";

// Tests vary only the level-2 file; the relative mdmname puts x.mdm in the folder nokt runs in.
std::string spsstemplate(const std::string& l2 = "l2.sav") {
  return "#NOKT MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:" + kData + "l1.sav\nl2fname:" + kData + l2 +
         "\nmdmname:x.mdm\n*begin l1vars\nlevel2id:id\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
         "*begin l2vars\nlevel2id:id\nw1\nw2\n*end l2vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";
}

// VEQ_NOW pins the clock, so the date and time in NOKTMDM.STS can be compared literally.
e2e::ProgResult runnokt(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.input = input;
  o.env = {"VEQ_NOW=2026-12-17T10:11:12"};
  std::vector<std::string> a{e2e::binpath("nokt"), "-nowait"};
  a.insert(a.end(), args.begin(), args.end());
  return e2e::runprog(a, o);
}

// The blank line directly follows the level-2 count, so a match also shows that no line about
// deleted cases came between them.
const char* const kCounts = "     71 level-1 records have been processed\n     23 level-2 records have been processed\n \n";

TEST(NoktBuildRun, TemplateAndDialogueBuildTheSameMdmFile) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate());
  const e2e::ProgResult r = runnokt(w, {"-r", "t.mdmt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_NE(r.out.find(kCounts), std::string::npos) << r.out;
  const std::string mdm = readfile(w.path("x.mdm"));
  ASSERT_GT(mdm.size(), 42u);
  EXPECT_EQ(mdm.substr(0, 10), std::string("SSNOKT\xEC\x51\xE0\x40", 10));
  const std::string sts = readfile(w.path("NOKTMDM.STS"));
  EXPECT_NE(sts.find("LEVEL-1 DESCRIPTIVE STATISTICS"), std::string::npos);
  EXPECT_NE(sts.find("MDM template:  t.mdmt\nMDM file name: x.mdm\nDate:          Dec 17, 2026\nTime:          10:11:12\n"),
            std::string::npos)
      << sts;
  // Without this the final comparison could read the template's file again and pass even if the
  // dialogue wrote nothing.
  std::filesystem::remove(w.path("x.mdm"));

  // The answers mirror the template in order: 1 to 8 pick the id and seven level-1 variables, 1 to
  // 3 the id, w1 and w2. The closing three n and four y go through the level-1 variables again,
  // marking only o1 to o4 as indicators.
  const std::string answers = "y\n4\n" + kData + "l1.sav\n" + kData +
                              "l2.sav\n1\n2\n3\n4\n5\n6\n7\n8\n1\n2\n3\nx.mdm\n4\nn\nn\nn\ny\ny\ny\ny\n";
  const e2e::ProgResult d = runnokt(w, {}, answers);
  ASSERT_EQ(d.exitcode, 0) << d.out;
  EXPECT_NE(d.out.find(kCounts), std::string::npos) << d.out;
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing two binary files.
  EXPECT_TRUE(readfile(w.path("x.mdm")) == mdm);
}

TEST(NoktBuildRun, PersonsDroppedForMissingLevelTwoValuesAreCounted) {
  e2e::WorkDir w;
  writefile(w.path("t.mdmt"), spsstemplate("m2.sav"));
  const e2e::ProgResult r = runnokt(w, {"-r", "t.mdmt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // Against the full data, one person less takes four level-1 records along: 23 - 1 = 22 and 71 -
  // 4 = 67.
  EXPECT_NE(r.out.find("     67 level-1 records have been processed\n     22 level-2 records have been processed\n"
                       "1 level-2 cases were deleted due to missing data.\n \n"),
            std::string::npos)
      << r.out;
}

TEST(NoktBuildRun, UnsortedLevelTwoFileLeavesNoMdmFile) {
  e2e::WorkDir w;
  // The level-2 file backwards.
  std::string l2 = readfile(kData + "l2.dat"), back;
  // Copies whole lines from the end. The search starts at end - 2 to skip the line's own newline:
  // for "a\nb\n", end 4 finds the newline at 1 and appends "b\n", then end 2 finds none and
  // appends "a\n". Each line needs some text and a closing newline.
  for (size_t end = l2.size(); end > 0;) {
    const size_t start = l2.rfind('\n', end - 2);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    back += l2.substr(from, end - from);
    end = from;
  }
  writefile(w.path("l2.dat"), back);
  // Level 1 keeps its full path and order, while the bare l2.dat resolves to the reversed copy in
  // the working folder.
  writefile(w.path("t.mdmt"), "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:7\nnuml2var:2\n"
                              "l1format:(A4,7F10.3)\nl2format:(A4,2F10.3)\nl1fname:" + kData +
                              "l1.dat\nl2fname:l2.dat\nmdmname:x.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n"
                              "*end l1vars\n*begin l2vars\nw1\nw2\n*end l2vars\n*begin indicvars\no1\no2\no3\no4\n"
                              "*end indicvars\n");
  const e2e::ProgResult r = runnokt(w, {"-r", "t.mdmt"});
  EXPECT_EQ(r.exitcode, 100) << r.out;
  EXPECT_NE(r.out.find(" It looks like your level-2 file is not sorted. Please sort this file\n and re-run.\n"),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(std::filesystem::exists(w.path("x.mdm")));
}

}  // namespace
