// The raw-data dialogue answered from a response file (veq2 -nowait -r answers.txt): it builds
// the same MDM file and writes the same creatmdm.mdmt as the creation template of the same
// build, for every kind of raw data; exhausted retries end with their codes; end of input at
// any point ends the run.
#include <gtest/gtest.h>

#include <filesystem>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <iterator>
#include <string>
#include <vector>

#include "runprog.h"

namespace {

using e2e::ProgOptions;
using e2e::ProgResult;

std::string fixture(const std::string& name) { return std::string(VEQ_TEST_DATA) + "/common/rawdata/" + name; }

const std::vector<std::string> kFiles = {
    "mdm1_c.dat", "mdm2_c.dat", "mdm1_n.dat", "mdm2_n.dat", "mdm1.sys",     "mdm2.sys",     "mdm1.xpt",
    "mdm2.xpt",   "mdm1_byte.sav", "mdm2_byte.sav", "mdm1_v6.dta", "mdm2_v6.dta", "mdm1_v12.dta",
    "mdm2_v12.dta", "mdm1.csv", "mdm2.csv",  "longcid.dta", "shortnames.sys"};

// A fresh folder holding the raw files.
std::string folder() {
  const std::string dir = e2e::makeworkdir();
  for (const auto& f : kFiles) e2e::writefile(dir + "/" + f, e2e::readfile(fixture(f)));
  return dir;
}

void removedir(const std::string& dir) {
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// veq2 in dir with -r file (a response file or a creation template).
ProgResult veq2(const std::string& dir, const std::string& file, const std::string& text) {
  e2e::writefile(dir + "/" + file, text);
  ProgOptions o;
  o.cwd = dir;
  o.timeout = 30;
  return e2e::runprog({e2e::binpath("veq2"), "-nowait", "-r", file}, o);
}

// Runs task(0..n-1) on a few threads at a time, so that the runs do not crowd the machine.
template <typename Task>
void inparallel(size_t n, Task task) {
  constexpr size_t kThreads = 4;
  for (size_t first = 0; first < n; first += kThreads) {
    std::vector<std::future<void>> runs;
    for (size_t i = first; i < n && i < first + kThreads; ++i) runs.push_back(std::async(std::launch::async, task, i));
    for (auto& r : runs) r.get();
  }
}

// A raw-data dialogue: the answers after "start with raw data" (y) and "v-known file" (n).
std::string dialogue(const std::string& answers) { return "y\nn\n" + answers; }

std::string repeat(const std::string& line, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += line;
  return s;
}

std::string asciitemplate(const char* f1, const char* f2, int idwidth, const std::string& missing) {
  const std::string fmt = "(A" + std::to_string(idwidth) + ",F8.2,F5.0)";
  return std::string("#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:") + f1 + "\nl2fname:" + f2 +
         "\nnuml1var:2\nnuml2var:2\nl1format:" + fmt + "\nl2format:" + fmt + "\nl1missing:" + missing +
         "timeofdeletion:analysis\nmdmname:t.mdm\n*begin l1vars\nmath\nses\n*end l1vars\n"
         "*begin l2vars\nenrol\nsector\n*end l2vars\n";
}

std::string kindtemplate(const char* kind, const std::string& f1, const std::string& f2, const char* id,
                         const char* deletion) {
  return std::string("#VEQ2 MDM CREATION TEMPLATE\nrawdattype:") + kind + "\nl1fname:" + f1 + "\nl2fname:" + f2 +
         "\nl1missing:y\ntimeofdeletion:" + deletion + "\nmdmname:t.mdm\n*begin l1vars\nlevel2id:" + id +
         "\nmath\nses\n*end l1vars\n*begin l2vars\nlevel2id:" + id + "\nenrol\nsector\n*end l2vars\n";
}

// Level-1 files list cid, math, id, ses; level-2 files id, enrol, cid, sector.
const char* const kCharPicks = "1\n2\n4\n0\n3\n2\n4\n0\n";
const char* const kNumPicks = "3\n2\n4\n1\n2\n4\n";

struct KindCase {
  const char* name;
  std::string answers;
  std::string tmpl;
  const char* records = "      9 level-1 records have been processed\n";
};

std::vector<KindCase> kindcases() {
  return {
      {"ASCII, one missing code per variable",
       "1\n2\n(A11,F8.2,F5.0)\nmdm1_c.dat\n2\n(A11,F8.2,F5.0)\nmdm2_c.dat\nmath\nses\nenrol\nsector\n"
       "y\nn\n99\n40\nanalysis\nt.mdm\n",
       asciitemplate("mdm1_c.dat", "mdm2_c.dat", 11, "y/DIFFERENT\n99\n40\n")},
      {"ASCII, one code for all, names refused once",
       "1\n2\n(A3,F8.2,F5.0)\nmdm1_n.dat\n2\n(A3,F8.2,F5.0)\nnofile.dat\nmdm2_n.dat\n\nmath\nses\nenrol\nsector\n"
       "y\ny\n99\nlater\nAnalysis\nt.mdm\n",
       asciitemplate("mdm1_n.dat", "mdm2_n.dat", 3, "y/SAME\n99\n")},
      {"SYSTAT, character IDs", std::string("2\nmdm1.sys\nmdm2.sys\n") + kCharPicks + "y\nanalysis\nt.mdm\n",
       kindtemplate("systat", "mdm1.sys", "mdm2.sys", "CID$", "analysis")},
      {"SAS transport, numeric IDs", std::string("3\nmdm1.xpt\nmdm2.xpt\n") + kNumPicks + "y\nanalysis\nt.mdm\n",
       kindtemplate("sas", "mdm1.xpt", "mdm2.xpt", "id", "analysis")},
      // The level-2 numeric ID is refused after a character level-1 ID; a character variable
      // and a variable chosen twice are refused as well.
      {"SPSS, long character IDs",
       "4\nmdm1_byte.sav\nmdm2_byte.sav\n1\n1\n2\n2\n4\n0\n1\n3\n2\n4\n0\ny\nanalysis\n\nt.mdm\n",
       kindtemplate("spss", "mdm1_byte.sav", "mdm2_byte.sav", "cid", "analysis")},
      {"Stata 6, numeric IDs", std::string("5\nmdm1_v6.dta\nmdm2_v6.dta\n") + kNumPicks + "y\nnow\nt.mdm\n",
       kindtemplate("stata", "mdm1_v6.dta", "mdm2_v6.dta", "id", "now"),
       // Deleted now: the four records with a missing value leave.
       "      5 level-1 records have been processed\n"},
      {"Stata 12, character IDs", std::string("5\nmdm1_v12.dta\nmdm2_v12.dta\n") + kCharPicks + "y\nanalysis\nt.mdm\n",
       kindtemplate("stata", "mdm1_v12.dta", "mdm2_v12.dta", "cid", "analysis")},
      // Level 2 through the file picker: the file name, then the type's number (7, delimited).
      {"Stat/Transfer, numeric IDs", std::string("6\nmdm1.csv /delim\n\nmdm2.csv\n7\n") + kNumPicks + "y\nanalysis\nt.mdm\n",
       kindtemplate("other", "mdm1.csv /delim", "mdm2.csv /delim", "id", "analysis")},
  };
}

TEST(RawDialogue, BuildsWhatTheTemplateBuilds) {
  const auto cases = kindcases();
  inparallel(cases.size(), [&cases](size_t i) {
    const KindCase& c = cases[i];
    const std::string d1 = folder(), d2 = folder();
    const ProgResult r1 = veq2(d1, "answers.txt", dialogue(c.answers));
    const ProgResult r2 = veq2(d2, "tmpl.mdmt", c.tmpl);
    EXPECT_EQ(r1.exitcode, 0) << c.name << "\n" << r1.out;
    EXPECT_EQ(r2.exitcode, 0) << c.name << "\n" << r2.out;
    EXPECT_NE(r1.out.find(c.records), std::string::npos) << c.name << r1.out;
    EXPECT_NE(r1.out.find("      3 level-2 records have been processed\n"), std::string::npos) << c.name << r1.out;
    const std::string mdm = e2e::readfile(d1 + "/t.mdm");
    EXPECT_FALSE(mdm.empty()) << c.name;
    EXPECT_EQ(mdm, e2e::readfile(d2 + "/t.mdm")) << c.name;
    EXPECT_EQ(e2e::readfile(d1 + "/creatmdm.mdmt"), e2e::readfile(d2 + "/creatmdm.mdmt")) << c.name;
    // The written template repeats the dialogue's build.
    const ProgResult r3 = veq2(d1, "creatmdm.mdmt", e2e::readfile(d1 + "/creatmdm.mdmt"));
    EXPECT_EQ(r3.exitcode, 0) << c.name << "\n" << r3.out;
    EXPECT_EQ(e2e::readfile(d1 + "/t.mdm"), mdm) << c.name;
    removedir(d1);
    removedir(d2);
  });
}

TEST(RawDialogue, RefusalsAndExhaustedRetriesEndWithTheirCodes) {
  const std::string asciihead = "1\n2\n(A11,F8.2,F5.0)\nmdm1_c.dat\n2\n(A11,F8.2,F5.0)\nmdm2_c.dat\n";
  const std::string asciinames = asciihead + "math\nses\nenrol\nsector\n";
  const std::string spsshead = "4\nmdm1_byte.sav\nmdm2_byte.sav\n";
  struct Case {
    const char* name;
    std::string answers;
    int code;
    const char* message;
  } cases[] = {
      {"kind of raw data", repeat("7\n", 10), 100, "Unable to get a proper response!"},
      {"format statement", "1\n2\n" + repeat("(A11,(F8.2))\n", 10), 15, "  format: "},
      {"level-1 file", "4\n" + repeat("nofile.sav\n", 10), 15, "Input name of level-1 file: "},
      {"ASCII variable name", asciihead + repeat("\n", 26), 15, " Invalid response. Try again.\n"},
      {"ASCII variable name holding markup", asciihead + "m&th\n", 15,
       " Enter 8 character name for level-1 variable number 1:  Variable name m&th holds '<', '>' or '&', which no "
       "name may hold. Try again.\n Enter 8 character name for level-1 variable number 1: "},
      {"time of deletion", asciinames + "y\ny\n99\n" + repeat("later\n", 10), 15, "(Enter \"now\" or \"analysis\")"},
      {"MDM file name", asciinames + "n\n" + repeat("\n", 10), 15, "Enter name of MDM file: "},
      {"level-2 ID of the other kind", spsshead + "1\n2\n4\n0\n" + repeat("1\n", 10), 15,
       "IDs must be both be character or both numeric!\n"},
      {"ID number out of range", spsshead + repeat("9\n", 10), 100, "Unable to get a proper response!"},
      {"kept variable refused", spsshead + "1\n" + repeat("1\n", 29), 15, " This is a character variable!\n"},
      {"SYSTAT ID out of range", "2\nmdm1.sys\nmdm2.sys\n" + repeat("9\n", 10), 15, " Not a valid variable. Try again.\n"},
      {"SYSTAT names cut short", "2\nshortnames.sys\nmdm2.sys\n", 1, " level-1 is an empty file\n"},
      {"SYSTAT kept variable refused", "2\nmdm1.sys\nmdm2.sys\n3\n" + repeat("3\n", 29), 15,
       " Not a valid variable. Try again.\n"},
      {"character ID over 12 characters", "5\nlongcid.dta\nlongcid.dta\n" + repeat("1\n", 10), 15,
       "Your ID variable is longer than 12 characters.\n"},
      {"Stat/Transfer name without type", "6\nmdm1.csv\n", 100, "\nMust specify Stat/Transfer file type!\n"},
      {"Stat/Transfer unknown type", "6\nmdm1.csv /nope\n", 100, "\nIncorrect Stat/Transfer file type!\n"},
      {"Stat/Transfer type not read", "6\nmdm1.csv /excel\n", 100, "mdm1.csv cannot be opened for reading!"},
      {"Stat/Transfer picker cancelled", "6\n\n", 15, "Choose Level-1 File"},
      {"file of another kind", "4\nmdm1_c.dat\nmdm2_c.dat\n", 1, "does not seem to be a SPSS file!"},
      {"missing codes by variable, from the first", asciinames + "y\nn\n99\n40\n", 15,
       "Enter the value for missing data for     MATH Enter the value for missing data for      SES "},
      {"no level-2 variable", spsshead + "1\n2\n4\n0\n3\n0\ny\nanalysis\nt.mdm\n", 100,
       "You must choose at least 1 level-2 variable!"},
  };
  inparallel(std::size(cases), [&cases](size_t i) {
    const Case& c = cases[i];
    const std::string d = folder();
    const ProgResult r = veq2(d, "answers.txt", dialogue(c.answers));
    EXPECT_EQ(r.exitcode, c.code) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.name << "\n" << r.out;
    removedir(d);
  });
}

// The level-1 files of every package kind with ses renamed s&s (SES to S&S), the rest as folder().
std::string markupfolder() {
  const std::string dir = folder();
  for (const char* f : {"mdm1.sys", "mdm1.xpt", "mdm1_byte.sav", "mdm1_v6.dta", "mdm1_v12.dta", "mdm1.csv"}) {
    std::string b = e2e::readfile(dir + "/" + f);
    for (const char* from : {"ses", "SES"})
      for (size_t at = b.find(from); at != std::string::npos; at = b.find(from, at + 3)) b[at + 1] = '&';
    e2e::writefile(dir + "/" + f, b);
  }
  return dir;
}

// A variable of a package file whose name holds '<', '>' or '&' cannot be chosen: the dialogue
// names it and asks again (here 0 ends the level-1 variables), and the build goes on without it;
// a template that names it is refused (code 100) before any MDM file is written.
TEST(RawDialogue, AVariableNameHoldingMarkupIsAskedAgainOrRefused) {
  const std::string charpicks = kCharPicks;  // ses (4) is followed by 0
  const std::string numpicks = "3\n2\n4\n0\n1\n2\n4\n";
  const std::string tail = "y\nanalysis\nt.mdm\n";
  const auto cases = kindcases();
  const std::vector<std::string> answers = {
      "", "", "2\nmdm1.sys\nmdm2.sys\n" + charpicks + tail, "3\nmdm1.xpt\nmdm2.xpt\n" + numpicks + tail,
      "4\nmdm1_byte.sav\nmdm2_byte.sav\n" + charpicks + tail, "5\nmdm1_v6.dta\nmdm2_v6.dta\n" + numpicks + tail,
      "5\nmdm1_v12.dta\nmdm2_v12.dta\n" + charpicks + tail,
      "6\nmdm1.csv /delim\nmdm2.csv /delim\n" + numpicks + tail};
  ASSERT_EQ(answers.size(), cases.size());
  inparallel(cases.size(), [&](size_t i) {
    const KindCase& c = cases[i];
    const std::string d = markupfolder();
    std::string tmpl = c.tmpl;
    const size_t at = tmpl.find("\nses\n");
    ASSERT_NE(at, std::string::npos) << c.name;
    tmpl.replace(at, 5, "\ns&s\n");
    const ProgResult t = veq2(d, "tmpl.mdmt", tmpl);
    EXPECT_EQ(t.exitcode, 100) << c.name << "\n" << t.out;
    EXPECT_NE(t.out.find("Variable name s&s holds '<', '>' or '&', which no name may hold!\n"), std::string::npos)
        << c.name << "\n" << t.out;
    EXPECT_FALSE(std::filesystem::exists(d + "/t.mdm")) << c.name;
    if (!answers[i].empty()) {
      const ProgResult r = veq2(d, "answers.txt", dialogue(answers[i]));
      EXPECT_EQ(r.exitcode, 0) << c.name << "\n" << r.out;
      EXPECT_NE(r.out.find(" holds '<', '>' or '&', which no name may hold. Try again.\n Please specify level-1 variable # 2"),
                std::string::npos)
          << c.name << "\n" << r.out;
      // The level-1 block of the template that repeats the build keeps math alone.
      std::string repeat = e2e::readfile(d + "/creatmdm.mdmt");
      for (char& ch : repeat) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      EXPECT_NE(repeat.find("\nMATH\n*END L1VARS\n"), std::string::npos) << c.name << "\n" << repeat;
    }
    removedir(d);
  });
}

// Every dialogue cut short after any answer ends with a code, never waits for more input.
TEST(RawDialogue, EndOfInputNeverHangs) {
  const auto cases = kindcases();
  std::vector<std::string> cuts;
  for (size_t k : {size_t{0}, size_t{4}, size_t{7}}) {
    const std::string full = dialogue(cases[k].answers);
    for (size_t at = full.find('\n'); at + 1 < full.size(); at = full.find('\n', at + 1)) cuts.push_back(full.substr(0, at + 1));
  }
  inparallel(cuts.size(), [&cuts](size_t i) {
    const std::string& cut = cuts[i];
    const std::string d = folder();
    const ProgResult r = veq2(d, "answers.txt", cut);
    EXPECT_TRUE(r.exitcode == 15 || r.exitcode == 100) << r.exitcode << " after\n" << cut << "\n" << r.out;
    removedir(d);
  });
}

}  // namespace
