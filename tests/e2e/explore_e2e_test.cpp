// The exploration menus of the console dialogue on generated data (tools/veq2/explore_fixture.R):
// the univariate-regression table and the correlation tables against R (nlme::lmList, cor with
// pairwise deletion), and the console text as a golden file.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "e2efixture.h"
#include "tests/support/testsupport.h"

namespace {

using Work = e2e::WorkDir;

using e2e::readcsv;

void makemdm(const Work& w) {
  auto rows = [](const std::string& csv) {
    std::vector<e2e::RawRow> out;
    for (auto& r : readcsv(csv)) out.push_back({static_cast<int>(r[0]), {r.begin() + 1, r.end()}});
    return out;
  };
  e2e::writerawfile(w, "l1.dat", rows("veq2/explore.csv"));
  e2e::writerawfile(w, "l2.dat", rows("veq2/explore_l2.csv"));
  e2e::writefile(w.path("t.mdmt"), e2e::mdmtemplate("e.mdm", {"Y", "X1", "X2"}, {"G1", "G2", "G3", "G4", "G5", "G6", "G7"}));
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
  auto ref = e2e::readrefs("veq2/explore_ref.txt");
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
  veqtest::comparegolden(r.out, "veq2/golden/explore_console.txt");
}

}  // namespace
