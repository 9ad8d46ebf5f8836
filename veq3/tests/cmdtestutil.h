// A small three-level header in memory and command files read from a scratch folder, for the
// tests of the command-file reader, writer and post-processing.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/io/names.h"
#include "common/report/output.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "veq3/cmdfile/readcmd.h"
#include "veq3/model/modelspec.h"
#include "veq3/model/modelterms.h"
#include "veq3/model/runstate.h"

namespace cmdtest {

// Level 1: Y X1 X2 TRIALS W1; level 2: Z1 Z2 WT2; level 3: V1 V2 WT3.
inline void setheader(std::vector<std::string> l1 = {"Y", "X1", "X2", "TRIALS", "W1"},
                      std::vector<std::string> l2 = {"Z1", "Z2", "WT2"}, std::vector<std::string> l3 = {"V1", "V2", "WT3"}) {
  veq3::resetrunstate();
  veq3::cleartermtables();
  veq3::derived = veq3::ModelDerived{};
  veq3::savedoutcome.clear();
  const std::vector<std::string>* lists[3] = {&l1, &l2, &l3};
  const char* icpt[3] = {"INTRCPT1", "INTRCPT2", "INTRCPT3"};
  for (int l = 0; l < 3; ++l) {
    veq3::mdm.names[l].clear();
    veq3::mdm.names[l].push_back(veq::makename(icpt[l]));
    for (const std::string& n : *lists[l]) veq3::mdm.names[l].push_back(veq::makename(n));
  }
  veq3::counts.n1 = static_cast<int>(l1.size());
  veq3::counts.n2 = static_cast<int>(l2.size());
  veq3::counts.n3 = static_cast<int>(l3.size());
  veq3::counts.N1 = 1000;
  veq3::counts.N2 = 100;
  veq3::counts.N3 = 10;
  veq3::allocmodelarrays(veq3::counts.n1, veq3::counts.n2, veq3::counts.n3);
}

// A file of the test process's own working folder (every test process has a fresh one, so
// tests that run at the same time never share it).
inline std::string tmpfile(const std::string& name) { return name; }

inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct ReadResult {
  int code = -1;    // exit code, -1 when the reader returned
  std::string out;  // console output
};

// Reads text as the command file (with the header already set).
inline ReadResult readtext(const std::string& text) {
  const std::string path = tmpfile("veq3_readcmd_test.veq");
  {
    std::ofstream(path, std::ios::binary) << text;
  }
  veq3::runfiles.cmdname = path;
  ReadResult r;
  testing::internal::CaptureStdout();
  r.code = veqtest::fatalcode([] { veq3::readcmdfile(); });
  r.out = testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  return r;
}

// Every test starts from the header above and ends with a fresh run state.
class CmdTest : public testing::Test {
 protected:
  void SetUp() override { setheader(); }
  void TearDown() override { veq3::resetrunstate(); }
};

}  // namespace cmdtest
