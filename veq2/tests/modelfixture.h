// A small MDM state for the command-file and listing tests: eight level-1 and four level-2
// variables, filled directly (no MDM file needed).
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/run/fatal.h"
#include "common/report/output.h"
#include "veq2/model/modelspec.h"
#include "veq2/model/runstate.h"
#include "veq2/driver/modeldialog.h"
#include "veq2/cmdfile/cmdfile.h"
#include "veq2/model/mdmstate.h"

namespace veq2::testing {

inline void setupmdm() {
  resetrunstate();
  resetmdmstate();
  resetmodelspec();
  veq::outname.clear();
  veq::htmlmode = 0;
  counts.n1 = 8;
  counts.n2 = 4;
  counts.N = 7185;
  counts.J = 160;
  const char* l1[] = {"INTRCPT1", "MINORITY", "FEMALE", "SES", "MATHACH", "TRIALS", "EXPOSE", "PV1", "PV2"};
  const char* l2[] = {"INTRCPT2", "SECTOR", "MEANSES", "SIZE", "W1"};
  for (const char* n : l1) varnames.l1names.push_back(veq::makename(n, 8));
  for (const char* n : l2) varnames.l2names.push_back(veq::makename(n, 8));
  allocmodelarrays();
}

// A fresh analysis pass over the same MDM state (the header is read again).
inline void newpass() {
  setupmdm();
}

class CmdFileTest : public ::testing::Test {
 protected:
  std::filesystem::path dir;
  void SetUp() override {
    // Unrecognised keywords wait for Return: give them an empty console.
    if (!std::freopen("/dev/null", "r", stdin)) FAIL();
    // A parameterised test's name holds a "/": one folder level, so that TearDown removes it all.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = std::filesystem::temp_directory_path() / ("veqcmd_" + std::to_string(::getpid()) + "_" + name);
    std::filesystem::create_directories(dir);
    setupmdm();
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string file(const std::string& name, const std::string& text) {
    std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }
  // Parses `text` as the command file of the pass.
  void parse(const std::string& text) {
    runfiles.cmdname = file("in.veq", text);
    readcmdfile();
  }
  std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

// Runs f and returns the exit code of the FatalExit it throws (-1 when none) and its text.
template <class F>
std::pair<int, std::string> exitof(F f) {
  try {
    f();
  } catch (const veq::FatalExit& e) {
    return {e.code, e.text};
  }
  return {-1, {}};
}

}  // namespace veq2::testing
