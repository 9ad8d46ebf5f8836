// The command-file reader: models into term records, settings, the errors it refuses, and the
// rerun file read back to the same model.
#include <functional>
#include <string>
#include <vector>

#include "common/run/prompt.h"
#include "tests/support/cmdorder.h"
#include "tests/support/consoleinput.h"
#include "zuk2/cmdfile/writecmd.h"
#include "zuk2/tests/z2unit.h"

namespace {

using namespace zuk2;
using z2unit::readtext;

// One record as "c<coef> <nfactors>:<predsrc>.<pred>[*<pred2>] r<rowlink> c<collink> f<fixlink>",
// then " F" for a fixed (not random) row or column record, " t<category>" for a threshold and
// " k<category>" for another category.
std::string describe(const TermRecord& r, bool fixedtable) {
  // The numbers are positions in the name lists. With the test header, coefficient 0 is INTRCPT1,
  // 2 is X1 (1 is the outcome Y) and 5 is THOLD2, just past the variables. Source 1 is the row
  // list and 2 the column list, with 0 as the intercept, so "1.2" is W2 and "2.1" is Z1. A link of
  // -1 points to no record.
  std::string s = "c" + std::to_string(r.coef) + " " + std::to_string(r.nfactors) + ":" + std::to_string(r.predsrc) +
                  "." + std::to_string(r.pred);
  if (r.product) s += "*" + std::to_string(r.pred2);
  if (fixedtable)
    s += " r" + std::to_string(r.rowlink) + " c" + std::to_string(r.collink);
  else
    s += " f" + std::to_string(r.fixlink) + (r.notrandom ? " F" : "");
  // A threshold is tested first because it has a category too: THOLD2 prints " t1". Category 0,
  // the first equation, prints nothing.
  if (r.threshold) s += " t" + std::to_string(r.category);
  else if (r.category) s += " k" + std::to_string(r.category);
  return s;
}

std::vector<std::string> table(const TermRecord* t, int cap, bool fixedtable) {
  std::vector<std::string> v;
  // Stops at the first record not in use, so a gap in a table would hide what follows it and show
  // up as a list that is too short.
  for (int i = 0; i < cap && t[i].inuse; ++i) v.push_back(describe(t[i], fixedtable));
  return v;
}

struct ModelCase {
  const char* what;
  std::string text;
  // Expected records in table order. The comparison is of whole lists, so an extra record fails as
  // well as a wrong one.
  std::vector<std::string> fixed, rows, cols;
};

// A linear model takes its iterations from NUMIT. The ordinal and multinomial cases leave this out
// and give MACROIT and MICROIT, since NUMIT is refused once a non-linear type is set.
const char* const kLinear = "NUMIT:50\n";

// Other tests pick cases by position ([1] for the placeholder, [4] for the product), so new cases
// belong at the end. In the first case W1 is fixed record 1 with c1, and column record 1 points
// back with f1; Z1 is fixed record 2 with r1, and row record 1 points back with f2. Slopes of row
// variables thus sit in the column table and those of column variables in the row table. A
// placeholder shows 0 factors, and a product shows 3.
std::vector<ModelCase> modelcases() {
  return {
      {"theta, a fixed row slope, a random column slope over rows, both intercepts random",
       std::string(kLinear) + "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+W1+Z1(RANDOM)+RANDOMB+RANDOMC\n",
       {"c0 2:1.0 r0 c0", "c0 2:1.1 r-1 c1", "c0 2:2.1 r1 c-1"},
       {"c0 2:1.0 f0", "c0 2:2.1 f2"},
       {"c0 2:2.0 f0", "c0 2:1.1 f1 F"}},
      {"RANDOMB alone: a placeholder carries the random row effect",
       std::string(kLinear) + "LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA\nROWCOL:X1=RANDOMB\n",
       {"c0 2:1.0 r0 c0", "c2 0:1.0 r1 c1"},
       {"c0 2:1.0 f0 F", "c2 2:1.0 f1"},
       {"c0 2:2.0 f0 F", "c2 2:2.0 f-1 F"}},
      {"RANDOMC alone, no intercept",
       std::string(kLinear) + "LEVEL1:Y=X2+RANDOM\nROWCOL:X2=RANDOMC\n",
       {"c3 0:1.0 r0 c0"},
       {"c3 2:1.0 f0 F"},
       {"c3 2:2.0 f-1"}},
      {"(RANDOM) and (FIXED) are inherited by the terms that follow",
       std::string(kLinear) + "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+W1(RANDOM)+W2+Z1(FIXED)+Z2\n",
       {"c0 2:1.0 r0 c0", "c0 2:1.1 r-1 c1", "c0 2:1.2 r-1 c2", "c0 2:2.1 r1 c-1", "c0 2:2.2 r2 c-1"},
       {"c0 2:1.0 f0 F", "c0 2:2.1 f3 F", "c0 2:2.2 f4 F"},
       {"c0 2:2.0 f0 F", "c0 2:1.1 f1", "c0 2:1.2 f2"}},
      {"a row-by-column product and a coefficient without theta",
       std::string(kLinear) + "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\nROWCOL:INTRCPT1=THETA+W1*Z2\nROWCOL:X1=W2,2+RANDOMB\n",
       {"c0 2:1.0 r0 c0", "c0 3:1.1*2 r-1 c-1", "c2 2:1.2 r-1 c2"},
       {"c0 2:1.0 f0 F", "c2 2:1.0 f-1"},
       {"c0 2:2.0 f0 F", "c2 2:2.0 f-1 F", "c2 2:1.2 f2 F"}},
      {"ordinal thresholds",
       "MACROIT:10\nMICROIT:5\nNONLIN:ORDINAL,4\nLEVEL1:Y=INTRCPT1+X1+THOLD2+THOLD3+RANDOM\n"
       "ROWCOL:INTRCPT1=THETA+RANDOMB\nROWCOL:X1=THETA\nROWCOL:THOLD2=THETA\nROWCOL:THOLD3=THETA\n",
       {"c0 2:1.0 r0 c0", "c2 2:1.0 r1 c1", "c5 2:1.0 r2 c2 t1", "c6 2:1.0 r3 c3 t2"},
       {"c0 2:1.0 f0", "c2 2:1.0 f1 F", "c5 2:1.0 f2 F", "c6 2:1.0 f3 F"},
       {"c0 2:2.0 f0 F", "c2 2:2.0 f1 F", "c5 2:2.0 f2 F", "c6 2:2.0 f3 F"}},
      {"multinomial equations, one block each",
       "MACROIT:10\nMICROIT:5\nNONLIN:MULTINOMIAL,3\nLEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB\n"
       "LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA\nROWCOL:X1=THETA+W1\n",
       {"c0 2:1.0 r0 c0", "c0 2:1.0 r1 c1 k1", "c2 2:1.0 r2 c2 k1", "c2 2:1.1 r-1 c3 k1"},
       {"c0 2:1.0 f0", "c0 2:1.0 f1 F k1", "c2 2:1.0 f2 F k1"},
       {"c0 2:2.0 f0 F", "c0 2:2.0 f1 F k1", "c2 2:2.0 f2 F k1", "c2 2:1.1 f3 F k1"}},
  };
}

class Zuk2ReadCmd : public z2unit::Z2Test {};

TEST_F(Zuk2ReadCmd, ModelsBecomeTheirTermRecords) {
  for (const ModelCase& m : modelcases()) {
    // Loaded again for each model so that the lists start from the header and not from the model
    // before.
    ASSERT_EQ(z2unit::loadheader(), -1);
    const z2unit::Result r = readtext(m.text);
    ASSERT_EQ(r.code, -1) << m.what << "\n" << r.out;
    // The tables are globals that readtext has just filled, so they must be compared before the
    // next read.
    EXPECT_EQ(table(FixedTermTable, kFixedTerms, true), m.fixed) << m.what;
    EXPECT_EQ(table(RowTermTable, kRowTerms, false), m.rows) << m.what;
    EXPECT_EQ(table(ColTermTable, kColTerms, false), m.cols) << m.what;
  }
}

TEST_F(Zuk2ReadCmd, CountsAndListsOfAModel) {
  // Case 4 has INTRCPT1=THETA+W1*Z2 and X1=W2,2+RANDOMB. The fixed effects are the theta, the
  // product and W2; the one random effect is that of X1 over rows.
  ASSERT_EQ(readtext(modelcases()[4].text).code, -1);
  // Three fixed effects; the random row effect of X1 has no theta record.
  EXPECT_EQ(labels.nfixed, 3);
  EXPECT_EQ(labels.qrow, 1);
  EXPECT_EQ(labels.qcol, 0);
  EXPECT_EQ(settings.outcome, 1);
  EXPECT_EQ(lists.sel(0, 0), 1);
  // Y is the outcome and is marked -1, while the predictors INTRCPT1 and X1 are marked 1. The
  // first index is the equation, 0 in a linear model.
  EXPECT_EQ(lists.sel(0, 1), -1);
  EXPECT_EQ(lists.sel(0, 2), 1);
  // The 2 comes from "X1,2" on the LEVEL1: line, and the one below from "W2,2" on the ROWCOL:
  // line.
  EXPECT_EQ(lists.center(0, 2), 2);
  EXPECT_EQ(lists.rowcenter[2], 2);
  EXPECT_EQ(lists.resrowvars[1], 2);
  // A placeholder is no fixed effect.
  ASSERT_EQ(readtext(modelcases()[1].text).code, -1);
  // The fixed table holds two records here, the theta of INTRCPT1 and the placeholder of X1, yet
  // the count is 1. Code that loops over the records cannot use nfixed as their number.
  EXPECT_EQ(labels.nfixed, 1);
  EXPECT_EQ(labels.qrow, 1);
}

// Some values depend on more than their own line. ACCEL:1 becomes 3 unless DOFISHER:Y is given,
// and ACCEL:0 becomes 5, the same as with no ACCEL line. The default stopval is 1e-6 for a linear
// model and 1e-5 for the Bernoulli one, where MICROIT also ends up in numit. A residual file name
// that is given is kept, while the one left out takes the default of its package.
TEST_F(Zuk2ReadCmd, SettingsAndDefaults) {
  const struct {
    const char* text;
    // Called after the read and looks at the globals, so it needs no captures.
    std::function<bool()> holds;
  } cases[] = {
      {"NUMIT:50,Y\n", [] { return settings.numit == 50 && settings.contflag == 1 && settings.accel == 5; }},
      {"NUMIT:50\n", [] { return settings.contflag == 2 && settings.stopval == 1e-6; }},
      {"TITLE: spaced\n", [] { return settings.title == " spaced" && seen.title == 1; }},
      {"RESFILTYPE:FREEFORMAT\n",
       [] { return settings.resfiltype == 2 && settings.resfil1name == "resfil1.dat" && settings.resrowname == "resrow.dat" &&
                   settings.rescolname == "rescol.dat"; }},
      {"RESFILTYPE:SYSTAT\nRESROWNAME:mine.cmd\n",
       [] { return settings.resrowname == "mine.cmd" && settings.rescolname == "RESCOL.CMD"; }},
      {"DOFISHER:Y\nACCEL:1\n", [] { return settings.dofisher == 1 && settings.accel == 1; }},
      {"ACCEL:1\n", [] { return settings.accel == 3; }},
      {"DOFISHER:Y\nACCEL:0\n", [] { return settings.accel == 5; }},
      {"NONLIN:BERNOULLI\nMACROIT:10\nMICROIT:5\n",
       [] { return settings.nonlintype == 1 && settings.bernoulli && settings.stopval == 1e-5 && settings.numit == 5; }},
      {"NONLIN:POISSON,X3\nMACROIT:10\nMICROIT:5\n",
       [] { return settings.nonlintype == 2 && settings.poissonvar && settings.countvar == 4 && lists.res(0, 4) == 4; }},
      {"OUTPUT:listing.html\n", [] { return veq::outname == "listing.html" && seen.output == 1; }},
      {"LEVEL1WEIGHT:X3\nROWWEIGHT:W2\n", [] { return settings.l1weightvar == 4 && settings.rowweightvar == 2; }},
      {"FIXTAUROWS:1\nFIXDELTA:2\n", [] { return settings.fixtaurows == 1 && settings.fixtaucols == 2; }},
      {"STARTVALS:sv.txt/writeonly\n", [] { return settings.startvalsname == "sv.txt"; }},
      {"HYPOTH:N\nDEFLECTION:CUMULATIVE\n", [] { return seen.hypoth == 1 && settings.deflection == 2; }},
      {"FIRSTCOLEFF:W2,W1\n",
       [] { return settings.firstcoleff == 1 && lists.firstcolvars[0] == 2 && lists.firstcolvars[1] == 1; }},
      {"RESFIL1:Y/X1,X2//Z2\n",
       [] { return settings.resfil1 && lists.l1resvars[2] == 2 && lists.colresvars[2] == 2 && lists.rowresvars[1] == 0; }},
      {"RESROW:Y/W2,ICPTROW\nRESCOL:N\n",
       [] { return settings.resrow && lists.resrowvars[1] == 2 && !settings.rescol && seen.rescol == 1; }},
      {"MAXPROCESSORS:4\nDEBUG:2\n", [] { return settings.debuglevel == 2; }},
  };
  // The header is not loaded between cases, so a read has to start from the defaults itself: the
  // second case expects contflag 2 right after the first has set it to 1.
  for (const auto& c : cases) {
    const z2unit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, -1) << c.text << r.out;
    EXPECT_TRUE(c.holds()) << c.text;
  }
}

