// MDM creation templates: keywords, refusals, and the rewritten "creatmdm.mdmt".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/rawdata/rawfile.h"
#include "veq2/model/runstate.h"
#include "veq2/mdm/mdmtemplate.h"
#include "veq2/model/mdmstate.h"
#include "veq2/tests/mdmtestutil.h"

namespace {

using namespace veq;
using namespace veq2;
using veq2test::readfile;
using veq2test::TempCwd;
using veq2test::writefile;

// Feeds small template texts to readmdmtemplate and judges the result by its exit code, its
// printed text, the globals it fills and the template it writes back. The readtemplate helper is
// the path every test takes: it writes the files, captures the output and turns a FatalExit into a
// number. Those globals and the working folder are shared, so a TempCwd, which resets the one and
// replaces the other, must exist before the first call.
const char* const kAscii =
    "#veq2 mdm creation template\r\n"
    "# a comment\n"
    "RAWDATTYPE:ASCII\n"
    "L1FNAME:  l1.dat\n"
    "L2FNAME:l2.dat\n"
    "NUML1VAR:2\n"
    "NUML2VAR:1\n"
    "L1FORMAT: (A2,2F3.0)\r\n"
    "L2FORMAT:(A2,F3.0)\n"
    "L1MISSING:Y/DIFFERENT\n"
    "-99\n"
    "8.5\n"
    "TIMEOFDELETION:A\n"
    "MDMTYPE:2\n"
    "MDMNAME:out.mdm\n"
    "*BEGIN L1VARS\n"
    "math\n"
    "ses\n"
    "*END L1VARS\n"
    "*begin l2vars\n"
    "sector\n"
    "*end l2vars\n";

// Runs the reader on text; the exit code, or -1 when it returned.
int readtemplate(const std::string& text, std::string* out = nullptr) {
  // Both raw files are made empty: it is enough that they exist. Cases that expect code 9 must
  // therefore name some other file.
  writefile("l1.dat", "");
  writefile("l2.dat", "");
  writefile("t.mdmt", text);
  int code = -1;
  // Capture begins outside the try block so that text printed before a refusal is still collected
  // below. GoogleTest allows one stdout capture at a time, so each start needs its matching
  // GetCapturedStdout before the next call.
  testing::internal::CaptureStdout();
  try {
    readmdmtemplate("t.mdmt");
  } catch (const FatalExit& e) {
    code = e.code;
  }
  std::string printed = testing::internal::GetCapturedStdout();
  if (out) *out = printed;
  return code;
}

TEST(MdmTemplate, AsciiTemplateFillsTheSettings) {
  TempCwd cwd;
  ASSERT_EQ(readtemplate(kAscii), -1);
  const MdmCreateSettings& cs = createsettings;
  EXPECT_EQ(cs.rawkind, kRawAscii);
  EXPECT_EQ(cs.raw[0].fname, "l1.dat");
  // The blank after the colon and the carriage return at the end of the line are both gone.
  // RAWDATTYPE is stricter: a blank before its value is refused in the Refusals test.
  EXPECT_EQ(cs.raw[0].format, "(A2,2F3.0)");
  EXPECT_EQ(cs.raw[0].nvars, 2);
  EXPECT_EQ(cs.missingflag, 1);
  EXPECT_EQ(cs.l1misscodes, (std::vector<double>{-99, 8.5}));
  EXPECT_EQ(cs.deletenow, 0);
  EXPECT_EQ(cs.mdmtype, 2);
  EXPECT_EQ(runfiles.mdmname, "out.mdm");
  // Names are put in upper case and padded with blanks to twelve characters. The first name of the
  // block sits at index 1, so "ses", the second, is at index 2.
  EXPECT_EQ(std::string(varnames.l1names[2].c), "     SES    ");
  EXPECT_EQ(leftnamestr(varnames.l2names[1]), "SECTOR");
  // The rewritten template repeats the build and reads back to itself.
  const std::string first = readfile("creatmdm.mdmt");
  // The rewritten form is normalised: the comment line is dropped, vknown:n is added, mdmtype
  // moves ahead of the kind, "A" becomes "analysis" and -99 becomes -99.000000. The word DIFFERENT
  // keeps its case.
  EXPECT_EQ(first,
            "#VEQ2 MDM CREATION TEMPLATE\nvknown:n\nmdmtype:2\nrawdattype:ascii\nl1fname:l1.dat\n"
            "l2fname:l2.dat\nnuml1var:2\nnuml2var:1\nl1format:(A2,2F3.0)\nl2format:(A2,F3.0)\n"
            "l1missing:y/DIFFERENT\n-99.000000\n8.500000\ntimeofdeletion:analysis\nmdmname:out.mdm\n"
            "*begin l1vars\n    MATH    \n     SES    \n*end l1vars\n*begin l2vars\n  SECTOR    \n*end l2vars\n");
  // Without this reset the second reading could pass on settings left over from the first. It also
  // has to take the padded names, such as "    MATH    ", and give the same twelve characters
  // again.
  resetcreatesettings();
  ASSERT_EQ(readtemplate(first), -1);
  EXPECT_EQ(readfile("creatmdm.mdmt"), first);
}

TEST(MdmTemplate, KindsAndFlags) {
  // Longer words are accepted for a kind: STATISTICA gives kRawStata and sasx gives kRawSas, in
  // either case of letters.
  struct Case {
    const char* line;
    int kind;
  } cases[] = {{"RAWDATTYPE:STATISTICA", kRawStata}, {"rawdattype:sasx", kRawSas}, {"RAWDATTYPE:SPSS", kRawSpss},
               {"RAWDATTYPE:systat", kRawSystat},    {"RAWDATTYPE:Other", kRawOther}};
  for (const auto& c : cases) {
    TempCwd cwd;
    // A bare L1MISSING:Y is enough for these kinds, whereas an ASCII template must add SAME or
    // DIFFERENT and the codes. No L1FNAME line is given, because naming a file for a kind without
    // a dictionary reader is refused.
    ASSERT_EQ(readtemplate(std::string("#VEQ2 MDM CREATION TEMPLATE\n") + c.line + "\nL1MISSING:Y\n"), -1) << c.line;
    EXPECT_EQ(createsettings.rawkind, c.kind) << c.line;
    EXPECT_EQ(createsettings.missingflag, 1) << c.line;
    EXPECT_TRUE(createsettings.l1misscodes.empty()) << c.line;
  }
}

TEST(MdmTemplate, Refusals) {
  const std::string head = "#VEQ2 MDM CREATION TEMPLATE\n";
  // A valid start with kind, file and a count of two variables, so that a case built on it fails
  // because of the lines it adds or leaves out.
  const std::string ascii = head + "RAWDATTYPE:ASCII\nL1FNAME:l1.dat\nNUML1VAR:2\n";
  struct Case {
    const char* name;
    std::string text;
    int code;
    // Part of the expected output. An empty string is found in any text, so rows with "" check the
    // exit code alone.
    const char* message;
  } cases[] = {
      {"not a template", "#SOMETHING ELSE\n", 100, "does not seem to be a VEQ2 mdm template file!"},
      {"unknown kind", head + "RAWDATTYPE:EXCEL\n", 100, "Invalid raw data type."},
      {"kind after a blank", head + "RAWDATTYPE: ASCII\n", 100, "Invalid raw data type."},
      {"file before kind", head + "L1FNAME:l1.dat\n", 100, "Must specify raw data type before input file name!"},
      {"format before kind", head + "L1FORMAT:(A2)\n", 100, "Must specify raw data type before input file name!"},
      {"block before file", head + "RAWDATTYPE:ASCII\n*BEGIN L1VARS\nA\n*END L1VARS\n", 100,
       "Must specify raw data type and input file name before variable names!"},
      {"block not closed", ascii + "*BEGIN L1VARS\nA\nB\n", 100, "Did not find *END L1VARS!"},
      {"missing codes without word", ascii + "L1MISSING:Y\n", 100, "Incorrect specification of ASCII missing"},
      {"missing codes, unknown word", ascii + "L1MISSING:Y/SOME\n", 100, "Incorrect specification of ASCII missing"},
      {"missing code not a number", ascii + "L1MISSING:Y/SAME\nabc\n", 100, "Incorrect specification of ASCII"},
      // Before the kind the codes would be passed over and the missing flag kept without them.
      {"missing codes before kind", head + "L1MISSING:Y/SAME\n-9\n" + "RAWDATTYPE:ASCII\nL1FNAME:l1.dat\n", 100,
       "L1MISSING:Y must come after RAWDATTYPE: and NUML1VAR: in an ASCII template!"},
      {"too few names", ascii + "*BEGIN L1VARS\nA\n*END L1VARS\n", 100, "names 1 variables"},
      {"too many names", ascii + "*BEGIN L1VARS\nA\nB\nC\n*END L1VARS\n", 100, "names 3 variables"},
      {"repeated name", ascii + "*BEGIN L1VARS\nA\na\n*END L1VARS\n", 100, "named more than once"},
      {"long name", ascii + "*BEGIN L1VARS\nABCDEFGHIJKLM\nB\n*END L1VARS\n", 100, "is too long!"},
      {"bad count", head + "RAWDATTYPE:ASCII\nNUML1VAR:-4\n", 100, "Invalid number of variables"},
      {"long format", ascii + "L1FORMAT:(" + std::string(1100, 'X') + ")\n", 100, "longer than 1023"},
      {"nested format", ascii + "L1FORMAT:(A2,(F3.0))\n", 100, "no nesting"},
      {"negative repeat", ascii + "L1FORMAT:(A6,-3F10.4)\n", 100, "cannot be negative: (A6,-3F10.4)"},
      // Cut short before its block: the file's values would have blank names.
      {"cut before the block", ascii + "L1FORMAT:(A2,2F3.0)\nMDMNAME:o.mdm\n", 100,
       "No variable of l1.dat has a name: the *BEGIN L1VARS block is missing or empty!"},
      {"raw file missing", head + "RAWDATTYPE:ASCII\nL1FNAME:nofile.dat\n", 9, ""},
      {"file renamed to a missing one", ascii + "L1FNAME:gone.dat\n", 9, ""},
      {"kind without reader", head + "RAWDATTYPE:SPSS\nL1FNAME:l1.dat\n", 100, ""},
  };
  for (const auto& c : cases) {
    // A refusal can leave the settings half filled, so each case gets its own folder and fresh
    // state.
    TempCwd cwd;
    std::string printed;
    EXPECT_EQ(readtemplate(c.text, &printed), c.code) << c.name;
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
  }
}

// A statistics-package file through a dictionary reader: the chosen variables keep the order
// of the file, whatever the order of the template's lines.
bool fakedictionary(int level) {
  // Stands in for a real dictionary reader: it lists the same four variables for whichever level
  // is asked and reports success. Their order here is the file order that the accepted case is
  // checked against.
  RawFileState& rf = createsettings.raw[level];
  rf.vars = {{"SCHOOL", 1, 0, 0}, {"MATH", 1, 0, 0}, {"SES", 1, 0, 0}, {"FEMALE", 1, 0, 0}};
  return true;
}

TEST(MdmTemplate, StatisticsPackageNamesInFileOrder) {
  const std::string head = "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:SPSS\nL1FNAME:l1.sav\nL2FNAME:l2.sav\n";
  struct Case {
    const char* name;
    std::string block;
    int code;
    const char* message;
  } cases[] = {
      {"out of order", "*BEGIN L1VARS\nlevel2id:school\nfemale\nmath\n*END L1VARS\n", -1, ""},
      {"repeated", "*BEGIN L1VARS\nlevel2id:school\nmath\nMATH\n*END L1VARS\n", 100, "named more than once"},
      {"unknown variable", "*BEGIN L1VARS\nlevel2id:school\nheight\n*END L1VARS\n", 100, "Variable height not found!\n"},
      // The unknown name is met before the end of the file, which lacks the end marker.
      {"unknown variable, block open", "*BEGIN L1VARS\nlevel2id:school\nheight\n", 100, "Variable height not found!\n"},
      {"unknown ID", "*BEGIN L1VARS\nlevel2id:pupil\nmath\n*END L1VARS\n", 100, "id variable not found!\n"},
      {"no ID line", "*BEGIN L1VARS\nmath\n*END L1VARS\n", 100, "ID specification must immediately follow"},
  };
  // The reader table is global, so the fake stays installed for later tests until it is cleared
  // after the loop.
  dictionaryreader(kRawSpss) = fakedictionary;
  for (const auto& c : cases) {
    TempCwd cwd;
    // The fake reader reads nothing, but the files must be there.
    for (const char* f : {"l1.sav", "l2.sav"}) std::ofstream(f).put('\n');
    std::string printed;
    EXPECT_EQ(readtemplate(head + c.block, &printed), c.code) << c.name;
    EXPECT_NE(printed.find(c.message), std::string::npos) << c.name << ": " << printed;
    // Refused cases end here, since the names and the rewritten template are meaningful only after
    // a full read.
    if (c.code != -1) continue;
    // The template lists female before math, but the fake file has MATH first, so MATH takes index
    // 1 and FEMALE index 2.
    EXPECT_EQ(leftnamestr(varnames.l1names[1]), "MATH");
    EXPECT_EQ(leftnamestr(varnames.l1names[2]), "FEMALE");
    EXPECT_EQ(createsettings.numericids, 1);
    const std::string t = readfile("creatmdm.mdmt");
    // Here the names are written without padding, after the ID line, and SES is absent because the
    // template did not choose it.
    EXPECT_NE(t.find("*begin l1vars\nlevel2id:SCHOOL\nMATH\nFEMALE\n*end l1vars\n"), std::string::npos) << t;
  }
  // The "kind without reader" refusal needs this slot empty, whatever order the tests run in. The
  // loop uses EXPECT and not ASSERT, so a failed check does not return before this line.
  dictionaryreader(kRawSpss) = nullptr;
}

}  // namespace

namespace {

// A refused template leaves no open file behind (found by fuzzing: refusals ran out of files).
TEST(MdmTemplate, RefusalsCloseTheTemplate) {
  veq2test::TempCwd cwd;
  // Linux lists one entry per open descriptor in this folder. The iterator's own descriptor is
  // counted in both calls and so cancels out.
  auto openfiles = [] {
    long n = 0;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) n += e.exists() ? 1 : 0;
    return n;
  };
  const long before = openfiles();
  // The bad kind is met while the template is being read. One file left open per refusal would
  // raise the count by twenty.
  for (int i = 0; i < 20; ++i) EXPECT_EQ(readtemplate("#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:NONE\n"), 100);
  EXPECT_EQ(openfiles(), before);
}

}  // namespace
