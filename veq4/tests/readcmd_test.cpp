// VEQ4's command-file reader and writer: the term tables a model fills, the faults that end the
// run, and the round trip through newcmd.veq.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "veq4/cmdfile/readcmd.h"
#include "veq4/cmdfile/writecmd.h"
#include "veq4/driver/analysis.h"
#include "veq4/model/runstate.h"
#include "veq4/tests/veq4fixture.h"
#include "tests/support/cmdorder.h"

namespace {

using namespace veq4;
using v4test::readcmd;
using v4test::setheader;

// The smallest complete model, one equation per level and one fixed effect. Tests append GAMMA
// lines to it, since hypotheses are accepted only after a complete model, and each then takes a
// single coefficient.
const std::string kInterceptOnly =
    "LEVEL1:Y=INTRCPT1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4+RANDOM\n";

// Equations are listed depth first: a LEVEL2 line is followed by a LEVEL3 line for each of its
// terms, and each of those by its LEVEL4 lines. Without INTRCPT1 the first LEVEL2 line belongs to
// X1, whose terms INTRCPT2 and Z1 each open a LEVEL3 line before X3 gets its turn.
const std::string kNoIntercept =
    "LEVEL1:Y=X1,G+X3+RANDOM\n"
    "LEVEL2:X1=INTRCPT2+Z1,3+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL3:Z1=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X3=INTRCPT2\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n";

// Random effects at every level, predictors at every level, centring codes 2-5.
const std::string kFull =
    "LEVEL1:Y=INTRCPT1+X1,2+X2,3+X3,4+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+Z1,4+Z2,G+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+W1,4+W2,G+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4+V1,G+RANDOM\n"
    "LEVEL4:W1=INTRCPT4\n"
    "LEVEL4:W2=INTRCPT4+V2\n"
    "LEVEL3:Z1=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL3:Z2=INTRCPT3+RANDOM\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X1=INTRCPT2+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X2=INTRCPT2\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X3=INTRCPT2\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4(FIXED)\n";

// Random equations without their intercepts: the fixed table holds placeholders for the links.
const std::string kPlaceholders =
    "LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+Z1+RANDOM\n"
    "LEVEL3:INTRCPT2=W1+RANDOM\n"
    "LEVEL4:W1=V1+RANDOM\n"
    "LEVEL3:Z1=INTRCPT3\n"
    "LEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X1=RANDOM\n";

// Meant to follow a complete model, because of the GAMMA lines. Hypothesis 2 comes before 1, and 1
// has two rows, so both the sorting and the grouping of rows are exercised. 0.123456789 has more
// digits than four decimals hold, 1e-9 would vanish in six, and RESFIL2 has an empty middle list.
const std::string kSettings =
    "GAMMA2:0,1\n"
    "GAMMA1:1,0,0.123456789\n"
    "GAMMA1:0,0,1\n"
    "RESFIL1:Y/X1/Z2/W1/V2\n"
    "RESFIL2:Y/Z1//V1\n"
    "RESFIL3:N\n"
    "RESFIL4:Y/V2\n"
    "RESFIL4NAME:four.dta\n"
    "RESFILTYPE:STATA\n"
    "FIXSIGMA2:1e-9\n"
    "NUMIT:50,N\n"
    "STOPVAL:1e-12\n"
    "TITLE:four levels\n"
    "OUTPUT:out.txt\n"
    "DEVIANCE:1234.5678912\n"
    "DF:7\n"
    "ACCEL:7\n"
    "LEVEL1DELETION:X2,X3\n"
    "DIAGONALIZETAUBETA:Y\n"
    "FIXTAUGAMMA:1\n"
    "STARTVALS:sv.dat/writeonly\n"
    "GRAPHGAMMAS:g.geq\n";

// The settings a round trip must keep, as text.
std::string dumpsettings() {
  std::ostringstream s;
  // Seventeen significant digits tell any two different doubles apart, so equal texts mean equal
  // values and a digit lost in the written file shows up as a difference.
  s.precision(17);
  const RunOptions& o = settings;
  s << o.accel << " " << o.numit << " " << o.itpolicy << " " << o.macroit << " " << o.stopval << " " << o.stopmacro << " "
    << o.fixtau[0] << o.fixtau[1] << o.fixtau[2] << " " << o.fixsigma2 << " " << o.deviance << " " << o.devdf << " "
    << o.title << "|" << o.fulloutput << " " << o.outname << " " << o.diag[0] << o.diag[1] << o.diag[2] << " " << o.nltype
    << " " << o.startvals << " " << o.graphname << " " << o.resfiltype << "\n";
  for (int f = 0; f < 4; ++f) s << o.resfil[f] << ":" << o.resfilname[f] << " ";
  for (int h = 0; h < kMaxHypotheses; ++h) s << o.hyprows[h];
  for (const auto& r : o.contrasts) {
    s << "\n";
    for (double x : r) s << x << ",";
  }
  // The deletion marks belong to the model, not to the settings, but the model dump does not print
  // them, so they are added here to be compared as well.
  s << "\ndeletion=";
  for (int d : model.deletion) s << d;
  return s.str() + "\n";
}

TEST(Veq4CmdFile, RoundTripKeepsModelAndSettings) {
  EXPECT_EQ(veqtest::cmdtablefault(veq::ProgramId::veq4), "");
  struct Case {
    const char* what;
    std::string text;
    int deletenow;
    bool pql;
  };
  const Case cases[] = {
      {"intercept only", kInterceptOnly, 1, false},
      {"no level-1 intercept", kNoIntercept, 1, false},
      {"random effects at each level, centring", kFull, 1, false},
      {"placeholders", kPlaceholders, 1, false},
      {"settings, hypotheses out of order, residual files", kFull + kSettings, 0, false},
      {"penalized quasi-likelihood", kPlaceholders + "MACROIT:20,Y\nMICROIT:30\nNONLIN:POISSON\nSTOPMACRO:1e-8\n", 1, true},
  };
  for (const Case& c : cases) {
    setheader();
    // Set after setheader and before reading, and again in the same way for the second reading, so
    // that both start from the same conditions. The only case with 0 is the one whose text has a
    // LEVEL1DELETION line.
    mdm.deletenow = c.deletenow;
    v4test::ReadResult r = readcmd(c.text);
    ASSERT_EQ(r.code, -1) << c.what << r.out;
    // The flags are derived from the settings just read, so this has to follow readcmd; a NONLIN
    // line is what makes pqlrun non-zero in the last case.
    setrunflags();
    EXPECT_EQ(runflags.pqlrun != 0, c.pql) << c.what;
    // Model and settings are globals that the second reading overwrites, so the first result has
    // to be kept as text before that.
    const std::string model1 = v4test::dumpmodel(), settings1 = dumpsettings();
    // The writer puts this name into the comment line at the top of the command file.
    runfiles.datasource = "four.mdm";
    writecmdfile("newcmd.veq");
    // The keyword table says which lines a rerun file has and in what order.
    EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::veq4, v4test::slurp("newcmd.veq")), "") << c.what;
    setheader();
    mdm.deletenow = c.deletenow;
    r = readcmd(v4test::slurp("newcmd.veq"), "newcmd.veq");
    ASSERT_EQ(r.code, -1) << c.what << r.out << v4test::slurp("newcmd.veq");
    EXPECT_EQ(v4test::dumpmodel(), model1) << c.what << "\n" << v4test::slurp("newcmd.veq");
    EXPECT_EQ(dumpsettings(), settings1) << c.what << "\n" << v4test::slurp("newcmd.veq");
  }
}

