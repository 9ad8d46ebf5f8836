// The command file: the model lines into the specification with the level-3 equations, the
// settings and the lines refused with their codes, and the rerun file read back to the same
// specification.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "n2build.h"
#include "nokt2/cmdfile/readcmd.h"
#include "nokt2/cmdfile/writecmd.h"
#include "nokt2/model/labels.h"
#include "nokt2/model/mdmheader.h"
#include "nokt2/model/modelspec.h"
#include "nokt2/model/notation.h"
#include "tests/support/cmdorder.h"

namespace {

using namespace nokt2test;
using nokt2::mspec;

// Level-1 SCORE TIME XV O1..O4 (XV differs between persons at an occasion), level-2 W1 W2,
// level-3 Z1 Z2; four occasions.
const char* const kTemplate =
    "#NOKT2 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
    "numl1var:7\nnuml2var:2\nnuml3var:2\nl1format:(A3,A4,7F10.3)\nl2format:(A3,A4,2F10.3)\nl3format:(A3,2F10.3)\n"
    "mdmname:out.mdm\n*begin l1vars\nscore\ntime\nxv\no1\no2\no3\no4\n*end l1vars\n"
    "*begin l2vars\nw1\nw2\n*end l2vars\n*begin l3vars\nz1\nz2\n*end l3vars\n"
    "*begin indicvars\no1\no2\no3\no4\n*end indicvars\n";

// Three coefficients with 3, 1 and 2 level-2 terms. A LEVEL3 line belongs to the LEVEL2 line above
// it, so INTRCPT2 can come up three times. The model also has a comment line, an equation with
// nothing after the equals sign (W2) and a term with no LEVEL3 line at all (W1 of XV).
const char* const kModel =
    "LEVEL1:SCORE=INTRCPT1+TIME,2+XV+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W1+W2,1+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+Z1,2+RANDOM\n"
    "LEVEL3:W1=INTRCPT3\n"
    "# a comment between the equations\n"
    "LEVEL3:W2=\n"
    "LEVEL2:TIME=INTRCPT2+RANDOM\n"
    "LEVEL3:INTRCPT2=Z2+RANDOM\n"
    "LEVEL2:XV=INTRCPT2+W1+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n";

struct Result {
  int code = -1;  // exit code, -1 when the reader returned
  std::string out;
};

// The test's folder with the MDM file of the ASCII fixture, its header read.
struct SpecTest : testing::Test {
  TempCwd w;
  void SetUp() override {
    w.copy({"l1.dat", "l2.dat", "l3.dat"});
    writefile("t.mdmt", kTemplate);
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on without
    // its MDM file.
    ASSERT_EQ(buildfrom("t.mdmt"), -1);
    FILE* fp = std::fopen("out.mdm", "rb");
    // runfiles is global and outlasts a test, so names left by the one before are cleared first.
    nokt2::runfiles = nokt2::RunFiles{};
    nokt2::runfiles.mdmname = "out.mdm";
    nokt2::readmdmheader(fp, "out.mdm");
    std::fclose(fp);
  }
  // Runs the reader on text as the command file and returns what it printed and how it ended: a
  // FatalExit gives its code, otherwise code stays -1. The specification itself stays in the
  // global mspec, which the next call overwrites.
  Result read(const std::string& text) {
    writefile("in.nkt", text);
    nokt2::runfiles.cmdname = "in.nkt";
    Result r;
    testing::internal::CaptureStdout();
    try {
      nokt2::readcmdfile();
    } catch (const veq::FatalExit& e) {
      r.code = e.code;
    }
    // Placed after the catch so that the capture ends on a fatal exit as well; gtest does not
    // allow a second capture while one is open.
    r.out = testing::internal::GetCapturedStdout();
    return r;
  }
};

// Cuts out n values from at, to compare just the part of an array that a model fills. The range
// must lie inside v.
std::vector<int> row(const std::vector<int>& v, int at, int n) { return {v.begin() + at, v.begin() + at + n}; }

TEST_F(SpecTest, ModelLinesFillTheThreeLevels) {
  const Result r = read(std::string(kModel) + "R_E_MODEL:HOMOL1VAR\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(mspec.outcome, 1);
  // Slot 0 is the intercept and the others follow the level-1 variables: SCORE is -1 as the
  // outcome, TIME and XV are 1 as selected.
  EXPECT_EQ(row(mspec.l1select, 0, 4), (std::vector<int>{1, -1, 1, 1}));
  EXPECT_EQ(mspec.ncoef, 3);
  // 3 for INTRCPT1, 1 for TIME and 2 for XV. The terms are numbered through in this order, 0 to 5,
  // and the level-3 checks below use that number as index.
  EXPECT_EQ(mspec.nl2total, 6);
  EXPECT_EQ(row(mspec.nl2terms, 0, 3), (std::vector<int>{3, 1, 2}));
  EXPECT_EQ(row(mspec.l2map, 0, 3), (std::vector<int>{0, 1, 2}));
  // The last term (W1 of XV) has no LEVEL3 line: no level-3 terms, its random effect kept.
  EXPECT_EQ(row(mspec.nl3terms, 0, 6), (std::vector<int>{2, 1, 0, 1, 1, 0}));
  // 0 is INTRCPT3, 1 is Z1, and -99 marks a slot not used.
  EXPECT_EQ(row(mspec.l3map, 0, 3), (std::vector<int>{0, 1, -99}));
  // Term 3 is INTRCPT2 of TIME, whose equation starts with Z2 and has no INTRCPT3.
  EXPECT_EQ(mspec.l3at(3, 0), 2);
  // One fixed effect per level-3 term; the level-2 term without one has none.
  EXPECT_EQ(mspec.nfixed, 5);
  // 1 marks a term whose LEVEL3 line lacks RANDOM: W1 and W2 of INTRCPT1, and INTRCPT2 of XV. Term
  // 5 is 0 because it has no line that could lack it.
  EXPECT_EQ(row(mspec.fixedterm, 0, 6), (std::vector<int>{0, 1, 1, 0, 1, 0}));
  EXPECT_EQ(mspec.nfixedterm, 3);
  // The centring value is the number after the comma: TIME,2 then W2,1 then Z1,2.
  EXPECT_EQ(mspec.l1center[2], 2);
  EXPECT_EQ(mspec.l2center[2], 1);
  EXPECT_EQ(mspec.l3center[1], 2);
  // XV is not the same for every person at an occasion: its random effect is refused.
  EXPECT_EQ(row(mspec.fixedcoef, 0, 3), (std::vector<int>{0, 0, 1}));
  EXPECT_NE(r.out.find("\nXV has been fixed because the variable is not homogeneous.\n"), std::string::npos) << r.out;
  EXPECT_EQ(mspec.nointercept1, 0);
  EXPECT_EQ(mspec.nointercept2, 0);
  EXPECT_EQ(mspec.kc.level2used, 3);
  EXPECT_EQ(mspec.kc.level3, 5);
}

TEST_F(SpecTest, DefaultsAfterTheReset) {
  // A file without a model line is read to its end, so mspec then holds the values that apply when
  // no line sets them.
  ASSERT_EQ(read("TITLE:t\n").code, -1);
  EXPECT_EQ(mspec.covstructure, 0);
  EXPECT_EQ(mspec.accel, 5);
  EXPECT_EQ(mspec.stopval, 0.000001);
  EXPECT_EQ(mspec.continuepolicy, 2);
  EXPECT_EQ(mspec.fishertype, 2);
  EXPECT_EQ(mspec.fulloutput, 1);
  EXPECT_EQ(mspec.l2at(0, 0), -99);
  EXPECT_EQ(mspec.l3at(0, 0), -99);
}

TEST_F(SpecTest, SettingsAndLinesRefused) {
  writefile("sv.dat", "#GAMMA\n1\n");
  // Used only for the contrasts after the table. It has a single fixed effect, so a contrast row
  // has room for one value.
  const std::string model = "LEVEL1:SCORE=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n";
  // code is the exit code or -1, and out is a part of the output, where an empty string matches
  // anything. fisher and cov count only in rows that return with -1; a refused row leaves them
  // unchecked.
  const struct {
    const char* text;
    int code;
    int fisher;
    int cov;
    const char* out;
  } cases[] = {
      {"FISHERTYPE:1\n", -1, 1, 0, ""},
      {"FISHERTYPE:3\n", 100, 2, 0, "\nInvalid type of Fisher acceleration.\n"},
      {"FISHERTYPE:1e999\n", 100, 2, 0, "\nInvalid type of Fisher acceleration.\n"},
      {"FISHERTYPE:2.5\n", 100, 2, 0, "\nInvalid type of Fisher acceleration.\n"},
      {"FISHERTYPE:0x10\n", 100, 2, 0, "\nInvalid type of Fisher acceleration.\n"},
      {"DOFISHER:y\n", -1, 2, 0, ""},
      {"DOFISHER:N\n", -1, 0, 0, ""},
      {"DOFISHER:N\nDOFISHER:Y\n", -1, 2, 0, ""},
      {"R_E_MODEL:FOO\n", -1, 2, 0, ""},
      {"R_E_MODEL:AUTOREGRESSIVE\n", -1, 2, 4, ""},
      {"R_E_MODEL:hetl1var\n", -1, 2, 2, ""},
      {"R_E_MODEL:LOGLIN\n", 8, 2, 3, ""},
      {"R_E_MODEL:LOGLIN/\n", 8, 2, 3, "If loglin specifed, at least one time-related variable must be specified\n"},
      {"R_E_MODEL:LOGLIN/W1\n", 9, 2, 3, "Batch file level1 specification invalid\n"},
      {"R_E_MODEL:UNRESTRICTED\nUNRESTRICTED:n\n", 100, 2, 0,
       "\nYou cannot both select an unrestricted model _and_ choose to suppress it!\n"},
      {"R_E_MODEL:HOMOL1VAR\nUNRESTRICTED:N\nUNRESTRICTED:Y\nUNRESTRICTED:N\n", -1, 2, 1, ""},
      {"STARTVALS:none.dat\n", 100, 2, 0, "Cannot open none.dat for starting values\n"},
      {"STARTVALS:sv.dat\n", -1, 2, 0, ""},
      {"NUMIT:0\n", 100, 2, 0, "numit must be greater than 0!\n"},
      {"DEVIANCE:120.5\n", -1, 2, 0, " Deviance and df must be specified together\n"},
      {"LEVEL2:INTRCPT1=INTRCPT2\n", -1, 2, 0, "Unrecognized control word, ignored: LEVEL2:INTRCPT1=INTRCPT2\n"},
      {"LEVL1:SCORE=INTRCPT1\nLEVEL3:INTRCPT2=INTRCPT3\n", 8, 2, 0,
       "The model line that line 2 continues is missing or mistyped: LEVEL3:INTRCPT2=INTRCPT3\n"},
      {"GAMMA1:1\n", 100, 2, 0, "Gammas must be specified after complete model\n"},
      {"LEVEL1:SCORE=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nGAMMA1:1\n", 100, 2, 0,
       "Gammas must be specified after complete model\n"},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:W1=INTRCPT3\n", 8, 2, 0, ""},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:TIME=INTRCPT2\n", 8, 2, 0, ""},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2 INTRCPT3\n", 8, 2, 0, ""},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2=Z9\n", 9, 2, 0,
       "Batch file level3 specification invalid\n"},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2=Z1,1\n", -1, 2, 0,
       "invlaid option on level-3 variable, 1\n"},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+W1,3\n", -1, 2, 0, "invalid option on level-2 variable, 3\n"},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+W1+W1\n", 100, 2, 0, "W1 appears twice in the level-2 equation"},
      {"LEVEL1:SCORE=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2=Z1+Z1\n", 100, 2, 0,
       "Z1 appears twice in the level-3 equation"},
      {"LEVEL1:SCORE=XV+TIME\n", 10, 2, 0, ""},
      {"LEVEL1:AGE=INTRCPT1\n", 9, 2, 0, "Batch file outvar specification invalid\n"},
      {"LEVEL1:SCORE INTRCPT1\n", 8, 2, 0, ""},
      {"LEVEL1:SCORE=INTRCPT1+TIME,3\n", -1, 2, 0, "invalid option on level-1 variable, 3\n"},
  };
  for (const auto& c : cases) {
    // The row's text already ends its line, so this adds a blank line that the reader must pass
    // over. Each reading has to start from the defaults: the STARTVALS:sv.dat row expects
    // structure 0 although the HOMOL1VAR row before it ended with 1.
    const Result r = read(std::string(c.text) + "\n");
    EXPECT_EQ(r.code, c.code) << c.text << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.text << r.out;
    if (r.code != -1) continue;
    EXPECT_EQ(mspec.fishertype, c.fisher) << c.text;
    EXPECT_EQ(mspec.covstructure, c.cov) << c.text;
  }
  // The rows are ordered by hypothesis, not by line: the two GAMMA1 lines come first, then GAMMA2.
  // Values beyond the one fixed effect are dropped, so 2,5,7 leaves 2 and 0,1 leaves 0. GAMMA25 is
  // read without an error but adds no row.
  ASSERT_EQ(read(model + "GAMMA2:0,1\nGAMMA1:1\nGAMMA25:1\nGAMMA1:2,5,7\n").code, -1);
  const nokt2::ContrastMatrix& c = mspec.contrasts;
  EXPECT_EQ(c.rowcount[0], 2);
  EXPECT_EQ(c.rowcount[1], 1);
  ASSERT_EQ(c.rows.size(), 3u);
  EXPECT_EQ(c.rows[0], std::vector<double>{1});
  EXPECT_EQ(c.rows[1], std::vector<double>{2});
  EXPECT_EQ(c.rows[2], std::vector<double>{0});
}

