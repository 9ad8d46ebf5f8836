// zuk3 as a user runs it up to the estimation: the choice of job, the MDM file and command file,
// the engine the data design chooses, the specification section of the listing (goldens in text
// and HTML), the model dialogue answered from a response file, the rerun command file, and the
// runs that end early (no answers, a damaged MDM file).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/testsupport.h"
#include "runprog.h"
#include "zuk3/tests/zuk3mdm.h"

using e2e::readfile;
using e2e::writefile;

namespace {

// The small MDM file has three records: the engines refuse the fixed part of the model.
const char* const kStopped =
    "There is a problem in the fixed portion of the model.  A near singularity is\n"
    "likely.  Possible sources are a collinearity or multicollinearity among the\n"
    "predictors.  We suggest that you examine a correlation matrix among the fixed\n"
    "effect predictors.\n";
constexpr int kFixedSingular = 11;

e2e::ProgResult run(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> all{e2e::binpath("zuk3")};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.input = input;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog(all, o);
}

void writemdm(const e2e::WorkDir& w, const z3test::MdmLayout& m = {}, const std::string& name = "data.mdm") {
  z3test::writefile(w.path(name), z3test::mdmbytes(m));
}

// Row, column, cluster and product terms, marks and centring on every level.
const char* const kModel =
    "NUMIT:50\nNONLIN:n\n"
    "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
    "ROWCOL:INTRCPT1=THETA+W1(RANDOM),2+V1(FIXED)+W1*V2+RANDOMB+RANDOMC\n"
    "CLUS:THETA=ICPTCLUS+Z1(FIXED),2+RANDOMD\n"
    "CLUS:W1=ICPTCLUS+RANDOMD\n"
    "CLUS:V1=ICPTCLUS\n"
    "CLUS:W1*V2=ICPTCLUS+Z2+RANDOMD\n"
    "ROWCOL:X1=THETA+RANDOMB\n"
    "CLUS:THETA=ICPTCLUS\n"
    "LEVEL1WEIGHT:NONE\nDEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n"
    "TITLE:three-level cross-classified model\n";

TEST(Zuk3Front, SpecificationSectionGoldens) {
  for (const char* out : {"modelhead.txt", "modelhead.html"}) {
    e2e::WorkDir w;
    writemdm(w);
    writefile(w.path("model.cmd"), std::string(kModel) + "OUTPUT:" + out + "\n");
    const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.cmd"});
    EXPECT_EQ(r.exitcode, kFixedSingular);
    EXPECT_EQ(r.out, std::string("Computing . . ., please wait\n") + kStopped);
    veqtest::comparegolden(readfile(w.path(out)), std::string("zuk3/golden/") + out);
    if (std::string(out) == "modelhead.txt") veqtest::comparegolden(readfile(w.path("newcmd.veq")), "zuk3/golden/newcmd.veq");
  }
}

TEST(Zuk3Front, TheDesignChoosesTheEngine) {
  // Both engines find the three records of the small file too few for the model's fixed part.
  const struct {
    int designflag;
    const char* extra;
    const char* design;
    const char* zstructure;
  } cases[] = {
      {1, "", "  Data design: (row by column) within clusters\n", "  Z-structure: independent\n"},
      {1, "FORCEFULL:Y\nDEFLECTION:CUMULATIVE\n", "  Data design: row by (column within clusters)\n",
       "  Z-structure: cumulative across columns\n"},
      {0, "DEFLECTION:CUMULATIVE\n", "  Data design: row by (column within clusters)\n",
       "  Z-structure: cumulative across columns and clusters\n"},
  };
  for (const auto& c : cases) {
    e2e::WorkDir w;
    z3test::MdmLayout m;
    m.designflag = c.designflag;
    writemdm(w, m);
    writefile(w.path("model.cmd"), std::string(kModel) + c.extra + "OUTPUT:out.txt\n");
    const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.cmd"});
    EXPECT_EQ(r.exitcode, kFixedSingular) << r.out;
    const std::string listing = readfile(w.path("out.txt"));
    EXPECT_NE(listing.find(c.design), std::string::npos) << c.extra;
    EXPECT_NE(listing.find(c.zstructure), std::string::npos) << c.extra;
  }
}

TEST(Zuk3Front, TheDialogueWritesTheCommandFileOfTheSameModel) {
  e2e::WorkDir w;
  writemdm(w);
  // The same model as kModel without the cluster predictors' marks and centring that the
  // dialogue does not offer.
  const std::string model =
      "NUMIT:50\nNONLIN:n\n"
      "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
      "ROWCOL:INTRCPT1=THETA+W1(RANDOM)+V1(FIXED)+W1*V2+RANDOMB+RANDOMC\n"
      "CLUS:THETA=ICPTCLUS+Z1+RANDOMD\nCLUS:W1=ICPTCLUS+RANDOMD\nCLUS:V1=ICPTCLUS\nCLUS:W1*V2=ICPTCLUS+RANDOMD\n"
      "ROWCOL:X1=THETA+RANDOMB\nCLUS:THETA=ICPTCLUS\n"
      "LEVEL1WEIGHT:NONE\nDEFLECTION:INDEPENDENT\nHYPOTH:N\nRESFIL1:N\nRESROW:N\nRESCOL:N\nRESCLUS:N\n"
      "TITLE:dialogue model\nOUTPUT:out.txt\n";
  writefile(w.path("model.cmd"), model);
  ASSERT_EQ(run(w, {"-nowait", "data.mdm", "model.cmd"}).exitcode, kFixedSingular);
  const std::string byhand = readfile(w.path("newcmd.veq"));
  const std::string byhandlisting = readfile(w.path("out.txt"));
  // Answers in the order of the questions: linear; outcome Y; the intercept kept; no weight;
  // predictor X1; W1 for P0, none for P1; V1 for P0, none for P1; products: V2 with W1; no
  // cluster predictor of W1 and V1, Z1 for P0's theta, none for P1's; constraints over rows
  // (fix V1's slope), columns (fix P1's intercept), clusters (fix P1's theta); X1 grand-mean
  // centred, no centring above level 1; independent Z-structure; the listing; no hypotheses,
  // no residual files; 50 iterations; the title.
  const std::string answers =
      "n\n1\nn\nn\n2\n0\n"
      "1\n0\n0\n"
      "1\n0\n0\n"
      "y\n2\n0\n"
      "0\n0\n1\n0\n0\n"
      "y\nn\ny\nn\n"
      "y\nn\nn\ny\n"
      "y\nn\nn\nn\ny\n"
      "y\n2\nn\nn\nn\n"
      "1\nout.txt\n"
      "n\nn\nn\nn\nn\n50\ndialogue model\n";
  writefile(w.path("answers.txt"), answers);
  std::remove(w.path("newcmd.veq").c_str());
  const e2e::ProgResult r = run(w, {"-nowait", "-r", "answers.txt", "data.mdm"});
  EXPECT_EQ(r.exitcode, kFixedSingular) << r.out;
  EXPECT_EQ(readfile(w.path("newcmd.veq")), byhand) << r.out;
  // The listings differ only in the command file named.
  std::string listing = readfile(w.path("out.txt"));
  const std::string named = "The command file for this run = model.cmd";
  std::string expect = byhandlisting;
  expect.replace(expect.find(named), named.size(), "The command file for this run = ");
  EXPECT_EQ(listing, expect);
}

TEST(Zuk3Front, RunsThatEndEarly) {
  z3test::MdmLayout m;
  std::string truncated = z3test::mdmbytes(m).substr(0, 120);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* out;
  } cases[] = {
      {"no answers at all", {"-nowait"}, "", 100, "Unable to get a proper response!"},
      {"ten MDM names that do not exist", {"-nowait"}, "n\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\n",
       14, "Unable to get a proper response\n"},
      {"a command file without a model and no answers", {"-nowait", "data.mdm", "empty.cmd"}, "", 100, ""},
      {"a truncated header", {"-nowait", "short.mdm"}, "", 4, " Unexpected end of file on read: short.mdm\n"},
      {"version and usage", {"-v", "-nowait", "-x"}, "", 100,
       "ZUK3 version 7.01\n\nillegal option -- x\nusage: "},
      {"the usage line names every option", {"-nowait", "-x"}, "", 100,
       " [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n"},
  };
  for (const auto& c : cases) {
    e2e::WorkDir w;
    writemdm(w, m);
    z3test::writefile(w.path("short.mdm"), truncated);
    writefile(w.path("empty.cmd"), "# nothing\n");
    const e2e::ProgResult r = run(w, c.args, c.input);
    EXPECT_EQ(r.exitcode, c.code) << c.what << "\n" << r.out;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_FALSE(e2e::readfile(w.path("newcmd.veq")).size()) << c.what;
  }
}