TEST(Veq4CmdFile, WrittenFileReadsAsTheParserExpects) {
  setheader();
  // The model has two fixed effects, hence two coefficients per row. Hypothesis 5 is given before
  // 1, and the file must list 1 first while keeping both numbers.
  ASSERT_EQ(readcmd(kPlaceholders + "GAMMA5:1,0\nGAMMA1:0,1\n").code, -1);
  runfiles.datasource = "four.mdm";
  writecmdfile("newcmd.veq");
  // The whole text is compared, so defaults are checked too: keywords the input never named, such
  // as STOPVAL, ACCEL and the FIXTAU lines, are written out. Levels 2 to 4 are written in lower
  // case, which the reader accepts as well.
  EXPECT_EQ(v4test::slurp("newcmd.veq"),
            "#This command file was run with four.mdm\n"
            "STOPVAL:0.0000010000\n"
            "NONLIN:n\n"
            "LEVEL1:Y=INTRCPT1+X1+RANDOM\n"
            "level2:INTRCPT1=INTRCPT2+Z1+RANDOM\n"
            "level3:INTRCPT2=W1+RANDOM\n"
            "level4:W1=V1+RANDOM\n"
            "level3:Z1=INTRCPT3\n"
            "level4:INTRCPT3=INTRCPT4\n"
            "level2:X1=RANDOM\n"
            "FIXTAUPI:3\nFIXTAUBETA:3\nFIXTAUGAMMA:3\n"
            "GAMMA1:0.0000,1.0000\n"
            "GAMMA5:1.0000,0.0000\n"
            "FULLOUTPUT:Y\n"
            "TITLE:\n"
            "ACCEL:5\n"
            "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\nRESFIL4:N\n");
}