TEST_F(SpecTest, LevelTwoWithoutIntercept) {
  ASSERT_EQ(read("LEVEL1:SCORE=TIME+RANDOM\nLEVEL2:TIME=W1+RANDOM\nLEVEL3:W1=INTRCPT3+RANDOM\n").code, -1);
  EXPECT_EQ(mspec.nointercept1, 1);
  EXPECT_EQ(mspec.nointercept2, 1);
  EXPECT_EQ(mspec.l1select[0], 0);
  // No INTRCPT2 takes the first slot, so it holds W1, variable 1.
  EXPECT_EQ(mspec.l2at(0, 0), 1);
  // Coefficients and level-2 terms are then numbered from 1 in the labels.
  nokt2::setsymbols();
  nokt2::buildlabels();
  ASSERT_EQ(nokt2::fixedlabels.size(), 1u);
  EXPECT_EQ(nokt2::coeflabels[0], "    TIME slope, P1");
  EXPECT_EQ(nokt2::termlabels[0], "      W1, B11");
  // In G110 the first two digits are the coefficient and the term, both counted from 1, and the
  // last is 0 because INTRCPT3 is in the level-3 equation.
  EXPECT_EQ(nokt2::fixedlabels[0].l3label, "INTRCPT3, G110");
  EXPECT_EQ(nokt2::fixedlabels[0].symbol, "110");
}

