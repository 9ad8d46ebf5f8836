// The exploration menus of the console dialogue on generated data (tools/explore_fixture.R):
// the univariate-regression table and the correlation tables against R (nlme::lmList, cor with
// pairwise deletion), and the console text as a golden file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runprog.h"
#include "tests/support/testsupport.h"

namespace {

using Work = e2e::WorkDir;

std::vector<std::vector<double>> readcsv(const std::string& name) {
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/" + name);
  std::string line;
  std::getline(in, line);
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    std::vector<double> r;
    std::stringstream ss(line);
    for (std::string cell; std::getline(ss, cell, ',');) r.push_back(std::atof(cell.c_str()));
    rows.push_back(r);
  }
  return rows;
}

std::map<std::string, std::vector<double>> readref() {
  std::map<std::string, std::vector<double>> r;
  std::ifstream in(std::string(VEQ_TEST_DATA) + "/explore_ref.txt");
  std::string line;
  while (std::getline(in, line)) {
    std::stringstream ls(line);
    std::string k;
    ls >> k;
    for (double x; ls >> x;) r[k].push_back(x);
  }
  return r;
}

void makemdm(const Work& w) {
  FILE* l1 = std::fopen(w.path("l1.dat").c_str(), "w");
  for (auto& r : readcsv("explore.csv")) std::fprintf(l1, "%4d%10.4f%10.4f%10.4f\n", static_cast<int>(r[0]), r[1], r[2], r[3]);
  std::fclose(l1);
  FILE* l2 = std::fopen(w.path("l2.dat").c_str(), "w");
  for (auto& r : readcsv("explore_l2.csv")) {
    std::fprintf(l2, "%4d", static_cast<int>(r[0]));
    for (size_t k = 1; k < r.size(); ++k) std::fprintf(l2, "%10.4f", r[k]);
    std::fprintf(l2, "\n");
  }
  std::fclose(l2);
  e2e::writefile(w.path("t.mdmt"),
                 "#VEQ2 MDM CREATION TEMPLATE\nRAWDATTYPE:ASCII\nL1FNAME:l1.dat\nL2FNAME:l2.dat\nNUML1VAR:3\n"
                 "NUML2VAR:7\nL1FORMAT:(A4,3F10.4)\nL2FORMAT:(A4,7F10.4)\nL1MISSING:N\nMDMNAME:e.mdm\n"
                 "*BEGIN L1VARS\nY\nX1\nX2\n*END L1VARS\n*BEGIN L2VARS\nG1\nG2\nG3\nG4\nG5\nG6\nG7\n*END L2VARS\n");
  ASSERT_EQ(e2e::runveq2(w, "-r t.mdmt").exitcode, 0);
}

std::string f(const char* fmt, double x) {
  char b[64];
  std::snprintf(b, sizeof b, fmt, x);
  return b;
}

TEST(Explore, TablesMatchTheRComputation) {
  Work w;
  makemdm(w);
  // Outcome Y; menu 1: means table; menu 2: correlations of the X1 slope with G1..G7 (the
  // seventh level-2 choice ends the question); a return after every table block; menu 3: exit.
  e2e::writefile(w.path("resp.txt"), "n\n1\n1\n\n1\n2\n0\n1\n2\n3\n4\n5\n6\n7\n\n\n\n\n3\n");
  e2e::ProgResult r = e2e::runveq2(w, "-r resp.txt e.mdm");
  ASSERT_EQ(r.exitcode, 0) << r.out;
  auto ref = readref();
  const std::vector<double>& m = ref["MEANS"];
  EXPECT_NE(r.out.find("     MEANS    " + f("%11.5f", m[0]) + "  " + f("%11.5f", m[1]) + "     " + f("%7.5f", m[2]) +
                       "     " + f("%11.5f", m[3]) + "     7\n"),
            std::string::npos)
      << r.out;
  const std::vector<double>& x = ref["X1"];
  EXPECT_NE(r.out.find("        X1    " + f("%11.5f", x[0]) + "   est < 0                    " + f("%11.5f", x[3]) +
                       "     7\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("        X2     not computable"), std::string::npos);
  EXPECT_NE(r.out.find("  1 level-2 units were deleted because of no variance in        Y\n"), std::string::npos);
  // Correlation rows: the slope alone; the level-2 variables in blocks of six and one; the cross
  // table of level-2 rows against the slope.
  std::vector<std::string> names = {"X1", "G1", "G2", "G3", "G4", "G5", "G6", "G7"};
  auto cor = [&](int a, int b) { return a >= b ? ref["cor" + std::to_string(a + 1)][b] : ref["cor" + std::to_string(b + 1)][a]; };
  auto row = [&](int a, int c0, int c1) {
    std::string s = " " + std::string(8 - names[a].size(), ' ') + names[a] + "   ";
    for (int c = c0; c <= c1; ++c) s += f("%10.4lf ", cor(a, c));
    return s + "\n";
  };
  EXPECT_NE(r.out.find(row(0, 0, 0)), std::string::npos);
  for (int a = 1; a <= 7; ++a) EXPECT_NE(r.out.find(row(a, 1, std::min(a, 6))), std::string::npos) << a;
  EXPECT_NE(r.out.find(row(7, 7, 7)), std::string::npos);
  for (int a = 1; a <= 7; ++a) EXPECT_NE(r.out.find(row(a, 0, 0)), std::string::npos) << a;
  veqtest::comparegolden(r.out, "golden/explore_console.txt");
}

}  // namespace
