// Repair of an unacceptable starting covariance matrix: the actions chosen by the fix-up code.
#include <gtest/gtest.h>

#include <vector>

#include "common/em/fixtau.h"
#include "common/run/fatal.h"

namespace {

veq::FixTauText text(bool diag = false) {
  veq::FixTauText t;
  t.consolelabel = "\n Tau(rows)(0)\n";
  t.elementname = "Tau";
  t.unablename = "tau \n";
  t.quitmessage = "fixtau set to 4, so no correction to tau made. Unable to continue.\n";
  t.diagonal = diag;
  return t;
}

int code(int c, std::vector<double>& m, const std::vector<double>& src, bool diag = false) {
  try {
    veq::fixtau(c, 2, m.data(), src.data(), text(diag));
  } catch (const veq::FatalExit& e) {
    return e.code;
  }
  return -1;
}

TEST(FixTau, ActionsByCode) {
  const std::vector<double> src = {2.0, 0.5, 0.5, 1.0};
  // A correlation above 1 with a positive diagonal: zeroing the off-diagonal repairs it.
  std::vector<double> m = {1.0, 3.0, 3.0, 1.0};
  EXPECT_EQ(code(1, m, src), -1);
  EXPECT_EQ(m, (std::vector<double>{1.0, 0.0, 0.0, 1.0}));
  // The automatic fix-up of the same matrix shrinks the diagonal faster than the correlation and
  // ends with 0.2 times the source's diagonal.
  m = {1.0, 3.0, 3.0, 1.0};
  EXPECT_EQ(code(3, m, src), -1);
  EXPECT_EQ(m, (std::vector<double>{0.4, 0.0, 0.0, 0.2}));
  // Only a negative variance: it becomes 0.2 times the source's, the rest stays.
  m = {-1.0, 0.1, 0.1, 1.0};
  EXPECT_EQ(code(3, m, src), -1);
  EXPECT_EQ(m, (std::vector<double>{0.4, 0.1, 0.1, 1.0}));
  // DIAGONALIZE on: always diagonal.
  m = {-1.0, 0.1, 0.1, 1.0};
  EXPECT_EQ(code(3, m, src, true), -1);
  EXPECT_EQ(m, (std::vector<double>{0.4, 0.0, 0.0, 1.0}));
  // Quit, and an automatic fix-up whose source has a zero variance.
  m = {-1.0, 0.0, 0.0, 1.0};
  EXPECT_EQ(code(4, m, src), veq::kExitMessage);
  m = {1.0, 3.0, 3.0, 1.0};
  EXPECT_EQ(code(3, m, {0.0, 0.0, 0.0, 1.0}), veq::kExitMessage);
}

}  // namespace
