// The PQL macro iterations in-process: the first rewrite of the work file from the outcome
// itself, and a work file that ends early.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "veq4/driver/analysis.h"
#include "veq4/estimation/estimate.h"
#include "veq4/model/estimstate.h"
#include "veq4/model/mdmheader.h"
#include "veq4/model/runstate.h"
#include "veq4/tests/veq4fixture.h"

namespace {

const std::string kPql = std::string(VEQ_TEST_DATA) + "/veq4/pql/";
const char* const kModel =
    "NONLIN:BERNOULLI\nMICROIT:50\nLEVEL1:Y=INTRCPT1+X+RANDOM\nLEVEL2:INTRCPT1=INTRCPT2+Z+RANDOM\n"
    "LEVEL3:INTRCPT2=INTRCPT3+RANDOM\nLEVEL4:INTRCPT3=INTRCPT4+RANDOM\nLEVEL3:Z=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n"
    "LEVEL2:X=INTRCPT2\nLEVEL3:INTRCPT2=INTRCPT3\nLEVEL4:INTRCPT3=INTRCPT4\n";

// What the hook on the final fixed-effects table does in the macro iteration it is set for.
int hookmacro = 0;
long cutto = -1;  // >= 0: the work file is cut to this many bytes; -1: half its size
std::vector<double> firstunit;  // the first unit's rewritten records, read by the hook

void onoutcome(const int*, int kind) {
  if (kind != 1 || veq4::est.macroiter != hookmacro) return;
  const std::string& name = veq4::posterior.workdataname;
  FILE* fp = std::fopen(name.c_str(), "rb");
  ASSERT_NE(fp, nullptr);
  std::fseek(fp, 0, SEEK_END);
  const long size = std::ftell(fp);
  std::rewind(fp);
  int32_t m = 0;
  ASSERT_EQ(std::fread(&m, 4, 1, fp), 1u);
  firstunit.assign(static_cast<size_t>(m) * veq4::sizes.K1, 0.0);
  ASSERT_EQ(std::fread(firstunit.data(), 8, firstunit.size(), fp), firstunit.size());
  std::fclose(fp);
  if (cutto != 0) {
    ASSERT_EQ(truncate(name.c_str(), cutto > 0 ? cutto : size / 2), 0);
  }
}

// The test's observer of the fit: only the fixed-effects tables, handed to the hook.
struct OutcomeWatch : veq4::FitObserver {
  void printoutcome(const int* dfs, int kind) override { onoutcome(dfs, kind); }
};

struct PqlRun {
  int code = -1;
  std::string out;
};

PqlRun fitpql(const std::string& settings) {
  veq4::resetrunstate();
  const std::string mdm = kPql + "bern.mdm";
  veq4::runfiles.mdmname = mdm;
  veq4::runfiles.mdmfile = std::fopen(mdm.c_str(), "rb");
  PqlRun r;
  testing::internal::CaptureStdout();
  try {
    veq4::readmdmheader();
    v4test::writetext("pqlcmd.veq", settings + kModel);
    veq4::runfiles.cmdname = "pqlcmd.veq";
    veq4::readcmdfile();
    veq4::countmodel();
    veq4::setrunflags();
    veq4::resetestimation();
    veq::outfile = nullptr;
    OutcomeWatch watch;
    veq4::estimate(watch);
    veq4::endfit();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
  }
  r.out = testing::internal::GetCapturedStdout();
  std::fclose(veq4::runfiles.mdmfile);
  veq4::runfiles.mdmfile = nullptr;
  veq::removetempnames();
  std::remove("pqlcmd.veq");
  return r;
}

TEST(Veq4Pql, FirstRewriteTakesTheMeanFromTheOutcome) {
  // In the second macro iteration the work file holds the first rewrite: w, y, z and X.
  hookmacro = 2;
  cutto = 0;
  firstunit.clear();
  const PqlRun r = fitpql("MACROIT:2,N\n");
  ASSERT_EQ(r.code, -1) << r.out;
  ASSERT_EQ(veq4::sizes.K1, 4);
  ASSERT_FALSE(firstunit.empty());
  ASSERT_EQ(veq4::posterior.worknames.size(), 5u);
  EXPECT_EQ(veq::leftnamestr(veq4::posterior.worknames[1]), "NONLINWT");
  EXPECT_EQ(std::string(veq4::posterior.worknames[3].c, 8), "       Z");
  for (size_t i = 0; i + 4 <= firstunit.size(); i += 4) {
    const double w = firstunit[i], y = firstunit[i + 1], z = firstunit[i + 2];
    ASSERT_TRUE(y == 0.0 || y == 1.0) << y;
    const double mu = y == 1.0 ? 0.99 : 0.01;
    EXPECT_DOUBLE_EQ(w, mu * (1.0 - mu));
    EXPECT_NEAR(z, std::log(mu / (1.0 - mu)) + (y - mu) / w, 1e-12);
  }
}

TEST(Veq4Pql, WorkFileThatEndsEarlyEndsWithCodeFour) {
  // Cut after the linear step (read by the first rewrite) and after a working step (read by a
  // later rewrite): the fit never goes on with part of its data.
  struct Case {
    int macro;
    long cut;
  };
  for (const Case& c : {Case{1, -1}, Case{2, -1}, Case{2, 20}}) {
    SCOPED_TRACE(c.macro);
    hookmacro = c.macro;
    cutto = c.cut;
    const PqlRun r = fitpql("MACROIT:5,N\n");
    EXPECT_EQ(r.code, veq::kExitEof) << r.out;
  }
}

}  // namespace
