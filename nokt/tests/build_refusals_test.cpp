// Raw data the build cannot take end the run with a message and their code before a wrong MDM
// file is written: persons whose records are split or out of order, an unsorted level-2 file,
// files cut short, missing level-1 values, indicators that do not give each record one occasion of
// its own, more records than occasions, template errors. A level-2 person with a missing value is
// dropped and its records reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "noktbuild.h"

namespace {

using namespace nokttest;

// Splits text at newlines and drops them. A closing newline adds no empty last element, but blank
// lines inside the text are kept: "a\n\nb\n" gives "a", "", "b". Empty text gives an empty vector.
std::vector<std::string> linesof(const std::string& text) {
  std::vector<std::string> v;
  size_t a = 0;
  while (a < text.size()) {
    const size_t b = text.find('\n', a);
    // For a last line without a newline b is npos; the huge count b - a is cut by substr at the
    // end of the text, so that line is kept whole.
    v.push_back(text.substr(a, b - a));
    a = b == std::string::npos ? text.size() : b + 1;
  }
  return v;
}

// Puts back what linesof took apart, with a newline after every line, the last one included.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// The formats fix the columns that setfields edits below: four characters of ID, then fields ten
// wide. The names o1 to o4 stand in both the level-1 and the indicator block, so the cases that
// change an indicator search for text reaching to "*end indicvars".
const char* const kAscii =
    "#NOKT MDM CREATION TEMPLATE\nrawdattype:ascii\nnuml1var:7\nnuml2var:2\nl1format:(A4,7F10.3)\n"
    "l2format:(A4,2F10.3)\nl1fname:l1.dat\nl2fname:l2.dat\nmdmname:out.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n"
    "*end l1vars\n*begin l2vars\nw1\nw2\n*end l2vars\n*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";

// Template for input files that bring their own variable names: it has no format lines, and each
// variable block opens with its level2id line. l2vars and indic must end in a newline unless
// empty, because the block's *end line is appended directly to them.
std::string package(const std::string& kind, const std::string& l1, const std::string& l2,
                    const std::string& l2vars = "w1\nw2\n", const std::string& indic = "o1\no2\no3\no4\n") {
  return "#NOKT MDM CREATION TEMPLATE\nrawdattype:" + kind + "\nl1fname:" + l1 + "\nl2fname:" + l2 +
         "\nmdmname:out.mdm\n*begin l1vars\nlevel2id:id\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
         "*begin l2vars\nlevel2id:id\n" + l2vars + "*end l2vars\n*begin indicvars\n" + indic + "*end indicvars\n";
}

// Changes the first occurrence only. If from is not found, the text comes back as it was, and the
// case would then run on the unaltered template.
std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

TEST(NoktBuildRefusals, EachFaultEndsWithItsMessageAndCode) {
  const std::vector<std::string> l1 = linesof(readfile(kData + "l1.dat"));
  const std::vector<std::string> l2 = linesof(readfile(kData + "l2.dat"));
  // Lines 2-5 are P01's four records, 6-9 P02's.
  std::vector<std::string> split = l1;
  // With P01's first record gone, P02's four move up to 5-8. Inserting at 9 therefore puts it
  // straight after them: three records of P01, four of P02, one of P01.
  split.erase(split.begin() + 2);
  split.insert(split.begin() + 9, l1[2]);
  std::vector<std::string> swapped = l1;
  // Brings 6-9 in front of 2-5. Each person's records stay together and in their order, so only
  // the order of the persons differs from the level-2 file.
  std::rotate(swapped.begin() + 2, swapped.begin() + 6, swapped.begin() + 10);
  std::vector<std::string> l2desc = l2;
  std::swap(l2desc[0], l2desc[1]);
  // Fields f (0-based after the ID: SCORE TIME XV O1 O2 O3 O4) of line k set to texts (10 wide).
  const auto setfields = [&](int k, std::initializer_list<std::pair<int, const char*>> fields) {
    std::vector<std::string> v = l1;
    // Field 5 (O3) starts at column 4 + 10 * 5 = 54. The text must be exactly ten wide, or every
    // later field of the line would shift.
    for (const auto& [f, text] : fields) v[static_cast<size_t>(k)].replace(static_cast<size_t>(4 + 10 * f), 10, text);
    return joined(v);
  };
  // k counts from 0 while the messages count records from 1: setfield(4, 5, ...) is reported as
  // record 5, field O3.
  const auto setfield = [&](int k, int f, const char* text) { return setfields(k, {{f, text}}); };
  const struct Case {
    const char* what;
    std::string templ;
    // A lone "\n" asks for an empty file, since "" already means the fixture.
    std::string l1text, l2text;  // ASCII files written for the case ("" the fixture's)
    // Fixtures needed in addition to l1.dat and l2.dat, which every case gets.
    std::vector<std::string> copies;
    int code;
    // Text that must occur somewhere in the output; "" is found in any output, so such a case
    // checks the code alone.
    const char* says;
  } cases[] = {
      {"a person's records split by another's", kAscii, joined(split), "", {}, 100,
       " It looks like your level-1 file is not sorted by group. Please sort this file\n and re-run.\n"},
      {"persons out of the level-2 file's order", kAscii, joined(swapped), "", {}, 100, "not sorted by group"},
      {"level-2 file not sorted", kAscii, "", joined(l2desc), {}, 100,
       " It looks like your level-2 file is not sorted. Please sort this file\n and re-run.\n"},
      {"empty level-1 file", kAscii, "\n", "", {}, 1, "l1.dat"},
      {"no person has a record", kAscii, joined({l1[0], l1[1]}), "", {}, 2, ""},
      {"level-2 file without records", kAscii, "", "\n", {}, 100, "Something the matter in reading your level-2 data file\n"},
      {"an indicator value of 2", kAscii, setfield(4, 5, "     2.000"), "", {}, 7, "l1.dat, record 5, field O3: the indicator value 2 is neither 0 nor 1"},
      {"an indicator value of -1", kAscii, setfield(5, 6, "    -1.000"), "", {}, 7, "l1.dat, record 6, field O4: the indicator value -1 is neither 0 nor 1"},
      {"a record marked for two occasions", kAscii, setfield(3, 5, "     1.000"), "", {}, 7, "l1.dat, record 4, field O3: the record is marked for a second occasion"},
      {"a record marked for no occasion", kAscii, setfield(3, 4, "     0.000"), "", {}, 7,
       "l1.dat, record 4: the record is marked for no occasion"},
      {"a person's second record at one occasion", kAscii, setfields(4, {{4, "     1.000"}, {5, "     0.000"}}), "", {}, 7,
       "l1.dat, record 5, field O2: the person has a record at this occasion already (record 4)"},
      {"more records than occasions", replaced(kAscii, "o4\n*end indicvars", "*end indicvars"), "", "", {}, 100,
       "The actual number of occasions exceeds the specified number of occasions.\nCannot continue.\n"},
      {"no indicator variables", replaced(kAscii, "o1\no2\no3\no4\n*end indicvars", "*end indicvars"), "", "", {}, 100,
       "The actual number of occasions exceeds"},
      {"indicator not a level-1 variable", replaced(kAscii, "o4\n*end indicvars", "o5\n*end indicvars"), "", "", {}, 100,
       "Variable O5 not found!\n"},
      {"indicator named twice", replaced(kAscii, "o4\n*end indicvars", "o1\n*end indicvars"), "", "", {}, 100,
       "Indicator variable O1 is named twice!\n"},
      {"level-2 variable named RANDOM", replaced(kAscii, "w2\n*end l2vars", "random\n*end l2vars"), "", "", {}, 100,
       "RANDOM is a reserved name for level-2 variables; unable to continue"},
      {"MDM file named like the level-1 file", replaced(kAscii, "mdmname:out.mdm", "mdmname:l1.dat"), "", "", {}, 100,
       "l1.dat"},
      {"file name before the kind", replaced(kAscii, "rawdattype:ascii\n", ""), "", "", {}, 100,
       "Must specify raw data type before input file name!\n"},
      {"no level-2 variable", package("spss", "l1.sav", "l2.sav", ""), "", "", {"l1.sav", "l2.sav"}, 100,
       "You must choose at least 1 level-2 variable!"},
      {"block without its ID line", replaced(package("spss", "l1.sav", "l2.sav"), "level2id:id\nscore", "score"), "", "",
       {"l1.sav", "l2.sav"}, 100, "ID specification must immediately follow *begin line!\n"},
      {"numeric and character IDs", package("spss", "n1.sav", "l2.sav"), "", "", {"n1.sav", "l2.sav"}, 100,
       "must be both be character or both numeric"},
      {"Stat/Transfer file without its type", package("other", "l1.sav /spss", "l2.sav"), "", "",
       {"l1.sav", "l2.sav"}, 100, "Must specify Stat/Transfer file type!"},
      {"missing level-1 value", package("stata", "m1.dta", "l2.dta"), "", "", {"m1.dta", "l2.dta"}, 100,
       "\nThere are missing data at level-1. Unable to continue.\n"},
      {"SPSS level-1 file cut short", package("spss", "cut1.sav", "l2.sav"), "", "", {"cut1.sav", "l2.sav"}, 4,
       "cut1.sav"},
      {"Stata level-1 file cut short", package("stata", "cut1.dta", "l2.dta"), "", "", {"cut1.dta", "l2.dta"}, 4,
       "cut1.dta"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempCwd w;
    // Copied for the SPSS and Stata cases too, because the last check of the loop reads l1.dat
    // whatever the template names. The copies come first so that the case's own text can replace
    // them.
    w.copy({"l1.dat", "l2.dat"});
    w.copy(c.copies);
    if (!c.l1text.empty()) writefile("l1.dat", c.l1text == "\n" ? "" : c.l1text);
    if (!c.l2text.empty()) writefile("l2.dat", c.l2text == "\n" ? "" : c.l2text);
    writefile("t.mdmt", c.templ);
    std::string out;
    EXPECT_EQ(buildfrom("t.mdmt", &out), c.code) << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << out;
    // Nothing in place of the MDM file; the inputs as they were.
    EXPECT_FALSE(std::filesystem::exists("out.mdm"));
    // Expects what was written above: the fixture, nothing, or the case's text. This is the check
    // that counts when the template names l1.dat as the MDM file, where the absence of out.mdm
    // proves little.
    EXPECT_EQ(readfile("l1.dat"), c.l1text.empty() ? readfile(kData + "l1.dat") : (c.l1text == "\n" ? "" : c.l1text));
  }
}

TEST(NoktBuildRefusals, LevelTwoPersonWithMissingValueIsDroppedAndItsRecordsReported) {
  TempCwd w;
  w.copy({"l1.sav", "m2.sav"});
  writefile("t.mdmt", package("spss", "l1.sav", "m2.sav"));
  // A finished build returns -1, unlike the positive codes of the refusals. The checks below read
  // what this run left behind, so the test stops here if it failed.
  ASSERT_EQ(buildfrom("t.mdmt"), -1);
  // Only the person dropped for the missing value counts here, though the report checked below
  // names two groups.
  EXPECT_EQ(nokt::buildstate.deleted, 1);
  EXPECT_EQ(nokt::buildstate.N2, 22);
  const Mdm m = readmdm("out.mdm");
  ASSERT_TRUE(m.ok);
  // IDs are padded on the left to twelve characters. P04 in third place shows that the dropped P03
  // leaves no gap.
  EXPECT_EQ(m.ids[2], "         P04");
  const std::string sts = readfile("NOKTMDM.STS");
  // Position 0 means the report opens with these two lines. The dropped P03 is reported in the
  // same words as P00.
  EXPECT_EQ(sts.find(" Group          P00 not in level-2 file.\n Group          P03 not in level-2 file.\n"), 0u) << sts;
}

}  // namespace
