// MDM files built from statistics-package files (SPSS, Stata, SAS transport, SYSTAT and the
// Stat/Transfer layer) hold the same counts, names, IDs and values as the build of the ASCII
// twin of the same data (fixtures from tools/common/rawdata/make_mdm_fixtures.R).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "common/run/fatal.h"
#include "common/io/names.h"
#include "common/io/statfiles.h"
#include "common/rawdata/rawfile.h"
#include "common/rawdata/rawkinds.h"
#include "common/rawdata/rawreaders.h"
#include "common/run/runinit.h"
#include "veq2/model/runstate.h"
#include "veq2/mdm/mdmtemplate.h"
#include "veq2/mdm/makemdm.h"
#include "veq2/mdm/mdmfile.h"
#include "veq2/model/mdmstate.h"
#include "veq2/tests/mdmtestutil.h"

namespace {

using namespace veq;
using namespace veq2;
using veq2test::readfile;
using veq2test::TempCwd;
using veq2test::writefile;

std::string fixture(const std::string& name) { return std::string(VEQ_TEST_DATA) + "/common/rawdata/" + name; }

// What an MDM file holds, with unit IDs as text ("101" for a numeric ID).
struct MdmContent {
  int n1 = 0, n2 = 0, numericids = 0, rawkind = 0, missingflag = 0, deletenow = 0, maxunitsize = 0;
  long N = 0, J = 0;
  std::vector<std::string> l1names, l2names, ids;
  std::vector<double> l2data, l1means, l2means;
  std::vector<int> blockcounts;
  std::vector<double> blockvalues;  // every block's means and records, in file order
  std::string blockbytes;           // the unit blocks as stored
};

MdmContent readcontent(const std::string& name) {
  MdmContent c;
  resetmdmstate();
  FILE* fp = std::fopen(name.c_str(), "rb");
  EXPECT_NE(fp, nullptr) << name;
  if (!fp) return c;
  readmdmheaderfrom(fp);
  c.n1 = counts.n1;
  c.n2 = counts.n2;
  c.N = counts.N;
  c.J = counts.J;
  c.numericids = mdmflags.numericids;
  c.rawkind = mdmflags.rawkind;
  c.missingflag = mdmflags.missingflag;
  c.deletenow = mdmflags.deletenow;
  c.maxunitsize = mdmflags.maxunitsize;
  for (const auto& n : varnames.l1names) c.l1names.push_back(leftnamestr(n));
  for (const auto& n : varnames.l2names) c.l2names.push_back(leftnamestr(n));
  for (long j = 0; j < c.J; ++j) {
    if (c.numericids) {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%.0f", l2.l2numids[static_cast<size_t>(j)]);
      c.ids.push_back(buf);
    } else {
      // Stata IDs stand in the slot as the file gives them, the others right-justified.
      const char* slot = l2.l2charids[static_cast<size_t>(j)].c;
      std::string id(slot, strnlen(slot, 12));
      id.erase(0, id.find_first_not_of(' '));
      id.erase(id.find_last_not_of(' ') + 1);
      c.ids.push_back(id);
    }
  }
  c.l2data = l2.l2data;
  c.l1means = l2.l1means;
  c.l2means = l2.l2means;
  const size_t n1 = static_cast<size_t>(c.n1);
  std::vector<double> means(n1), records(n1 * static_cast<size_t>(c.maxunitsize > 0 ? c.maxunitsize : 1));
  int count = 0;
  while (readunitblockfrom(fp, c.n1, &count, means.data(), records.data()) == 1) {
    c.blockcounts.push_back(count);
    c.blockvalues.insert(c.blockvalues.end(), means.begin(), means.end());
    c.blockvalues.insert(c.blockvalues.end(), records.begin(), records.begin() + static_cast<long>(count * n1));
  }
  std::fclose(fp);
  const std::string all = readfile(name);
  c.blockbytes = all.substr(static_cast<size_t>(mdmflags.dataoffset));
  return c;
}

struct Built {
  int code = -1;  // -1: the build ran to its end
  std::string out;
  MdmContent mdm;
};

// Builds from the template tmpl (written as t.mdmt) over the files in the working folder and
// reads the MDM file back; with withtext, a refusal's own text follows the console's.
Built buildwith(const std::string& tmpl, bool withtext) {
  writefile("t.mdmt", tmpl);
  Built b;
  std::string text;
  testing::internal::CaptureStdout();
  try {
    resetrawreaders();
    readmdmtemplate("t.mdmt");
    runfiles.mdmfile = std::fopen("t.mdm", "wb");
    makemdm();
  } catch (const FatalExit& e) {
    b.code = e.code;
    if (withtext) text = e.text;
  }
  b.out = testing::internal::GetCapturedStdout() + text;
  if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
  runfiles.mdmfile = nullptr;
  resetrawreaders();
  if (b.code == -1) b.mdm = readcontent("t.mdm");
  return b;
}

// Copies the two raw files into the working folder under their own names, builds from a
// template over them and reads the MDM file back.
Built buildfrom(const std::string& tmpl, const std::string& f1, const std::string& f2) {
  writefile(f1, readfile(fixture(f1)));
  writefile(f2, readfile(fixture(f2)));
  return buildwith(tmpl, false);
}

std::string asciitemplate(const std::string& f1, const std::string& f2, int idwidth) {
  const std::string fmt = "(A" + std::to_string(idwidth) + ",F8.2,F5.0)";
  return "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:" + f1 + "\nl2fname:" + f2 +
         "\nnuml1var:2\nnuml2var:2\nl1format:" + fmt + "\nl2format:" + fmt +
         "\nl1missing:y/DIFFERENT\n99\n40\ntimeofdeletion:analysis\nmdmname:t.mdm\n"
         "*begin l1vars\nmath\nses\n*end l1vars\n*begin l2vars\nenrol\nsector\n*end l2vars\n";
}

std::string kindtemplate(const std::string& kind, const std::string& f1, const std::string& f2, const std::string& id,
                         const std::string& keyword) {
  const std::string k = keyword.empty() ? "" : " /" + keyword;
  return "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:" + kind + "\nl1fname:" + f1 + k + "\nl2fname:" + f2 + k +
         "\nl1missing:y\ntimeofdeletion:analysis\nmdmname:t.mdm\n*begin l1vars\nlevel2id:" + id +
         "\nmath\nses\n*end l1vars\n*begin l2vars\nlevel2id:" + id + "\nenrol\nsector\n*end l2vars\n";
}

struct KindCase {
  const char* kind;
  const char* f1;
  const char* f2;
  const char* keyword;  // Stat/Transfer file type, "" for the native readers
  int rawkind;
};

const KindCase kKinds[] = {
    {"spss", "mdm1_plain.sav", "mdm2_plain.sav", "", kRawSpss},
    {"spss", "mdm1_byte.sav", "mdm2_byte.sav", "", kRawSpss},
    {"stata", "mdm1_v6.dta", "mdm2_v6.dta", "", kRawStata},
    {"stata", "mdm1_v7.dta", "mdm2_v7.dta", "", kRawStata},
    {"stata", "mdm1_v8.dta", "mdm2_v8.dta", "", kRawStata},
    {"stata", "mdm1_v10.dta", "mdm2_v10.dta", "", kRawStata},
    {"stata", "mdm1_v12.dta", "mdm2_v12.dta", "", kRawStata},
    {"sas", "mdm1.xpt", "mdm2.xpt", "", kRawSas},
    {"systat", "mdm1.sys", "mdm2.sys", "", kRawSystat},
    {"other", "mdm1_plain.sav", "mdm2_plain.sav", "spss", kRawOther},
    {"other", "mdm1_byte.sav", "mdm2_byte.sav", "spss", kRawOther},
    {"other", "mdm1_v6.dta", "mdm2_v6.dta", "stata", kRawOther},
    {"other", "mdm1_v12.dta", "mdm2_v12.dta", "stata", kRawOther},
    {"other", "mdm1.xpt", "mdm2.xpt", "sasx", kRawOther},
    {"other", "mdm1.sas7bdat", "mdm2.sas7bdat", "sas-win", kRawOther},
    {"other", "mdm1.csv", "mdm2.csv", "delim", kRawOther},
};

void expectsame(const MdmContent& got, const MdmContent& want, const std::string& what) {
  EXPECT_EQ(got.n1, want.n1) << what;
  EXPECT_EQ(got.n2, want.n2) << what;
  EXPECT_EQ(got.N, want.N) << what;
  EXPECT_EQ(got.J, want.J) << what;
  EXPECT_EQ(got.missingflag, want.missingflag) << what;
  EXPECT_EQ(got.deletenow, want.deletenow) << what;
  EXPECT_EQ(got.maxunitsize, want.maxunitsize) << what;
  EXPECT_EQ(got.l1names, want.l1names) << what;
  EXPECT_EQ(got.l2names, want.l2names) << what;
  EXPECT_EQ(got.ids, want.ids) << what;
  EXPECT_EQ(got.l2data, want.l2data) << what;
  EXPECT_EQ(got.l1means, want.l1means) << what;
  EXPECT_EQ(got.l2means, want.l2means) << what;
  EXPECT_EQ(got.blockcounts, want.blockcounts) << what;
  EXPECT_EQ(got.blockvalues, want.blockvalues) << what;
  EXPECT_EQ(got.blockbytes, want.blockbytes) << what;
}

struct RawKindMdm : testing::Test {
  void SetUp() override { registerrawreaders(); }
  void TearDown() override {
    // Other tests of this program meet the tables as start-up leaves them without the entry.
    for (int k : {kRawSystat, kRawSas, kRawSpss, kRawStata, kRawOther}) {
      dictionaryreader(k) = nullptr;
      recordreader(k) = nullptr;
    }
  }
};

TEST_F(RawKindMdm, AsciiTwinsHoldTheData) {
  TempCwd cwd;
  Built c = buildfrom(asciitemplate("mdm1_c.dat", "mdm2_c.dat", 11), "mdm1_c.dat", "mdm2_c.dat");
  ASSERT_EQ(c.code, -1) << c.out;
  // Unit 104 has no records and leaves; the record of unit 105 finds no unit.
  EXPECT_EQ(c.mdm.N, 9);
  EXPECT_EQ(c.mdm.J, 3);
  EXPECT_EQ(c.mdm.ids, (std::vector<std::string>{"SCHOOL-0101", "SCHOOL-0102", "SCHOOL-0103"}));
  EXPECT_EQ(c.mdm.blockcounts, (std::vector<int>{3, 2, 4}));
  EXPECT_EQ(c.mdm.l1names, (std::vector<std::string>{"INTRCPT1", "MATH", "SES"}));
  EXPECT_EQ(c.mdm.l2names, (std::vector<std::string>{"INTRCPT2", "ENROL", "SECTOR"}));
  EXPECT_EQ(c.mdm.l2data, (std::vector<double>{1.5, 1, -2.25, 0, 0.5, 1}));
  // The second record of unit 101 keeps its missing math score, the third its missing ses.
  ASSERT_GE(c.mdm.blockvalues.size(), 8u);
  EXPECT_TRUE(ismissing(c.mdm.blockvalues[4]));
  EXPECT_TRUE(ismissing(c.mdm.blockvalues[7]));
  Built n = buildfrom(asciitemplate("mdm1_n.dat", "mdm2_n.dat", 3), "mdm1_n.dat", "mdm2_n.dat");
  ASSERT_EQ(n.code, -1) << n.out;
  EXPECT_EQ(n.mdm.ids, (std::vector<std::string>{"101", "102", "103"}));
  EXPECT_EQ(n.mdm.blockbytes, c.mdm.blockbytes);
}

TEST_F(RawKindMdm, EveryKindBuildsTheAsciiTwin) {
  TempCwd cwd;
  const Built charref = buildfrom(asciitemplate("mdm1_c.dat", "mdm2_c.dat", 11), "mdm1_c.dat", "mdm2_c.dat");
  const Built numref = buildfrom(asciitemplate("mdm1_n.dat", "mdm2_n.dat", 3), "mdm1_n.dat", "mdm2_n.dat");
  ASSERT_EQ(charref.code, -1) << charref.out;
  ASSERT_EQ(numref.code, -1) << numref.out;
  for (const auto& k : kKinds) {
    for (int numeric = 0; numeric < 2; ++numeric) {
      const std::string what = std::string(k.kind) + " " + k.f1 + (numeric ? " numeric IDs" : " character IDs");
      std::string id = numeric ? "id" : "cid";
      if (k.rawkind == kRawSystat && !numeric) id = "CID$";
      Built b = buildfrom(kindtemplate(k.kind, k.f1, k.f2, id, k.keyword), k.f1, k.f2);
      ASSERT_EQ(b.code, -1) << what << "\n" << b.out;
      EXPECT_EQ(b.mdm.rawkind, k.rawkind) << what;
      EXPECT_EQ(b.mdm.numericids, numeric) << what;
      expectsame(b.mdm, numeric ? numref.mdm : charref.mdm, what);
      // The rewritten template names the kind, the files and the chosen variables.
      const std::string t = readfile("creatmdm.mdmt");
      const std::string k2 = *k.keyword ? std::string(" /") + k.keyword : "";
      EXPECT_NE(t.find(std::string("l1fname:") + k.f1 + k2 + "\n"), std::string::npos) << what << t;
      EXPECT_NE(t.find("\nMATH\nSES\n*end l1vars\n"), std::string::npos) << what << t;
    }
  }
}

TEST_F(RawKindMdm, StatTransferNameMayHoldFolders) {
  // Folder names hold "/" too; the type keyword follows the last " /".
  TempCwd cwd;
  writefile("mdm1.csv", readfile(fixture("mdm1.csv")));
  writefile("mdm2.csv", readfile(fixture("mdm2.csv")));
  const std::string here = cwd.dir;
  writefile("t.mdmt", kindtemplate("other", here + "/mdm1.csv", here + "/mdm2.csv", "id", "delim"));
  int code = -1;
  testing::internal::CaptureStdout();
  try {
    resetrawreaders();
    readmdmtemplate("t.mdmt");
  } catch (const FatalExit& e) {
    code = e.code;
  }
  const std::string out = testing::internal::GetCapturedStdout();
  resetrawreaders();
  EXPECT_EQ(code, -1) << out;
  EXPECT_EQ(createsettings.raw[kRawLevel1].fname, here + "/mdm1.csv");
  EXPECT_EQ(createsettings.stkeyword, "delim");
}

TEST_F(RawKindMdm, RefusedPackageFiles) {
  struct Case {
    const char* name;
    std::string tmpl;
    const char* f1;
    const char* f2;
    int code;
    const char* message;
  } cases[] = {
      {"Stata release 117", kindtemplate("stata", "base_v13.dta", "mdm2_v12.dta", "id", ""), "base_v13.dta",
       "mdm2_v12.dta", 1, ""},
      {"zlib-compressed SPSS", kindtemplate("spss", "base.zsav", "mdm2_plain.sav", "id", ""), "base.zsav",
       "mdm2_plain.sav", 1, "does not seem to be"},
      {"unknown Stat/Transfer type", kindtemplate("other", "mdm1.csv", "mdm2.csv", "id", "excelx"), "mdm1.csv",
       "mdm2.csv", 100, "Incorrect Stat/Transfer file type!"},
      {"Stat/Transfer type not read", kindtemplate("other", "mdm1.csv", "mdm2.csv", "id", "excel"), "mdm1.csv",
       "mdm2.csv", 100, "cannot be opened for reading!"},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    Built b = buildfrom(c.tmpl, c.f1, c.f2);
    EXPECT_EQ(b.code, c.code) << c.name << "\n" << b.out;
    EXPECT_NE(b.out.find(c.message), std::string::npos) << c.name << "\n" << b.out;
  }
}

// A character unit ID holds at most 12 places. Three units whose IDs differ only in their last
// place (tools/common/rawdata/make_longid_fixtures.R): of 12 places they are three units in
// every kind, also in an SPSS string 20 wide; of 13 or 20 places, cut to 12, they would be one,
// so every kind refuses the build.
TEST_F(RawKindMdm, CharacterIdsOfMoreThanTwelvePlacesAreRefused) {
  struct Case {
    const char* kind;
    const char* ext;      // lid<n>_1<ext> and lid<n>_2<ext>; "" the ASCII twin written here
    const char* keyword;  // Stat/Transfer file type
    std::vector<int> widths;
  } cases[] = {
      {"spss", "_plain.sav", "", {12, 13, 20}},
      {"spss", "_byte.sav", "", {12, 13, 20}},
      {"spss", "_a20.sav", "", {12}},
      {"stata", ".dta", "", {12, 13}},
      {"sas", ".xpt", "", {12, 13}},
      {"other", ".csv", "delim", {12, 13}},
      {"other", ".tsv", "delim", {12, 13}},
      {"other", "_byte.sav", "spss", {12, 13, 20}},
      {"other", ".dta", "stata", {12, 13}},
      {"other", ".xpt", "sasx", {12, 13}},
      {"other", ".sas7bdat", "sas-win", {12, 13}},
      {"ascii", "", "", {12, 13}},
  };
  const auto unitid = [](int n, int k) {
    return std::string(static_cast<size_t>(n - 3), 'N') + "00" + std::to_string(k);
  };
  for (const Case& c : cases) {
    for (int n : c.widths) {
      TempCwd cwd;
      const std::string what = std::string(c.kind) + " " + c.ext + " " + c.keyword + ", IDs of " + std::to_string(n);
      const std::string stem = "lid" + std::to_string(n) + "_";
      std::string tmpl;
      if (*c.ext) {
        const std::string f1 = stem + "1" + c.ext, f2 = stem + "2" + c.ext;
        writefile(f1, readfile(fixture(f1)));
        writefile(f2, readfile(fixture(f2)));
        const std::string k = *c.keyword ? std::string(" /") + c.keyword : "";
        tmpl = "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:" + std::string(c.kind) + "\nl1fname:" + f1 + k +
               "\nl2fname:" + f2 + k + "\nl1missing:n\nmdmname:t.mdm\n*begin l1vars\nlevel2id:gid\nyv\nxv\n"
               "*end l1vars\n*begin l2vars\nlevel2id:gid\nwv\n*end l2vars\n";
      } else {
        const std::string a = "(A" + std::to_string(n);
        writefile("l1.dat", unitid(n, 1) + "    1.00    0.25\n" + unitid(n, 1) + "    2.50    1.00\n" + unitid(n, 2) +
                                "   -0.75    2.00\n" + unitid(n, 2) + "    3.00   -1.50\n" + unitid(n, 3) +
                                "    4.25    0.00\n" + unitid(n, 3) + "    0.50    1.75\n");
        writefile("l2.dat", unitid(n, 1) + "    0.50\n" + unitid(n, 2) + "   -1.25\n" + unitid(n, 3) + "    2.00\n");
        tmpl = "#VEQ2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nnuml1var:2\n"
               "numl2var:1\nl1format:" + a + ",2F8.2)\nl2format:" + a + ",F8.2)\nl1missing:n\nmdmname:t.mdm\n"
               "*begin l1vars\nyv\nxv\n*end l1vars\n*begin l2vars\nwv\n*end l2vars\n";
      }
      Built b = buildwith(tmpl, true);
      if (n <= 12) {
        ASSERT_EQ(b.code, -1) << what << "\n" << b.out;
        EXPECT_EQ(b.mdm.N, 6) << what;
        EXPECT_EQ(b.mdm.ids, (std::vector<std::string>{unitid(n, 1), unitid(n, 2), unitid(n, 3)})) << what;
        EXPECT_EQ(b.mdm.blockcounts, (std::vector<int>{2, 2, 2})) << what;
        EXPECT_EQ(b.mdm.l2data, (std::vector<double>{0.5, -1.25, 2})) << what;
      } else {
        EXPECT_EQ(b.code, 100) << what << "\n" << b.out;
        const char* message = std::string(c.kind) == "ascii" ? "id must be 12 or fewer characters\n"
                                                             : "Your ID variable is longer than 12 characters.\n";
        EXPECT_NE(b.out.find(message), std::string::npos) << what << "\n" << b.out;
      }
    }
  }
}

}  // namespace