// Every member the writer carries, compared between two readings.
void expectsame(const nokt2::MultivarModelSpec& a, const nokt2::MultivarModelSpec& b, const std::string& what) {
  EXPECT_EQ(a.covstructure, b.covstructure) << what;
  EXPECT_EQ(a.skipunrestricted, b.skipunrestricted) << what;
  EXPECT_EQ(a.outcome, b.outcome) << what;
  EXPECT_EQ(a.l1select, b.l1select) << what;
  EXPECT_EQ(a.timevar, b.timevar) << what;
  EXPECT_EQ(a.nointercept1, b.nointercept1) << what;
  EXPECT_EQ(a.nointercept2, b.nointercept2) << what;
  EXPECT_EQ(a.l1center, b.l1center) << what;
  EXPECT_EQ(a.ncoef, b.ncoef) << what;
  EXPECT_EQ(a.l2map, b.l2map) << what;
  EXPECT_EQ(a.nl2terms, b.nl2terms) << what;
  EXPECT_EQ(a.fixedcoef, b.fixedcoef) << what;
  EXPECT_EQ(a.l2center, b.l2center) << what;
  EXPECT_EQ(a.l3map, b.l3map) << what;
  EXPECT_EQ(a.nl3terms, b.nl3terms) << what;
  EXPECT_EQ(a.fixedterm, b.fixedterm) << what;
  EXPECT_EQ(a.l3center, b.l3center) << what;
  EXPECT_EQ(a.nfixed, b.nfixed) << what;
  EXPECT_EQ(a.numit, b.numit) << what;
  EXPECT_EQ(a.continuepolicy, b.continuepolicy) << what;
  EXPECT_EQ(a.stopval, b.stopval) << what;
  EXPECT_EQ(a.accel, b.accel) << what;
  EXPECT_EQ(a.fishertype, b.fishertype) << what;
  EXPECT_EQ(a.fixsigma2, b.fixsigma2) << what;
  EXPECT_EQ(a.fixtau2, b.fixtau2) << what;
  EXPECT_EQ(a.fixtau3, b.fixtau3) << what;
  EXPECT_EQ(a.startvalsname, b.startvalsname) << what;
  EXPECT_EQ(a.deviance, b.deviance) << what;
  EXPECT_EQ(a.df, b.df) << what;
  EXPECT_EQ(a.title, b.title) << what;
  EXPECT_EQ(a.outputname, b.outputname) << what;
  EXPECT_EQ(a.fulloutput, b.fulloutput) << what;
  EXPECT_EQ(a.debuglevel, b.debuglevel) << what;
  EXPECT_EQ(a.printvcv, b.printvcv) << what;
  EXPECT_EQ(a.graphname, b.graphname) << what;
  EXPECT_EQ(a.contrasts.rows, b.contrasts.rows) << what;
  // Equal rows are not enough: two rows could belong to one hypothesis or be split over two, and
  // only the counts tell which.
  for (int h = 0; h < nokt2::kMaxHypotheses; ++h) EXPECT_EQ(a.contrasts.rowcount[h], b.contrasts.rowcount[h]) << what;
}

