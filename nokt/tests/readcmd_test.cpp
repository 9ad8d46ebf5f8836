// The command-file reader: the model into the specification, settings and their defaults, the
// lines it refuses with their codes, and the occasion design file.
#include <string>
#include <vector>

#include "nokt/tests/nkunit.h"

namespace {

using namespace nokt;
using nkunit::NkTest;
using nkunit::readtext;

// Level-1 Y O1 O2 TIME X (X varies between persons), level-2 W1 W2, two occasions.
const char* const kModel =
    "LEVEL1:Y=INTRCPT1+TIME,2+X+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W1+W2,2+RANDOM\n"
    "LEVEL2:TIME=INTRCPT2+RANDOM\n"
    "LEVEL2:X=INTRCPT2+W1+RANDOM\n";

// Variable numbers count from 1 in the order of the header, 0 being the intercept: Y is 1, TIME 4
// and X 5; at level 2, W1 is 1 and W2 is 2.
TEST_F(NkTest, ModelLinesFillTheSpecification) {
  const nkunit::Result r = readtext(std::string(kModel) + "R_E_MODEL:HOMOL1VAR\nNUMIT:30\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(mspec.outcome, 1);
  // The outcome is marked -1, a variable in the model 1 and an unused one 0.
  EXPECT_EQ(mspec.l1select, (std::vector<int>{1, -1, 0, 0, 1, 1}));
  EXPECT_EQ(mspec.nointercept1, 0);
  EXPECT_EQ(mspec.ncoef, 3);
  EXPECT_EQ(mspec.nl2terms[0], 3);
  // l2at takes the coefficient and the position of the term: the third term of the intercept's
  // equation is W2.
  EXPECT_EQ(mspec.l2at(0, 2), 2);
  // X is coefficient 2, after the intercept and TIME, and its second term is W1.
  EXPECT_EQ(mspec.l2at(2, 1), 1);
  // Three terms for the intercept, one for TIME and two for X.
  EXPECT_EQ(mspec.nfixed, 6);
  EXPECT_EQ(mspec.l1center[4], 2);
  EXPECT_EQ(mspec.l2center[2], 2);
  // X is not the same for every person at an occasion: its random effect is refused.
  EXPECT_EQ((std::vector<int>{mspec.fixedcoef[0], mspec.fixedcoef[1], mspec.fixedcoef[2]}), (std::vector<int>{0, 0, 1}));
  EXPECT_NE(r.out.find("\nX has been fixed because the variable is not homogeneous.\n"), std::string::npos) << r.out;
  EXPECT_EQ(mspec.covstructure, kHomogeneous);
  EXPECT_EQ(mspec.kc.level1, 1);
  EXPECT_EQ(mspec.kc.level2, 3);
  // A model without contrasts leaves nothing to ask about hypotheses.
  EXPECT_EQ(mspec.kc.hypotheses, 1);
}

// A title alone changes none of the settings below, so they show what a read starts from.
TEST_F(NkTest, DefaultsAfterTheReset) {
  ASSERT_EQ(readtext("TITLE:t\n").code, -1);
  EXPECT_EQ(mspec.covstructure, 0);
  EXPECT_EQ(mspec.accel, 5);
  EXPECT_EQ(mspec.stopval, 0.000001);
  EXPECT_EQ(mspec.continuepolicy, 2);
  EXPECT_EQ(mspec.fulloutput, 1);
  // Still 0 here because the file has no model; the test above gets 1 from a model without
  // contrasts.
  EXPECT_EQ(mspec.kc.hypotheses, 0);
  // -99 marks a term cell that holds no variable. It can't be 0, which stands for the intercept.
  EXPECT_EQ(mspec.l2at(0, 0), -99);
}

TEST_F(NkTest, SettingsAndTheirEdges) {
  // After the text come the exit code (-1 when accepted), the four values expected in mspec and a
  // piece of the console output. The values are checked after a refusal too: LOGLIN without a
  // variable exits with 8, yet the structure is already 3.
  const struct {
    const char* text;
    int code;
    int policy;
    int cov;
    int ntime;
    int skip;
    const char* out;
  } cases[] = {
      {"NUMIT:100,y\n", -1, 2, 0, 0, 0, ""},
      {"NUMIT:100,Y\n", -1, 1, 0, 0, 0, ""},
      {"NUMIT:100,N\n", -1, 0, 0, 0, 0, ""},
      {"NUMIT:0\n", 100, 2, 0, 0, 0, "numit must be greater than 0!\n"},
      {"R_E_MODEL:LOGLIN/TIME\n", -1, 2, 3, 1, 0, ""},
      {"R_E_MODEL:loglin/time,o2\n", -1, 2, 3, 2, 0, ""},
      {"R_E_MODEL:LOGLIN\n", 8, 2, 3, 0, 0, ""},
      {"R_E_MODEL:LOGLIN/\n", 8, 2, 3, 0, 0, "If loglin specifed, at least one time-related variable must be specified\n"},
      {"R_E_MODEL:LOGLIN/AGE\n", 9, 2, 3, 0, 0, "Batch file level1 specification invalid\n"},
      {"R_E_MODEL:autoreg\n", -1, 2, 4, 0, 0, ""},
      {"R_E_MODEL:HETL1VAR\nUNRESTRICTED:N\n", -1, 2, 2, 0, 1, ""},
      {"R_E_MODEL:UNRESTRICTED\nUNRESTRICTED:N\n", 100, 2, 0, 0, 1,
       "\nYou cannot both select an unrestricted model _and_ choose to suppress it!\n"},
      {"R_E_MODEL:FOO\n", 100, 2, 0, 0, 0, "Invalid specification of R_E_MODEL, FOO\n"},
      {"R_E_MODEL:AR1\n", 100, 2, 0, 0, 0,
       "Invalid specification of R_E_MODEL, AR1\nThe valid values are UNRESTRICTED, HOMOL1VAR, HETL1VAR, AUTOREG "
       "and LOGLIN/"},
      {"DEVIANCE:120.5\n", -1, 2, 0, 0, 0, " Deviance and df must be specified together\n"},
      {"NUMIT 30\n", 8, 2, 0, 0, 0, ""},
      {"NUMIT: 30\n", 8, 2, 0, 0, 0, ""},
  };
  // Every read has to start from a fresh specification: the row after NUMIT:100,N expects the
  // policy to be back at 2.
  for (const auto& c : cases) {
    const nkunit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.text << r.out;
    EXPECT_EQ(mspec.continuepolicy, c.policy) << c.text;
    EXPECT_EQ(mspec.covstructure, c.cov) << c.text;
    EXPECT_EQ(mspec.ntimevars, c.ntime) << c.text;
    EXPECT_EQ(mspec.skipunrestricted, c.skip) << c.text;
    // An empty expected text is found at position 0 of any output, so those rows make no demand on
    // what is printed.
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.text << r.out;
  }
  ASSERT_EQ(readtext("ACCEL:0\nSTOPVAL:0.0001\nFIXTAU:3\nPRINTVARIANCE-COVARIANCE:a\nFULLOUTPUT:n\nTITLE:" +
                     std::string(70, 't') + "\nOUTPUT:out.html\nGRAPHGAMMAS:gr.dat\nDEBUG:2\nHYPOTH:n\nNOBASE:Y\n")
                .code,
            -1);
  // ACCEL:0 is accepted but gives 5, the same as the default.
  EXPECT_EQ(mspec.accel, 5);
  EXPECT_EQ(mspec.stopval, 0.0001);
  EXPECT_EQ(mspec.fixtaucode, 3);
  EXPECT_EQ(mspec.printvcv, 2);
  EXPECT_EQ(mspec.fulloutput, 0);
  // Of the 70 characters given, 63 are kept.
  EXPECT_EQ(mspec.title, std::string(63, 't'));
  EXPECT_EQ(mspec.outputname, "out.html");
  EXPECT_EQ(mspec.graphname, "gr.dat");
  EXPECT_EQ(mspec.debuglevel, 2);
  EXPECT_EQ(mspec.kc.hypothno, 1);
  EXPECT_EQ(mspec.kc.intercept, 1);
}

TEST_F(NkTest, ModelLinesItRefuses) {
  // Code 8 is a malformed or unexpected line, 9 an unknown name or a file that cannot be found, 10
  // predictors repeated or out of header order (X is 5, TIME 4), and 100 a refusal with its own
  // message. The text "  2" is the line number, set in three places.
  const struct {
    const char* text;
    int code;
    const char* fatal;
  } cases[] = {
      {"LEVEL1:Y INTRCPT1\n", 8, "LEVEL1:Y INTRCPT1"},
      {"LEVEL1:AGE=INTRCPT1\n", 9, "AGE"},
      {"LEVEL1:Y=INTRCPT1+AGE\n", 9, "AGE"},
      {"LEVEL1:Y=INTRCPT1+X+TIME\n", 10, ""},
      {"LEVEL1:Y=INTRCPT1+TIME+TIME\n", 10, ""},
      {"LEVEL1:Y=INTRCPT1+Y\n", 100, "Y is the outcome variable and cannot be a predictor\n"},
      {"LEVEL1:Y=INTRCPT1\nLEVEL2:TIME=INTRCPT2\n", 8, "  2"},
      {"LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1 INTRCPT2\n", 8, "  2"},
      {"LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+W9\n", 9, "W9"},
      {"LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=\n", 9, "LEVEL2:INTRCPT1="},
      {"LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=W1+W1\n", 100, "W1 appears twice in the level-2 equation of INTRCPT1\n"},
      {"GAMMA1:1,0\n", 100, "Gammas must be specified after complete model\n"},
      {"LVR:o,p\n", 100, "lvr must be specified after complete model!\n"},
      {"LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLVR:o,p\n", 100, "lvr must be specified after r_e_model!\n"},
      {"ZFILE:nosuch.z\n", 9, "nosuch.z"},
  };
  for (const auto& c : cases) {
    const nkunit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.text << r.out;
    // Code 8 names the line in the exit text; the other refusals print their reason.
    EXPECT_NE((r.text + "|" + r.out).find(c.fatal), std::string::npos) << c.text << r.out;
    // The search above would also accept a longer text; for code 8 the exit text must match
    // exactly.
    if (c.code == 8) {
      EXPECT_EQ(r.text, c.fatal) << c.text;
    }
  }
}

TEST_F(NkTest, CoefficientsThatCannotBeRandomAreFixedWithANote) {
  // None of these models has INTRCPT1, so coefficient 0 is the single predictor. Group-mean
  // centering makes TIME differ between persons: person 1 has mean 0.5 and gets -0.5 at the first
  // occasion, while person 2, measured once, has mean 0 and gets 0.
  const struct {
    const char* text;
    int fixed;
    const char* note;
  } cases[] = {
      {"LEVEL1:Y=TIME,1\nLEVEL2:TIME=INTRCPT2+RANDOM\n", 1,
       "\nTIME has been fixed because group-mean centering implies heterogeneity.\n"},
      {"LEVEL1:Y=X\nLEVEL2:X=INTRCPT2+RANDOM\n", 1, "\nX has been fixed because the variable is not homogeneous.\n"},
      {"LEVEL1:Y=TIME,2\nLEVEL2:TIME=INTRCPT2+RANDOM\n", 0, ""},
      {"LEVEL1:Y=TIME\nLEVEL2:TIME=INTRCPT2\n", 1, ""},
      // No LEVEL2: line at all: no level-2 terms, and fixed.
      {"LEVEL1:Y=TIME\n", 1, ""},
  };
  for (const auto& c : cases) {
    const nkunit::Result r = readtext(c.text);
    ASSERT_EQ(r.code, -1) << c.text << r.out;
    EXPECT_EQ(mspec.nointercept1, 1) << c.text;
    EXPECT_EQ(mspec.fixedcoef[0], c.fixed) << c.text;
    EXPECT_NE(r.out.find(c.note), std::string::npos) << c.text << r.out;
  }
  // A bad level-1 option is reported; the variable stays in the model uncentred.
  const nkunit::Result r = readtext("LEVEL1:Y=TIME,7\nLEVEL2:TIME=INTRCPT2\n");
  ASSERT_EQ(r.code, -1);
  EXPECT_NE(r.out.find("Problem at this point: TIME,7\ninvalid option on level-1 variable, 7\n"), std::string::npos) << r.out;
  // Slot 4 is TIME: selected, with its centering left at 0 after the bad option.
  EXPECT_EQ(mspec.l1select[4], 1);
  EXPECT_EQ(mspec.l1center[4], 0);
  EXPECT_EQ(mspec.ncoef, 1);
}

TEST_F(NkTest, LvrRolesPerOccasionOrCoefficient) {
  // The roles are o = 1, p = 2 and i = 0. UNRESTRICTED takes one entry for each of the two
  // occasions, HOMOL1VAR one for each of the three coefficients. A missing entry at the end counts
  // as 0, and a list without o or p is stored empty.
  const struct {
    const char* tail;
    std::vector<int> roles;
    int code;
  } cases[] = {
      {"R_E_MODEL:UNRESTRICTED\nLVR:o,p\n", {1, 2}, -1},
      {"R_E_MODEL:UNRESTRICTED\nLVR:p\n", {2, 0}, -1},
      // Only ignored entries: no regression.
      {"R_E_MODEL:UNRESTRICTED\nLVR:i,i\n", {}, -1},
      {"R_E_MODEL:HOMOL1VAR\nLVR:i,o,p\n", {0, 1, 2}, -1},
      {"R_E_MODEL:UNRESTRICTED\nLVR:o,x\n", {}, 8},
      {"R_E_MODEL:UNRESTRICTED\nLVR:N\n", {}, -1},
  };
  for (const auto& c : cases) {
    // The model goes first because LVR is refused before a complete model and before R_E_MODEL.
    const nkunit::Result r = readtext(std::string(kModel) + c.tail);
    EXPECT_EQ(r.code, c.code) << c.tail << r.out;
    if (c.code == -1) {
      EXPECT_EQ(mspec.lvrroles, c.roles) << c.tail;
      EXPECT_EQ(mspec.lvrgiven, c.roles.empty() ? 0 : 1) << c.tail;
      // The line is counted even when it leads to no regression, as with LVR:N.
      EXPECT_EQ(mspec.kc.lvr, 1) << c.tail;
    }
  }
  // The exit text is the entry that was not understood, not the whole line.
  EXPECT_EQ(readtext(std::string(kModel) + "R_E_MODEL:UNRESTRICTED\nLVR:o,x\n").text, "x");
}

// The lines come in the order 2, 1, 2, 30, 1, but the rows are stored with those of hypothesis 1
// first and, within a hypothesis, in the order given.
TEST_F(NkTest, ContrastRowsAreKeptByHypothesis) {
  const nkunit::Result r =
      readtext(std::string(kModel) + "GAMMA2:0,1\nGAMMA1:1,0,0,0,0,-1\nGAMMA2:0,0,1\nGAMMA30:1\nGAMMA1:0,1,-1,9,9,9,9,9\n");
  ASSERT_EQ(r.code, -1) << r.out;
  const ContrastMatrix& c = mspec.contrasts;
  // A row has one number per fixed effect, 3 + 1 + 2 = 6. Shorter rows are filled with zeros and
  // the one with eight numbers is cut to six.
  EXPECT_EQ(c.F, 6);
  EXPECT_EQ(c.rowcount[0], 2);
  EXPECT_EQ(c.rowcount[1], 2);
  ASSERT_EQ(c.rows.size(), 4u);
  EXPECT_EQ(c.rows[0], (std::vector<double>{1, 0, 0, 0, 0, -1}));
  EXPECT_EQ(c.rows[1], (std::vector<double>{0, 1, -1, 9, 9, 9}));
  EXPECT_EQ(c.rows[2], (std::vector<double>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(c.rows[3], (std::vector<double>{0, 0, 1, 0, 0, 0}));
  // All five GAMMA lines are counted, though GAMMA30 stores no row.
  EXPECT_EQ(mspec.kc.contrasts, 5);
}

TEST_F(NkTest, OccasionDesignFile) {
  // Two columns over two occasions; X (slot 5) is not among the first two variables.
  nkunit::writefile("z.dat", "2\n1 0\n1   1.5  \n");
  nkunit::Result r = readtext("ZFILE:z.dat\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(mspec.zcols, 2);
  // The first line of the file is the number of columns, then comes one line per occasion. The
  // matrix is stored column by column: rows (1, 0) and (1, 1.5) become 1, 1, 0, 1.5.
  EXPECT_EQ(mspec.zmatrix, (std::vector<double>{1, 1, 0, 1.5}));
  EXPECT_EQ(mdm.occflags[1], 1);  // Y, now among the first two
  EXPECT_EQ(mspec.zfilename, "z.dat");
  // A line with fewer numbers gets zeros.
  nkunit::writefile("z.dat", "2\n1\n1 2\n");
  ASSERT_EQ(readtext("ZFILE:z.dat\n").code, -1);
  // The short first row is read as (1, 0), so the second column is 0, 2.
  EXPECT_EQ(mspec.zmatrix, (std::vector<double>{1, 1, 0, 2}));
  // Too few lines, a count out of range, a value that is no number, a line without end: the run
  // ends with the data-format code rather than fit a model without its design.
  for (const std::string& bad : {std::string("1\n1\n"), std::string("0\n1\n1\n"), std::string("9\n1\n1\n"),
                                std::string("1\nnan\n1\n"), std::string(), std::string(5000, '\0')}) {
    nkunit::writefile("z.dat", bad);
    // NUMIT follows so that a reader that merely skipped the bad design would reach the end and
    // return -1 instead of 7.
    r = readtext("ZFILE:z.dat\nNUMIT:20\n");
    EXPECT_EQ(r.code, 7) << bad;
    EXPECT_NE(r.out.find("Incorrect format for z.dat"), std::string::npos) << bad;
    EXPECT_EQ(r.text, "z.dat") << bad;
    // The name is not recorded when the file is refused.
    EXPECT_EQ(mspec.zfilename, "") << bad;
  }
  std::remove("z.dat");
}

// Values that are not what their keyword takes: no number read as 0 and no junk dropped.
TEST_F(NkTest, BadNumbersAreRefused) {
  // The GAMMA1 rows need the model in front, since without it the line would be refused with 100
  // for coming too early. The rows with code 8 expect no particular output.
  const struct {
    std::string text;
    int code;
    const char* out;
  } cases[] = {
      {"STOPVAL:abc\n", 100, "STOPVAL: must be a number of 0 or more!\n"},
      {"STOPVAL:-0.1\n", 100, "STOPVAL: must be a number of 0 or more!\n"},
      {"NUMIT:1e308\n", 100, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!\n"},
      {"NUMIT:5,X\n", 100, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!\n"},
      {"NUMIT:abc\n", 100, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"abc\"!\n"},
      {"DEVIANCE:1.5.5\n", 8, ""},
      {"ACCEL:nan\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"nan\"!\n"},
      {"ACCEL:-1\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"-1\"!\n"},
      {std::string(kModel) + "GAMMA1:nan\n", 8, ""},
      {std::string(kModel) + "GAMMA1:1,abc\n", 8, ""},
  };
  for (const auto& c : cases) {
    const nkunit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.text << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.text << r.out;
  }
}

}  // namespace
