// The set-up the unit tests of ZUK2 share: the header of a small MDM file read for real, command
// files read from the test's own working folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "tests/support/testsupport.h"
#include "tests/support/zuk2mdm.h"
#include "zuk2/cmdfile/readcmd.h"
#include "zuk2/driver/entry.h"
#include "zuk2/model/mdmheader.h"
#include "zuk2/model/runstate.h"

namespace z2unit {

// Reads the header of an MDM file made from layout (the file is removed again).
inline int loadheader(const z2test::MdmLayout& layout = {}) {
  const std::string path = "z2unit.mdm";
  z2test::writefile(path, z2test::mdmbytes(layout));
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  const int code = veqtest::fatalcode([&] { zuk2::readmdmheader(fp, path); });
  std::fclose(fp);
  std::remove(path.c_str());
  return code;
}

struct Result {
  int code = -1;    // exit code, -1 when the reader returned
  std::string out;  // console output
  std::string text; // the text of the fatalexit
};

// Reads text as the command file (after the header of the small MDM file).
inline Result readtext(const std::string& text) {
  const std::string path = "z2unit.cmd";
  z2test::writefile(path, text);
  zuk2::runfiles.cmdname = path;
  Result r;
  testing::internal::CaptureStdout();
  try {
    zuk2::readcmdfile();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.text = e.text;
  }
  r.out = testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  return r;
}

class Z2Test : public testing::Test {
 protected:
  void SetUp() override {
    zuk2::registerexit();
    veq::initrun();
    veq::htmlmode = 0;
    veq::outname.clear();
    zuk2::runfiles = zuk2::RunFiles{};
    ASSERT_EQ(loadheader(), -1);
  }
};

}  // namespace z2unit