TEST_F(SpecTest, RerunFileReadsBackToTheSameSpecification) {
  EXPECT_EQ(veqtest::cmdtablefault(veq::ProgramId::nokt2), "");
  writefile("sv.dat", "#GAMMA\n1\n");
  // Each block is run with both models. The longest GAMMA lines fit the five fixed effects of the
  // first model; the second has 1 + 3 + 0 = 4, so there the fifth value is dropped. GAMMA1:0,1 is
  // shorter and is filled up with zeros.
  const std::string settings[] = {
      "R_E_MODEL:HOMOL1VAR\nNUMIT:30\nTITLE:plain\nOUTPUT:out.txt\n",
      "R_E_MODEL:LOGLIN/TIME,O4\nUNRESTRICTED:N\nNUMIT:5,N\nSTOPVAL:0.0001\nFIXSIGMA2:2.5\nFIXTAU2:1\nFIXTAU3:3\n"
      "DEVIANCE:123.25\nDF:4\nGAMMA1:1,0,0,0,0\nGAMMA1:0,1\nGAMMA2:0,0,0,0,-1.5\nFISHERTYPE:0\n"
      "PRINTVARIANCE-COVARIANCE:A\nDEBUG:2\nOUTPUT:out.html\nFULLOUTPUT:N\nTITLE:every setting\nACCEL:3\n"
      "GRAPHGAMMAS:g.geq\nSTARTVALS:sv.dat\n",
      "R_E_MODEL:AUTOREG\nNUMIT:7,Y\nPRINTVARIANCE-COVARIANCE:Y\nOUTPUT:o.txt\nTITLE:t\n",
  };
  const std::string models[] = {
      kModel,
      // Without intercepts at level 1 and 2, the last level-1 variable (slot n1) in the model.
      "LEVEL1:SCORE=TIME,1+O4+RANDOM\nLEVEL2:TIME=W1,2+RANDOM\nLEVEL3:W1=Z1\nLEVEL2:O4=W2+W1\n"
      "LEVEL3:W2=INTRCPT3+Z2+Z1,2+RANDOM\nLEVEL3:W1=RANDOM\n",
  };
  for (const std::string& m : models)
    for (const std::string& s : settings) {
      ASSERT_EQ(read(m + s).code, -1) << m << s;
      // This must be a copy: the second reading overwrites the global mspec, and a reference would
      // compare it with itself.
      const nokt2::MultivarModelSpec first = mspec;
      nokt2::writecmdfile();
      const std::string written = readfile("newcmd.nkt");
      // The keyword table says which lines a rerun file has and in what order.
      EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::nokt2, written), "") << written;
      ASSERT_EQ(read(written).code, -1) << written;
      expectsame(first, mspec, written);
      // The line begins with #, so it is a comment to the reader when the file is read back.
      EXPECT_EQ(written.rfind("#This command file was run with out.mdm\n", 0), 0u) << written;
    }
}