TEST_F(Zuk2ReadCmd, ContrastRowsAreAsWideAsTheFixedEffects) {
  const std::string model = modelcases()[1].text;  // one fixed effect and a placeholder
  // The model has one fixed effect, so "2,7,9" keeps just the 2. GAMMA1 comes twice and adds a
  // second row to the same hypothesis, and GAMMA25 is past the highest number allowed.
  z2unit::Result r = readtext(model + "GAMMA1:2,7,9\nGAMMA2:1\nGAMMA1:3\nGAMMA25:1\n");
  ASSERT_EQ(r.code, -1) << r.out;
  ASSERT_EQ(settings.contrasts.size(), 3u);
  EXPECT_EQ(settings.contrasts[0], std::vector<double>{2});
  EXPECT_EQ(settings.hyprows[1], 2);
  EXPECT_EQ(settings.hyprows[2], 1);
  // Counts the four lines as met, the ignored one included, while contrasts holds the three rows
  // that were kept.
  EXPECT_EQ(seen.gamma, 4);
  EXPECT_NE(r.out.find("Hypothesis 25 ignored"), std::string::npos);
}

TEST_F(Zuk2ReadCmd, WarningsLetTheRunGoOn) {
  // DF is missing, so the deviance cannot be used for a test; the reader says so and carries on.
  z2unit::Result r = readtext("DEVIANCE:1000\n");
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, " Deviance and df must be specified together\n");
  r = readtext("MACROIT:10\nMICROIT:5\nNONLIN:MULTINOMIAL,3\nFIRSTCOLEFF:W1\n");
  EXPECT_EQ(r.code, -1);
  // The option is switched off, not just warned about, so later steps see the model as if the line
  // had not been given.
  EXPECT_EQ(settings.firstcoleff, 0);
  EXPECT_EQ(r.out, "Unable to use firstcoleff with multinomial/ordinal!\n");
  // An unknown option of a row or column term is named from its comma on and left.
  r = readtext("LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+W1,5\n");
  // Option 5 on a level-2 variable is a warning, whereas an unknown option on a level-1 variable,
  // or option 1 on a row variable, ends the run in the error test below.
  EXPECT_EQ(r.code, -1);
  EXPECT_EQ(r.out, "Problem at this point: ,5\ninvalid option on level-2 variable, 5\n");
}

