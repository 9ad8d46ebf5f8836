// The command-file reader: model lines into term records, settings and their defaults, the lines
// it refuses, and the rerun file (newcmd.veq) read back to the same model.
#include <algorithm>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/prompt.h"
#include "tests/support/cmdorder.h"
#include "tests/support/consoleinput.h"
#include "veqzuk/cmdfile/writecmd.h"
#include "veqzuk/tests/vzunit.h"

namespace {

using namespace veqzuk;
using vzunit::readtext;
using vzunit::tables;
using vzunit::VzTest;

// Level-1 Y X1 X2, level-2 SES SIZE, rows R1 R2, columns C1 C2 (the small MDM file of the tests).
// The intercept's term INTRCPT2: THETA, R1 random over columns, C1 keeping R1's mark, random
// row and column intercepts; its term SES: THETA and a product; X1's level-2 equation is fixed
// and its row/column equation has no THETA.
const char* const kModel =
    "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
    "level2:INTRCPT1=INTRCPT2+SES,2+random\n"
    "ROWCOL:INTRCPT2=THETA+R1(RANDOM)+C1+RANDOMB+RANDOMC\n"
    "ROWCOL:SES=THETA+R1*C2\n"
    "level2:X1=INTRCPT2\n"
    "ROWCOL:INTRCPT2=C2(FIXED),2+RANDOMB\n";

// The lists hold, in order, the fixed effects and the level-2, row and column effects. A record
// gives its number of factors, the level of each as a digit (0 level-1, 1 level-2, 2 row, 3
// column) and, after the slash, the variable index at each of these levels, 0 being the intercept.
// F marks an effect that is not random and P a product; l, r or c with a number points to that
// entry of the level-2, row or column list.
const vzunit::Tables kModelTables = {
    {"3 012/0,0,0 l0 r0 c0", "3 012/0,0,1 c1", "3 013/0,0,1 r1", "3 012/0,1,0 r2 c2", "4 0123/0,1,1,2 P",
     "3 013/2,0,2 r4"},
    {"2 01/0,0", "2 01/2,0 F"},
    {"3 012/0,0,0", "3 013/0,0,1", "3 012/0,1,0 F", "3 012/2,0,0", "3 013/2,0,2 F"},
    {"3 013/0,0,0", "3 012/0,0,1", "3 013/0,1,0 F", "3 013/2,0,0 F"},
};

// Traces kModel into its records. R1(RANDOM) gives the fixed effect 3 012/0,0,1 and, being random
// over columns, entry 1 of the column list, hence c1. C1 keeps that mark but varies over rows,
// hence r1. X1's equation has no THETA, so its RANDOMB stands as row entry 3 with no fixed effect
// pointing to it, while C2(FIXED) points to row entry 4, which carries F.
TEST_F(VzTest, ModelLinesGiveTheirTermRecords) {
  const vzunit::Result r = readtext(kModel);
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(tables(), kModelTables);
  // The four counts follow from the lists: six fixed effects, then the records without F, which
  // are one of two at level 2, three of five for rows and two of four for columns.
  EXPECT_EQ(randcounts.nfixed, 6);
  EXPECT_EQ(randcounts.q2, 1);
  EXPECT_EQ(randcounts.qr, 3);
  EXPECT_EQ(randcounts.qc, 2);
  EXPECT_EQ(model.outcomevar, 1);
  // One slot per level-1 variable with the intercept first: 1 for a predictor, -1 for the outcome
  // Y, 0 for X2, which the model does not use.
  EXPECT_EQ(model.l1sel, (std::vector<int>{1, -1, 1, 0}));
  // Each coefficient's level-1 variable index: the intercept is 0 and X1 is 2, since Y takes index
  // 1.
  EXPECT_EQ(model.coefvar, (std::vector<int>{0, 2}));
  // For each coefficient, the level-2 variables of its equation: the intercept has INTRCPT2 and
  // SES, X1 has INTRCPT2 alone.
  EXPECT_EQ(model.l2map, (std::vector<std::vector<int>>{{0, 1}, {0}}));
  // The ,2 after X1, SES and C2 is kept by level and variable index, not by term.
  EXPECT_EQ(model.center[kL1][2], 2);
  EXPECT_EQ(model.center[kL2][1], 2);
  EXPECT_EQ(model.center[kCol][2], 2);
  // The model's variables join the residual files; a product's variables do not.
  EXPECT_EQ(reslists.resfil1[kL1], (std::vector<int>{0, 1, 2, 0}));
  // A member's slot holds its own index and the other slots hold 0, so SES gives 0,1,0.
  EXPECT_EQ(reslists.resfil2, (std::vector<int>{0, 1, 0}));
  EXPECT_EQ(reslists.resrow, (std::vector<int>{0, 1, 0}));
  // C2 is listed because X1's row/column equation names it as a predictor; its place in the
  // product R1*C2 would not bring it in.
  EXPECT_EQ(reslists.rescol, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(seen.level2, 2);
  EXPECT_EQ(seen.rowcol, 3);
}

// Model parts that are absent or empty. A random intercept without THETA leaves the fixed-effect
// list empty, a model without INTRCPT1 starts that list with an empty record, and a level-2
// equation without random still yields its level-2 record, marked F.
TEST_F(VzTest, ShapesOfModelLines) {
  const struct {
    const char* what;
    const char* text;
    vzunit::Tables want;
  } cases[] = {
      {"random intercepts alone: no fixed effect", "LEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\n"
                                                   "ROWCOL:INTRCPT2=RANDOMB+RANDOMC\n",
       {{}, {"2 01/0,0"}, {"3 012/0,0,0"}, {"3 013/0,0,0"}}},
      {"no intercept; an empty level-2 equation keeps its row/column equation",
       "LEVEL1:Y=X2+RANDOM\nlevel2:X2=random\nROWCOL:INTRCPT2=THETA+RANDOMC\n",
       {{"0 /", "3 012/3,0,0 l0 r0 c0"}, {"2 01/3,0"}, {"3 012/3,0,0 F"}, {"3 013/3,0,0"}}},
      {"a level2: line missing: no records for the coefficient",
       "LEVEL1:Y=INTRCPT1+RANDOM\nTITLE:after\n", {{}, {}, {}, {}}},
      {"a ROWCOL: line missing: the level-2 term has no row or column effect",
       "LEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2\n", {{}, {"2 01/0,0 F"}, {}, {}}},
  };
  // The cases run one after another over the same global model, so a record left behind by an
  // earlier case would show up in the next comparison.
  for (const auto& c : cases) {
    const vzunit::Result r = readtext(c.text);
    ASSERT_EQ(r.code, -1) << c.what << "\n" << r.out;
    EXPECT_EQ(tables(), c.want) << c.what;
  }
  // The line after a missing level2: line is read as an ordinary line.
  EXPECT_EQ(readtext("LEVEL1:Y=INTRCPT1+RANDOM\nTITLE:after\n").code, -1);
  EXPECT_EQ(options.title, "after");
  EXPECT_EQ(model.nointercept, 0);
  ASSERT_EQ(readtext("LEVEL1:Y=X2+RANDOM\n").code, -1);
  // Leaving INTRCPT1 out sets the flag and clears slot 0 of the level-1 selection; the model read
  // just before had the flag at 0.
  EXPECT_EQ(model.nointercept, 1);
  EXPECT_EQ(model.l1sel[0], 0);
}

// The first read goes through a command file that sets nothing, so each value checked is a
// default. A numit of 0 stands for a count not given, as NUMIT:0 itself is refused.
TEST_F(VzTest, DefaultsOfARunAndOfAFileOfComments) {
  ASSERT_EQ(readtext("# only comments\n\n  indented\n").code, -1);
  EXPECT_EQ(options.accel, 2000000);
  EXPECT_EQ(options.numit, 0);
  // 2 is the policy when NUMIT: names none; a count followed by ,n gives 0 instead.
  EXPECT_EQ(options.continuepolicy, 2);
  EXPECT_EQ(options.stopval, 0.000001);
  EXPECT_EQ(options.stopmacro, 0.0001);
  EXPECT_EQ(options.resfiltype, 6);
  EXPECT_EQ(options.fixtaucode, 3);
  EXPECT_EQ(options.fixomegacode, 3);
  EXPECT_EQ(options.fixdeltacode, 3);
  EXPECT_EQ(options.fulloutput, 1);
  // The sum is 0 only if none of the file's lines was counted as a model, iteration or hypothesis
  // line.
  EXPECT_EQ(seen.level1 + seen.level2 + seen.rowcol + seen.numit + seen.hypoth, 0);
  // Without a command file name the reader takes the defaults of a run that has no such file,
  // where the acceleration interval is 25 instead of 2000000.
  runfiles.cmdname.clear();
  readcmdfile();
  EXPECT_EQ(options.accel, 25);
}

// Keyword values are taken in either case here (bernoulli, sas, n). No model line is needed for
// settings, and RESFIL2: still finds SIZE by its name.
TEST_F(VzTest, SettingsLines) {
  const vzunit::Result r = readtext(
      "NUMIT:40,n\nMACROIT:7\nNONLIN:bernoulli\nSTOPVAL:0.001\nSTOPMACRO:0.01\nFIXSIGMA2:1.5\nFIXTAU:1\n"
      "FIXOMEGA:2\nFIXDELTA:4\nDIAGONALIZEOMEGA:Y\nFULLOUTPUT:N\nOUTPUT:out.html\nTITLE:a title that is longer than "
      "sixty-three characters and so it is cut there\nSTARTVALS:sv.dat/writeonly\nRESFILTYPE:sas\nRESFIL2:Y/SIZE\n"
      "RESFIL2NAME:mine.sas\nDOFISHER:Y\nDF:3\nDEBUG:2\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_EQ(options.numit, 40);
  // The letter after the count is the policy: n gives 0, where a count alone would leave the
  // default 2.
  EXPECT_EQ(options.continuepolicy, 0);
  EXPECT_EQ(options.macroit, 7);
  EXPECT_EQ(options.nonlintype, 1);
  EXPECT_EQ(options.stopval, 0.001);
  EXPECT_EQ(options.fixsigma2, 1.5);
  EXPECT_EQ(options.fixtaucode, 1);
  EXPECT_EQ(options.fixomegacode, 2);
  EXPECT_EQ(options.fixdeltacode, 4);
  EXPECT_EQ(options.diagomega, 1);
  EXPECT_EQ(options.fulloutput, 0);
  EXPECT_EQ(veq::outname, "out.html");
  // The title given is longer than 63 characters, so the length shows where it was cut.
  EXPECT_EQ(options.title.size(), 63u);
  // The name ends at the slash; writeonly is not part of it.
  EXPECT_EQ(options.startvalsname, "sv.dat");
  EXPECT_EQ(options.resfiltype, 5);
  // A name given is kept, the others get the package's defaults.
  EXPECT_EQ(options.resfil2name, "mine.sas");
  EXPECT_EQ(options.resfil1name, "resfil1.sas");
  EXPECT_EQ(options.resrowname, "resrow.sas");
  EXPECT_EQ(options.rescolname, "rescol.sas");
  // SIZE is level-2 variable 2, so its index stands in slot 2 and the slot of SES stays 0.
  EXPECT_EQ(reslists.resfil2, (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(options.debuglevel, 2);
  // DF: without DEVIANCE: is reported and the run goes on.
  EXPECT_NE(r.out.find(" Deviance and df must be specified together\n"), std::string::npos);
  ASSERT_EQ(readtext("NONLIN:BINOMIAL\nRESFILTYPE:STATA\n").code, -1);
  // BINOMIAL is taken as another word for BERNOULLI, with the same type 1.
  EXPECT_EQ(options.nonlintype, 1);
  // Stata files get the package's defaults too.
  EXPECT_EQ(options.resfil1name, "resfil1.dta");
}

// The exit code tells the kind of fault: 8 for a line whose form is wrong, 9 for a name that is
// not known or not allowed in its place, 10 for level-1 predictors out of order, and 100 for a
// value or request refused with a message of its own.
TEST_F(VzTest, LinesThatEndTheRun) {
  // A complete smallest model. A case that extends its ROWCOL: line first cuts off the final
  // newline, so that the added term joins that line.
  const std::string base = "LEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2\nROWCOL:INTRCPT2=THETA\n";
  std::string toobig = "LEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2\nROWCOL:INTRCPT2=THETA";
  // THETA is one fixed effect and each +R1 adds another, so the line asks for 301, one more than
  // the limit of 300.
  for (int i = 0; i < 300; ++i) toobig += "+R1";
  const struct {
    const char* what;
    std::string text;
    int code;
    // An empty text is found in whatever was printed, so those cases check the code alone.
    const char* out;
  } cases[] = {
      {"a blank after the colon", "TITLE: fine\nNUMIT: 5\n", 8, ""},
      {"no colon", "NUMIT5\n", 8, ""},
      {"LEVEL1: without =", "LEVEL1:Y\n", 8, ""},
      {"level2: without =", "LEVEL1:Y=INTRCPT1\nlevel2:INTRCPT1\n", 8, ""},
      {"level2: of another coefficient", "LEVEL1:Y=INTRCPT1\nlevel2:X1=INTRCPT2\n", 8, ""},
      {"ROWCOL: of another level-2 term", "LEVEL1:Y=INTRCPT1\nlevel2:INTRCPT1=INTRCPT2\nROWCOL:SES=THETA\n", 8, ""},
      {"an outcome that is no level-1 variable", "LEVEL1:Q=INTRCPT1\n", 9, "Batch file outvar specification invalid"},
      {"a level-1 predictor unknown", "LEVEL1:Y=INTRCPT1+Q\n", 9, "Batch file level1 specification invalid"},
      {"a level-2 predictor unknown", "LEVEL1:Y=INTRCPT1\nlevel2:INTRCPT1=Q\n", 9, "level2 specification invalid"},
      {"RANDOMC before RANDOMB", "LEVEL1:Y=INTRCPT1\nlevel2:INTRCPT1=INTRCPT2\nROWCOL:INTRCPT2=THETA+RANDOMC+RANDOMB\n",
       9, "Batch file rowcol specification invalid"},
      {"a product with an unknown column", base.substr(0, base.size() - 1) + "+R1*Q\n", 9,
       "rowbycol:col specification invalid"},
      {"a deletion variable unknown", "LEVEL1DELETION:X1,Q\n", 9, "level1deletion specification invalid"},
      {"a residual-file variable unknown", "RESROW:Y/R1,C1\n", 9, "resrow specification invalid"},
      {"level-1 predictors out of order", "LEVEL1:Y=INTRCPT1+X2+X1\n", 10, ""},
      {"numit 0", "NUMIT:0\n", 100, "numit must be greater than 0!"},
      {"microit 0", "MICROIT:0\n", 100, "microit must be greater than 0!"},
      {"counts/exposure", "NONLIN:POISSON,X1\n", 100, "Sorry,  counts/exposure isn't working yet."},
      {"a non-linear kind unknown", "NONLIN:GAMMA\n", 100, "Incorrect non-linear type: GAMMA"},
      {"free-format residual files", "RESFILTYPE:FREEFORMAT\n", 100, "Invalid resfiltype."},
      {"a graph-equation file", "GRAPHGAMMAS:g.geq\n", 100,
       "VEQZUK writes no graph-equation file; remove GRAPHGAMMAS: from the command file."},
      {"group centring", "LEVEL1:Y=INTRCPT1+X1,1\n", 100, "Variables cannot be group centered yet."},
      {"a level-1 option unknown", "LEVEL1:Y=INTRCPT1+X1,3\n", 100, "invalid option on level-1 variable, 3"},
      {"a contrast before the model", "MGLHTEST:n\n" + base, 100, "Gammas must be specified after complete model"},
      {"more than 300 fixed effects", toobig + "\n", 100, "Model is too big for the program!"},
  };
  for (const auto& c : cases) {
    const vzunit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
  }
  // The line number of a code 8, as the message shows it.
  EXPECT_EQ(readtext("# one\nTITLE:x\nNUMIT: 5\n").text, "  3");
  // The same level-1 predictor twice is taken.
  EXPECT_EQ(readtext("LEVEL1:Y=INTRCPT1+X1+X1\n").code, -1);
  // The order check refuses a falling index only: X2+X1 runs 3, 2 and ends the run, while X1+X1
  // runs 2, 2 and gives two coefficients for the same variable.
  EXPECT_EQ(model.coefvar, (std::vector<int>{0, 2, 2}));
}

// Unlike a bad option on a level-1 variable, which ends the run with code 100, these print a
// message and the term stays in the model.
TEST_F(VzTest, OptionsOfLevel2AndRowColumnTermsThatAreReportedAndIgnored) {
  const vzunit::Result r =
      readtext("LEVEL1:Y=INTRCPT1\nlevel2:INTRCPT1=INTRCPT2+SES,5\nROWCOL:INTRCPT2=THETA+R2,x\nROWCOL:SES=THETA\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_NE(r.out.find("invalid option on level-2 variable, 5"), std::string::npos) << r.out;
  // The option of a row/column term is reported with the same level-2 wording, and x is printed as
  // X.
  EXPECT_NE(r.out.find("invalid option on level-2 variable, X"), std::string::npos) << r.out;
  // SES is still in the intercept's equation although its option 5 was not accepted.
  EXPECT_EQ(model.l2map[0], (std::vector<int>{0, 1}));
}

// Rows are stored in file order, each with its hypothesis number beside it, so the rows of one
// hypothesis need not be adjacent: hypothesis 2 owns rows 0 and 2.
TEST_F(VzTest, ContrastRowsKeepTheirHypothesis) {
  const vzunit::Result r = readtext(std::string(kModel) +
                                    "MGLHTEST2:1,2\nGAMMA1:3\nMGLHTEST25:9\nMGLHTEST2:4,5,6,7,8,9,10\nMGLHTEST1:N\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_NE(r.out.find("Hypothesis 25 ignored"), std::string::npos);
  // Five lines give three rows: hypothesis 25 is ignored and the N of MGLHTEST1: gives no row.
  ASSERT_EQ(contrasts.rows.size(), 3u);
  EXPECT_EQ(contrasts.hyp, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(contrasts.count[1], 1);
  EXPECT_EQ(contrasts.count[2], 2);
  // One value per fixed effect, extra values dropped.
  EXPECT_EQ(contrasts.rows[0], (std::vector<double>{1, 2, 0, 0, 0, 0}));
  // The line has seven values and the model six fixed effects, so the 10 is dropped.
  EXPECT_EQ(contrasts.rows[2], (std::vector<double>{4, 5, 6, 7, 8, 9}));
  // Counts the lines read, including the ignored hypothesis and the N.
  EXPECT_EQ(seen.hypoth, 5);
}

// A contrast row of the file asks for the tests; lines that give none leave them unasked.
TEST_F(VzTest, ContrastRowsAskForTheTests) {
  // A stored row outweighs HYPOTH:N, as the second case shows; an ignored hypothesis number does
  // not count as a row.
  const struct {
    const char* lines;
    int asked;
  } cases[] = {{"GAMMA1:0,1\n", 1}, {"HYPOTH:N\nMGLHTEST2:1\n", 1}, {"MGLHTEST:n\n", 0}, {"MGLHTEST25:1\n", 0},
               {"HYPOTH:N\n", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    const vzunit::Result r = readtext(std::string(kModel) + c.lines);
    ASSERT_EQ(r.code, -1) << r.out;
    EXPECT_EQ(flags.hypothflag, c.asked);
  }
}

// The settings and model the rerun file must carry back.
struct Snapshot {
  vzunit::Tables t;
  std::vector<int> coefvar, l1sel, l1delete;
  std::vector<std::vector<int>> l2map;
  // Kept for each level, as different levels reuse the same variable indexes.
  std::vector<int> center[kLevels];
  // The level-1 file's list for each level first, then the lists of the level-2, row and column
  // files.
  std::vector<std::vector<int>> members;
  std::vector<std::vector<double>> rows;
  std::vector<int> hyp;
  int numit, macroit, policy, nonlin, resfiltype, resfil[4], fixcodes[3], diag[3], full;
  double fixsigma2, deviance, stopval, stopmacro;
  std::string title, startvals, out, names[4];
  // The defaulted comparison covers every member, arrays element by element and doubles exactly,
  // so a setting that loses digits in the rerun file makes two snapshots differ. A new member is
  // compared without further change, but snapshot() must fill it.
  bool operator==(const Snapshot&) const = default;
};

// A residual-file list as its members, sorted (the rerun file is read from compacted lists).
std::vector<int> memberset(const std::vector<int>& l) {
  // Zeros are empty slots and are left out, so 0,0,2 and its compacted form 2,0,0 both give the
  // single member 2.
  std::vector<int> m;
  for (int v : l)
    if (v) m.push_back(v);
  std::sort(m.begin(), m.end());
  return m;
}

Snapshot snapshot() {
  // The values are matched to the members by position, so they must stay in the order of the
  // declaration; two settings of the same type exchanged here would still compile. The two empty
  // braces are center and members, filled below.
  Snapshot s{tables(), model.coefvar, model.l1sel, model.l1delete, model.l2map, {}, {}, contrasts.rows,
             contrasts.hyp, options.numit, options.macroit, options.continuepolicy, options.nonlintype,
             options.resfiltype, {options.resfil1, options.resfil2, options.resrow, options.rescol},
             {options.fixtaucode, options.fixomegacode, options.fixdeltacode},
             {options.diagtau, options.diagomega, options.diagdelta}, options.fulloutput, options.fixsigma2,
             options.deviance, options.stopval, options.stopmacro, options.title, options.startvalsname,
             veq::outname, {options.resfil1name, options.resfil2name, options.resrowname, options.rescolname}};
  for (int l = 0; l < kLevels; ++l) s.center[l] = model.center[l];
  for (int l = 0; l < kLevels; ++l) s.members.push_back(memberset(reslists.resfil1[l]));
  for (const auto* l : {&reslists.resfil2, &reslists.resrow, &reslists.rescol}) s.members.push_back(memberset(*l));
  return s;
}

// Compacts the residual-file lists as the driver does before the rerun file is written.
void compactlists() {
  auto compact = [](std::vector<int>& l) {
    // The members are gathered in a separate list first because the slots are cleared next. The
    // length does not change: 0,1,2,0 becomes 1,2,0,0.
    std::vector<int> m;
    for (int v : l)
      if (v) m.push_back(v);
    std::fill(l.begin(), l.end(), 0);
    std::copy(m.begin(), m.end(), l.begin());
  };
  for (auto& l : reslists.resfil1) compact(l);
  compact(reslists.resfil2);
  compact(reslists.resrow);
  compact(reslists.rescol);
}

// level2: and ROWCOL: lines are read only by the model line before them: on their own they are
// unknown lines, and right after a mistyped model line they end the run at their line.
TEST_F(VzTest, ModelLinesWithoutTheLineTheyContinue) {
  const struct {
    const char* text;
    int code;
    const char* says;
  } cases[] = {
      {"NUMIT:50\nlevel2:INTRCPT1=INTRCPT2\nTITLE:t\nROWCOL:INTRCPT2=THETA\n", -1,
       "Unrecognized control word, ignored: level2:INTRCPT1=INTRCPT2\nHit return to continue "
       "Unrecognized control word, ignored: ROWCOL:INTRCPT2=THETA\nHit return to continue "},
      {"NUMIT:50\nLEVL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2\n", veq::kExitCmdFile,
       "Unrecognized control word, ignored: LEVL1:Y=INTRCPT1+RANDOM\nHit return to continue "
       "The model line that line 3 continues is missing or mistyped: level2:INTRCPT1=INTRCPT2\n"},
      {"NUMIT:50\nlevl2:INTRCPT1=INTRCPT2\nROWCOL:INTRCPT2=THETA\n", veq::kExitCmdFile,
       "Unrecognized control word, ignored: levl2:INTRCPT1=INTRCPT2\nHit return to continue "
       "The model line that line 3 continues is missing or mistyped: ROWCOL:INTRCPT2=THETA\n"},
  };
  for (const auto& c : cases) {
    // Each ignored line waits for a return, and the first case has two of them, so the answers
    // must be in place before the file is read.
    veqtest::ConsoleInput answers("\n\n");
    const vzunit::Result r = readtext(c.text);
    // The record of ignored lines outlives a read, so it is emptied before the next case.
    veq::batchignored.clear();
    EXPECT_EQ(r.code, c.code) << c.text;
    // The whole output is compared, which also fixes the order: the ignored line is reported
    // before the line that ends the run.
    EXPECT_EQ(r.out, c.says) << c.text;
    // In the first case the TITLE: between the two stray lines still takes effect. The others give
    // no title, so the empty one also shows that t was not carried over.
    EXPECT_EQ(options.title, c.code == -1 ? "t" : "") << c.text;
  }
}

// Reads a file, writes the rerun file, reads that and compares the two states, then writes once
// more to show that the text no longer changes.
TEST_F(VzTest, TheRerunFileReadsBackToTheSameModel) {
  // The first model has nine fixed effects: three in the intercept's equation, two for SES, three
  // for SIZE and one for X1. The -1 of MGLHTEST1: is its ninth value and so falls on X1's C2.
  // Hypothesis 2 is skipped and hypothesis 3 has two rows, so numbers and grouping must both
  // survive.
  const struct {
    const char* what;
    std::string text;
    int deletenow;
  } cases[] = {
      {"products, terms without THETA, row and column predictors in any order, hypotheses 1 and 3",
       "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
       "level2:INTRCPT1=INTRCPT2+SES,2+SIZE+random\n"
       "ROWCOL:INTRCPT2=THETA+R1(RANDOM)+C1+RANDOMB+RANDOMC\n"
       "ROWCOL:SES=THETA+R1*C2\n"
       "ROWCOL:SIZE=C1(RANDOM)+R2(FIXED),2+R2*C1\n"
       "level2:X1=INTRCPT2\n"
       "ROWCOL:INTRCPT2=C2(FIXED),2+RANDOMB\n"
       "NUMIT:30,y\nFIXTAU:1\nDIAGONALIZEDELTA:Y\nSTARTVALS:sv.dat\nDEVIANCE:123.5\nDF:9\nOUTPUT:out.txt\n"
           "TITLE:round trip\nRESFILTYPE:SYSTAT\nRESFIL1:Y/X2/SIZE/R2/\nRESROW:Y/R2\nRESCOL:N\n"
           "MGLHTEST1:1,0,0,0,0,0,0,0,-1\nMGLHTEST3:0,0.5\nMGLHTEST3:0,0,-0.25\n",
       1},
      {"a non-linear model with deletion variables, no intercept, an empty level-2 equation",
       "MACROIT:5,N\nMICROIT:20\nSTOPMICRO:0.0001\nNONLIN:POISSON\nFIXSIGMA2:1\nLEVEL1:Y=X1,2+X2+RANDOM\n"
       "level2:X1=random\nROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nlevel2:X2=INTRCPT2+SIZE\n"
       "ROWCOL:INTRCPT2=R1(RANDOM)\nROWCOL:SIZE=RANDOMC\nLEVEL1DELETION:X1,X2\nRESFIL2:Y/SES\nOUTPUT:b.html\n",
       0},
  };
  for (const auto& c : cases) {
    // Set for each case, so that the second does not inherit the 1 of the first.
    mdm.deletenow = c.deletenow;
    ASSERT_EQ(readtext(c.text).code, -1) << c.what;
    // Taken before the second read, which overwrites the global model and settings that the
    // snapshot copies.
    const Snapshot first = snapshot();
    compactlists();
    runfiles.datasource = "data.mdm";
    writecmdfile();
    const std::string written = vzunit::readfile_or_empty(kNewCmdName);
    // An empty string means the lines stand in an accepted order.
    EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::veqzuk, written), "") << c.what << "\n" << written;
    const vzunit::Result again = readtext(written);
    ASSERT_EQ(again.code, -1) << c.what << "\n" << written << again.out;
    Snapshot second = snapshot();
    EXPECT_TRUE(first == second) << c.what << "\n" << written;
    // The comparison above covers the tables too; repeating it for them alone tells whether the
    // term records are what differs.
    EXPECT_EQ(first.t, second.t) << c.what << "\n" << written;
    // Written again from the model read back: the same file.
    compactlists();
    // Replaces the first rerun file, whose text is still held in written.
    writecmdfile();
    EXPECT_EQ(vzunit::readfile_or_empty(kNewCmdName), written) << c.what;
  }
}

// Fixes the complete text of a small rerun file: defaults that the input never named are written
// out, such as the criterion with ten decimals and ACCEL:2000000, while MACROIT: does not appear
// for a linear model.
TEST_F(VzTest, RerunFileOfALinearModelWithoutResidualFiles) {
  mdm.deletenow = 0;
  ASSERT_EQ(readtext("NUMIT:10\nLEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\n"
                     "ROWCOL:INTRCPT2=THETA+RANDOMB\nOUTPUT:o.txt\nTITLE:t\n")
                .code,
            -1);
  runfiles.datasource = "data.mdm";
  writecmdfile();
  EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::veqzuk, vzunit::readfile_or_empty(kNewCmdName)), "");
  // NUMIT:10 carries no letter because none was given. The residual files are written as N
  // although the model's variables join their lists, since no line asked for a file.
  EXPECT_EQ(vzunit::readfile_or_empty(kNewCmdName),
            "#This command file was run with data.mdm\nNUMIT:10\nSTOPVAL:0.0000010000\nNONLIN:n\n"
            "LEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\nrowcol:INTRCPT2=theta+randomb\n"
            "FIXTAU:3\nFIXDELTA:3\nFIXOMEGA:3\nMGLHTEST:n\nLEVEL1DELETION:NONE\nOUTPUT:o.txt\nFULLOUTPUT:Y\n"
            "TITLE:t\nACCEL:2000000\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\n");
}

// Values that are not what their keyword takes: no number read as 0, no junk dropped, no nan
// read as "no".
TEST_F(VzTest, BadNumbersAreRefused) {
  // Counts, intervals and criteria are refused with code 100 and a message that names the keyword;
  // FIXSIGMA2: and contrast values are refused with code 8. The contrast cases need kModel in
  // front, because a contrast before a complete model ends with code 100 instead.
  const struct {
    const char* what;
    std::string text;
    int code;
    const char* out;
  } cases[] = {
      {"criterion not a number", "STOPVAL:abc\n", 100, "STOPVAL: must be a number of 0 or more!"},
      {"criterion with junk", "STOPMICRO:1e-6;\n", 100, "STOPMICRO: must be a number of 0 or more!"},
      {"count in exponent form", "NUMIT:1e308\n", 100, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!"},
      {"count with a policy of another letter", "NUMIT:5,X\n", 100,
       "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!"},
      {"macro count negative", "MACROIT:-1\n", 100, "macroit must not be negative!"},
      {"fixed sigma2 nan", "FIXSIGMA2:nan\n", 8, ""},
      {"acceleration interval junk", "ACCEL:abc\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"abc\"!"},
      {"acceleration interval negative", "ACCEL:-1\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"-1\"!"},
      {"fixed sigma2 not a number", "FIXSIGMA2:abc\n", 8, ""},
      {"contrast nan", std::string(kModel) + "MGLHTEST1:nan\n", 8, ""},
      {"contrast not a number", std::string(kModel) + "GAMMA1:1,x\n", 8, ""},
  };
  for (const auto& c : cases) {
    const vzunit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
  }
  ASSERT_EQ(readtext("FIXSIGMA2:no\n").code, -1);
  // The word no is accepted and gives 0, whereas nan, which also starts with n, is refused above.
  EXPECT_EQ(options.fixsigma2, 0.0);
}

}  // namespace