TEST_F(SpecTest, RerunFileLines) {
  ASSERT_EQ(read(std::string(kModel) + "R_E_MODEL:HETL1VAR\nUNRESTRICTED:N\nNUMIT:12\nTITLE:t\nOUTPUT:o.txt\nHYPOTH:N\n"
                 "DOFISHER:N\nGAMMA1:1,2\n")
                .code,
            -1);
  nokt2::writecmdfile();
  // The text differs from the input in several ways. The comment line is gone, XV has lost the
  // RANDOM it was refused, and W1 of XV, which had no line, gets one that states its random
  // effect. DOFISHER:N comes back as FISHERTYPE:0, HYPOTH:N leaves no line, the contrast is padded
  // to five values, and settings not given, such as STOPVAL and ACCEL, appear with their defaults.
  EXPECT_EQ(readfile("newcmd.nkt"),
            "#This command file was run with out.mdm\n"
            "LEVEL1:SCORE=INTRCPT1+TIME,2+XV+RANDOM\n"
            "LEVEL2:INTRCPT1=INTRCPT2+W1+W2,1+RANDOM\n"
            "LEVEL3:INTRCPT2=INTRCPT3+Z1,2+RANDOM\n"
            "LEVEL3:W1=INTRCPT3\n"
            "LEVEL3:W2=\n"
            "LEVEL2:TIME=INTRCPT2+RANDOM\n"
            "LEVEL3:INTRCPT2=Z2+RANDOM\n"
            "LEVEL2:XV=INTRCPT2+W1\n"
            "LEVEL3:INTRCPT2=INTRCPT3\n"
            "LEVEL3:W1=RANDOM\n"
            "NUMIT:12\n"
            "STOPVAL:0.0000010000\n"
            "FIXTAU2:0\n"
            "FIXTAU3:0\n"
            "GAMMA1:1.0000,2.0000,0.0000,0.0000,0.0000\n"
            "FISHERTYPE:0\n"
            "OUTPUT:o.txt\n"
            "FULLOUTPUT:Y\n"
            "TITLE:t\n"
            "ACCEL:5\n"
            "R_E_MODEL:HETL1VAR\n"
            "UNRESTRICTED:N\n");
}

