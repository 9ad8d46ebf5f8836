// Inputs the four-level build refuses rather than turn into a wrong MDM file: raw files out of
// order, raw files cut short, over-long template lines, an MDM file named like an input; and
// units that cannot be placed, which are left out and reported.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buildtestutil.h"

namespace {

using namespace veq4test;

const std::string kAsciiTemplate =
    "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\nl4fname:l4.dat\n"
    "numl1var:2\nnuml2var:1\nnuml3var:1\nnuml4var:2\nl1format:(A4,A4,A4,2F10.3)\nl2format:(A4,A4,A4,F10.3)\n"
    "l3format:(A4,A4,F10.3)\nl4format:(A4,2F10.3)\nl1missing:n\nmdmname:out.mdm\n"
    "*begin l1vars\nyv\nxv\n*end l1vars\n*begin l2vars\nwv\n*end l2vars\n*begin l3vars\nzv\n*end l3vars\n"
    "*begin l4vars\nv1\nv2\n*end l4vars\n";

const std::string kStataTemplate =
    "#VEQ4 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:L1\nl2fname:l2.dta\nl3fname:l3.dta\nl4fname:l4.dta\n"
    "l1missing:n\nmdmname:out.mdm\n"
    "*begin l1vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nyv\nxv\n*end l1vars\n"
    "*begin l2vars\nlevel4id:id4\nlevel3id:id3\nlevel2id:id2\nwv\n*end l2vars\n"
    "*begin l3vars\nlevel4id:id4\nlevel3id:id3\nzv\n*end l3vars\n*begin l4vars\nlevel4id:id4\nv1\nv2\n*end l4vars\n";

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  s.replace(s.find(from), from.size(), to);
  return s;
}

// Swaps the lines a and b (0-based) of a text file.
std::string swaplines(const std::string& text, size_t a, size_t b) {
  std::vector<std::string> lines;
  size_t p = 0;
  while (p < text.size()) {
    size_t e = text.find('\n', p);
    lines.push_back(text.substr(p, e - p + 1));
    p = e + 1;
  }
  std::swap(lines[a], lines[b]);
  std::string out;
  for (const auto& l : lines) out += l;
  return out;
}

// The lines of a text file in reverse order.
std::string reversedlines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t p = 0; p < text.size();) {
    const size_t e = text.find('\n', p);
    lines.push_back(text.substr(p, e - p + 1));
    p = e + 1;
  }
  std::string out;
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) out += *it;
  return out;
}

struct Refusal {
  const char* what;
  int code;
  const char* said;       // in the console output or the statistics file
  bool onconsole = false;  // said must be on the console itself
};

