// Residual files as a user gets them: two runs in one folder never tear a residual file, and the
// SPSS and Stata files (those veq2 writes here and the goldens of the unit tests) are listed by
// PSPP and by the ReadStat command-line tool.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "runprog.h"

namespace {

using Work = e2e::WorkDir;

// The em_rs data as fixed-format raw files, its creation template, and the MDM file built from it.
void buildmdm(const Work& w) {
  e2e::ProgResult r = e2e::buildmdm(w, "veq2/em_rs.csv", {"Y", "X", "Z"}, {"W"}, "rs.mdm");
  ASSERT_EQ(r.exitcode, 0) << r.out;
}

// A command file: the random-slope model (slope true) or a random-intercept model.
std::string command(bool slope, const std::string& kind, const std::string& listing) {
  std::string m = slope ? "LEVEL1:Y=INTRCPT1+X+Z+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+W+RANDOM/\n"
                          "LEVEL2:X=INTRCPT2+W+RANDOM/\nLEVEL2:Z=INTRCPT2/\n"
                        : "LEVEL1:Y=INTRCPT1+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+RANDOM/\n";
  return "NUMIT:5000,N\nSTOPVAL:0.0000000001\nNONLIN:n\n" + m +
         "LEV1OLS:0\nHYPOTH:n\nCONSTRAIN:N\nHETEROL1VAR:n\nLVR:n\nRESFILTYPE:" + kind +
         "\nRESFIL1:Y/X/W\nRESFIL2:Y/W\nMLF:N\nFULLOUTPUT:N\nOUTPUT:" + listing + "\nTITLE:residual files\n";
}

// The SIGMA column of a free-format level-1 file, and its row count.
std::set<std::string> sigmas(const std::string& path, size_t& rows) {
  std::set<std::string> s;
  std::ifstream in(path);
  std::string line;
  rows = 0;
  std::getline(in, line);
  // The outcome and the predictors come with the chosen variables.
  EXPECT_EQ(line.rfind("L2ID,L1RESID,FITVAL,SIGMA,Y,X,", 0), 0u) << line;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string tok;
    for (int k = 0; k < 4; ++k) std::getline(ls, tok, ',');
    s.insert(tok);
    ++rows;
  }
  return s;
}

TEST(ResidFilesE2e, TwoRunsInOneFolderLeaveOneRunsWholeFile) {
  Work w;
  buildmdm(w);
  e2e::writefile(w.path("a.veq"), command(true, "FREEFORMAT", "a.lis"));
  e2e::writefile(w.path("b.veq"), command(false, "FREEFORMAT", "b.lis"));
  // Each model alone: its SIGMA.
  std::string sa, sb;
  size_t rows = 0;
  for (auto [cmd, out] : {std::pair{"a.veq", &sa}, std::pair{"b.veq", &sb}}) {
    e2e::ProgResult r = e2e::runveq2(w, std::string("rs.mdm ") + cmd);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    auto s = sigmas(w.path("resfil1.dat"), rows);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_EQ(rows, 693u);
    *out = *s.begin();
  }
  ASSERT_NE(sa, sb);
  std::string bin = e2e::binpath("veq2");
  std::string both = "export VEQ_NOW=2026-01-02T03:04:05; " + bin + " -nowait rs.mdm a.veq >a.out 2>&1 & " + bin +
                     " -nowait rs.mdm b.veq >b.out 2>&1 & wait";
  for (int round = 0; round < 4; ++round) {
    e2e::ProgOptions o;
    o.cwd = w.dir;
    o.timeout = 120;
    e2e::ProgResult r = e2e::runprog({"/bin/sh", "-c", both}, o);
    ASSERT_EQ(r.exitcode, 0) << r.out;
    auto s = sigmas(w.path("resfil1.dat"), rows);
    ASSERT_EQ(s.size(), 1u) << "round " << round;
    EXPECT_TRUE(*s.begin() == sa || *s.begin() == sb) << *s.begin();
    EXPECT_EQ(rows, 693u) << "round " << round;
  }
}

std::string findtool(const char* name) {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    std::string p = std::string(dir) + "/" + name;
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return "";
}

TEST(ResidFilesE2e, PsppAndReadstatListEverySpssAndStataFile) {
  std::string pspp = findtool("pspp"), readstat = findtool("readstat");
  if (pspp.empty() || readstat.empty()) GTEST_SKIP() << "pspp or readstat not installed (scripts/install-deps.sh)";
  Work w;
  buildmdm(w);
  std::vector<std::string> savs, dtas;
  for (const char* kind : {"SPSS", "STATA"}) {
    e2e::writefile(w.path("c.veq"), command(true, kind, "c.lis"));
    e2e::ProgResult r = e2e::runveq2(w, "rs.mdm c.veq");
    ASSERT_EQ(r.exitcode, 0) << r.out;
  }
  savs = {w.path("resfil1.sav"), w.path("resfil2.sav")};
  dtas = {w.path("resfil1.dta"), w.path("resfil2.dta")};
  for (const char* dir : {"/veq2/golden/resid", "/common/golden/resid"}) {
    for (const auto& e : std::filesystem::directory_iterator(std::string(VEQ_TEST_DATA) + dir)) {
      std::string p = e.path().string();
      if (e.path().extension() == ".sav") savs.push_back(p);
      if (e.path().extension() == ".dta") dtas.push_back(p);
    }
  }
  e2e::ProgOptions o;
  o.cwd = w.dir;
  for (const std::string& f : savs) {
    e2e::writefile(w.path("list.sps"), "GET FILE=\"" + f + "\".\nDISPLAY DICTIONARY.\nLIST.\n");
    e2e::ProgResult r = e2e::runprog({pspp, "-O", "format=txt", w.path("list.sps")}, o);
    EXPECT_EQ(r.exitcode, 0) << f << "\n" << r.out.substr(0, 2000);
    EXPECT_EQ(r.out.find("error"), std::string::npos) << f << "\n" << r.out.substr(0, 2000);
  }
  for (const std::string& f : dtas) {
    e2e::ProgResult r = e2e::runprog({readstat, f, "-"}, o);
    EXPECT_EQ(r.exitcode, 0) << f << "\n" << r.out.substr(0, 2000);
    EXPECT_NE(r.out.find("\"L2ID\""), std::string::npos) << f;
  }
}

}  // namespace
