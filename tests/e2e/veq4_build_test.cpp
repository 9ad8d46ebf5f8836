// The four-level MDM build run as a user runs it: veq4 -nowait -r with a creation template.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

// Ends in a slash because the tests append bare file names straight to it.
const std::string kData = std::string(VEQ_TEST_DATA) + "/veq4/";

e2e::ProgResult runveq4(const e2e::WorkDir& w, std::vector<std::string> args) {
  // Both inserts go to the front, so they are made in reverse: {"-r", "t.mdmt"} becomes veq4,
  // -nowait, -r, t.mdmt. The vector is taken by value, which leaves the caller's list alone.
  args.insert(args.begin(), "-nowait");
  args.insert(args.begin(), e2e::binpath("veq4"));
  e2e::ProgOptions o;
  o.cwd = w.dir;
  // Pins the program's clock. The Date line expected in VEQ4MDM.STS depends on this value, so
  // change the two together.
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 30;
  return e2e::runprog(args, o);
}

// File names are bare, so they resolve in the work directory the program runs in. The id lines
// shrink with the level: three for levels 1 and 2, two for level 3, one for level 4.
const char* const kTemplate =
    "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:l1.sav\nl2fname:l2.sav\nl3fname:l3.sav\nl4fname:l4.sav\n"
    "l1missing:n\nmdmname:four.mdm\n"
    "*begin l1vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nyv\nxv\n*end l1vars\n"
    "*begin l2vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nwv\n*end l2vars\n"
    "*begin l3vars\nlevel4id:id4\nlevel3id:id3\nzv\n*end l3vars\n*begin l4vars\nlevel4id:id4\nv1\nv2\n*end l4vars\n";

TEST(Veq4BuildE2e, TemplateBuildsTheMdmFile) {
  e2e::WorkDir w;
  for (const char* f : {"l1.sav", "l2.sav", "l3.sav", "l4.sav"}) writefile(w.path(f), readfile(kData + f));
  writefile(w.path("t.mdmt"), kTemplate);
  auto r = runveq4(w, {"-r", "t.mdmt"});
  // Must come before the exit-code assertion, or a build without the driver would fail here and
  // not be skipped.
  if (r.out.find("not built yet") != std::string::npos) GTEST_SKIP() << "the VEQ4 driver is not in this build";
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // One search string spans all four lines, so their order and adjacency are checked along with
  // the counts.
  EXPECT_NE(r.out.find(" 305 level-1 records have been processed\n 40 level-2 records have been processed\n"
                       " 12 level-3 records have been processed\n 4 level-4 records have been processed\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readfile(w.path("four.mdm")).substr(0, 6), "SSVEQ4");
  const std::string sts = readfile(w.path("VEQ4MDM.STS"));
  EXPECT_NE(sts.find("LEVEL-4 DESCRIPTIVE STATISTICS"), std::string::npos);
  EXPECT_NE(sts.find("MDM template:  t.mdmt\nMDM file name: four.mdm\nDate:          Jan 2, 2026\n"), std::string::npos)
      << sts;
  // 28 is the length of the heading, 27 characters and its newline.
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")).substr(0, 28), "#VEQ4 MDM CREATION TEMPLATE\n");

  // A raw file out of order ends the run with a message and no MDM file.
  e2e::WorkDir u;
  for (const char* f : {"l1.dat", "l2.dat", "l4.dat"}) writefile(u.path(f), readfile(kData + f));
  // The unsorted data are stored under the name the template gives, which is why the expected
  // message speaks of l3.dat and not l3swap.dat.
  writefile(u.path("l3.dat"), readfile(kData + "l3swap.dat"));
  writefile(u.path("t.mdmt"),
            "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
            "l4fname:l4.dat\nnuml1var:2\nnuml2var:1\nnuml3var:1\nnuml4var:2\nl1format:(A4,A4,A4,2F10.3)\n"
            "l2format:(A4,A4,A4,F10.3)\nl3format:(A4,A4,F10.3)\nl4format:(A4,2F10.3)\nl1missing:n\nmdmname:four.mdm\n"
            "*begin l1vars\nyv\nxv\n*end l1vars\n*begin l2vars\nwv\n*end l2vars\n*begin l3vars\nzv\n*end l3vars\n"
            "*begin l4vars\nv1\nv2\n*end l4vars\n");
  // Runs in the second directory, where no four.mdm from the first build can satisfy or spoil the
  // last check.
  auto bad = runveq4(u, {"-r", "t.mdmt"});
  EXPECT_EQ(bad.exitcode, 100) << bad.out;
  EXPECT_NE(bad.out.find("The level-3 file is not sorted!\nRecord 6 of l3.dat comes before the record above it.\n"),
            std::string::npos)
      << bad.out;
  EXPECT_TRUE(readfile(u.path("four.mdm")).empty());
}

}  // namespace
