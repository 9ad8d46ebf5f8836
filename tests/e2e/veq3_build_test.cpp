// The three-level MDM build run as a user runs it: veq3 -nowait -r with a creation template.
// The merge of the R fixture (tools/common/veq3build/make_merge_fixture.R) is checked through the
// statistics file and through an independent reader of the MDM layout (readmdm3.py).
#include <dirent.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::readfile;
using e2e::writefile;

// Both paths start from VEQ_TEST_DATA, a string literal set by the build. kData ends with a slash,
// so a file name can be appended directly, as in kData + "l1.dat". kReader climbs one level out of
// the test data to reach the Python reader.
const std::string kData = std::string(VEQ_TEST_DATA) + "/common/veq3build/";
const std::string kReader = std::string(VEQ_TEST_DATA) + "/../mdmreader/readmdm3.py";

// Runs veq3 in the work directory with input as its standard input. The default empty input means
// a question finds no answer there, so a run that unexpectedly starts a dialogue ends with an
// error code. args is taken by value, so the insertions below do not touch the caller's list.
e2e::ProgResult runveq3(const e2e::WorkDir& w, std::vector<std::string> args, const std::string& input = "") {
  // The two insertions at the front work backwards: -nowait goes in first, then the program path
  // goes ahead of it. {"-r", "tmpl.mdmt"} becomes {veq3, -nowait, -r, tmpl.mdmt}.
  args.insert(args.begin(), "-nowait");
  args.insert(args.begin(), e2e::binpath("veq3"));
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.input = input;
  // The value is the same for every run started here, so two builds compared byte for byte cannot
  // differ because of this variable.
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 30;
  return e2e::runprog(args, o);
}

// Checks an MDM file with the Python reader and returns its exit code, 0 for agreement. args goes
// into the shell line as it stands, so callers put single quotes around reference paths
// themselves. The reader's output and errors land in reader.txt in the work directory, which the
// tests print when the check fails.
int runpython(const e2e::WorkDir& w, const std::string& args) {
  // The cd comes first so that the relative names out.mdm and reader.txt resolve in the work
  // directory. With && a failed cd skips the reader and its nonzero status is what comes back.
  const std::string cmd = "cd '" + w.dir + "' && python3 '" + kReader + "' " + args + " > reader.txt 2>&1";
  // std::system returns a wait status, not an exit code: on Linux a reader that exits with 1 gives
  // 256, and WEXITSTATUS turns that back into 1.
  return WEXITSTATUS(std::system(cmd.c_str()));
}

// Lists the entries of an existing, readable directory in whatever order the system returns them,
// so callers must not rely on the order. Names starting with a dot are left out, which removes "."
// and ".." but also means that a hidden file left behind would go unnoticed by the leftover check
// in Veq3SmallBuild.
std::vector<std::string> filesin(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = opendir(dir.c_str());
  // Each name is copied into a std::string at once, because the dirent may be overwritten by the
  // next readdir and is gone after closedir.
  while (dirent* e = readdir(d))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  closedir(d);
  return names;
}

// Builds the ASCII template for the R merge data. deletion, "now" or "analysis", completes the
// timeofdeletion: line. The counts, formats and name blocks have to agree: numl1var:2 goes with
// 2F8.2 and the names x1 and x2. The value -99 stands on its own line after l1missing:y/SAME and
// serves as the missing code for all level-1 variables.
std::string mergetemplate(const char* deletion) {
  return std::string(
             "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
             "numl1var:2\nnuml2var:1\nnuml3var:2\nl1format:(A4,A4,2F8.2)\nl2format:(A4,A4,F8.2)\n"
             "l3format:(A4,2F8.2)\nl1missing:y/SAME\n-99\ntimeofdeletion:") +
         deletion +
         "\nmdmname:out.mdm\n*begin l1vars\nx1\nx2\n*end l1vars\n*begin l2vars\nw1\n*end l2vars\n"
         "*begin l3vars\nz1\nz2\n*end l3vars\n";
}

TEST(Veq3Build, MergeOfAsciiFilesEqualsR) {
  // The two times of deletion give different reference files but must satisfy the same checks.
  // Each pass has its own WorkDir, so no file of the first build can make the second one pass.
  for (const char* deletion : {"now", "analysis"}) {
    SCOPED_TRACE(deletion);
    e2e::WorkDir w;
    for (const char* f : {"l1.dat", "l2.dat", "l3.dat"}) writefile(w.path(f), readfile(kData + f));
    writefile(w.path("tmpl.mdmt"), mergetemplate(deletion));
    auto r = runveq3(w, {"-r", "tmpl.mdmt"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    // A common stem for two references: for "now" it is merge_now, giving merge_now.sts for the
    // statistics file and merge_now.ref for the Python reader.
    const std::string ref = kData + "merge_" + deletion;
    // Messages, the three tables and the closing lines, as R's merge gives them.
    EXPECT_EQ(readfile(w.path("VEQ3MDM.STS")), readfile(ref + ".sts"));
    EXPECT_NE(r.out.find("\nThere are extra messages in VEQ3MDM.STS.  Please examine this file.\n\n"), std::string::npos);
    EXPECT_NE(r.out.find("     20 level-2 records have been processed\n      6 level-3 records have been processed\n"),
              std::string::npos)
        << r.out;
    // Counts, unit means, level-2 values, grand means and the level-3 table.
    EXPECT_EQ(runpython(w, "out.mdm '" + ref + ".ref'"), 0) << readfile(w.path("reader.txt"));

    // The rewritten template repeats the build byte for byte, and rewrites itself unchanged.
    const std::string first = readfile(w.path("out.mdm"));
    // Both outputs are read into memory before the second run, since that run takes creatmdm.mdmt
    // as its input and then writes out.mdm and creatmdm.mdmt again under the same names.
    const std::string tmpl = readfile(w.path("creatmdm.mdmt"));
    // The written template is a normalised form of the one given: an mdmtype:0 line is added, -99
    // is printed as -99.000000, and the names come out in capitals inside a padded field of 12
    // characters, so x1 becomes six blanks, X1 and four blanks.
    EXPECT_EQ(tmpl, std::string("#VEQ3 MDM CREATION TEMPLATE\nmdmtype:0\nrawdattype:ascii\nl1fname:l1.dat\n"
                                "l2fname:l2.dat\nl3fname:l3.dat\nnuml1var:2\nnuml2var:1\nnuml3var:2\n"
                                "l1format:(A4,A4,2F8.2)\nl2format:(A4,A4,F8.2)\nl3format:(A4,2F8.2)\n"
                                "l1missing:y/SAME\n-99.000000\ntimeofdeletion:") +
                        deletion +
                        "\nmdmname:out.mdm\n*begin l1vars\n      X1    \n      X2    \n*end l1vars\n"
                        "*begin l2vars\n      W1    \n*end l2vars\n*begin l3vars\n      Z1    \n      Z2    \n"
                        "*end l3vars\n");
    // Reading the normalised form must lead to the same build. This shows that the padded names
    // and the longer -99.000000 are read back with the meaning of the originals.
    r = runveq3(w, {"-r", "creatmdm.mdmt"});
    ASSERT_EQ(r.exitcode, 0) << r.out;
    EXPECT_EQ(readfile(w.path("out.mdm")), first);
    EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), tmpl);
  }
}