// The dialogue's binomial (2) and variable-exposure Poisson (4) models ask for the variable of
// the trials or exposure, which the listing and the rerun command file name; a variable that is
// not 1 in every record is refused before the listing, as the engines fit a multiplier of 1.
TEST(Zuk3Front, TheDialogueAsksForTheTrialsOrExposureVariable) {
  z3test::MdmLayout m;
  m.blocks = {{{0, 0, {1, 2, 1}}, {1, 0, {0, 3, 1}}}, {{2, 1, {1, 4, 1}}}};
  // Non-linear of the kind; 2 macro and 5 micro iterations, no over-dispersion; outcome Y; the
  // intercept kept; no weight; no predictors, no row, column, product or cluster terms; no
  // constraints; the outcome refused as the variable, then the one given; independent
  // Z-structure; the listing; no hypotheses, no residual files; the title.
  auto answers = [](const char* kind, const char* var) {
    return std::string("y\n") + kind + "\n2\n5\nn\n1\nn\nn\n0\n0\n0\nn\n0\nn\nn\nn\n1\n" + var +
           "\n1\nout.txt\nn\nn\nn\nn\nn\ncounts\n";
  };
  const struct {
    const char* kind;
    const char* var;
    const char* question;
    const char* dist;       // in the listing ("" when refused)
    const char* equation;
    const char* nonlin;     // in newcmd.veq
  } cases[] = {
      {"2", "3", "which variable indicates the number of trials? ", "  Distribution at Level-1: Binomial",
       "\tE(Y|B) = X2*P\n\tV(Y|B) = X2*P(1-P)\n", "NONLIN:BINOMIAL\n"},
      {"4", "3", "which variable indicates the exposure? ", "  Distribution at Level-1: Poisson",
       "\tE(Y|B) = X2*L\n\tV(Y|B) = X2*L\n", "NONLIN:POISSON\n"},
      {"2", "2", "The number of trials variable X1 is 2 in a level-1 record of row 1.\n", "", "", ""},
      {"4", "2", "The exposure variable X1 is 2 in a level-1 record of row 1.\n", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.var);
    e2e::WorkDir w;
    writemdm(w, m);
    const e2e::ProgResult r = run(w, {"-nowait", "data.mdm"}, answers(c.kind, c.var));
    EXPECT_NE(r.out.find("You have already chosen that variable!\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.question), std::string::npos) << r.out;
    if (!*c.dist) {
      EXPECT_EQ(r.exitcode, 100) << r.out;
      EXPECT_EQ(readfile(w.path("out.txt")), "");
      continue;
    }
    const std::string listing = readfile(w.path("out.txt"));
    EXPECT_NE(listing.find(c.dist), std::string::npos) << listing;
    EXPECT_NE(listing.find(c.equation), std::string::npos) << listing;
    EXPECT_NE(readfile(w.path("newcmd.veq")).find(c.nonlin), std::string::npos);
  }
}

TEST(Zuk3Front, AListingOnTheConsole) {
  e2e::WorkDir w;
  writemdm(w);
  writefile(w.path("model.cmd"), std::string(kModel) + "OUTPUT:stdout\n");
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.cmd"});
  EXPECT_EQ(r.exitcode, kFixedSingular);
  EXPECT_EQ(r.out.find("Computing"), std::string::npos);
  EXPECT_NE(r.out.find(" Specifications for this ZUK3 run"), std::string::npos);
  EXPECT_NE(r.out.find("Mixed Model"), std::string::npos);
}

}  // namespace

namespace {

TEST(Zuk3Front, DeletionVariablesAskedWhatTheCommandFileLeftOpen) {
  e2e::WorkDir w;
  z3test::MdmLayout m;
  m.deletenow = 0;
  writemdm(w, m);
  writefile(w.path("model.cmd"), std::string(kModel) + "OUTPUT:out.txt\n");
  // Yes; the outcome (refused, the question again); X2; end.
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.cmd"}, "y\n1\n3\n0\n");
  EXPECT_EQ(r.exitcode, kFixedSingular) << r.out;
  EXPECT_NE(r.out.find(" That is the outcome variable!\n"), std::string::npos) << r.out;
  EXPECT_NE(readfile(w.path("newcmd.veq")).find("\nLEVEL1DELETION:X2\n"), std::string::npos);
}

}  // namespace