TEST(Veq4CmdFile, SmallValuesSurviveTheRoundTrip) {
  // The given format is kept when its text reads back as the same double; otherwise 17 significant
  // digits are used. 1.5 and 0.25 survive their formats, but 4e-7 would become 0.000000 and 1/3
  // would become 0.3333.
  EXPECT_EQ(realtext("%lf", 1.5), "1.500000");
  EXPECT_EQ(realtext("%lf", 4e-7), "3.9999999999999998e-07");
  EXPECT_EQ(realtext("%.4lf", 0.25), "0.2500");
  EXPECT_EQ(realtext("%.4lf", 1.0 / 3.0), "0.33333333333333331");
  // Sigma squared fixed below what six decimals show must not come back as estimated (0).
  setheader();
  ASSERT_EQ(readcmd(kInterceptOnly + "FIXSIGMA2:4e-7\n").code, -1);
  writecmdfile("newcmd.veq");
  setheader();
  ASSERT_EQ(readcmd(v4test::slurp("newcmd.veq")).code, -1);
  EXPECT_EQ(settings.fixsigma2, 4e-7);
}

TEST(Veq4CmdFile, TermTablesOfAModelWithPlaceholders) {
  setheader();
  ASSERT_EQ(readcmd(kPlaceholders).code, -1);
  // The digits of vars are the variable indexes at levels 1 to 4, with 0 for the intercept. F2
  // (0011) is W1 with V1, and F3 (0100) is Z1. F0, F1 and F4 have nf=0: they are placeholders that
  // the random rows L30, L40 and L21 reach through their last link.
  EXPECT_EQ(v4test::dumpmodel(),
            "F0: fixed=0 nf=0 vars=0000 links=0,0,-1,-1 origin=1\n"
            "F1: fixed=0 nf=0 vars=0010 links=-1,-1,0,-1 origin=1\n"
            "F2: fixed=0 nf=4 vars=0011 links=0,0,0,-1 origin=4\n"
            "F3: fixed=0 nf=4 vars=0100 links=0,1,1,-1 origin=2\n"
            "F4: fixed=0 nf=0 vars=2000 links=1,-1,-1,-1 origin=1\n"
            "L20: fixed=0 nf=1 vars=0000 links=-1,-1,-1,-1 origin=0\n"
            "L21: fixed=0 nf=1 vars=2000 links=-1,-1,-1,4 origin=0\n"
            "L30: fixed=0 nf=2 vars=0000 links=0,-1,-1,0 origin=0\n"
            "L31: fixed=1 nf=2 vars=0100 links=0,-1,-1,3 origin=0\n"
            "L40: fixed=0 nf=3 vars=0010 links=0,0,-1,1 origin=0\n"
            "L41: fixed=1 nf=3 vars=0100 links=0,1,-1,3 origin=0\n"
            "inmodel=1,-1,1,0,0, cent1=0,0,0,0,0, cent2=0,0,0, cent3=0,0,0, cent4=0,0,0, outcome=1 noint=0\n"
            "res1.1=1,2, res1.2=1, res1.3=1, res1.4=1, res2.2=1, res2.3=1, res2.4=1, res3.3=1, res3.4=1, res4.4=1, \n");
  // Placeholders must not be counted: of the five F rows only F2 and F3 are fixed effects. Of the
  // two rows at each higher level, both at level 2 are random, but only one at level 3 and one at
  // level 4, as L31 and L41 have fixed=1.
  countmodel();
  EXPECT_EQ(model.ngammas, 2);
  EXPECT_EQ(model.nrandom[0], 2);
  EXPECT_EQ(model.nrandom[1], 1);
  EXPECT_EQ(model.nrandom[2], 1);
}

