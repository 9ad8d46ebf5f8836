// The set-up the unit tests of NOKT share: the header of a small MDM file read for real and command
// files read from the test's own working folder.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "common/report/output.h"
#include "common/run/fatal.h"
#include "common/run/runinit.h"
#include "nokt/cmdfile/readcmd.h"
#include "nokt/driver/entry.h"
#include "nokt/model/mdmheader.h"
#include "nokt/model/runstate.h"
#include "nokt/tests/noktmdm.h"
#include "tests/support/testsupport.h"

namespace nkunit {

inline void writefile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}
inline std::string readfile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Result {
  int code = -1;     // exit code, -1 when the reader returned
  std::string out;   // console output
  std::string text;  // the text of the fatalexit
};

// Reads the header of an MDM file of the given bytes; the file is kept open in the returned
// position when keep is set (for the caller to check), else closed and removed.
inline Result loadbytes(const std::string& bytes, long* pos = nullptr) {
  const std::string path = "nkunit.mdm";
  writefile(path, bytes);
  std::FILE* fp = std::fopen(path.c_str(), "rb");
  Result r;
  testing::internal::CaptureStdout();
  try {
    nokt::readmdmheader(fp, path);
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.text = e.text;
  }
  r.out = testing::internal::GetCapturedStdout();
  if (pos) *pos = std::ftell(fp);
  std::fclose(fp);
  std::remove(path.c_str());
  return r;
}
inline Result loadheader(const nktest::MdmLayout& layout = {}) { return loadbytes(nktest::mdmbytes(layout)); }

// Reads text as the command file (after the header of the small MDM file).
inline Result readtext(const std::string& text) {
  const std::string path = "nkunit.nkt";
  writefile(path, text);
  nokt::runfiles.cmdname = path;
  Result r;
  testing::internal::CaptureStdout();
  try {
    nokt::readcmdfile();
  } catch (const veq::FatalExit& e) {
    r.code = e.code;
    r.text = e.text;
  }
  r.out = testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  return r;
}

class NkTest : public testing::Test {
 protected:
  void SetUp() override {
    nokt::registerexit();
    veq::initrun();
    veq::outfile = nullptr;
    veq::outname.clear();
    veq::htmlmode = 0;
    nokt::runfiles = nokt::RunFiles{};
    nokt::mdm = nokt::MdmHeader{};
    ASSERT_EQ(loadheader().code, -1);
  }
};

}  // namespace nkunit