namespace {

// Replaces the first 8-byte image of `from` in the file by that of `to`.
void patchdouble(const std::string& name, double from, double to) {
  std::string b = readfile(name);
  char f[8], t[8];
  std::memcpy(f, &from, 8);
  std::memcpy(t, &to, 8);
  size_t at = b.find(std::string(f, 8));
  ASSERT_NE(at, std::string::npos) << name;
  b.replace(at, 8, std::string(t, 8));
  writefile(name, b);
}

// NaN and Inf from R (haven) reach SPSS and Stata files as the package's missing value, so
// they build like any missing datum; a file that holds an IEEE NaN or Inf all the same (here a
// patched copy) is refused where its values enter the build, naming level, record and variable.
TEST_F(RawKindMdm, NonFiniteValuesAreMissingOrRefused) {
  for (const char* v : {"nan", "inf"}) {
    for (const char* ext : {"sav", "dta"}) {
      TempCwd cwd;
      const std::string kind = std::string(ext) == "sav" ? "spss" : "stata";
      const std::string f1 = std::string("mdm1_") + v + "." + ext, f2 = std::string("mdm2_") + v + "." + ext;
      Built b = buildfrom(kindtemplate(kind, f1, f2, "id", ""), f1, f2);
      ASSERT_EQ(b.code, -1) << f1 << "\n" << b.out;
      // Unit 103, whose enrol value is missing, leaves; the first math score is missing.
      EXPECT_EQ(b.mdm.ids, (std::vector<std::string>{"101", "102"})) << f1;
      ASSERT_GE(b.mdm.blockvalues.size(), 3u);
      EXPECT_TRUE(ismissing(b.mdm.blockvalues[2])) << f1;
    }
  }
  struct Case {
    const char* kind;
    const char* f1;
    const char* f2;
    const char* patched;
    double to;
    const char* message;
  } cases[] = {
      {"spss", "mdm1_plain.sav", "mdm2_plain.sav", "mdm2_plain.sav", HUGE_VAL,
       "Level-2 file, record 3: variable ENROL is not a finite number"},
      {"spss", "mdm1_plain.sav", "mdm2_plain.sav", "mdm1_plain.sav", std::nan(""),
       "Level-1 file, record 3: variable MATH is not a finite number"},
      {"stata", "mdm1_v8.dta", "mdm2_v8.dta", "mdm2_v8.dta", std::nan(""),
       "Level-2 file, record 3: variable ENROL is not a finite number"},
  };
  for (const auto& c : cases) {
    TempCwd cwd;
    writefile(c.f1, readfile(fixture(c.f1)));
    writefile(c.f2, readfile(fixture(c.f2)));
    // Record 3 of level 1 holds math 3.5, record 3 of level 2 enrol 0.5.
    patchdouble(c.patched, std::string(c.patched).rfind("mdm1", 0) == 0 ? 3.5 : 0.5, c.to);
    writefile("t.mdmt", kindtemplate(c.kind, c.f1, c.f2, "id", ""));
    int code = -1;
    testing::internal::CaptureStdout();
    try {
      resetrawreaders();
      readmdmtemplate("t.mdmt");
      runfiles.mdmfile = std::fopen("t.mdm", "wb");
      makemdm();
    } catch (const FatalExit& e) {
      code = e.code;
    }
    std::string out = testing::internal::GetCapturedStdout();
    if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
    runfiles.mdmfile = nullptr;
    resetrawreaders();
    EXPECT_EQ(code, 100) << c.patched << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.patched << "\n" << out;
  }
}

}  // namespace

