// The console model dialogue driven by response files (-r): each dialogue must write the
// newcmd.veq that a hand-written command file of the same model gives, and linear ones the same
// fit; response files cut short end with their code instead of waiting for input.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"

namespace {

using Work = e2e::WorkDir;

// em_rs data as an MDM file: level 1 Y X Z B (Y > 0) N (4, trials), level 2 W V (unit mod 3).
void makemdm(const Work& w) {
  auto split = [](const std::vector<double>& r, int, std::vector<double>& l1, std::vector<double>& l2) {
    l1 = {r[1], r[2], r[3], r[1] > 0 ? 1.0 : 0.0, 4.0};
    l2 = {r[4], static_cast<double>(static_cast<int>(r[0]) % 3)};
  };
  ASSERT_EQ(e2e::buildmdm(w, "veq2/em_rs.csv", {"Y", "X", "Z", "B", "N"}, {"W", "V"}, "rs.mdm", split).exitcode, 0);
}

std::string lines(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& x : v) s += x + "\n";
  return s;
}

// The questions after the model, answered "no", then iterations, OLS, title and listing name.
const std::vector<std::string> kTailNo = {"n", "n", "n", "n", "n", "100", "n", "dialogue run", "out.lis"};

// The listing without the lines that name the command file or response file.
std::string results(const std::string& listing) {
  std::istringstream in(listing);
  std::string out, l;
  bool on = false;
  while (std::getline(in, l)) {
    if (l.find("Final estimation") != std::string::npos || l.find("Final Results") != std::string::npos) on = true;
    if (on) out += l + "\n";
  }
  return out.empty() ? listing.substr(listing.size() / 2) : out;
}

struct Row {
  const char* name;
  std::vector<std::string> answers;
  std::string cmdfile;
  bool fit;                 // linear: the two runs give the same listing
  const char* console;      // a text the dialogue must print ("" none)
};

const char* kCommon =
    "LEVEL1WEIGHT:NONE\nLEVEL2WEIGHT:NONE\nVARIANCEKNOWN:NONE\nHETEROL1VAR:n\nLEV1OLS:10\nOUTPUT:out.lis\n"
    "FULLOUTPUT:Y\nTITLE:dialogue run\nACCEL:5\nHYPOTH:n\n";

