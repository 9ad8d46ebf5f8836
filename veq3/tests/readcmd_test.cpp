// The command-file reader: keywords, model lines, refusals and the checks at the end of the file.
#include <gtest/gtest.h>

#include <string>

#include "cmdtestutil.h"
#include "veq3/cmdfile/readcmd.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/runstate.h"

namespace {

using cmdtest::readtext;
using namespace veq3;

class Veq3ReadCmd : public cmdtest::CmdTest {};

// Each LEVEL2: line is followed by the LEVEL3: lines of its own coefficients. The suffixes ,1 and
// ,2 set the centring of a variable, and the names after a slash are candidates that are not in
// the model. X2 gets no LEVEL2: line on purpose, to show what such a coefficient defaults to.
const std::string kModel =
    "LEVEL1:Y=INTRCPT1+X1,1+X2+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+Z1,2+RANDOM/Z2\n"
    "LEVEL3:INTRCPT2=INTRCPT3+V1,2+RANDOM/V2,WT3\n"
    "LEVEL3:Z1=INTRCPT3\n"
    "# a comment between level lines\n"
    "LEVEL2:X1=INTRCPT2\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\n";

// Positions in these arrays follow the header, with the intercept at 0: Y is 1, X1 is 2 and X2 is
// 3 at level 1; Z1 is 1 and Z2 is 2 at level 2; V1, V2 and WT3 are 1, 2 and 3 at level 3.
TEST_F(Veq3ReadCmd, ModelLinesFillTheIndexArrays) {
  auto r = readtext("NUMIT:50,N\n" + kModel);
  // readtext gives -1 when the reader came to the end without a fatal exit. The assertion stops
  // the test otherwise, as the arrays would be half filled.
  ASSERT_EQ(r.code, -1) << r.out;
  const ModelIndexArrays& m = model;
  EXPECT_EQ(m.outcome, 1);
  EXPECT_EQ(m.l1sel[0], 1);
  // The outcome is marked -1 in the same array that marks the predictors with 1, so code that
  // looks for predictors must test for 1 and not for nonzero.
  EXPECT_EQ(m.l1sel[1], -1);
  EXPECT_EQ(m.l1sel[2], 1);
  EXPECT_EQ(m.l1sel[3], 1);
  EXPECT_EQ(m.l1cent[2], 1);
  EXPECT_EQ(m.ncoef1, 3);
  EXPECT_EQ(m.ncoef2, 3);  // INTRCPT2 and Z1 of the intercept, INTRCPT2 of X1
  // INTRCPT3 and V1 for the intercept's INTRCPT2, then one INTRCPT3 each for Z1 and for the
  // INTRCPT2 of X1: 2 + 1 + 1 = 4.
  EXPECT_EQ(m.ngamma, 4);
  // The arguments are the equation set, the level-1 coefficient within the set and the slot in its
  // list. The slots hold header positions, and the first slot after the last predictor holds
  // kUnused.
  EXPECT_EQ(model.pred2(0, 0, 0), 0);
  EXPECT_EQ(model.pred2(0, 0, 1), 1);
  EXPECT_EQ(model.pred2(0, 0, 2), kUnused);
  EXPECT_EQ(model.cand2(0, 0, 0), 2);
  EXPECT_EQ(model.pred3(0, 0, 1), 1);
  EXPECT_EQ(model.cand3(0, 0, 1), 3);
  EXPECT_EQ(m.l2cent[1], 2);
  EXPECT_EQ(m.l3cent[1], 2);
  // Intercept random; X1 fixed (no RANDOM on its LEVEL2: line); X2 has no LEVEL2: line: random.
  EXPECT_EQ(model.fixed1(0, 0), 0);
  EXPECT_EQ(model.fixed1(0, 1), 1);
  EXPECT_EQ(model.fixed1(0, 2), 0);
  // The level-2 coefficients are numbered through the whole set: 0 and 1 are INTRCPT2 and Z1 of
  // the intercept, 2 is the INTRCPT2 of X1. Only the LEVEL3: line of Z1 lacks RANDOM, so only
  // entry 1 is fixed.
  EXPECT_EQ(model.fixed2(0, 0), 0);
  EXPECT_EQ(model.fixed2(0, 1), 1);
  EXPECT_EQ(model.fixed2(0, 2), 0);
  EXPECT_EQ(m.nfixed1, 1);
  EXPECT_EQ(m.nfixed2, 1);
  // Residual files carry the model's own predictors.
  EXPECT_EQ(m.res1l2mark[1], 1);
  // Z1 is entry 1 in the level-2 marks of residual file 1 but entry 0 in those of file 2, which
  // have no place for the intercept. The mark itself is the position with the intercept counted, 1
  // in both.
  EXPECT_EQ(m.res2l2mark[0], 1);
  EXPECT_EQ(m.res3l3mark[0], 1);
  EXPECT_EQ(m.l1resmark[1], 1);
  EXPECT_EQ(m.l1resmark[3], 3);
  EXPECT_EQ(settings.numit, 50);
  EXPECT_EQ(settings.itpolicy, 0);
  // The NUMIT line and the seven lines of kModel, the comment line among them.
  EXPECT_EQ(settings.linecount, 8);
  // These three hold the number of lines read for the level, not just a yes or no.
  EXPECT_EQ(seen.seenlevel1, 1);
  EXPECT_EQ(seen.seenlevel2, 2);
  EXPECT_EQ(seen.seenlevel3, 3);
  EXPECT_EQ(seen.seenl2cand, 1);
  EXPECT_EQ(seen.seenl3cand, 1);
}

// One long file covers many keywords at once, so a value that spills into another setting shows up
// too. It also mixes forms the reader must accept: lower-case keywords, a carriage return before
// the line end, and STOPMACRX, which still sets stopmacro.
TEST_F(Veq3ReadCmd, KeywordValues) {
  auto r = readtext(
      "stopmicro:0.001\r\n"
      "STOPMACRX:0.5\n"
      "ACCEL:7\n"
      "TAYLOR:4\n"
      "PRINTVARIANCE-COVARIANCE:A\n"
      "GRAPHGAMMAS:g.geq\n"
      "MACROIT:20,Y\n"
      "MICROIT:30,N\n"
      "NONLIN:BINOMIAL,TRIALS\n"
      "LEVEL1DELETION:X2,W1\n"
      "POPAVIT:3\n"
      "LAPLACE:n,40\n"
      "AGQDERIVLEVEL:1\n"
      "FIXSIGMA2:N\n"
      "STARTVALS:sv.txt/writeonly\n"
      "DEVIANCE:1234.5\n"
      "DF:6\n"
      "HYPOTH:n\n"
      "DOFISHER:n\n"
      "TITLE:A title that runs on for more than sixty-three characters, so it is cut here\n"
      "OUTPUT:out.html\n"
      "FULLOUTPUT:n\n"
      "DIAGONALIZETAUPI:Y\n"
      "DIAGONALIZETAUBETA:y\n"
      "LEVEL1WEIGHT:W1\n"
      "LEVEL2WEIGHT:WT2\n"
      "LEVEL3WEIGHT:NONE\n"
      "FIXTAU2:1\n"
      "FIXTAU3:4\n"
      "RESFILTYPE:stata\n"
      "RESFIL2NAME:two.dta\n"
      "DEBUG:2\n"
      "LEVEL1:Y=INTRCPT1+X1\n");
  ASSERT_EQ(r.code, -1) << r.out;
  const RunSettings& s = settings;
  EXPECT_DOUBLE_EQ(s.stopmicro, 0.001);
  EXPECT_DOUBLE_EQ(s.stopmacro, 0.5);
  EXPECT_EQ(s.accel, 7);
  EXPECT_EQ(s.taylor, 4);
  EXPECT_EQ(s.printvcv, 2);
  EXPECT_EQ(s.graphname, "g.geq");
  EXPECT_EQ(s.macroit, 20);
  // The 1 comes from the Y of MACROIT:20,Y; the later N of MICROIT leaves it alone.
  EXPECT_EQ(s.itpolicy, 1);  // MICROIT: does not read its suffix
  EXPECT_EQ(s.numit, 30);
  EXPECT_EQ(s.nltype, 1);
  // TRIALS is position 4 with the intercept counted. Naming it as the count variable also marks it
  // for the level-1 residual file, although no model line uses it.
  EXPECT_EQ(s.countvar, 4);
  EXPECT_EQ(s.hascountvar, 1);
  EXPECT_EQ(model.l1resmark[4], 4);
  // The deletion marks have no place for the intercept, so X2 is entry 2 here but position 3
  // elsewhere, and W1 is entry 4 here but 5 as the level-1 weight below. Mixing the two countings
  // would pick the neighbouring variable.
  EXPECT_EQ(model.l1delete[2], 2);
  EXPECT_EQ(model.l1delete[4], 2);
  EXPECT_EQ(s.popavit, 3);
  EXPECT_EQ(s.uselaplace, 0);
  EXPECT_EQ(s.agqderivlevel, 1);
  EXPECT_EQ(s.startvalsname, "sv.txt");
  EXPECT_DOUBLE_EQ(s.deviance, 1234.5);
  EXPECT_EQ(s.devdf, 6);
  // The flag records that the line was given, even though its value was n.
  EXPECT_EQ(seen.seenhypoth, 1);
  EXPECT_EQ(s.fishertype, 0);
  EXPECT_EQ(s.title.size(), 63u);
  EXPECT_EQ(s.outname, "out.html");
  EXPECT_EQ(s.fulloutput, 0);
  EXPECT_EQ(s.diagtaupi, 1);
  EXPECT_EQ(s.diagtaubeta, 1);
  EXPECT_EQ(s.l1weight, 5);
  EXPECT_EQ(s.l2weight, 3);
  EXPECT_EQ(s.l3weight, 0);
  // NONE gives the same 0 as having no weight, so only this flag tells that the line was there.
  EXPECT_EQ(seen.seenl3weight, 1);
  EXPECT_EQ(s.fixtau2, 1);
  EXPECT_EQ(s.fixtau3, 4);
  // The lower-case kind is accepted, and it decides the extension of the default names. The name
  // given for file 2 replaces its default, while file 1 keeps the one made for the kind.
  EXPECT_EQ(s.resfiltype, 8);
  EXPECT_EQ(s.resfil1name, "resfil1.dta");  // default names for the kind
  EXPECT_EQ(s.resfil2name, "two.dta");
  EXPECT_EQ(s.debug, 2);
  EXPECT_DOUBLE_EQ(s.stopmicro, 0.001);  // given, so not raised to 1e-5
}

// An empty command-file name means there is nothing to read. The 9 put into accel beforehand must
// come back as 5, which shows that readcmdfile sets the defaults itself and does not rely on a
// fresh settings object. seenresfil1 ends at 1 although no line asked for the file.
TEST_F(Veq3ReadCmd, NoCommandFileKeepsEveryDefault) {
  runfiles.cmdname.clear();
  settings.accel = 9;
  readcmdfile();
  EXPECT_EQ(settings.accel, 5);
  EXPECT_EQ(settings.fishertype, 2);
  EXPECT_EQ(settings.resfiltype, 6);
  EXPECT_EQ(settings.laplaceit, 50);
  EXPECT_EQ(settings.deviance, veq::missingval);
  EXPECT_EQ(seen.seenresfil1, 1);
}

// These settings depend on which other lines were given, so they can be settled only once the
// whole file is known. Each row holds the values that must stand after that step.
TEST_F(Veq3ReadCmd, EndOfFileAdjustments) {
  struct Case {
    const char* name;
    const char* text;
    double stopmicro, fixsigma2;
    int accel, fishertype, agqpoints, resfil1;
  };
  // A nonlinear run without its own STOPMICRO goes from 1e-6 to 1e-5, unless AGQ stays in force.
  // In the ordinal row the AGQ line is given but ends with 0 points, so stopmicro is 1e-5 there,
  // while sigma2 is still fixed at 1. HETIT with ACCEL:1 ends at accel 3 and no Fisher steps.
  const Case cases[] = {
      {"nonlinear default stopmicro", "MACROIT:5\nMICROIT:9\nNONLIN:POISSON\n", 1e-5, 0, 5, 2, 0, 0},
      {"agq keeps stopmicro, fixes sigma2", "MACROIT:5\nMICROIT:9\nNONLIN:BERNOULLI\nAGQ:Y,10,7\n", 1e-6, 1, 5, 2, 7, 0},
      {"laplace fixes sigma2", "MACROIT:5\nMICROIT:9\nNONLIN:BERNOULLI\nLAPLACE:Y,20\n", 1e-5, 1, 5, 2, 0, 0},
      {"hetit turns fisher off", "HETIT:5\nACCEL:1\n", 1e-6, 0, 3, 0, 0, 0},
      {"accel 0 becomes 5", "ACCEL:0\n", 1e-6, 0, 5, 2, 0, 0},
      {"precision fixes sigma2", "VARIANCEKNOWN:W1\n", 1e-6, 1, 5, 2, 0, 0},
      {"agq dropped for categories", "NONLIN:ORDINAL,3\nMACROIT:5\nMICROIT:5\nAGQ:Y,3,3\nLEVEL1:Y=INTRCPT1+THOLD2\n",
       1e-5, 1, 5, 2, 0, 0},
      {"graph in a category run asks resfil1", "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\nGRAPHGAMMAS:g\n", 1e-5,
       0, 5, 2, 0, 1},
  };
  for (const Case& c : cases) {
    // The fixture prepares the header once per test, not once per row. An ordinal row adds
    // threshold names to the level-1 names, so each row starts from a new header.
    cmdtest::setheader();
    auto r = readtext(c.text);
    ASSERT_EQ(r.code, -1) << c.name << r.out;
    EXPECT_DOUBLE_EQ(settings.stopmicro, c.stopmicro) << c.name;
    EXPECT_DOUBLE_EQ(settings.fixsigma2, c.fixsigma2) << c.name;
    EXPECT_EQ(settings.accel, c.accel) << c.name;
    EXPECT_EQ(settings.fishertype, c.fishertype) << c.name;
    EXPECT_EQ(settings.agqpoints, c.agqpoints) << c.name;
    EXPECT_EQ(settings.resfil1, c.resfil1) << c.name;
  }
}

struct Refusal {
  // Also becomes the last part of the test's name, so it must be unique among the rows and made of
  // letters, digits or underscores.
  const char* name;
  // A string object and not a pointer, because rows build it as kFull plus more lines, and a
  // pointer into that temporary would dangle.
  std::string text;
  int code;
  const char* message;  // console output must hold it
};

// GoogleTest finds this overload through the type's namespace and uses it to show the parameter.
// Without it, listings and failures would not show the row by its short name.
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

// Joins the fixture of the other tests with the parameter interface, so each row runs as a test of
// its own with a fresh set-up.
class Veq3ReadCmdRefusal : public cmdtest::CmdTest, public testing::WithParamInterface<Refusal> {};

TEST_P(Veq3ReadCmdRefusal, CodeAndMessage) {
  const Refusal& c = GetParam();
  auto r = readtext(c.text);
  EXPECT_EQ(r.code, c.code) << r.out;
  // The message only has to occur somewhere in the output, so a row may hold just a fragment of
  // it, and other output around it does no harm.
  EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
}

// A complete model for keywords that are refused before one. INTRCPT1 and X1 are random, so
// tau(pi) is 2 by 2 with 3 distinct elements; one level-2 coefficient is random, so tau(beta) has
// 1. It has 3 gammas: INTRCPT3 and V1 for the intercept and INTRCPT3 for X1.
const std::string kFull = "LEVEL1:Y=INTRCPT1+X1\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+V1+RANDOM\n"
                          "LEVEL2:X1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\n";

// The limits follow from the model or the category count. CONTAU2:1,4 is outside because kFull has
// 3 tau(pi) elements, and ESTTAU2:1,2 is too short for the same reason. A multinomial run of M
// categories needs M - 1 LEVEL1: lines, so 3 categories refuse both one line and three. An ordinal
// run takes M - 2 thresholds, so 3 categories allow THOLD2 alone and 5 need three.
INSTANTIATE_TEST_SUITE_P(
    Cases, Veq3ReadCmdRefusal,
    testing::Values(
        // Malformed lines: code 8 with the line number right-aligned in three places.
        Refusal{"colonblank", "#x\nACCEL: 5\n", 8, ""},
        Refusal{"nocolon", "NUMIT 5\n", 8, ""},
        Refusal{"level1noequals", "LEVEL1:Y\n", 8, ""},
        Refusal{"level2noequals", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1\n", 8, ""},
        Refusal{"level2wrongname", "LEVEL1:Y=INTRCPT1\nLEVEL2:X1=INTRCPT2\n", 8, ""},
        Refusal{"level3wrongname", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=Z1\nLEVEL3:Z2=INTRCPT3\n", 8, ""},
        Refusal{"badcandidate", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2/NOPE\n", 8, "bad level-2 extra variables\n"},
        Refusal{"badlvrletter", kFull + "LVR-BETA:X\n", 8, "lvr must be specifed as o, p or i"},
        Refusal{"contauoutside", kFull + "CONTAU2:1,4\n", 8, ""},
        Refusal{"longnumber", kFull + "GAMMA1:1,0.0000000000001\n", 8, ""},
        Refusal{"longname", "LEVEL1:Y=INTRCPT1+ABCDEFGHIJKLM\n", 8, ""},
        Refusal{"infvalue", "FIXSIGMA2:1e999\n", 8, ""},
        // Names not in the MDM file: code 9.
        Refusal{"badoutcome", "LEVEL1:NOPE=INTRCPT1\n", 9, "Batch file outvar specification invalid\n"},
        Refusal{"badlevel1", "LEVEL1:Y=INTRCPT1+NOPE\n", 9, "Batch file level1 specification invalid\n"},
        Refusal{"badlevel2", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=NOPE\n", 9, "Batch file level2 specification invalid\n"},
        Refusal{"badlevel3", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=Z1\nLEVEL3:Z1=NOPE\n", 9,
                "Batch file level3 specification invalid\n"},
        Refusal{"baddeletion", "LEVEL1DELETION:INTRCPT1\n", 9, "Batch file level1deletion specification invalid\n"},
        Refusal{"badweight", "LEVEL2WEIGHT:V1\n", 9, "Batch file wgtvar2 specification invalid\n"},
        Refusal{"badprecision", "VARIANCEKNOWN:Z1\n", 9, "Batch file autovknown specification invalid\n"},
        Refusal{"badcountvar", "NONLIN:POISSON,NOPE\n", 9, "Batch file nlcntvar specification invalid\n"},
        Refusal{"badresfil", "RESFIL2:Y/Z1/NOPE\n", 9, "Batch file resfil2 specification invalid\n"},
        Refusal{"badplausvals", "LEVEL1:Y=INTRCPT1\nPLAUSVALS:Y,NOPE\n", 9, "Batch file plausvals specification invalid\n"},
        // Level-1 terms out of the MDM order: code 10.
        Refusal{"order", "LEVEL1:Y=INTRCPT1+X2+X1\n", 10, ""},
        // Every other refusal: code 100 after its message.
        Refusal{"taylor", "TAYLOR:3\n", 100, "taylor must be set to 2 or 4!\n"},
        // Criteria and counts no run can use: the message names the keyword.
        Refusal{"stopmicronan", "STOPMICRO:nan\n", 100, "stopmicro must be a number of 0 or more!\n"},
        Refusal{"stopvalnegative", "STOPVAL:-1\n", 100, "stopval must be a number of 0 or more!\n"},
        Refusal{"stopvalnotanumber", "STOPVAL:abc\n", 100, "stopval must be a number of 0 or more!\n"},
        Refusal{"numitexponent", "NUMIT:1e308\n", 100,
                "numit must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!\n"},
        Refusal{"numitotherpolicy", "NUMIT:5,X\n", 100,
                "numit must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!\n"},
        // A number that cannot be used is no "N": code 8 naming the line.
        Refusal{"fixsigma2nan", "FIXSIGMA2:nan\n", 8, ""},
        Refusal{"stopmacroinf", "STOPMACRO:inf\n", 100, "stopmacro must be a number of 0 or more!\n"},
        Refusal{"numitabovelargest", "NUMIT:100000001\n", 100, "numit must be at most 100000000!\n"},
        Refusal{"microitbeyondint", "MICROIT:99999999999\n", 100, "microit must be at most 100000000!\n"},
        Refusal{"macroitabovelargest", "MACROIT:100000001,Y\n", 100, "macroit must be at most 100000000!\n"},
        Refusal{"macroitnegative", "MACROIT:-2\n", 100, "macroit must not be negative!\n"},
        Refusal{"numit0", "NUMIT:0\n", 100, "numit must be greater than 0!\n"},
        Refusal{"microit0", "MICROIT:0\n", 100, "microit must be greater than 0!\n"},
        Refusal{"nonlintype", "NONLIN:GAMMA\n", 100, "Incorrect non-linear type: GAMMA\n"},
        Refusal{"multinomialafter", "LEVEL1:Y=INTRCPT1\nNONLIN:MULTINOMIAL,4\n", 100,
                "Nonlin:ordinal/multinomial must be specified before model or residual file\n"},
        Refusal{"ordinalafterresfil", "RESFIL3:N\nNONLIN:ORDINAL,4\n", 100, "must be specified before model"},
        Refusal{"hugeordinal", "NONLIN:ORDINAL,2000000000\n", 3, ""},
        Refusal{"hugemultinomial", "NONLIN:MULTINOMIAL,99999999\n", 3, ""},
        Refusal{"onecategory", "NONLIN:MULTINOMIAL,1\n", 100, "you must specify the number of categories"},
        Refusal{"nocategories", "NONLIN:ORDINAL\n", 100, "For multinomial/ordinal, you must specify the number of categories\n"},
        Refusal{"toomanysets", "NONLIN:MULTINOMIAL,3\nLEVEL1:Y=INTRCPT1\nLEVEL1:Y=INTRCPT1\nLEVEL1:Y=INTRCPT1\n", 100,
                "You have too many sets of equations!\n"},
        Refusal{"fewsets", "NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\nLEVEL1:Y=INTRCPT1\n", 100,
                "You have too few sets of equations!\nA multinomial model of 3 categories needs 2 LEVEL1: lines.\n"},
        Refusal{"twoofthreesets", "NONLIN:MULTINOMIAL,4\nMACROIT:5\nMICROIT:5\nLEVEL1:Y=INTRCPT1\nLEVEL1:Y=INTRCPT1\n",
                100, "You have too few sets of equations!\nA multinomial model of 4 categories needs 3 LEVEL1: lines.\n"},
        Refusal{"toomanythresholds", "NONLIN:ORDINAL,3\nLEVEL1:Y=INTRCPT1+THOLD2+THOLD2\n", 100,
                "You have specified more than 1 thresholds in the command file!\n"},
        Refusal{"fewthresholds", "NONLIN:ORDINAL,5\nMACROIT:5\nMICROIT:5\nLEVEL1:Y=INTRCPT1+THOLD2+THOLD3\n", 100,
                "There are not enough thresholds specified on the level-1 line.\n"},
        Refusal{"level1option", "LEVEL1:Y=INTRCPT1+X1,3\n", 100, "invalid option on level-1 variable, 3\n"},
        Refusal{"agqpoints", "AGQ:Y,10\n", 100, "\nMaximum number of iterations and quadrature points must be specified.\n"},
        // Counts that are not whole numbers in range.
        Refusal{"agqnegpoints", "AGQ:Y,50,-3\n", 100,
                "\nAGQ: the number of quadrature points must be a whole number from 1 to 300, not \"-3\".\n"},
        Refusal{"agqmanypoints", "AGQ:Y,5,5000\n", 100, "points must be a whole number from 1 to 300, not \"5000\""},
        Refusal{"agqzeropoints", "AGQ:Y,5,0\n", 100, "points must be a whole number from 1 to 300, not \"0\""},
        Refusal{"agqwords", "AGQ:Y,abc,xyz\n", 100,
                "\nAGQ: the number of iterations must be a whole number from 0 to 1000000, not \"abc\".\n"},
        Refusal{"laplaceneg", "LAPLACE:Y,-5\n", 100,
                "\nLAPLACE: the number of iterations must be a whole number from 0 to 1000000, not \"-5\".\n"},
        Refusal{"laplacewords", "LAPLACE:Y,ten\n", 100, "LAPLACE: the number of iterations must be"},
        Refusal{"plausbefore", "PLAUSVALS:X1,X2\n", 100, "plausvals must be specified after level-1 model\n"},
        Refusal{"lvrbefore", "LVR-BETA:O\n", 100, "lvr must be specified after complete model\n"},
        Refusal{"lvrnotau", "LEVEL1:Y=INTRCPT1\nLEVEL2:INTRCPT1=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLVR-BETA:O\n", 100,
                "There is no tau, so lvr cannot be used!\n"},
        Refusal{"esttaubefore", "ESTTAU2:1\n", 100, "Estimated tau(pi) must be specified after complete model\n"},
        Refusal{"contaubefore", "CONTAU3:1\n", 100, "Constrained tau(beta) must be specified after complete model\n"},
        Refusal{"esttaufew", kFull + "ESTTAU2:1,2\n", 100, "There must be at least 3 elements of esttau1 specified\n"},
        Refusal{"esttaubad", kFull + "ESTTAU3:x\n", 100, "Invalid number in esttau3 specification: x\n"},
        Refusal{"contautwice", kFull + "CONTAU2:1,3\nCONTAU2:3,2\n", 100,
                "An element of tau(pi) has been constrained more than once\n"},
        Refusal{"gammabefore", "GAMMA1:1\n", 100, "Gammas must be specified after complete model\n"},
        Refusal{"constrainbefore", "CONSTRAIN:1,1\n", 100, "Constraints must be specified after complete model\n"},
        Refusal{"fishertype", "FISHERTYPE:3\n", 100, "\nInvalid type of Fisher acceleration.\n"},
        // The whole value is the type, not its first character.
        Refusal{"fishertypeexp", "FISHERTYPE:1e999\n", 100, "\nInvalid type of Fisher acceleration.\n"},
        Refusal{"fishertypefraction", "FISHERTYPE:2.5\n", 100, "\nInvalid type of Fisher acceleration.\n"},
        Refusal{"fishertypehex", "FISHERTYPE:0x10\n", 100, "\nInvalid type of Fisher acceleration.\n"},
        Refusal{"accelnan", "ACCEL:nan\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"nan\"!\n"},
        Refusal{"accelnegative", "ACCEL:-1\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"-1\"!\n"},
        Refusal{"acceloverflow", "ACCEL:1e999\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"1e999\"!\n"},
        Refusal{"hetitjunk", "HETIT:five\n", 100, "HETIT: must be a whole number from 0 to 1000000, not \"five\"!\n"},
        Refusal{"hetitnegative", "HETIT:-2\n", 100, "HETIT: must be a whole number from 0 to 1000000, not \"-2\"!\n"},
        Refusal{"resfiltype", "RESFILTYPE:EXCEL\n", 100, "Invalid resfiltype.\n"},
        Refusal{"macroitlinear", "MACROIT:5\n", 100, "If non-linear iterations desired, the type must be specified\n"},
        Refusal{"macroitplaus", "LEVEL1:Y=INTRCPT1\nPLAUSVALS:X1\nMACROIT:5\nNONLIN:POISSON\n", 100,
                "You can not do a combination of non-linear and plausible values at this time.\n"},
        Refusal{"nomacroit", "NONLIN:POISSON\n", 100, " macroit must be specified if nonlin is specified.\n"},
        Refusal{"numitnonlin", "NONLIN:POISSON\nMACROIT:5\nNUMIT:5\n", 100,
                " The numit directive should not be used when specifying a non-linear model.\n"
                " Use the microit and macroit keywords.\n"},
        Refusal{"stopvalnonlin", "NONLIN:POISSON\nMACROIT:5\nSTOPVAL:0.1\n", 100,
                " The stopval directive should not be used"},
        Refusal{"laplacebinomial", "NONLIN:BINOMIAL,TRIALS\nMACROIT:5\nLAPLACE:Y\n", 100,
                "LaPlace iterations may only be done on Bernoulli analyses."},
        Refusal{"lvrfisher0", kFull + "LVR-BETA:O,P\nFISHERTYPE:0\n", 100, "You cannot do LVR and set fishertype:0!\n"},
        Refusal{"countinmodel", "NONLIN:BINOMIAL,TRIALS\nMACROIT:5\nLEVEL1:Y=INTRCPT1+TRIALS\n", 100,
                " The binomial count variable is also used in the model!\n"},
        Refusal{"exposureoutcome", "NONLIN:POISSON,TRIALS\nMACROIT:5\nLEVEL1:TRIALS=INTRCPT1\n", 100,
                " The poisson variable exposure variable is also used in the model!\n"}),
    [](const testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

TEST_F(Veq3ReadCmd, LineNumberOfCodeEight) {
  // Comment and blank lines count; a line that the level-line reader puts back is not
  // counted twice.
  runfiles.cmdname = cmdtest::tmpfile("veq3_line_test.veq");
  { std::ofstream(runfiles.cmdname) << "#one\n\nLEVEL1:Y=INTRCPT1\n#two\nNUMIT:5\nACCEL: 1\n"; }
  // Stays "none" if nothing is thrown, so the comparison at the end fails then too; the checks
  // inside the handler would simply not run.
  std::string text = "none";
  try {
    readcmdfile();
  } catch (const veq::FatalExit& e) {
    EXPECT_EQ(e.code, 8);
    text = e.text;
  }
  // Stands after the handler and before the last check, so the temporary file goes away whether or
  // not the reader threw the expected exit.
  std::remove(runfiles.cmdname.c_str());
  // The number is padded to three places, hence two blanks before the 6.
  EXPECT_EQ(text, "  6");
}

// The same kind of name passes in a multinomial run, which has no thresholds, and is refused in an
// ordinal one, where it could clash with the generated THOLD labels. The second header spells it
// in lower case to show that case does not matter.
TEST_F(Veq3ReadCmd, ThresholdNamesAreReservedInOrdinalRuns) {
  cmdtest::setheader({"Y", "THOLDX"});
  auto r = readtext("NONLIN:MULTINOMIAL,3\nMACROIT:5\nMICROIT:5\n");
  EXPECT_EQ(r.code, -1) << r.out;
  cmdtest::setheader({"Y", "tholdx"});
  r = readtext("NONLIN:ORDINAL,3\n");
  EXPECT_EQ(r.code, 100);
  EXPECT_EQ(r.out, "Variable names starting with THOLD are reserved for ordinal runs\n");
}

// The first line lacks the colon, so it is reported and skipped instead of ending the run, and no
// part of it becomes the title.
TEST_F(Veq3ReadCmd, TitleWithoutColonIsAnUnknownWord) {
  auto r = readtext("TITLE My study\nTITLE:\n");
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.out.find("Unrecognized control word, ignored: TITLE My study\nHit return to continue "), std::string::npos);
  EXPECT_EQ(settings.title, "");
  EXPECT_EQ(seen.seentitle, 1);
}

// Inside the level lines a comment is skipped, as kModel shows, but a blank line closes the block.
// The LEVEL2: line then reaches the general keyword reader, which does not know the word and
// ignores it with a warning.
TEST_F(Veq3ReadCmd, BlankLineEndsTheLevelLines) {
  auto r = readtext("LEVEL1:Y=INTRCPT1\n\nLEVEL2:INTRCPT1=INTRCPT2\n");
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.out.find("Unrecognized control word, ignored: LEVEL2:INTRCPT1=INTRCPT2"), std::string::npos);
  EXPECT_EQ(model.fixed1(0, 0), 0);  // no level-2 line taken: random, no predictors
  EXPECT_EQ(model.pred2(0, 0, 0), kUnused);
}

// Three random level-1 coefficients make tau(pi) 3 by 3. Its elements are numbered along the rows
// of the lower triangle: 1 is (0,0), 2 is (1,0), 3 is (1,1), 4 is (2,0), 5 is (2,1) and 6 is
// (2,2).
TEST_F(Veq3ReadCmd, TauStartsAndConstraints) {
  const std::string model3 =
      "LEVEL1:Y=INTRCPT1+X1+X2\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM\n"
      "LEVEL2:X1=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL2:X2=INTRCPT2+RANDOM\nLEVEL3:INTRCPT2=INTRCPT3\n";
  auto r = readtext(model3 + "ESTTAU2:1.5,E,2,12,3,4\nESTTAU3:0.5\nCONTAU2:1,3\nCONTAU2:4,6\n");
  ASSERT_EQ(r.code, -1) << r.out;
  ASSERT_EQ(settings.ntaupi, 3);
  EXPECT_DOUBLE_EQ(settings.esttaupi[0], 1.5);
  // The E in second place leaves element 2 without a start value. The matrix is stored in full, so
  // the missing value stands at both (0,1) and (1,0).
  EXPECT_EQ(settings.esttaupi[1], veq::missingval);
  EXPECT_EQ(settings.esttaupi[3], veq::missingval);
  // The fourth value, 12, is element (2,0) and must appear in its mirror place (0,2) as well.
  EXPECT_DOUBLE_EQ(settings.esttaupi[2 * 3 + 0], 12.0);
  EXPECT_DOUBLE_EQ(settings.esttaupi[0 * 3 + 2], 12.0);
  EXPECT_DOUBLE_EQ(settings.esttaupi[8], 4.0);
  EXPECT_EQ(settings.ntaubeta, 1);
  // One entry per element of the triangle. The first element of a constraint holds its own number
  // and the other one the negative of it: 1,3 gives 1 and -1, and 4,6 gives 4 and -4. Elements 2
  // and 5 are free and stay 0.
  EXPECT_EQ(settings.contaupi, (std::vector<int>{1, 0, -1, 4, 0, -4}));
}

// The lines of the two hypotheses alternate in the file, so a new row of hypothesis 1 has to go in
// before the rows already stored for hypothesis 2.
TEST_F(Veq3ReadCmd, HypothesisRowsStayGroupedWhateverTheLineOrder) {
  auto r = readtext(kFull + "GAMMA2:0,0,1\nGAMMA1:1,-1\nGAMMA2:0,1\nGAMMA1:0,0,0,1\nGAMMA129:1\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(settings.hyprows[0], 2);
  EXPECT_EQ(settings.hyprows[1], 2);
  // Two rows for each of the two hypotheses; GAMMA129 adds no row and does not end the run.
  EXPECT_EQ(settings.ncontrasts, 4);
  // Rows of 3, one value per gamma of kFull. Short rows are filled with zeros, as 1,-1 becomes
  // 1,-1,0, and values past the third are dropped, so 0,0,0,1 becomes a row of zeros. Within a
  // hypothesis the rows keep the file order.
  EXPECT_EQ(settings.contrasts, (std::vector<double>{1, -1, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0}));
}

// Four categories need three sets. Coefficients are counted from 0 again in each set, so
// coefficient 0 is INTRCPT1 in the first set but X2 in the third, which has no intercept.
TEST_F(Veq3ReadCmd, MultinomialSetsHaveTheirOwnPositions) {
  auto r = readtext(
      "NONLIN:MULTINOMIAL,4\nMACROIT:5\nMICROIT:5\n"
      "LEVEL1:Y=INTRCPT1+X1\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM\nLEVEL2:X1=INTRCPT2/Z2\n"
      "LEVEL1:Y=INTRCPT1\n"
      "LEVEL1:Y=X2\nLEVEL2:X2=INTRCPT2+Z1/Z1\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(model.nsets, 3);
  EXPECT_EQ(model.sel(2, 0), 0);
  EXPECT_EQ(model.sel(2, 3), 1);
  EXPECT_EQ(model.fixed1(0, 1), 1);
  EXPECT_EQ(model.cand2(0, 1, 0), 2);
  EXPECT_EQ(model.pred2(2, 0, 1), 1);
  // Z1 is both a predictor and a candidate of the same coefficient; the two lists are kept apart
  // and neither removes it from the other.
  EXPECT_EQ(model.cand2(2, 0, 0), 1);
  EXPECT_EQ(model.fixed1(2, 0), 1);
}

// Eleven categories take nine thresholds, THOLD2 to THOLD10, which brings in the first label with
// two digits.
TEST_F(Veq3ReadCmd, OrdinalThresholdLabels) {
  auto r = readtext("NONLIN:ORDINAL,11\nMACROIT:5\nMICROIT:5\n"
                    "LEVEL1:Y=INTRCPT1+THOLD2+THOLD3+THOLD4+THOLD5+THOLD6+THOLD7+THOLD8+THOLD9+THOLD10\n");
  ASSERT_EQ(r.code, -1) << r.out;
  // Five header variables, the intercept and nine thresholds make 15. The thresholds come last, so
  // THOLD2 is entry 6 and THOLD10 is entry 14.
  EXPECT_EQ(model.P, 5 + 1 + 9);
  // An assertion, because entry 14 is read below and would be out of bounds in a shorter list.
  ASSERT_EQ(mdm.names[0].size(), 15u);
  EXPECT_EQ(veq::leftnamestr(mdm.names[0][6]), "THOLD2");
  EXPECT_EQ(veq::leftnamestr(mdm.names[0][14]), "THOLD10");
  EXPECT_EQ(model.sel(0, 14), 1);
  // Labels are filled with blanks to 12 characters, so seven letters and digits get five blanks.
  EXPECT_EQ(tholdlabel(10), "THOLD10     ");
  EXPECT_EQ(tholdlabel(3).size(), 12u);
}

// X2 is asked for by both the deletion and the residual line, and each must leave its mark in its
// own array. The empty middle part of RESFIL2:Y//V1 skips level 2 and still lets V1 be read as a
// level-3 name.
TEST_F(Veq3ReadCmd, ResidualAndDeletionMarksStayApart) {
  auto r = readtext("LEVEL1DELETION:X2\nRESFIL1:Y/X2,INTRCPT1/Z2/V2\nRESFIL2:Y//V1\nRESFIL3:Y/WT3\n"
                    "LEVEL1:Y=INTRCPT1\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(model.l1delete[2], 2);
  EXPECT_EQ(model.l1resmark[3], 3);
  EXPECT_EQ(model.res1l2mark[2], 2);
  // V2 is entry 2 here, with the intercept counted. The level-3 marks of files 2 and 3 leave the
  // intercept out, so V1 is entry 0 and WT3 is entry 2 in the checks below, with the marks 1 and
  // 3.
  EXPECT_EQ(model.res1l3mark[2], 2);
  EXPECT_EQ(model.res2l3mark[0], 1);
  EXPECT_EQ(model.res3l3mark[2], 3);
  EXPECT_EQ(settings.resfil1 + settings.resfil2 + settings.resfil3, 3);
  EXPECT_EQ(settings.resfil1name, "resfil1.sav");
}

// Both keywords are accepted only after model lines, hence kFull in front. X2 and W1 are positions
// 3 and 5 with the intercept counted, and the first one listed becomes the current variable.
TEST_F(Veq3ReadCmd, PlausibleValuesAndLvr) {
  auto r = readtext(kFull + "PLAUSVALS:X2,W1\nLVR-BETA:O,P\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(settings.plausvals, 1);
  EXPECT_EQ(settings.pvfirst, 1);
  EXPECT_EQ(settings.pvcurvar, 3);
  EXPECT_EQ(settings.pvvars, (std::vector<int>{3, 5}));
  EXPECT_EQ(settings.lvr, 1);
  // The letter O goes to the first random coefficient. The second letter, P, finds no second one
  // to apply to, so its entry stays 0 and the run is not refused.
  EXPECT_EQ(settings.lvrroles[0], 1);
  EXPECT_EQ(settings.lvrroles[1], 0);  // one random level-2 coefficient
}

// A DF line without DEVIANCE prints the message and reading goes on to a normal end, unlike the
// refusals above.
TEST_F(Veq3ReadCmd, DevianceWithoutDfWarnsOnly) {
  auto r = readtext("DF:3\n");
  EXPECT_EQ(r.code, -1);
  EXPECT_NE(r.out.find(" Deviance and df must be specified together\n"), std::string::npos);
}

// The long line would be an unknown word if it were cut to fit, and such words are only warned
// about. Code 8 shows that it counts as a malformed line instead.
TEST_F(Veq3ReadCmd, OverlongLineIsCodeEight) {
  auto r = readtext("#\n" + std::string(20000, 'A') + "\n");
  EXPECT_EQ(r.code, 8);
}

}  // namespace