namespace {

// One case of a small SPSS file: the unit ID as text ("" a system-missing numeric ID), then the
// numbers.
struct SavRow {
  std::string id;
  std::vector<double> v;
};

constexpr double kSysmis = -1.7976931348623157e308;

// An SPSS file of an ID (numeric, or a string of eight places) and the named numbers: the
// dictionary as the program's own writer makes it, the cases plain or bytecode-compressed, their
// commands running on from case to case or each case's padded to a block of its own (as haven
// writes them). ncases: the count the header states (-1: the number of rows).
std::string savbytes(const std::vector<std::string>& names, bool charid, const std::vector<SavRow>& rows,
                     int compression, bool padded, int32_t ncases = -1) {
  std::vector<SavVariable> vars;
  for (const std::string& n : names) {
    SavVariable v = savnumeric(n);
    v.declaremissing = false;
    vars.push_back(v);
  }
  if (charid) {
    vars[0].type = 8;
    vars[0].format = 0x010800;
  }
  FILE* fp = std::tmpfile();
  std::tm when{};
  writesavdict(fp, "test", 1.0, ncases < 0 ? static_cast<int32_t>(rows.size()) : ncases, vars, when);
  std::string b(static_cast<size_t>(std::ftell(fp)), '\0');
  std::rewind(fp);
  EXPECT_EQ(std::fread(b.data(), 1, b.size(), fp), b.size());
  std::fclose(fp);
  b[72] = static_cast<char>(compression);
  std::string cmds, vals;
  const auto flush = [&] {
    if (cmds.empty()) return;
    cmds.resize(8, '\0');
    b += cmds + vals;
    cmds.clear();
    vals.clear();
  };
  const auto raw = [](const void* p) { return std::string(static_cast<const char*>(p), 8); };
  const auto put = [&](const std::string& bytes, int code) {
    if (compression == 0) {
      b += bytes;
      return;
    }
    cmds += static_cast<char>(code);
    if (code == 253) vals += bytes;
    if (cmds.size() == 8) flush();
  };
  const auto number = [&](double v) {
    if (v == kSysmis) put(raw(&v), 255);
    else if (v == std::floor(v) && v >= -99 && v <= 151) put(raw(&v), static_cast<int>(v) + 100);
    else put(raw(&v), 253);
  };
  for (const SavRow& r : rows) {
    if (charid) {
      std::string t = r.id;
      t.resize(8, ' ');
      put(t, t == std::string(8, ' ') ? 254 : 253);
    } else {
      number(r.id.empty() ? kSysmis : std::stod(r.id));
    }
    for (double v : r.v) number(v);
    if (padded) flush();
  }
  if (compression != 0) {
    cmds += static_cast<char>(252);
    flush();
  }
  return b;
}

// Builds from two SPSS files written as l1.sav and l2.sav, their level-2 ID the variable id.
Built buildsav(const std::string& l1, const std::string& l2, const std::string& id) {
  writefile("l1.sav", l1);
  writefile("l2.sav", l2);
  return buildwith("#VEQ2 MDM CREATION TEMPLATE\nrawdattype:spss\nl1fname:l1.sav\nl2fname:l2.sav\nl1missing:y\n"
                   "timeofdeletion:now\nmdmname:t.mdm\n*begin l1vars\nlevel2id:" +
                       id + "\nX\nY\n*end l1vars\n*begin l2vars\nlevel2id:" + id + "\nW\n*end l2vars\n",
                   true);
}

// The units a build makes of the rows: the runs of one ID among the level-2 IDs (a missing or
// unknown ID passed over), without the cases that miss a value; units left without cases leave.
struct Units {
  std::vector<std::string> ids;
  std::vector<int> counts;
  std::vector<double> records;
};

Units unitsof(const std::vector<SavRow>& rows, const std::vector<std::string>& l2ids) {
  Units u;
  std::string last;
  for (const SavRow& r : rows) {
    if (r.id.empty() || std::find(l2ids.begin(), l2ids.end(), r.id) == l2ids.end()) continue;
    if (u.ids.empty() || r.id != last) {
      if (!u.counts.empty() && u.counts.back() == 0) u.ids.pop_back(), u.counts.pop_back();
      u.ids.push_back(r.id);
      u.counts.push_back(0);
      last = r.id;
    }
    bool any = false;
    for (double v : r.v) any = any || v == kSysmis;
    if (any) continue;
    u.counts.back() += 1;
    u.records.insert(u.records.end(), r.v.begin(), r.v.end());
  }
  if (!u.counts.empty() && u.counts.back() == 0) u.ids.pop_back(), u.counts.pop_back();
  return u;
}

// The records of the blocks, without the means before each.
std::vector<double> blockrecords(const MdmContent& c) {
  std::vector<double> r;
  size_t at = 0;
  const size_t n1 = static_cast<size_t>(c.n1);
  for (int count : c.blockcounts) {
    at += n1;
    r.insert(r.end(), c.blockvalues.begin() + static_cast<long>(at),
             c.blockvalues.begin() + static_cast<long>(at + static_cast<size_t>(count) * n1));
    at += static_cast<size_t>(count) * n1;
  }
  return r;
}

// A unit's cases are read as one run while their ID is the unit's; the case that ends the run
// (another unit's, a missing or unknown ID, the end of the data) is taken as any other. Runs of
// one case to many hundreds (beyond the first room for a unit's records), through the reader's
// every route: compressed numbers, compressed with each case padded to its block, plain, and
// character IDs; then the refusals, which must name the case where it stands in the file.
TEST_F(RawKindMdm, SpssRunsOfAUnitsCases) {
  // Units 1 to 6 (IDs 1001 to 1006, above the numbers a bytecode holds); 4 is not in the level-2
  // file; unit 5's cases all miss a value. A missing ID (numeric IDs; a blank character ID is an
  // ID like any other) among unit 2's cases. Most values of unit 3 stand behind their bytecodes.
  const auto rows = [](int big, bool charid) {
    std::vector<SavRow> r;
    const auto add = [&](const std::string& id, double x, double y) { r.push_back({id, {x, y}}); };
    add("1001", 0.5, 1.25);
    add("1002", 1.5, -2.0);
    add(charid ? "1002" : "", 7.75, 8.0);
    add("1002", 2.5, 3.0);
    add("1002", kSysmis, 3.5);
    add("1002", 4.5, 140.0);
    for (int i = 0; i < big; ++i)
      add("1003", i * 0.25 + 0.125, static_cast<double>(i % 300) - (i % 3 == 0 ? 99 : 99.5));
    add("1004", 9.5, 9.25);
    add("1004", 9.5, 9.5);
    add("1005", kSysmis, 1.0);
    add("1006", 6.5, 6.25);
    add("1006", 6.75, 6.5);
    add("1006", 7.125, 6.75);
    return r;
  };
  const std::vector<std::string> l2ids = {"1001", "1002", "1003", "1005", "1006"};
  const auto level2 = [&](bool charid, int compression) {
    std::vector<SavRow> r;
    for (size_t j = 0; j < l2ids.size(); ++j) r.push_back({l2ids[j], {static_cast<double>(j) + 0.5}});
    return savbytes({"G", "W"}, charid, r, compression, false);
  };
  struct Route {
    const char* name;
    bool charid;
    int compression;
    bool padded;
  } routes[] = {{"compressed", false, 1, false},
                {"compressed, cases padded to their blocks", false, 1, true},
                {"plain", false, 0, false},
                {"character IDs, compressed", true, 1, false},
                {"character IDs, plain", true, 0, false}};
  for (const Route& rt : routes) {
    for (int big : {1, 1500}) {
      TempCwd cwd;
      const std::string what = std::string(rt.name) + ", " + std::to_string(big) + " cases of unit 3";
      const std::vector<SavRow> r = rows(big, rt.charid);
      Built b = buildsav(savbytes({"G", "X", "Y"}, rt.charid, r, rt.compression, rt.padded),
                         level2(rt.charid, rt.compression), "G");
      ASSERT_EQ(b.code, -1) << what << "\n" << b.out;
      const Units want = unitsof(r, l2ids);
      EXPECT_EQ(want.counts, (std::vector<int>{1, rt.charid ? 4 : 3, big, 3})) << what;
      EXPECT_EQ(b.mdm.ids, want.ids) << what;
      EXPECT_EQ(b.mdm.blockcounts, want.counts) << what;
      EXPECT_EQ(blockrecords(b.mdm), want.records) << what;
    }
  }
  // The refusals: each case's rows changed from the rows above.
  struct Refusal {
    const char* name;
    std::function<void(std::vector<SavRow>&)> change;
    int ncases;  // the header's count of cases beyond the rows
    int code;
    const char* message;
  } refusals[] = {
      {"nan deep in a unit", [](std::vector<SavRow>& r) { r[1206].v[1] = std::nan(""); }, 0, 100,
       "Level-1 file, record 1207: variable Y is not a finite number"},
      {"inf in a unit's last case", [](std::vector<SavRow>& r) { r[1505].v[0] = HUGE_VAL; }, 0, 100,
       "Level-1 file, record 1506: variable X is not a finite number"},
      {"a unit met again", [](std::vector<SavRow>& r) { r[1505].id = "1001"; }, 0, 100,
       "It looks like your level-1 file is not sorted"},
      {"an earlier unit's case within a unit's cases", [](std::vector<SavRow>& r) { r[900].id = "1002"; }, 0, 100,
       "It looks like your level-1 file is not sorted"},
      {"cut short", [](std::vector<SavRow>&) {}, 2, kExitEof, "ends before its data do"},
      {"nan in the last unit of a file cut short", [](std::vector<SavRow>& r) { r.back().v[0] = std::nan(""); }, 2,
       100, "Level-1 file, record 1512: variable X is not a finite number"},
  };
  for (const Route& rt : routes) {
    for (const Refusal& f : refusals) {
      TempCwd cwd;
      const std::string what = std::string(rt.name) + ": " + f.name;
      std::vector<SavRow> r = rows(1500, rt.charid);
      f.change(r);
      Built b = buildsav(savbytes({"G", "X", "Y"}, rt.charid, r, rt.compression, rt.padded,
                                  static_cast<int32_t>(r.size()) + f.ncases),
                         level2(rt.charid, rt.compression), "G");
      EXPECT_EQ(b.code, f.code) << what << "\n" << b.out;
      EXPECT_NE(b.out.find(f.message), std::string::npos) << what << "\n" << b.out;
    }
  }
}

}  // namespace
