// Repair of unacceptable starting matrices of ZUK3: each matrix's DIAGONALIZE setting and label,
// and the message of an automatic fix-up that cannot succeed.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "zuk3/estimation/repair.h"
#include "zuk3/model/runstate.h"

namespace {

using namespace zuk3;

struct Outcome {
  int code = -1;
  std::string text;
};

Outcome repair(int code, std::vector<double>& m, const std::vector<double>& src, int kind) {
  Outcome r;
  std::FILE* listing = std::tmpfile();
  veq::outfile = listing;
  testing::internal::CaptureStdout();
  try {
    fixtau(code, 2, m.data(), src.data(), kind);
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.text = e.text;
  }
  testing::internal::GetCapturedStdout();
  veq::outfile = nullptr;
  std::fclose(listing);
  return r;
}

TEST(Zuk3Repair, EachMatrixKeepsItsOwnDiagonalSettingAndLabel) {
  options = RunOptions{};
  options.diagonalizedelta1 = 1;
  const std::vector<double> src = {2.0, 0.5, 0.5, 1.0};
  for (int kind : {1, 2, 3}) {
    std::vector<double> m = {-1.0, 0.1, 0.1, 1.0};
    EXPECT_EQ(repair(3, m, src, kind).code, -1);
    const double off = kind == 2 ? 0.0 : 0.1;
    EXPECT_EQ(m, (std::vector<double>{0.4, off, off, 1.0})) << kind;
  }
  // A source with a zero variance leaves nothing acceptable.
  std::vector<double> m = {1.0, 3.0, 3.0, 1.0};
  const Outcome o = repair(3, m, {0.0, 0.0, 0.0, 1.0}, 3);
  EXPECT_EQ(o.code, veq::kExitMessage);
  EXPECT_EQ(o.text, "Unable to compute Delta2(0)\n");
  m = {-1.0, 0.0, 0.0, 1.0};
  EXPECT_EQ(repair(4, m, src, 1).text, "fix(tau/delta) set to 4, so no correction to tau made. Unable to continue.\n");
}

}  // namespace
