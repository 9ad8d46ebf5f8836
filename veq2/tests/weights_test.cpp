// setweights on small MDM files written here: normalisation, run-time deletion, refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "common/run/runinit.h"
#include "mdmtestutil.h"
#include "tests/support/testsupport.h"
#include "veq2/estimation/weights.h"
#include "veq2/mdm/mdmfile.h"

namespace veq2::testing {
namespace {

// The value the tests store for a missing outcome or weight; being far below zero it would also
// fail a test for positivity.
constexpr double M = -1.0e36;

// units: records of (Y, WT) per unit; l2w: the level-2 weight of each unit.
void makemdm(const std::vector<std::vector<std::pair<double, double>>>& units, const std::vector<double>& l2w,
             int deletenow) {
  // Writes w.mdm from the globals and leaves it open for reading just behind its header, where the
  // unit blocks begin. Slot 0 of both name lists is the intercept, so n1 = 2 stands for Y and WT.
  counts.n1 = 2;
  counts.n2 = 1;
  counts.J = static_cast<long>(units.size());
  counts.N = 0;
  int maxn = 0;
  for (auto& u : units) {
    counts.N += static_cast<long>(u.size());
    maxn = std::max(maxn, static_cast<int>(u.size()));
  }
  varnames.l1names = {veq::makename("INTRCPT1", 8), veq::makename("Y", 8), veq::makename("WT", 8)};
  varnames.l2names = {veq::makename("INTRCPT2", 8), veq::makename("W2", 8)};
  mdmflags.numericids = 1;
  mdmflags.rawkind = 2;
  mdmflags.deletenow = deletenow;
  // The opposite of deletenow: tests that put M into records pass 0, so missing values stay in the
  // file and are deleted at run time.
  mdmflags.missingflag = deletenow ? 0 : 1;
  mdmflags.maxunitsize = maxn;
  l2.l1means = {0.0, 0.0};
  l2.l2means = {0.0};
  l2.l2data = l2w;
  l2.l2numids.clear();
  for (size_t j = 0; j < units.size(); ++j) l2.l2numids.push_back(static_cast<double>(j + 1));
  FILE* fp = std::fopen("w.mdm", "wb");
  writemdmheader(fp);
  for (auto& u : units) {
    std::vector<double> rec;
    double s = 0.0;
    for (auto& [y, w] : u) {
      rec.push_back(y);
      rec.push_back(w);
      s += w;
    }
    // An empty unit gets mean 0 instead of a division by zero. Missing weights are summed as they
    // stand.
    double means[2] = {0.0, u.empty() ? 0.0 : s / static_cast<double>(u.size())};
    writeunitblock(fp, 2, static_cast<int>(u.size()), means, rec.data());
  }
  std::fclose(fp);
  // The state is reset between writing and reading, so the test runs on what the header gives
  // back.
  resetmdmstate();
  runfiles.mdmfile = std::fopen("w.mdm", "rb");
  readmdmheaderfrom(runfiles.mdmfile);
  mc.n1p = 3;
  // Slot 1, Y, carries -1 as the outcome; WT in slot 2 stays 0, because a weight need not be in
  // the model.
  mia.l1sel = {0, -1, 0};
  mia.l1delbasis = {0, 0, 0};
}

// Declared after TempCwd in the tests, so the file is closed before the temporary directory is
// given up, also when a test returns early.
struct Closer {
  ~Closer() {
    if (runfiles.mdmfile) std::fclose(runfiles.mdmfile);
    runfiles.mdmfile = nullptr;
  }
};

void expectnear(const std::vector<double>& got, const std::vector<double>& want) {
  // A wrong length leaves this helper at once, which keeps the loop from reading past the end of
  // got.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << i;
}

// Unit 1 has weights 1 and 3 with mean 2, giving 0.5 and 1.5; unit 2 has 2 and 2, giving 1 and 1.
// The file position must come back unchanged.
TEST(SetWeights, LevelOneWeightsOfTheHandCase) {
  veq2test::TempCwd cwd;
  Closer c;
  makemdm({{{1, 1}, {2, 3}}, {{3, 2}, {4, 2}}}, {1, 1}, 1);
  settings.lev1weightvar = 2;
  const long pos = std::ftell(runfiles.mdmfile);
  setweights();
  expectnear(l1weights, {0.5, 1.5, 1.0, 1.0});
  expectnear(l2weights, {1.0, 1.0});
  EXPECT_EQ(std::ftell(runfiles.mdmfile), pos);
}

// Level-2 weights 1, 2, 3, 4; unit 2 loses every record to a missing outcome, so the kept units
// weigh 1, 3, 4 relative to their mean 8/3, and each record carries its unit's weight.
TEST(SetWeights, LevelTwoWeightsSkipAUnitDeletedEntirely) {
  veq2test::TempCwd cwd;
  Closer c;
  makemdm({{{1, 1}, {2, 1}}, {{M, 1}, {M, 1}}, {{3, 1}, {4, 1}}, {{5, 1}, {6, 1}}}, {1, 2, 3, 4}, 0);
  settings.lev2weightvar = 1;
  setweights();
  expectnear(l2weights, {3.0 / 8, 9.0 / 8, 12.0 / 8});
  expectnear(l1weights, {3.0 / 8, 3.0 / 8, 9.0 / 8, 9.0 / 8, 12.0 / 8, 12.0 / 8});
  // The deleted unit has no entry, hence three counts for four units.
  EXPECT_EQ(weightcounts, (std::vector<int>{2, 2, 2}));
}

// A record whose weight is missing is deleted before the positivity test; the unit means of the
// remaining weights (1 and 3; 2) give the weights 0.5, 1.5 and 1.
TEST(SetWeights, MissingWeightIsDeletedNotRefused) {
  veq2test::TempCwd cwd;
  Closer c;
  // M is negative, so testing for positive weights before the deletion would end this run.
  makemdm({{{1, 1}, {2, M}, {3, 3}}, {{4, 2}}}, {1, 1}, 0);
  settings.lev1weightvar = 2;
  setweights();
  expectnear(l1weights, {0.5, 1.5, 1.0});
  EXPECT_EQ(weightcounts, (std::vector<int>{2, 1}));
}

// A weight of exactly 0 is refused as well as a negative one. Each case turns off the other
// level's weight with 0, so one message is printed.
TEST(SetWeights, NonPositiveWeightsEndTheRun) {
  struct Case {
    int l1, l2;
    double w1, w2;
    const char* text;
  } cases[] = {{2, 0, 0.0, 1.0, "Level-1 weights must be positive!\n"},
               {0, 1, 1.0, -2.0, "Level-2 weights must be positive!\n"}};
  for (const Case& k : cases) {
    veq2test::TempCwd cwd;
    Closer c;
    makemdm({{{1, 1}, {2, k.w1}}, {{3, 1}}}, {1, k.w2}, 1);
    settings.lev1weightvar = k.l1;
    settings.lev2weightvar = k.l2;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(veqtest::fatalcode([] { setweights(); }), 100);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), k.text);
  }
}

}  // namespace
}  // namespace veq2::testing