TEST(Veq4BuildRefusals, BadInputsEndTheBuildWithTheirCode) {
  const std::string l3 = readfile(kData + "l3.dat");
  const std::string l2 = readfile(kData + "l2.dat");
  const std::string l4 = readfile(kData + "l4.dat");
  const Refusal cases[] = {
      {"level-3 out of order", 100, "Record 6 of l3.dat comes before the record above it."},
      {"level-4 out of order", 100, "The level-4 file is not sorted!"},
      {"level-2 out of order", 100, "Record 5 of l2.dat comes before the record above it."},
      // Sorted the wrong way round, its first unit is the last to match the level-1 file.
      {"level-2 sorted descending", 100, "Record 2 of l2.dat comes before the record above it."},
      {"Stata level-1 cut short", 4, "cut1.dta"},
      {"SPSS level-1 cut short", 4, "cut1.sav"},
      {"SAS level-1 cut short", 4, "cut1.xpt"},
      {"over-long template line", 100, "Line 16 of t.mdmt is longer than 16383 characters!"},
      {"MDM named like an input", 100, "is the same file as the input file l2.dat"},
      {"no level-2 unit placed", 100, "No groups left for analysis\n", true},
      {"no level-4 variable", 100, "You must select at least one level 4 variable!\n", true},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.what);
    TempCwd w;
    w.copy({"l1.dat", "l2.dat", "l3.dat", "l4.dat", "l2.dta", "l3.dta", "l4.dta", "l2.sav", "l3.sav", "l4.sav",
            "cut1.dta", "cut1.sav"});
    const std::string what = c.what;
    std::string t = kAsciiTemplate;
    if (what == "level-3 out of order") writefile("l3.dat", swaplines(l3, 4, 5));
    if (what == "level-4 out of order") writefile("l4.dat", swaplines(l4, 2, 3));
    if (what == "level-2 out of order") writefile("l2.dat", swaplines(l2, 3, 4));
    if (what == "level-2 sorted descending") writefile("l2.dat", reversedlines(l2));
    const std::string l2given = readfile("l2.dat");
    if (what == "Stata level-1 cut short") t = replaced(kStataTemplate, "l1fname:L1", "l1fname:cut1.dta");
    if (what == "SPSS level-1 cut short") {
      t = replaced(kStataTemplate, "l1fname:L1", "l1fname:cut1.sav");
      t = replaced(t, "stata", "spss");
      for (const char* f : {"l2.dta", "l3.dta", "l4.dta"}) t = replaced(t, f, std::string(f, 3) + "sav");
    }
    if (what == "SAS level-1 cut short") {
      const std::string x = readfile(kData + "l1.xpt");
      writefile("cut1.xpt", x.substr(0, x.size() - 50));
      for (const char* f : {"l2.xpt", "l3.xpt", "l4.xpt"}) writefile(f, readfile(kData + f));
      t = replaced(kStataTemplate, "l1fname:L1", "l1fname:cut1.xpt");
      t = replaced(t, "stata", "sas");
      for (const char* f : {"l2.dta", "l3.dta", "l4.dta"}) t = replaced(t, f, std::string(f, 3) + "xpt");
    }
    if (what == "over-long template line") t = replaced(t, "mdmname:out.mdm", "mdmname:" + std::string(16400, 'x'));
    if (what == "MDM named like an input") t = replaced(t, "mdmname:out.mdm", "mdmname:l2.dat");
    if (what == "no level-2 unit placed") writefile("l3.dat", "   Z   9     1.000\n");
    if (what == "no level-4 variable")
      t = replaced(replaced(kStataTemplate, "level4id:id4\nv1\nv2\n", "level4id:id4\n"), "l1fname:L1", "l1fname:cut1.dta");
    writefile("t.mdmt", t);
    testing::internal::CaptureStdout();
    const int code = buildfrom("t.mdmt");
    const std::string console = testing::internal::GetCapturedStdout();
    const std::string out = console + readfile("VEQ4MDM.STS");
    EXPECT_EQ(code, c.code);
    if (c.onconsole) EXPECT_NE(console.find(c.said), std::string::npos) << c.what << ": " << console;
    EXPECT_NE(out.find(c.said), std::string::npos) << c.what << ": " << out;
    // No MDM file is left behind, and the inputs are as they were.
    EXPECT_TRUE(readfile("out.mdm").empty());
    EXPECT_EQ(readfile("l2.dat"), l2given);
  }
}

// A level-2 unit whose level-3 unit is missing is left out with a line in the statistics file;
// a level-3 unit whose level-4 unit is missing goes, and so do its level-2 units.
TEST(Veq4BuildRefusals, UnitsThatCannotBePlacedAreLeftOut) {
  TempCwd w;
  w.copy({"l1.dat", "l2.dat", "l4.dat"});
  // Drop level-3 unit (A, 2) and level-4 unit D.
  std::string l3 = readfile(kData + "l3.dat");
  l3.erase(l3.find("   A   2"), l3.find('\n', l3.find("   A   2")) - l3.find("   A   2") + 1);
  writefile("l3.dat", l3);
  std::string l4 = readfile(kData + "l4.dat");
  l4.erase(l4.find("   D"));
  writefile("l4.dat", l4);
  writefile("t.mdmt", kAsciiTemplate);
  testing::internal::CaptureStdout();
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string sts = readfile("VEQ4MDM.STS");
  // Unit (A, 2) had four level-2 units; D had three level-3 units with nine level-2 units.
  EXPECT_EQ(veq4::buildstate.nunits[1], 40 - 4 - 9);
  EXPECT_EQ(veq4::buildstate.nunits[2], 12 - 1 - 3);
  EXPECT_EQ(veq4::buildstate.nunits[3], 3);
  EXPECT_EQ(veq4::buildstate.extramessages, 4 + 9);
  EXPECT_NE(sts.find(" Group            2 not in level-3 file.\n"), std::string::npos) << sts;
  EXPECT_NE(out.find("There are extra messages in VEQ4MDM.STS."), std::string::npos);
  const Mdm m = readmdm("out.mdm");
  EXPECT_TRUE(m.ok);
  long n1 = 0;
  for (const auto& u : m.units) n1 += u.nrec;
  EXPECT_EQ(n1, m.N[0]);
}

}  // namespace
