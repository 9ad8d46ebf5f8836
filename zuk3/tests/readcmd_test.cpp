// The command-file reader: model lines into term records, settings and their defaults, the lines
// it refuses, and the rerun file (newcmd.veq) read back to the same model.
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/prompt.h"
#include "tests/support/cmdorder.h"
#include "tests/support/consoleinput.h"
#include "zuk3/cmdfile/writecmd.h"
#include "zuk3/estimation/design.h"
#include "zuk3/model/estimstate.h"
#include "zuk3/tests/z3unit.h"

namespace {

using namespace zuk3;
using z3unit::readtext;
using z3unit::table;
using z3unit::Z3Test;

// Level-1 Y X1 X2, rows W1 W2, columns V1 V2, clusters Z1 Z2 (the small MDM file of the tests).
const char* const kFullModel =
    "NUMIT:50\n"
    "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1(RANDOM),2+V1(FIXED)+W2*V2+RANDOMB+RANDOMC\n"
    "CLUS:THETA=ICPTCLUS+Z1(RANDOM)+RANDOMD\n"
    "CLUS:W1=ICPTCLUS+Z2,2\n"
    "CLUS:V1=RANDOMD\n"
    "CLUS:W2*V2=ICPTCLUS+Z1+RANDOMD\n"
    "ROWCOL:X1=THETA+RANDOMC\n"
    "CLUS:THETA=ICPTCLUS\n";

// One entry for each fixed record: the number of factors, the levels they come from (0 level 1, 1
// row, 2 column, 3 cluster), and after the slash the variable's index at each level, 0 being the
// intercept. P marks a product of a row and a column variable; r, c and k give the positions of
// the first linked records in the row, column and cluster tables. So 3 013/0,1,2 r2 is W1 by Z2 on
// the level-1 intercept, tied to row record 2. A leading 0 marks a placeholder without a gamma,
// here V1, whose cluster line has no ICPTCLUS.
const std::vector<std::string> kFullFixed = {
    "2 01/0,0 r0 c0 k0", "3 013/0,0,1 r1",  "2 01/0,1 c1 k1",    "3 013/0,1,2 r2",
    "0 023/0,1,0 r3 k2", "3 012/0,2,2 P k3", "4 0123/0,2,2,1 P", "2 01/2,0 r4 c2 k4"};
// In the three random tables, R marks an effect that is random and o gives the position of its
// owner in the fixed table. Row record 2 has o3, and fixed record 3 points back with r2.
const std::vector<std::string> kFullRows = {"2 01/0,0 R o0", "3 013/0,0,1 R o1", "3 013/0,1,2 o3", "2 02/0,1 o4",
                                            "2 01/2,0 o7"};
// W1(RANDOM) lands here and not among the rows: a row variable's slope can vary only over columns,
// and a column variable's only over rows.
const std::vector<std::string> kFullCols = {"2 02/0,0 R o0", "2 01/0,1 R o2", "2 02/2,0 R o7"};
// The entries for W1 and for the THETA of X1 have no R, because their CLUS: lines lack RANDOMD.
const std::vector<std::string> kFullClus = {"3 013/0,0,0 R o0", "3 013/0,1,0 o2", "2 02/0,1 R o4", "3 012/0,2,2 P R o5",
                                            "3 013/2,0,0 o7"};

// Compares the global tables and counts left by the last readtext, so it must be called before
// another read. qclus is a parameter because FIRSTCLUSEFF: variables raise that count without
// changing the tables.
void expectfullmodel(const std::string& what, int qclus = 3) {
  EXPECT_EQ(table(FixedTermTable, true), kFullFixed) << what;
  EXPECT_EQ(table(RowTermTable, false), kFullRows) << what;
  EXPECT_EQ(table(ColTermTable, false), kFullCols) << what;
  EXPECT_EQ(table(ClusTermTable, false), kFullClus) << what;
  // Eight fixed records less the placeholder of V1. The three random counts below are likewise the
  // numbers of R entries, not of records.
  EXPECT_EQ(randcounts.nfixed, 7) << what;
  EXPECT_EQ(randcounts.qrow, 2) << what;
  EXPECT_EQ(randcounts.qcol, 3) << what;
  EXPECT_EQ(randcounts.qclus, qclus) << what;
  // The ,2 after a variable is its centring code. X1 has index 2 at level 1, as the intercept is 0
  // and Y is 1.
  EXPECT_EQ(sel.center[kL1][2], 2) << what;
  EXPECT_EQ(sel.center[kRow][1], 2) << what;
  EXPECT_EQ(sel.center[kClus][2], 2) << what;
  EXPECT_EQ(seen.rowcol, 2) << what;
  EXPECT_EQ(seen.clus, 5) << what;
}

TEST_F(Z3Test, FullModelGivesItsRecordTable) {
  const z3unit::Result r = readtext(kFullModel);
  // A refused model would leave nothing worth comparing, so the test stops here.
  ASSERT_EQ(r.code, -1) << r.out;
  expectfullmodel("LF");
  // The model's own row, column and cluster variables join the residual-file selections.
  EXPECT_EQ(sel.resown[kRow][1], 1);
  EXPECT_EQ(sel.resown[kCol][1], 1);
  // A chosen variable is stored as its own index in the slot of that index, so Z2 gives 2 in slot
  // 2; 0 means not chosen.
  EXPECT_EQ(sel.resl1[kClus][2], 2);
  EXPECT_EQ(sel.resown[kCol][2], 0);  // a product's variables do not
}

TEST_F(Z3Test, CarriageReturnsReadLikeLineFeeds) {
  std::string crlf;
  for (char c : std::string(kFullModel)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  // The title is free text compared as a whole, so a carriage return left at the end of a line
  // would show up in it.
  const z3unit::Result r = readtext(crlf + "TITLE:crlf title\r\n");
  ASSERT_EQ(r.code, -1) << r.out;
  expectfullmodel("CRLF");
  EXPECT_EQ(options.title, "crlf title");
}

TEST_F(Z3Test, RerunFileReadsBackToTheSameModel) {
  const std::string settings =
      "FIXTAU:1\nDIAGONALIZEDELTA2:Y\nDEFLECTION:CUMULATIVE\nLEVEL1DELETION:X2\nOUTPUT:out.txt\nTITLE:round trip\n"
      "STARTVALS:sv.dat\nDEVIANCE:123.5\nDF:9\nRESFILTYPE:STATA\nRESFIL1:Y/X2/W2//Z1\nRESROW:Y/W2\nRESCLUS:N\n"
      "GAMMA1:1,0,0,0,0,0,-1\nGAMMA2:0,1\nGAMMA2:0,0,1\nFIRSTCLUSEFF:W1,ICPTROW\n";
  mdm.deletenow = 0;
  ASSERT_EQ(readtext(std::string(kFullModel) + settings).code, -1);
  runfiles.datasource = "data.mdm";
  // Writes the file from the global state that readtext left, so no other read may come in
  // between.
  writecmdfile();
  const std::string first = z3unit::readfile(kNewCmdName);
  EXPECT_EQ(veqtest::cmdorderfault(veq::ProgramId::zuk3, first), "") << first;
  // The file just written replaces the state it was written from; what follows therefore tests the
  // writer and the reader together.
  ASSERT_EQ(readtext(first).code, -1);
  // The two FIRSTCLUSEFF: variables count as cluster effects.
  expectfullmodel("read back", 5);
  EXPECT_EQ(options.fixtaucode, 1);
  EXPECT_EQ(options.diagonalizedelta2, 1);
  EXPECT_EQ(options.ZStructure, 2);
  EXPECT_EQ(sel.l1delete[3], 2);
  EXPECT_EQ(options.title, "round trip");
  EXPECT_EQ(options.startvalsname, "sv.dat");
  EXPECT_EQ(options.df, 9);
  EXPECT_EQ(options.resfiltype, 8);
  // No RESFIL1 name is given in the settings, so the default name takes the extension of the file
  // type: .dta for STATA, where the default type gives .sav.
  EXPECT_EQ(options.resfil1name, "resfil1.dta");
  // The slashes of RESFIL1: part the levels in the order level 1, row, column, cluster. In
  // Y/X2/W2//Z1 the column part is empty, X2 is slot 3 of level 1 and W2 slot 2 of the rows.
  EXPECT_EQ(sel.resl1[kL1][3], 3);
  EXPECT_EQ(sel.resl1[kRow][2], 2);
  EXPECT_EQ(sel.resown[kRow][2], 2);
  EXPECT_EQ(options.resclus, 0);
  ASSERT_EQ(hypoth.rows.size(), 3u);
  EXPECT_EQ(hypoth.count[2], 2);
  // The last of seven coefficients, one for each fixed effect of the model; the placeholder of V1
  // takes none.
  EXPECT_EQ(hypoth.rows[0][6], -1.0);
  // Unlike the selections above, this is a list in the order of the line: first W1, index 1, then
  // ICPTROW, whose index 0 is a real choice here.
  EXPECT_EQ(sel.firstcluseff[0], 1);
  EXPECT_EQ(sel.firstcluseff[1], 0);
  // The first file need not look like the input, since the writer spells out marks and changes
  // case. Written again from its own reading, it must come out the same to the byte.
  writecmdfile();
  EXPECT_EQ(z3unit::readfile(kNewCmdName), first);
  // Z2 had no mark in the input and gets (FIXED) here, as it has a row effect that can be fixed or
  // random. Z1 under W2*V2 stays bare: its record is tied to no row effect.
  EXPECT_NE(first.find("ROWCOL:INTRCPT1=theta+W1(RANDOM),2+V1(FIXED)+W2*V2+RANDOMB+RANDOMC\n"
                       "CLUS:theta=ICPTCLUS+Z1(RANDOM)+RANDOMD\nCLUS:W1=ICPTCLUS+Z2(FIXED),2\nCLUS:V1=RANDOMD\n"
                       "CLUS:W2*V2=ICPTCLUS+Z1+RANDOMD\nROWCOL:X1=theta+RANDOMC\nCLUS:theta=ICPTCLUS\n"),
            std::string::npos)
      << first;
  // The last line has no line end.
  const std::string last = "\nFIRSTCLUSEFF:W1,ICPTROW";
  EXPECT_EQ(first.substr(first.size() - last.size()), last);
}

// ROWCOL: and CLUS: lines are read only by the model line before them: on their own they are
// unknown lines, and right after a mistyped model line they end the run at their line.
TEST_F(Z3Test, ModelLinesWithoutTheLineTheyContinue) {
  const struct {
    const char* text;
    int code;
    // The whole console output, compared for equality, so that an extra prompt or message fails
    // the case.
    const char* says;
  } cases[] = {
      {"NUMIT:50\nCLUS:THETA=ICPTCLUS\nTITLE:t\nROWCOL:X1=THETA\n", -1,
       "Unrecognized control word, ignored: CLUS:THETA=ICPTCLUS\nHit return to continue "
       "Unrecognized control word, ignored: ROWCOL:X1=THETA\nHit return to continue "},
      {"NUMIT:50\nLEVL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA\n", veq::kExitCmdFile,
       "Unrecognized control word, ignored: LEVL1:Y=INTRCPT1+RANDOM\nHit return to continue "
       "The model line that line 3 continues is missing or mistyped: ROWCOL:INTRCPT1=THETA\n"},
      {"NUMIT:50\nROWCL:INTRCPT1=THETA\nCLUS:THETA=ICPTCLUS\n", veq::kExitCmdFile,
       "Unrecognized control word, ignored: ROWCL:INTRCPT1=THETA\nHit return to continue "
       "The model line that line 3 continues is missing or mistyped: CLUS:THETA=ICPTCLUS\n"},
  };
  for (const auto& c : cases) {
    // Answers the prompts that follow an ignored line. The first case asks twice, the other two
    // once before the run ends.
    veqtest::ConsoleInput answers("\n\n");
    const z3unit::Result r = readtext(c.text);
    // Cleared by hand, so that lines ignored in one case do not carry over into the next.
    veq::batchignored.clear();
    EXPECT_EQ(r.code, c.code) << c.text;
    EXPECT_EQ(r.out, c.says) << c.text;
    // In the first case the title shows that reading went on past the ignored line. The others
    // give no title, so an empty one shows that nothing is left of the read before.
    EXPECT_EQ(options.title, c.code == -1 ? "t" : "") << c.text;
  }
}

TEST_F(Z3Test, HypothesisRowsKeepTheirOwnNumber) {
  const z3unit::Result r =
      readtext(std::string(kFullModel) + "GAMMA2:1,2\nGAMMA1:3\nGAMMA25:9\nGAMMA2:4,5,6\nMGLHTEST1:N\n");
  ASSERT_EQ(r.code, -1) << r.out;
  EXPECT_NE(r.out.find("Hypothesis 25 ignored"), std::string::npos);
  // The row of hypothesis 25 is not stored, yet its line is counted: four GAMMA lines are seen and
  // three rows kept.
  ASSERT_EQ(hypoth.rows.size(), 3u);
  // Rows stay in the order of the file, with hyp as a parallel list of their numbers; a row's
  // position does not tell its hypothesis.
  EXPECT_EQ(hypoth.hyp, (std::vector<int>{2, 1, 2}));
  EXPECT_EQ(hypoth.count[1], 1);
  EXPECT_EQ(hypoth.count[2], 2);
  // A short row is filled with zeros up to the seven fixed effects.
  EXPECT_EQ(hypoth.rows[0], (std::vector<double>{1, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(seen.nhypothlines, 4);
  runfiles.datasource = "data.mdm";
  writecmdfile();
  const std::string w = z3unit::readfile(kNewCmdName);
  // The writer goes by hypothesis number and not by file order, so the row of GAMMA1, second in
  // the input, comes first. The two rows of GAMMA2 keep their order.
  const size_t one = w.find("GAMMA1:3.0000,0.0000");
  const size_t two = w.find("GAMMA2:1.0000,2.0000");
  const size_t three = w.find("GAMMA2:4.0000,5.0000,6.0000");
  ASSERT_NE(one, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
}

struct Snippet {
  const char* what;
  std::string text;
  int code;
  // An empty string is found in any text, so such a case tests the code alone.
  const char* out;  // expected within the console output ("" for none)
};

TEST_F(Z3Test, SnippetsEndWithTheirCodes) {
  std::string big = "LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA\nCLUS:THETA=";
  // 499 terms make 500 records, as THETA has one of its own besides them. That just fits, and one
  // more +Z1 in the last case is refused. Repeating Z1 is no error here, while level-1 variables
  // out of order are.
  for (int i = 0; i < 499; ++i) big += i ? "+Z1" : "Z1";
  const Snippet cases[] = {
      {"numit 0", "NUMIT:0\n", 100, "numit must be greater than 0!"},
      {"microit 0", "MICROIT:0\n", 100, "microit must be greater than 0!"},
      {"blank after the colon", "NUMIT: 5\n", 8, ""},
      {"a lower-case kind with extra characters", "NONLIN:bernoullix\n", 100, "Incorrect non-linear type: bernoullix"},
      {"a trials variable", "NONLIN:BINOMIAL,X1\n", 100, "Sorry,  counts/exposure isn't working yet."},
      {"free format residual files", "RESFILTYPE:FREEFORMAT\n", 100, "Invalid resfiltype."},
      {"a graph-equation file", "GRAPHGAMMAS:g.geq\n", 100,
       "ZUK3 writes no graph-equation file; remove GRAPHGAMMAS: from the command file."},
      {"gammas before the model", "GAMMA1:1\n", 100, "Gammas must be specified after complete model"},
      {"level-1 line without =", "LEVEL1:Y\n", 8, ""},
      {"unknown outcome", "LEVEL1:Q=INTRCPT1\n", 9, "Batch file outvar specification invalid"},
      {"level-1 variables out of order", "LEVEL1:Y=INTRCPT1+X2+X1+RANDOM\n", 10, ""},
      {"group centring", "LEVEL1:Y=X1,1\n", 100, "Variables cannot be group centered yet."},
      {"RANDOMC before RANDOMB", "LEVEL1:Y=INTRCPT1\nROWCOL:INTRCPT1=THETA+RANDOMC+RANDOMB\n", 9,
       "Batch file rowcol specification invalid"},
      {"a cluster line for the wrong term",
       "LEVEL1:Y=INTRCPT1\nROWCOL:INTRCPT1=THETA+W1+W2\nCLUS:THETA=ICPTCLUS\nCLUS:W2=ICPTCLUS\n", 8, ""},
      {"an unknown cluster variable", "LEVEL1:Y=INTRCPT1\nROWCOL:INTRCPT1=THETA\nCLUS:THETA=Z9\n", 9,
       "Batch file clus specification invalid"},
      {"a product of two row variables", "LEVEL1:Y=INTRCPT1\nROWCOL:INTRCPT1=W1*W2\n", 9,
       "Batch file rowbycol:col specification invalid"},
      {"an unknown weight", "LEVEL1WEIGHT:Q\n", 9, "Batch file wgtvar1 specification invalid"},
      {"an unknown deletion variable", "LEVEL1DELETION:X1,Q\n", 9, "Batch file level1deletion specification invalid"},
      {"500 records in a table", big + "\n", -1, ""},
      {"501 records in a table", big + "+Z1\n", 100, "Model is too big for the program!"},
  };
  // The cases with code 9 must also name the specification at fault, and those with 100 must give
  // their own message. Codes 8 and 10 are tested without a text.
  for (const Snippet& c : cases) {
    const z3unit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
  }
}

// The cases show when a record is made. An empty right-hand side still gives the row and column
// intercepts, but not random. RANDOMB alone needs a placeholder to own them; with W1 in the
// equation, record 0 of W1 owns them instead. In W1(RANDOM)+W2+V1(FIXED)+V2 the mark passes on, so
// W2 is random over columns and V2 fixed over rows.
TEST_F(Z3Test, SmallModelsGiveTheirRecords) {
  const struct {
    const char* what;
    std::string rowcol;
    // In the notation of the full model's tables; an empty list means that the table must have no
    // records.
    std::vector<std::string> fixed, rows, cols, clus;
  } cases[] = {
      {"an empty right-hand side", "ROWCOL:INTRCPT1=\n", {}, {"2 01/0,0 o0"}, {"2 02/0,0 o0"}, {}},
      {"RANDOMB alone: a placeholder, no gamma",
       "ROWCOL:INTRCPT1=RANDOMB\n",
       {"0 01/0,0 r0 c0"},
       {"2 01/0,0 R o0"},
       {"2 02/0,0 o0"},
       {}},
      {"a row predictor then RANDOMB: no placeholder, the predictor owns the intercepts",
       "ROWCOL:INTRCPT1=W1+RANDOMB\nCLUS:W1=ICPTCLUS\n",
       {"2 01/0,1 c1 k0"},
       {"2 01/0,0 R o0"},
       {"2 02/0,0 o0", "2 01/0,1 o0"},
       {"3 013/0,1,0 o0"}},
      {"marks hold until the next one",
       "ROWCOL:INTRCPT1=W1(RANDOM)+W2+V1(FIXED)+V2\n",
       {"2 01/0,1 c1", "2 01/0,2 c2", "2 02/0,1 r1", "2 02/0,2 r2"},
       {"2 01/0,0 o0", "2 02/0,1 o2", "2 02/0,2 o3"},
       {"2 02/0,0 o0", "2 01/0,1 R o0", "2 01/0,2 R o1"},
       {}},
      {"THETA with RANDOMD alone: no fixed effect, a random cluster effect",
       "ROWCOL:INTRCPT1=THETA\nCLUS:THETA=RANDOMD\n",
       {"0 013/0,0,0 r0 c0 k0"},
       {"2 01/0,0 o0"},
       {"2 02/0,0 o0"},
       {"2 01/0,0 R o0"}},
      {"a cluster predictor of THETA is fixed over rows without a mark",
       "ROWCOL:INTRCPT1=THETA\nCLUS:THETA=ICPTCLUS+Z1+RANDOMD\n",
       {"2 01/0,0 r0 c0 k0", "3 013/0,0,1 r1"},
       {"2 01/0,0 o0", "3 013/0,0,1 o1"},
       {"2 02/0,0 o0"},
       {"3 013/0,0,0 R o0"}},
  };
  for (const auto& c : cases) {
    const z3unit::Result r = readtext("LEVEL1:Y=INTRCPT1+RANDOM\n" + c.rowcol);
    ASSERT_EQ(r.code, -1) << c.what << "\n" << r.out;
    EXPECT_EQ(table(FixedTermTable, true), c.fixed) << c.what;
    EXPECT_EQ(table(RowTermTable, false), c.rows) << c.what;
    EXPECT_EQ(table(ColTermTable, false), c.cols) << c.what;
    EXPECT_EQ(table(ClusTermTable, false), c.clus) << c.what;
  }
}

TEST_F(Z3Test, SettingsAndTheirDefaults) {
  // A file with only a comment and a blank line is accepted, so the values below are the defaults.
  ASSERT_EQ(readtext("# only a comment\n\n").code, -1);
  EXPECT_EQ(options.accel, 25);
  EXPECT_EQ(options.numit, 0);
  EXPECT_EQ(options.iterpolicy, 2);
  EXPECT_EQ(options.stopval, 1e-6);
  EXPECT_EQ(options.resfiltype, 6);
  EXPECT_EQ(options.resfil1name, "resfil1.sav");
  EXPECT_EQ(options.resclusname, "resclus.sav");
  EXPECT_EQ(termsinuse(FixedTermTable), 0);
  const struct {
    const char* what;
    std::string text;
    // The lambdas capture nothing and so convert to plain function pointers; they look at the
    // global options, which hold the case's values only until the next read.
    bool (*check)();
  } cases[] = {
      {"numit with ,N", "NUMIT:50,N\n", [] { return options.numit == 50 && options.iterpolicy == 0; }},
      {"the later of MICROIT: and NUMIT: wins", "NUMIT:50\nMICROIT:7\n", [] { return options.numit == 7; }},
      {"the later of STOPVAL: and STOPMICRO: wins", "STOPMICRO:0.01\nSTOPVAL:0.5\n", [] { return options.stopval == 0.5; }},
      {"accel 1 without Fisher", "ACCEL:1\n", [] { return options.accel == 3; }},
      {"accel 1 with Fisher", "ACCEL:1\nDOFISHER:Y\n", [] { return options.accel == 1; }},
      {"accel 0 with Fisher", "ACCEL:0\nDOFISHER:Y\n", [] { return options.accel == 5; }},
      {"kind in lower case", "NONLIN:poisson\n", [] { return options.nonlinkind == 2; }},
      {"a title of 70 characters", "TITLE:" + std::string(70, 't') + "\n",
       [] { return options.title == std::string(63, 't'); }},
      {"spss in lower case and SYSTAT names", "RESFILTYPE:spss\nRESFILTYPE:systat\nRESROWNAME:mine.cmd\n",
       [] { return options.resfiltype == 3 && options.resfil1name == "RESFIL1.CMD" && options.resrowname == "mine.cmd"; }},
      {"level-1 file with a row and a cluster variable", "RESFIL1:Y//W2//Z1\n",
       [] { return options.resfil1 == 1 && sel.resl1[kRow][2] == 2 && sel.resl1[kClus][1] == 1 && sel.resl1[kCol][1] == 0; }},
      {"a level-1 file refused whatever follows", "RESFIL1:N/X1\n", [] { return options.resfil1 == 0; }},
      {"FORCEFULL:Y", "FORCEFULL:Y\n", [] { return options.ForceFull == 1; }},
      {"weights named on nested data", "ROWWEIGHT:W2\nCLUSTERWEIGHT:Z1\n",
       [] { return options.rowweightvar == 2 && options.clusweightvar == 1 && seen.l1weight == 0; }},
  };
  // Some values are adjusted once the file is read. ACCEL:1 becomes 3 unless Fisher steps are
  // asked for, and ACCEL:0 with them becomes 5. A title of 70 characters keeps 63. Where two
  // keywords set the same option, the later line counts: NUMIT:50 and then MICROIT:7 leave 7.
  for (const auto& c : cases) {
    const z3unit::Result r = readtext(c.text);
    ASSERT_EQ(r.code, -1) << c.what << "\n" << r.out;
    EXPECT_TRUE(c.check()) << c.what;
  }
}

TEST_F(Z3Test, WarningsThatDoNotStopTheRun) {
  const struct {
    std::string text;
    bool warned;
  } cases[] = {{"DEVIANCE:10\n", true}, {"DF:3\n", true}, {"DEVIANCE:10\nDF:3\n", false}, {"TITLE:x\n", false}};
  for (const auto& c : cases) {
    const z3unit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, -1);
    // Compared with the flag, so that the warning must be absent when both or neither of the two
    // are given.
    EXPECT_EQ(r.out.find("Deviance and df must be specified together.") != std::string::npos, c.warned) << c.text;
  }
  // Weights on data whose rows cross clusters: a warning, and the dialogue asks no weight.
  z3test::MdmLayout crossed;
  // A design flag of 0 stands for rows that cross clusters. The header is loaded before the
  // command file, because the weights are judged against it.
  crossed.designflag = 0;
  ASSERT_EQ(z3unit::loadheader(crossed), -1);
  const z3unit::Result r = readtext("ROWWEIGHT:W1\n");
  EXPECT_NE(r.out.find("design weights can only be used"), std::string::npos);
  // The three flags add up to 3 although only a row weight was named; on nested data the level-1
  // flag stays 0.
  EXPECT_EQ(seen.l1weight + seen.rowweight + seen.clusweight, 3);
}

}  // namespace

// The rerun file gives the model it was written from: terms without a cluster equation get no
// CLUS: line, so that no cluster intercept (and no change of the degrees of freedom) is added.
TEST_F(Z3Test, RerunFileKeepsTermsWithoutClusterEquations) {
  const struct {
    const char* model;
    // Ends with the FIXTAU line that comes next, so that a CLUS: line added after the model would
    // break the match.
    const char* written;  // the model lines of the rerun file
  } cases[] = {
      {"LEVEL1:Y=INTRCPT1+X1+RANDOM\nROWCOL:INTRCPT1=THETA+W1+V1+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+Z1+RANDOMD\n"
       "ROWCOL:X1=THETA\n",
       "ROWCOL:INTRCPT1=theta+W1(FIXED)+V1(FIXED)+RANDOMB+RANDOMC\nCLUS:theta=ICPTCLUS+Z1(FIXED)+RANDOMD\n"
       "ROWCOL:X1=theta\nFIXTAU"},
      {"LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+W1+W2*V2+RANDOMB+RANDOMC\nCLUS:THETA=RANDOMD\n",
       "ROWCOL:INTRCPT1=theta+W1(FIXED)+W2*V2+RANDOMB+RANDOMC\nCLUS:theta=RANDOMD\nFIXTAU"},
      {"LEVEL1:Y=INTRCPT1+RANDOM\nROWCOL:INTRCPT1=THETA+W1+W2*V2+RANDOMB+RANDOMC\nCLUS:THETA=ICPTCLUS+RANDOMD\n"
       "CLUS:W1=ICPTCLUS\nCLUS:W2*V2=ICPTCLUS+Z2\n",
       "ROWCOL:INTRCPT1=theta+W1(FIXED)+W2*V2+RANDOMB+RANDOMC\nCLUS:theta=ICPTCLUS+RANDOMD\nCLUS:W1=ICPTCLUS\n"
       "CLUS:W2*V2=ICPTCLUS+Z2\nFIXTAU"},
  };
  // The degrees of freedom of the fixed effects in a design of 5000 records, 400 rows, 60
  // columns and 12 clusters.
  const auto dfnow = [] {
    // Any fixed design would do, as long as both calls use the same one; only the model may then
    // change the result.
    sizes.N = 5000;
    sizes.R = 400;
    sizes.C = 60;
    sizes.K = 12;
    sizes.qrow = sizes.qcol = sizes.qclus = 1;
    // fixeddf fills two numbers for each fixed effect. The size comes from the last model read, so
    // this must run after a read.
    std::vector<int> df(2 * static_cast<size_t>(randcounts.nfixed));
    fixeddf(df.data());
    return df;
  };
  for (const auto& c : cases) {
    ASSERT_EQ(readtext(std::string("NUMIT:50\nOUTPUT:out.txt\n") + c.model).code, -1) << c.model;
    // Copied now, because reading the rerun file overwrites the tables.
    const std::vector<std::string> fixed = table(FixedTermTable, true), rows = table(RowTermTable, false),
                                   cols = table(ColTermTable, false), clus = table(ClusTermTable, false);
    const std::vector<int> df = dfnow();
    runfiles.datasource = "data.mdm";
    writecmdfile();
    const std::string written = z3unit::readfile(kNewCmdName);
    EXPECT_NE(written.find(c.written), std::string::npos) << written;
    ASSERT_EQ(readtext(written).code, -1) << written;
    EXPECT_EQ(table(FixedTermTable, true), fixed) << c.model;
    EXPECT_EQ(table(RowTermTable, false), rows) << c.model;
    EXPECT_EQ(table(ColTermTable, false), cols) << c.model;
    EXPECT_EQ(table(ClusTermTable, false), clus) << c.model;
    // A cluster intercept added on the way would show here, even if the lines of the file looked
    // right.
    EXPECT_EQ(dfnow(), df) << c.model;
  }
}

// Values that are not what their keyword takes: no number read as 0, no junk dropped, no nan
// read as "no".
TEST_F(Z3Test, BadNumbersAreRefused) {
  const Snippet cases[] = {
      {"criterion not a number", "STOPVAL:abc\n", 100, "STOPVAL: must be a number of 0 or more!"},
      {"criterion with junk", "STOPMACRO:1,5\n", 100, "STOPMACRO: must be a number of 0 or more!"},
      {"count in exponent form", "NUMIT:1e308\n", 100, "NUMIT: must be a whole number, optionally followed by ,Y or ,N, not \"1e308\"!"},
      {"count with a policy of another letter", "MACROIT:5,X\n", 100,
       "MACROIT: must be a whole number, optionally followed by ,Y or ,N, not \"5,X\"!"},
      {"macro count negative", "MACROIT:-1\n", 100, "macroit must not be negative!"},
      {"fixed sigma2 nan", "FIXSIGMA2:nan\n", 8, ""},
      {"fixed sigma2 not a number", "FIXSIGMA2:abc\n", 8, ""},
      {"fixed sigma2 beyond a double", "FIXSIGMA2:-1e999\n", 8, ""},
      {"acceleration interval negative", "ACCEL:-1\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"-1\"!"},
      {"acceleration interval with junk", "ACCEL:25 iterations\n", 100, "ACCEL: must be a whole number from 0 to 100000000, not \"25 iterations\"!"},
      // So large a variance leaves the starting values without a finite value.
      {"fixed sigma2 too large", "FIXSIGMA2:1e308\n", 100, "FIXSIGMA2: must be a number from 0 to 1e+100!"},
      {"contrast nan", std::string(kFullModel) + "GAMMA1:1,nan\n", 8, ""},
      {"contrast nan first", std::string(kFullModel) + "GAMMA1:nan\n", 8, ""},
  };
  // Nan, a word and a number beyond the range of a double end with 8 for FIXSIGMA2:, but 1e308,
  // which a double can hold, fails its upper limit of 1e+100 with 100 and a message.
  for (const Snippet& c : cases) {
    const z3unit::Result r = readtext(c.text);
    EXPECT_EQ(r.code, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
  }
  // N is the one word accepted here in place of a number: it gives 0, which means that sigma2 is
  // not fixed.
  ASSERT_EQ(readtext("FIXSIGMA2:N\n").code, -1);
  EXPECT_EQ(options.fixsigma2, 0.0);
}