// Values that are not what their keyword takes: no number read as 0, no junk dropped, no nan
// read as "no" (the "no" of FIXSIGMA2: is an upper-case N).
TEST_F(SpecTest, BadNumbersAreRefused) {
  // Needed by the GAMMA1 row: without a complete model the line would be refused for that reason,
  // with code 100, and nan would not be tested.
  const std::string model = "LEVEL1:SCORE=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n";
  // 1e999 is beyond the range of a double, while 1e308 fits a double but no int, so both kinds of
  // overflow are covered. For the rows with code 8 only the code is checked, as their empty text
  // matches anything.
  const struct {
    std::string text;
    int code;
    const char* out;
  } cases[] = {
      {"STOPVAL:abc\n", 100, "STOPVAL: must be a number of 0 or more!\n"},
      {"NUMIT:1e308\n", 100, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!\n"},
      {"NUMIT:5,X\n", 100, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!\n"},
      {"FIXSIGMA2:NAN\n", 8, ""},
      {"FIXSIGMA2:abc\n", 8, ""},
      {"ACCEL:1e999\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"1e999\"!\n"},
      {"FIXSIGMA2:1e999\n", 8, ""},
      {"FIXSIGMA2:-2\n", 100, "FIXSIGMA2: must be a number from 0 to 1e+100!\n"},
      {model + "GAMMA1:nan\n", 8, ""},
  };
  for (const auto& c : cases) {
    const Result r = read(c.text);
    EXPECT_EQ(r.code, c.code) << c.text << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.text << r.out;
  }
  ASSERT_EQ(read("FIXSIGMA2:N\n").code, -1);
}

}  // namespace
