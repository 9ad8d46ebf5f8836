// veq3 without a complete command file: the model dialogue answered from a response file (-r).
// The questions come in their order (golden transcripts), the command file the run writes equals
// the one a hand-written command file of the same model gives (and the linear fits agree), a
// partial command file asks only what it leaves open, and input that ends never hangs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "../support/testsupport.h"
#include "e2efixture.h"

using e2e::binpath;
using e2e::readfile;
using e2e::runprog;
using e2e::writefile;

namespace {

// v3_rs (tools/veq3/veq3_lmer_fixtures.R) as raw files of three levels. Level 1: Y, X and, made
// from Y, B (Y > 0), N (4 trials), T (12 ordered categories), C (3 categories); level 2: W2 and
// V2 (unit mod 3); level 3: Z3 and U3 (unit mod 2). The MDM file keeps records with missing
// values (-99), so the deletion question is asked.
void makemdm(const e2e::WorkDir& w) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/veq3/v3_rs.csv");
  std::string line, l1, l2, l3;
  std::getline(in, line);
  int last2 = -1, last3 = -1;
  char buf[160];
  while (std::getline(in, line)) {
    int k3, k2;
    double y, x, w2, z3;
    ASSERT_EQ(std::sscanf(line.c_str(), "%d,%d,%lf,%lf,%lf,%lf", &k3, &k2, &y, &x, &w2, &z3), 6) << line;
    const double t = std::fmin(12.0, std::fmax(1.0, std::floor((y + 3.0) * 2.0) + 1.0));
    const double c = y < -0.5 ? 1.0 : y < 0.5 ? 2.0 : 3.0;
    std::snprintf(buf, sizeof buf, "%4d%4d%10.4f%10.4f%10.4f%10.4f%10.4f%10.4f\n", k3, k2, y, x, y > 0 ? 1.0 : 0.0, 4.0,
                  t, c);
    l1 += buf;
    if (k2 != last2 || k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%4d%10.4f%10.4f\n", k3, k2, w2, static_cast<double>(k2 % 3));
      l2 += buf;
    }
    if (k3 != last3) {
      std::snprintf(buf, sizeof buf, "%4d%10.4f%10.4f\n", k3, z3, static_cast<double>(k3 % 2));
      l3 += buf;
    }
    last2 = k2;
    last3 = k3;
  }
  writefile(w.path("l1.dat"), l1);
  writefile(w.path("l2.dat"), l2);
  writefile(w.path("l3.dat"), l3);
  writefile(w.path("t.mdmt"),
            "#VEQ3 MDM CREATION TEMPLATE\nrawdattype:ascii\nl1fname:l1.dat\nl2fname:l2.dat\nl3fname:l3.dat\n"
            "numl1var:6\nnuml2var:2\nnuml3var:2\nl1format:(A4,A4,6F10.4)\nl2format:(A4,A4,2F10.4)\n"
            "l3format:(A4,2F10.4)\nl1missing:y/same\n-99\ntimeofdeletion:analysis\nmdmname:d.mdm\n"
            "*begin l1vars\nY\nX\nB\nN\nT\nC\n*end l1vars\n*begin l2vars\nW2\nV2\n*end l2vars\n"
            "*begin l3vars\nZ3\nU3\n*end l3vars\n");
  e2e::ProgOptions o;
  o.cwd = w.dir;
  ASSERT_EQ(runprog({binpath("veq3"), "-nowait", "-r", "t.mdmt"}, o).exitcode, 0);
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

e2e::ProgResult veq3(const e2e::WorkDir& w, const std::vector<std::string>& args) {
  std::vector<std::string> a = {binpath("veq3"), "-nowait"};
  a.insert(a.end(), args.begin(), args.end());
  e2e::ProgOptions o;
  o.cwd = w.dir;
  o.env = {"VEQ_NOW=2026-01-02T03:04:05"};
  o.timeout = 60;
  return runprog(a, o);
}

// The dialogue answered by answers, with the command file cmd when one is given.
e2e::ProgResult dialogue(const e2e::WorkDir& w, const std::vector<std::string>& answers, const std::string& cmd = "") {
  writefile(w.path("resp.txt"), lines(answers));
  std::vector<std::string> args = {"-r", "resp.txt", "d.mdm"};
  if (!cmd.empty()) args.push_back(cmd);
  return veq3(w, args);
}

// The console output up to the end of the dialogue: the estimation's own lines are left out.
std::string transcript(const std::string& out) {
  const std::string end = "Computing . . ., please wait\n";
  const size_t p = out.find(end);
  return p == std::string::npos ? out : out.substr(0, p + end.size());
}

// The listing without the line that names the command file (none for the dialogue run).
std::string listingbody(const std::string& listing) {
  std::istringstream in(listing);
  std::string out, l;
  while (std::getline(in, l))
    if (l.find("The command file for this run") == std::string::npos) out += l + "\n";
  return out;
}

// A linear model asked in full: every question of a linear run with no command file, in order,
// with refusals of the outcome and of a variable chosen twice, -1 taking the previous equation at
// levels 2 and 3 and the previous candidate list, centring at all three levels, fixed level-3
// effects, a deletion basis and the hypothesis questions answered no.
const std::vector<std::string> kLinear = {
    "n",                          // 1 non-linear
    "1",                          // 2 outcome Y
    "1", "2", "2", "0",           // 4 level-1: the outcome, X, X again, end
    "n",                          // 6 level-1 intercept kept
    "y", "0", "1",                // 7 INTRCPT1 as it is, X group-mean centred
    "1", "1", "0", "-1",          // 8 INTRCPT1: W2, W2 again, end; X: the same equation
    "n", "n",                     // 9 level-2 intercepts kept
    "n",                          // 10 level-2 random effects kept
    "y", "2",                     // 11 W2 grand-mean centred
    "1", "0", "-1", "0", "0",     // 12 B00: Z3; B01: B00's equation; B10, B11: intercept only
    "y", "2",                     // 13 Z3 grand-mean centred
    "y", "n", "y", "y", "y",      // 14 only B00 keeps its level-3 random effect
    "y", "1", "3", "0",           // 16 deletion basis: the outcome refused, B
    "2", "1", "0", "-1",          // 17 P0: V2, W2 (in the equation), end; P1: P0's list
    "2", "0",                     // 18 B00: U3
    "n",                          // 19 constraints
    "y", "n", "n",                // 20 hypothesis testing: no contrasts, no deviance test
    "n",                          // 21 latent variable regression
    "n", "n",                     // 23, 24 residual files
    "100",                        // 26 iterations
    "dialogue run",               // 27 title
    "out.lis"};                   // 28 output file

const char* kLinearNewcmd =
    "#This command file was run with d.mdm\n"
    "NUMIT:100\nSTOPVAL:0.0000010000\nNONLIN:n\n"
    "LEVEL1:Y=INTRCPT1+X,1+RANDOM\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W2,2+RANDOM/V2\n"
    "LEVEL3:INTRCPT2=INTRCPT3+Z3,2+RANDOM/U3\n"
    "LEVEL3:W2=INTRCPT3+Z3,2/\n"
    "LEVEL2:X=INTRCPT2+W2,2+RANDOM/V2\n"
    "LEVEL3:INTRCPT2=INTRCPT3/\n"
    "LEVEL3:W2=INTRCPT3/\n"
    "LEVEL1WEIGHT:NONE\nLEVEL2WEIGHT:NONE\nLEVEL3WEIGHT:NONE\nVARIANCEKNOWN:NONE\n"
    "LEVEL1DELETION:B\n"
    "RESFIL1:N\nRESFIL2:N\nRESFIL3:N\n"
    "FISHERTYPE:2\nHYPOTH:n\nFIXTAU2:3\nFIXTAU3:3\nCONSTRAIN:N\nOUTPUT:out.lis\nFULLOUTPUT:Y\n"
    "TITLE:dialogue run\nACCEL:5\nLVR-BETA:N\n";

// The same model as a user would write it.
const char* kLinearHand =
    "NUMIT:100\n"
    "LEVEL1:Y=INTRCPT1+X,1\n"
    "LEVEL2:INTRCPT1=INTRCPT2+W2,2+RANDOM/V2\n"
    "LEVEL3:INTRCPT2=INTRCPT3+Z3,2+RANDOM/U3\n"
    "LEVEL3:W2=INTRCPT3+Z3,2\n"
    "LEVEL2:X=INTRCPT2+W2,2+RANDOM/V2\n"
    "LEVEL3:INTRCPT2=INTRCPT3\n"
    "LEVEL3:W2=INTRCPT3\n"
    "LEVEL1DELETION:B\nRESFIL2:N\nRESFIL3:N\nCONSTRAIN:N\nHYPOTH:N\nLVR-BETA:N\n"
    "TITLE:dialogue run\nOUTPUT:out.lis\n";

TEST(Veq3ModelDialogue, LinearModelInQuestionOrderRepeatsTheHandWrittenRun) {
  e2e::WorkDir w;
  makemdm(w);
  const e2e::ProgResult d = dialogue(w, kLinear);
  ASSERT_EQ(d.exitcode, 0) << d.out;
  veqtest::comparegolden(transcript(d.out), "veq3/golden/dialogue_linear.txt");
  EXPECT_EQ(readfile(w.path("newcmd.veq")), kLinearNewcmd);
  const std::string dlisting = readfile(w.path("out.lis"));
  ASSERT_NE(dlisting.find("Final estimation of fixed effects"), std::string::npos) << dlisting;
  std::remove(w.path("newcmd.veq").c_str());
  std::remove(w.path("out.lis").c_str());
  writefile(w.path("hand.veq"), kLinearHand);
  const e2e::ProgResult h = veq3(w, {"d.mdm", "hand.veq"});
  ASSERT_EQ(h.exitcode, 0) << h.out;
  EXPECT_EQ(h.out.find("Do you"), std::string::npos) << h.out;  // nothing was asked
  EXPECT_EQ(h.out.find("Enter "), std::string::npos) << h.out;
  EXPECT_EQ(readfile(w.path("newcmd.veq")), kLinearNewcmd);
  EXPECT_EQ(listingbody(readfile(w.path("out.lis"))), listingbody(dlisting));
}

// A command file with the model's level-1 and level-2 lines and a few settings: only the level-3
// part of the model and what follows it is asked, and the run's command file equals the one of
// the complete hand-written file.
TEST(Veq3ModelDialogue, PartialCommandFileAsksOnlyWhatIsOpen) {
  e2e::WorkDir w;
  makemdm(w);
  writefile(w.path("part.veq"),
            "NUMIT:100\nLEVEL1:Y=INTRCPT1+X,1\nLEVEL2:INTRCPT1=INTRCPT2+W2,2+RANDOM/V2\n"
            "LEVEL2:X=INTRCPT2+W2,2+RANDOM/V2\nLEVEL1DELETION:B\nCONSTRAIN:N\nTITLE:dialogue run\n");
  const std::vector<std::string> answers = {
      "1", "0", "-1", "0", "0",  // 12 the level-3 equations as in the full dialogue
      "y", "2",                  // 13
      "2", "0", "0", "0", "0",   // 18 candidates: U3 for B00, none for the other terms
      "n",                       // 20 hypothesis testing
      "n",                       // 21 latent variable regression
      "n", "n",                  // 23, 24
      "out.lis"};                // 28
  const e2e::ProgResult d = dialogue(w, answers, "part.veq");
  veqtest::comparegolden(transcript(d.out), "veq3/golden/dialogue_partial.txt");
  const std::string cmd = readfile(w.path("newcmd.veq"));
  EXPECT_NE(cmd.find("LEVEL3:INTRCPT2=INTRCPT3+Z3,2+RANDOM/U3\nLEVEL3:W2=INTRCPT3+Z3,2+RANDOM/\n"
                     "LEVEL2:X=INTRCPT2+W2,2+RANDOM/V2\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
                     "LEVEL3:W2=INTRCPT3+RANDOM/\n"),
            std::string::npos)
      << cmd;
}

struct Row {
  const char* name;
  std::vector<std::string> answers;
  std::string hand;                 // the same model as a command file
  std::vector<std::string> expect;  // lines of the run's command file
};

// The questions after the level-3 random effects for a model of two coefficients whose level-2
// and level-3 equations are the intercepts alone, all answered no; then title and output.
std::vector<std::string> tail(std::vector<std::string> a, const std::vector<std::string>& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

const char* kTwoRandom =
    "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
    "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nCONSTRAIN:N\nHYPOTH:N\nLVR-BETA:N\nTITLE:t\nOUTPUT:o.lis\n";

// From the level-1 intercept question on, for outcome and X: intercept kept, no centring,
// intercept-only equations at levels 2 and 3, no fixed effects, no deletion basis, no candidates.
const std::vector<std::string> kPlainModel = {"n", "n", "0", "0", "n", "n", "n", "0", "0", "n",
                                              "n", "0", "0", "0", "0"};
const std::vector<std::string> kPlainTail = {"n", "n", "n", "n", "n", "t", "o.lis"};

std::vector<Row> rows() {
  std::vector<Row> r;
  // Bernoulli with Laplace-6: sigma-squared fixed as LAPLACE: fixes it.
  r.push_back({"bernoulli_laplace",
               tail(tail({"y", "1", "2", "5", "y", "y", "10", "3", "2", "0"}, kPlainModel), kPlainTail),
               std::string("NONLIN:BERNOULLI\nMACROIT:2\nMICROIT:5\nSTOPMICRO:0.000001\nLAPLACE:Y,10\n"
                           "LEVEL1:B=INTRCPT1+X\n") + kTwoRandom,
               {"NONLIN:BERNOULLI", "LAPLACE:y,10", "FIXSIGMA2:1.000000", "POPAVIT:1", "MICROIT:5"}});
  // Binomial: the number of trials, X refused as it is in the model.
  r.push_back({"binomial_trials",
               tail(tail({"y", "2", "2", "5", "n", "3", "2", "0", "2", "4"}, kPlainModel), kPlainTail),
               std::string("NONLIN:BINOMIAL,N\nMACROIT:2\nMICROIT:5\nSTOPMICRO:0.000001\nFIXSIGMA2:1\n"
                           "LEVEL1:B=INTRCPT1+X\n") + kTwoRandom,
               {"NONLIN:BINOMIAL,N", "FIXSIGMA2:1.000000"}});
  // Poisson with variable exposure, over-dispersion allowed.
  r.push_back({"poisson_exposure",
               tail(tail({"y", "4", "2", "5", "y", "1", "2", "0", "4"}, kPlainModel), kPlainTail),
               std::string("NONLIN:POISSON,N\nMACROIT:2\nMICROIT:5\nSTOPMICRO:0.000001\n"
                           "LEVEL1:Y=INTRCPT1+X\n") + kTwoRandom,
               {"NONLIN:POISSON,N"}});
  // Ordinal with 12 categories: thresholds THOLD2 .. THOLD11 after the level-1 predictors.
  {
    std::string tholds;
    for (int k = 2; k <= 11; ++k) tholds += "+THOLD" + std::to_string(k);
    r.push_back({"ordinal12",
                 tail(tail({"y", "6", "2", "5", "5", "12", "2", "0"}, kPlainModel), kPlainTail),
                 "NONLIN:ORDINAL,12\nMACROIT:2\nMICROIT:5\nSTOPMICRO:0.000001\nLEVEL1:T=INTRCPT1+X" + tholds + "\n" +
                     kTwoRandom,
                 {"NONLIN:ORDINAL,12", "LEVEL1:T=INTRCPT1+X" + tholds + "+RANDOM", "LEVEL2:THOLD11=RANDOM/"}});
  }
  // Multinomial with 3 categories: two equation sets, asked one after the other.
  {
    std::vector<std::string> a = {"y", "5", "2", "5", "6", "3", "2", "0", "n", "n"};
    a = tail(a, {"0", "0", "0", "0"});            // 8: two sets of two coefficients
    a = tail(a, {"n", "n", "n", "n"});            // 9
    a = tail(a, {"n"});                           // 10
    a = tail(a, {"0", "0", "0", "0"});            // 12
    a = tail(a, {"n"});                           // 14
    a = tail(a, {"n", "0", "0", "0", "0"});       // 16, 17
    a = tail(a, {"0", "0", "0", "0"});            // 18
    a = tail(a, {"n", "n", "n", "n", "t", "o.lis"});  // 19, 20, 23, 24 (no latent variable regression)
    const std::string set = "LEVEL1:C=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
                            "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n";
    r.push_back({"multinomial3", a,
                 "NONLIN:MULTINOMIAL,3\nMACROIT:2\nMICROIT:5\nSTOPMICRO:0.000001\n" + set + set +
                     "LEVEL1DELETION:NONE\nRESFIL2:N\nRESFIL3:N\nCONSTRAIN:N\nHYPOTH:N\nTITLE:t\nOUTPUT:o.lis\n",
                 {"NONLIN:MULTINOMIAL,3"}});
  }
  // Residual files of levels 2 and 3 with extra variables, for Stata; a title of 70 characters
  // keeps 63.
  {
    const std::string title(70, 'T');
    r.push_back({"residfiles_stata",
                 tail({"n", "1", "2", "0"}, tail(kPlainModel, {"n", "n", "n", "y", "2", "0", "y", "2", "1", "4", "100",
                                                              title, "o.lis"})),
                 "NUMIT:100\nLEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\n"
                 "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL1DELETION:NONE\n"
                 "RESFILTYPE:STATA\nRESFIL2:Y/V2\nRESFIL3:Y/U3,Z3\nCONSTRAIN:N\nHYPOTH:N\nLVR-BETA:N\n"
                 "TITLE:" + title + "\nOUTPUT:o.lis\n",
                 {"RESFILTYPE:STATA", "RESFIL2:Y/V2/", "RESFIL2NAME:resfil2.dta", "RESFIL3:Y/Z3,U3",
                  "RESFIL3NAME:resfil3.dta", "TITLE:" + title.substr(0, 63)}});
  }
  // Constraints, a hypothesis of two contrasts (one value per kept gamma), the deviance test and
  // latent-variable-regression roles after an invalid answer.
  r.push_back({"constraints_hypotheses_lvr",
               tail({"n", "1", "2", "0", "n", "n", "1", "0", "0", "n", "n", "n", "n", "1", "0", "0", "0", "n", "n", "n",
                     "0", "0", "0", "0", "0"},
                    {"y", "y", "n", "n", "y", "n",       // 19: set 1 = {G000, G100}, no more
                     "y", "y", "0", "1", "0",            // 20: contrast of G001 (G000, G001, G010 kept)
                     "y", "1", "0", "0", "n",            //     and of G000
                     "n",                                //     one hypothesis
                     "y", "1234.5", "3",                 //     deviance test
                     "y", "x", "o", "p", "i",            // 21
                     "n", "n", "100", "t", "o.lis"}),
               "NUMIT:100\nLEVEL1:Y=INTRCPT1+X\nLEVEL2:INTRCPT1=INTRCPT2+W2+RANDOM/\n"
               "LEVEL3:INTRCPT2=INTRCPT3+Z3+RANDOM/\nLEVEL3:W2=INTRCPT3+RANDOM/\n"
               "LEVEL2:X=INTRCPT2+RANDOM/\nLEVEL3:INTRCPT2=INTRCPT3+RANDOM/\nLEVEL1DELETION:NONE\nRESFIL2:N\n"
               "RESFIL3:N\nCONSTRAIN:1,0,0,1\nGAMMA1:0,1,0,0\nGAMMA1:1,0,0,0\nHYPOTH:N\nDEVIANCE:1234.5\nDF:3\n"
               "LVR-BETA:O,P,I\nTITLE:t\nOUTPUT:o.lis\n",
               {"CONSTRAIN:1,0,0,1", "GAMMA1:0.0000,1.0000,0.0000,0.0000", "GAMMA1:1.0000,0.0000,0.0000,0.0000",
                "DEVIANCE:1234.500000", "DF:3", "LVR-BETA:O,P,I"}});
  return r;
}

TEST(Veq3ModelDialogue, EveryKindOfModelWritesTheCommandFileOfItsHandWrittenTwin) {
  e2e::WorkDir w;
  makemdm(w);
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    std::remove(w.path("newcmd.veq").c_str());
    const e2e::ProgResult d = dialogue(w, row.answers);
    const std::string dcmd = readfile(w.path("newcmd.veq"));
    ASSERT_FALSE(dcmd.empty()) << d.out.substr(d.out.size() > 3000 ? d.out.size() - 3000 : 0);
    for (const std::string& l : row.expect) EXPECT_NE(dcmd.find("\n" + l + "\n"), std::string::npos) << l << "\n" << dcmd;
    std::remove(w.path("newcmd.veq").c_str());
    writefile(w.path("hand.veq"), row.hand);
    const e2e::ProgResult h = veq3(w, {"d.mdm", "hand.veq"});
    EXPECT_EQ(readfile(w.path("newcmd.veq")), dcmd) << h.out;
    EXPECT_EQ(h.exitcode, d.exitcode) << h.out;
  }
}

// The console texts of the questions that check their answers.
TEST(Veq3ModelDialogue, RefusedAnswersAreSaidAndAskedAgain) {
  e2e::WorkDir w;
  makemdm(w);
  const e2e::ProgResult d = dialogue(w, kLinear);
  EXPECT_NE(d.out.find("What is the outcome variable: "), std::string::npos);
  EXPECT_NE(d.out.find(" That is the outcome variable!\n"), std::string::npos);
  EXPECT_NE(d.out.find("You have already chosen that variable!\n"), std::string::npos);
  // The binomial row's count variable X is already a predictor.
  const e2e::ProgResult b = dialogue(w, rows()[1].answers);
  EXPECT_NE(b.out.find("number of trials? You have already chosen that variable!\n"), std::string::npos) << b.out;
}

// Input that ends at any question ends the run with the no-answer code; it never waits.
TEST(Veq3ModelDialogue, ResponseFileCutAnywhereEndsWithACode) {
  e2e::WorkDir w;
  makemdm(w);
  for (size_t n = 0; n < kLinear.size(); ++n) {
    SCOPED_TRACE(n);
    const std::vector<std::string> part(kLinear.begin(), kLinear.begin() + static_cast<long>(n));
    const e2e::ProgResult r = dialogue(w, part);
    EXPECT_TRUE(r.exitcode == 100 || r.exitcode == 14) << r.exitcode << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    if (r.exitcode == 100) {
      EXPECT_NE(r.out.find("Unable to get a proper response!"), std::string::npos);
    }
  }
}

TEST(Veq3ModelDialogue, RefusalsEndWithTheirCodes) {
  e2e::WorkDir w;
  makemdm(w);
  struct Case {
    const char* name;
    std::vector<std::string> answers;
    int code;
    const char* message;
  };
  std::vector<std::string> lvr = tail(tail({"n", "1", "2", "0"}, kPlainModel), {"n", "n", "y"});
  for (int i = 0; i < 11; ++i) lvr.push_back(i % 2 ? "" : "x");
  const Case cases[] = {
      {"eleven invalid roles", lvr, 14, "Invalid response\n"},
      {"outcome out of range ten times", {"n", "0", "7", "0", "7", "0", "7", "0", "7", "0", "7"}, 100,
       "Unable to get a proper response!\n"},
      {"ordinal with a thousand categories", {"y", "6", "2", "5", "5", "1000"}, 100,
       "At most 999 categories can be analysed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const e2e::ProgResult r = dialogue(w, c.answers);
    EXPECT_EQ(r.exitcode, c.code) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

}  // namespace