TEST(Veq4CmdFile, FaultsEndTheRunWithTheirCodes) {
  struct Case {
    const char* what;
    std::string text;
    int code;
    const char* says;  // part of the console output
  };
  const std::string longline = "TITLE:" + std::string(16400, 'x') + "\n";
  // The last equation grows by 500 terms, 1500 characters, and must be refused for its number of
  // terms (code 100), not for its line length (code 8). Repeating V1 does not end the run earlier.
  std::string toobig = "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4";
  for (int i = 0; i < 500; ++i) toobig += "+V1";
  // Code 8 is for a line of the wrong form, 9 for an unknown variable, 10 for variables out of
  // order and 100 for a fault with its own message. Line numbers are padded to three places and
  // include comment lines, so NUMIT after "# c" and ACCEL is "[  3]". For unknown variables the
  // brackets can show the rest of the list from the bad name on, as in "[Q+X1]".
  const Case cases[] = {
      {"blank after the colon", "# c\nACCEL:5\nNUMIT: 5\n", 8, "[  3]"},
      {"no colon", "NUMIT5\n", 8, "[  1]"},
      {"line too long", "ACCEL:5\n" + longline, 8, "[  2]"},
      {"level-1 line without =", "LEVEL1:Y\n", 8, "[Y]"},
      {"level-2 line for another variable", "LEVEL1:Y=INTRCPT1\nLEVEL2:X1=INTRCPT2\n", 8, "[  2]"},
      {"equation of a mistyped model line", "LEVL1:Y=INTRCPT1\nlevel2:INTRCPT1=INTRCPT2\n", 8,
       "The model line that line 2 continues is missing or mistyped: level2:INTRCPT1=INTRCPT2"},
      {"level-4 equation after an unknown line", "NUMIT:5\nLEVEL:Y\nLEVEL4:INTRCPT3=INTRCPT4\n", 8,
       "The model line that line 3 continues"},
      {"level-3 line without =", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2\n", 8, "[  3]"},
      {"unknown outcome", "LEVEL1:Q=INTRCPT1\n", 9, "Batch file outvar specification invalid"},
      {"unknown level-1 predictor", "LEVEL1:Y=INTRCPT1+Q+X1\n", 9, "[Q+X1]"},
      {"unknown level-2 variable", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+Q\n", 9, "level2 specification"},
      {"unknown level-4 variable", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2=W1\nLEVEL4:W1=V1+Q+RANDOM\n", 9, "level4 specification"},
      {"level-1 variables out of order", "LEVEL1:Y=INTRCPT1+X2+X1\n", 10, ""},
      {"level-1 option", "LEVEL1:Y=INTRCPT1+X1,5\n", 100, "invalid option on level-1 variable, 5"},
      {"counts/exposure", "NONLIN:POISSON,X1\n", 100, "counts/exposure"},
      {"non-linear kind", "NONLIN:ORDINAL\n", 100, "Incorrect non-linear type: ORDINAL"},
      {"no iterations", "NUMIT:0\n", 100, "numit must be greater than 0!"},
      {"no micro iterations", "MICROIT:0\n", 100, "microit must be greater than 0!"},
      {"package", "RESFILTYPE:EXCEL\n", 100, "Invalid resfiltype."},
      {"hypothesis before the model", "LEVEL1:Y=INTRCPT1\nGAMMA:n\n", 100, "Gammas must be specified after complete model"},
      {"deletion of an unknown variable", "LEVEL1DELETION:X1,Q\n", 9, "level1deletion"},
      {"weight of an unknown variable", "LEVEL3WEIGHT:Q\n", 9, "wgtvar3"},
      {"residual file variable", "RESFIL2:Y/Z1,Q,Z2/W1\n", 9, "[Q,Z2]"},
      {"too many fixed effects", toobig + "\n", 100, "[Model is too big for the program!]"},
  };
  for (const Case& c : cases) {
    setheader();
    const v4test::ReadResult r = readcmd(c.text);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    // An empty string is found in any output, so the case with code 10 checks its code alone.
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
  }
}

TEST(Veq4CmdFile, SettingsAndTheirDefaults) {
  setheader();
  // An empty command file is accepted and leaves each setting at its default.
  ASSERT_EQ(readcmd("").code, -1);
  EXPECT_EQ(settings.accel, 5);
  EXPECT_EQ(settings.itpolicy, 2);
  EXPECT_EQ(settings.stopval, 1e-6);
  EXPECT_EQ(settings.resfilname[0], "resfil1.sav");
  setheader();
  const v4test::ReadResult r = readcmd(
      "NUMIT:100,N\nACCEL:2\nDOFISHER:N\nRESFILTYPE:FREEFORMAT\nSTARTVALS:sv.dat/writeonly\nDEVIANCE:10\n"
      "TITLE:" + std::string(70, 't') + "\nLEVEL2:INTRCPT1=INTRCPT2\n");
  // A level-2 line outside a model is no keyword of the top level.
  EXPECT_NE(r.out.find("Unrecognized control word, ignored: LEVEL2:INTRCPT1=INTRCPT2"), std::string::npos);
  EXPECT_NE(r.out.find(" Deviance and df must be specified together"), std::string::npos);
  EXPECT_EQ(settings.numit, 100);
  // The ,N after the count sets the policy to 0, in place of the default 2 checked above.
  EXPECT_EQ(settings.itpolicy, 0);
  EXPECT_EQ(settings.accel, 3);  // at least 3 without Fisher scoring
  // No name was given for the fourth file: the default name takes its extension from the file
  // type, .dat for free format in place of .sav.
  EXPECT_EQ(settings.resfilname[3], "resfil4.dat");
  // The part after the slash is an option and must not stay in the file name.
  EXPECT_EQ(settings.startvals, "sv.dat");
  // A title of 70 characters is cut to 63, not refused.
  EXPECT_EQ(settings.title.size(), 63u);
}

TEST(Veq4CmdFile, LevelOptionsThatDoNotFitAreWarnings) {
  setheader();
  const v4test::ReadResult r = readcmd(
      "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2+Z1,2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
      "LEVEL3:Z1=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4,4\n");
  // An option that does not fit is fatal at level 1 (code 100 in the fault cases) but only a
  // warning at the higher levels; the variable then stays uncentred, as cent[1][1], level 2 and
  // Z1, shows.
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.out.find("Problem at this point: Z1,2\ninvalid option on level-2 variable, 2\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("invalid option on level-4 variable, 4\n"), std::string::npos) << r.out;
  EXPECT_EQ(model.cent[1][1], 0);
}

TEST(Veq4CmdFile, OnlyASecondModelIsIgnored) {
  // With one level-1 variable in the file the model is still read.
  setheader({"Y"}, {"Z1"}, {"W1"}, {"V1"});
  // The second LEVEL1 line has no intercept. Had it been taken, nointercept would not be 0 and the
  // single fixed effect would be gone.
  ASSERT_EQ(readcmd(kInterceptOnly + "LEVEL1:Y=RANDOM\n").code, -1);
  countmodel();
  EXPECT_EQ(model.ngammas, 1);
  EXPECT_EQ(model.nrandom[0], 1);
  EXPECT_EQ(model.nointercept, 0);
  // A full model of n1 - 1 predictors is read whole; a second LEVEL1: line changes nothing.
  setheader({"Y", "X1"});
  // The second LEVEL1 line names X1 as outcome, which would make the outcome 2. The two level-2
  // rows are those of INTRCPT1 and X1 from the first model.
  ASSERT_EQ(readcmd("LEVEL1:Y=INTRCPT1+X1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL2:X1=INTRCPT2\nLEVEL1:X1=INTRCPT1\n").code, -1);
  EXPECT_EQ(model.outcome, 1);
  EXPECT_EQ(terms.l2.used(), 2);
}

TEST(Veq4CmdFile, HypothesesAreKeptInTheirOrder) {
  setheader();
  // The coefficients number the lines in the order given. Rows are stored by hypothesis, so 1 goes
  // ahead of the earlier 2, and 4 joins 2 under hypothesis 5. The line for hypothesis 25 is not
  // kept, yet the run goes on.
  ASSERT_EQ(readcmd(kInterceptOnly + "GAMMA5:2\nGAMMA1:1\nGAMMA25:3\nGAMMA5:4\n").code, -1);
  ASSERT_EQ(settings.contrasts.size(), 3u);
  EXPECT_EQ(settings.contrasts[0][0], 1.0);
  EXPECT_EQ(settings.contrasts[1][0], 2.0);
  EXPECT_EQ(settings.contrasts[2][0], 4.0);
  // hyprows is indexed by the hypothesis number less one and holds its row count; the rows of a
  // hypothesis start at the sum of the counts before it, so those of 5 start at row 1.
  EXPECT_EQ(settings.hyprows[0], 1);
  EXPECT_EQ(settings.hyprows[4], 2);
}

// Values that are not what their keyword takes: no number read as 0, no junk dropped, no nan
// read as "no". Code 8 names the line; code 100 names the keyword.
TEST(Veq4CmdFile, BadNumbersAreRefused) {
  struct Case {
    const char* what;
    std::string text;
    int code;
    const char* says;
  };
  const Case cases[] = {
      {"criterion not a number", "STOPVAL:abc\n", 100, "stopval must be a number of 0 or more!"},
      {"criterion with junk", "STOPMACRO:0.01x\n", 100, "stopmacro must be a number of 0 or more!"},
      {"count in exponent form", "NUMIT:1e308\n", 100, "numit must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!"},
      {"count with a policy of another letter", "NUMIT:5,X\n", 100,
       "numit must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!"},
      {"micro count not a number", "MICROIT:ten\n", 100, "microit must be a whole number, optionally followed by ,Y or ,N, not \"ten\"!"},
      {"macro count beyond its largest", "MACROIT:99999999999,Y\n", 100, "macroit must be at most 100000000!"},
      {"fixed sigma2 nan", "ACCEL:5\nFIXSIGMA2:nan\n", 8, "[  2]"},
      {"fixed sigma2 not a number", "FIXSIGMA2:abc\n", 8, "[  1]"},
      {"fixed sigma2 beyond a double", "FIXSIGMA2:1e999\n", 8, "[  1]"},
      {"fixed sigma2 negative", "FIXSIGMA2:-1\n", 100, "FIXSIGMA2: must be a number from 0 to 1e+100!"},
      {"deviance with junk", "DEVIANCE:12.5e\n", 8, "[  1]"},
      {"acceleration interval nan", "ACCEL:nan\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"nan\"!"},
      {"acceleration interval negative", "ACCEL:-1\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"-1\"!"},
      {"acceleration interval beyond a double", "ACCEL:1e999\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"1e999\"!"},
      {"contrast nan", kInterceptOnly + "GAMMA1:nan\n", 8, "[  5]"},
      {"contrast not a number", kInterceptOnly + "GAMMA1:1x\n", 8, "[  5]"},
  };
  for (const Case& c : cases) {
    setheader();
    const v4test::ReadResult r = readcmd(c.text);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << c.what << "\n" << r.out;
  }
  // A word beginning with N still says "not fixed" and "no contrast".
  setheader();
  // nan also begins with n, so the first letter alone cannot decide: these two words must pass
  // while FIXSIGMA2:nan and GAMMA1:nan above are refused.
  ASSERT_EQ(readcmd(kInterceptOnly + "FIXSIGMA2:No\nGAMMA1:n\n").code, -1);
  EXPECT_EQ(settings.fixsigma2, 0.0);
  EXPECT_TRUE(settings.contrasts.empty());
}

}  // namespace
