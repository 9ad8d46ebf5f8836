// The pairs of occasions that the persons' records cover together, the elements of an
// unrestricted Delta that they leave without data, the information without those elements and
// the note that names them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/multivariate/fitsettings.h"

namespace mv = veq::multivar;

namespace {

// Records of persons given as the lists of their occasions (T = 4, one indicator 1 a record).
struct Design {
  std::vector<int> nrec;
  std::vector<double> indic;
};
Design design(const std::vector<std::vector<int>>& persons) {
  Design d;
  for (const std::vector<int>& occ : persons) {
    d.nrec.push_back(static_cast<int>(occ.size()));
    for (int t : occ)
      for (int s = 0; s < 4; ++s) d.indic.push_back(s == t ? 1.0 : 0.0);
  }
  return d;
}

using Pairs = std::vector<std::pair<int, int>>;

TEST(CoveredPairs, ElementsOfDeltaThatNoPersonCovers) {
  const struct {
    const char* name;
    std::vector<std::vector<int>> persons;
    Pairs uncovered;
    std::vector<int> lower, upper;  // their indices through either triangle, row by row
  } cases[] = {
      {"two blocks", {{0, 1}, {2, 3}, {1}}, {{0, 2}, {0, 3}, {1, 2}, {1, 3}}, {3, 6, 4, 7}, {2, 3, 5, 6}},
      {"a chain", {{0, 1}, {1, 2}, {2, 3}}, {{0, 2}, {0, 3}, {1, 3}}, {3, 6, 7}, {2, 3, 6}},
      {"one complete person", {{0, 1, 2, 3}, {2}}, {}, {}, {}},
      {"records in any order", {{3, 0}, {2, 1, 3}}, {{0, 1}, {0, 2}}, {1, 3}, {1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Design d = design(c.persons);
    const std::vector<char> covered = mv::coveredpairs(4, d.nrec, d.indic);
    for (int t = 0; t < 4; ++t) EXPECT_TRUE(covered[static_cast<size_t>(t + t * 4)]) << t;
    const Pairs pairs = mv::uncoveredpairs(4, covered);
    EXPECT_EQ(pairs, c.uncovered);
    EXPECT_EQ(mv::uncoveredindices(pairs, 4, false), c.lower);
    EXPECT_EQ(mv::uncoveredindices(pairs, 4, true), c.upper);
  }
  // An occasion without a record is not covered even with itself.
  const Design d = design({{0, 1}, {1, 2}});
  EXPECT_FALSE(mv::coveredpairs(4, d.nrec, d.indic)[3 + 3 * 4]);
  // No data pass: nothing to report.
  EXPECT_TRUE(mv::uncoveredpairs(4, {}).empty());
}

TEST(CoveredPairs, InformationWithoutTheUncoveredElements) {
  // K = 3 with parameter 1 outside the data: its row and column are 0.
  const std::vector<double> info = {4.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 2.0};
  std::vector<double> inv;
  ASSERT_TRUE(mv::reducedinverse(3, info, {1}, inv));
  // The inverse of [[4, 1], [1, 2]] is [[2, -1], [-1, 4]] / 7.
  const std::vector<double> want = {2.0 / 7, 0.0, -1.0 / 7, 0.0, 0.0, 0.0, -1.0 / 7, 0.0, 4.0 / 7};
  for (size_t k = 0; k < want.size(); ++k) EXPECT_NEAR(inv[k], want[k], 1e-12) << k;
  // The rest singular too: no inverse.
  EXPECT_FALSE(mv::reducedinverse(3, info, {2}, inv));
}

std::string note(const Pairs& pairs, bool nose) {
  FILE* fp = std::tmpfile();
  mv::printuncoverednote(fp, "D", {"TIME1", "TIME2", "TIME3"}, pairs, nose);
  std::rewind(fp);
  std::string s;
  for (int ch; (ch = std::fgetc(fp)) != EOF;) s += static_cast<char>(ch);
  std::fclose(fp);
  return s;
}

TEST(CoveredPairs, TheNoteNamesTheElements) {
  EXPECT_EQ(note({{0, 2}}, true),
            "Note: no person was measured at both occasions of D(TIME1,TIME3). The data\n"
            "cannot estimate this element: its value is not an estimate, and it is not\n"
            "counted among the estimated parameters. No standard errors of D can be\n"
            "computed.\n");
  EXPECT_EQ(note({{0, 1}, {0, 2}}, false),
            "Note: no person was measured at both occasions of D(TIME1,TIME2),\n"
            "D(TIME1,TIME3). The data cannot estimate these elements: their values are not\n"
            "estimates, and they are not counted among the estimated parameters. Their\n"
            "standard errors are shown as 9999.99990.\n");
  EXPECT_EQ(note({}, true), "");
}

}  // namespace
