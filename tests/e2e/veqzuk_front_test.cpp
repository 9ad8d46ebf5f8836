// veqzuk as a user runs it up to the estimation: the specification section of the listing
// (goldens in text and HTML), the rerun command file, the model dialogue answered from a response
// file, and the runs that end early (no answers, a damaged MDM file, an exhausted dialogue).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../support/testsupport.h"
#include "runprog.h"
#include "veqzuk/tests/vzmdm.h"

using e2e::readfile;
using e2e::writefile;

namespace {

// The runs here end in the estimation, which the small MDM file lets converge, stop at the
// iteration limit or refuse as singular: what is compared is the front end's part of the listing.
bool fitended(int code) { return code == 0 || code == 11 || code == 100; }

// The listing up to the end of the model specification (the mixed model).
std::string spechead(const std::string& listing) {
  const size_t mixed = listing.find("Mixed Model");
  if (mixed == std::string::npos) return listing;
  const size_t html = listing.find("<br>\n<br>", mixed);
  if (html != std::string::npos) return listing.substr(0, html + 5);
  const size_t text = listing.find("\n\n", mixed);
  return text == std::string::npos ? listing : listing.substr(0, text + 1);
}

e2e::ProgResult run(const e2e::WorkDir& w, const std::vector<std::string>& args, const std::string& input = "") {
  std::vector<std::string> all{e2e::binpath("veqzuk")};
  all.insert(all.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.input = input;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  return e2e::runprog(all, o);
}

void writemdm(const e2e::WorkDir& w, const vztest::MdmLayout& m = {}) {
  vztest::writefile(w.path("data.mdm"), vztest::mdmbytes(m));
}

// Level-2 predictor, row and column predictors, a product, centring on three levels, a
// coefficient with a fixed level-2 effect and a row/column equation without THETA.
const char* const kModel =
    "NUMIT:50\nNONLIN:n\n"
    "LEVEL1:Y=INTRCPT1+X1,2+X2+RANDOM\n"
    "level2:INTRCPT1=INTRCPT2+SES,2+random\n"
    "ROWCOL:INTRCPT2=THETA+R1(RANDOM),2+C1+R1*C2+RANDOMB+RANDOMC\n"
    "ROWCOL:SES=THETA+RANDOMC\n"
    "level2:X1=INTRCPT2+random\n"
    "ROWCOL:INTRCPT2=THETA+RANDOMB\n"
    "level2:X2=INTRCPT2\n"
    "ROWCOL:INTRCPT2=C2(FIXED)+RANDOMB\n"
    "HYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\nTITLE:pupils in classes by school and neighbourhood\n";

TEST(VeqzukFront, SpecificationSectionGoldens) {
  for (const char* out : {"modelhead.txt", "modelhead.html"}) {
    e2e::WorkDir w;
    writemdm(w);
    writefile(w.path("model.veq"), std::string(kModel) + "OUTPUT:" + out + "\n");
    const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.veq"});
    EXPECT_TRUE(fitended(r.exitcode)) << r.exitcode;
    EXPECT_EQ(r.out.rfind("Computing . . ., please wait\n", 0), 0u) << r.out;
    veqtest::comparegolden(spechead(readfile(w.path(out))), std::string("veqzuk/golden/") + out);
    if (std::string(out) == "modelhead.txt")
      veqtest::comparegolden(readfile(w.path("newcmd.veq")), "veqzuk/golden/newcmd.veq");
  }
}

TEST(VeqzukFront, InterceptsOnlyAndPqlSections) {
  const struct {
    const char* golden;
    const char* model;
  } cases[] = {
      {"intercepts.txt",
       "NUMIT:10\nLEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\nROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\n"},
      {"bernoulli.txt",
       "MACROIT:5\nMICROIT:20\nNONLIN:BERNOULLI\nLEVEL1:Y=X1+X2+RANDOM\nlevel2:X1=INTRCPT2+random\n"
       "ROWCOL:INTRCPT2=THETA+RANDOMB\nlevel2:X2=INTRCPT2\nROWCOL:INTRCPT2=THETA+RANDOMC\n"},
  };
  for (const auto& c : cases) {
    e2e::WorkDir w;
    writemdm(w);
    writefile(w.path("model.veq"), std::string(c.model) +
                                       "HYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\nTITLE:t\nOUTPUT:out.txt\n");
    const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.veq"});
    EXPECT_TRUE(fitended(r.exitcode)) << r.out;
    veqtest::comparegolden(spechead(readfile(w.path("out.txt"))), std::string("veqzuk/golden/") + c.golden);
  }
}

TEST(VeqzukFront, TheDialogueWritesTheCommandFileOfTheSameModel) {
  const struct {
    const char* what;
    std::string model;
    std::string answers;
  } cases[] = {
      {"a linear model with constraints and centring",
       "NUMIT:50\nNONLIN:n\n"
       "LEVEL1:Y=INTRCPT1+X1,2+RANDOM\n"
       "level2:INTRCPT1=INTRCPT2+SES+random\n"
       "rowcol:INTRCPT2=theta+C1(random)+R1(random),2+randomb+randomc\n"
       "rowcol:SES=theta+randomb+randomc\n"
       "level2:X1=INTRCPT2\n"
       "rowcol:INTRCPT2=theta+randomb\n"
       "HYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\nTITLE:dialogue model\nOUTPUT:out.txt\n",
       // Linear; outcome Y; predictor X1 (after the outcome and after X1 again, both refused); the
       // intercept kept; no weight; SES for P0, nothing for P1; row predictor R1 for B0 only;
       // column predictor C1 for B0 only; constraints: level 2 (fix X1's), none over rows, columns
       // (fix X1's intercept); X1 and R1 grand-mean centred, C1 not; the listing; no hypotheses,
       // no residual files; 50 iterations; the title.
       "n\n1\n1\n2\n2\n0\nn\nn\n"
       "1\n0\n0\n"
       "1\n0\n0\n0\n"
       "1\n0\n0\n0\n"
       "y\nn\ny\n"
       "n\n"
       "y\nn\nn\nn\ny\n"
       "y\n2\n"
       "y\n2\nn\n"
       "out.txt\n"
       "n\nn\nn\nn\nn\n50\ndialogue model\n"},
      {"a Bernoulli model without intercept, hypotheses and residual files",
       "STOPMICRO:0.000001\nMACROIT:5\nMICROIT:20\nNONLIN:BERNOULLI\n"
       "LEVEL1:Y=X1+X2+RANDOM\n"
       "level2:X1=INTRCPT2+SIZE+random\n"
       "rowcol:INTRCPT2=theta+randomb+randomc\n"
       "rowcol:SIZE=theta+C2(random)+randomb+randomc\n"
       "level2:X2=INTRCPT2+random\n"
       "rowcol:INTRCPT2=theta+R2(random)+randomb+randomc\n"
       "MGLHTEST1:1,0,0,0,0\nMGLHTEST1:0,1,0,0,-1\nMGLHTEST2:0,0,0.5\n"
       "RESFILTYPE:SAS\nRESFIL1:Y/Y,X1,X2/SIZE/R2/C2\nRESFIL2:N\nRESROW:Y/R1,R2\nRESCOL:N\n"
       "TITLE:dialogue model\nOUTPUT:out.txt\n",
       // Bernoulli, 5 macro and 20 micro iterations, over-dispersion; outcome Y; X1 and X2; no
       // intercept; no weight; SIZE for X1; R2 for X2's intercept term; C2 for X1's SIZE term; no
       // constraints; no centring; the listing; two hypotheses (two rows, one row); a level-1
       // file with the model's variables, a row file with R1 too; SAS; the title.
       "y\n1\n5\n20\ny\n1\n2\n3\n0\ny\nn\n"
       "2\n0\n0\n"
       "0\n0\n2\n0\n"
       "0\n2\n0\n0\n"
       "n\nn\nn\n"
       "n\nn\nn\n"
       "out.txt\n"
       "y\n1\n0\n0\n0\n0\ny\n0\n1\n0\n0\n-1\nn\ny\n0\n0\n0.5\n0\n0\nn\nn\n"
       "y\n0\nn\ny\n1\n0\nn\n2\ndialogue model\n"},
  };
  for (const auto& c : cases) {
    e2e::WorkDir w;
    writemdm(w);
    writefile(w.path("model.veq"), c.model);
    ASSERT_TRUE(fitended(run(w, {"-nowait", "data.mdm", "model.veq"}).exitcode)) << c.what;
    std::string byhand = readfile(w.path("newcmd.veq"));
    const std::string byhandlisting = spechead(readfile(w.path("out.txt")));
    // The dialogue's run keeps the acceleration of a dialogue run.
    byhand.replace(byhand.find("ACCEL:2000000"), 13, "ACCEL:25");
    writefile(w.path("answers.txt"), c.answers);
    std::remove(w.path("newcmd.veq").c_str());
    const e2e::ProgResult r = run(w, {"-nowait", "-r", "answers.txt", "data.mdm"});
    EXPECT_TRUE(fitended(r.exitcode)) << c.what << "\n" << r.out;
    EXPECT_EQ(readfile(w.path("newcmd.veq")), byhand) << c.what << "\n" << r.out;
    // The listings differ only in the command file named.
    const std::string named = "The command file for this run = model.veq";
    std::string expect = byhandlisting;
    expect.replace(expect.find(named), named.size(), "The command file for this run = ");
    EXPECT_EQ(spechead(readfile(w.path("out.txt"))), expect) << c.what;
    if (c.answers[0] == 'n') {
      EXPECT_NE(r.out.find(" That is the outcome variable!\n"), std::string::npos);
      EXPECT_NE(r.out.find("You have already chosen that variable!\n"), std::string::npos);
    }
  }
}

TEST(VeqzukFront, RunsThatEndEarly) {
  const vztest::MdmLayout m;
  const std::string truncated = vztest::mdmbytes(m).substr(0, 300);
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* out;
  } cases[] = {
      {"no answers at all", {"-nowait"}, "", 100, "Unable to get a proper response!"},
      {"ten MDM names that do not exist", {"-nowait"}, "n\na\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", 14,
       "Unable to get a proper response\n"},
      {"a truncated header", {"-nowait", "short.mdm"}, "", 4, " Unexpected end of file on read: short.mdm\n"},
      {"another program's MDM file", {"-nowait", "other.mdm"}, "", 100, "Not a valid mdm file: other.mdm\n"},
      {"the dialogue's counts/exposure choice", {"-nowait", "data.mdm"}, "y\n2\n", 100,
       "Sorry,  counts/exposure isn't working yet."},
      // The dialogue's answers up to the question how X1 is centred, then nothing.
      {"end of input in a centring question", {"-nowait", "data.mdm"},
       "n\n1\n2\n0\nn\nn\n1\n0\n0\n1\n0\n0\n0\n1\n0\n0\n0\ny\nn\ny\nn\ny\nn\nn\nn\ny\ny\n", 100,
       "How do you want to center       X1? "},
      {"a batch run whose file lacks the title", {"-nowait", "data.mdm", "notitle.veq"}, "", 100,
       "TITLE: not given and no console input"},
      {"a listing named as the MDM file", {"-nowait", "data.mdm", "selfout.veq"}, "", 100,
       "The output file data.mdm is the same file as the input file data.mdm. Unable to continue\n"},
      {"version and usage", {"-v", "-nowait", "-x"}, "", 100, "VEQ-ZUK version 7.01\n\n"},
      {"the usage line names every option", {"-nowait", "-x"}, "", 100,
       " [-p priority] [-r respfile] [-v] [-w] [-nowait] [mdm file] [command file]\n"},
  };
  for (const auto& c : cases) {
    e2e::WorkDir w;
    writemdm(w);
    vztest::writefile(w.path("short.mdm"), truncated);
    std::string other = vztest::mdmbytes(m);
    other.replace(0, 6, "SSZUK3");
    vztest::writefile(w.path("other.mdm"), other);
    writefile(w.path("notitle.veq"), std::string(kModel).substr(0, std::string(kModel).find("TITLE:")) +
                                         "OUTPUT:out.txt\n");
    writefile(w.path("selfout.veq"), std::string(kModel) + "OUTPUT:data.mdm\n");
    const e2e::ProgResult r = run(w, c.args, c.input);
    EXPECT_EQ(r.exitcode, c.code) << c.what << "\n" << r.out;
    // The MDM file is never overwritten.
    EXPECT_EQ(readfile(w.path("data.mdm")), vztest::mdmbytes(m)) << c.what;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.what << "\n" << r.out;
    EXPECT_TRUE(readfile(w.path("newcmd.veq")).empty()) << c.what;
  }
}

TEST(VeqzukFront, TheTwentyFifthHypothesisIsRefused) {
  e2e::WorkDir w;
  writemdm(w);
  const std::string model = "NUMIT:10\nLEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\n"
                            "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nRESFIL1:N\nRESFIL2:N\nRESROW:N\nRESCOL:N\n"
                            "TITLE:t\nOUTPUT:out.txt\n";
  writefile(w.path("model.veq"), model);
  // One contrast row per hypothesis, then yes to another hypothesis, 24 times.
  std::string answers = "y\n";
  for (int h = 1; h <= 24; ++h) answers += std::to_string(h) + "\nn\ny\n";
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.veq"}, answers);
  EXPECT_TRUE(fitended(r.exitcode)) << r.out;
  EXPECT_NE(r.out.find("No more than 24 hypotheses can be tested.\n"), std::string::npos) << r.out;
  const std::string cmd = readfile(w.path("newcmd.veq"));
  EXPECT_NE(cmd.find("\nMGLHTEST1:1.0000\nMGLHTEST2:2.0000\n"), std::string::npos) << cmd;
  EXPECT_NE(cmd.find("\nMGLHTEST24:24.0000\n"), std::string::npos) << cmd;
  EXPECT_EQ(cmd.find("MGLHTEST25"), std::string::npos);
}

TEST(VeqzukFront, TheIterationCountOfTheDialogueCanBeRerun) {
  e2e::WorkDir w;
  writemdm(w);
  writefile(w.path("model.veq"), "LEVEL1:Y=INTRCPT1+RANDOM\nlevel2:INTRCPT1=INTRCPT2+random\n"
                                 "ROWCOL:INTRCPT2=THETA+RANDOMB+RANDOMC\nHYPOTH:N\nRESFIL1:N\nRESFIL2:N\nRESROW:N\n"
                                 "RESCOL:N\nTITLE:t\nOUTPUT:out.txt\n");
  // 0 iterations is asked again: the rerun file's NUMIT: must be at least 1.
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.veq"}, "0\n7\n");
  EXPECT_TRUE(fitended(r.exitcode)) << r.out;
  EXPECT_NE(readfile(w.path("newcmd.veq")).find("\nNUMIT:7\n"), std::string::npos);
  std::rename(w.path("newcmd.veq").c_str(), w.path("rerun.veq").c_str());
  EXPECT_TRUE(fitended(run(w, {"-nowait", "data.mdm", "rerun.veq"}).exitcode));
  EXPECT_EQ(readfile(w.path("newcmd.veq")), readfile(w.path("rerun.veq")));
}

TEST(VeqzukFront, AListingOnTheConsole) {
  e2e::WorkDir w;
  writemdm(w);
  writefile(w.path("model.veq"), std::string(kModel) + "OUTPUT:stdout\n");
  const e2e::ProgResult r = run(w, {"-nowait", "data.mdm", "model.veq"});
  EXPECT_TRUE(fitended(r.exitcode));
  EXPECT_EQ(r.out.find("Computing"), std::string::npos);
  EXPECT_NE(r.out.find(" Specifications for this VEQ-ZUK run"), std::string::npos);
  EXPECT_NE(r.out.find("Mixed Model"), std::string::npos);
}

}  // namespace
