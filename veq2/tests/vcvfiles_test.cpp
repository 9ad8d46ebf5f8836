// Variance-covariance files: their row layout, the 60-values line split and the listing note.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/estimstate.h"
#include "veq2/results/vcvfiles.h"

namespace {

using namespace veq2;

struct TempFile {
  std::string path;
  TempFile() {
    std::string tmpl = testing::TempDir() + "veqvcvXXXXXX";
    int fd = mkstemp(tmpl.data());
    close(fd);
    path = tmpl;
  }
  ~TempFile() { std::filesystem::remove(path); }
  std::vector<std::string> lines() const {
    std::ifstream in(path);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
};

std::string listing(FILE* fp) {
  std::fflush(fp);
  std::rewind(fp);
  std::string s;
  char b[4096];
  for (size_t n; (n = std::fread(b, 1, sizeof b, fp)) > 0;) s.append(b, n);
  return s;
}

// F gammas: gamma_i = i + 1, Vg the identity, sigma2 = 2 (the file shows Vg times sigma2).
void gammas(int F) {
  resetmodelspec();
  resetestimstate();
  est.F = F;
  est.sigma2 = 2.0;
  est.gamma.assign(F, 0.0);
  for (int i = 0; i < F; ++i) est.gamma[i] = i + 1;
  est.Vg.assign(static_cast<size_t>(F) * F, 0.0);
  for (int i = 0; i < F; ++i) est.Vg[i * (F + 1)] = 1.0;
}

struct SplitCase {
  int F;
  int linesperrow;  // ceil(F / 60)
  bool note;
};

class GammaFileSplit : public ::testing::TestWithParam<SplitCase> {};

// Each row of the gamma file breaks after every 60th value; from 61 gammas on the listing says
// across how many lines each row was split.
TEST_P(GammaFileSplit, RowsBreakAfterSixtyValuesAndTheListingSaysSo) {
  const SplitCase c = GetParam();
  gammas(c.F);
  TempFile file;
  writegamvc(file.path, "w");
  std::vector<std::string> lines = file.lines();
  ASSERT_EQ(lines.size(), static_cast<size_t>((1 + c.F) * c.linesperrow));
  EXPECT_EQ(lines[0].substr(0, 32), "      1.0000000       2.0000000 ");
  EXPECT_EQ(lines[c.linesperrow].substr(0, 32), "  2.0000000E+00   0.0000000E+00 ");
  for (const std::string& l : lines) EXPECT_LE(l.size(), 60u * 16u);

  FILE* fp = std::tmpfile();
  veq::outfile = fp;
  veq::htmlmode = 0;
  printvcvlist({"gamvc.dat"});
  std::string t = listing(fp);
  std::fclose(fp);
  veq::outfile = nullptr;
  EXPECT_NE(t.find("\ngamvc.dat, containing the variance-covariance matrix of gamma has been created.\n"
                   "The above files have been created with a (nE15.7,1X) format.\n"),
            std::string::npos);
  std::string note = "Due to the high number of gammas, each line of the gamma matrices have been\nsplit across " +
                     std::to_string(c.linesperrow) + " lines.\n";
  EXPECT_EQ(t.find(note) != std::string::npos, c.note) << t;
  EXPECT_EQ(t.find("tauvc.dat"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Gammas, GammaFileSplit,
                         ::testing::Values(SplitCase{60, 1, false}, SplitCase{61, 2, true}, SplitCase{120, 2, true},
                                           SplitCase{121, 3, true}));

// The tau file: T row by row, then sigma2 alone on its line only when it is estimated.
TEST(TauFile, SigmaSquaredLineOnlyWhenEstimated) {
  for (double fix : {0.0, 1.5}) {
    gammas(1);
    est.f = 2;
    est.T = {0.5, 0.25, 0.25, 1.0};
    est.sigma2 = 3.0;
    settings.fixsigma2 = fix;
    TempFile file;
    writetauvc(file.path, "w");
    std::vector<std::string> want{"      0.5000000       0.2500000 ", "      0.2500000       1.0000000 "};
    if (fix == 0.0) want.push_back("      3.0000000");
    EXPECT_EQ(file.lines(), want);
  }
}

}  // namespace