TEST_F(Zuk2ReadCmd, ErrorsEndTheRunWithTheirCodes) {
  const std::string icpt = "LEVEL1:Y=INTRCPT1+RANDOM\n";
  std::string manyterms = "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA";
  // The repeated name is not refused as a duplicate, so the terms go on filling the table until it
  // has no room left.
  for (int i = 0; i < 600; ++i) manyterms += "+W1";
  // The counts expected follow from the categories. An ordinal model of M categories needs M - 2
  // thresholds, so 3 asks for THOLD2 and 4 for THOLD2 and THOLD3. A multinomial one needs M - 1
  // LEVEL1: lines, so 4 asks for 3. Some refusals can come only at the end of the file, when the
  // lines that might still have supplied them are known to be absent.
  const struct {
    const char* what;
    std::string text;
    int code;
    // Line numbers are three wide and count blank lines, so "\n\nNUMIT50" gives "  3". An empty
    // string means that just the code is checked, except for kExitCmdFile, where the text is
    // compared in any case.
    const char* says;
  } cases[] = {
      {"blank after the colon", "NUMIT: 50\n", veq::kExitCmdFile, "  1"},
      {"no colon", "\n\nNUMIT50\n", veq::kExitCmdFile, "  3"},
      {"a line longer than the limit", "TITLE:x\n" + std::string(20000, 'A') + "\n", veq::kExitCmdFile, "  2"},
      {"LEVEL1 without =", "LEVEL1:Y\n", veq::kExitCmdFile, "Y"},
      {"ROWCOL of another coefficient", icpt + "ROWCOL:X1=THETA\n", veq::kExitCmdFile, "  2"},
      {"level-1 variables out of order", "LEVEL1:Y=X2+X1+RANDOM\n", veq::kExitL1Order, ""},
      {"unknown level-1 name", "LEVEL1:Y=INTRCPT1+Q9+RANDOM\n", veq::kExitNoFile,
       "Batch file level1 specification invalid\n"},
      {"a name longer than its slot", "LEVEL1:Y=INTRCPT1+ABCDEFGHIJKLMN+RANDOM\n", veq::kExitNoFile, ""},
      {"unknown row or column name", icpt + "ROWCOL:INTRCPT1=THETA+QQ\n", veq::kExitNoFile, ""},
      {"unknown deletion name", "LEVEL1DELETION:Y,Q\n", veq::kExitNoFile, ""},
      {"unknown residual package", "RESFILTYPE:EXCEL\n", veq::kExitMessage, "Invalid resfiltype.\n"},
      {"zero iterations", "NUMIT:0\n", veq::kExitMessage, "numit must be greater than 0!\n"},
      {"bad level-1 centring", "LEVEL1:Y=INTRCPT1+X1,7+RANDOM\n", veq::kExitMessage,
       "invalid option on level-1 variable, 7\n"},
      {"group centring of a row variable", icpt + "ROWCOL:INTRCPT1=THETA+W1,1\n", veq::kExitMessage,
       "Variables cannot be group centered yet.\n"},
      {"categories without their number", "NONLIN:ORDINAL\n", veq::kExitMessage,
       "For multinomial/ordinal, you must specify the number of categories\n"},
      {"categorical type after the model", icpt + "NONLIN:MULTINOMIAL,3\n", veq::kExitMessage,
       "Nonlin:ordinal/multinomial must be specified before model or residual file\n"},
      {"an unknown non-linear type", "NONLIN:GAMMA\n", veq::kExitMessage, "Incorrect non-linear type: GAMMA\n"},
      {"contrasts before the model", "GAMMA1:1,0\n", veq::kExitMessage, "Gammas must be specified after complete model\n"},
      {"macro iterations of a linear model", "MACROIT:5\n", veq::kExitMessage,
       "If non-linear iterations desired, the type must be specified\n"},
      {"a non-linear type without macro iterations", "NONLIN:BERNOULLI\nMICROIT:5\n", veq::kExitMessage,
       " macroit must be specified if nonlin is specified.\n"},
      {"NUMIT in a non-linear model", "NONLIN:BERNOULLI\nMACROIT:5\nNUMIT:5\n", veq::kExitMessage,
       " The numit directive should not be used when specifying a non-linear model.\n"
       " Use the microit and macroit keywords.\n"},
      {"the count variable also a predictor",
       "NONLIN:BINOMIAL,X1\nMACROIT:5\nMICROIT:5\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n", veq::kExitMessage,
       " The binomial count variable is also used in the model!\n"},
      {"two equations in a linear model", icpt + icpt, veq::kExitMessage, "You have too many sets of equations!\n"},
      {"more thresholds than categories", "NONLIN:ORDINAL,3\nLEVEL1:Y=INTRCPT1+THOLD2+THOLD2+RANDOM\n",
       veq::kExitMessage, "You have specified more than 1 thresholds in the command file!\n"},
      {"an ordinal model without its threshold", "MACROIT:5\nMICROIT:5\nNONLIN:ORDINAL,3\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n",
       veq::kExitMessage,
       "You have specified fewer than 1 thresholds in the command file!\n"
       "An ordinal model of 3 categories needs THOLD2 on its LEVEL1: line.\n"},
      {"an ordinal model short of a threshold", "MACROIT:5\nMICROIT:5\nNONLIN:ORDINAL,4\nLEVEL1:Y=INTRCPT1+THOLD2+RANDOM\n",
       veq::kExitMessage,
       "You have specified fewer than 2 thresholds in the command file!\n"
       "An ordinal model of 4 categories needs THOLD2 to THOLD3 on its LEVEL1: line.\n"},
      {"an ordinal model without a LEVEL1: line", "MACROIT:5\nMICROIT:5\nNONLIN:ORDINAL,3\n", veq::kExitMessage,
       "You have specified fewer than 1 thresholds in the command file!\n"
       "An ordinal model of 3 categories needs THOLD2 on its LEVEL1: line.\n"},
      {"a multinomial model short of an equation", "MACROIT:5\nMICROIT:5\nNONLIN:MULTINOMIAL,3\nLEVEL1:Y=INTRCPT1+X1+RANDOM\n",
       veq::kExitMessage,
       "You have too few sets of equations!\nA multinomial model of 3 categories needs 2 LEVEL1: lines.\n"},
      {"a multinomial model short of two equations",
       "MACROIT:5\nMICROIT:5\nNONLIN:MULTINOMIAL,4\nLEVEL1:Y=INTRCPT1+RANDOM\n", veq::kExitMessage,
       "You have too few sets of equations!\nA multinomial model of 4 categories needs 3 LEVEL1: lines.\n"},
      {"cumulative deflection of an ordinal model",
       "MACROIT:5\nMICROIT:5\nDEFLECTION:CUMULATIVE\nNONLIN:ORDINAL,3\nLEVEL1:Y=INTRCPT1+THOLD2+RANDOM\n", veq::kExitMessage,
       "DEFLECTION:CUMULATIVE cannot be used with multinomial/ordinal models; use DEFLECTION:INDEPENDENT.\n"},
      {"cumulative deflection of a multinomial model", "MACROIT:5\nMICROIT:5\nNONLIN:MULTINOMIAL,3\nDEFLECTION:CUMULATIVE\n",
       veq::kExitMessage,
       "DEFLECTION:CUMULATIVE cannot be used with multinomial/ordinal models; use DEFLECTION:INDEPENDENT.\n"},
      {"a full term table", manyterms + "\n", veq::kExitMessage, "Model is too big for the program!\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(z2unit::loadheader(), -1);
    const z2unit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.what;
    // Code 8 names the line (its number, or the LEVEL1: value); the others print their reason.
    if (r.code == veq::kExitCmdFile) {
      EXPECT_EQ(r.text, c.says) << c.what;
    } else if (*c.says) {
      // Compares the whole output, so a warning printed ahead of the reason would fail the case as
      // well.
      EXPECT_EQ(r.out, c.says) << c.what;
    }
  }
}

// A ROWCOL: line is read only by the LEVEL1: line before it: on its own it is an unknown line,
// and right after a mistyped LEVEL1: line it ends the run at its line.
TEST_F(Zuk2ReadCmd, RowColumnLinesWithoutTheirLevel1Line) {
  const struct {
    const char* text;
    int code;
    const char* says;
  } cases[] = {
      {"NUMIT:50\nROWCOL:INTRCPT1=THETA\nTITLE:t\n", -1,
       "Unrecognized control word, ignored: ROWCOL:INTRCPT1=THETA\nHit return to continue "},
      {"NUMIT:50\nLEVL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA\n", veq::kExitCmdFile,
       "Unrecognized control word, ignored: LEVL1:Y=INTRCPT1+RANDOM\nHit return to continue "
       "The model line that line 3 continues is missing or mistyped: ROWCOL:INTRCPT1=THETA\n"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(z2unit::loadheader(), -1);
    // Supplies the returns that the "Hit return to continue" prompt waits for. The expected
    // outputs show one prompt per case, so two are enough.
    veqtest::ConsoleInput answers("\n\n");
    const z2unit::Result r = readtext(c.text);
    // The list of ignored lines is a global, so it is emptied by hand to keep one case's lines
    // from the next.
    veq::batchignored.clear();
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.out, c.says) << c.text;
    EXPECT_EQ(settings.title, c.code == -1 ? "t" : "") << c.text;
  }
}

// The settings and lists a rerun must reproduce.
std::string snapshot() {
  std::string s;
  auto add = [&](const std::string& k, const std::string& v) { s += k + "=" + v + "\n"; };
  // Keeps the comma after the last value, so lists of different length give different text even
  // when the extra values are 0.
  auto ints = [](const std::vector<int>& v) {
    std::string t;
    for (int x : v) t += std::to_string(x) + ",";
    return t;
  };
  add("numit", std::to_string(settings.numit));
  add("macroit", std::to_string(settings.macroit));
  add("contflag", std::to_string(settings.contflag));
  // std::to_string prints six decimals. The default 1e-6 still shows as 0.000001, but a difference
  // smaller than that would go unnoticed here.
  add("stopval", std::to_string(settings.stopval));
  add("stopmacro", std::to_string(settings.stopmacro));
  add("accel", std::to_string(settings.accel));
  add("dofisher", std::to_string(settings.dofisher));
  add("fixsigma2", std::to_string(settings.fixsigma2));
  add("fixtau", std::to_string(settings.fixtaurows) + "/" + std::to_string(settings.fixtaucols));
  add("deviance", std::to_string(settings.deviance) + "/" + std::to_string(settings.df));
  add("title", settings.title);
  add("deflection", std::to_string(settings.deflection));
  add("diag", std::to_string(settings.diagtaurows) + "/" + std::to_string(settings.diagtaucols));
  add("weights", std::to_string(settings.l1weightvar) + "/" + std::to_string(settings.rowweightvar));
  add("firstcoleff", std::to_string(settings.firstcoleff) + ":" + ints(lists.firstcolvars));
  add("model", std::to_string(settings.nointercept) + "/" + std::to_string(settings.outcome) + "/" +
                   std::to_string(settings.nonlintype) + "/" + std::to_string(settings.ordinal) + "/" +
                   std::to_string(settings.ncat) + "/" + std::to_string(settings.countvar));
  add("l1select", ints(lists.l1select));
  add("l1center", ints(lists.l1center));
  add("rowcenter", ints(lists.rowcenter));
  add("colcenter", ints(lists.colcenter));
  add("res", std::to_string(settings.resrow) + std::to_string(settings.rescol) + ":" + ints(lists.resrowvars) + ":" +
                 ints(lists.rescolvars) + ":" + settings.resrowname + ":" + settings.rescolname);
  // The rows of each hypothesis in the order given (hypotheses may be interleaved in a file).
  for (int h = 1; h <= kMaxHypotheses; ++h)
  for (size_t i = 0; i < settings.contrasts.size(); ++i) {
    // Groups the rows by hypothesis: GAMMA1, GAMMA2, GAMMA1 comes out as both rows of 1 in their
    // order and then the row of 2. A file that writes them grouped therefore compares equal to one
    // that mixed them.
    if (settings.contrasthyp[i] != h) continue;
    std::string row = std::to_string(settings.contrasthyp[i]) + ":";
    for (double v : settings.contrasts[i]) row += std::to_string(v) + ",";
    add("gamma", row);
  }
  add("outname", veq::outname);
  add("startvals", settings.startvalsname);
  add("graph", settings.graphname);
  // The links between the tables are part of the text, so the rerun must rebuild the records in
  // the same order and not just the same set of terms.
  for (const std::string& t : table(FixedTermTable, kFixedTerms, true)) add("F", t);
  for (const std::string& t : table(RowTermTable, kRowTerms, false)) add("R", t);
  for (const std::string& t : table(ColTermTable, kColTerms, false)) add("C", t);
  return s;
}

// Reads a model, takes a snapshot, writes it out as a command file, reads that file from a fresh
// header and takes a second snapshot. A setting that the writer leaves out shows up as a
// difference, provided that its value is not the default and that snapshot() lists it.
TEST_F(Zuk2ReadCmd, TheRerunFileReadsBackToTheSameModel) {
  std::vector<std::string> models;
  for (const ModelCase& m : modelcases()) models.push_back(m.text);
  // Gathers the keywords of a linear model in one text. The non-linear ones cannot join them,
  // since NUMIT is refused beside a non-linear type, so they have a binomial model of their own
  // further down.
  const std::string extras =
      "NUMIT:40,N\nSTOPVAL:0.0001\nACCEL:4\nDOFISHER:Y\nFIXSIGMA2:2.5\nDEVIANCE:1234.5\nDF:7\nFIXTAU:1\n"
      "FIXDELTA:2\nDIAGONALIZETAUROWS:Y\nDEFLECTION:CUMULATIVE\nLEVEL1WEIGHT:X3\nROWWEIGHT:W1\n"
      "FIRSTCOLEFF:W2\nOUTPUT:result.html\nTITLE:every keyword\nRESFILTYPE:STATA\nRESROW:Y/W2\n"
      "RESROWNAME:rows.dta\nRESCOL:Y/Z1,Z2\nSTARTVALS:start.txt\nGRAPHGAMMAS:graph.geq\n";
  // The GAMMA lines come last because contrasts are refused before the model is complete. They are
  // interleaved on purpose of the grouping in snapshot().
  models.push_back(extras + "LEVEL1:Y=INTRCPT1+X1,2+X2,1+RANDOM\nROWCOL:INTRCPT1=THETA+W1(RANDOM),2+Z2,2+RANDOMB\n"
                            "ROWCOL:X1=THETA+W2*Z1+RANDOMC\nGAMMA1:1,0,0,-1\nGAMMA2:0,1\nGAMMA1:0,0,1\n");
  models.push_back("NONLIN:BINOMIAL,X3\nMACROIT:20,Y\nMICROIT:10\nSTOPMICRO:0.001\nSTOPMACRO:0.01\n"
                   "LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+RANDOMB+RANDOMC\nROWCOL:X1=THETA+Z1\n");
  for (const std::string& text : models) {
    ASSERT_EQ(z2unit::loadheader(), -1);
    // Set before the read, so that a model without an OUTPUT: line has a name for the writer to
    // pass on.
    veq::outname = "out.txt";
    ASSERT_EQ(readtext(text).code, -1) << text;
    // Must be taken here: the second read overwrites the globals it is made from.
    const std::string first = snapshot();
    // What the dialogue's follow-up shows: the centring codes as given.
    for (int k = 0; k < lists.l1slots; ++k) lists.l1centershow[static_cast<size_t>(k)] = lists.l1center[static_cast<size_t>(k)];
    runfiles.datasource = "data.mdm";
    ASSERT_EQ(veqtest::fatalcode([] { writecmdfile("rerun.veq"); }), -1);
    const std::string written = z2test::slurp("rerun.veq");
    // An empty string means that the written lines stand in an order the checker accepts;
    // otherwise the fault is printed with the file.
    EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::zuk2, written), "") << written;
    ASSERT_EQ(z2unit::loadheader(), -1);
    // Cleared so that the name in the second snapshot can come only from the rerun file and not
    // from the value set above.
    veq::outname.clear();
    runfiles.cmdname = "rerun.veq";
    testing::internal::CaptureStdout();
    const int code = veqtest::fatalcode([] { readcmdfile(); });
    testing::internal::GetCapturedStdout();
    // Removed before the check of the code, since a failing ASSERT returns from the test at once
    // and would leave the file behind.
    std::remove("rerun.veq");
    ASSERT_EQ(code, -1) << written;
    EXPECT_EQ(snapshot(), first) << "model:\n" << text << "written:\n" << written;
  }
}