// The same data in every statistics-package kind, written by independent writers
// (tools/common/veq3build/make_kind_fixtures.R), with character and with numeric IDs.
struct KindCase {
  const char* name;
  const char* kind;   // the RAWDATTYPE: word
  std::string files;  // file stem; the files are <stem>1, <stem>2, <stem>3 with ext
  const char* ext;
  const char* stkind; // Stat/Transfer file type ("" for the native readers)
  // Names of the ID variables as the template gives them. The sav_byte files are used once with
  // ID3 and once with id3, so the lookup has to ignore case. The SYSTAT files with character IDs
  // need the $ that belongs to such names, while those with numeric IDs do without it.
  const char* id3;
  const char* id2;
  const char* ref;    // merge reference: "merge" (character IDs) or "merge_num"
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in its
// messages. Without it the parameter would be shown as a dump of its bytes. It must stay in the
// same namespace as the struct.
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class Veq3KindBuild : public testing::TestWithParam<KindCase> {};

// Writes a template for the kind, builds from it, compares with the R merge and then builds again
// from the template the program wrote. The references do not depend on the kind, so all readers
// have to deliver the same records and the same statistics text from their own file formats.
TEST_P(Veq3KindBuild, EqualsTheMergeOfR) {
  const KindCase& c = GetParam();
  e2e::WorkDir w;
  std::string t = std::string("#VEQ3 MDM CREATION TEMPLATE\nrawdattype:") + c.kind + "\n";
  for (int l = 1; l <= 3; ++l) {
    // The level number comes between stem and extension. For the stem dta_v12 the level-1 file is
    // dta_v121.dta, which is level 1 of dta_v12 and not a file for 121.
    const std::string f = c.files + std::to_string(l) + c.ext;
    writefile(w.path(f), readfile(kData + f));
    // A native kind gets the bare name, as in l1fname:xpt1.xpt. A Stat/Transfer kind adds its type
    // after a blank and a slash, as in l1fname:sav_byte1.sav /spss. Testing the first character of
    // stkind tells the empty string from a type.
    t += "l" + std::to_string(l) + "fname:" + f + (*c.stkind ? std::string(" /") + c.stkind : "") + "\n";
  }
  // The ID lines have to follow the *begin line directly, level-3 before level-2, or the template
  // is refused, as the noidline and nolevel2idline cases show. Levels 1 and 2 share this pair; the
  // level-3 block carries just its own ID.
  const std::string ids = std::string("level3id:") + c.id3 + "\nlevel2id:" + c.id2 + "\n";
  t += "l1missing:y\ntimeofdeletion:now\nmdmname:out.mdm\n*begin l1vars\n" + ids + "x1\nx2\n*end l1vars\n";
  // Names listed out of dictionary order still name their own columns: the values come in
  // dictionary order (SYSTAT: in the order of choice, so there they are listed in order).
  const bool systat = std::string(c.kind) == "systat";
  // Outside SYSTAT the level-3 names are given as z2, z1 on purpose. If names were attached by
  // their place in the list instead of by lookup, the two columns would be swapped and the
  // comparison with the reference would fail.
  t += "*begin l2vars\n" + ids + "w1\n*end l2vars\n*begin l3vars\nlevel3id:" + c.id3 +
       (systat ? "\nz1\nz2\n" : "\nz2\nz1\n") + "*end l3vars\n";
  writefile(w.path("tmpl.mdmt"), t);
  auto r = runveq3(w, {"-r", "tmpl.mdmt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  // The template above fixes timeofdeletion:now, so the _now references are the ones that apply.
  // Character and numeric IDs have separate references, merge_now and merge_num_now.
  const std::string ref = kData + c.ref + "_now";
  EXPECT_EQ(readfile(w.path("VEQ3MDM.STS")), readfile(ref + ".sts"));
  EXPECT_EQ(runpython(w, "out.mdm '" + ref + ".ref'"), 0) << readfile(w.path("reader.txt"));
  // The rewritten template names the variables in the order of the values, and repeats the
  // build byte for byte.
  const std::string tmpl = readfile(w.path("creatmdm.mdmt"));
  // Z1 before Z2 is expected for all kinds, including those whose template listed z2 first. The
  // leading newline and the *end line pin the two names to the end of the level-3 block.
  EXPECT_NE(tmpl.find("\nZ1\nZ2\n*end l3vars\n"), std::string::npos) << tmpl;
  const std::string first = readfile(w.path("out.mdm"));
  // The second run reads its own kind's raw files again through the rewritten template, so the
  // file names, Stat/Transfer types and ID lines in that template must all be usable as input.
  r = runveq3(w, {"-r", "creatmdm.mdmt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(readfile(w.path("out.mdm")), first);
}

// Some files serve two kinds: sav_byte is read as spss and as other with /spss, and num_dta as
// stata and as other with /stata. Both readers must then reach the same reference. The case name
// becomes part of the test name, so it has to be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Veq3KindBuild,
    testing::Values(KindCase{"spssplain", "spss", "sav_plain", ".sav", "", "id3", "id2", "merge"},
                    KindCase{"spsscompressed", "spss", "sav_byte", ".sav", "", "ID3", "ID2", "merge"},
                    KindCase{"statarelease110", "stata", "dta_v7", ".dta", "", "id3", "id2", "merge"},
                    KindCase{"statarelease115", "stata", "dta_v12", ".dta", "", "id3", "id2", "merge"},
                    KindCase{"sastransport", "sas", "xpt", ".xpt", "", "id3", "id2", "merge"},
                    KindCase{"systat", "systat", "sys", ".sys", "", "id3$", "id2$", "merge"},
                    KindCase{"readstatspss", "other", "sav_byte", ".sav", "spss", "id3", "id2", "merge"},
                    KindCase{"spssnumeric", "spss", "num_sav", ".sav", "", "id3", "id2", "merge_num"},
                    KindCase{"statanumeric", "stata", "num_dta", ".dta", "", "id3", "id2", "merge_num"},
                    KindCase{"sasnumeric", "sas", "num_xpt", ".xpt", "", "id3", "id2", "merge_num"},
                    KindCase{"systatnumeric", "systat", "num_sys", ".sys", "", "id3", "id2", "merge_num"},
                    KindCase{"readstatstatanumeric", "other", "num_dta", ".dta", "stata", "id3", "id2", "merge_num"}),
    [](const testing::TestParamInfo<KindCase>& i) { return std::string(i.param.name); });

// Small ASCII builds: the level-1 file "(A2,A2,F4.0,F4.0)", level-2 "(A2,A2,F4.0)", level-3
// "(A2,F4.0)"; IDs of two characters.
struct SmallCase {
  const char* name;
  // The whole contents of the three raw files. An empty string still creates the file, which is
  // how the empty-file cases differ from a file that does not exist.
  std::string l1, l2, l3;
  // May hold two lines: "l1missing:y/SAME\n-99" brings the missing code along on the line below.
  const char* missing;   // the L1MISSING: line
  const char* deletion;  // "now" or "analysis"
  // Either 0 or 1. With 0 the format has no value field and the name block is empty, which leads
  // to the refusal for lack of a variable.
  int n2, n3;            // variables named in the level-2 and level-3 blocks
  int code;
  const char* console;   // must appear on the console ("" for none)
  const char* sts;       // must appear in VEQ3MDM.STS ("" for none)
};

void PrintTo(const SmallCase& c, std::ostream* os) { *os << c.name; }

// Keeps counts, formats and names in step so that a case fails for its own reason and not for a
// mismatch. With n2 = 0 the template has numl2var:0, l2format:(A2,A2) and an empty level-2 block;
// with n2 = 1 it has numl2var:1, l2format:(A2,A2,F4.0) and the name W.
std::string smalltemplate(const SmallCase& c) {
  std::string t = "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n";
  t += "numl1var:2\nnuml2var:" + std::to_string(c.n2) + "\nnuml3var:" + std::to_string(c.n3) + "\n";
  // Each format reads as many values as its NUMLnVAR: gives.
  t += std::string("l1format:(A2,A2,F4.0,F4.0)\nl2format:(A2,A2") + (c.n2 ? ",F4.0" : "") + ")\nl3format:(A2" +
       (c.n3 ? ",F4.0" : "") + ")\n";
  t += std::string(c.missing) + "\ntimeofdeletion:" + c.deletion + "\nmdmname:out.mdm\n";
  t += "*begin l1vars\nA\nB\n*end l1vars\n*begin l2vars\n";
  if (c.n2) t += "W\n";
  t += "*end l2vars\n*begin l3vars\n";
  if (c.n3) t += "Z\n";
  return t + "*end l3vars\n";
}

class Veq3SmallBuild : public testing::TestWithParam<SmallCase> {};

// Runs one small build and checks its exit code, a piece of the console text, a piece of the
// statistics file, the fate of an older MDM file and the files left in the directory.
TEST_P(Veq3SmallBuild, EndsAsExpected) {
  const SmallCase& c = GetParam();
  e2e::WorkDir w;
  writefile(w.path("l1.dat"), c.l1);
  writefile(w.path("l2.dat"), c.l2);
  writefile(w.path("l3.dat"), c.l3);
  writefile(w.path("tmpl.mdmt"), smalltemplate(c));
  // A file of the MDM file's name from an earlier build stays as it was when the build fails.
  writefile(w.path("out.mdm"), "earlier build");
  auto r = runveq3(w, {"-r", "tmpl.mdmt"});
  EXPECT_EQ(r.exitcode, c.code) << r.out;
  // An empty console string is found at position 0, so a case without an expected message passes
  // this check unconditionally.
  EXPECT_NE(r.out.find(c.console), std::string::npos) << r.out;
  // The statistics file is looked at only when the case names a text for it, because a run that is
  // refused early need not have written one.
  if (*c.sts) {
    EXPECT_NE(readfile(w.path("VEQ3MDM.STS")).find(c.sts), std::string::npos) << readfile(w.path("VEQ3MDM.STS"));
  }
  // After a successful build out.mdm has been replaced, so the old text is required just for the
  // failing cases. A build that opened the final name for writing too early would lose it and fail
  // here.
  if (c.code != 0) {
    EXPECT_EQ(readfile(w.path("out.mdm")), "earlier build");
  }
  // No temporary output or scratch file is left behind.
  for (const auto& f : filesin(w.dir))
    EXPECT_TRUE(f == "l1.dat" || f == "l2.dat" || f == "l3.dat" || f == "tmpl.mdmt" || f == "out.mdm" ||
                f == "VEQ3MDM.STS" || f == "creatmdm.mdmt")
        << f;
}

// Columns 1-2 hold the level-3 ID, 3-4 the level-2 ID, then come two values of four columns each:
// "K1A1   1   2" is unit A1 of group K1 with A = 1 and B = 2. The four records fall into three
// level-2 units and two level-3 groups, hence the counts 4, 3 and 2 in the plain case.
const std::string kL1 = "K1A1   1   2\nK1A1   3   4\nK1B1   5   6\nK2C1   7   8\n";
// One record for each ID pair of kL1, in the same order. Files must be sorted by level-3 and then
// level-2 ID, so a case that wants a sorting error swaps two lines.
const std::string kL2 = "K1A1  10\nK1B1  20\nK2C1  30\n";
// Both groups of kL1 have their record here. The unitsmissingfromlevel3 case drops the K2 line,
// and that build still ends with 0 and just reports the group.
const std::string kL3 = "K1   1\nK2   2\n";

// Missing data in an ASCII file can be a blank field, as in missingwithoutflag, or the declared
// code -99. In nogroupsleft unit A1 has nothing but -99 and K9 occurs at no higher level, so
// nothing remains. In missinginaunit all five records are still counted, since deletion waits
// until analysis. In nonfiniteinaunit the record number 3 counts from 1 through the file. In
// caseofids k1a1 and K1A1 match, so IDs are compared without regard to case.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veq3SmallBuild,
    testing::Values(
        SmallCase{"plain", kL1, kL2, kL3, "l1missing:n", "now", 1, 1, 0,
                  "      4 level-1 records have been processed\n      3 level-2 records have been processed\n"
                  "      2 level-3 records have been processed\n",
                  "MDM file name: out.mdm\n"},
        SmallCase{"level3unsorted", kL1, kL2, "K2   2\nK1   1\n", "l1missing:n", "now", 1, 1, 100,
                  "\nThe level-3 file is not sorted!\nID K1\n", "\nThe level-3 file is not sorted!\nID K1\n"},
        SmallCase{"level2unsorted", kL1, "K1B1  20\nK1A1  10\nK2C1  30\n", kL3, "l1missing:n", "now", 1, 1, 100,
                  "\nThe level-2 file is not sorted!\nID K1 A1\n", "The level-2 file is not sorted!"},
        SmallCase{"level1unsorted", "K1A1   1   2\nK1B1   5   6\nK1A1   3   4\nK2C1   7   8\n", kL2, kL3,
                  "l1missing:n", "now", 1, 1, 100, "\nThe level-1 file is not sorted!\nID K1 A1\n",
                  "The level-1 file is not sorted!"},
        SmallCase{"level1unsortedbylevel3", "K2C1   7   8\nK1A1   1   2\n", kL2, kL3, "l1missing:n", "now", 1, 1, 100,
                  "The level-1 file is not sorted!", ""},
        SmallCase{"emptylevel1", "", kL2, kL3, "l1missing:n", "now", 1, 1, 1, " l1.dat is an empty file\n", ""},
        SmallCase{"emptylevel2", kL1, "", kL3, "l1missing:n", "now", 1, 1, 1, " l2.dat is an empty file\n", ""},
        SmallCase{"nolevel2variable", kL1, kL2, kL3, "l1missing:n", "now", 0, 1, 100,
                  "You must select at least one level-2 variable!\n", ""},
        SmallCase{"nolevel3variable", kL1, kL2, kL3, "l1missing:n", "now", 1, 0, 100,
                  "You must select at least one level-3 variable!\n", ""},
        SmallCase{"missingwithoutflag", "K1A1   1    \nK1B1   5   6\n", kL2, kL3, "l1missing:n", "now", 1, 1, 100,
                  "\nThere are missing data at level-1. Unable to continue.\n",
                  "\nThere are missing data at level-1. Unable to continue.\n"},
        SmallCase{"nogroupsleft", "K1A1 -99 -99\nK9B1   1   2\n", kL2, kL3, "l1missing:y/SAME\n-99", "analysis", 1, 1,
                  100, "No groups left for analysis\n",
                  "Level-2 group A1 has inadequate data\nNo groups left for analysis\n"},
        SmallCase{"caseofids", "k1a1   1   2\nK1b1   5   6\n", "K1A1  10\nk1B1  20\n", "k1   1\n", "l1missing:n", "now",
                  1, 1, 0, "      2 level-2 records have been processed\n", ""},
        // A unit's later records, read as one run: one not finite is named by its number, one with a
        // missing value leaves the unit.
        SmallCase{"nonfiniteinaunit", "K1A1   1   2\nK1A1   3   4\nK1A1   5 nan\nK1A1   7   8\nK2C1   7   8\n", kL2,
                  kL3, "l1missing:n", "now", 1, 1, 100, "Level-1 file, record 3: value 2 is not a finite number", ""},
        SmallCase{"missinginaunit", "K1A1   1   2\nK1A1   3 -99\nK1A1   5   6\nK1B1   5   6\nK2C1   7   8\n", kL2, kL3,
                  "l1missing:y/SAME\n-99", "analysis", 1, 1, 0, "      5 level-1 records have been processed\n", ""},
        SmallCase{"unitsmissingfromlevel3", kL1, kL2, "K1   1\n", "l1missing:n", "now", 1, 1, 0,
                  "      1 level-3 records have been processed\n", " Group K2 not in level-3 file.\n"}),
    [](const testing::TestParamInfo<SmallCase>& i) { return std::string(i.param.name); });

// Templates the reader refuses, with the message and exit code of each.
struct TemplateCase {
  const char* name;
  // The complete template. Many cases stop straight after the line to be refused.
  std::string text;
  int code;
  const char* message;
};

void PrintTo(const TemplateCase& c, std::ostream* os) { *os << c.name; }

class Veq3TemplateRefusal : public testing::TestWithParam<TemplateCase> {};

// All raw files that the cases rely on are put in place first, so a refusal comes from the
// template's text. num_sav2.sav has numeric IDs and is there to be paired with the character IDs
// of sav_byte1.sav in mixedids. The one name left without a file is none.dat, for the nofile case.
TEST_P(Veq3TemplateRefusal, EndsWithItsMessage) {
  const TemplateCase& c = GetParam();
  e2e::WorkDir w;
  writefile(w.path("l1.dat"), kL1);
  writefile(w.path("l2.dat"), kL2);
  writefile(w.path("l3.dat"), kL3);
  for (const char* f : {"sav_byte1.sav", "sav_byte2.sav", "num_sav2.sav"}) writefile(w.path(f), readfile(kData + f));
  writefile(w.path("tmpl.mdmt"), c.text);
  auto r = runveq3(w, {"-r", "tmpl.mdmt"});
  EXPECT_EQ(r.exitcode, c.code) << r.out;
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

const std::string kHead = "#VEQ3 MDM CREATION TEMPLATE\n";
// A start that satisfies the rules of order: the kind comes before the file names, and both the
// counts and the file names before any L1MISSING: line or name block. Cases that test the order
// put their line ahead of this text or leave the text out.
const std::string kAsciiFiles =
    "rawdattype:ascii\nnuml1var:2\nnuml2var:1\nnuml3var:1\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n";

// Where a text ends inside a block, the expected message shows which check comes first: longname
// has no *end line either, yet the complaint is about the name. The length cases sit just past
// their limits: 260 characters against 259 for a file name, and 1023 letters plus two parentheses,
// 1025 in all, against 1023 for a format. A missing raw file ends with 9, the refusals of the
// template itself with 100.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veq3TemplateRefusal,
    testing::Values(
        // A header in lower case with more text after it is a header.
        TemplateCase{"headerlowercase", "#veq3 mdm creation template, made by hand\n", 100,
                     "You must select at least one level-2 variable!\n"},
        TemplateCase{"blankbeforekind", kHead + "rawdattype: ascii\n", 100, "Invalid raw data type.\n"},
        TemplateCase{"filebeforekind", kHead + "l1fname:l1.dat\n", 100,
                     "Must specify raw data type before input file name!\n"},
        TemplateCase{"blockbeforefile", kHead + "rawdattype:ascii\n*begin l1vars\n", 100,
                     "Must specify raw data type and input file name before variable names!\n"},
        TemplateCase{"missingbeforecount", kHead + "rawdattype:ascii\nl1missing:y/SAME\n-9\n", 100,
                     "Must specify raw data type and input file name before variable names!\n"},
        TemplateCase{"missingwithoutslash", kHead + kAsciiFiles + "l1missing:ySAME\n", 100,
                     "Incorrect specification of ASCII missing information!\n"},
        TemplateCase{"missingwithoutword", kHead + kAsciiFiles + "l1missing:y/ALL\n", 100,
                     "Incorrect specification of ASCII missing information!\n"},
        TemplateCase{"missingbeforekind", kHead + "l1missing:y/SAME\n" + kAsciiFiles, 100,
                     "L1MISSING:Y must come after RAWDATTYPE: and NUML1VAR: in an ASCII template!\n"},
        TemplateCase{"longname", kHead + kAsciiFiles + "*begin l1vars\nABCDEFGHIJKLM\n", 100,
                     "Variable name ABCDEFGHIJKLM is too long!\n"},
        TemplateCase{"noendline", kHead + kAsciiFiles + "*begin l1vars\nA\n", 100, "Did not find *END L1VARS!\n"},
        TemplateCase{"markupname", kHead + kAsciiFiles + "*begin l1vars\nA\n<B>\n*end l1vars\n", 100,
                     "Variable name <B> holds '<', '>' or '&', which no name may hold!\n"},
        TemplateCase{"repeatedname", kHead + kAsciiFiles + "*begin l1vars\nA\na\n*end l1vars\n", 100,
                     "Variable a is named more than once in the L1VARS block!\n"},
        TemplateCase{"morenamesthancount", kHead + kAsciiFiles + "*begin l2vars\nA\nB\n*end l2vars\n", 100,
                     "The L2VARS block names more variables than NUML2VAR: gives!\n"},
        TemplateCase{"longfilename", kHead + "rawdattype:ascii\nl1fname:" + std::string(260, 'f') + "\n", 100,
                     "The level-1 file name is longer than 259 characters!\n"},
        TemplateCase{"longformat", kHead + "rawdattype:ascii\nl2format:(" + std::string(1023, 'X') + ")\n", 100,
                     "The level-2 format is longer than 1023 characters!\n"},
        TemplateCase{"noidline", kHead + "rawdattype:spss\nl1fname:sav_byte1.sav\n*begin l1vars\nx1\n", 100,
                     "ID specification must immediately follow *begin line!\n"},
        TemplateCase{"nolevel2idline", kHead + "rawdattype:spss\nl1fname:sav_byte1.sav\n*begin l1vars\nlevel3id:id3\nx1\n",
                     100, "ID specification must immediately follow *begin line!\n"},
        TemplateCase{"idnotfound", kHead + "rawdattype:spss\nl1fname:sav_byte1.sav\n*begin l1vars\nlevel3id:nope\n", 100,
                     "id variable not found!\n"},
        TemplateCase{"mixedids",
                     kHead + "rawdattype:spss\nl1fname:sav_byte1.sav\nl2fname:num_sav2.sav\n*begin l1vars\nlevel3id:id3\n"
                             "level2id:id2\n*end l1vars\n*begin l2vars\nlevel3id:id3\nlevel2id:id2\n",
                     100, "ID's must be both be character or both numeric!\n"},
        TemplateCase{"variablenotfound",
                     kHead + "rawdattype:spss\nl1fname:sav_byte1.sav\n*begin l1vars\nlevel3id:id3\nlevel2id:id2\nnope\n", 100,
                     "Variable nope not found!\n"},
        TemplateCase{"statwithouttype", kHead + "rawdattype:other\nl1fname:sav_byte1.sav\n", 100,
                     "\nMust specify Stat/Transfer file type!\n"},
        TemplateCase{"statunknowntype", kHead + "rawdattype:other\nl1fname:sav_byte1.sav /nonsense\n", 100,
                     "\nIncorrect Stat/Transfer file type!\n"},
        TemplateCase{"nomdmname",
                     kHead + kAsciiFiles + "l1format:(A2,A2,F4.0,F4.0)\nl2format:(A2,A2,F4.0)\nl3format:(A2,F4.0)\n"
                             "*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nW\n*end l2vars\n*begin l3vars\nZ\n*end l3vars\n",
                     100, "No MDM file name was given!\n"},
        // Templates cut short before a variable block: the MDM file would hold blank names.
        TemplateCase{"cutbeforeblocks",
                     kHead + kAsciiFiles + "l1format:(A2,A2,F4.0,F4.0)\nl2format:(A2,A2,F4.0)\nl3format:(A2,F4.0)\n"
                             "l1missing:n\nmdmname:o.mdm\n",
                     100, "No variable of l1.dat has a name: the *BEGIN L1VARS block is missing or empty!\n"},
        TemplateCase{"cutafterlevel2block",
                     kHead + kAsciiFiles + "l1format:(A2,A2,F4.0,F4.0)\nl2format:(A2,A2,F4.0)\nl3format:(A2,F4.0)\n"
                             "l1missing:n\nmdmname:o.mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\nW\n*end l2vars\n",
                     100, "No variable of l3.dat has a name: the *BEGIN L3VARS block is missing or empty!\n"},
        TemplateCase{"emptyblock",
                     kHead + kAsciiFiles + "l1format:(A2,A2,F4.0,F4.0)\nl2format:(A2,A2,F4.0)\nl3format:(A2,F4.0)\n"
                             "l1missing:n\nmdmname:o.mdm\n*begin l1vars\nY\nX\n*end l1vars\n*begin l2vars\n*end l2vars\n"
                             "*begin l3vars\nZ\n*end l3vars\n",
                     100, "No variable of l2.dat has a name: the *BEGIN L2VARS block is missing or empty!\n"},
        TemplateCase{"negativerepeat", kHead + kAsciiFiles + "l1format:(A2,A2,-2F4.0)\n", 100,
                     " Repeat counts and widths of a format cannot be negative: (A2,A2,-2F4.0)\n"},
        TemplateCase{"nofile", kHead + "rawdattype:ascii\nl1fname:none.dat\n", 9, "none.dat does not exist\n"}),
    [](const testing::TestParamInfo<TemplateCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// The raw-data dialogue from a response file: each kind builds the MDM file of R's merge, and
// the template it writes repeats the build byte for byte.
struct DialogueCase {
  const char* name;
  // "1" is ASCII and has its own sequence of answers; "2" to "6" share another. "6" also needs
  // stkind, because there the file name must be followed by the Stat/Transfer type.
  const char* menu;       // answer to "Type?"
  std::string files;      // file stem and extension as in KindCase
  const char* ext;
  const char* stkind;     // "" or the Stat/Transfer type
  const char* ref;
};

void PrintTo(const DialogueCase& c, std::ostream* os) { *os << c.name; }

class Veq3Dialogue : public testing::TestWithParam<DialogueCase> {};

// Produces the complete list of answers, one to a line and in the order of the questions. An
// answer too many or too few shifts all later ones to the wrong question, so a change in the
// dialogue has to be matched here. The text ends with a newline, which the loop in
// CutShortAfterAnyLineEnds depends on.
std::string dialogueanswers(const DialogueCase& c) {
  std::string a = std::string("y\n") + c.menu + "\n";
  if (std::string(c.menu) == "1") {
    // For each level the count of variables, the format and the file name are given, with 2, 1 and
    // 2 variables at levels 1, 2 and 3.
    a += "2\n(A4,A4,2F8.2)\nl1.dat\n1\n(A4,A4,F8.2)\nl2.dat\n2\n(A4,2F8.2)\nl3.dat\n";
    // Five names follow the counts 2 + 1 + 2. The first y says that there are missing data, the
    // second that one value serves all variables, and -99 is that value. With n as the second
    // answer the value is asked for variable by variable, as the missingperVariable case shows.
    a += "x1\nx2\nw1\nz1\nz2\ny\ny\n-99\nnow\nout.mdm\n";
    return a;
  }
  for (int l = 1; l <= 3; ++l)
    a += c.files + std::to_string(l) + c.ext + (*c.stkind ? std::string(" /") + c.stkind : "") + "\n";
  // Level-3 ID, level-2 ID, then the variables (the choice ends when every numeric one is taken).
  a += "1\n2\n3\n4\n1\n2\n3\n1\n2\n3\n";
  // Here y is followed directly by the time of deletion: unlike the ASCII sequence, no missing
  // code is given.
  return a + "y\nnow\nout.mdm\n";
}

// The answers file starts with "y" and not with the template header, so -r must take it as replies
// to the console questions. The same option then gets creatmdm.mdmt, which does have the header,
// and builds from it as a template.
TEST_P(Veq3Dialogue, BuildsAsTheTemplateDoes) {
  const DialogueCase& c = GetParam();
  e2e::WorkDir w;
  for (int l = 1; l <= 3; ++l) {
    const std::string f = std::string(c.files) + std::to_string(l) + c.ext;
    writefile(w.path(f), readfile(kData + f));
  }
  writefile(w.path("answers.txt"), dialogueanswers(c));
  auto r = runveq3(w, {"-r", "answers.txt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  const std::string ref = kData + c.ref + "_now";
  EXPECT_EQ(runpython(w, "out.mdm '" + ref + ".ref'"), 0) << readfile(w.path("reader.txt"));
  // Kept before the second run, which writes to both of these names again.
  const std::string mdm = readfile(w.path("out.mdm"));
  const std::string tmpl = readfile(w.path("creatmdm.mdmt"));
  r = runveq3(w, {"-r", "creatmdm.mdmt"});
  ASSERT_EQ(r.exitcode, 0) << r.out;
  EXPECT_EQ(readfile(w.path("out.mdm")), mdm);
  EXPECT_EQ(readfile(w.path("creatmdm.mdmt")), tmpl);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, Veq3Dialogue,
    testing::Values(DialogueCase{"ascii", "1", "l", ".dat", "", "merge"},
                    DialogueCase{"systat", "2", "sys", ".sys", "", "merge"},
                    DialogueCase{"sastransport", "3", "xpt", ".xpt", "", "merge"},
                    DialogueCase{"spss", "4", "sav_byte", ".sav", "", "merge"},
                    DialogueCase{"stata", "5", "dta_v12", ".dta", "", "merge"},
                    DialogueCase{"readstat", "6", "sav_plain", ".sav", "spss", "merge"},
                    DialogueCase{"statanumeric", "5", "num_dta", ".dta", "", "merge_num"}),
    [](const testing::TestParamInfo<DialogueCase>& i) { return std::string(i.param.name); });

// A dialogue cut short after any of its lines ends (code 100 or 14) and never waits for input.
TEST(Veq3Dialogue, CutShortAfterAnyLineEnds) {
  // One case for each branch of dialogueanswers: typed formats and names for ASCII, and choices by
  // number for a statistics package.
  for (const auto& c : {DialogueCase{"ascii", "1", "l", ".dat", "", "merge"},
                        DialogueCase{"spss", "4", "sav_byte", ".sav", "", "merge"}}) {
    const std::string all = dialogueanswers(c);
    // One directory serves all cuts of a case, so an MDM file made by a shortened dialogue would
    // also be seen by the checks after it.
    e2e::WorkDir w;
    for (int l = 1; l <= 3; ++l) {
      const std::string f = std::string(c.files) + std::to_string(l) + c.ext;
      writefile(w.path(f), readfile(kData + f));
    }
    // cut is the length of the part that is sent. It starts at 0, which is empty input, and then
    // moves to just after each newline: for "y\n1\n2\n" it takes 0, 2 and 4. The full text is
    // never sent, as cut then equals the size. Without a final newline find would return npos,
    // npos + 1 would wrap to 0 and the loop would start over.
    for (size_t cut = 0; cut < all.size(); cut = all.find('\n', cut) + 1) {
      SCOPED_TRACE(std::string(c.name) + " after: " + all.substr(0, cut));
      // The answers go through standard input here, not through -r, so the end of the console
      // itself is what the program meets.
      auto r = runveq3(w, {}, all.substr(0, cut));
      EXPECT_TRUE(r.exitcode == 100 || r.exitcode == 14) << r.exitcode << r.out;
      // No cut includes the answer with the MDM file name, so out.mdm must not hold any data.
      EXPECT_EQ(readfile(w.path("out.mdm")), "");
    }
  }
}

// The pickers' refusals with their messages, and where the limits end the run.
struct PickerCase {
  const char* name;
  // Files for levels 1, 2 and 3 in that order. They need not be of one series: mixedkinds puts a
  // file with numeric IDs between two with character IDs.
  std::string files[3];
  // Starts with the level-3 ID of the level-1 file. When it runs out before the dialogue is
  // complete, the run ends there, and the case checks what had been printed up to then.
  std::string answers;   // after the file names
  int code;
  const char* expect;
};

void PrintTo(const PickerCase& c, std::ostream* os) { *os << c.name; }

class Veq3Picker : public testing::TestWithParam<PickerCase> {};

TEST_P(Veq3Picker, RefusesAndEnds) {
  const PickerCase& c = GetParam();
  e2e::WorkDir w;
  // The menu answer follows from the first file's extension: 2 for .sys and 4, SPSS, for the rest.
  // All three files of a case must therefore be of the same package.
  std::string a = "y\n" + std::string(c.files[0].find(".sys") != std::string::npos ? "2" : "4") + "\n";
  for (const auto& f : c.files) {
    writefile(w.path(f), readfile(kData + f));
    a += f + "\n";
  }
  auto r = runveq3(w, {}, a + c.answers);
  EXPECT_EQ(r.exitcode, c.code) << r.out;
  EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
}

// A kept variable whose name holds '<', '>' or '&' (x2 of the level-1 file renamed x&) is named
// and asked again; 0 then ends the level-1 variables.
TEST(Veq3PickerNames, AVariableNameHoldingMarkupIsAskedAgain) {
  e2e::WorkDir w;
  std::string a = "y\n4\n";
  for (const char* f : {"sav_byte1.sav", "sav_byte2.sav", "sav_byte3.sav"}) {
    std::string b = readfile(kData + f);
    // Replaces the 2 of the name by & in both spellings. One byte is exchanged for one byte, so
    // the file keeps its length and all its records stay where they were; inserting or removing a
    // character would make it unreadable.
    if (std::string(f) == "sav_byte1.sav")
      for (const char* from : {"X2", "x2"})
        for (size_t at = b.find(from); at != std::string::npos; at = b.find(from, at + 2)) b[at + 1] = '&';
    writefile(w.path(f), b);
    a += std::string(f) + "\n";
  }
  // 1 and 2 are the IDs, 3 is X1 as the first variable, 4 is the renamed one. The expected text
  // has "variable # 2" twice, which shows that the refused choice does not use up a number. The
  // exit code is left unchecked, since the answers end before the level-2 questions.
  auto r = runveq3(w, {}, a + "1\n2\n3\n4\n0\n");
  EXPECT_NE(r.out.find(" Please specify level-1 variable # 2 (enter 0 to end):  Variable name X& holds '<', '>' or "
                       "'&', which no name may hold. Try again.\n Please specify level-1 variable # 2 (enter 0 to end): "),
            std::string::npos)
      << r.out;
}

const std::string kSav[3] = {"sav_byte1.sav", "sav_byte2.sav", "sav_byte3.sav"};
const std::string kSys[3] = {"sys1.sys", "sys2.sys", "sys3.sys"};
// Ten copies of one answer, the number of unusable replies after which a question gives up. The
// line must bring its own newline, otherwise the copies would run together into a single answer.
const std::string kTen(const std::string& line) {
  std::string s;
  for (int i = 0; i < 10; ++i) s += line;
  return s;
}

// The level-1 list has four entries, so 5 is out of range. In samevariableforbothids the first 1
// is accepted as the level-3 ID and the ten that follow are refused for level 2. An ID chosen as a
// predictor is refused for being a character variable in kSav, but as already chosen in the
// num_sav files, where it is numeric. In mixedkinds 0 closes level 1, so the ten answers meet the
// first ID question of the numeric level-2 file.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veq3Picker,
    testing::Values(
        PickerCase{"listing", {kSav[0], kSav[1], kSav[2]}, "",
                   100, " The available level-1 variables are:\n For ID3 enter  1    For ID2 enter  2    For X1 enter  3\n"
                        " For X2 enter  4\n What variable is the level-3 ID? "},
        PickerCase{"outofrange", {kSav[0], kSav[1], kSav[2]}, kTen("5\n"), 100, "Unable to get a proper response!\n"},
        PickerCase{"samevariableforbothids", {kSav[0], kSav[1], kSav[2]}, "1\n" + kTen("1\n"), 14,
                   " Not a valid variable. Try again.\n"},
        PickerCase{"characterpredictor", {kSav[0], kSav[1], kSav[2]}, "1\n2\n1\n", 100,
                   " Please specify level-1 variable # 1 (enter 0 to end):  This is a character variable!\n"},
        PickerCase{"idaspredictor", {"num_sav1.sav", "num_sav2.sav", "num_sav3.sav"}, "1\n2\n2\n", 100,
                   " Please specify level-1 variable # 1 (enter 0 to end): You have already chosen that variable!\n"},
        PickerCase{"mixedkinds", {kSav[0], "num_sav2.sav", kSav[2]}, "1\n2\n0\n" + kTen("1\n"), 14,
                   "ID's must be both be character or both numeric!\n"},
        PickerCase{"systatsameid", {kSys[0], kSys[1], kSys[2]}, "1\n1\n", 14,
                   " What variable is the level-2 ID?  Not a valid variable. Try again.\n"},
        PickerCase{"systatnumericpredictorlimit", {kSys[0], kSys[1], kSys[2]}, "1\n2\n07\n", 14,
                   " Please specify level-1 variable # 1: (enter 0 to end) \n The available level-2 variables are:\n"}),
    [](const testing::TestParamInfo<PickerCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Questions of the raw-data dialogue: retries, limits and the exact texts.
struct AskCase {
  const char* name;
  // Includes the opening y and the menu answer, unlike PickerCase, whose test adds them. Most
  // cases stop early on purpose, so their code is that of a dialogue without further input.
  std::string input;   // the whole standard input
  int code;
  const char* expect;
};

void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class Veq3DialogueQuestions : public testing::TestWithParam<AskCase> {};

// The raw files are there for all cases, so a file question asked twice means that the name given
// was wrong; none.sav is the name without a file.
TEST_P(Veq3DialogueQuestions, AskAndEnd) {
  const AskCase& c = GetParam();
  e2e::WorkDir w;
  for (const char* f : {"l1.dat", "l2.dat", "l3.dat", "sav_byte1.sav"}) writefile(w.path(f), readfile(kData + f));
  auto r = runveq3(w, {}, c.input);
  EXPECT_EQ(r.exitcode, c.code) << r.out;
  EXPECT_NE(r.out.find(c.expect), std::string::npos) << r.out;
}

// The ASCII answers up to and including the level-3 file name, the same as at the start of
// dialogueanswers. The next answer after it is the name of level-1 variable 1, so the cases append
// names directly.
const std::string kAsciiStart = "y\n1\n2\n(A4,A4,2F8.2)\nl1.dat\n1\n(A4,A4,F8.2)\nl2.dat\n2\n(A4,2F8.2)\nl3.dat\n";

// The limit of ten is tested from both sides: 7, 0, word and seven more 7s make ten unusable
// replies and the 1 after them comes too late, while with six more 7s the 1 is the tenth reply and
// is taken. Then 1001 variables are refused and 1000 accepted. In missingperVariable the 17-letter
// name appears as ABCDEFGH, cut to eight letters and put in capitals. In deletenoasnow "maybe" is
// asked again, but "no" is accepted and the dialogue goes on to the MDM name.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veq3DialogueQuestions,
    testing::Values(
        AskCase{"menu", "y\n", 100,
                "Enter type of raw data:\n   for ASCII input                 enter 1\n   for SYSTAT .SYS file             enter 2\n"
                "   for SAS V5 transport file        enter 3\n   for SPSS file (UNIX or windows)  enter 4\n"
                "   for STATA .dta file              enter 5\n   for anything Stat/Transfer reads enter 6\nType? "},
        AskCase{"typetenunusable", "y\n7\n0\nword\n7\n7\n7\n7\n7\n7\n7\n1\n", 100, "Unable to get a proper response!\n"},
        AskCase{"typeafterninetaken", "y\n7\n0\nword\n7\n7\n7\n7\n7\n7\n1\n1001\n1000\n", 14,
                "\nInput number of level-1 variables (not including the character ID):  "
                "\nInput number of level-1 variables (not including the character ID):  "
                "The first A field must be a character level-3 id, the second, the level-2 id\n Input format of level-1 file: "},
        AskCase{"badformats", "y\n1\n2\n" + kTen("A4,A4,2F8\n"), 14, " First character of format must be (\n"},
        AskCase{"level3formatnote", "y\n1\n2\n(A4,A4,2F8.2)\nl1.dat\n1\n(A4,A4,F8.2)\nl2.dat\n2\n", 14,
                "\nInput number of level-3 variables (not including the character ID):  "
                "The first A field must be a character level-3 id\n Input format of level-3 file: "},
        AskCase{"emptyname", kAsciiStart + "x1\n\nx2\n", 14,
                "Enter 8 character name for level-1 variable number 2:  Invalid response. Try again.\n\n"
                "Enter 8 character name for level-1 variable number 2: "},
        // A name given twice at one level would name two columns that no analysis could tell apart
        // (and the template the build writes would refuse it).
        AskCase{"nametwice", kAsciiStart + "x1\nX1\nx2\n", 14,
                "Enter 8 character name for level-1 variable number 2:  Variable X1 is named already at this level. "
                "Try again.\nEnter 8 character name for level-1 variable number 2: "},
        // A name holding '<', '>' or '&' is asked again as well.
        AskCase{"markupname", kAsciiStart + "x1\nx&2\nx2\n", 14,
                "Enter 8 character name for level-1 variable number 2:  Variable name x&2 holds '<', '>' or '&', which "
                "no name may hold. Try again.\nEnter 8 character name for level-1 variable number 2: "},
        AskCase{"missingperVariable", kAsciiStart + "abcdefghijklmnopq\nx2\nw1\nz1\nz2\ny\nn\n", 100,
                "Enter the value for missing data for ABCDEFGH "},
        AskCase{"deletenoasnow", kAsciiStart + "x1\nx2\nw1\nz1\nz2\nY\ny\n-99\nmaybe\nno\n", 14,
                " (Enter \"now\" or \"analysis\")\nDo you want to delete the missing data now, or at analysis time?\n"
                " (Enter \"now\" or \"analysis\")\n\nEnter name of MDM file: "},
        AskCase{"stwithoutslash", "y\n6\nsav_byte1.sav\n", 100, "\nMust specify Stat/Transfer file type!\n"},
        AskCase{"stemptytype", "y\n6\nsav_byte1.sav /\n", 100, "\nMust specify Stat/Transfer file type!\n"},
        AskCase{"stunknowntype", "y\n6\nsav_byte1.sav /nonsense\n", 100, "\nIncorrect Stat/Transfer file type!\n"},
        AskCase{"stmissingfile", "y\n6\nnone.sav /spss\n", 100, "\nnone.sav does not exist!\n"},
        AskCase{"filenames", "y\n4\nnone.sav\n", 14, "\nInput name of level-1 file: \nInput name of level-1 file: "},
        AskCase{"mdmnameempty", kAsciiStart + "x1\nx2\nw1\nz1\nz2\nn\n", 14, "\nEnter name of MDM file: \nEnter name of MDM file: "}),
    [](const testing::TestParamInfo<AskCase>& i) { return std::string(i.param.name); });

}  // namespace

namespace {

// Missing values in the level-2 and level-3 files of a statistics-package kind: the records are
// dropped and counted; a level-2 file without one complete record is as empty.
TEST(Veq3Build, MissingLevel2AndLevel3ValuesDropTheirRecords) {
  // miss2.dta keeps one complete level-2 record and the build goes through; missall2.dta keeps
  // none. The level-1 and level-3 files are the same in both passes, so the level-2 file alone
  // decides the result.
  for (const char* l2 : {"miss2.dta", "missall2.dta"}) {
    SCOPED_TRACE(l2);
    e2e::WorkDir w;
    for (const char* f : {"miss1.dta", "miss3.dta", l2}) writefile(w.path(f), readfile(kData + f));
    writefile(w.path("tmpl.mdmt"), std::string("#VEQ3 MDM CREATION TEMPLATE\nrawdattype:stata\nl1fname:miss1.dta\nl2fname:") +
                                       l2 + "\nl3fname:miss3.dta\nl1missing:n\nmdmname:out.mdm\n"
                                       "*begin l1vars\nlevel3id:id3\nlevel2id:id2\nxv\n*end l1vars\n"
                                       "*begin l2vars\nlevel3id:id3\nlevel2id:id2\nwv\n*end l2vars\n"
                                       "*begin l3vars\nlevel3id:id3\nzv\n*end l3vars\n");
    auto r = runveq3(w, {"-r", "tmpl.mdmt"});
    if (std::string(l2) == "missall2.dta") {
      // The file does contain records, yet the message and code 1 are those of the emptylevel2
      // case, because emptiness is judged after incomplete records are dropped. No counts are
      // printed to compare, so the pass ends here.
      EXPECT_EQ(r.exitcode, 1) << r.out;
      EXPECT_NE(r.out.find(" missall2.dta is an empty file\n"), std::string::npos) << r.out;
      continue;
    }
    ASSERT_EQ(r.exitcode, 0) << r.out;
    // The processed counts leave out the dropped records, which are reported on lines of their
    // own: one level-2 record was kept and one deleted, and the same holds at level 3. l1missing:n
    // in the template concerns level 1 and does not forbid missing values at the upper levels.
    EXPECT_NE(r.out.find("      1 level-1 records have been processed\n      1 level-2 records have been processed\n"
                         "      1 level-3 records have been processed\n"
                         "1 level-2 cases were deleted due to missing data.\n"
                         "1 level-3 cases were deleted due to missing data.\n"),
              std::string::npos)
        << r.out;
    // Compares the first 38 characters, which stop just before the end of the word "file". A
    // numeric ID is printed right-aligned in a wide field, hence the run of blanks before the 2. A
    // shorter or empty file gives a shorter string and a plain mismatch, not an exception, because
    // the start position is 0.
    EXPECT_EQ(readfile(w.path("VEQ3MDM.STS")).substr(0, 38), " Group            2 not in level-3 fil");
  }
}

}  // namespace