std::vector<std::string> cat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::vector<Row> rows() {
  std::vector<Row> r;
  // Linear: centring at both levels, -1 copying terms, a fixed slope, extra variables, constraints,
  // two hypotheses with contrasts, the deviance test.
  r.push_back({"linear_full",
               {"n", "1", "2", "2", "3", "0", "y", "1", "2", "n", "1", "0", "-1", "0", "y", "n", "n", "y", "y", "2",
                "2", "0", "-1", "n", "y", "n", "y", "n", "y", "n", "n", "y", "y", "0", "1", "0", "0", "0", "n", "y",
                "0", "0", "0", "1", "0", "n", "n", "n", "y", "1234.5", "2", "n", "n", "n", "100", "n",
                "dialogue run", "out.lis"},
               std::string("NUMIT:100\nSTOPVAL:0.000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X,1+Z,2+RANDOM\n"
                           "LEVEL2:INTRCPT1=INTRCPT2+W,2+RANDOM/V\nLEVEL2:X=INTRCPT2+W,2+RANDOM/V\nLEVEL2:Z=INTRCPT2/\n"
                           "RESFIL1:N\nRESFIL2:N\nLVR:N\nMLF:n\nGAMMA1:0,1,0,0,0\nGAMMA2:0,0,0,1,0\nDEVIANCE:1234.5\nDF:2\n"
                           "CONSTRAIN:0,1,0,1,0\n") + kCommon,
               true, ""});
  // Bernoulli with the Laplace question.
  r.push_back({"bernoulli_laplace",
               {"y", "1", "20", "30", "n", "y", "15", "4", "2", "2", "0", "n", "n", "0", "0", "n", "0", "0", "n", "n", "n",
                "n", "n", "n", "dialogue run", "out.lis"},
               std::string("MACROIT:20\nMICROIT:30\nNONLIN:BERNOULLI\nSTOPMICRO:0.000001\nEMLAPLACE1:Y,15\n"
                           "FIXSIGMA2:1.0\nPOPAVIT:1\nLEVEL1:B=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                           "LEVEL2:X=INTRCPT2+RANDOM/\nRESFIL1:N\nRESFIL2:N\nLVR:N\nMLF:y\nCONSTRAIN:N\n") + kCommon,
               false, ""});
  // Binomial with the number of trials; Poisson with exposure.
  r.push_back({"binomial_trials",
               {"y", "2", "20", "30", "y", "4", "2", "2", "0", "5", "n", "n", "0", "0", "n", "0", "0", "n", "n", "n", "n",
                "n", "n", "dialogue run", "out.lis"},
               std::string("MACROIT:20\nMICROIT:30\nNONLIN:BINOMIAL,N\nSTOPMICRO:0.000001\n"
                           "LEVEL1:B=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                           "LEVEL2:X=INTRCPT2+RANDOM/\nRESFIL1:N\nRESFIL2:N\nLVR:N\nMLF:n\nCONSTRAIN:N\n") + kCommon,
               false, ""});
  r.push_back({"poisson_exposure",
               {"y", "4", "20", "30", "n", "4", "2", "2", "0", "5", "n", "n", "0", "0", "n", "0", "0", "n", "n", "n", "n",
                "n", "n", "dialogue run", "out.lis"},
               std::string("MACROIT:20\nMICROIT:30\nNONLIN:POISSON,N\nSTOPMICRO:0.000001\nFIXSIGMA2:1.0\n"
                           "LEVEL1:B=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"
                           "LEVEL2:X=INTRCPT2+RANDOM/\nRESFIL1:N\nRESFIL2:N\nLVR:N\nMLF:n\nCONSTRAIN:N\n") + kCommon,
               false, ""});
  // Ordinal with 5 categories: THOLD2-4 in one set.
  r.push_back({"ordinal5",
               {"y", "6", "20", "30", "1", "5", "2", "0", "n", "1", "0", "0", "n", "n", "0", "0", "n", "n", "n", "n", "n",
                "n", "dialogue run", "out.lis"},
               std::string("NONLIN:ORDINAL,5\nMACROIT:20\nMICROIT:30\nSTOPMICRO:0.000001\n"
                           "LEVEL1:Y=INTRCPT1+X+THOLD2+THOLD3+THOLD4+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                           "LEVEL2:X=INTRCPT2+RANDOM/\nRESFIL1:N\nRESFIL2:N\nLVR:N\nMLF:n\nCONSTRAIN:N\n") + kCommon,
               false, ""});
  // Multinomial with 5 categories: four sets headed 1-4.
  {
    std::vector<std::string> a = {"y", "5", "20", "30", "1", "5", "2", "0", "n", "n"};
    for (int s = 0; s < 4; ++s) a = cat(a, {"0", "0"});
    a = cat(a, {"n", "n"});
    for (int s = 0; s < 4; ++s) a = cat(a, {"0", "0"});
    a = cat(a, {"n", "n", "n", "n", "n", "dialogue run", "out.lis"});
    std::string set = "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\n";
    r.push_back({"multinomial5", a,
                 std::string("NONLIN:MULTINOMIAL,5\nMACROIT:20\nMICROIT:30\nSTOPMICRO:0.000001\n") + set + set + set +
                     set + "RESFIL1:N\nRESFIL2:N\nMLF:n\nCONSTRAIN:N\n" + kCommon,
                 false, "For category 4:\n"});
  }
  // Heterogeneous sigma^2 with X in C.
  r.push_back({"hetero",
               {"n", "1", "2", "2", "0", "n", "n", "0", "0", "n", "0", "0", "y", "n", "y", "n", "n", "n", "10", "20",
                "n", "n", "n", "n", "n", "n", "dialogue run", "out.lis"},
               std::string("MACROIT:10\nMICROIT:20\nSTOPMICRO:0.000001\nNONLIN:n\n"
                           "LEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\n"
                           "HETEROL1VAR:X\n"
                           "RESFIL1:N\nRESFIL2:N\nLVR:N\nMLF:y\nCONSTRAIN:N\nLEVEL1WEIGHT:NONE\nLEVEL2WEIGHT:NONE\n"
                           "VARIANCEKNOWN:NONE\nLEV1OLS:10\nOUTPUT:out.lis\nFULLOUTPUT:Y\nTITLE:dialogue run\nACCEL:5\nHYPOTH:n\n"),
               false, ""});
  // Latent variable regression: roles o and p (invalid answers asked again).
  r.push_back({"lvr_roles",
               {"n", "1", "2", "2", "0", "n", "n", "0", "0", "n", "0", "0", "n", "n", "n", "y", "x", "o", "P", "n", "n",
                "100", "n", "dialogue run", "out.lis"},
               std::string("NUMIT:100\nSTOPVAL:0.000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                           "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\nRESFIL1:N\nRESFIL2:N\nLVR:O,P\n"
                           "MLF:y\nCONSTRAIN:N\n") + kCommon,
               true, "Invalid response\n"});
  // Residual files of every kind, with additional variables.
  const char* kinds[5] = {"SYSTAT", "SAS", "SPSS", "STATA", "FREEFORMAT"};
  for (int k = 1; k <= 5; ++k) {
    static std::string names[5];
    names[k - 1] = std::string("resfile_") + kinds[k - 1];
    r.push_back({names[k - 1].c_str(),
                 {"n", "1", "2", "2", "0", "n", "n", "0", "0", "n", "0", "0", "n", "n", "n", "n", "y", "3", "0", "2",
                  "0", "y", "1", "0", std::to_string(k), "100", "n", "dialogue run", "out.lis"},
                 std::string("NUMIT:100\nSTOPVAL:0.000001\nNONLIN:n\nLEVEL1:Y=INTRCPT1+X+RANDOM\n"
                             "LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\nLEVEL2:X=INTRCPT2+RANDOM/\nRESFILTYPE:") +
                     kinds[k - 1] + "\nRESFIL1:Y/Z/V\nRESFIL2:Y/W\nLVR:N\nMLF:n\nCONSTRAIN:N\n" + kCommon,
                 true, ""});
  }
  return r;
}

TEST(Dialogue, ResponseFilesRepeatHandWrittenCommandFiles) {
  for (const Row& row : rows()) {
    SCOPED_TRACE(row.name);
    Work w;
    makemdm(w);
    e2e::writefile(w.path("resp.txt"), lines(row.answers));
    e2e::ProgResult d = e2e::runveq2(w, "-r resp.txt rs.mdm");
    const std::string dcmd = e2e::readfile(w.path("newcmd.veq"));
    const std::string dlis = e2e::readfile(w.path("out.lis"));
    if (row.console[0]) {
      EXPECT_NE(d.out.find(row.console), std::string::npos);
    }
    std::remove(w.path("newcmd.veq").c_str());
    std::remove(w.path("out.lis").c_str());
    e2e::writefile(w.path("hand.veq"), row.cmdfile);
    e2e::ProgResult h = e2e::runveq2(w, "rs.mdm hand.veq");
    EXPECT_EQ(d.exitcode, h.exitcode) << d.out.substr(d.out.size() > 3000 ? d.out.size() - 3000 : 0);
    const std::string hcmd = e2e::readfile(w.path("newcmd.veq"));
    ASSERT_FALSE(hcmd.empty()) << h.out;
    // Macro-iteration runs write theirs before the listing: its name is asked first, so that
    // their OUTPUT: line is filled in too.
    EXPECT_EQ(dcmd, hcmd);
    if (row.fit) {
      EXPECT_EQ(d.exitcode, 0);
      EXPECT_EQ(results(dlis), results(e2e::readfile(w.path("out.lis"))));
    }
  }
}

// A response file cut after each of its lines ends the run with code 100; the whole one with 0.
TEST(Dialogue, CutResponseFilesNeverHang) {
  Work w;
  makemdm(w);
  const std::vector<std::string> all = rows()[0].answers;
  for (size_t n = 0; n <= all.size(); ++n) {
    SCOPED_TRACE(n);
    std::vector<std::string> part(all.begin(), all.begin() + static_cast<long>(n));
    e2e::writefile(w.path("resp.txt"), lines(part));
    e2e::ProgResult r = e2e::runveq2(w, "-r resp.txt rs.mdm");
    EXPECT_EQ(r.exitcode, n == all.size() ? 0 : 100) << r.out.substr(r.out.size() > 400 ? r.out.size() - 400 : 0);
  }
}

TEST(Dialogue, ExitCodesOfTheMenusAndLvr) {
  Work w;
  makemdm(w);
  struct Case {
    std::vector<std::string> answers;
    int code;
  } cases[] = {
      {{"n", "1", "4"}, 0},            // Exit in the first menu
      {{"n", "1", "5", "5", "3"}, 0},  // 5 leads to menu 2, then menu 3; Exit there
  };
  // An ordinal outcome with 1000 categories is refused (its threshold names would collide).
  e2e::writefile(w.path("resp.txt"), lines({"y", "6", "20", "30", "1", "1000"}));
  e2e::ProgResult big = e2e::runveq2(w, "-r resp.txt rs.mdm");
  EXPECT_EQ(big.exitcode, 100);
  EXPECT_NE(big.out.find("At most 999 categories can be analysed\n"), std::string::npos);
  // -1 at the first coefficient keeps the intercept alone and asks nothing more for it.
  e2e::writefile(w.path("resp.txt"), lines({"n", "1", "2", "2", "0", "n", "n", "-1", "0", "n", "0", "0", "n", "n", "n",
                                            "n", "n", "n", "100", "n", "t", "out.lis"}));
  EXPECT_EQ(e2e::runveq2(w, "-r resp.txt rs.mdm").exitcode, 0);
  EXPECT_NE(e2e::readfile(w.path("newcmd.veq")).find("LEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n"), std::string::npos);
  // Eleven invalid roles end the run with code 15.
  std::vector<std::string> lvr = {"n", "1", "2", "2", "0", "n", "n", "0", "0", "n", "0", "0", "n", "n", "n", "y"};
  for (int i = 0; i < 11; ++i) lvr.push_back("x");
  for (auto& c : cases) {
    e2e::writefile(w.path("resp.txt"), lines(c.answers));
    EXPECT_EQ(e2e::runveq2(w, "-r resp.txt rs.mdm").exitcode, c.code);
  }
  e2e::writefile(w.path("resp.txt"), lines(lvr));
  EXPECT_EQ(e2e::runveq2(w, "-r resp.txt rs.mdm").exitcode, 15);
  // Ten invalid roles and a valid one go on.
  std::vector<std::string> ten(lvr.begin(), lvr.end() - 1);
  ten.push_back("o");
  ten.push_back("p");
  ten = cat(ten, {"n", "n", "100", "n", "t", "out.lis"});
  e2e::writefile(w.path("resp.txt"), lines(ten));
  EXPECT_EQ(e2e::runveq2(w, "-r resp.txt rs.mdm").exitcode, 0);
}

// A command file that gives every keyword asks nothing: standard input is never read.
TEST(Dialogue, FullCommandFileAsksNothing) {
  Work w;
  makemdm(w);
  e2e::writefile(w.path("full.veq"), rows()[0].cmdfile + "HOMVAR:n\nHYPOTH:n\n");
  e2e::ProgResult r2 = e2e::runveq2(w, "rs.mdm full.veq");
  EXPECT_EQ(r2.exitcode, 0);
  EXPECT_EQ(r2.out.find("SPECIFYING"), std::string::npos);
  EXPECT_EQ(r2.out.find("?"), std::string::npos) << r2.out;
}

}  // namespace