// Values that are not what their keyword takes: no number read as 0, no junk dropped, no nan
// read as "no". Code 8 names the line; code 100 names the keyword.
TEST_F(Zuk2ReadCmd, BadNumbersAreRefused) {
  const std::string model = "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA\n";
  const struct {
    const char* what;
    std::string text;
    // FIXSIGMA2, DEVIANCE and the contrasts end with kExitCmdFile and their line number. The
    // iteration counts, criteria and ACCEL end with kExitMessage, and the reason repeats the
    // refused value in most of their forms.
    int code;
    const char* says;
  } cases[] = {
      {"criterion not a number", "STOPVAL:abc\n", veq::kExitMessage, "STOPVAL: must be a number of 0 or more!\n"},
      {"criterion nan", "STOPMICRO:nan\n", veq::kExitMessage, "STOPMICRO: must be a number of 0 or more!\n"},
      {"count in exponent form", "NUMIT:1e308\n", veq::kExitMessage, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!\n"},
      {"count with a policy of another letter", "NUMIT:5,X\n", veq::kExitMessage,
       "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!\n"},
      {"micro count with junk", "MICROIT:5x\n", veq::kExitMessage, "MICROIT: must be a whole number, optionally followed by ,Y or ,N, not \"5x\"!\n"},
      {"macro count negative", "MACROIT:-3\n", veq::kExitMessage, "macroit must not be negative!\n"},
      {"acceleration interval nan", "ACCEL:nan\n", veq::kExitMessage, "ACCEL: must be a whole number from 0 to 100000000, not \"nan\"!\n"},
      {"acceleration interval beyond a double", "ACCEL:1e999\n", veq::kExitMessage, "ACCEL: must be a whole number from 0 to 100000000, not \"1e999\"!\n"},
      {"fixed sigma2 nan", "FIXSIGMA2:nan\n", veq::kExitCmdFile, "  1"},
      {"fixed sigma2 not a number", "TITLE:t\nFIXSIGMA2:abc\n", veq::kExitCmdFile, "  2"},
      {"deviance infinite", "DEVIANCE:inf\n", veq::kExitCmdFile, "  1"},
      {"contrast nan", model + "GAMMA1:nan\n", veq::kExitCmdFile, "  3"},
      {"contrast with junk", model + "GAMMA1:1x\n", veq::kExitCmdFile, "  3"},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(z2unit::loadheader(), -1);
    const z2unit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    // Chooses by the code that was returned: the exception's text holds the line number for
    // kExitCmdFile, and the captured output holds the reason for the others.
    EXPECT_EQ(r.code == veq::kExitCmdFile ? r.text : r.out, c.says) << c.what;
  }
  ASSERT_EQ(z2unit::loadheader(), -1);
  // A plain "n" is a valid answer meaning not fixed and gives 0, while "nan" above is refused. The
  // two must be told apart by the whole value and not by the first letter.
  ASSERT_EQ(readtext("FIXSIGMA2:n\n").code, -1);
  EXPECT_EQ(settings.fixsigma2, 0.0);
  ASSERT_EQ(z2unit::loadheader(), -1);
  ASSERT_EQ(readtext("FIXSIGMA2:2.5\n").code, -1);
  EXPECT_EQ(settings.fixsigma2, 2.5);
}

}  // namespace
